#pragma once

#include <cstdint>
#include <vector>

#include "SBrightness.h"

namespace Vt::Kelvane::Emulated {

// The ramp the emulated cameras draw: pixel (x, y) of frame s is the scene value
// (x + 3y + s) & 0xFF scaled by the camera's brightness (SBrightness::Scale, top 255). Every
// line is a window of one strip of scaled counting bytes, so a line is one copy.
class CRampPattern
{
public:
    // Draws height lines of width bytes at lines, for frame sequence.
    void Draw(uint8_t* lines, uint32_t width, uint32_t height, uint64_t sequence,
              const SBrightness& brightness = {});

private:
    std::vector<uint8_t> m_vStrip; // byte k is scene value k & 0xFF scaled, for lines up to
                                   // its size - 255 wide
    SBrightness m_xStripBrightness; // what m_vStrip was scaled for
};

} // namespace Vt::Kelvane::Emulated
