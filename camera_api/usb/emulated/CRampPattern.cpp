#include "CRampPattern.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Vt::Kelvane::Emulated {

void CRampPattern::Draw(uint8_t* lines, uint32_t width, uint32_t height, uint64_t sequence,
                        const SBrightness& brightness)
{
    if (m_vStrip.size() < size_t{width} + 255 || brightness != m_xStripBrightness) {
        std::array<uint8_t, 256> scaled;
        for (uint32_t v = 0; v < 256; ++v)
            scaled[v] = static_cast<uint8_t>(brightness.Scale(v, 255));
        m_vStrip.resize(std::max(m_vStrip.size(), size_t{width} + 255));
        for (size_t k = 0; k < m_vStrip.size(); ++k)
            m_vStrip[k] = scaled[k & 0xFF];
        m_xStripBrightness = brightness;
    }
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(lines + size_t(y) * width, m_vStrip.data() + ((3 * y + sequence) & 0xFF),
                    width);
}

} // namespace Vt::Kelvane::Emulated
