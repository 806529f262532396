/*
 * Decodes the fixed header fields of camera frames: the model marker, the width, the height and
 * the Q14 time stamp. It also reads the Q40 HDR flag. Each decoder checks the length before the
 * marker and leaves the output unchanged on refusal.
 */
#include "FrameHeaders.h"

#include <algorithm>

namespace Vt::Kelvane {

namespace {

constexpr unsigned char kMarkerQ40[4] = {0x0A, 0xAA, 0x00, 0xA5};
constexpr unsigned char kMarkerQ7[4] = {0xF0, 0xF0, 0xF0, 0xF0};
constexpr unsigned char kMarkerQ14[4] = {0xFF, 0x00, 0xFF, 0x00};
constexpr size_t kHdrOffset = 38;

// Big-endian: the bytes 01 40 give 0x0140, which is 320.
uint64_t ReadBE(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool StartsWith(std::span<const unsigned char> bytes, const unsigned char (&marker)[4])
{
    // Reads four bytes without a size check of its own. Each caller checks the header length
    // first, and the || stops the call when the length is short.
    return std::equal(marker, marker + 4, bytes.begin());
}

} // namespace

bool DecodeQ40FrameHeader(std::span<const unsigned char> bytes, SFrameHeader* header)
{
    if (bytes.size() < kQ40FrameHeaderBytes || !StartsWith(bytes, kMarkerQ40))
        return false;
    *header = SFrameHeader{};
    // Bytes 77 and 93 lie between the high and low bytes and are not read.
    header->width = uint32_t(bytes[76]) << 8 | bytes[78];
    header->height = uint32_t(bytes[92]) << 8 | bytes[94];
    return true;
}

bool DecodeQ7Q14FrameHeader(std::span<const unsigned char> bytes, bool q14, SFrameHeader* header)
{
    if (bytes.size() < kQ7Q14FrameHeaderBytes || !StartsWith(bytes, q14 ? kMarkerQ14 : kMarkerQ7))
        return false;
    *header = SFrameHeader{};
    header->width = static_cast<uint32_t>(ReadBE(&bytes[40], 2));
    header->height = static_cast<uint32_t>(ReadBE(&bytes[42], 2));
    if (q14)
        header->timeStamp = ReadBE(&bytes[32], 8);
    return true;
}

bool ReadQ40HdrFlag(std::span<const unsigned char> frame, uint32_t width)
{
    // With width 1280, the flag is byte 1318, and a shorter frame gives false.
    const size_t at = kHdrOffset + width;
    return at < frame.size() && frame[at] != 0;
}

} // namespace Vt::Kelvane
