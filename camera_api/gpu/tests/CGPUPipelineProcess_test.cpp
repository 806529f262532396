/*
 * Runs CGPUPipeline::ProcessRAWOnGPU on frames built from SPlane values and compares the output
 * with the CPU models in CGpuReference, within a tolerance counted in units of the last place of
 * the frame's depth. The fixture holds one pipeline, one settings record and one output image that
 * all cases of a test share, so each case first resets the settings it relies on. Process reads
 * the result back into memory. HandOver runs the texture-transfer mode and returns the texture's
 * name, and ReadShared reads that texture the way a client would: on another thread, through a
 * context shared with the pipeline's.
 */
#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GpuTestSupport.h"
#include "Vt/CVtException.h"
#include "device/SGPUSettings.h"
#include "gpu/CGPUPipeline.h"

namespace Vt::Kelvane::Testing {
namespace {

using Ref = CGpuReference;

// Each test gets a fresh pipeline whose GPU resources are initialised. TearDown frees the objects
// that the settings record holds.
class CGPUPipelineProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VT_REQUIRE_EGL();
        // With true the pipeline has its context as soon as the constructor returns, as the
        // CGPUPipelineContext tests show.
        m_pxPipeline = std::make_unique<CGPUPipeline>(true);
        // ProcessRAWOnGPU throws "the GPU pipeline is not initialised" until this succeeds.
        ASSERT_TRUE(m_pxPipeline->initGPUResources());
        // The default for every test is output read back into memory through pixel buffers. Tests
        // switch either flag per case.
        m_xSettings.readBack = true;
        m_xSettings.pixelBuffer = true;
    }
    void TearDown() override
    {
        // Null when SetUp stopped before the pipeline was made. ReleaseDeviceObjects clears the
        // settings' handles, such as fpnTexture and hsvLut.
        if (m_pxPipeline)
            m_pxPipeline->ReleaseDeviceObjects(m_xSettings);
    }

    // Processes plane as a frame of the given depth with window (left, top, right, bottom).
    SPlane Process(const SPlane& plane, int bits, std::array<int, 4> window)
    {
        CKelvaneImage frame;
        // The window is left, top, right, bottom with right and bottom exclusive: {0, 0, 16, 8} is
        // the whole of a 16 x 8 frame.
        MakeFrame(plane, bits, frame, window[0], window[1], window[2], window[3]);
        // The result lands in the shared m_xOutput, so it is valid only until the next call.
        m_pxPipeline->ProcessRAWOnGPU(frame, m_xOutput, m_xSettings);
        return ToPlane(m_xOutput);
    }
    SPlane Process(const SPlane& plane, int bits)
    {
        return Process(plane, bits, {0, 0, plane.width, plane.height});
    }

    // Processes plane in texture transfer mode; the name of the texture handed over.
    GLuint HandOver(const SPlane& plane, std::array<int, 4> window)
    {
        CKelvaneImage frame;
        // Always an 8-bit frame; only the size and the colour setting of the case vary.
        MakeFrame(plane, 8, frame, window[0], window[1], window[2], window[3]);
        m_pxPipeline->ProcessRAWOnGPU(frame, m_xOutput, m_xSettings);
        int width = 0, height = 0;
        m_xOutput.GetSize(&width, &height);
        EPixelType::ID pixel{};
        EDataType::ID type{};
        m_xOutput.GetType(&pixel, &type);
        // In texture-transfer mode the output is no picture but a 1 x 1 Luminance Int image whose
        // single value is the GL name of the texture handed over.
        EXPECT_EQ(width, 1);
        EXPECT_EQ(height, 1);
        EXPECT_EQ(pixel, EPixelType::Luminance);
        EXPECT_EQ(type, EDataType::Int);
        // Answers 0 when the shape is wrong, so that the caller's ASSERT_NE stops the test instead
        // of reading a value from an image of another layout.
        return width == 1 && height == 1 ? *static_cast<const uint32_t*>(m_xOutput.GetDataPtr())
                                         : 0;
    }

    // Level 0 of a texture as RGB, read as a client does: through its own context, shared
    // with the pipeline's, on its own thread.
    SPlane ReadShared(GLuint name)
    {
        GLint width = 0, height = 0;
        std::vector<uint8_t> texels;
        // A context is current on one thread at a time and the pipeline's stays bound where it is.
        // The client therefore makes its own context, sharing objects with the pipeline's, on a
        // thread of its own.
        std::thread client([&] {
            // Built from the pipeline's display and context handles; the second argument is the
            // context to share objects with.
            CClientContext context(*m_pxPipeline->GetGLDeviceContext(),
                                   *m_pxPipeline->GetGLContext());
            // A failed ASSERT here only leaves the lambda: width and height stay 0, and the caller
            // gets an empty plane that its checks then reject.
            ASSERT_TRUE(context.MakeCurrent());
            // Rows of width x 3 bytes need not be a multiple of four. For example, 13 texels give
            // 39 bytes, which the default alignment of 4 would pad to 40.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glBindTexture(GL_TEXTURE_2D, name);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            // Sized from the texture's own level 0, not from the frame, so a texture of the wrong
            // size shows up in the returned plane.
            texels.resize(size_t(width) * size_t(height) * 3);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            glBindTexture(GL_TEXTURE_2D, 0);
        });
        // The lambda captures width, height and texels by reference: they may be read only after
        // the join.
        client.join();
        SPlane plane(width, height, 3);
        for (size_t i = 0; i < texels.size(); ++i)
            plane.values[i] = texels[i] / 255.0;
        return plane;
    }

    std::unique_ptr<CGPUPipeline> m_pxPipeline;
    SGPUSettings m_xSettings;
    CVtImage m_xOutput;
};

// Rows of 3858 and 1929 pixels (binned frames of the largest camera) are not a multiple of four
// bytes: uploads and read-backs must not rely on OpenGL's default row alignment.
TEST_F(CGPUPipelineProcess, UploadsAndReadsBackUnchangedCutToTheWindow)
{
    // bits is the frame's depth. pixelBuffer chooses between transfers through pixel buffers and
    // direct ones.
    struct SCase
    {
        int width, height, bits;
        std::array<int, 4> window;
        bool pixelBuffer;
    };
    // Worked rows: 3858 pixels at 8 bits are 3858 bytes, which leave 2 over a multiple of four,
    // and 1929 pixels at 16 bits are 3858 bytes as well. The window {1, 0, 3856, 3} keeps 3855
    // columns. The last case takes the path without pixel buffers with rows of 13 bytes.
    const SCase cases[] = {
        {16, 8, 8, {0, 0, 16, 8}, true},      {16, 8, 16, {3, 1, 13, 7}, true},
        {3858, 3, 8, {1, 0, 3856, 3}, true},  {1929, 2, 16, {0, 0, 1929, 2}, true},
        {3858, 2, 16, {2, 1, 3857, 2}, true}, {13, 5, 8, {0, 0, 13, 5}, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bits);
        m_xSettings.pixelBuffer = c.pixelBuffer;
        const SPlane frame = RandomPlane(c.width, c.height, c.bits, 1);
        const SPlane output = Process(frame, c.bits, c.window);
        // Tolerance 0: a plain upload and read-back has to return every sample unchanged.
        EXPECT_TRUE(Near(Window(frame, c.window[0], c.window[1], c.window[2], c.window[3]), output,
                         c.bits, 0));
        EPixelType::ID pixel{};
        EDataType::ID type{};
        m_xOutput.GetType(&pixel, &type);
        EXPECT_EQ(pixel, EPixelType::Luminance);
        // The output keeps the frame's depth: 8 bits as UByte, 16 as UShort.
        EXPECT_EQ(type, c.bits == 8 ? EDataType::UByte : EDataType::UShort);
    }
}

// One pass at a time against its CPU model.
TEST_F(CGPUPipelineProcess, EachPassMatchesItsReference)
{
    // Red, green and blue gains. Green stays at 1, so any error shows in red and blue.
    const std::array<float, 3> balance = {1.25f, 1.0f, 0.75f};
    const std::array<float, 9> matrix = {1.2f,  -0.1f,  0.0f, -0.15f, 1.1f,
                                         -0.2f, -0.05f, 0.0f, 1.2f};
    struct SCase
    {
        const char* name;
        int width, height, bits;
        std::function<void(SGPUSettings&)> set;
        std::function<SPlane(const SPlane&, int bits)> reference;
        // Counted in units of the last place of bits, as Near takes it.
        double tolerance; // units of the last place
    };
    // Turns on demosaicing with the test's white balance. Cases that need more add to it.
    const auto colour = [balance](SGPUSettings& s) {
        s.colour = true;
        s.balanceRed = balance[0];
        s.balanceGreen = balance[1];
        s.balanceBlue = balance[2];
    };
    const auto demosaiced = [balance](const SPlane& p, int) {
        return Ref::Jgt09(p, balance, nullptr);
    };
    const auto binned = [](SGPUSettings& s) { s.monoBinning = true; };
    const auto bin = [](const SPlane& p, int) { return Ref::MonoBin(p); };
    // The same kernel sizes as the pipeline's defaults of 0.5 and 0.01. The other arguments of
    // Ref::Denoise stay fixed for every case.
    const auto bilateral = [](const SPlane& p, bool bayer, float sigmaS = 0.5f,
                              float sigmaR = 0.01f) {
        return Ref::Denoise(p, 4, bayer, 1, sigmaS, sigmaR);
    };
    // The bilateral on the mosaic with the given kernels.
    const auto bilateralWith = [&](float sigmaS, float sigmaR) {
        return std::pair{[=](SGPUSettings& s) {
                             s.denoiseMode = 4;
                             s.sigmaS = sigmaS;
                             s.sigmaR = sigmaR;
                         },
                         [=](const SPlane& p, int) { return bilateral(p, true, sigmaS, sigmaR); }};
    };
    const auto [mosaic, mosaicReference] = bilateralWith(0.5f, 0.01f);
    const auto [narrowest, narrowestReference] = bilateralWith(0.001f, 0.001f);
    const auto [widest, widestReference] = bilateralWith(2.0f, 1.0f);
    // Modes 4, 5 and 6 put the bilateral on the mosaic, after the demosaic, and on both.
    // References with two passes quantise to the frame's depth between them, so the intermediate
    // result is kept at the frame's depth before the next pass.
    const SCase cases[] = {
        {"mono binning", 16, 8, 8, binned, bin, 1},
        {"mono binning, odd size", 17, 9, 16, binned, bin, 1},
        {"mono binning, 3858 wide", 3858, 4, 8, binned, bin, 1},
        {"demosaic", 16, 8, 8, colour, demosaiced, 1},
        {"demosaic, 16 bits", 12, 6, 16, colour, demosaiced, 1},
        {"demosaic, 3858 wide", 3858, 4, 8, colour, demosaiced, 1},
        {"demosaic with colour correction", 16, 8, 16,
         [&](SGPUSettings& s) {
             colour(s);
             s.colourCorrection = true;
             s.colourCorrectionMatrix.assign(matrix.begin(), matrix.end());
         },
         [&](const SPlane& p, int) { return Ref::Jgt09(p, balance, &matrix); }, 1},
        {"bilateral on the mosaic", 16, 8, 8, mosaic, mosaicReference, 1},
        {"bilateral on the mosaic, 16 bits", 16, 8, 16, mosaic, mosaicReference, 1},
        // The ends of the viewer's sliders: sigma S 0.001 to 2, sigma R 0.001 to 1.
        {"bilateral, narrowest kernels", 16, 8, 8, narrowest, narrowestReference, 1},
        {"bilateral, widest kernels", 16, 8, 8, widest, widestReference, 1},
        {"bilateral after demosaic", 16, 8, 8,
         [&](SGPUSettings& s) {
             colour(s);
             s.denoiseMode = 5;
         },
         [&](const SPlane& p, int bits) {
             return bilateral(Ref::Quantised(demosaiced(p, bits), bits), false);
         },
         1},
        {"bilateral before and after demosaic", 16, 8, 8,
         [&](SGPUSettings& s) {
             colour(s);
             s.denoiseMode = 6;
         },
         [&](const SPlane& p, int bits) {
             const SPlane before = Ref::Quantised(bilateral(p, true), bits);
             return bilateral(Ref::Quantised(demosaiced(before, bits), bits), false);
         },
         1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SGPUSettings& settings = m_xSettings;
        // m_xSettings is shared by all cases, and each c.set only turns on its own options, so
        // everything it might touch is reset to off or to the defaults first.
        settings.colour = settings.colourCorrection = settings.monoBinning = false;
        settings.denoiseMode = 0;
        settings.sigmaS = 0.5f;
        settings.sigmaR = 0.01f;
        c.set(settings);
        const SPlane frame = RandomPlane(c.width, c.height, c.bits, 7);
        // The window is taken from the reference's size. For mono binning that size is smaller
        // than the frame, and a full-size window on a binned frame is refused.
        const SPlane expected = c.reference(frame, c.bits);
        EXPECT_TRUE(Near(expected, Process(frame, c.bits, {0, 0, expected.width, expected.height}),
                         c.bits, c.tolerance));
    }
}

// Denoise modes other than 4, 5 and 6 run no pass.
TEST_F(CGPUPipelineProcess, DenoiseModesWithoutAPassLeaveTheFrame)
{
    // Modes 1 to 3 must leave the frame exactly as it came, with tolerance 0.
    const SPlane frame = RandomPlane(10, 6, 8, 3);
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        m_xSettings.denoiseMode = mode;
        EXPECT_TRUE(Near(frame, Process(frame, 8), 8, 0));
    }
}

TEST_F(CGPUPipelineProcess, RemovesTheFixedPatternNoisePerColumn)
{
    const int width = 14;
    std::vector<float> offset(width), slope(width);
    for (int x = 0; x < width; ++x) {
        // Example for x = 3: offset 3, and slope (21 % 11) / 4 = 10 / 4 = 2.5, the largest slope.
        offset[x] = static_cast<float>(x % 5);           // up to 4 / 255
        slope[x] = static_cast<float>((x * 7) % 11) / 4; // up to 2.5 / 255
    }
    // Both vectors hold one value per column. The upload stores the texture's name in
    // m_xSettings.fpnTexture.
    ASSERT_TRUE(m_pxPipeline->UploadFPNTexture(slope, offset, width, m_xSettings));
    m_xSettings.fpnRemoval = true;
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const SPlane frame = RandomPlane(width, 6, bits, 5);
        EXPECT_TRUE(Near(Ref::Fpn(frame, offset, slope), Process(frame, bits), bits, 1));
    }

    // A new upload replaces the texture; vectors of another length leave none.
    const uint32_t first = m_xSettings.fpnTexture;
    ASSERT_TRUE(m_pxPipeline->UploadFPNTexture(slope, offset, width, m_xSettings));
    // Either the second upload got the same name back, or the first texture was deleted. GL may
    // reuse a freed name, so equal names are allowed.
    EXPECT_EQ(glIsTexture(first) == GL_TRUE, first == m_xSettings.fpnTexture);
    for (const auto& [slopeCount, offsetCount] :
         {std::pair{width, width - 1}, std::pair{width + 1, width + 1}}) {
        EXPECT_FALSE(m_pxPipeline->UploadFPNTexture(
            std::vector<float>(slopeCount), std::vector<float>(offsetCount), width, m_xSettings));
        EXPECT_EQ(m_xSettings.fpnTexture, 0u);
    }
}

TEST_F(CGPUPipelineProcess, BuildsTheWhiteImageAndDividesByIt)
{
    // A flat field: the brightest 0.1 % of the pixels and more lie at 200, the rest between
    // 100 and 199, so the white image scales 200 to 255.
    const int width = 40, height = 30;
    CVtImage white;
    white.Create(width, height, EPixelType::BayerBG, EDataType::UByte);
    auto* pixels = static_cast<uint8_t*>(white.GetDataPtr());
    // Pixels with i % 7 == 0 are 200 (172 of 1200, far more than 0.1 %), and the rest are 100 + i
    // % 100, from 100 to 199. A pixel of 150 becomes trunc(150 / 200 x 255) = trunc(191.25) = 191.
    for (int i = 0; i < width * height; ++i)
        pixels[i] = static_cast<uint8_t>(i % 7 == 0 ? 200 : 100 + i % 100);
    SPlane expectedWhite(width, height, 1);
    for (int i = 0; i < width * height; ++i)
        expectedWhite.values[i] =
            std::min(std::trunc(float(pixels[i]) / 200.0f * 255.0f), 255.0f) / 255.0;
    // The call also writes the scaled values back into white, which is why ToPlane(white) is
    // compared with the expected white image.
    ASSERT_TRUE(m_pxPipeline->CreateWhiteImageTexture(white, m_xSettings.whiteTexture));
    EXPECT_TRUE(Near(expectedWhite, ToPlane(white), 8, 0));

    const SPlane frame = RandomPlane(width, height, 8, 9);
    m_xSettings.whiteCorrection = true;
    EXPECT_TRUE(Near(Ref::White(frame, expectedWhite), Process(frame, 8), 8, 1));

    // Without a white texture the flag does nothing.
    const SGLTexture built = m_xSettings.whiteTexture;
    // Name 0 means no texture. The record is restored afterwards so that TearDown releases the
    // texture.
    m_xSettings.whiteTexture.name = 0;
    EXPECT_TRUE(Near(frame, Process(frame, 8), 8, 0));
    m_xSettings.whiteTexture = built;
}

TEST_F(CGPUPipelineProcess, WhiteImageEdgeCases)
{
    CVtImage black;
    black.Create(8, 4, EPixelType::BayerBG, EDataType::UByte);
    // An all-zero frame still builds a texture, and its written-back values stay 0.
    std::fill_n(static_cast<uint8_t*>(black.GetDataPtr()), 32, 0);
    SGLTexture texture;
    EXPECT_TRUE(m_pxPipeline->CreateWhiteImageTexture(black, texture));
    EXPECT_TRUE(Near(SPlane(8, 4, 1), ToPlane(black), 8, 0));

    // A 16-bit frame is refused rather than read as bytes.
    CVtImage deep;
    deep.Create(8, 4, EPixelType::BayerBG, EDataType::UShort);
    SGLTexture untouched;
    // The record passed in keeps name 0, so no half-made texture is left behind.
    EXPECT_FALSE(m_pxPipeline->CreateWhiteImageTexture(deep, untouched));
    EXPECT_EQ(untouched.name, 0u);
    // This texture lives only in the local record, not in the settings, so the test deletes it
    // itself.
    glDeleteTextures(1, &texture.name);
}

// The split and merge sample on texel edges, where the GPU may take either neighbour.
TEST_F(CGPUPipelineProcess, MergesHdrFramesFromBothExposures)
{
    m_xSettings.hdr = true;
    for (const bool colour : {false, true}) {
        for (const int factor : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "colour " << colour << ", factor " << factor);
            m_xSettings.colour = colour;
            m_xSettings.hdrFactor = factor;
            const SPlane frame = RandomPlane(16, 8, 8, 11);
            // Ref::Split models how the frame splits into its two exposures. With colour on, the
            // reference demosaics the split with unit gains and quantises to 8 bits, as the
            // pipeline does.
            SPlane split = Ref::Split(frame);
            if (colour)
                split = Ref::Quantised(Ref::Jgt09(split, {1, 1, 1}, nullptr), 8);
            const SPlane output = Process(frame, 8);
            ASSERT_EQ(output.channels, split.channels);
            // The merge adds the two exposures: the demosaic's 1 unit on each may add up.
            const double tolerance = colour ? 2 : 1;
            // Each output sample has to be near at least one of the values the merge may give,
            // depending on which neighbouring texel the GPU sampled. off counts the samples near
            // none of them.
            int off = 0;
            for (int y = 0; y < output.height; ++y) {
                for (int x = 0; x < output.width; ++x) {
                    for (int c = 0; c < output.channels; ++c) {
                        bool near = false;
                        for (double v : Ref::MergeCandidates(split, factor, x, y, c))
                            near |= std::abs(Ref::Quantise(v, 8) - output.At(x, y, c)) <=
                                    tolerance / 255 + 1e-9;
                        off += near ? 0 : 1;
                    }
                }
            }
            EXPECT_EQ(off, 0);
        }
    }
}

// One frame through every one-channel pass and then colour: the working textures alternate.
TEST_F(CGPUPipelineProcess, ChainsThePasses)
{
    const int width = 12, height = 8;
    // Every column gets offset 2 and slope 1, so the FPN pass changes every pixel by the same
    // rule.
    std::vector<float> offset(width, 2.0f), slope(width, 1.0f);
    ASSERT_TRUE(m_pxPipeline->UploadFPNTexture(slope, offset, width, m_xSettings));
    CVtImage white;
    white.Create(width, height, EPixelType::BayerBG, EDataType::UByte);
    for (int i = 0; i < width * height; ++i)
        static_cast<uint8_t*>(white.GetDataPtr())[i] = static_cast<uint8_t>(128 + i * 37 % 128);
    ASSERT_TRUE(m_pxPipeline->CreateWhiteImageTexture(white, m_xSettings.whiteTexture));
    m_xSettings.fpnRemoval = m_xSettings.whiteCorrection = m_xSettings.colour = true;
    m_xSettings.denoiseMode = 6;

    const SPlane frame = RandomPlane(width, height, 8, 13);
    // The reference order is FPN, white, bilateral on the mosaic, demosaic, then bilateral on
    // colour. It quantises to 8 bits after every pass but the last, which Near rounds.
    SPlane expected = Ref::Quantised(Ref::Fpn(frame, offset, slope), 8);
    expected = Ref::Quantised(Ref::White(expected, ToPlane(white)), 8);
    expected = Ref::Quantised(Ref::Denoise(expected, 4, true, 1, 0.5f, 0.01f), 8);
    expected = Ref::Quantised(Ref::Jgt09(expected, {1, 1, 1}, nullptr), 8);
    expected = Ref::Denoise(expected, 4, false, 1, 0.5f, 0.01f);
    // The window {2, 1, 10, 7} cuts an 8 x 6 part out of the 12 x 8 result.
    EXPECT_TRUE(Near(Window(expected, 2, 1, 10, 7), Process(frame, 8, {2, 1, 10, 7}), 8, 1));
}

// Texture transfer: the client reads the texture through its own context, shared with the
// pipeline's, on its own thread.
TEST_F(CGPUPipelineProcess, HandsOverTexturesToASharedContext)
{
    const SPlane frame = RandomPlane(16, 8, 8, 17);
    m_xSettings.colour = true;
    const std::array<int, 4> window = {2, 1, 13, 7};
    // The same frame read back into memory gives the values that the texture handed over must
    // match exactly.
    const SPlane memory = Process(frame, 8, window);

    m_xSettings.readBack = false;
    const GLuint name = HandOver(frame, window);
    ASSERT_NE(name, 0u);
    EXPECT_TRUE(Near(memory, ReadShared(name), 8, 0));

    // A frame read back into memory deletes the texture handed over.
    m_xSettings.readBack = true;
    // The output of this frame is not used; only its deleting the earlier texture is checked.
    Process(frame, 8, window);
    EXPECT_EQ(glIsTexture(name), GL_FALSE);
}

// A client draws the texture handed over last while the next frame is processed: a frame of
// another size or format comes in a fresh texture, and the previous one stays as it was until
// the frame after.
TEST_F(CGPUPipelineProcess, HandsOverAFreshTextureWhenSizeOrFormatChange)
{
    m_xSettings.readBack = false;
    m_xSettings.colour = true;
    const SPlane small = RandomPlane(16, 8, 8, 3);
    const SPlane large = RandomPlane(32, 16, 8, 4);
    const std::array<int, 4> all = {0, 0, 32, 16};
    const GLuint first = HandOver(small, {0, 0, 16, 8});
    // Read before the next frame, so the check below can show that the texture was not changed.
    const SPlane shown = ReadShared(first);
    ASSERT_EQ(shown.width, 16);

    const GLuint second = HandOver(large, all);
    EXPECT_NE(second, first);
    EXPECT_TRUE(Near(shown, ReadShared(first), 8, 0));
    EXPECT_EQ(ReadShared(second).width, 32);

    EXPECT_EQ(HandOver(large, all), second); // same size and format: the same texture
    // The first texture is deleted only now, one frame after it was replaced.
    EXPECT_EQ(glIsTexture(first), GL_FALSE);

    // The same size but luminance instead of RGB is a change of format, so a fresh texture comes.
    m_xSettings.colour = false; // luminance
    EXPECT_NE(HandOver(large, all), second);
}

TEST_F(CGPUPipelineProcess, RefusesFramesItCannotProcess)
{
    const SPlane plane = RandomPlane(8, 4, 8, 19);
    CKelvaneImage frame;
    struct SCase
    {
        const char* name;
        std::function<void()> prepare;
        const char* message;
    };
    // The windows {0, 0, 9, 4} and {3, 0, 3, 4} are one column too wide and empty (left equals
    // right). The short matrix holds 8 values.
    const SCase cases[] = {
        {"an RGB frame",
         [&] {
             frame.Create(8, 4, EPixelType::RGB, EDataType::UByte);
             frame.m_xFrameInfo.windowRight = 8;
             frame.m_xFrameInfo.windowBottom = 4;
         },
         "invalid intrenal lum format"},
        {"a float frame",
         [&] {
             frame.Create(8, 4, EPixelType::Luminance, EDataType::Float);
             frame.m_xFrameInfo.windowRight = 8;
             frame.m_xFrameInfo.windowBottom = 4;
         },
         "invalid intrenal lum format"},
        {"a window beyond the frame", [&] { MakeFrame(plane, 8, frame, 0, 0, 9, 4); },
         "the frame's window lies outside the processed image"},
        {"an empty window", [&] { MakeFrame(plane, 8, frame, 3, 0, 3, 4); },
         "the frame's window lies outside the processed image"},
        {"a full-size window on a binned frame",
         [&] {
             MakeFrame(plane, 8, frame);
             m_xSettings.monoBinning = true;
         },
         "the frame's window lies outside the processed image"},
        {"a short matrix",
         [&] {
             MakeFrame(plane, 8, frame);
             m_xSettings.colourCorrectionMatrix.resize(8);
         },
         "the colour-correction matrix does not hold 9 values"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // prepare changes the settings, as binning and the matrix do, so every case starts from a
        // default record with memory output through pixel buffers.
        m_xSettings = {};
        m_xSettings.readBack = m_xSettings.pixelBuffer = true;
        c.prepare();
        try {
            m_pxPipeline->ProcessRAWOnGPU(frame, m_xOutput, m_xSettings);
            // Reached only when ProcessRAWOnGPU returned normally.
            ADD_FAILURE() << "no exception";
        } catch (const CVtException& e) {
            EXPECT_STREQ(e.GetMessage(), c.message);
            EXPECT_STREQ(e.GetFile(), "GPUPipeline");
        }
    }
}

} // namespace
} // namespace Vt::Kelvane::Testing
