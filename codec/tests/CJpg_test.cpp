/*
 * Checks the JPEG facade CJpg: that quality defaults to the best and is kept per instance, that
 * lossy round trips stay within kTolerance, and that 16-bit samples are reduced to 8 bits. It also
 * checks the exact message lists for refused images and damaged streams, and WithFrameSize patches
 * a fixture's frame header so that its size outruns its data. Interoperation is checked against
 * libjpeg's cjpeg and djpeg and against ImageMagick's convert, run in a scratch folder.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "Vt/Codec/CJpg.h"

namespace Vt::Codec {
namespace {

using namespace Testing;

// At quality 100 a smooth 8-bit picture comes back within this many levels per channel.
constexpr int kTolerance = 4;

TEST(CJpg, QualityIsPerFacadeAndDefaultsToTheBest)
{
    const auto image = MakeSmooth8(64, 48, EPixelType::RGB);
    // Each instance keeps its own quality. fresh is encoded first and last, so a setting leaking
    // from best or lower would change its stream.
    CJpg fresh;
    CJpg best;
    best.SetQuality(100);
    CJpg lower;
    lower.SetQuality(50);
    const Bytes defaults = Encode(fresh, *image);
    // The default must equal quality 100 byte for byte.
    EXPECT_EQ(defaults, Encode(best, *image));
    // A lower quality must shrink the stream, which shows that the setting reaches the encoder.
    EXPECT_LT(Encode(lower, *image).size(), defaults.size());
    EXPECT_EQ(Encode(fresh, *image), defaults);
}

TEST(CJpg, RoundTripsWithinTolerance)
{
    CJpg jpg;
    // BGRA comes back as RGB, so its order is swapped and its alpha dropped; Bayer comes back as
    // plain Luminance.
    const struct
    {
        EPixelType::ID pixel;
        EPixelType::ID decoded;
    } cases[] = {
        {EPixelType::RGB, EPixelType::RGB},
        {EPixelType::BGRA, EPixelType::RGB},
        {EPixelType::Luminance, EPixelType::Luminance},
        {EPixelType::BayerBG, EPixelType::Luminance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel);
        // 33 x 17 is a multiple of 8 in neither direction, so partial 8 x 8 blocks at the right
        // and bottom edges are exercised.
        const auto image = MakeSmooth8(33, 17, c.pixel);
        CVtImage decoded;
        Decode(jpg, Encode(jpg, *image), decoded);
        ASSERT_TRUE(SameFormat(decoded, 33, 17, c.decoded, EDataType::UByte));
        CVtImage expected;
        // ConvertType builds the expected picture. For Bayer the call is allowed to fail, and the
        // raw samples are then taken as Luminance below.
        ASSERT_TRUE(CVtImage::ConvertType(&expected, image.get(),
                                          c.decoded == EPixelType::RGB ? EPixelType::RGB : c.pixel,
                                          EDataType::UByte, true) ||
                    c.pixel == EPixelType::BayerBG);
        if (c.pixel == EPixelType::BayerBG)
            expected.Create(33, 17, EPixelType::Luminance, EDataType::UByte, image->GetDataPtr());
        EXPECT_LE(MaxDifference8(decoded, expected), kTolerance);
    }
}

TEST(CJpg, BringsWideIntegerChannelsToEightBits)
{
    CJpg jpg;
    // Each row ramps 0, 4369, …, 65535 in steps of 4369. Since 4369 / 257 = 17, column x should
    // decode near x * 17; for example, 15 * 4369 = 65535 becomes 255.
    const auto image = MakeImage<uint16_t>(16, 16, EPixelType::Luminance, EDataType::UShort,
                                           [](size_t k) { return k % 16 * 4369.0; });
    CVtImage decoded;
    Decode(jpg, Encode(jpg, *image), decoded);
    ASSERT_TRUE(SameFormat(decoded, 16, 16, EPixelType::Luminance, EDataType::UByte));
    const auto* p = static_cast<const uint8_t*>(decoded.GetDataPtr());
    for (int x = 0; x < 16; ++x)
        EXPECT_NEAR(p[x], x * 17, kTolerance) << x;
}

TEST(CJpg, RefusesLayoutsAndTypesItCannotCompress)
{
    CJpg jpg;
    // An encode failure here reports the wrapper twice before its cause.
    const std::vector<std::string> wrappers = {"Error encoding image", "Error encoding image"};
    const auto alpha = MakeSmooth8(4, 4, EPixelType::LuminanceAlpha);
    auto expected = wrappers;
    expected.push_back("Unsupported pixel type");
    EXPECT_EQ(EncodeMessages(jpg, *alpha), expected);

    // The data-type refusal has its own message, separate from the pixel-type one above.
    const auto floats = MakeImage<float>(4, 4, EPixelType::RGBA, EDataType::Float, Noise);
    expected = wrappers;
    expected.push_back("Data Type not supported");
    EXPECT_EQ(EncodeMessages(jpg, *floats), expected);
}

TEST(CJpg, TruncatedOrDamagedStreamsFailWithTheLibrarysText)
{
    CJpg jpg;
    // The truncation cases below cut this stream at half its length, at all but its last two bytes
    // (the end-of-image marker), and at 100 bytes.
    const Bytes stream = Encode(jpg, *MakeSmooth8(64, 64, EPixelType::RGB));
    const struct
    {
        size_t length;
        const char* message;
    } cases[] = {
        {stream.size() / 2, "Premature end of JPEG file"},
        {stream.size() - 2, "Premature end of JPEG file"},
        {100, "Premature end of JPEG file"},
        {0, "Empty input file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeMessages(jpg, {stream.data(), c.length}),
                  (std::vector<std::string>{"Error decoding data", c.message}))
            << c.length;
    const Bytes png = ReadFile(DataFile("rgb8.png"));
    const auto messages = DecodeMessages(jpg, png);
    ASSERT_EQ(messages.size(), 2u);
    // The second message quotes the first two bytes of the rejected stream.
    EXPECT_EQ(messages[1], "Not a JPEG file: starts with 0x89 0x50");
}

// The 8 x 6 fixture rgb.jpg with the frame size changed: its data ends long before the image.
Bytes WithFrameSize(uint16_t width, uint16_t height)
{
    Bytes stream = ReadFile(DataFile("rgb.jpg"));
    const Bytes sof = {0xFF, 0xC0};
    const auto at = std::search(stream.begin(), stream.end(), sof.begin(), sof.end());
    EXPECT_NE(at, stream.end());
    // In an SOF0 segment, the marker is followed by a two-byte length, a one-byte precision, then
    // height and width in big-endian order, so height starts 5 bytes past the marker.
    const Bytes size = {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)};
    std::copy(size.begin(), size.end(), at + 5);
    return stream;
}

TEST(CJpg, RefusesStreamsWhoseDataEndsBeforeTheImage)
{
    CJpg jpg;
    // The pixel limit is enforced from the frame header alone, before any scan data is read.
    EXPECT_EQ(DecodeMessages(jpg, WithFrameSize(36000, 36000)),
              (std::vector<std::string>{"Error decoding data",
                                        "Image of 36000 x 36000 pixels is above the limit of "
                                        "268435456 pixels (VT_MAX_IMAGE_PIXELS)"}));
    // 64 x 64 is under the limit, so decoding starts and then runs out of the 8 x 6 fixture's scan
    // data.
    EXPECT_EQ(DecodeMessages(jpg, WithFrameSize(64, 64)),
              (std::vector<std::string>{"Error decoding data",
                                        "Corrupt JPEG data: premature end of data segment"}));
}

TEST(CJpg, TurnsCmykIntoRgbAsAnIndependentReaderDoes)
{
    // cmyk.jpg is YCCK with the Adobe marker, the form the library writes for CMYK.
    CScratchFolder folder;
    CJpg jpg;
    CVtImage decoded;
    Decode(jpg, ReadFile(DataFile("cmyk.jpg")), decoded);
    ASSERT_TRUE(SameFormat(decoded, 8, 6, EPixelType::RGB, EDataType::UByte));
    // ImageMagick's convert is the independent reader. We must agree with it within one level,
    // while 32 levels are allowed against the seed picture for the lossy CMYK path.
    RunTool("convert " + DataFile("cmyk.jpg") + " -colorspace sRGB " +
            (folder / "theirs.ppm").string());
    CVtImage theirs;
    ReadPnm(folder / "theirs.ppm", theirs);
    EXPECT_LE(MaxDifference8(decoded, theirs), 1);
    EXPECT_LE(MaxDifference8(decoded, *SeedImage(EPixelType::RGB)), 32);
}

TEST(CJpg, DecodesGreyProgressiveAndFourComponentStreams)
{
    CJpg jpg;
    const struct
    {
        const char* name;
        EPixelType::ID pixel;
    } cases[] = {
        {"gray.jpg", EPixelType::Luminance},
        {"progressive.jpg", EPixelType::RGB},
        {"cmyk.jpg", EPixelType::RGB},
    };
    for (const auto& c : cases) {
        CVtImage decoded;
        Decode(jpg, ReadFile(DataFile(c.name)), decoded);
        EXPECT_TRUE(SameFormat(decoded, 8, 6, c.pixel, EDataType::UByte)) << c.name;
    }
}

TEST(CJpg, AgreesWithTheLibrarysOwnTools)
{
    CScratchFolder folder;
    CJpg jpg;
    const auto image = MakeSmooth8(40, 24, EPixelType::RGB);
    const Bytes ours = Encode(jpg, *image);
    WriteFile(folder / "ours.jpg", ours);
    // djpeg's decoding of our stream must equal CJpg's own decoding exactly.
    RunTool("djpeg -pnm -outfile " + (folder / "theirs.ppm").string() + " " +
            (folder / "ours.jpg").string());
    CVtImage theirs;
    ReadPnm(folder / "theirs.ppm", theirs);
    CVtImage decoded;
    Decode(jpg, ours, decoded);
    EXPECT_TRUE(SamePixels(decoded, theirs));
    EXPECT_LE(MaxDifference8(theirs, *image), kTolerance);

    WritePnm(folder / "in.ppm", *image);
    // In the reverse direction, a quality-100 stream from cjpeg must decode to exactly the pixels
    // djpeg gives for it.
    RunTool("cjpeg -quality 100 -outfile " + (folder / "cjpeg.jpg").string() + " " +
            (folder / "in.ppm").string());
    RunTool("djpeg -pnm -outfile " + (folder / "cjpeg.ppm").string() + " " +
            (folder / "cjpeg.jpg").string());
    Decode(jpg, ReadFile(folder / "cjpeg.jpg"), decoded);
    ReadPnm(folder / "cjpeg.ppm", theirs);
    EXPECT_TRUE(SamePixels(decoded, theirs));
}

} // namespace
} // namespace Vt::Codec
