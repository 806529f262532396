/*
 * Checks that CFx3Image::Parse reads back what Compose writes and refuses damaged images.
 * SampleImage composes two sections and an entry address. One test parses it whole, one parses
 * every shorter prefix, and one parses copies with a single byte changed in the header, in a data
 * byte or in the last byte.
 */
#include "usb/CFx3Image.h"

#include <gtest/gtest.h>

namespace Vt::Kelvane::Usb {
namespace {

std::vector<uint8_t> SampleImage()
{
    std::vector<CFx3Image::SSection> sections(2);
    sections[0].address = 0x40000000;
    for (int i = 0; i < 6000; ++i)
        sections[0].data.push_back(static_cast<uint8_t>(i * 13));
    sections[1].address = 0x40010000;
    sections[1].data = {1, 2, 3, 4, 5, 6, 7, 8};
    return CFx3Image::Compose(sections, 0x40000010);
}

TEST(CFx3Image, ParsesWhatComposeWrites)
{
    std::string error;
    const auto image = CFx3Image::Parse(SampleImage(), &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->Sections().size(), 2u);
    EXPECT_EQ(image->Sections()[0].address, 0x40000000u);
    EXPECT_EQ(image->Sections()[0].data.size(), 6000u);
    EXPECT_EQ(image->Sections()[1].data[7], 8);
    EXPECT_EQ(image->Entry(), 0x40000010u);
}

TEST(CFx3Image, RefusesEveryTruncation)
{
    const auto bytes = SampleImage();
    // Every length from zero up to one byte short must be refused, and these calls pass a null
    // error pointer.
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(CFx3Image::Parse(std::span(bytes.data(), n), nullptr));
    }
}

TEST(CFx3Image, RefusesBadHeaderAndChecksum)
{
    struct SCase
    {
        const char* name;
        size_t at;
        uint8_t value;
    };
    const auto good = SampleImage();
    // The checksum case flips the lowest bit of the last byte, and the data word case flips the
    // top bit of byte 20.
    const SCase cases[] = {
        {"signature", 0, 'X'},
        {"not executable", 2, 0x01},
        {"image type", 3, 0xB2},
        {"checksum", good.size() - 1, static_cast<uint8_t>(good.back() ^ 1)},
        {"data word", 20, static_cast<uint8_t>(good[20] ^ 0x80)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        bytes[c.at] = c.value;
        std::string error;
        EXPECT_FALSE(CFx3Image::Parse(bytes, &error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace Vt::Kelvane::Usb
