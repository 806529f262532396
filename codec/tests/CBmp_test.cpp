/*
 * Tests the BMP codec through its public facade. It checks the exact header fields and row layout
 * of encoded streams, the grey palette, conversion of other layouts and types, and exact round
 * trips. It decodes 32-bit and top-down streams built by hand, and checks the message chain for
 * each malformed header. It also checks agreement with the external convert tool in both
 * directions. MakeStream sets single header fields through the little-endian helpers U32 and
 * PutU32, so one field at a time can be corrupted.
 */
#include <climits>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "Vt/Codec/CBmp.h"

namespace Vt::Codec {
namespace {

using namespace Testing;

// The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more is not
// shifted into the sign bit of int.
uint32_t U32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

void PutU32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stream with the given header fields and exactly the bytes its rows need.
// Without rows, only the headers.
Bytes MakeStream(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                 bool rows = true)
{
    // Each row is padded up to a multiple of 4 bytes: width 3 at 24 bits is 9 bytes, padded to 12.
    // The 64-bit arithmetic and the absolute values let negative or huge dimensions be sized
    // without overflow.
    const uint64_t padded = (uint64_t(std::abs(width)) * bits / 8 + 3) / 4 * 4;
    // 54 is the 14-byte file header plus the 40-byte info header; 8-bit streams add a palette of
    // 256 four-byte entries.
    const uint64_t start = 54 + (bits == 8 ? 1024 : 0);
    Bytes b(start + (rows ? padded * uint64_t(std::llabs(height)) : 0));
    b[0] = 'B';
    b[1] = 'M';
    // Only the info size, width, height, bit count and compression are set; every other header
    // byte stays zero.
    PutU32(b, 14, 40);
    PutU32(b, 18, static_cast<uint32_t>(width));
    PutU32(b, 22, static_cast<uint32_t>(height));
    b[28] = static_cast<uint8_t>(bits);
    PutU32(b, 30, compression);
    // Each pixel byte is its position times 7, cut to a byte, so swapped or shifted bytes show up
    // in the expectations.
    for (size_t i = start; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

TEST(CBmp, WritesColourRowsBottomUpPaddedInBlueGreenRedOrder)
{
    CBmp bmp;
    const auto image = MakeImage<uint8_t>(3, 2, EPixelType::RGB, EDataType::UByte,
                                          [](size_t k) { return 10 + k; });
    const Bytes b = Encode(bmp, *image);
    // 54 header bytes plus 2 rows of 12 bytes (3 pixels * 3 bytes = 9, padded to 12).
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), 78u);
    EXPECT_EQ(U32(b, 6), 0u);
    EXPECT_EQ(U32(b, 10), 54u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), 3u);
    EXPECT_EQ(U32(b, 22), 2u);
    EXPECT_EQ(b[26] | b[27] << 8, 1);
    EXPECT_EQ(b[28] | b[29] << 8, 24);
    EXPECT_EQ(U32(b, 30), 0u);
    // The pixel data size, 2 rows * 12 bytes = 24.
    EXPECT_EQ(U32(b, 34), 24u);
    EXPECT_EQ(U32(b, 38), 3780u);
    EXPECT_EQ(U32(b, 42), 3780u);
    EXPECT_EQ(U32(b, 46), 0u);
    EXPECT_EQ(U32(b, 50), 0u);
    // Stored row 0 is image row 1 (channel values 19..27), then three padding zeros.
    const Bytes first(b.begin() + 54, b.begin() + 66);
    EXPECT_EQ(first, (Bytes{21, 20, 19, 24, 23, 22, 27, 26, 25, 0, 0, 0}));
    const Bytes second(b.begin() + 66, b.begin() + 78);
    // Stored row 1 is image row 0 (values 10..18), with each pixel's bytes reversed.
    EXPECT_EQ(second, (Bytes{12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0}));
}

TEST(CBmp, WritesGreyWithItsPalette)
{
    CBmp bmp;
    const auto image = MakeImage<uint8_t>(4, 4, EPixelType::Luminance, EDataType::UByte,
                                          [](size_t k) { return k; });
    const Bytes b = Encode(bmp, *image);
    // 54 + 1024 palette bytes + 4 rows of 4 bytes = 1094, and the pixels start at 54 + 1024 =
    // 1078.
    ASSERT_EQ(b.size(), 1094u);
    EXPECT_EQ(U32(b, 10), 1078u);
    EXPECT_EQ(b[28], 8);
    // Entry i is grey i in its blue, green and red bytes, with a zero fourth byte.
    for (unsigned i = 0; i < 256; ++i)
        ASSERT_EQ(U32(b, 54 + 4 * i), i | i << 8 | i << 16) << i;
    // The first stored pixel is k = 3 * 4 = 12, the start of the last image row.
    EXPECT_EQ(b[1078], 12); // bottom row first
}

TEST(CBmp, ConvertsOtherLayoutsAndTypes)
{
    CBmp bmp;
    const auto bgra = MakeImage<uint8_t>(1, 1, EPixelType::BGRA, EDataType::UByte,
                                         [](size_t k) { return 1 + k; });
    Bytes b = Encode(bmp, *bgra);
    ASSERT_EQ(b.size(), 58u);
    EXPECT_EQ(b[28], 24);
    // The BGRA pixel has blue 1, green 2, red 3 and alpha 4. It is stored as 24 bits, blue, green,
    // red = 1, 2, 3, with one padding byte; the alpha is dropped.
    EXPECT_EQ(Bytes(b.begin() + 54, b.end()), (Bytes{1, 2, 3, 0}));

    const auto grey = MakeImage<float>(2, 1, EPixelType::Luminance, EDataType::Float,
                                       [](size_t k) { return double(k); });
    b = Encode(bmp, *grey);
    // Float values 0 and 1 come out as 0 and 255, then two padding bytes complete the 4-byte row.
    EXPECT_EQ(Bytes(b.begin() + 1078, b.end()), (Bytes{0, 255, 0, 0}));

    const auto bayer = MakeImage<uint8_t>(2, 1, EPixelType::BayerGR, EDataType::UByte,
                                          [](size_t k) { return 100 + k; });
    b = Encode(bmp, *bayer);
    EXPECT_EQ(b[28], 8);
    // A Bayer layout is written as 8-bit grey with its values unchanged.
    EXPECT_EQ(Bytes(b.begin() + 1078, b.end()), (Bytes{100, 101, 0, 0}));
}

TEST(CBmp, RoundTripsColourAndGreyExactly)
{
    CBmp bmp;
    for (EPixelType::ID pixel : {EPixelType::RGB, EPixelType::Luminance}) {
        // Widths 1 to 5 cover every amount of row padding, from 0 to 3 bytes, for both 3 and 1
        // bytes per pixel.
        for (int width : {1, 2, 3, 4, 5}) {
            const auto image = MakeImage<uint8_t>(width, 3, pixel, EDataType::UByte, Noise);
            CVtImage decoded;
            Decode(bmp, Encode(bmp, *image), decoded);
            EXPECT_TRUE(SamePixels(decoded, *image)) << width;
        }
    }
}

TEST(CBmp, ReadsThirtyTwoBitAndTopDownStreams)
{
    CBmp bmp;
    CVtImage image;
    // A 32-bit row of 2 pixels is 8 bytes with no padding, so stored row 1 (bytes 62..69) is image
    // row 0.
    Bytes b = MakeStream(2, 2, 32);
    Decode(bmp, b, image);
    ASSERT_TRUE(SameFormat(image, 2, 2, EPixelType::RGBA, EDataType::UByte));
    const auto* p = static_cast<const uint8_t*>(image.GetDataPtr());
    // Image row 0 is stored row 1 (bytes 62..69): B, G, R, A become R, G, B, A.
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{b[64], b[63], b[62], b[65]}));

    // A negative height makes the stream top-down, so image row 0 is stored first, at byte 54.
    b = MakeStream(1, -2, 24);
    Decode(bmp, b, image);
    ASSERT_TRUE(SameFormat(image, 1, 2, EPixelType::RGB, EDataType::UByte));
    p = static_cast<const uint8_t*>(image.GetDataPtr());
    EXPECT_EQ(Bytes(p, p + 3), (Bytes{b[56], b[55], b[54]}));
}

TEST(CBmp, RefusesBadStreamsBeforeReadingPixels)
{
    const char* size = "Given memory block does not have the correct size.";
    Bytes extra = MakeStream(2, 2, 24);
    extra.push_back(0);
    Bytes hugeInfo = MakeStream(1, 1, 24);
    PutU32(hugeInfo, 14, 0xFFFFFFF0u);
    Bytes hugeWidth = MakeStream(1, 1, 24);
    PutU32(hugeWidth, 18, 0x7FFFFFFF);
    const struct
    {
        Bytes stream;
        const char* message;
    } cases[] = {
        {Bytes(53, 0), size},
        {Bytes{}, size},
        {extra, size},
        {hugeInfo, size},
        {hugeWidth, "Image of 2147483647 x 1 pixels is above the limit of 268435456 pixels "
                    "(VT_MAX_IMAGE_PIXELS)"},
        {MakeStream(2, 2, 16), "ColorSpace not supported"},
        {MakeStream(2, 2, 24, 1), "RLE or Compression Type not supported"},
        {MakeStream(2, 2, 32, 3), "RLE or Compression Type not supported"},
        {MakeStream(0, 2, 24), "Invalid image size"},
        {MakeStream(-2, 2, 24), "Invalid image size"},
        {MakeStream(2, 0, 24), "Invalid image size"},
        {MakeStream(1, INT_MIN, 8, 0, false), "Invalid image size"},
    };
    CBmp bmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each refusal gives exactly two messages: the wrapper, then the specific cause.
        EXPECT_EQ(DecodeMessages(bmp, c.stream),
                  (std::vector<std::string>{"Error decoding data", c.message}));
    }
}

TEST(CBmp, EncodeRefusesAnEmptyImage)
{
    CBmp bmp;
    CVtImage empty;
    // An empty image fails on its pixel type before any other check.
    EXPECT_EQ(EncodeMessages(bmp, empty),
              (std::vector<std::string>{"Error encoding image", "Unknown pixel type"}));
}

TEST(CBmp, IndependentReaderAgrees)
{
    CScratchFolder folder;
    CBmp bmp;
    for (EPixelType::ID pixel : {EPixelType::RGB, EPixelType::Luminance}) {
        const auto image = MakeImage<uint8_t>(7, 5, pixel, EDataType::UByte, Noise);
        WriteFile(folder / "ours.bmp", Encode(bmp, *image));
        const char* out = pixel == EPixelType::RGB ? "theirs.ppm" : "theirs.pgm";
        // convert turns our stream into PPM or PGM; ReadPnm then gives pixels that our codec has
        // not touched.
        RunTool("convert " + (folder / "ours.bmp").string() + " " + (folder / out).string());
        CVtImage theirs;
        ReadPnm(folder / out, theirs);
        EXPECT_TRUE(SamePixels(theirs, *image));
    }
}

TEST(CBmp, ReadsWhatAnIndependentWriterWrote)
{
    CScratchFolder folder;
    CBmp bmp;
    const auto image = MakeImage<uint8_t>(7, 5, EPixelType::RGB, EDataType::UByte, Noise);
    WritePnm(folder / "in.ppm", *image);
    // The BMP3: prefix selects the output format that convert writes.
    RunTool("convert " + (folder / "in.ppm").string() +
            " BMP3:" + (folder / "theirs.bmp").string());
    CVtImage decoded;
    Decode(bmp, ReadFile(folder / "theirs.bmp"), decoded);
    EXPECT_TRUE(SamePixels(decoded, *image));
}

TEST(CBmp, AppliesThePaletteOfEightBitStreams)
{
    // The independent writer orders its palette by value, so indices are not the pixel values.
    CScratchFolder folder;
    CBmp bmp;
    for (EPixelType::ID pixel : {EPixelType::Luminance, EPixelType::RGB}) {
        SCOPED_TRACE(pixel);
        const auto image = SeedImage(pixel);
        const char* in = pixel == EPixelType::RGB ? "in.ppm" : "in.pgm";
        WritePnm(folder / in, *image);
        RunTool("convert " + (folder / in).string() +
                " -type Palette -compress none BMP3:" + (folder / "theirs.bmp").string());
        const Bytes stream = ReadFile(folder / "theirs.bmp");
        // Confirms that the tool really wrote an 8-bit palette stream, so the decode below goes
        // through palette lookup.
        ASSERT_EQ(stream[28], 8);
        CVtImage decoded;
        Decode(bmp, stream, decoded);
        EXPECT_TRUE(SamePixels(decoded, *image));
    }
}

} // namespace
} // namespace Vt::Codec
