#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SGLFunctions.h"

namespace Vt::Kelvane::GLUtil {

// The name compileShaderProgram answers for a program that did not build.
inline constexpr GLuint kFailedProgram = 0xFFFFFFFFu;

// Resolves an entry point by its GL name; null when it is unknown.
using GenericFunction = void (*)();
using FunctionResolver = GenericFunction (*)(const char* name);

// Fills table through resolve and returns the names of the entry points it did not deliver.
std::vector<std::string> LoadFunctions(SGLFunctions& table, FunctionResolver resolve);

// Loads the module-wide entry-point table (once per process; the entry points do not depend on
// the context) and answers whether every one of them is there. Missing names are logged.
bool initExtensions();
// The module-wide table; valid once initExtensions answered true.
const SGLFunctions& GL();

// Clears the GL error state and answers its first error (GL_NO_ERROR when there was none).
GLenum TakeError();

// A 2D texture with repeat wrapping, filter for both directions and uninitialised level 0;
// left bound.
GLuint createTexture(GLint filter, GLint internalFormat, int width, int height, GLenum format,
                     GLenum type);

// Makes level 0 of texture the colour target of *framebuffer (created when it is 0) and leaves
// that frame buffer bound, also on failure. Returns 0, or the GL error or frame-buffer status.
GLenum renderToTexture(GLuint texture, GLuint* framebuffer);
// True when a 16 x 16 texture of format can be rendered into.
bool SupportsRenderToTextureFormat(GLenum format);
// The linked program, or kFailedProgram; the compile and link logs go to the log.
GLuint compileShaderProgram(const char* vertexSource, const char* fragmentSource);
// One quad over the viewport in white, with texture coordinates s0..s1 and t0..t1.
void drawFullScreenQuad(float s0, float s1, float t0, float t1);
// A GL_RGB texture of width x 2 texels for the fixed-pattern-noise data.
GLuint createFPNTexture(int width);
// A GL_LUMINANCE32F_ARB texture of 21 x height texels with linear filtering.
GLuint createGaussTexture(int height);

} // namespace Vt::Kelvane::GLUtil
