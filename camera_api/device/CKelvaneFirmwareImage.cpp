/*
 * Builds, reads and checks Q40 flash images, and turns firmware versions and file names into
 * numbers. The little-endian helpers read and write fields of the information block, and the
 * accessors here read that block straight from m_vData at each call, so an empty image (one
 * rejected for its size) makes each of them return early. A version value packs the four parts in
 * base 1000. Defect runs the image checks in order and reports the first one that fails.
 */
#include "CKelvaneFirmwareImage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Vt::Kelvane {

namespace {

// Page size: the offset word of the information block sits at Size() - 256.
constexpr uint32_t kLastPage = 256;
constexpr uint32_t kSecondRegionStart = 0x7DF00;
constexpr uint32_t kThirdRegionStart = 0x60000;
constexpr uint64_t kPartLimit = 1000;

// Reads count bytes, lowest first, for count up to 8; for example 00 F0 05 00 with count 4 gives
// 0x5F000.
uint64_t GetLe(const uint8_t* bytes, unsigned count)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

void PutLe(uint8_t* bytes, uint64_t value, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 0x80000 minimum keeps the block at 0x5F000 and its 320 bytes inside every valid image, which
// _Info() relies on; the UINT32_MAX bound keeps Size() exact.
bool IsValidSize(uint64_t size)
{
    return size >= CKelvaneFirmwareImage::kMinimumSize && size <= UINT32_MAX &&
           std::has_single_bit(size);
}

} // namespace

bool IsText(std::span<const char> field)
{
    const auto end = std::find(field.begin(), field.end(), '\0');
    if (end == field.end())
        return false;
    for (auto at = field.begin(); at != end;) {
        const auto lead = static_cast<uint8_t>(*at++);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F)
                return false;
            continue;
        }
        // Lead bytes 0xC2–0xDF take one continuation byte, 0xE0–0xEF two and 0xF0–0xF4 three; any
        // other byte at or above 0x80 gives 0 and rejects the field. That includes a stray
        // continuation byte, 0xC0, 0xC1, and 0xF5 and up, erased 0xFF among them.
        const int following = lead >= 0xC2 && lead <= 0xDF   ? 1
                              : lead >= 0xE0 && lead <= 0xEF ? 2
                              : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                             : 0;
        // A sequence must end before the terminating zero.
        if (following == 0 || end - at < following)
            return false;
        for (int i = 0; i < following; ++i)
            if ((static_cast<uint8_t>(*at++) & 0xC0) != 0x80)
                return false;
    }
    return true;
}

uint64_t SFirmwareVersion::Value() const
{
    uint64_t value = 0;
    for (const uint32_t part : parts) {
        if (part >= kPartLimit)
            return 0;
        value = value * kPartLimit + part;
    }
    return value;
}

SFirmwareVersion SFirmwareVersion::FromValue(uint64_t value)
{
    SFirmwareVersion version;
    // Fills parts[3] first; parts[0] keeps the whole remaining quotient, so a value of 10^12 or
    // more gives a parts[0] of 1000 or more, whose Value() is then 0.
    for (int i = 3; i >= 0; --i, value /= kPartLimit)
        version.parts[i] = static_cast<uint32_t>(i == 0 ? value : value % kPartLimit);
    return version;
}

int CompareVersions(const SFirmwareVersion& first, const SFirmwareVersion& second)
{
    const uint64_t a = first.Value(), b = second.Value();
    return a > b ? 1 : a < b ? -1 : 0;
}

std::optional<SFirmwareFileName> ParseFirmwareFileName(std::string_view name)
{
    constexpr size_t kExtension = 4; // ".q40"
    SFirmwareFileName result;
    // Encrypted names carry one more leading character, so the prefix is 9 instead of 8.
    result.encrypted = !name.empty() && (name[0] == 'e' || name[0] == 'E');
    const size_t prefix = result.encrypted ? 9 : 8;
    if (name.size() < prefix + kExtension)
        return std::nullopt;
    std::string text(name.substr(prefix, name.size() - prefix - kExtension));
    // Dots become spaces, which std::stoi skips as leading whitespace before the next part; text
    // after the fourth part is ignored.
    std::replace(text.begin(), text.end(), '.', ' ');
    try {
        size_t at = 0;
        for (uint32_t& part : result.version.parts) {
            size_t used = 0;
            part = static_cast<uint32_t>(std::stoi(text.substr(at), &used, 0));
            at += used;
        }
    } catch (const std::logic_error&) { // no digits, or outside the int range
        return std::nullopt;
    }
    return result;
}

CKelvaneFirmwareImage::CKelvaneFirmwareImage(uint32_t size)
{
    if (!IsValidSize(size))
        return;
    // The image starts as all 0xFF, the same as erased flash.
    m_vData.assign(size, 0xFF);
    PutLe(m_vData.data() + size - kLastPage, kInfoOffset, 4);
    uint8_t* info = _Info();
    std::memset(info, 0, kInfoBytes);
    // Record version 1; the zeroed block leaves the image region at offset 0 with length 0.
    PutLe(info, 1, 8);
    PutLe(info + kSecondRegionOffset, kSecondRegionStart, 4);
    PutLe(info + kThirdRegionOffset, kThirdRegionStart, 4);
}

CKelvaneFirmwareImage::CKelvaneFirmwareImage(std::span<const uint8_t> bytes)
{
    if (IsValidSize(bytes.size()))
        m_vData.assign(bytes.begin(), bytes.end());
}

bool CKelvaneFirmwareImage::_RegionInside(uint32_t field) const
{
    const uint64_t offset = GetLe(_Info() + field, 4);
    const uint64_t length = GetLe(_Info() + field + 4, 4);
    // Both fields are at most 32 bits, so the 64-bit sum cannot overflow.
    return offset + length <= m_vData.size();
}

bool CKelvaneFirmwareImage::GetImage(std::vector<uint8_t>* region, SFirmwareVersion* version) const
{
    if (IsEmpty() || !_RegionInside(kImageRegionOffset))
        return false;
    const std::span<const uint8_t> bytes = ImageRegion();
    region->assign(bytes.begin(), bytes.end());
    *version = Version();
    return true;
}

std::span<const uint8_t> CKelvaneFirmwareImage::ImageRegion() const
{
    if (IsEmpty() || !_RegionInside(kImageRegionOffset))
        return {};
    return Bytes().subspan(static_cast<size_t>(GetLe(_Info() + kImageRegionOffset, 4)),
                           static_cast<size_t>(GetLe(_Info() + kImageRegionOffset + 4, 4)));
}

SFirmwareVersion CKelvaneFirmwareImage::Version() const
{
    return IsEmpty() ? SFirmwareVersion{}
                     : SFirmwareVersion::FromValue(GetLe(_Info() + kVersionOffset, 8));
}

bool CKelvaneFirmwareImage::HoldsVersion() const
{
    if (IsEmpty())
        return false;
    const uint64_t value = GetLe(_Info() + kVersionOffset, 8);
    // The round trip rejects values whose first part would be 1000 or more, such as erased flash
    // (all ones).
    return value != 0 && SFirmwareVersion::FromValue(value).Value() == value;
}

bool CKelvaneFirmwareImage::_SetText(uint32_t field, const char* text, uint32_t length)
{
    // Lengths below 128 keep at least one trailing zero in the cleared field.
    if (text == nullptr || length >= kTextField || IsEmpty())
        return false;
    std::memset(_Info() + field, 0, kTextField);
    std::memcpy(_Info() + field, text, length);
    return true;
}

bool CKelvaneFirmwareImage::SetName(const char* text, uint32_t length)
{
    return _SetText(kNameOffset, text, length);
}

bool CKelvaneFirmwareImage::SetSerialNumber(const char* text, uint32_t length)
{
    return _SetText(kSerialNumberOffset, text, length);
}

uint32_t CKelvaneFirmwareImage::MlaMode() const
{
    return IsEmpty() ? 0 : static_cast<uint32_t>(GetLe(_Info() + kMlaModeOffset, 4));
}

void CKelvaneFirmwareImage::SetMlaMode(uint32_t mode)
{
    if (!IsEmpty())
        PutLe(_Info() + kMlaModeOffset, mode, 4);
}

SQ40Identity CKelvaneFirmwareImage::Identity() const
{
    SQ40Identity identity;
    if (IsEmpty())
        return identity;
    // Only 127 bytes are copied, so the last byte keeps its zero from value-initialisation.
    std::memcpy(identity.name.data(), _Info() + kNameOffset, kTextField - 1);
    std::memcpy(identity.serialNumber.data(), _Info() + kSerialNumberOffset, kTextField - 1);
    identity.mlaMode = MlaMode();
    return identity;
}

void CKelvaneFirmwareImage::KeepIdentity(const SQ40Identity& identity)
{
    SetName(identity.name.data(), kTextField - 1);
    SetSerialNumber(identity.serialNumber.data(), kTextField - 1);
    // Modes outside 0 to 3, erased 0xFFFFFFFF among them, leave the image's own mode.
    if (const auto mla = static_cast<int32_t>(identity.mlaMode); mla >= 0 && mla <= 3)
        SetMlaMode(identity.mlaMode);
}

bool CKelvaneFirmwareImage::HoldsIdentity() const
{
    // A record version of all ones means the block was erased.
    if (IsEmpty() || GetLe(_Info() + kRecordVersionOffset, 8) == UINT64_MAX)
        return false;
    const auto field = [&](uint32_t offset) {
        return std::span(reinterpret_cast<const char*>(_Info() + offset), kTextField);
    };
    return IsText(field(kNameOffset)) && IsText(field(kSerialNumberOffset));
}

const char* CKelvaneFirmwareImage::Defect() const
{
    // Size comes first because every later check reads through _Info(), which needs a valid size.
    if (IsEmpty())
        return "size is no power of two of at least 512 KiB";
    if (GetLe(m_vData.data() + m_vData.size() - kLastPage, 4) != kInfoOffset)
        return "no information block offset in the last page";
    if (GetLe(_Info(), 8) != 1)
        return "unknown information block record version";
    for (const uint32_t field : {kImageRegionOffset, kSecondRegionOffset, kThirdRegionOffset})
        if (!_RegionInside(field))
            return "a region reaches outside the image";
    if (!HoldsVersion())
        return "invalid firmware version";
    return nullptr;
}

} // namespace Vt::Kelvane
