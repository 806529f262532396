/*
 * Checks the JPEG 2000 facade CJ2k by encoding and decoding through the shared Encode, Decode,
 * EncodeMessages and DecodeMessages helpers. The tests cover lossless round trips at the default
 * rate, conversion of other layouts and types, the effect of a lower rate, and the exact list of
 * messages for refused images and streams. WithSizFields patches header fields of on-disk fixtures
 * so that a stream's header claims more than its data can back. Other tests run the OpenJPEG tools
 * in a scratch folder, in both directions, so that streams are exchanged with an independent
 * implementation.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "Vt/Codec/CJ2k.h"

namespace Vt::Codec {
namespace {

using namespace Testing;

// The first 12 bytes that every stream from the round-trip test must start with; only that prefix
// is compared, not the rest of the file.
const Bytes kJp2Signature = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                             0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

TEST(CJ2k, WritesJp2FilesThatRoundTripLosslesslyAtTheDefaultRate)
{
    CJ2k j2k;
    // Each case pairs the layout written with the one read back. Signed Byte and Short come back
    // unsigned, and Bayer comes back as Luminance, yet the memcmp below shows that the stored bit
    // patterns are unchanged.
    const struct
    {
        EPixelType::ID pixel;
        EDataType::ID data;
        EPixelType::ID decodedPixel;
        EDataType::ID decodedData;
    } cases[] = {
        {EPixelType::RGB, EDataType::UByte, EPixelType::RGB, EDataType::UByte},
        {EPixelType::Luminance, EDataType::UByte, EPixelType::Luminance, EDataType::UByte},
        {EPixelType::RGB, EDataType::UShort, EPixelType::RGB, EDataType::UShort},
        {EPixelType::Luminance, EDataType::UShort, EPixelType::Luminance, EDataType::UShort},
        {EPixelType::Luminance, EDataType::Byte, EPixelType::Luminance, EDataType::UByte},
        {EPixelType::Luminance, EDataType::Short, EPixelType::Luminance, EDataType::UShort},
        {EPixelType::BayerRG, EDataType::UShort, EPixelType::Luminance, EDataType::UShort},
    };
    for (const auto& c : cases) {
        // A single pixel, a small odd size and a larger one. Each has a height one more than its
        // width, so swapped dimensions would fail the format check.
        for (int size : {1, 3, 37}) {
            SCOPED_TRACE(testing::Message() << c.pixel << " " << c.data << " " << size);
            // Short and UShort need 16-bit sample storage; every other case here uses 8 bits.
            const bool wide = c.data == EDataType::UShort || c.data == EDataType::Short;
            const auto image = wide ? MakeImage<uint16_t>(size, size + 1, c.pixel, c.data, Noise)
                                    : MakeImage<uint8_t>(size, size + 1, c.pixel, c.data, Noise);
            const Bytes stream = Encode(j2k, *image);
            EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 12), kJp2Signature);
            CVtImage decoded;
            Decode(j2k, stream, decoded);
            // ASSERT rather than EXPECT, so that a wrong size stops the case before the memcmp
            // reads the decoded buffer using the input's byte count.
            ASSERT_TRUE(SameFormat(decoded, size, size + 1, c.decodedPixel, c.decodedData));
            // Lossless means identical bytes. The length comes from the input, and it matches the
            // decoded buffer once the format check has passed.
            EXPECT_EQ(std::memcmp(decoded.GetDataPtr(), image->GetDataPtr(), image->GetByteCount()),
                      0);
        }
    }
}

TEST(CJ2k, ConvertsColourOrderAndWideChannels)
{
    CJ2k j2k;
    CVtImage decoded;
    // Other colour layouts are stored as RGB, alpha left out.
    for (const EPixelType::ID pixel : {EPixelType::BGR, EPixelType::RGBA, EPixelType::BGRA}) {
        SCOPED_TRACE(pixel);
        const auto bytes = MakeImage<uint8_t>(5, 4, pixel, EDataType::UByte, Noise);
        const auto shorts = MakeImage<uint16_t>(3, 2, pixel, EDataType::UShort, Noise);
        // Each layout goes through at both 8 and 16 bits, so reordering and alpha removal are
        // checked at both sample widths.
        for (CVtImage* image : {bytes.get(), shorts.get()}) {
            EPixelType::ID unused{};
            EDataType::ID data{};
            image->GetType(&unused, &data);
            Decode(j2k, Encode(j2k, *image), decoded);
            CVtImage expected;
            // The expected picture comes from the library's own conversion to RGB at the source's
            // data type, so the codec's result must match ConvertType exactly.
            ASSERT_TRUE(CVtImage::ConvertType(&expected, image, EPixelType::RGB, data, true));
            EXPECT_TRUE(SamePixels(decoded, expected));
        }
    }

    // Samples 0, 0.5 and 1.0 come back as UShort 0, 32767 and 65535. The 0..1 range spans
    // 0..65535, and 0.5 x 65535 = 32767.5 loses its half.
    const auto floats = MakeImage<float>(3, 1, EPixelType::Luminance, EDataType::Float,
                                         [](size_t k) { return k * 0.5; });
    Decode(j2k, Encode(j2k, *floats), decoded);
    ASSERT_TRUE(SameFormat(decoded, 3, 1, EPixelType::Luminance, EDataType::UShort));
    const auto* p = static_cast<const uint16_t*>(decoded.GetDataPtr());
    EXPECT_EQ(std::vector<uint16_t>(p, p + 3), (std::vector<uint16_t>{0, 32767, 65535}));
}

TEST(CJ2k, LowerRateGivesAProportionallySmallerStream)
{
    const auto image = MakeSmooth8(128, 128, EPixelType::RGB);
    CJ2k j2k;
    // A rate of 0.1 should give about a tenth of the raw size. The raw image is 128 x 128 x 3 =
    // 49152 bytes, so the stream may be at most 4915 + 200 = 5115 bytes, with 200 bytes of slack.
    j2k.SetRate(0.1);
    const Bytes stream = Encode(j2k, *image);
    EXPECT_LE(stream.size(), image->GetByteCount() / 10 + 200);
    CVtImage decoded;
    Decode(j2k, stream, decoded);
    // The picture is lossy at this rate, so only closeness is checked: no sample of the smooth
    // picture may move by more than 24 levels.
    EXPECT_LE(MaxDifference8(decoded, *image), 24);
}

TEST(CJ2k, RefusesWhatItCannotEncode)
{
    CJ2k j2k;
    // Every encode failure reports this wrapper first and the cause second, and the whole list is
    // compared, so an extra message would also fail.
    const std::string wrapper = "Error compressing data buffer";
    const auto alpha = MakeSmooth8(4, 4, EPixelType::LuminanceAlpha);
    // LuminanceAlpha fails on its colour space while the rate is still at its default.
    EXPECT_EQ(EncodeMessages(j2k, *alpha),
              (std::vector<std::string>{wrapper, "Color Space not implemented"}));
    const auto grey = MakeSmooth8(4, 4, EPixelType::Luminance);
    // The same instance is reused, and each rate is set first and then shows up only as an
    // encoding failure. The instance keeps NaN after the loop.
    for (double rate : {0.0, -1.0, std::nan("")}) {
        j2k.SetRate(rate);
        EXPECT_EQ(EncodeMessages(j2k, *grey),
                  (std::vector<std::string>{wrapper, "Encoding failed."}));
    }
}

TEST(CJ2k, RefusesStreamsItDoesNotTake)
{
    const std::string wrapper = "Error uncompressing data buffer";
    const std::string unknown = "Not a JP2 file or a J2K code stream";
    CJ2k j2k;
    // An empty buffer and a PNG file both fail format detection with the same unknown-format
    // message.
    EXPECT_EQ(DecodeMessages(j2k, Bytes{}), (std::vector<std::string>{wrapper, unknown}));
    EXPECT_EQ(DecodeMessages(j2k, ReadFile(DataFile("rgb8.png"))),
              (std::vector<std::string>{wrapper, unknown}));
    const Bytes stream = ReadFile(DataFile("rgb.jp2"));
    // Dropping the last 40 bytes of a valid JP2 leaves its header intact but its data short. Only
    // the first two messages are fixed, and any further ones are not compared.
    const auto messages = DecodeMessages(j2k, {stream.data(), stream.size() - 40});
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], wrapper);
    EXPECT_EQ(messages[1], "Decoding failed.");
}

// A fixture with big-endian fields of its code stream's SIZ segment replaced; at is counted from
// the segment's marker, each value takes bytes bytes.
Bytes WithSizFields(const char* name, std::vector<std::pair<size_t, uint32_t>> fields,
                    size_t bytes = 4)
{
    // The stream is read from disk on each call, so every patched stream is an independent copy.
    Bytes stream = ReadFile(DataFile(name));
    const Bytes siz = {0xFF, 0x51};
    // The first FF 51 pair in the file is taken as the SIZ marker, whether the code stream is bare
    // or wrapped in JP2 boxes.
    const auto marker = std::search(stream.begin(), stream.end(), siz.begin(), siz.end());
    EXPECT_NE(marker, stream.end());
    for (const auto& [at, value] : fields) {
        // The value is written most significant byte first. For example, 131078 with 4 bytes
        // becomes 00 02 00 06, and a 2-byte field keeps only the value's low 16 bits.
        for (size_t i = 0; i < bytes; ++i)
            marker[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
    return stream;
}

TEST(CJ2k, RefusesHeadersThatTheDataCannotBackBeforeDecoding)
{
    // Both fixtures are one tile of 8 x 6 pixels; the height 131078 asks for 21847 such tiles.
    constexpr size_t kXsiz = 6;
    // Offsets are counted from the marker, per the standard SIZ layout: two marker bytes, then
    // Lsiz at 2, Rsiz at 4, the four-byte Xsiz at 6 and Ysiz at 10.
    constexpr size_t kYsiz = 10;
    constexpr size_t kLsiz = 2;
    CScratchFolder folder;
    // The raw input is 8 x 6 pixels of 4 unsigned 8-bit components, all 100, which makes 192
    // bytes, as the -F 8,6,4,8,u option describes to opj_compress.
    WriteFile(folder / "in.raw", Bytes(8 * 6 * 4, 100));
    RunTool("opj_compress -n 2 -F 8,6,4,8,u -i " + (folder / "in.raw").string() + " -o " +
            (folder / "four.j2k").string());
    const struct
    {
        Bytes stream;
        const char* message;
    } cases[] = {
        {WithSizFields("gray16.j2k", {{kYsiz, 131078}}),
         "More tiles than the code stream can hold"},
        {WithSizFields("rgb.jp2", {{kYsiz, 131078}}), "More tiles than the code stream can hold"},
        {WithSizFields("gray16.j2k", {{kXsiz, 36000}, {kYsiz, 36000}}),
         "Image of 36000 x 36000 pixels is above the limit of 268435456 pixels "
         "(VT_MAX_IMAGE_PIXELS)"},
        {WithSizFields("gray16.j2k", {{kLsiz, 44}}, 2), "Damaged code stream header"},
        {ReadFile(folder / "four.j2k"), "Jasper Pixel Type not included"},
    };
    CJ2k j2k;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(DecodeMessages(j2k, c.stream),
                  (std::vector<std::string>{"Error uncompressing data buffer", c.message}));
    }
}

TEST(CJ2k, ReadsWhatTheLibrarysToolsWrote)
{
    CJ2k j2k;
    CVtImage decoded;
    Decode(j2k, ReadFile(DataFile("rgb.jp2")), decoded);
    // These fixtures must decode to exactly the shared seed images, one 8-bit RGB and one 16-bit
    // grey.
    EXPECT_TRUE(SamePixels(decoded, *SeedImage(EPixelType::RGB)));
    Decode(j2k, ReadFile(DataFile("gray16.j2k")), decoded);
    EXPECT_TRUE(SamePixels(decoded, *Seed16Image()));
    Decode(j2k, ReadFile(DataFile("lossy.j2k")), decoded);
    // Only the format is checked for the lossy fixture, because its pixel values are not exact.
    EXPECT_TRUE(SameFormat(decoded, 8, 6, EPixelType::RGB, EDataType::UByte));

    // Components of different sizes (here 4:2:0) cannot be interleaved into one image.
    CScratchFolder folder;
    // 72 bytes is 48 for the full 8 x 6 first component, plus 12 for each of the two components
    // halved in both directions (4 x 3).
    WriteFile(folder / "in.raw", Bytes(72, 100));
    RunTool("opj_compress -n 2 -F 8,6,3,8,u@1x1:2x2:2x2 -i " + (folder / "in.raw").string() +
            " -o " + (folder / "sub.j2k").string());
    const auto messages = DecodeMessages(j2k, ReadFile(folder / "sub.j2k"));
    EXPECT_EQ(messages, (std::vector<std::string>{"Error uncompressing data buffer",
                                                  "Components differ in size or precision"}));
}

TEST(CJ2k, LibrarysToolsReadWhatWeWrite)
{
    CScratchFolder folder;
    CJ2k j2k;
    // UByte is tried as RGB and UShort as Luminance, so opj_decompress writes PPM for one and PGM
    // for the other.
    for (EDataType::ID data : {EDataType::UByte, EDataType::UShort}) {
        const auto image = data == EDataType::UByte
                               ? MakeImage<uint8_t>(19, 11, EPixelType::RGB, data, Noise)
                               : MakeImage<uint16_t>(19, 11, EPixelType::Luminance, data, Noise);
        WriteFile(folder / "ours.jp2", Encode(j2k, *image));
        const char* out = data == EDataType::UByte ? "theirs.ppm" : "theirs.pgm";
        RunTool("opj_decompress -i " + (folder / "ours.jp2").string() + " -o " +
                (folder / out).string());
        CVtImage theirs;
        ReadPnm(folder / out, theirs);
        EXPECT_TRUE(SamePixels(theirs, *image)) << data;
    }
    // At the default rate our streams are the tool's own, byte for byte (its six resolution levels
    // need 32 pixels on the shorter side).
    for (EDataType::ID data : {EDataType::UByte, EDataType::UShort}) {
        // Both orientations are tried, each keeping 33 pixels on the shorter side.
        const auto image = data == EDataType::UByte
                               ? MakeImage<uint8_t>(41, 33, EPixelType::RGB, data, Noise)
                               : MakeImage<uint16_t>(33, 41, EPixelType::Luminance, data, Noise);
        const char* in = data == EDataType::UByte ? "in.ppm" : "in.pgm";
        WritePnm(folder / in, *image);
        RunTool("opj_compress -i " + (folder / in).string() + " -o " +
                (folder / "theirs.jp2").string());
        // Byte-for-byte equality means our default settings produce the same stream as
        // opj_compress's defaults for these inputs.
        EXPECT_EQ(Encode(j2k, *image), ReadFile(folder / "theirs.jp2")) << data;
    }
    // A signed 8-bit image must be stored as signed: the opj_dump text has to show a single
    // component with sgnd=1.
    const auto signedGrey = MakeImage<int8_t>(4, 4, EPixelType::Luminance, EDataType::Byte, Noise);
    WriteFile(folder / "signed.jp2", Encode(j2k, *signedGrey));
    const std::string dump = RunTool("opj_dump -i " + (folder / "signed.jp2").string());
    EXPECT_NE(dump.find("numcomps=1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("sgnd=1"), std::string::npos) << dump;
}

} // namespace
} // namespace Vt::Codec
