/*
 * Draws the ramp by copying each image line out of one of four cached strips of prescaled bytes,
 * and rebuilds the strips only when the width outgrows them or the brightness changes.
 */
#include "CRampPattern.h"

#include <algorithm>
#include <cstring>

namespace Vt::Kelvane::Emulated {

void CRampPattern::Draw(uint8_t* lines, uint32_t width, uint32_t height, uint64_t sequence,
                        const SMosaicBrightness& brightness)
{
    // A line's window can start up to 255 bytes into its strip.
    const size_t size = size_t{width} + 255;
    if (m_aStrips[0].size() < size || brightness != m_xStripBrightness) {
        for (uint32_t p = 0; p < 2; ++p) {
            for (uint32_t q = 0; q < 2; ++q) {
                std::vector<uint8_t>& strip = m_aStrips[2 * p + q];
                strip.resize(std::max(strip.size(), size));
                for (size_t k = 0; k < strip.size(); ++k)
                    strip[k] = static_cast<uint8_t>(
                        brightness.At(uint32_t(k - q) & 1, p).Scale(k & 0xFF, 0xFF));
            }
        }
        m_xStripBrightness = brightness;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const size_t offset = (3 * y + sequence) & 0xFF;
        std::memcpy(lines + size_t(y) * width,
                    m_aStrips[2 * (y & 1) + (offset & 1)].data() + offset, width);
    }
}

} // namespace Vt::Kelvane::Emulated
