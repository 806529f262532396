#include "CodecSupport.h"

#include <algorithm>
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
#include "Vt/Testing/CScopedEnv.h"

namespace Vt::Codec {
namespace {

using namespace Testing;
using Vt::Testing::CScopedEnv;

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
    const struct
    {
        const char* file;
        std::function<std::unique_ptr<IImageCodec>()> create;
    } cases[] = {
        {"rgb24.bmp", [] { return std::make_unique<CBmp>(); }},
        {"rgb8.png", [] { return std::make_unique<CPng>(); }},
        {"rgb.jpg", [] { return std::make_unique<CJpg>(); }},
        {"rgb.jp2", [] { return std::make_unique<CJ2k>(); }},
        {"nosampleformat.tif", [] { return std::make_unique<CTiff>(); }},
        {"bayer16.dng", [] { return std::make_unique<CDng>(); }},
    };
    // Every fixture is 8 x 6 pixels.
    const std::string refusal =
        "Image of 8 x 6 pixels is above the limit of 47 pixels (VT_MAX_IMAGE_PIXELS)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto codec = c.create();
        const Bytes stream = ReadFile(DataFile(c.file));
        {
            CScopedEnv setting("VT_MAX_IMAGE_PIXELS", "47");
            const auto messages = DecodeMessages(*codec, stream);
            EXPECT_NE(std::find(messages.begin(), messages.end(), refusal), messages.end())
                << ::testing::PrintToString(messages);
        }
        CScopedEnv setting("VT_MAX_IMAGE_PIXELS", "0x30");
        CVtImage image;
        Decode(*codec, stream, image);
        EXPECT_EQ(image.GetPixelCount(), 48u);
    }
}

} // namespace
} // namespace Vt::Codec
