/*
 * Tests the support code that all codecs share. This covers the pixel limit read from
 * VT_MAX_IMAGE_PIXELS, the COutputStream that encoders write through, and how encoders and
 * decoders reuse the caller's blocks and images. The fixture and encoder tables let one test body
 * run over each codec. The environment variable is set through a CScopedEnv object held for a
 * scope. LimitedBlock's allocator caps the bytes a block may hold through a static limit that
 * tests change and must set back.
 */
#include "CodecSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "Vt/Codec/CBmp.h"
#include "Vt/Codec/CDng.h"
#include "Vt/Codec/CJ2k.h"
#include "Vt/Codec/CJpg.h"
#include "Vt/Codec/CPng.h"
#include "Vt/Codec/CTiff.h"
#include "Vt/Testing/CLimitedAllocator.h"
#include "Vt/Testing/CScopedEnv.h"

namespace Vt::Codec {
namespace {

using namespace Testing;
using Vt::Testing::CScopedEnv;
using LimitedBlock = CVtArrayBase<unsigned char, Vt::Testing::CLimitedAllocator<unsigned char>>;

// One small fixture file for each decoder.
const struct
{
    const char* file;
    // A factory rather than an instance, so every test gets a fresh codec.
    std::function<std::unique_ptr<IImageCodec>()> create;
} kDecoderFixtures[] = {
    {"rgb24.bmp", [] { return std::make_unique<CBmp>(); }},
    {"rgb8.png", [] { return std::make_unique<CPng>(); }},
    {"rgb.jpg", [] { return std::make_unique<CJpg>(); }},
    {"rgb.jp2", [] { return std::make_unique<CJ2k>(); }},
    {"nosampleformat.tif", [] { return std::make_unique<CTiff>(); }},
    {"bayer16.dng", [] { return std::make_unique<CDng>(); }},
};


// Every encoder of ours but DNG's, with the text its failures are wrapped in.
struct SEncoderCase
{
    const char* name;
    std::function<std::unique_ptr<IImageCodec>()> create;
    // The first message expected when an encode fails; J2K wraps its failures in different text
    // from the others.
    const char* wrapper;
};
const SEncoderCase kEncoders[] = {
    {"bmp", [] { return std::make_unique<CBmp>(); }, "Error encoding image"},
    {"png", [] { return std::make_unique<CPng>(); }, "Error encoding image"},
    {"jpg", [] { return std::make_unique<CJpg>(); }, "Error encoding image"},
    {"j2k", [] { return std::make_unique<CJ2k>(); }, "Error compressing data buffer"},
    {"tif", [] { return std::make_unique<CTiff>(); }, "Error encoding image"},
};

TEST(MaxImagePixels, TakesADecimalOrHexadecimalNumberAndNothingElse)
{
    const struct
    {
        const char* value;
        uint64_t limit;
    } cases[] = {
        {nullptr, kDefaultMaxImagePixels},
        {"", kDefaultMaxImagePixels},
        {"1000", 1000},
        {"010", 10},
        {"0x400", 0x400},
        {"0XfF", 0xFF},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", kDefaultMaxImagePixels},
        {"0", kDefaultMaxImagePixels},
        {"0x", kDefaultMaxImagePixels},
        {"-5", kDefaultMaxImagePixels},
        {"+5", kDefaultMaxImagePixels},
        {" 5", kDefaultMaxImagePixels},
        {"5 ", kDefaultMaxImagePixels},
        {"5k", kDefaultMaxImagePixels},
        {"0x1g", kDefaultMaxImagePixels},
    };
    // A value must be wholly a decimal number or a 0x/0X hexadecimal one that fits in 64 bits and
    // is not zero; anything else falls back to the default. A leading 0 does not mean octal (010
    // is 10), 2^64 overflows by one, and signs, spaces and suffixes are refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        CScopedEnv setting("VT_MAX_IMAGE_PIXELS", c.value);
        EXPECT_EQ(MaxImagePixels(), c.limit);
    }
    // Well above the largest camera frame.
    EXPECT_GT(kDefaultMaxImagePixels, uint64_t{7716} * 5364 * 4);
}

TEST(MaxImagePixels, EveryDecoderRefusesImagesAboveTheLimit)
{
    // Every fixture is 8 x 6 pixels.
    const std::string refusal =
        "Image of 8 x 6 pixels is above the limit of 47 pixels (VT_MAX_IMAGE_PIXELS)";
    for (const auto& c : kDecoderFixtures) {
        SCOPED_TRACE(c.file);
        const auto codec = c.create();
        const Bytes stream = ReadFile(DataFile(c.file));
        {
            CScopedEnv setting("VT_MAX_IMAGE_PIXELS", "47");
            const auto messages = DecodeMessages(*codec, stream);
            // Codec-specific messages may wrap the refusal, so it is looked for anywhere in the
            // list.
            EXPECT_NE(std::find(messages.begin(), messages.end(), refusal), messages.end())
                << ::testing::PrintToString(messages);
        }
        CScopedEnv setting("VT_MAX_IMAGE_PIXELS", "0x30");
        CVtImage image;
        Decode(*codec, stream, image);
        EXPECT_EQ(image.GetPixelCount(), 48u);
    }
}

TEST(COutputStream, WritesInPlaceGrowsGeometricallyAndCutsTheBlockToTheStream)
{
    // Earlier content of a reused block is neither kept in the stream nor left in a gap.
    CVtArrayUChar block;
    block.New(16);
    // The block already holds 16 bytes of old content, which the stream must not let through.
    std::memset(block.GetDataPtr(), 0xEE, 16);
    {
        COutputStream stream(block, 4);
        // The stream starts from the block's existing 16 bytes, since they exceed the 4 asked for.
        EXPECT_EQ(stream.Capacity(), 16u);
        ASSERT_TRUE(stream.WriteAt(0, "ab", 2));
        ASSERT_TRUE(stream.WriteAt(5, "cd", 2));
        ASSERT_TRUE(stream.WriteAt(1, "X", 1));
        // Length is the furthest end written, 5 + 2 = 7; the write at 1 lands inside, and bytes 2
        // to 4, never written, read as 0 rather than 0xEE.
        EXPECT_EQ(stream.Length(), 7u);
        stream.Finish();
    }
    EXPECT_EQ(ToBytes(block), (Bytes{'a', 'X', 0, 0, 0, 'c', 'd'}));

    // Byte by byte, the block is resized a few times only.
    {
        COutputStream stream(block, 0);
        size_t resizes = 0;
        for (size_t i = 0; i < 100000; ++i) {
            const size_t capacity = stream.Capacity();
            ASSERT_TRUE(stream.WriteAt(i, "z", 1));
            resizes += stream.Capacity() != capacity ? 1 : 0;
        }
        // Growth by a factor needs about log2(100000), roughly 17 resizes for 100000 one-byte
        // writes; growth by a fixed step would need far more.
        EXPECT_LE(resizes, 20u);
        stream.Finish();
    }
    // Finish cut the block to exactly the bytes written.
    EXPECT_EQ(block.Length(), 100000u);

    // An unfinished stream leaves the block empty.
    {
        COutputStream stream(block, 0);
        ASSERT_TRUE(stream.WriteAt(0, "abc", 3));
    }
    // Without Finish, destroying the stream leaves the block with length 0 rather than the 3 bytes
    // written.
    EXPECT_EQ(block.Length(), 0u);
}

TEST(COutputStream, TakesBytesMadeInTheBlockItself)
{
    CVtArrayUChar block;
    COutputStream stream(block, 8);
    ASSERT_TRUE(stream.WriteAt(0, "ab", 2));
    // Made at the stream's end, where they are written: kept as they are.
    std::memcpy(stream.Data() + 2, "cd", 2);
    ASSERT_TRUE(stream.WriteAt(2, stream.Data() + 2, 2));
    // Made beyond the end and written further on, past a gap and the block's room: moved, though
    // the block grows meanwhile.
    std::memcpy(stream.Data() + 4, "efgh", 4);
    // The source points into the block's own storage; writing 4 bytes at 6 needs room beyond the 8
    // reserved, and the expected bytes show the data arrives intact even if the block is
    // reallocated.
    ASSERT_TRUE(stream.WriteAt(6, stream.Data() + 4, 4));
    EXPECT_GE(stream.Capacity(), 10u);
    stream.Finish();
    EXPECT_EQ(ToBytes(block), (Bytes{'a', 'b', 'c', 'd', 0, 0, 'e', 'f', 'g', 'h'}));
}

TEST(COutputStream, AnswersFalseWhenTheBlockCannotGrow)
{
    LimitedBlock block;
    COutputStream stream(block, 16);
    ASSERT_TRUE(stream.WriteAt(0, "ab", 2));
    // The allocator's default cap; asking for one byte more must fail by returning false.
    const size_t limit = Vt::Testing::CLimitedAllocator<unsigned char>::kLimitBytes;
    EXPECT_FALSE(stream.Reserve(limit + 1));
    // One byte at offset limit needs limit + 1 bytes; an offset of UINT64_MAX plus 2 bytes wraps
    // past 64 bits, and both must be refused.
    EXPECT_FALSE(stream.WriteAt(limit, "x", 1));
    EXPECT_FALSE(stream.WriteAt(UINT64_MAX, "xy", 2));
    stream.Finish();
    // Failed calls keep the bytes already written, and Finish still cuts the block to them.
    EXPECT_EQ(ToBytes(block), (Bytes{'a', 'b'}));
}

TEST(Encoders, WriteExactlyTheirStreamIntoAReusedBlock)
{
    const auto large = MakeImage<uint8_t>(64, 48, EPixelType::RGB, EDataType::UByte, Noise);
    const auto small = MakeImage<uint8_t>(9, 7, EPixelType::RGB, EDataType::UByte, Noise);
    for (const SEncoderCase& c : kEncoders) {
        SCOPED_TRACE(c.name);
        const auto codec = c.create();
        CVtArrayUChar block;
        // The large image's stream leaves the block longer than the small one; the second encode
        // must cut it to exactly its own length.
        codec->Encode(block, *large);
        codec->Encode(block, *small);
        EXPECT_EQ(ToBytes(block), Encode(*codec, *small));
    }
}

TEST(Encoders, FailCleanlyWhenTheBlockCannotHoldTheStream)
{
    // Noise: every stream is about as large as the raw image, which needs a few block sizes.
    const auto image = MakeImage<uint8_t>(512, 256, EPixelType::RGB, EDataType::UByte, Noise);
    size_t& limit = Vt::Testing::CLimitedAllocator<unsigned char>::s_limitBytes;
    for (const SEncoderCase& c : kEncoders) {
        SCOPED_TRACE(c.name);
        const auto codec = c.create();
        // Each codec's real stream length is measured first, then the cap is set one byte short so
        // that the final growth fails.
        const size_t length = Encode(*codec, *image).size();
        limit = length - 1;
        LimitedBlock block;
        const auto messages = Vt::Testing::ThrownMessages([&] { codec->Encode(block, *image); });
        // The static cap is restored before the assertions, which may return early and would
        // otherwise leave it low for later codecs and tests.
        limit = Vt::Testing::CLimitedAllocator<unsigned char>::kLimitBytes;
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front(), c.wrapper);
        // A failed encode must leave the block empty, not holding a partial stream.
        EXPECT_EQ(block.Length(), 0u);
    }
}

TEST(Decoders, DecodeIntoTheBufferTheDestinationAlreadyHas)
{
    for (const auto& c : kDecoderFixtures) {
        SCOPED_TRACE(c.file);
        const auto codec = c.create();
        const Bytes stream = ReadFile(DataFile(c.file));
        CVtImage image;
        Decode(*codec, stream, image);
        CVtImage first;
        ASSERT_TRUE(first.CopyFrom(image));
        const void* buffer = image.GetDataPtr();
        // Zeroing the pixels shows that the second decode rewrites every byte in the existing
        // buffer rather than the first result simply remaining.
        std::memset(image.GetDataPtr(), 0, image.GetByteCount());
        Decode(*codec, stream, image);
        EXPECT_EQ(image.GetDataPtr(), buffer);
        EXPECT_TRUE(SamePixels(image, first));
    }
}

} // namespace
} // namespace Vt::Codec
