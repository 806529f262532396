#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "SBrightness.h"

namespace Vt::Kelvane::Emulated {

// The ramp the emulated cameras draw: pixel (x, y) of frame s is the scene value
// (x + 3y + s) & 0xFF scaled by the brightness of its mosaic site (SBrightness::Scale, top 255).
// Every line is a window of one of four strips of scaled counting bytes (by the line's parity
// and that of its start in the strip), so a line is one copy.
class CRampPattern
{
public:
    // Draws height lines of width bytes at lines, for frame sequence.
    void Draw(uint8_t* lines, uint32_t width, uint32_t height, uint64_t sequence,
              const SMosaicBrightness& brightness = {});

private:
    // Strip (p, q), number 2 p + q, serves lines of parity p that start at an offset of parity q:
    // byte k is scene value k & 0xFF scaled for site (p, (k - q) & 1); for lines up to its size
    // - 255 wide.
    std::array<std::vector<uint8_t>, 4> m_aStrips;
    SMosaicBrightness m_xStripBrightness; // what m_aStrips were scaled for
};

} // namespace Vt::Kelvane::Emulated
