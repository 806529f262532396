/*
 * Checks the PNG facade CPng: exact round trips of the four stored layouts at 8 and 16 bits,
 * unchanged bit patterns for signed and Bayer inputs, conversion of BGR and Float, refused types,
 * big-endian sample storage, and exchange with pngcheck and ImageMagick. Malformed and oversized
 * streams are built by hand: AppendBig32 and AppendChunk add length-prefixed chunks with zlib's
 * crc32, so a header can claim a huge image while carrying almost no data. Failure tests compare
 * the full message list.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "CodecTestSupport.h"
#include "Vt/Codec/CPng.h"

namespace Vt::Codec {
namespace {

using namespace Testing;

// The first two messages when decoding fails inside the image data;
// StreamCutShortInItsImageDataFails also requires a third, which is not compared.
const std::vector<std::string> kReadImageFailed = {"Error decoding data",
                                                   "Error during read_image"};

TEST(CPng, RoundTripsEveryStoredLayoutAndDepthExactly)
{
    CPng png;
    // These four layouts are stored directly, so at UByte and UShort each must come back
    // identical.
    for (EPixelType::ID pixel :
         {EPixelType::RGB, EPixelType::RGBA, EPixelType::Luminance, EPixelType::LuminanceAlpha}) {
        for (EDataType::ID data : {EDataType::UByte, EDataType::UShort}) {
            SCOPED_TRACE(testing::Message() << pixel << " " << data);
            const auto image = data == EDataType::UByte
                                   ? MakeImage<uint8_t>(5, 3, pixel, data, Noise)
                                   : MakeImage<uint16_t>(5, 3, pixel, data, Noise);
            CVtImage decoded;
            Decode(png, Encode(png, *image), decoded);
            EXPECT_TRUE(SamePixels(decoded, *image));
        }
    }
}

TEST(CPng, KeepsSignedBitPatternsAndBayerValues)
{
    CPng png;
    // Signed types come back as their unsigned counterparts and Bayer as Luminance, while the
    // memcmp shows that the stored bits are untouched.
    const struct
    {
        EPixelType::ID pixel;
        EDataType::ID data;
        EPixelType::ID decodedPixel;
        EDataType::ID decodedData;
    } cases[] = {
        {EPixelType::Luminance, EDataType::Byte, EPixelType::Luminance, EDataType::UByte},
        {EPixelType::RGB, EDataType::Short, EPixelType::RGB, EDataType::UShort},
        {EPixelType::BayerRG, EDataType::UByte, EPixelType::Luminance, EDataType::UByte},
        {EPixelType::BayerGB, EDataType::UShort, EPixelType::Luminance, EDataType::UShort},
    };
    for (const auto& c : cases) {
        const bool wide = c.data == EDataType::Short || c.data == EDataType::UShort;
        const auto image = wide ? MakeImage<uint16_t>(4, 2, c.pixel, c.data, Noise)
                                : MakeImage<uint8_t>(4, 2, c.pixel, c.data, Noise);
        CVtImage decoded;
        Decode(png, Encode(png, *image), decoded);
        ASSERT_TRUE(SameFormat(decoded, 4, 2, c.decodedPixel, c.decodedData));
        EXPECT_EQ(std::memcmp(decoded.GetDataPtr(), image->GetDataPtr(), image->GetByteCount()), 0);
    }
}

TEST(CPng, ConvertsColourOrderAndWideChannels)
{
    CPng png;
    const auto bgr = MakeImage<uint8_t>(3, 2, EPixelType::BGR, EDataType::UByte, Noise);
    CVtImage decoded;
    Decode(png, Encode(png, *bgr), decoded);
    ASSERT_TRUE(SameFormat(decoded, 3, 2, EPixelType::RGB, EDataType::UByte));
    const auto* from = static_cast<const uint8_t*>(bgr->GetDataPtr());
    const auto* to = static_cast<const uint8_t*>(decoded.GetDataPtr());
    // 3 x 2 gives six pixels, and each decoded triple must be its source triple in reverse order.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Bytes(to + 3 * i, to + 3 * i + 3),
                  (Bytes{from[3 * i + 2], from[3 * i + 1], from[3 * i]}));

    // 0.5 becomes 32767 rather than 32768, because 0.5 x 65535 = 32767.5 loses its fraction.
    const double values[] = {0.0, 0.5, 1.0};
    const auto grey = MakeImage<float>(3, 1, EPixelType::Luminance, EDataType::Float,
                                       [&](size_t k) { return values[k]; });
    Decode(png, Encode(png, *grey), decoded);
    ASSERT_TRUE(SameFormat(decoded, 3, 1, EPixelType::Luminance, EDataType::UShort));
    const auto* wide = static_cast<const uint16_t*>(decoded.GetDataPtr());
    EXPECT_EQ(std::vector<uint16_t>(wide, wide + 3), (std::vector<uint16_t>{0, 32767, 65535}));
}

TEST(CPng, RefusesWhatItCannotStore)
{
    CPng png;
    const auto doubles = MakeImage<double>(2, 2, EPixelType::RGB, EDataType::Double, Noise);
    EXPECT_EQ(EncodeMessages(png, *doubles),
              (std::vector<std::string>{"Error encoding image", "DataType not included"}));
    // An empty image fails at the same data-type check as Double.
    CVtImage empty;
    EXPECT_EQ(EncodeMessages(png, empty),
              (std::vector<std::string>{"Error encoding image", "DataType not included"}));
}

TEST(CPng, StoresSixteenBitSamplesBigEndian)
{
    CScratchFolder folder;
    CPng png;
    // A single sample of 0x0102 must appear in convert's MSB-first raw dump as 01 then 02.
    const auto image = MakeImage<uint16_t>(1, 1, EPixelType::Luminance, EDataType::UShort,
                                           [](size_t) { return 0x0102; });
    WriteFile(folder / "ours.png", Encode(png, *image));
    RunTool("convert " + (folder / "ours.png").string() +
            " -depth 16 -endian MSB gray:" + (folder / "raw").string());
    EXPECT_EQ(ReadFile(folder / "raw"), (Bytes{0x01, 0x02}));
}

TEST(CPng, IndependentToolsReadWhatWeWrite)
{
    CScratchFolder folder;
    CPng png;
    for (EDataType::ID data : {EDataType::UByte, EDataType::UShort}) {
        const auto image = data == EDataType::UByte
                               ? MakeImage<uint8_t>(9, 7, EPixelType::RGB, data, Noise)
                               : MakeImage<uint16_t>(9, 7, EPixelType::RGB, data, Noise);
        WriteFile(folder / "ours.png", Encode(png, *image));
        // pngcheck checks the file's chunk structure and checksums before convert reads its
        // pixels.
        RunTool("pngcheck " + (folder / "ours.png").string());
        RunTool("convert " + (folder / "ours.png").string() + " " +
                (folder / "theirs.ppm").string());
        CVtImage theirs;
        ReadPnm(folder / "theirs.ppm", theirs);
        EXPECT_TRUE(SamePixels(theirs, *image)) << data;
    }
}

TEST(CPng, ReadsWhatIndependentToolsWrote)
{
    CPng png;
    CVtImage decoded;
    for (const char* name : {"rgb8.png", "interlaced.png"}) {
        Decode(png, ReadFile(DataFile(name)), decoded);
        EXPECT_TRUE(SamePixels(decoded, *SeedImage(EPixelType::RGB))) << name;
    }
    Decode(png, ReadFile(DataFile("gray16.png")), decoded);
    EXPECT_TRUE(SamePixels(decoded, *Seed16Image()));
}

TEST(CPng, RefusesStreamsItDoesNotTake)
{
    const Bytes valid = ReadFile(DataFile("rgb8.png"));
    Bytes badSignature = valid;
    // Altering the second byte breaks the signature while leaving the rest of the file valid.
    badSignature[1] = 'Q';
    const std::vector<std::string> signature = {"Error decoding data",
                                                "Reading PNG Signature failed"};
    // An unknown chunk that claims two gigabytes: libpng would skip through them all if reads
    // past the end were filled with zeros.
    Bytes hugeChunk(valid.begin(), valid.begin() + 33);
    // The 33 kept bytes are the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13
    // data, 4 CRC). They are followed by a length of 0x7FFFFFFF and a lower-case, ancillary type
    // that a reader may skip.
    hugeChunk.insert(hugeChunk.end(), {0x7F, 0xFF, 0xFF, 0xFF, 'e', 'a', 't', 'e'});
    // A five-byte prefix, an empty buffer and an altered signature all get the same signature
    // message.
    const struct
    {
        Bytes stream;
        std::vector<std::string> messages;
    } cases[] = {
        {ReadFile(DataFile("palette.png")), {"Error decoding data", "Pixel Type not implemented"}},
        {ReadFile(DataFile("gray1.png")), {"Error decoding data", "Data Type not included"}},
        {Bytes(valid.begin(), valid.begin() + 5), signature},
        {Bytes{}, signature},
        {badSignature, signature},
        {hugeChunk,
         {"Error decoding data", "Error during reading header informations",
          "Read past the end of the data"}},
    };
    CPng png;
    for (const auto& c : cases)
        EXPECT_EQ(DecodeMessages(png, c.stream), c.messages);
}

void AppendBig32(Bytes& stream, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<uint8_t>(value >> shift));
}

// Appends a chunk with its length and checksum.
void AppendChunk(Bytes& stream, const char* type, const Bytes& data)
{
    // The CRC covers the type and data but not the length, as PNG requires.
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    AppendBig32(stream, static_cast<uint32_t>(data.size()));
    stream.insert(stream.end(), body.begin(), body.end());
    AppendBig32(stream,
                static_cast<uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

TEST(CPng, RefusesAHeaderAboveThePixelLimitBeforeReadingItsData)
{
    // 36000 x 36000 grey whose image data is one compressed row of zeros.
    Bytes stream = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    AppendChunk(stream, "IHDR", {0, 0, 0x8C, 0xA0, 0, 0, 0x8C, 0xA0, 8, 0, 0, 0, 0});
    // The data is one filter byte plus 36000 one-byte grey samples, far less than the image needs,
    // so the refusal shows that the limit is applied from IHDR.
    Bytes row(36001, 0);
    // compressBound gives a worst-case buffer size, which is shrunk to the real output length
    // after compressing.
    Bytes compressed(compressBound(static_cast<uLong>(row.size())));
    uLongf compressedBytes = static_cast<uLongf>(compressed.size());
    ASSERT_EQ(
        ::compress(compressed.data(), &compressedBytes, row.data(), static_cast<uLong>(row.size())),
        Z_OK);
    compressed.resize(compressedBytes);
    AppendChunk(stream, "IDAT", compressed);
    // An empty IEND closes the stream, so only the claimed size is out of bounds.
    AppendChunk(stream, "IEND", {});
    CPng png;
    EXPECT_EQ(DecodeMessages(png, stream),
              (std::vector<std::string>{"Error decoding data",
                                        "Image of 36000 x 36000 pixels is above the limit of "
                                        "268435456 pixels (VT_MAX_IMAGE_PIXELS)"}));
}

TEST(CPng, StreamCutShortInItsImageDataFails)
{
    CPng png;
    // Noise keeps the pixel data from compressing well, so cutting the stream at half its length
    // lands inside the image data.
    const auto image = MakeImage<uint8_t>(64, 64, EPixelType::RGB, EDataType::UByte, Noise);
    const Bytes stream = Encode(png, *image);
    const auto messages = DecodeMessages(png, {stream.data(), stream.size() / 2});
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 2), kReadImageFailed);
}

} // namespace
} // namespace Vt::Codec
