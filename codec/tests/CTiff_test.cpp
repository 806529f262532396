/*
 * Checks the TIFF codec end to end. Images are encoded to bytes, decoded back and compared byte
 * for byte, and the same bytes go through a scratch folder to independent TIFF and image tools,
 * whose printed tags or converted output must agree. Normalisation is tested from both sides.
 * Decode restores the original values from the description the encoder writes, while DecodeStored
 * spoils that description first so the stored 0..1 values show. Each test builds its own codec,
 * and the normalising ones call SetNormalize before encoding.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "Vt/Codec/CTiff.h"

namespace Vt::Codec {
namespace {

using namespace Testing;

// The outer message every decode failure of this codec begins with; RefusesFilesItDoesNotRead
// expects it followed by exactly one specific reason.
const std::string kDecodeWrapper = "Error decoding image";

// Decodes stream with its description's first word changed, so it is not recognised: what
// the file stores, with nothing restored.
void DecodeStored(IImageCodec& codec, Bytes stream, CVtImage& image)
{
    const std::string word = "Veltano";
    // std::search finds only the first occurrence, and overwriting just its first byte keeps the
    // stream's length and every offset intact; a stream without the word is decoded unchanged.
    auto at = std::search(stream.begin(), stream.end(), word.begin(), word.end());
    if (at != stream.end())
        *at = 'X';
    Decode(codec, stream, image);
}

// Views the image's buffer as a flat array of T in memory order, channel after channel; T must
// have the channel's size for the values to be meaningful.
template <class T> std::vector<T> Values(const IImage& image)
{
    const T* p = static_cast<const T*>(image.GetDataPtr());
    return std::vector<T>(p, p + image.GetByteCount() / sizeof(T));
}

// Always writes to the same name in the folder, so each call replaces the previous file; stderr is
// part of the returned text.
std::string TiffInfo(const CScratchFolder& folder, const Bytes& stream)
{
    WriteFile(folder / "info.tif", stream);
    return RunTool("tiffinfo " + (folder / "info.tif").string());
}

// Four layouts times eight channel types make 32 cases; SamePixels compares bytes rather than
// values, so NaN channels still count as equal when their bits match.
TEST(CTiff, RoundTripsEveryLayoutAndChannelTypeExactly)
{
    CTiff tiff;
    const EDataType::ID types[] = {EDataType::Byte,   EDataType::UByte, EDataType::Short,
                                   EDataType::UShort, EDataType::Int,   EDataType::UInt,
                                   EDataType::Float,  EDataType::Double};
    for (EPixelType::ID pixel :
         {EPixelType::RGB, EPixelType::RGBA, EPixelType::Luminance, EPixelType::LuminanceAlpha}) {
        for (EDataType::ID data : types) {
            SCOPED_TRACE(testing::Message() << pixel << " " << data);
            // Noise bytes give every bit pattern, NaN payloads included.
            const auto image = MakeImage<uint8_t>(3, 2, pixel, data, Noise);
            CVtImage decoded;
            Decode(tiff, Encode(tiff, *image), decoded);
            EXPECT_TRUE(SamePixels(decoded, *image));
        }
    }
}

TEST(CTiff, StoresBgraAsRgbaAndBayerAsGrey)
{
    CScratchFolder folder;
    CTiff tiff;
    // Rows a strip come out as width times samples, here 100 x 4 = 400, more than the image's 2
    // rows, so one strip holds the whole image; the RGB case below gives 100 x 3 = 300.
    const auto bgra = MakeImage<uint16_t>(100, 2, EPixelType::BGRA, EDataType::UShort, Noise);
    const Bytes stream = Encode(tiff, *bgra);
    const std::string info = TiffInfo(folder, stream);
    for (const char* line : {"Bits/Sample: 16", "Sample Format: unsigned integer",
                             "Photometric Interpretation: RGB color", "Samples/Pixel: 4",
                             "Rows/Strip: 400", "Planar Configuration: single image plane"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
    CVtImage decoded;
    Decode(tiff, stream, decoded);
    CVtImage expected;
    // The codec hands back RGBA, so the expectation is the BGRA input with its channels reordered
    // at the same UShort depth.
    ASSERT_TRUE(
        CVtImage::ConvertType(&expected, bgra.get(), EPixelType::RGBA, EDataType::UShort, true));
    EXPECT_TRUE(SamePixels(decoded, expected));

    const auto rgb = MakeImage<uint8_t>(100, 1, EPixelType::RGB, EDataType::UByte, Noise);
    EXPECT_NE(TiffInfo(folder, Encode(tiff, *rgb)).find("Rows/Strip: 300"), std::string::npos);

    // Bayer data has one sample a pixel, so it returns as Luminance with its 4 x 2 = 8 bytes
    // untouched.
    const auto bayer = MakeImage<uint8_t>(4, 2, EPixelType::BayerGR, EDataType::UByte, Noise);
    Decode(tiff, Encode(tiff, *bayer), decoded);
    ASSERT_TRUE(SameFormat(decoded, 4, 2, EPixelType::Luminance, EDataType::UByte));
    EXPECT_EQ(std::memcmp(decoded.GetDataPtr(), bayer->GetDataPtr(), 8), 0);
}

TEST(CTiff, ReadsAndWritesImagesOfManyStripsInEitherByteOrder)
{
    CScratchFolder folder;
    CTiff tiff;
    // Width times samples rows a strip: two full strips and a short one.
    const auto image = MakeImage<uint16_t>(4, 30, EPixelType::RGB, EDataType::UShort, Noise);
    const Bytes stream = Encode(tiff, *image);
    // 4 x 3 = 12 rows a strip over 30 rows gives strips of 12, 12 and 6.
    EXPECT_NE(TiffInfo(folder, stream).find("Rows/Strip: 12"), std::string::npos);
    WriteFile(folder / "ours.tif", stream);
    // An independent reader converts our file to PPM, and ReadPnm turns that back into UShort RGB
    // for an exact comparison.
    RunTool("convert " + (folder / "ours.tif").string() + " " + (folder / "theirs.ppm").string());
    CVtImage decoded;
    ReadPnm(folder / "theirs.ppm", decoded);
    EXPECT_TRUE(SamePixels(decoded, *image));
    for (const char* order : {"-B", "-L"}) {
        SCOPED_TRACE(order);
        // tiffcp rewrites the file big-endian (-B) and little-endian (-L) with 7 rows a strip, so
        // the decoder must follow the stored byte order and a strip layout it did not write
        // itself.
        RunTool(std::string("tiffcp ") + order + " -r 7 " + (folder / "ours.tif").string() + " " +
                (folder / "copy.tif").string());
        Decode(tiff, ReadFile(folder / "copy.tif"), decoded);
        EXPECT_TRUE(SamePixels(decoded, *image));
    }

    // Normalised strip by strip: 5 rows a strip, the last one of 3.
    tiff.SetNormalize(true);
    const auto grey = MakeImage<float>(5, 23, EPixelType::Luminance, EDataType::Float,
                                       [](size_t k) { return double(k) * 4.0 - 300.0; });
    const Bytes normalised = Encode(tiff, *grey);
    EXPECT_NE(TiffInfo(folder, normalised).find("Rows/Strip: 5"), std::string::npos);
    // Values run from -300 at k = 0 to 156 at k = 114, a range of 456, so the stored value of k is
    // 4k / 456 = k / 114, e.g. 0.5 at k = 57.
    DecodeStored(tiff, normalised, decoded);
    const auto stored = Values<float>(decoded);
    ASSERT_EQ(stored.size(), 115u);
    for (size_t k = 0; k < stored.size(); ++k)
        EXPECT_FLOAT_EQ(stored[k], float(k) / 114.0f) << k;
    // With the description intact the codec maps 0..1 back onto -300..156; float rounding is why a
    // 1e-3 tolerance is used instead of an exact match.
    Decode(tiff, normalised, decoded);
    const auto restored = Values<float>(decoded);
    for (size_t k = 0; k < restored.size(); ++k)
        EXPECT_NEAR(restored[k], double(k) * 4.0 - 300.0, 1e-3) << k;
}

TEST(CTiff, NormalisesFloatLuminanceAndRestoresIt)
{
    CScratchFolder folder;
    CTiff tiff;
    tiff.SetNormalize(true);
    const auto image = MakeImage<float>(5, 1, EPixelType::Luminance, EDataType::Float,
                                        [](size_t k) { return 2.0 + k; });
    const Bytes stream = Encode(tiff, *image);
    // The description carries the range found in the data, 2..6, as offset 2 and scale 6 - 2 = 4,
    // in this exact text and line order.
    EXPECT_NE(TiffInfo(folder, stream)
                  .find("Veltano Luminance Image\nOffset:\t2\nScale:\t4\nMin Value: 2\n"
                        "Max Value: 6\n"),
              std::string::npos);
    CVtImage decoded;
    Decode(tiff, stream, decoded);
    EXPECT_TRUE(SamePixels(decoded, *image));
    DecodeStored(tiff, stream, decoded);
    // Stored values are (v - 2) / 4, so 3 gives 0.25 and 6 gives 1.
    EXPECT_EQ(Values<float>(decoded), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));

    // Without normalisation: the values as they are and an empty description.
    CTiff plain;
    const Bytes unchanged = Encode(plain, *image);
    Decode(plain, unchanged, decoded);
    EXPECT_TRUE(SamePixels(decoded, *image));
    EXPECT_EQ(TiffInfo(folder, unchanged).find("Veltano"), std::string::npos);
}

TEST(CTiff, NormalisesOnlyTheFirstChannelOfAFiniteRange)
{
    CTiff tiff;
    tiff.SetNormalize(true);
    const auto alpha = MakeImage<double>(2, 1, EPixelType::LuminanceAlpha, EDataType::Double,
                                         [](size_t k) { return k < 2 ? -1.0 + 2 * k : 7.0; });
    // Pixels (-1, 1) and (7, 7): the first channel ranges over -1..7, alpha is kept.
    const Bytes stream = Encode(tiff, *alpha);
    CVtImage decoded;
    Decode(tiff, stream, decoded);
    EXPECT_TRUE(SamePixels(decoded, *alpha));
    DecodeStored(tiff, stream, decoded);
    // Only the first channel is mapped: (-1 + 1) / 8 = 0 and (7 + 1) / 8 = 1, while the alpha
    // samples 1 and 7 stay as written.
    EXPECT_EQ(Values<double>(decoded), (std::vector<double>{0.0, 1.0, 1.0, 7.0}));

    // A constant or non-finite channel is stored as it is.
    for (double value : {3.0, HUGE_VAL}) {
        const auto flat = MakeImage<float>(3, 1, EPixelType::Luminance, EDataType::Float,
                                           [&](size_t k) { return k == 0 ? 3.0 : value; });
        DecodeStored(tiff, Encode(tiff, *flat), decoded);
        EXPECT_TRUE(SamePixels(decoded, *flat)) << value;
    }
}

TEST(CTiff, IgnoresForeignOrUnreadableDescriptions)
{
    CTiff tiff;
    tiff.SetNormalize(true);
    const auto image = MakeImage<float>(2, 1, EPixelType::Luminance, EDataType::Float,
                                        [](size_t k) { return 10.0 * k; });
    const Bytes stream = Encode(tiff, *image);
    // Overwrites the first match in a copy of the stream; each replacement below is as long as the
    // text it replaces, so the file's offsets stay right.
    const auto replace = [&](const std::string& from, const std::string& to) {
        Bytes changed = stream;
        auto at = std::search(changed.begin(), changed.end(), from.begin(), from.end());
        EXPECT_NE(at, changed.end());
        std::copy(to.begin(), to.end(), at);
        return changed;
    };
    CVtImage decoded;
    // Offset 0 and scale 10: an unreadable offset keeps 0, an unreadable scale keeps 1.
    Decode(tiff, replace("Offset:\t0", "Offset:\tx"), decoded);
    EXPECT_TRUE(SamePixels(decoded, *image));
    Decode(tiff, replace("Scale:\t10", "Scale:\tab"), decoded);
    EXPECT_EQ(Values<float>(decoded), (std::vector<float>{0.0f, 1.0f}));
    // With the type word changed the whole description is unrecognised, so the stored 0 and 1 come
    // back even though offset and scale are readable.
    Decode(tiff, replace("Luminance", "Luminanze"), decoded);
    EXPECT_EQ(Values<float>(decoded), (std::vector<float>{0.0f, 1.0f}));
}

TEST(CTiff, RefusesFilesItDoesNotRead)
{
    CScratchFolder folder;
    CTiff tiff;
    const auto image = MakeImage<uint8_t>(8, 6, EPixelType::RGB, EDataType::UByte, Noise);
    WriteFile(folder / "ours.tif", Encode(tiff, *image));
    // tiffcp turns our file into a planar copy and a tiled copy, and the decoder refuses each with
    // its own reason.
    RunTool("tiffcp -p separate " + (folder / "ours.tif").string() + " " +
            (folder / "planar.tif").string());
    RunTool("tiffcp -t -w 16 -l 16 " + (folder / "ours.tif").string() + " " +
            (folder / "tiled.tif").string());
    const struct
    {
        Bytes stream;
        const char* message;
    } cases[] = {
        {ReadFile(folder / "planar.tif"), "Separate sample planes not supported"},
        {ReadFile(folder / "tiled.tif"), "Tiled images not supported"},
        {ReadFile(DataFile("rgb8.png")), "Not a TIFF stream"},
        {Bytes{}, "Not a TIFF stream"},
    };
    // Each refusal must produce exactly two messages, the wrapper and then the reason, with
    // nothing further nested.
    for (const auto& c : cases)
        EXPECT_EQ(DecodeMessages(tiff, c.stream),
                  (std::vector<std::string>{kDecodeWrapper, c.message}));
}

TEST(CTiff, ReadsIntegerFilesWithoutSampleFormatAsUnsigned)
{
    CScratchFolder folder;
    CTiff tiff;
    CVtImage decoded;
    // This fixture has no SampleFormat tag; its integers must be read as unsigned to equal the
    // seed RGB picture.
    Decode(tiff, ReadFile(DataFile("nosampleformat.tif")), decoded);
    EXPECT_TRUE(SamePixels(decoded, *SeedImage(EPixelType::RGB)));

    WritePnm(folder / "in.pgm", *Seed16Image());
    RunTool("convert " + (folder / "in.pgm").string() + " " + (folder / "theirs.tif").string());
    const Bytes theirs = ReadFile(folder / "theirs.tif");
    // The converted file is checked to lack the SampleFormat tag, so the decode below really
    // relies on the unsigned default for 16-bit data.
    EXPECT_EQ(TiffInfo(folder, theirs).find("Sample Format"), std::string::npos);
    Decode(tiff, theirs, decoded);
    EXPECT_TRUE(SamePixels(decoded, *Seed16Image()));
}

TEST(CTiff, DeclaresAlphaSoThatIndependentReadersKnowIt)
{
    CScratchFolder folder;
    CTiff tiff;
    for (EPixelType::ID pixel : {EPixelType::RGBA, EPixelType::LuminanceAlpha}) {
        SCOPED_TRACE(pixel);
        const auto image = MakeImage<uint8_t>(5, 3, pixel, EDataType::UByte, Noise);
        const Bytes stream = Encode(tiff, *image);
        const std::string info = TiffInfo(folder, stream);
        // Alpha must be declared as one unassociated extra sample, and tiffinfo must print no
        // warning about the file.
        EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;

        WriteFile(folder / "ours.tif", stream);
        RunTool("convert " + (folder / "ours.tif").string() + " -alpha extract " +
                (folder / "alpha.pgm").string());
        CVtImage alpha;
        ReadPnm(folder / "alpha.pgm", alpha);
        // For UByte data, bytes a pixel equal channels, so pixel i's alpha is at i x channels +
        // channels - 1, e.g. byte 7 for pixel 1 of RGBA.
        const unsigned channels = image->GetBytesPerPixel();
        const auto* ours = static_cast<const uint8_t*>(image->GetDataPtr());
        const auto* theirs = static_cast<const uint8_t*>(alpha.GetDataPtr());
        ASSERT_EQ(alpha.GetPixelCount(), image->GetPixelCount());
        for (unsigned i = 0; i < alpha.GetPixelCount(); ++i)
            EXPECT_EQ(theirs[i], ours[i * channels + channels - 1]) << i;
    }
}

TEST(CTiff, IndependentToolsAgree)
{
    CScratchFolder folder;
    CTiff tiff;
    for (EDataType::ID data : {EDataType::UByte, EDataType::UShort}) {
        // T follows the data type here, so each 16-bit channel gets a whole noise value rather
        // than two separate bytes.
        const auto image = data == EDataType::UByte
                               ? MakeImage<uint8_t>(9, 7, EPixelType::RGB, data, Noise)
                               : MakeImage<uint16_t>(9, 7, EPixelType::RGB, data, Noise);
        WriteFile(folder / "ours.tif", Encode(tiff, *image));
        RunTool("convert " + (folder / "ours.tif").string() + " " +
                (folder / "theirs.ppm").string());
        CVtImage theirs;
        ReadPnm(folder / "theirs.ppm", theirs);
        EXPECT_TRUE(SamePixels(theirs, *image)) << data;

        // What the library's own copier writes, compressed, reads back the same.
        RunTool("tiffcp -c lzw " + (folder / "ours.tif").string() + " " +
                (folder / "lzw.tif").string());
        CVtImage decoded;
        Decode(tiff, ReadFile(folder / "lzw.tif"), decoded);
        EXPECT_TRUE(SamePixels(decoded, *image)) << data;
    }
}

} // namespace
} // namespace Vt::Codec
