/*
 * Lists, in one X-macro, every OpenGL entry point above version 1.1 that the library calls, and
 * expands that list into SGLFunctions, a table with one function pointer per entry.
 * GLUtil::LoadFunctions fills such a table through a resolver and returns the names it could not
 * get. GLUtil::GL() hands out the module-wide table once initExtensions has loaded it. To add an
 * entry point, add one X line: its member appears here under the name given in the list.
 */
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

namespace Vt::Kelvane {

// The OpenGL entry points beyond version 1.1 that the library calls, loaded at run time.
// X(type, name) is the member Name of type, loaded as glName.
#define VT_GL_FUNCTIONS(X)                                                                         \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                       \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                         \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                             \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                   \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                             \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                     \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                       \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                       \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                         \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                       \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                             \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                       \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                         \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                         \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                             \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                   \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                                                     \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                               \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                         \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                 \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                             \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                           \
    X(PFNGLMAPBUFFERPROC, MapBuffer)                                                               \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                         \
    X(PFNGLTEXIMAGE3DPROC, TexImage3D)                                                             \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                               \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                               \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                                               \
    X(PFNGLUNIFORM2IPROC, Uniform2i)                                                               \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                                                               \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                               \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv)                                                 \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                                                           \
    X(PFNGLUSEPROGRAMPROC, UseProgram)

// Every member starts null, so an entry point the resolver did not deliver stays null rather than
// holding garbage. Calling through a null function pointer is undefined, which is why callers
// should use GL() only after initExtensions answered true.
struct SGLFunctions
{
// Turns each X(type, name) into one member with a null default: X(PFNGLBINDBUFFERPROC, BindBuffer)
// becomes PFNGLBINDBUFFERPROC BindBuffer = nullptr;.
#define VT_GL_FUNCTION_MEMBER(type, name) type name = nullptr;
    // The helper macro is undefined right after this expansion so that it does not leak into files
    // that include the header. VT_GL_FUNCTIONS itself stays defined for other expansions.
    VT_GL_FUNCTIONS(VT_GL_FUNCTION_MEMBER)
#undef VT_GL_FUNCTION_MEMBER
};

} // namespace Vt::Kelvane
