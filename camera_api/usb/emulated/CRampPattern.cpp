#include "CRampPattern.h"

#include <cstring>

namespace Vt::Kelvane::Emulated {

void CRampPattern::Draw(uint8_t* lines, uint32_t width, uint32_t height, uint64_t sequence)
{
    if (m_vStrip.size() < size_t{width} + 255) {
        m_vStrip.resize(size_t{width} + 255);
        for (size_t k = 0; k < m_vStrip.size(); ++k)
            m_vStrip[k] = static_cast<uint8_t>(k);
    }
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(lines + size_t{y} * width, m_vStrip.data() + ((3 * y + sequence) & 0xFF),
                    width);
}

} // namespace Vt::Kelvane::Emulated
