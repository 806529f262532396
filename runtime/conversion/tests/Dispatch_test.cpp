/*
 * Checks that ConvertPixels and the image-level entry points CVtImage::ConvertType and
 * ConvertToLuminanceFloat produce the reference model's bytes, and that they refuse bad input
 * without writing. PixelKeys and TypeKeys list each layout and type the model knows, then values
 * it does not know, so the sweeps cover accepted and refused combinations alike. Raw destinations
 * are Model::CGuardedBuffer objects. Untouched catches any write on a refused call, and
 * CanaryIntact catches writes past the end. The large tests compare one big call against calls
 * made in pieces, and chunked Float paths against the model. The ConvertType fixture fills images
 * with a seeded byte pattern so that unchanged contents can be compared byte for byte.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ConvertLoop.h"
#include "ReferenceModel.h"
#include "TestSupport.h"
#include "Vt/CVtImage.h"
#include "Vt/PixelConversion.h"

namespace Vt {
namespace {

using Model::Bytes;

// Builds the pixel-type keys: the model's layouts first, then the values the model has no layout
// for.
std::vector<EPixelType::ID> PixelKeys()
{
    std::vector<EPixelType::ID> keys;
    for (const Model::SLayout& layout : Model::Layouts())
        keys.push_back(layout.id);
    // Neighbours of real values and the empty value.
    for (unsigned bogus : {0u, 0x1906u, 0x190Bu, 0x80E2u, 0x2005u})
        keys.push_back(EPixelType::ID(bogus));
    return keys;
}

// Builds the data-type keys the same way: the model's types, then values the model has no entry
// for.
std::vector<EDataType::ID> TypeKeys()
{
    std::vector<EDataType::ID> keys;
    for (const Model::SType& type : Model::Types())
        keys.push_back(type.id);
    // The values between Float and Double, and the empty value.
    for (unsigned bogus : {0u, 0x1407u, 0x1408u, 0x1409u})
        keys.push_back(EDataType::ID(bogus));
    return keys;
}

// Every destination and source pixel and data type, the refused ones included: an accepted
// combination converts exactly like the model (Bayer sources like Luminance), a refused one
// returns false and leaves the whole destination untouched.
TEST(ConvertPixels, EveryCombinationConvertsOrIsRefusedUntouched)
{
    // 64 pixels x 4 channels x 8 bytes = 2048 bytes of 0x11. It is used for sources the model
    // cannot describe, so a refused call still gets a real buffer behind its source pointer.
    const Bytes anySource(64 * 4 * 8, 0x11);
    for (EPixelType::ID srcPixel : PixelKeys())
        for (EDataType::ID srcType : TypeKeys()) {
            // A source is sampled from the model only when both its layout and its type are known;
            // otherwise anySource is used.
            const bool validSource =
                Model::FindLayout(srcPixel) != nullptr && Model::FindType(srcType) != nullptr;
            // count is passed to SamplePixels as a non-const lvalue, and both formats are built
            // from count after that call.
            std::size_t count = 64;
            const Bytes src =
                validSource ? Model::SamplePixels(srcPixel, srcType, count) : anySource;
            const CVtImageFormat srcFormat(static_cast<int>(count), 1, srcPixel, srcType);
            for (EPixelType::ID dstPixel : PixelKeys())
                for (EDataType::ID dstType : TypeKeys()) {
                    const CVtImageFormat dstFormat(static_cast<int>(count), 1, dstPixel, dstType);
                    // The model decides which combinations must be accepted; ConvertPixels must
                    // agree with it exactly.
                    const bool supported = Model::Supported(dstPixel, dstType, srcPixel, srcType);
                    // For a refused pair the zero buffer only gives the guarded destination a
                    // size: count x 4 channels x 8 bytes.
                    const Bytes expected =
                        supported ? Model::Convert(dstPixel, dstType, srcPixel, srcType, src, count)
                                  : Bytes(count * 4 * 8);
                    Model::CGuardedBuffer dst(expected.size());
                    const bool converted =
                        ConvertPixels(dst.Data(), src.data(), &dstFormat, &srcFormat);
                    ASSERT_EQ(converted, supported) << std::hex << dstPixel << "/" << dstType
                                                    << " from " << srcPixel << "/" << srcType;
                    // A refused call must not have written a single destination byte, not even
                    // partially.
                    if (!supported) {
                        ASSERT_TRUE(dst.Untouched());
                        continue;
                    }
                    // An accepted call must not have written past count pixels of the destination
                    // format.
                    ASSERT_TRUE(dst.CanaryIntact());
                    // FirstDifferentElement returns the index of the first mismatch, so a result
                    // equal to the element count means every element matches. Its fourth argument
                    // is true only when the data type is unchanged.
                    const std::size_t elements = expected.size() / Model::FindType(dstType)->bytes;
                    ASSERT_EQ(Model::FirstDifferentElement(dstType, dst.Content(), expected,
                                                           dstType == srcType),
                              elements)
                        << Model::FindLayout(dstPixel)->word << Model::FindType(dstType)->word
                        << " from " << Model::FindLayout(srcPixel)->word
                        << Model::FindType(srcType)->word;
                }
        }
}

// A zero width or height must pass the type check exactly as the model says, even with null data
// pointers. Nulls are accepted here only because there is nothing to convert; with a 4 x 4 size
// they are refused below.
TEST(ConvertPixels, EmptySizeConvertsNothing)
{
    for (EPixelType::ID dstPixel : PixelKeys())
        for (EDataType::ID dstType : TypeKeys())
            for (const auto& [width, height] :
                 {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
                const CVtImageFormat dstFormat(width, height, dstPixel, dstType);
                // The source is fixed at BayerBG UShort, so only the destination types vary.
                const CVtImageFormat srcFormat(width, height, EPixelType::BayerBG,
                                               EDataType::UShort);
                EXPECT_EQ(
                    ConvertPixels(nullptr, nullptr, &dstFormat, &srcFormat),
                    Model::Supported(dstPixel, dstType, EPixelType::BayerBG, EDataType::UShort));
            }
}

// The pixel count is width x height of the source; the destination's size is not read.
TEST(ConvertPixels, CountIsTheSourceWidthTimesHeight)
{
    // Six UByte Luminance pixels, read as 3 x 2, must become six UShort pixels (12 bytes),
    // although the destination format claims 1 x 1.
    const Bytes src = {1, 2, 3, 4, 5, 6};
    Model::CGuardedBuffer dst(6 * 2);
    const CVtImageFormat srcFormat(3, 2, EPixelType::Luminance, EDataType::UByte);
    const CVtImageFormat dstFormat(1, 1, EPixelType::Luminance, EDataType::UShort);
    ASSERT_TRUE(ConvertPixels(dst.Data(), src.data(), &dstFormat, &srcFormat));
    EXPECT_TRUE(dst.CanaryIntact());
    // Because v * 257 puts v in both bytes, for example 3 -> 0x0303, the expected bytes hold on
    // either byte order.
    EXPECT_EQ(dst.Content(), (Bytes{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6})); // v * 257
}

// Each call below must return false without writing; a single Untouched check at the end covers
// them all.
TEST(ConvertPixels, RefusesBadSizesAndPointers)
{
    const Bytes src(64, 7);
    Model::CGuardedBuffer dst(64);
    const CVtImageFormat good(4, 4, EPixelType::Luminance, EDataType::UByte);
    // Each bad size has a negative side or gives too many pixels: 70000 x 70000 = 4.9e9, which is
    // above 2^32.
    const CVtImageFormat cases[] = {
        {-1, 4, EPixelType::Luminance, EDataType::UByte},
        {4, -1, EPixelType::Luminance, EDataType::UByte},
        {std::numeric_limits<int>::min(), -1, EPixelType::Luminance, EDataType::UByte},
        {70000, 70000, EPixelType::Luminance, EDataType::UByte}, // beyond a 32-bit count
    };
    for (const CVtImageFormat& srcFormat : cases) {
        EXPECT_FALSE(ConvertPixels(dst.Data(), src.data(), &good, &srcFormat))
            << srcFormat.m_iWidth << " x " << srcFormat.m_iHeight;
    }
    EXPECT_FALSE(ConvertPixels(dst.Data(), src.data(), nullptr, &good));
    EXPECT_FALSE(ConvertPixels(dst.Data(), src.data(), &good, nullptr));
    EXPECT_FALSE(ConvertPixels(nullptr, src.data(), &good, &good));
    EXPECT_FALSE(ConvertPixels(dst.Data(), nullptr, &good, &good));
    // None of the six refused calls wrote to the destination.
    EXPECT_TRUE(dst.Untouched());
}

// A conversion large enough to run in runs gives the bytes of the same pixels converted in
// pieces that each take the single loop; its last run is a partial one.
TEST(ConvertPixels, LargeConversionEqualsConversionInPieces)
{
    // One destination and source combination, converted both whole and in pieces.
    struct SPair
    {
        EPixelType::ID dstPixel;
        EDataType::ID dstType;
        EPixelType::ID srcPixel;
        EDataType::ID srcType;
    };
    const SPair pairs[] = {
        {EPixelType::RGB, EDataType::UByte, EPixelType::Luminance, EDataType::UByte},
        {EPixelType::RGB, EDataType::Float, EPixelType::RGB, EDataType::UShort},
        {EPixelType::Luminance, EDataType::Float, EPixelType::RGBA, EDataType::UByte},
    };
    // 65536 pixels per piece; the assertion below keeps each piece under kRunBytes.
    constexpr std::size_t kPiece = 1 << 16;
    for (const SPair& pair : pairs) {
        const std::size_t dstBytes = Model::PixelBytes(pair.dstPixel, pair.dstType);
        const std::size_t srcBytes = Model::PixelBytes(pair.srcPixel, pair.srcType);
        // For example, with RGB UByte from Luminance UByte a pixel costs 3 + 1 = 4 bytes, so a
        // piece moves 262144 bytes, which must stay below kRunBytes.
        ASSERT_LT(kPiece * (dstBytes + srcBytes), Conversion::kRunBytes);
        // Enough pixels to pass kRunBytes, plus kRunPixels + 7 more, so the whole conversion ends
        // in a partial run.
        const std::size_t count =
            Conversion::kRunBytes / (dstBytes + srcBytes) + Conversion::kRunPixels + 7;
        Bytes src(count * srcBytes);
        // Fills the source with varied bytes from an integer multiply and shift, so the results do
        // not depend on a seed.
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<unsigned char>((i * 0x9E3779B1u) >> 13);
        const Bytes whole = Model::ConvertThroughDispatch(pair.dstPixel, pair.dstType,
                                                          pair.srcPixel, pair.srcType, src, count);
        Bytes pieces(count * dstBytes);
        // Converts consecutive slices of at most kPiece pixels; the last slice takes the
        // remainder, count - done.
        for (std::size_t done = 0; done < count; done += kPiece) {
            const int n = static_cast<int>(std::min(kPiece, count - done));
            const CVtImageFormat dstFormat(n, 1, pair.dstPixel, pair.dstType);
            const CVtImageFormat srcFormat(n, 1, pair.srcPixel, pair.srcType);
            ASSERT_TRUE(ConvertPixels(pieces.data() + done * dstBytes, src.data() + done * srcBytes,
                                      &dstFormat, &srcFormat));
        }
        // The whole conversion and the converted pieces must match byte for byte.
        EXPECT_TRUE(whole == pieces) << pair.dstPixel << " " << pair.dstType << " from "
                                     << pair.srcPixel << " " << pair.srcType;
    }
}

// Changes of both layout and type from Float convert in chunks; across the chunks' seams and in
// the last partial chunk they match the model.
TEST(ConvertPixels, FloatIntoAnotherLayoutMatchesTheModelAcrossChunks)
{
    // The source type is always Float; only the source layout varies.
    struct SCase
    {
        EPixelType::ID dstPixel;
        EDataType::ID dstType;
        EPixelType::ID srcPixel;
    };
    const SCase cases[] = {
        {EPixelType::BGRA, EDataType::UByte, EPixelType::RGB},
        {EPixelType::Luminance, EDataType::Byte, EPixelType::RGBA},
        {EPixelType::RGB, EDataType::UShort, EPixelType::Luminance},
        {EPixelType::BGR, EDataType::Short, EPixelType::LuminanceAlpha},
    };
    // A pool of 4 x kChunkPixels Float elements from the model, copied into each source.
    const Bytes sample = Model::SampleElements(EDataType::Float, 4 * Conversion::kChunkPixels);
    for (const SCase& c : cases) {
        const std::size_t srcBytes = Model::PixelBytes(c.srcPixel, EDataType::Float);
        // Two full chunks plus 13 pixels: two chunk seams and a partial last chunk.
        const std::size_t count = 2 * Conversion::kChunkPixels + 13;
        Bytes src(count * srcBytes);
        // i steps by 4 and sample.size() is a multiple of 4, so i * 7 % size always lands on an
        // element boundary. For example, i = 8 copies the float at byte 56.
        for (std::size_t i = 0; i < src.size(); i += 4)
            std::memcpy(&src[i], &sample[i * 7 % sample.size()], 4);
        const Bytes expected =
            Model::Convert(c.dstPixel, c.dstType, c.srcPixel, EDataType::Float, src, count);
        const Bytes actual = Model::ConvertThroughDispatch(c.dstPixel, c.dstType, c.srcPixel,
                                                           EDataType::Float, src, count);
        ASSERT_EQ(actual.size(), expected.size());
        // Types differ here, so the fourth argument is false. A match means the first difference
        // index equals count x the destination's channel count.
        ASSERT_EQ(Model::FirstDifferentElement(c.dstType, actual, expected, false),
                  count * Model::FindLayout(c.dstPixel)->channels.size())
            << c.dstPixel << " " << c.dstType << " from " << c.srcPixel;
    }
}

// Images for the image-level entry points.
class ConvertType : public ::testing::Test
{
protected:
    // Creates the image, then sets byte i to seed + 31 * i, truncated to 8 bits. Different seeds
    // give different contents.
    static void Fill(CVtImage& image, int width, int height, EPixelType::ID pixel,
                     EDataType::ID data, unsigned char seed)
    {
        ASSERT_TRUE(image.Create(width, height, pixel, data));
        auto* bytes = static_cast<unsigned char*>(image.GetDataPtr());
        for (unsigned i = 0; i < image.GetByteCount(); ++i)
            bytes[i] = static_cast<unsigned char>(seed + 31 * i);
    }

    // Copies every data byte so that images can be compared after a call.
    static Bytes Content(const IImage& image)
    {
        const auto* bytes = static_cast<const unsigned char*>(image.GetDataPtr());
        return Bytes(bytes, bytes + image.GetByteCount());
    }

    // Fails the test if the image is invalid, then compares the whole format: size, layout and
    // type.
    static void ExpectFormat(const IImage& image, int width, int height, EPixelType::ID pixel,
                             EDataType::ID data)
    {
        ASSERT_TRUE(image.IsValid());
        EXPECT_EQ(*image.GetFormat(), CVtImageFormat(width, height, pixel, data));
    }
};

// Equal source and target formats, Bayer and Double included, must give an exact copy.
TEST_F(ConvertType, CopiesAnEqualFormatBitForBit)
{
    for (EPixelType::ID pixel : {EPixelType::BayerRG, EPixelType::RGBA, EPixelType::Luminance})
        for (EDataType::ID data : {EDataType::UShort, EDataType::Float, EDataType::Double}) {
            CVtImage src;
            CVtImage dst;
            Fill(src, 5, 3, pixel, data, 9);
            ASSERT_TRUE(CVtImage::ConvertType(&dst, &src, pixel, data, true));
            ExpectFormat(dst, 5, 3, pixel, data);
            EXPECT_EQ(Content(dst), Content(src));
        }
}

// With the create flag the destination takes the source size and the requested types, whatever
// format it had before.
TEST_F(ConvertType, ConvertsIntoANewImageOfTheSourceSize)
{
    CVtImage src;
    ASSERT_TRUE(
        src.Create(2, 1, EPixelType::RGB, EDataType::UByte, Bytes{10, 20, 30, 1, 2, 3}.data()));
    CVtImage dst;
    Fill(dst, 7, 9, EPixelType::Luminance, EDataType::Double, 1); // replaced, whatever it was
    ASSERT_TRUE(CVtImage::ConvertType(&dst, &src, EPixelType::BGRA, EDataType::UByte, true));
    ExpectFormat(dst, 2, 1, EPixelType::BGRA, EDataType::UByte);
    // RGB (10, 20, 30) becomes BGRA (30, 20, 10, 255): channels are reordered, and alpha is set to
    // the UByte maximum.
    EXPECT_EQ(Content(dst), (Bytes{30, 20, 10, 255, 3, 2, 1, 255}));
}

// A Bayer source must give the same bytes as a Luminance source with identical raw values.
TEST_F(ConvertType, BayerSourceReadsAsLuminance)
{
    const uint16_t raw[] = {0, 1, 32768, 65535, 257, 4242};
    CVtImage bayer;
    CVtImage grey;
    ASSERT_TRUE(bayer.Create(3, 2, EPixelType::BayerGB, EDataType::UShort, raw));
    ASSERT_TRUE(grey.Create(3, 2, EPixelType::Luminance, EDataType::UShort, raw));
    CVtImage fromBayer;
    CVtImage fromGrey;
    ASSERT_TRUE(
        CVtImage::ConvertType(&fromBayer, &bayer, EPixelType::Luminance, EDataType::Float, true));
    ASSERT_TRUE(
        CVtImage::ConvertType(&fromGrey, &grey, EPixelType::Luminance, EDataType::Float, true));
    EXPECT_EQ(Content(fromBayer), Content(fromGrey));
    // raw[2] = 32768 normalises to 32768 / 65535 as a float.
    EXPECT_EQ(static_cast<const float*>(fromBayer.GetDataPtr())[2], float(32768.0 / 65535.0));

    CVtImage rgb;
    // Each Bayer value is repeated into R, G and B; UShort to UShort keeps the value.
    ASSERT_TRUE(CVtImage::ConvertType(&rgb, &bayer, EPixelType::RGB, EDataType::UShort, true));
    const auto* pixels = static_cast<const uint16_t*>(rgb.GetDataPtr());
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(pixels[3 * i + c], raw[i]);
}

TEST_F(ConvertType, EmptySourceOrSameImageLeavesTheDestinationAsItWas)
{
    // Both create modes must leave the destination as it was.
    for (bool create : {true, false}) {
        CVtImage empty;
        CVtImage dst;
        Fill(dst, 4, 2, EPixelType::RGB, EDataType::UByte, 3);
        const Bytes before = Content(dst);
        EXPECT_FALSE(
            CVtImage::ConvertType(&dst, &empty, EPixelType::RGB, EDataType::UByte, create));
        ExpectFormat(dst, 4, 2, EPixelType::RGB, EDataType::UByte);
        EXPECT_EQ(Content(dst), before);

        // Converting an image into itself is refused even when the target format differs.
        EXPECT_FALSE(CVtImage::ConvertType(&dst, &dst, EPixelType::RGB, EDataType::UByte, create));
        EXPECT_FALSE(CVtImage::ConvertType(&dst, &dst, EPixelType::BGR, EDataType::Short, create));
        ExpectFormat(dst, 4, 2, EPixelType::RGB, EDataType::UByte);
        EXPECT_EQ(Content(dst), before);

        // Null destination or source pointers are refused.
        EXPECT_FALSE(
            CVtImage::ConvertType(nullptr, &dst, EPixelType::RGB, EDataType::UByte, create));
        EXPECT_FALSE(
            CVtImage::ConvertType(&dst, nullptr, EPixelType::RGB, EDataType::UByte, create));
    }
}

// Without the create flag the destination must already have exactly the source's size and the
// requested types; anything else is refused before a byte is written.
TEST_F(ConvertType, WithoutCreateTheDestinationMustFitExactly)
{
    CVtImage src;
    Fill(src, 4, 3, EPixelType::Luminance, EDataType::UByte, 5);
    struct SDestination
    {
        int width, height;
        EPixelType::ID pixel;
        EDataType::ID data;
    };
    // Every entry differs from the source's 4 x 3 size or from the requested RGB UShort.
    const SDestination wrong[] = {
        {2, 3, EPixelType::RGB, EDataType::UShort},  // too small
        {4, 2, EPixelType::RGB, EDataType::UShort},  // too small
        {3, 4, EPixelType::RGB, EDataType::UShort},  // same pixel count, other shape
        {8, 6, EPixelType::RGB, EDataType::UShort},  // larger
        {4, 3, EPixelType::RGBA, EDataType::UShort}, // other layout
        {4, 3, EPixelType::RGB, EDataType::UByte},   // other type
    };
    for (const SDestination& d : wrong) {
        CVtImage dst;
        Fill(dst, d.width, d.height, d.pixel, d.data, 1);
        const Bytes before = Content(dst);
        EXPECT_FALSE(CVtImage::ConvertType(&dst, &src, EPixelType::RGB, EDataType::UShort, false));
        ExpectFormat(dst, d.width, d.height, d.pixel, d.data);
        EXPECT_EQ(Content(dst), before);
    }
    // An empty destination without the create flag is refused and stays invalid.
    CVtImage empty;
    EXPECT_FALSE(CVtImage::ConvertType(&empty, &src, EPixelType::RGB, EDataType::UShort, false));
    EXPECT_FALSE(empty.IsValid());

    // This destination fits exactly, so the call must succeed and fill every channel.
    CVtImage dst;
    Fill(dst, 4, 3, EPixelType::RGB, EDataType::UShort, 1);
    ASSERT_TRUE(CVtImage::ConvertType(&dst, &src, EPixelType::RGB, EDataType::UShort, false));
    const auto* in = static_cast<const uint8_t*>(src.GetDataPtr());
    const auto* out = static_cast<const uint16_t*>(dst.GetDataPtr());
    for (int i = 0; i < 12; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out[3 * i + c], 257 * in[i]);
}

// A refused pair leaves no image whose pixels were never written.
TEST_F(ConvertType, RefusedConversionLeavesNoUninitialisedImage)
{
    // A BayerRG UByte source, converted below into destinations that must all be refused.
    CVtImage src;
    Fill(src, 4, 4, EPixelType::BayerRG, EDataType::UByte, 2);
    const struct
    {
        EPixelType::ID pixel;
        EDataType::ID data;
    } refused[] = {
        {EPixelType::BayerGR, EDataType::UByte}, // a Bayer layout is never a destination
        {EPixelType::BayerRG, EDataType::UShort},
        {EPixelType::ID(0x1234), EDataType::UByte}, // no such layout: Create fails
        {EPixelType::RGB, EDataType::ID(0x1407)},   // no such type: Create fails
    };
    for (const auto& r : refused) {
        CVtImage dst;
        Fill(dst, 2, 2, EPixelType::RGB, EDataType::Float, 1);
        // With the create flag a refused conversion leaves dst invalid with no data pointer, not
        // holding its old 2 x 2 RGB Float image.
        EXPECT_FALSE(CVtImage::ConvertType(&dst, &src, r.pixel, r.data, true));
        EXPECT_FALSE(dst.IsValid());
        EXPECT_EQ(dst.GetDataPtr(), nullptr);
    }
    // Without the create flag the prepared destination keeps its contents.
    CVtImage dst;
    // This destination has the source size and the requested types, so only the Bayer destination
    // layout makes the call fail.
    Fill(dst, 4, 4, EPixelType::BayerGR, EDataType::UByte, 8);
    const Bytes before = Content(dst);
    EXPECT_FALSE(CVtImage::ConvertType(&dst, &src, EPixelType::BayerGR, EDataType::UByte, false));
    ExpectFormat(dst, 4, 4, EPixelType::BayerGR, EDataType::UByte);
    EXPECT_EQ(Content(dst), before);
}

// An image class that reports a negative width.
class CNegativeWidthImage : public CVtImage
{
public:
    // Only the reported size is wrong; Fill still allocates real 4 x 3 data.
    void GetSize(int* width, int* height) const override
    {
        *width = -4;
        *height = 3;
    }
};

TEST_F(ConvertType, RefusesANegativeSize)
{
    CNegativeWidthImage src;
    // The stored buffer is 4 x 3, so the refusal depends on the size that GetSize reports.
    Fill(src, 4, 3, EPixelType::Luminance, EDataType::UByte, 1);
    for (bool create : {true, false}) {
        CVtImage dst;
        Fill(dst, 4, 3, EPixelType::Luminance, EDataType::Float, 6);
        const Bytes before = Content(dst);
        EXPECT_FALSE(
            CVtImage::ConvertType(&dst, &src, EPixelType::Luminance, EDataType::Float, create));
        EXPECT_EQ(Content(dst), before);
    }
}

TEST(ConvertToLuminanceFloat, CopiesOrConvertsIntoLuminanceFloat)
{
    // A Luminance Float source is copied bit for bit, NaN payloads included.
    const uint32_t bits[] = {0x7FA00001u, 0x80000000u, 0x3F800000u, 0xFFC12345u};
    CVtImage floats;
    ASSERT_TRUE(floats.Create(2, 2, EPixelType::Luminance, EDataType::Float, bits));
    CVtImage dst;
    // A 9 x 9 RGBA Double destination is replaced by the 2 x 2 Luminance Float result.
    ASSERT_TRUE(dst.Create(9, 9, EPixelType::RGBA, EDataType::Double));
    ASSERT_TRUE(ConvertToLuminanceFloat(&dst, &floats));
    EXPECT_EQ(*dst.GetFormat(), CVtImageFormat(2, 2, EPixelType::Luminance, EDataType::Float));
    // Compared with memcmp rather than float equality, because NaN values never compare equal.
    EXPECT_EQ(std::memcmp(dst.GetDataPtr(), bits, sizeof bits), 0);

    // Any other source is converted: the red channel, normalised.
    const uint16_t rgb[] = {65535, 0, 0, 32768, 1, 1, 0, 65535, 65535};
    CVtImage colour;
    ASSERT_TRUE(colour.Create(3, 1, EPixelType::RGB, EDataType::UShort, rgb));
    ASSERT_TRUE(ConvertToLuminanceFloat(&dst, &colour));
    EXPECT_EQ(*dst.GetFormat(), CVtImageFormat(3, 1, EPixelType::Luminance, EDataType::Float));
    const auto* l = static_cast<const float*>(dst.GetDataPtr());
    EXPECT_EQ(l[0], 1.0f);
    // 32768 / 65535 normalised, with the same expected value as the Bayer test.
    EXPECT_EQ(l[1], float(32768.0 / 65535.0));
    EXPECT_EQ(l[2], 0.0f);
}

// Both refusals must leave the RGB UByte destination as it was.
TEST(ConvertToLuminanceFloat, RefusesAnEmptySourceOrTheSameImage)
{
    CVtImage empty;
    CVtImage dst;
    ASSERT_TRUE(dst.Create(2, 2, EPixelType::RGB, EDataType::UByte, Bytes(12, 4).data()));
    EXPECT_FALSE(ConvertToLuminanceFloat(&dst, &empty));
    EXPECT_FALSE(ConvertToLuminanceFloat(&dst, &dst));
    EXPECT_EQ(*dst.GetFormat(), CVtImageFormat(2, 2, EPixelType::RGB, EDataType::UByte));
    // Byte 11 is the last of the 12 bytes set to 4, so the data is unchanged up to its end.
    EXPECT_EQ(static_cast<const unsigned char*>(dst.GetDataPtr())[11], 4);
}

} // namespace
} // namespace Vt
