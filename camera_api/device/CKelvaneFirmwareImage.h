#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace Vt::Kelvane {

// A four-part firmware version a.b.c.d. Its value is ((a·1000 + b)·1000 + c)·1000 + d when every
// part is at most 999, otherwise 0 (invalid).
struct SFirmwareVersion
{
    uint32_t parts[4] = {};

    uint64_t Value() const;
    static SFirmwareVersion FromValue(uint64_t value);
};

// 1 when first is the newer version, -1 when second is, 0 when equal (an invalid version counts
// as 0).
int CompareVersions(const SFirmwareVersion& first, const SFirmwareVersion& second);

// What a firmware file name tells: a prefix of 8 characters (9 when the name begins with "e" or
// "E": the file is encrypted), the version as a.b.c.d, then ".q40". Each part is read as an int
// with automatic base (0x hexadecimal, leading 0 octal), starting where the previous one
// stopped, so "1.08.3" reads 1, 0, 8, 3. None when the name is too short or a part has no digits
// or leaves the int range.
struct SFirmwareFileName
{
    SFirmwareVersion version;
    bool encrypted = false;
};
std::optional<SFirmwareFileName> ParseFirmwareFileName(std::string_view name);

// What makes a Q40 itself, kept in its flash information block: name and serial number (128
// bytes each, the last one zero) and micro-lens-array mode.
struct SQ40Identity
{
    std::array<char, 128> name{};
    std::array<char, 128> serialNumber{};
    uint32_t mlaMode = 0;
};

// True when field holds text: a terminating zero, and before it no control character and bytes
// above 0x7F only in UTF-8 sequences. Erased flash (0xFF) is no text.
bool IsText(std::span<const char> field);

// A Q40 flash image laid out around its 320-byte camera information block at 0x5F000; the last
// 256-byte page starts with the block's offset (u32 little-endian). The block, little-endian:
//   0 u64 record version (1) | 8 name (128) | 136 serial number (128) | 264/268 image region
//   offset/length | 272 u64 firmware version value | 280/284 second region | 296/300 third
//   region | 312 u32 micro-lens-array mode
// Region offsets and lengths are read from the block at every use, so they are never stale.
class CKelvaneFirmwareImage
{
public:
    static constexpr uint32_t kInfoOffset = 0x5F000;
    static constexpr uint32_t kInfoBytes = 320;
    static constexpr uint32_t kMinimumSize = 0x80000;
    static constexpr uint32_t kTextField = 128; // name and serial number
    static constexpr uint32_t kRecordVersionOffset = 0;
    static constexpr uint32_t kNameOffset = 8;
    static constexpr uint32_t kSerialNumberOffset = 136;
    static constexpr uint32_t kImageRegionOffset = 264;
    static constexpr uint32_t kVersionOffset = 272;
    static constexpr uint32_t kSecondRegionOffset = 280;
    static constexpr uint32_t kThirdRegionOffset = 296;
    static constexpr uint32_t kMlaModeOffset = 312;

    // A new image of size bytes: 0xFF, the information block with record version 1, empty
    // regions at 0, 0x7DF00 (second) and 0x60000 (third), and the block's offset in the last
    // page. A size that is no power of two of at least kMinimumSize gives an empty image.
    explicit CKelvaneFirmwareImage(uint32_t size);
    // An image holding bytes as they are; empty when their length is no valid size.
    explicit CKelvaneFirmwareImage(std::span<const uint8_t> bytes);

    bool IsEmpty() const { return m_vData.empty(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_vData.size()); }
    std::span<uint8_t> Bytes() { return m_vData; }
    std::span<const uint8_t> Bytes() const { return m_vData; }

    // A copy of the image region and the version; false (nothing copied) for an empty image or a
    // region that does not lie inside the image.
    bool GetImage(std::vector<uint8_t>* region, SFirmwareVersion* version) const;
    // The image region; empty for an empty image or a region that does not lie inside the image.
    std::span<const uint8_t> ImageRegion() const;
    // The version of the information block; invalid for an empty image.
    SFirmwareVersion Version() const;
    // True when the information block holds a valid version: not 0, every part at most 999 (so
    // not erased flash).
    bool HoldsVersion() const;
    // Clear the 128-byte name or serial-number field and copy length bytes of text into it;
    // false for a null text, a length of 128 or more, or an empty image.
    bool SetName(const char* text, uint32_t length);
    bool SetSerialNumber(const char* text, uint32_t length);
    uint32_t MlaMode() const;
    void SetMlaMode(uint32_t mode);
    // The name (127 bytes and a zero), the serial number (likewise) and the MLA mode of the
    // information block; all zero for an empty image.
    SQ40Identity Identity() const;
    // Takes the camera's name and serial number (127 bytes each) and its MLA mode when that is 0
    // to 3; other modes leave the image's own.
    void KeepIdentity(const SQ40Identity& identity);
    // True when the information block holds an identity: its record version is not erased
    // flash (all ones), and name and serial number are text. An erased block holds none, and
    // neither does one that a power loss tore while it was written.
    bool HoldsIdentity() const;

    // Why the image must not be written to a camera: its size, the information block's offset
    // or record version, a region reaching outside the image, or an invalid version. Null for an
    // image that may be written.
    const char* Defect() const;

private:
    uint8_t* _Info() { return m_vData.data() + kInfoOffset; }
    const uint8_t* _Info() const { return m_vData.data() + kInfoOffset; }
    bool _SetText(uint32_t field, const char* text, uint32_t length);
    bool _RegionInside(uint32_t field) const;

    std::vector<uint8_t> m_vData; // empty: no valid image
};

} // namespace Vt::Kelvane
