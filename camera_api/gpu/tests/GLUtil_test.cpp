/*
 * Tests GLUtil in two ways. LoadFunctions runs against a resolver that withholds two entry points.
 * Given an EGL context, the second test checks shader compilation, render-to-texture format
 * support and frame buffer creation by renderToTexture.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "GpuTestSupport.h"

namespace Vt::Kelvane::Testing {
namespace {

// Given to every resolved entry point; the table only needs non-null pointers.
void Stub() {}

// Resolves every entry point but two.
GLUtil::GenericFunction ResolveAllButTwo(const char* name)
{
    if (std::strcmp(name, "glMapBuffer") == 0 || std::strcmp(name, "glUseProgram") == 0)
        return nullptr;
    return &Stub;
}

TEST(GLUtil, ReportsMissingEntryPoints)
{
    SGLFunctions table;
    // The missing names come back in this order and their entries stay null, while resolved
    // entries are filled in.
    EXPECT_EQ(GLUtil::LoadFunctions(table, &ResolveAllButTwo),
              (std::vector<std::string>{"glMapBuffer", "glUseProgram"}));
    EXPECT_EQ(table.MapBuffer, nullptr);
    EXPECT_NE(table.BindBuffer, nullptr);
}

TEST(GLUtil, CompilesAndRendersIntoTextures)
{
    VT_REQUIRE_EGL();
    const CGlTestContext context;
    const char* vertex = "#version 130\nvoid main() { gl_Position = gl_Vertex; }\n";
    const char* fragment = "#version 130\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    const GLuint program = GLUtil::compileShaderProgram(vertex, fragment);
    EXPECT_NE(program, GLUtil::kFailedProgram);
    GLUtil::GL().DeleteProgram(program);
    // An empty fragment source and a vertex shader with invalid GLSL each yield kFailedProgram.
    EXPECT_EQ(GLUtil::compileShaderProgram(vertex, ""), GLUtil::kFailedProgram);
    EXPECT_EQ(GLUtil::compileShaderProgram("#version 130\nvoid main() { oops }", fragment),
              GLUtil::kFailedProgram);

    EXPECT_TRUE(GLUtil::SupportsRenderToTextureFormat(GL_RGB));
    EXPECT_TRUE(GLUtil::SupportsRenderToTextureFormat(GL_RGBA));

    // A new frame buffer is stored and left bound, also when it is incomplete.
    GLuint framebuffer = 0;
    // Texture 0 leaves the frame buffer without an attachment, so its incomplete status is
    // returned instead of 0.
    EXPECT_EQ(GLUtil::renderToTexture(0, &framebuffer),
              GLenum(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT));
    EXPECT_NE(framebuffer, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), framebuffer);
    const GLuint texture = GLUtil::createFPNTexture(8);
    // With framebuffer already set, attaching an 8-wide FPN texture reports 0.
    EXPECT_EQ(GLUtil::renderToTexture(texture, &framebuffer), 0u);
    GLUtil::GL().DeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
}

} // namespace
} // namespace Vt::Kelvane::Testing
