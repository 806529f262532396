/*
 * Loads the OpenGL entry points once into a shared table through EGL and wraps the GL work the
 * shader library needs: draining errors, attaching a texture to a frame buffer, probing a format,
 * compiling and linking programs, drawing a quad and creating textures. initExtensions must run
 * before GL() is used, since the wrappers call through that table. Failures are logged line by
 * line and answered as 0, kFailedProgram or a GL code; nothing throws.
 */
#include "GLUtil.h"

#include <mutex>

#include <EGL/egl.h>

#include "CLogWriter.h"

namespace Vt::Kelvane::GLUtil {

namespace {

std::mutex g_xTableLock;
SGLFunctions g_xTable;         // written once under g_xTableLock, read-only afterwards
bool g_bTableLoaded = false;   // guarded by g_xTableLock
bool g_bTableComplete = false; // guarded by g_xTableLock

GenericFunction ResolveThroughEgl(const char* name)
{
    return eglGetProcAddress(name);
}

// Writes the info log of a shader or program as a line of its own.
template <class GetIv, class GetLog> void LogInfo(GLuint object, GetIv getIv, GetLog getLog)
{
    // The length counts the terminating null, so the string holds the log plus one null and c_str
    // ends at the log; an empty log writes an empty line.
    GLint length = 0;
    getIv(object, GL_INFO_LOG_LENGTH, &length);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        getLog(object, length, nullptr, text.data());
    WriteLogLine(1, text.c_str());
}

// Compiles one shader; 0 when it failed (logged after failureLabel).
GLuint CompileShader(GLenum type, const char* source, const char* failureLabel)
{
    const SGLFunctions& gl = GL();
    const GLuint shader = gl.CreateShader(type);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE)
        return shader;
    WriteLogLine(1, failureLabel);
    LogInfo(shader, gl.GetShaderiv, gl.GetShaderInfoLog);
    // The failed shader is deleted here, so callers only see 0.
    gl.DeleteShader(shader);
    return 0;
}

// Logs what failed and passes the code on.
GLenum Failed(const char* text, GLenum code)
{
    WriteLogLine(1, text);
    return code;
}

} // namespace

std::vector<std::string> LoadFunctions(SGLFunctions& table, FunctionResolver resolve)
{
    std::vector<std::string> missing;
// Expands once for each entry of the VT_GL_FUNCTIONS list: the name gets its gl prefix, is
// resolved and cast to its pointer type, and is recorded under its full name when null.
#define VT_GL_FUNCTION_LOAD(type, name)                                                            \
    table.name = reinterpret_cast<type>(resolve("gl" #name));                                      \
    if (!table.name)                                                                               \
        missing.push_back("gl" #name);
    VT_GL_FUNCTIONS(VT_GL_FUNCTION_LOAD)
#undef VT_GL_FUNCTION_LOAD
    return missing;
}

bool initExtensions()
{
    const std::lock_guard lock(g_xTableLock);
    // Loading happens once per process, and later calls answer the first result, so a table loaded
    // with missing entries stays incomplete.
    if (!g_bTableLoaded) {
        const std::vector<std::string> missing = LoadFunctions(g_xTable, &ResolveThroughEgl);
        for (const std::string& name : missing)
            LogMessage(1, "GLUtil: missing OpenGL entry point %s", name.c_str());
        g_bTableComplete = missing.empty();
        g_bTableLoaded = true;
    }
    return g_bTableComplete;
}

const SGLFunctions& GL()
{
    // Answers the table without locking; this is valid after initExtensions returns, since the
    // table is not written again.
    return g_xTable;
}

GLenum TakeError()
{
    // Returns only the first error; up to 16 further queued errors are discarded so that the next
    // check starts clean.
    const GLenum first = glGetError();
    // Bounded: a lost context may answer an error on every call.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return first;
}

GLenum renderToTexture(GLuint texture, GLuint* framebuffer)
{
    const SGLFunctions& gl = GL();
    WriteLogLine(1, "GLUtil: renderToTexture");
    // The frame buffer is generated on first use and written back through the pointer, so the
    // caller keeps it for later passes.
    if (*framebuffer == 0) {
        WriteLogLine(1, "GLUtil: glGenFramebuffers");
        gl.GenFramebuffers(1, framebuffer);
        if (const GLenum error = glGetError())
            return Failed("open GL error on glGenFramebuffers", error);
    }
    WriteLogLine(1, "GLUtil: glBindFramebuffer");
    // The frame buffer stays bound on success and on any failure after this call, so callers
    // rebind 0 themselves.
    gl.BindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    if (const GLenum error = glGetError())
        return Failed("open GL error on glBindFramebuffer ", error);
    WriteLogLine(1, "GLUtil: glFramebufferTexture2D");
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (const GLenum error = glGetError())
        return Failed("open GL error on glFramebufferTexture2D ", error);
    WriteLogLine(1, "GLUtil: glCheckFramebufferStatus");
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (const GLenum error = glGetError())
        return Failed("open GL error on glCheckFramebufferStatus", error);
    // An incomplete frame buffer is answered with its status code, which is non-zero like an
    // error.
    if (status != GL_FRAMEBUFFER_COMPLETE)
        return Failed("framebuffer incomplete: ", status);
    if (const GLenum error = glGetError())
        return Failed("open GL error on RenderToTexture ", error);
    WriteLogLine(1, "GLUtil: renderToTexture done");
    // 0 means ready to draw; any other value is a GL error or a frame buffer status.
    return 0;
}

bool SupportsRenderToTextureFormat(GLenum format)
{
    WriteLogLine(1, "GLUtil: SupportsRenderToTextureFormat");
    GLuint texture = 0;
    WriteLogLine(1, "GLUtil: glGenTextures");
    glGenTextures(1, &texture);
    WriteLogLine(1, "GLUtil: glBindTexture");
    glBindTexture(GL_TEXTURE_2D, texture);
    WriteLogLine(1, "GLUtil: glTexParameterf");
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    WriteLogLine(1, "GLUtil: glTexImage2D");
    // A 16 x 16 texture of the format with no data, since only the attachment is tested.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), 16, 16, 0, format, GL_UNSIGNED_BYTE,
                 nullptr);
    GLuint framebuffer = 0;
    const bool result = renderToTexture(texture, &framebuffer) == 0;
    WriteLogLine(1, "GLUtil: glDeleteTextures");
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    WriteLogLine(1, "GLUtil: glDeleteFramebuffers");
    // Deleting the bound frame buffer also resets the binding to 0, and a name of 0 is ignored.
    GL().DeleteFramebuffers(1, &framebuffer);
    WriteLogLine(1, "GLUtil: SupportsRenderToTextureFormat done");
    return result;
}

GLuint compileShaderProgram(const char* vertexSource, const char* fragmentSource)
{
    const SGLFunctions& gl = GL();
    WriteLogLine(1, "Compile Vertex Shader ");
    const GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertexSource, "vertex shader Info Log");
    if (vertex == 0)
        return kFailedProgram;
    WriteLogLine(1, "Compile Fragment Shader ");
    const GLuint fragment =
        CompileShader(GL_FRAGMENT_SHADER, fragmentSource, "fragment shader Info:");
    // The vertex shader is freed when the fragment shader fails, so nothing is left behind.
    if (fragment == 0) {
        gl.DeleteShader(vertex);
        return kFailedProgram;
    }
    WriteLogLine(1, "Link Shader Program");
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vertex);
    gl.AttachShader(program, fragment);
    gl.LinkProgram(program);
    // Flagged for deletion: they go with the program.
    gl.DeleteShader(vertex);
    gl.DeleteShader(fragment);
    GLint linked = GL_FALSE;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    // The info log is written after a successful link as well, where it may hold warnings.
    WriteLogLine(1, linked == GL_TRUE ? "shader log:" : "shader linker info Log:");
    LogInfo(program, gl.GetProgramiv, gl.GetProgramInfoLog);
    if (linked != GL_TRUE) {
        gl.DeleteProgram(program);
        // A failed link answers kFailedProgram rather than 0, so callers can tell a failure from a
        // program never built.
        program = kFailedProgram;
    }
    return program;
}

void drawFullScreenQuad(float s0, float s1, float t0, float t1)
{
    // Vertices go counter-clockwise from the top left; t1 lies on the top edge and t0 on the
    // bottom edge.
    glBegin(GL_QUADS);
    glColor3f(1.0f, 1.0f, 1.0f);
    glTexCoord2f(s0, t1);
    glVertex2f(-1.0f, 1.0f);
    glTexCoord2f(s0, t0);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(s1, t0);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(s1, t1);
    glVertex2f(1.0f, 1.0f);
    glEnd();
}

GLuint createTexture(GLint filter, GLint internalFormat, int width, int height, GLenum format,
                     GLenum type)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // Leaves the new texture bound to GL_TEXTURE_2D on the active unit.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Storage only; the contents are undefined until they are uploaded.
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
    return texture;
}

GLuint createFPNTexture(int width)
{
    // Two rows of RGB bytes for each image column, sampled without filtering.
    return createTexture(GL_NEAREST, GL_RGB, width, 2, GL_RGB, GL_UNSIGNED_BYTE);
}

GLuint createGaussTexture(int height)
{
    // The width is fixed at 21 texels; CShaderGL passes 21 as the height for its 2D kernel.
    return createTexture(GL_LINEAR, GL_LUMINANCE32F_ARB, 21, height, GL_LUMINANCE, GL_FLOAT);
}

} // namespace Vt::Kelvane::GLUtil
