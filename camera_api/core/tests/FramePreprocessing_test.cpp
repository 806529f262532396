/*
 * Tests the frame preprocessing steps: the Bayer colour index, the region bounds and the
 * white-balance factors of CProcessing, then the DPCM10 decoding, the frame integration and the
 * white-balance step of CKelvaneCore. FillPatches builds mosaics with one constant value per
 * colour, so each expected factor is an exact ratio of those values. Decode feeds one or more rows
 * of codes through the decoder and returns the 10-bit results. The integration tests reuse one
 * SProcessingSettings, whose accumulator and count carry state from one IntegrateFrames call to
 * the next.
 */
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtException.h"
#include "core/CKelvaneCore.h"
#include "device/SProcessingSettings.h"
#include "processing/CProcessing.h"

using namespace Vt::Kelvane;
using Vt::CVtImage;
using Vt::EDataType;
using Vt::EPixelType;
using Vt::Image::Algo::CProcessing;

namespace {

// A mosaic whose samples are red, green and blue by the layout's colour index.
template <class T>
void FillPatches(CVtImage& image, int width, int height, EPixelType::ID bayer, T red, T green,
                 T blue)
{
    // The size of T picks the data type, so one template builds both 8-bit and 16-bit mosaics.
    constexpr auto kData = sizeof(T) == 1 ? EDataType::UByte : EDataType::UShort;
    ASSERT_TRUE(image.Create(width, height, bayer, kData));
    auto* values = static_cast<T*>(image.GetDataPtr());
    // Index 0 is red, 1 and 2 are green and 3 is blue, the values _GetColorIndex returns in
    // ColourIndexOfEachLayout.
    const T byIndex[4] = {red, green, green, blue};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values[y * width + x] = byIndex[CProcessing::_GetColorIndex(x, y, bayer)];
}

void Factors(const CVtImage& image, float roi, float out[3])
{
    CProcessing::WhiteBalanceEvalRGBFactor(image, roi, &out[0], &out[1], &out[2]);
}

// Returns the message of a thrown CVtException, or an empty string when nothing is thrown; any
// other exception type passes through and fails the test.
std::string ThrownMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Vt::CVtException& e) {
        return e.GetMessage();
    }
    return "";
}

TEST(WhiteBalance, ColourIndexOfEachLayout)
{
    struct SCase { EPixelType::ID bayer; int x, y, index; };
    for (const SCase& c : {SCase{EPixelType::BayerRG, 0, 0, 0}, SCase{EPixelType::BayerRG, 1, 1, 3},
                           SCase{EPixelType::BayerBG, 0, 0, 3}, SCase{EPixelType::BayerBG, 1, 1, 0},
                           SCase{EPixelType::BayerGR, 0, 0, 1}, SCase{EPixelType::BayerGR, 1, 0, 0},
                           SCase{EPixelType::BayerGB, 0, 0, 2}, SCase{EPixelType::BayerGB, 0, 1, 0}})
        EXPECT_EQ(CProcessing::_GetColorIndex(c.x, c.y, c.bayer), c.index)
            << c.bayer << " " << c.x << "," << c.y;
    // This text differs in case from the one the factor evaluation throws in
    // EmptyRegionsAndWrongFormats, so each one is matched verbatim.
    EXPECT_EQ(ThrownMessage([] { CProcessing::_GetColorIndex(0, 0, EPixelType::Luminance); }),
              "invalid Image Format");
}

TEST(WhiteBalance, RegionBounds)
{
    struct SCase { int width, height; float roi; int left, top, right, bottom; };
    // At 1000x800 and 0.5 the region is the centred half, 250..750 by 200..600. 1001 wide gives
    // the same bounds, and 3x3 gives 0..2. A 1x1 image gives 0..0, an empty region. Every expected
    // bound is even.
    for (const SCase& c : {SCase{1000, 800, 0.5f, 250, 200, 750, 600},
                           SCase{1001, 800, 0.5f, 250, 200, 750, 600},
                           SCase{6, 4, 1.0f, 0, 0, 6, 4}, SCase{3, 3, 0.5f, 0, 0, 2, 2},
                           SCase{1, 1, 0.5f, 0, 0, 0, 0}}) {
        CVtImage image;
        ASSERT_TRUE(image.Create(c.width, c.height, EPixelType::BayerRG, EDataType::UByte));
        // Seeded with -1 so that any bound the call leaves unwritten shows up in the comparison.
        int bounds[4] = {-1, -1, -1, -1};
        CProcessing::_CalcRoiBounds(image, c.roi, &bounds[0], &bounds[1], &bounds[2], &bounds[3]);
        EXPECT_EQ(std::vector<int>(bounds, bounds + 4),
                  (std::vector<int>{c.left, c.top, c.right, c.bottom}))
            << c.width << "x" << c.height << " at " << c.roi;
    }
    CVtImage image;
    ASSERT_TRUE(image.Create(4, 4, EPixelType::BayerRG, EDataType::UByte));
    // Only a region size in (0, 1] is accepted; a value just above 1, zero, a negative value and
    // NaN all throw.
    for (float roi : {1.0001f, 0.0f, -0.5f, NAN}) {
        int b[4];
        EXPECT_EQ(ThrownMessage([&] { CProcessing::_CalcRoiBounds(image, roi, &b[0], &b[1], &b[2], &b[3]); }),
                  "invalid Roi Size")
            << roi;
    }
}

TEST(WhiteBalance, PatchesOfEachLayoutGiveTheirFactors)
{
    for (auto bayer : {EPixelType::BayerRG, EPixelType::BayerBG, EPixelType::BayerGR,
                       EPixelType::BayerGB}) {
        CVtImage bytes, words;
        // The byte image is 64x48 and the word image an odd 63x47. The 16-bit values are the 8-bit
        // ones times 256, so both images must give the same factors.
        FillPatches<uint8_t>(bytes, 64, 48, bayer, 100, 200, 50);
        FillPatches<uint16_t>(words, 63, 47, bayer, 25600, 51200, 12800);
        for (const CVtImage* image : {&bytes, &words}) {
            float f[3];
            Factors(*image, 0.5f, f);
            // Each factor is a colour's level relative to green: red 100/200 = 0.5, green 1 and
            // blue 50/200 = 0.25.
            EXPECT_FLOAT_EQ(f[0], 0.5f) << bayer;
            EXPECT_FLOAT_EQ(f[1], 1.0f) << bayer;
            EXPECT_FLOAT_EQ(f[2], 0.25f) << bayer;
        }
    }
}

TEST(WhiteBalance, FullFrameSumsStayExact)
{
    CVtImage image;
    // A quarter of 4096x3072, 3,145,728 red samples at 100, sums to 314,572,800. That is far
    // beyond the 2^24 range in which a float holds integers exactly, so a float accumulator would
    // drift from the 0.5 ratio.
    FillPatches<uint8_t>(image, 4096, 3072, EPixelType::BayerGB, 100, 200, 50);
    float f[3];
    Factors(image, 1.0f, f);
    EXPECT_NEAR(f[0], 0.5f, 1e-6f);
    EXPECT_NEAR(f[2], 0.25f, 1e-6f);
}

TEST(WhiteBalance, EmptyRegionsAndWrongFormats)
{
    CVtImage tiny, luminance;
    FillPatches<uint8_t>(tiny, 1, 1, EPixelType::BayerRG, 1, 2, 3);
    float f[3];
    // A 1x1 image at 0.5 has an empty region, as RegionBounds shows, so every average is zero over
    // zero and comes out NaN.
    Factors(tiny, 0.5f, f);
    EXPECT_TRUE(std::isnan(f[0]) && std::isnan(f[1]) && std::isnan(f[2]));
    ASSERT_TRUE(luminance.Create(4, 4, EPixelType::Luminance, EDataType::UByte));
    EXPECT_EQ(ThrownMessage([&] { Factors(luminance, 0.5f, f); }), "invalid Image format");
}

// The codes of one row, decoded; values in 10 bits.
std::vector<unsigned> Decode(const std::vector<uint8_t>& codes, int height = 1)
{
    CVtImage source, destination;
    // The codes are split into height rows; std::max keeps the division defined for a height of 0.
    const int width = static_cast<int>(codes.size()) / std::max(height, 1);
    // Create is allowed to fail only for an empty image.
    EXPECT_TRUE(source.Create(width, height, EPixelType::BayerGB, EDataType::UByte) ||
                width * height == 0);
    if (!codes.empty())
        std::copy(codes.begin(), codes.end(), static_cast<uint8_t*>(source.GetDataPtr()));
    CKelvaneCore::DecodeDPCM10(source, destination);
    EPixelType::ID pixel{};
    EDataType::ID data{};
    destination.GetType(&pixel, &data);
    std::vector<unsigned> values;
    if (!destination.IsValid())
        return values;
    EXPECT_EQ(data, EDataType::UShort);
    EXPECT_EQ(pixel, EPixelType::BayerGB);
    const auto* words = static_cast<const uint16_t*>(destination.GetDataPtr());
    for (unsigned i = 0; i < destination.GetPixelCount(); ++i) {
        // Each 10-bit value sits in the top ten bits of its 16-bit word, so the low six bits must
        // be zero.
        EXPECT_EQ(words[i] % 64, 0u);
        values.push_back(words[i] >> 6);
    }
    return values;
}

TEST(DecodeDPCM10, CodeRules)
{
    // Columns 0 and 1 seed the predictors; 0x83 (PCM 24 + 4) and 0x82 (16 + 4) set others.
    struct SCase { std::vector<uint8_t> codes; std::vector<unsigned> values; };
    // Each seed code c decodes to c*4+2, for example 10 to 42 and 249 to 998. Every later column
    // is predicted from the same colour two columns back. So in {10,10,0x05,0x3F} the 11 in column
    // 3 is 42-31, not 47-31, and in the last case column 3 is 2+125 = 127.
    const SCase cases[] = {
        {{0, 255}, {2, 1022}},
        {{10, 10, 0, 0x25}, {42, 42, 42, 37}},        // repeat; subtract 5
        {{10, 10, 0x05, 0x3F}, {42, 42, 47, 11}},     // +5; -31
        {{10, 10, 0x4F, 0x5F}, {42, 42, 104, 0xFFFF & (42u - 62u)}}, // +62; -62 wraps
        {{2, 2, 0x7F}, {10, 10, 0}},                  // 10 - 125 clamped
        {{249, 0, 0x6F}, {998, 2, 1023}},             // 998 + 125 clamped
        {{0, 0, 0xFF, 0xFF}, {2, 2, 1019, 1019}},     // PCM 1016 above the predictor
        {{255, 255, 0xFF}, {1022, 1022, 1020}},       // predictor 1022: PCM 1016 + 4
        {{0, 0, 0x80}, {2, 2, 4}},                    // PCM 0 below predictor 2
        {{0xFF, 0x00, 0x6F, 0x6F}, {1022, 2, 1023, 127}},
    };
    for (const SCase& c : cases) {
        std::vector<unsigned> expected;
        // 42-62 wraps below zero, and the mask keeps the ten bits the decoder stores, so the
        // expected value matches the wrapped result.
        for (unsigned v : c.values)
            expected.push_back(v & 0x3FF); // the stored value wraps modulo 65536 = 1024 << 6
        EXPECT_EQ(Decode(c.codes), expected) << ::testing::PrintToString(c.codes);
    }
}

TEST(DecodeDPCM10, RowsRestartAndOddSizes)
{
    // Two rows of width 3: each row starts from its own seeds.
    EXPECT_EQ(Decode({1, 2, 0x01, 3, 4, 0x21}, 2), (std::vector<unsigned>{6, 10, 7, 14, 18, 13}));
    // A single code is only a seed: 7*4+2 = 30.
    EXPECT_EQ(Decode({7}), (std::vector<unsigned>{30}));
    EXPECT_TRUE(Decode({}, 0).empty());
    CVtImage words, destination;
    ASSERT_TRUE(words.Create(4, 1, EPixelType::BayerGB, EDataType::UShort));
    // 16-bit input is not decoded, and the destination is left invalid.
    CKelvaneCore::DecodeDPCM10(words, destination);
    EXPECT_FALSE(destination.IsValid());
}

struct IntegrationFixture : ::testing::Test
{
    // Fills an 8-bit BayerGB frame with one value; the default 5x3 size is 15 bytes.
    static void Frame(CVtImage& frame, uint8_t value, int width = 5, int height = 3)
    {
        ASSERT_TRUE(frame.Create(width, height, EPixelType::BayerGB, EDataType::UByte));
        std::fill_n(static_cast<uint8_t*>(frame.GetDataPtr()), frame.GetByteCount(), value);
    }
    static std::vector<uint8_t> Bytes(const CVtImage& image)
    {
        const auto* p = static_cast<const uint8_t*>(image.GetDataPtr());
        return {p, p + image.GetByteCount()};
    }
    SProcessingSettings settings;
};

TEST_F(IntegrationFixture, AveragesAndTruncates)
{
    settings.integrationCount = 3;
    // The second run gives the same result only because the completed first run reset
    // accumulatedCount to zero.
    for (int run = 0; run < 2; ++run) {
        CVtImage a, b, c;
        Frame(a, 10);
        Frame(b, 11);
        Frame(c, 13);
        EXPECT_FALSE(CKelvaneCore::IntegrateFrames(a, settings.accumulator, settings));
        EXPECT_FALSE(CKelvaneCore::IntegrateFrames(b, settings.accumulator, settings));
        EXPECT_TRUE(CKelvaneCore::IntegrateFrames(c, settings.accumulator, settings));
        // The average lands in the last frame and is truncated: (10+11+13)/3 = 34/3 = 11.33,
        // stored as 11.
        EXPECT_EQ(Bytes(c), std::vector<uint8_t>(15, 11)); // 34 / 3
        EXPECT_EQ(settings.accumulatedCount, 0u);
    }
}

TEST_F(IntegrationFixture, CountZeroSixteenBitAndSizeChange)
{
    CVtImage frame;
    Frame(frame, 200);
    // With the count left at its default, 8-bit frames are accumulated but never reported
    // complete.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(CKelvaneCore::IntegrateFrames(frame, settings.accumulator, settings));
    CVtImage words;
    ASSERT_TRUE(words.Create(5, 3, EPixelType::BayerGB, EDataType::UShort));
    // A 16-bit frame is reported ready at once.
    EXPECT_TRUE(CKelvaneCore::IntegrateFrames(words, settings.accumulator, settings));

    // A new size starts the run afresh.
    settings.integrationCount = 2;
    // Cleared so that the run starts from no frames, whatever the earlier calls left.
    settings.accumulatedCount = 0;
    CVtImage first, larger, last;
    Frame(first, 100);
    Frame(larger, 4, 7, 3);
    Frame(last, 8, 7, 3);
    EXPECT_FALSE(CKelvaneCore::IntegrateFrames(first, settings.accumulator, settings));
    EXPECT_FALSE(CKelvaneCore::IntegrateFrames(larger, settings.accumulator, settings));
    EXPECT_TRUE(CKelvaneCore::IntegrateFrames(last, settings.accumulator, settings));
    // The 7x3 frame started a new run and dropped the 5x3 frame of 100, so the average is (4+8)/2
    // = 6 over 21 bytes.
    EXPECT_EQ(Bytes(last), std::vector<uint8_t>(21, 6));
}

TEST(WhiteBalanceStep, SetsTheBalanceOrLeavesIt)
{
    SProcessingSettings settings;
    CVtImage patches, equal, dark;
    FillPatches<uint8_t>(patches, 16, 16, EPixelType::BayerGB, 100, 200, 50);
    FillPatches<uint8_t>(equal, 16, 16, EPixelType::BayerGB, 90, 90, 90);
    FillPatches<uint8_t>(dark, 16, 16, EPixelType::BayerGB, 0, 0, 0);

    settings.gpu.whiteCorrection = true;
    settings.whiteBalanceRequest = true;
    CKelvaneCore::WhiteBalance(patches, settings);
    // The balances are the reciprocals of the factors 0.5, 1 and 0.25.
    EXPECT_FLOAT_EQ(settings.gpu.balanceRed, 2.0f);
    EXPECT_FLOAT_EQ(settings.gpu.balanceGreen, 1.0f);
    EXPECT_FLOAT_EQ(settings.gpu.balanceBlue, 4.0f);
    EXPECT_FALSE(settings.gpu.whiteCorrection);
    EXPECT_FALSE(settings.whiteBalanceRequest);
    EXPECT_TRUE(settings.whiteBalanceDone);

    settings.whiteBalanceDone = false;
    // All-zero patches leave green with no level, so no ratio can be formed.
    CKelvaneCore::WhiteBalance(dark, settings); // no signal: left as it was, still done
    EXPECT_FLOAT_EQ(settings.gpu.balanceRed, 2.0f);
    EXPECT_FLOAT_EQ(settings.gpu.balanceBlue, 4.0f);
    EXPECT_TRUE(settings.whiteBalanceDone);

    // The request flag is already false here, yet the call still updates the balance, so this step
    // does not hinge on that flag.
    CKelvaneCore::WhiteBalance(equal, settings);
    EXPECT_FLOAT_EQ(settings.gpu.balanceRed, 1.0f);
    EXPECT_FLOAT_EQ(settings.gpu.balanceBlue, 1.0f);
}

} // namespace
