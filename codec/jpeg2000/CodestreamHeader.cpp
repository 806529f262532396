#include "CodestreamHeader.h"

namespace Vt::Codec::J2k {

namespace {

constexpr uint32_t kCodestreamBox = 0x6A703263; // "jp2c"
constexpr uint64_t kSizFixedBytes = 38;         // Lsiz up to Csiz
constexpr uint64_t kSizStart = 4;               // after SOC and the SIZ marker

uint64_t ReadBig(std::span<const uint8_t> bytes, size_t at, size_t count)
{
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[at + i];
    return value;
}

uint64_t CeilDiv(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

// The contiguous code stream box of a JP2 file, up to the end of the box or of the block.
std::span<const uint8_t> FindCodestreamBox(std::span<const uint8_t> bytes)
{
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        uint64_t length = ReadBig(bytes, at, 4);
        const auto type = static_cast<uint32_t>(ReadBig(bytes, at + 4, 4));
        size_t headerBytes = 8;
        if (length == 1) {
            if (bytes.size() - at < 16)
                break;
            length = ReadBig(bytes, at + 8, 8);
            headerBytes = 16;
        } else if (length == 0) {
            length = bytes.size() - at; // the last box runs to the end
        }
        if (length < headerBytes)
            break;
        const uint64_t available = bytes.size() - at;
        if (type == kCodestreamBox)
            return bytes.subspan(at + headerBytes,
                                 (length < available ? length : available) - headerBytes);
        if (length >= available)
            break;
        at += length;
    }
    return {};
}

} // namespace

bool ReadCodestreamHeader(std::span<const uint8_t> bytes, bool jp2, SCodestreamHeader& header)
{
    const std::span<const uint8_t> stream = jp2 ? FindCodestreamBox(bytes) : bytes;
    // SOC, then SIZ with its fixed part.
    if (stream.size() < kSizStart + kSizFixedBytes || ReadBig(stream, 0, 4) != 0xFF4FFF51)
        return false;
    const uint64_t segmentBytes = ReadBig(stream, 4, 2);
    const uint64_t componentCount = ReadBig(stream, 40, 2);
    if (componentCount == 0 || segmentBytes != kSizFixedBytes + 3 * componentCount ||
        stream.size() < kSizStart + segmentBytes)
        return false;
    const uint64_t x1 = ReadBig(stream, 8, 4);
    const uint64_t y1 = ReadBig(stream, 12, 4);
    const uint64_t x0 = ReadBig(stream, 16, 4);
    const uint64_t y0 = ReadBig(stream, 20, 4);
    const uint64_t tileWidth = ReadBig(stream, 24, 4);
    const uint64_t tileHeight = ReadBig(stream, 28, 4);
    const uint64_t tileX0 = ReadBig(stream, 32, 4);
    const uint64_t tileY0 = ReadBig(stream, 36, 4);
    // The image lies right of and below the tile grid's origin, and the first tile touches it.
    if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0 ||
        tileX0 + tileWidth <= x0 || tileY0 + tileHeight <= y0)
        return false;

    header.width = static_cast<uint32_t>(x1 - x0);
    header.height = static_cast<uint32_t>(y1 - y0);
    header.tiles = CeilDiv(x1 - tileX0, tileWidth) * CeilDiv(y1 - tileY0, tileHeight);
    header.bytes = stream.size();
    header.components.clear();
    for (size_t at = kSizStart + kSizFixedBytes; at < kSizStart + segmentBytes; at += 3) {
        const SCodestreamHeader::SComponent component{stream[at], stream[at + 1], stream[at + 2]};
        if (component.dx == 0 || component.dy == 0)
            return false;
        header.components.push_back(component);
    }
    return true;
}

} // namespace Vt::Codec::J2k
