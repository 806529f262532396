#include "Vt/CPopulatingAllocator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtImage.h"

namespace Vt {
namespace {

// Populating changes no byte: not the pattern in a block that starts and ends inside pages, not
// the bytes around it.
TEST(PopulatePages, KeepsTheContentOfUnalignedBlocks)
{
    std::vector<uint8_t> bytes(3 * kPopulateMinBytes + 100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 4099);
    const std::vector<uint8_t> before = bytes;
    PopulatePages(bytes.data() + 37, bytes.size() - 60);
    PopulatePages(bytes.data() + 5, 100); // below the size it acts on
    PopulatePages(nullptr, bytes.size());
    EXPECT_EQ(bytes, before);
}

// Large blocks the library allocates keep their contracts: a new array holds zeros, a grown one
// its old elements and zeros (also where its storage was written before), an image the pixels it
// was created from.
TEST(PopulatePages, LargeArraysAndImagesKeepTheirContent)
{
    const size_t count = 2 * kPopulateMinBytes + 3;
    CVtArrayUChar array;
    array.New(count);
    const auto* data = static_cast<const uint8_t*>(array.GetDataPtr());
    EXPECT_TRUE(std::all_of(data, data + count, [](uint8_t b) { return b == 0; }));
    static_cast<uint8_t*>(array.GetDataPtr())[count - 1] = 7;
    array.Resize(2 * count);
    data = static_cast<const uint8_t*>(array.GetDataPtr());
    EXPECT_EQ(data[count - 1], 7);
    EXPECT_TRUE(std::all_of(data + count, data + 2 * count, [](uint8_t b) { return b == 0; }));
    // Storage written once comes back as zeros, after shrinking and after New.
    std::fill_n(static_cast<uint8_t*>(array.GetDataPtr()), 2 * count, uint8_t{9});
    array.Resize(count / 2);
    array.Resize(2 * count);
    data = static_cast<const uint8_t*>(array.GetDataPtr());
    EXPECT_EQ(data[count / 2 - 1], 9);
    EXPECT_TRUE(std::all_of(data + count / 2, data + 2 * count, [](uint8_t b) { return b == 0; }));
    std::fill_n(static_cast<uint8_t*>(array.GetDataPtr()), 2 * count, uint8_t{9});
    array.New(2 * count);
    data = static_cast<const uint8_t*>(array.GetDataPtr());
    EXPECT_TRUE(std::all_of(data, data + 2 * count, [](uint8_t b) { return b == 0; }));

    std::vector<uint8_t> pixels(1024 * 1024 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i % 251);
    CVtImage image;
    ASSERT_TRUE(image.Create(1024, 1024, EPixelType::RGB, EDataType::UByte, pixels.data()));
    const auto* stored = static_cast<const uint8_t*>(image.GetDataPtr());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), stored));
}

} // namespace
} // namespace Vt
