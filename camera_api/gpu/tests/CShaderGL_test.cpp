/*
 * Tests CShaderGL in a live context. It checks how program building stops at a program that fails,
 * when the Gaussian kernel textures are rebuilt, and whether the split and denoise passes match
 * their CGpuReference models. The fixture skips or fails without EGL and makes a context current
 * in SetUp. TearDown releases the shader and deletes every texture made through Texture. Results
 * are read back as floats with Read and compared with Near in code steps of a stated bit depth.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "GpuTestSupport.h"
#include "gpu/CShaderGL.h"

namespace Vt::Kelvane::Testing {
namespace {

using GLUtil::GL;
using Ref = CGpuReference;

class CShaderGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VT_REQUIRE_EGL();
        // Every GL call, initGL included, needs this context current. Declared first, it is
        // destroyed after the shader and the texture list.
        m_pxContext = std::make_unique<CGlTestContext>();
    }
    void TearDown() override
    {
        // Released here while the context is still current, before the members are destroyed.
        m_xShader.Release();
        if (!m_vTextures.empty())
            glDeleteTextures(static_cast<GLsizei>(m_vTextures.size()), m_vTextures.data());
    }

    // A texture of plane's values with the pipeline's sampling (nearest, mirrored repeat).
    GLuint Texture(const SPlane& plane, GLenum internalFormat, GLenum format)
    {
        // GL_FLOAT uploads take single precision, so the doubles are narrowed first; a GL_R8
        // internal format then stores each value at 8 bits.
        std::vector<float> texels(plane.values.begin(), plane.values.end());
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), plane.width,
                     plane.height, 0, format, GL_FLOAT,
                     plane.values.empty() ? nullptr : texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        m_vTextures.push_back(texture);
        return texture;
    }
    // The first channels of a texture as floats.
    static SPlane Read(GLuint texture, int width, int height, int channels, GLenum format)
    {
        // The buffer holds width * height * channels floats, so format must return exactly
        // channels values per texel: GL_RED for 1, GL_RGBA for 4.
        SPlane plane(width, height, channels);
        std::vector<float> texels(plane.values.size());
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        plane.values.assign(texels.begin(), texels.end());
        return plane;
    }
    static std::vector<float> ReadKernel(GLuint texture, int texels)
    {
        std::vector<float> values(static_cast<size_t>(texels));
        glBindTexture(GL_TEXTURE_2D, texture);
        // Kernel textures hold one value per texel, read back as GL_LUMINANCE.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_FLOAT, values.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return values;
    }

    std::unique_ptr<CGlTestContext> m_pxContext;
    CShaderGL m_xShader;
    std::vector<GLuint> m_vTextures;
};

TEST_F(CShaderGLTest, StopsAtTheFirstProgramThatDoesNotBuild)
{
    // Each run breaks one program with a fragment shader that cannot compile, then checks which
    // programs initGL built.
    for (const CShaderGL::EProgram::ID broken :
         {CShaderGL::EProgram::SplitHdr, CShaderGL::EProgram::MergeHdr}) {
        SCOPED_TRACE(broken);
        std::vector<CShaderGL::SProgramSource> sources(CShaderGL::GetProgramSources().begin(),
                                                       CShaderGL::GetProgramSources().end());
        for (CShaderGL::SProgramSource& source : sources) {
            if (source.program == broken)
                source.fragment = "#version 130\nvoid main() { not glsl }\n";
        }
        CShaderGL shader;
        EXPECT_FALSE(shader.initGL(sources));
        // For both broken programs, BayerJgt09 was already built, while Denoise, DrawHistogram and
        // both kernel textures were never reached; the expectations depend on that build order.
        EXPECT_EQ(shader.GetProgram(broken), GLUtil::kFailedProgram);
        EXPECT_NE(shader.GetProgram(CShaderGL::EProgram::BayerJgt09), 0u);
        for (const CShaderGL::EProgram::ID later :
             {CShaderGL::EProgram::Denoise, CShaderGL::EProgram::DrawHistogram})
            EXPECT_EQ(shader.GetProgram(later), 0u);
        EXPECT_EQ(shader.GetGauss1DTexture(), 0u);
        EXPECT_EQ(shader.GetGauss2DTexture(), 0u);
        // A pass whose program was not built draws nothing.
        const GLuint target = Texture(SPlane(4, 4, 1), GL_R8, GL_RED);
        EXPECT_FALSE(shader.renderMergeHDR(target, target, 1, 4, 4));
        // Each run's shader is released before the next one is built.
        shader.Release();
    }
    // The fixture's shader then builds every program from the stock sources.
    ASSERT_TRUE(m_xShader.initGL());
    for (unsigned program = 0; program < CShaderGL::EProgram::Count; ++program) {
        const GLuint name = m_xShader.GetProgram(static_cast<CShaderGL::EProgram::ID>(program));
        EXPECT_NE(name, 0u);
        EXPECT_NE(name, GLUtil::kFailedProgram);
    }
}

TEST_F(CShaderGLTest, RebuildsOnlyTheKernelWhoseSigmaChanged)
{
    ASSERT_TRUE(m_xShader.initGL());
    const std::vector<float> range = ReadKernel(m_xShader.GetGauss1DTexture(), 21);
    const std::vector<float> spatial = ReadKernel(m_xShader.GetGauss2DTexture(), 21 * 21);
    // Unnormalised: 1 at the centre.
    EXPECT_FLOAT_EQ(range[10], 1.0f);
    EXPECT_NEAR(range[9], std::exp(-50.0), std::exp(-50.0) * 1e-5); // 0.1 away, sigma 0.01
    EXPECT_FLOAT_EQ(spatial[10 * 21 + 10], 1.0f);
    // Offset (2, 0) with spatial sigma 0.5 gives exp(-4 / (2 * 0.25)) = exp(-8).
    EXPECT_FLOAT_EQ(spatial[10 * 21 + 12], static_cast<float>(std::exp(-8.0)));

    const GLuint source = Texture(SPlane(4, 4, 1), GL_R8, GL_RED);
    const GLuint target = Texture(SPlane(4, 4, 1), GL_R8, GL_RED);
    // Only the spatial sigma changes; the kernels are compared after a render.
    m_xShader.SetWantedSigmas(1.5f, 0.01f);
    ASSERT_TRUE(m_xShader.renderDenoise(source, target, false, 4, 4));
    EXPECT_EQ(ReadKernel(m_xShader.GetGauss1DTexture(), 21), range);
    EXPECT_NE(ReadKernel(m_xShader.GetGauss2DTexture(), 21 * 21), spatial);
    // Offset (-1, -1) under sigma 1.5 gives exp(-2 / (2 * 2.25)) = exp(-2 / 4.5).
    EXPECT_FLOAT_EQ(ReadKernel(m_xShader.GetGauss2DTexture(), 21 * 21)[9 * 21 + 9],
                    static_cast<float>(std::exp(-2.0 / 4.5)));
}

// The split alone: the upper half takes the row pairs 0-1, 4-5, ..., the lower half 2-3, 6-7, ...
TEST_F(CShaderGLTest, SplitsRowPairsIntoTwoHalves)
{
    ASSERT_TRUE(m_xShader.initGL());
    // Heights 8 and 12 split evenly into row pairs. Height 6 starts the lower half on an odd
    // source row, and height 5 makes Split clamp its last row.
    for (const int height : {8, 12, 6, 5}) {
        SCOPED_TRACE(height);
        const SPlane frame = RandomPlane(6, height, 8, 3);
        const GLuint source = Texture(frame, GL_R8, GL_RED);
        const GLuint target = Texture(SPlane(6, height, 1), GL_R8, GL_RED);
        ASSERT_TRUE(m_xShader.renderSplitHDR(source, target, 6, height));
        const SPlane split = Read(target, 6, height, 1, GL_RED);
        // RandomPlane's 8-bit codes are exact at that depth, so the pass must match the model with
        // tolerance 0.
        EXPECT_TRUE(Near(Ref::Split(frame), split, 8, 0));
        // Only when height is a multiple of 4 does the lower half start with source rows 2 and 3;
        // for height 6 it starts at row 1.
        if (height % 4 == 0) {
            EXPECT_FLOAT_EQ(split.At(0, height / 2), frame.At(0, 2));
            EXPECT_FLOAT_EQ(split.At(0, height / 2 + 1), frame.At(0, 3));
        }
    }
}

// The denoise program in every mode, drawn directly (the pipeline draws mode 4 only).
TEST_F(CShaderGLTest, DenoiseModesMatchTheirReference)
{
    ASSERT_TRUE(m_xShader.initGL());
    const GLuint program = m_xShader.GetProgram(CShaderGL::EProgram::Denoise);
    // 16-bit codes in a 32-bit float texture, so storage adds no rounding to the source.
    const SPlane frame = RandomPlane(10, 8, 16, 5);
    const GLuint source = Texture(frame, GL_R32F, GL_RED);
    // Four channels so mode 7's alpha can be checked; the other checks read red only.
    const GLuint target = Texture(SPlane(10, 8, 4), GL_RGBA32F, GL_RGBA);
    GLuint framebuffer = 0;
    // Mode 7 lies outside the filter modes and exercises the fallback output.
    for (const int mode : {0, 1, 2, 3, 4, 7}) {
        for (const bool bayer : {false, true}) {
            for (const int halfWindow : {1, 2}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", Bayer " << bayer
                                                << ", half window " << halfWindow);
                // framebuffer starts at 0, so the first call stores a new frame buffer there;
                // later calls are given that name again.
                ASSERT_EQ(GLUtil::renderToTexture(target, &framebuffer), 0u);
                glViewport(0, 0, 10, 8);
                GL().UseProgram(program);
                // Units 0, 1 and 2 carry the source and the two kernel textures, matching the
                // sampler uniforms set below.
                for (const auto& [unit, texture] :
                     {std::pair{0, source}, std::pair{1, m_xShader.GetGauss1DTexture()},
                      std::pair{2, m_xShader.GetGauss2DTexture()}}) {
                    GL().ActiveTexture(GL_TEXTURE0 + unit);
                    glBindTexture(GL_TEXTURE_2D, texture);
                }
                const auto set = [&](const char* name, int value) {
                    GL().Uniform1i(GL().GetUniformLocation(program, name), value);
                };
                set("uTexSource", 0);
                set("uTexGauss1D", 1);
                set("uTexGauss2D", 2);
                set("uiUseBayerPattern", bayer ? 1 : 0);
                set("uiDenoiseMode", mode);
                set("uiHalfWindowSize", halfWindow);
                GLUtil::drawFullScreenQuad(0, 1, 0, 1);
                GL().UseProgram(0);
                // Unit 0 is made active again so that the glBindTexture calls in Read act on unit
                // 0, not on a kernel unit.
                GL().ActiveTexture(GL_TEXTURE0);
                GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
                const SPlane result = Read(target, 10, 8, 1, GL_RED);
                // Single-precision textures, in 16-bit units: copies, selectors and means agree
                // up to the storage, the bilateral filter's linear kernel lookups are coarser.
                const double tolerance = mode == 4 ? 2 : 0.01;
                // Sigmas 0.5 and 0.01 are the values the kernel test reads from a freshly
                // initialised shader. quantise is false because the target stores floats.
                EXPECT_TRUE(Near(Ref::Denoise(frame, mode, bayer, halfWindow, 0.5f, 0.01f), result,
                                 16, tolerance, false));
                if (mode == 7) {
                    const SPlane all = Read(target, 10, 8, 4, GL_RGBA);
                    // values[0] and values[3] are the red and alpha of texel (0, 0).
                    EXPECT_EQ(all.values[0], 1.0);
                    EXPECT_EQ(all.values[3], 0.0);
                }
            }
        }
    }
    // Deleted once, after every mode has drawn through it.
    GL().DeleteFramebuffers(1, &framebuffer);
}

} // namespace
} // namespace Vt::Kelvane::Testing
