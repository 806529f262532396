/*
 * Checks the flash firmware image: which sizes are valid, the layout of a new image, and the
 * information block that the last page points to at kInfo. That block holds a record version, a
 * 128-byte name at +8 and a serial number at +136, the image region's offset and length at +264
 * and +268, a version at +272, and further regions at +280 and +296. Le and PutLe read and patch
 * those little-endian fields directly, so each test can corrupt one field and see how GetImage,
 * the name setters, HoldsIdentity and Defect react. Version packing and comparison, and firmware
 * file name parsing, are tested as free functions.
 */
#include "device/CKelvaneFirmwareImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Vt::Kelvane {
namespace {

using Image = CKelvaneFirmwareImage;
// The information block offset that a new image stores in its last page, as the layout test below
// asserts.
constexpr uint32_t kInfo = 0x5F000;

// Reads count bytes little-endian; for example the bytes 00 F0 05 00 give 0x5F000.
uint64_t Le(std::span<const uint8_t> bytes, size_t at, unsigned count)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i)
        value |= uint64_t(bytes[at + i]) << (8 * i);
    return value;
}

// The inverse of Le: byte i takes bits 8*i to 8*i+7, and bits above count*8 are dropped.
void PutLe(std::span<uint8_t> bytes, size_t at, uint64_t value, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A new image with the image region at offset/length and version value.
Image Made(uint32_t offset, uint32_t length, uint64_t version = 1002003004)
{
    Image image(Image::kMinimumSize);
    PutLe(image.Bytes(), kInfo + 264, offset, 4);
    PutLe(image.Bytes(), kInfo + 268, length, 4);
    PutLe(image.Bytes(), kInfo + 272, version, 8);
    return image;
}

TEST(CKelvaneFirmwareImageTest, NewImageLayoutForValidSizesOnly)
{
    // Only 0x80000 and 0x100000 are tried as valid sizes. Smaller sizes, 0x40000 and one byte over
    // 0x80000 give an empty image.
    for (const uint32_t size : {0u, 0x7FFFFu, 0x40000u, 0x80001u})
        EXPECT_TRUE(Image(size).IsEmpty()) << size;
    for (const uint32_t size : {0x80000u, 0x100000u}) {
        const Image image(size);
        ASSERT_EQ(image.Size(), size);
        const auto bytes = image.Bytes();
        // The last page's offset field, 256 bytes before the end, points at kInfo in both sizes.
        EXPECT_EQ(Le(bytes, size - 256, 4), kInfo);
        EXPECT_EQ(Le(bytes, kInfo, 8), 1u);             // record version
        EXPECT_EQ(Le(bytes, kInfo + 280, 4), 0x7DF00u); // second region
        EXPECT_EQ(Le(bytes, kInfo + 296, 4), 0x60000u); // third region
        // These are the first bytes of the name, the serial number, the image region's offset and
        // length, the version, and the two fields at +312 and +316; all start at zero, while the
        // bytes around the block stay 0xFF.
        for (const size_t zero : {8u, 136u, 264u, 268u, 272u, 312u, 316u})
            EXPECT_EQ(bytes[kInfo + zero], 0) << zero;
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[kInfo - 1], 0xFF);
        EXPECT_EQ(bytes[kInfo + 320], 0xFF);
        EXPECT_EQ(bytes[size - 1], 0xFF);
        // A new image carries no version yet: it may not be written.
        EXPECT_STREQ(image.Defect(), "invalid firmware version");
    }
    // From bytes: kept as they are, empty for a length that is no valid size.
    std::vector<uint8_t> bytes(0x80000, 0x5A);
    EXPECT_EQ(Image(std::span<const uint8_t>(bytes)).Bytes()[1234], 0x5A);
    bytes.pop_back();
    // One byte short of a valid size, so the bytes are refused.
    EXPECT_TRUE(Image(std::span<const uint8_t>(bytes)).IsEmpty());
}

TEST(CKelvaneFirmwareImageTest, GetImageCopiesOnlyARegionInsideTheImage)
{
    Image image = Made(0x1000, 0x300, 7008009010);
    for (uint32_t i = 0; i < 0x300; ++i)
        image.Bytes()[0x1000 + i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> region;
    SFirmwareVersion version;
    ASSERT_TRUE(image.GetImage(&region, &version));
    ASSERT_EQ(region.size(), 0x300u);
    EXPECT_EQ(region[0x2FF], 0xFF);
    EXPECT_EQ(std::vector<uint32_t>(version.parts, version.parts + 4),
              (std::vector<uint32_t>{7, 8, 9, 10}));

    // An erased length, a region past the end and one whose end wraps around 32 bits.
    for (const auto& [offset, length] : {std::pair{0u, 0xFFFFFFFFu}, std::pair{0x7FF00u, 0x101u},
                                         std::pair{0xFFFFFF00u, 0x200u}}) {
        // The output is filled beforehand so that a failure can be seen to leave it unchanged.
        region.assign(3, 1);
        // In the last case, 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits, so a plain 32-bit sum
        // would appear to end inside the image; the second case ends at 0x80001, one byte past the
        // end.
        EXPECT_FALSE(Made(offset, length).GetImage(&region, &version)) << offset;
        EXPECT_EQ(region.size(), 3u);
    }
    EXPECT_FALSE(Image(0u).GetImage(&region, &version));
}

TEST(CKelvaneFirmwareImageTest, SetNameAndSerialNumber)
{
    Image image(Image::kMinimumSize);
    const std::string text(200, 'n');
    for (const auto setter : {&Image::SetName, &Image::SetSerialNumber}) {
        // Both fields are 128 bytes and must hold a terminating zero, so the longest text accepted
        // is 127 characters.
        const size_t field = kInfo + (setter == &Image::SetName ? 8 : 136);
        // Null text fails, as does a length of 128, which leaves no room for the terminator, and
        // so does any write to an empty image.
        EXPECT_FALSE((image.*setter)(nullptr, 4));
        EXPECT_FALSE((image.*setter)(text.c_str(), 128));
        EXPECT_FALSE((Image(0u).*setter)(text.c_str(), 4));
        ASSERT_TRUE((image.*setter)(text.c_str(), 127));
        EXPECT_EQ(image.Bytes()[field + 126], 'n');
        EXPECT_EQ(image.Bytes()[field + 127], 0);
        ASSERT_TRUE((image.*setter)("ab", 2)); // the rest of the field is cleared
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.Bytes()[field])), "ab");
        EXPECT_EQ(image.Bytes()[field + 126], 0);
    }
    // +264 follows the serial field (136 + 128) and +7 is the record version's last byte, just
    // before the name.
    EXPECT_EQ(image.Bytes()[kInfo + 264], 0); // the fields' neighbours are untouched
    EXPECT_EQ(image.Bytes()[kInfo + 7], 0);
}

// An identity is held only by a block whose record version shows and whose name and serial number
// are text: what erased or torn flash (0xFF) leaves is none.
TEST(CKelvaneFirmwareImageTest, HoldsIdentityOnlyWithTextInBothFields)
{
    struct SCase
    {
        const char* what;
        std::string name; // the 128-byte field's bytes; zeros follow
        bool text;
    };
    const SCase cases[] = {
        {"ASCII", "Q40 emulated", true},
        {"empty", "", true},
        {"UTF-8", "Kamera S\xC3\xBC" "d \xE2\x82\xAC \xF0\x9F\x93\xB7", true},
        {"erased", std::string(128, '\xFF'), false},
        {"torn after its start", "Q40 em" + std::string(122, '\xFF'), false},
        {"erased after the end", "Q40" + std::string(1, '\0') + std::string(124, '\xFF'), true},
        {"no end", std::string(128, 'A'), false},
        {"control character", "Q40\x01", false},
        {"delete", "Q40\x7F", false},
        {"lone continuation byte", "Q\x80", false},
        {"cut sequence", "Q\xE2\x82", false},
        {"overlong lead", "Q\xC0\xAF", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The field starts zeroed, so short names are followed by zeros, and the copy stops at 128
        // bytes.
        std::array<char, 128> field{};
        std::memcpy(field.data(), c.name.data(), std::min<size_t>(c.name.size(), field.size()));
        // The same bytes are judged on their own and then placed in each field of an otherwise
        // valid image, where HoldsIdentity must give the same verdict.
        EXPECT_EQ(IsText(field), c.text);
        for (const uint32_t offset : {Image::kNameOffset, Image::kSerialNumberOffset}) {
            Image image(Image::kMinimumSize);
            image.SetName("Q40", 3);
            image.SetSerialNumber("SN1", 3);
            std::memcpy(image.Bytes().data() + kInfo + offset, field.data(), field.size());
            EXPECT_EQ(image.HoldsIdentity(), c.text);
        }
    }
    Image image(Image::kMinimumSize);
    image.SetName("Q40", 3);
    image.SetSerialNumber("SN1", 3);
    EXPECT_TRUE(image.HoldsIdentity());
    PutLe(image.Bytes(), kInfo, 0xFFFFFFFF00000001, 8); // a torn record version shows
    EXPECT_TRUE(image.HoldsIdentity());
    // With all eight bytes 0xFF the record version reads as erased, and the identity is gone even
    // though both fields hold text.
    PutLe(image.Bytes(), kInfo, UINT64_MAX, 8);
    EXPECT_FALSE(image.HoldsIdentity());
    EXPECT_FALSE(Image(0).HoldsIdentity());
}

TEST(CKelvaneFirmwareImageTest, DefectNamesWhatMayNotBeWritten)
{
    EXPECT_EQ(Made(0, 0x5F000).Defect(), nullptr);
    EXPECT_EQ(Made(0x7FFFF, 1, 999999999999).Defect(), nullptr);
    struct SCase
    {
        size_t at;
        uint64_t value;
        unsigned count;
        const char* defect;
    };
    // Each case patches one field of a valid image: the last-page offset off by one, record
    // version 2, a region length past the end, a second region of 0x7DF00 + 0x2101 = 0x80001, a
    // third region offset of all ones, and versions that pack to 0 or have a part above 999.
    const SCase cases[] = {
        {0x80000 - 256, 0x5F001, 4, "no information block offset in the last page"},
        {kInfo, 2, 8, "unknown information block record version"},
        {kInfo + 268, 0x80001, 4, "a region reaches outside the image"},
        {kInfo + 284, 0x2101, 4, "a region reaches outside the image"}, // 0x7DF00 + 0x2101
        {kInfo + 296, 0xFFFFFFFF, 4, "a region reaches outside the image"},
        {kInfo + 272, 0, 8, "invalid firmware version"},
        {kInfo + 272, 1000000000000, 8, "invalid firmware version"}, // 1000.0.0.0
        {kInfo + 272, 0xFFFFFFFFFFFFFFFF, 8, "invalid firmware version"},
    };
    for (const SCase& c : cases) {
        Image image = Made(0, 0x1000);
        PutLe(image.Bytes(), c.at, c.value, c.count);
        EXPECT_STREQ(image.Defect(), c.defect) << std::hex << c.at << " " << c.value;
    }
    // An empty image has size 0, which fails the size rule first.
    EXPECT_STREQ(Image(0u).Defect(), "size is no power of two of at least 512 KiB");
}

SFirmwareVersion V(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return SFirmwareVersion{{a, b, c, d}};
}

TEST(CKelvaneFirmwareImageTest, VersionValuesAndComparison)
{
    EXPECT_EQ(V(1, 2, 3, 4).Value(), 1002003004u);
    EXPECT_EQ(V(999, 999, 999, 999).Value(), 999999999999u);
    EXPECT_EQ(V(1, 1000, 0, 0).Value(), 0u);
    EXPECT_EQ(V(0, 0, 0, 0xFFFFFFFF).Value(), 0u);
    struct SCase
    {
        SFirmwareVersion first, second;
        int result;
    };
    const SCase cases[] = {
        {V(1, 2, 3, 5), V(1, 2, 3, 4), 1},    {V(1, 2, 3, 4), V(1, 2, 4, 0), -1},
        {V(1, 2, 3, 4), V(1, 2, 3, 4), 0},    {V(0, 0, 0, 1), V(1000, 0, 0, 0), 1},
        {V(1000, 0, 0, 0), V(0, 0, 0, 0), 0}, {V(1000, 0, 0, 0), V(0, 0, 0, 1), -1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CompareVersions(c.first, c.second), c.result)
            << c.first.Value() << " " << c.second.Value();
}

TEST(CKelvaneFirmwareImageTest, FileNames)
{
    struct SCase
    {
        const char* name;
        std::vector<uint32_t> parts; // empty: malformed
        bool encrypted;
    };
    // A leading e or E marks an encrypted image, and the prefix and extension are accepted in
    // either case. Parts are read as C-style numbers (0x10 gives 16); a part above 999 is still
    // parsed, but one too large for 32 bits is rejected, as are three parts or letters.
    const SCase cases[] = {
        {"FWIMAGE_1.2.3.4.q40", {1, 2, 3, 4}, false},
        {"eFWIMAGE_1.2.3.4.q40", {1, 2, 3, 4}, true},
        {"EFWIMAGE_1.2.3.5.Q40", {1, 2, 3, 5}, true},
        {"FWIMAGE_1.08.3.q40", {1, 0, 8, 3}, false}, // 0 octal, then the 8
        {"FWIMAGE_0x10.1.1.1.q40", {16, 1, 1, 1}, false},
        {"FWIMAGE_1.1000.0.0.q40", {1, 1000, 0, 0}, false},
        {"FWIMAGE_1.2.3.4-beta.q40", {1, 2, 3, 4}, false}, // the rest is not read
        {"x.q40", {}, false},
        {"FWIMAGE.q40", {}, false},
        {"FWIMAGE_.q40", {}, false},
        {"FWIMAGE_1.2.3.q40", {}, false},
        {"FWIMAGE_a.b.c.d.q40", {}, false},
        {"FWIMAGE_1.2.3.99999999999.q40", {}, false},
        {"e", {}, true},
    };
    for (const SCase& c : cases) {
        const auto parsed = ParseFirmwareFileName(c.name);
        // For the last case, which has no parts, only the failure to parse is checked, not the
        // encrypted flag.
        ASSERT_EQ(parsed.has_value(), !c.parts.empty()) << c.name;
        if (parsed) {
            EXPECT_EQ(std::vector<uint32_t>(parsed->version.parts, parsed->version.parts + 4),
                      c.parts)
                << c.name;
            EXPECT_EQ(parsed->encrypted, c.encrypted) << c.name;
        }
    }
}

} // namespace
} // namespace Vt::Kelvane
