#pragma once

#include <cstdint>
#include <vector>

namespace Vt::Kelvane::Emulated {

// The ramp the emulated cameras draw: pixel (x, y) of frame s is (x + 3y + s) & 0xFF. Every
// line is a window of one strip of counting bytes, so a line is one copy.
class CRampPattern
{
public:
    // Draws height lines of width bytes at lines, for frame sequence.
    void Draw(uint8_t* lines, uint32_t width, uint32_t height, uint64_t sequence);

private:
    std::vector<uint8_t> m_vStrip; // byte k is k & 0xFF, for lines up to its size - 255 wide
};

} // namespace Vt::Kelvane::Emulated
