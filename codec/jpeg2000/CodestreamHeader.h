#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Vt::Codec::J2k {

// The fewest bytes a code stream spends on one tile: every tile has at least one tile-part, an
// SOT segment (12 bytes) and an SOD marker (2 bytes).
constexpr uint64_t kMinTileBytes = 14;

// What the image and tile size segment (SIZ) of a code stream declares.
struct SCodestreamHeader
{
    struct SComponent
    {
        uint8_t depth; // bit 7 set for signed samples, bits 0..6 the precision less one
        uint8_t dx;    // sub-sampling
        uint8_t dy;
    };
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t tiles = 0;
    uint64_t bytes = 0; // of the code stream that the block holds, from its first marker on
    std::vector<SComponent> components;
};

// Reads the SIZ segment of the J2K code stream that bytes holds, or of the code stream box of a
// JP2 file when jp2 is true. False when there is none, or when its sizes contradict each other.
bool ReadCodestreamHeader(std::span<const uint8_t> bytes, bool jp2, SCodestreamHeader& header);

} // namespace Vt::Codec::J2k
