#include "CTestModel.h"

#include <algorithm>
#include <cstring>

namespace Vt::Kelvane::Emulated {

CTestModel::CTestModel(std::string serial, SConfig config)
    : m_sSerial(std::move(serial)), m_xConfig(config)
{
    // A fixed fill: byte i is i * 7 + i / 256 cut to 8 bits, e.g. byte 300 is 2101 & 0xFF = 53.
    m_vEeprom.resize(config.eepromBytes);
    for (size_t i = 0; i < m_vEeprom.size(); ++i)
        m_vEeprom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
}

SEmulatedIdentity CTestModel::Identity() const
{
    SEmulatedIdentity identity;
    identity.productId = m_xConfig.productId;
    return identity;
}

void CTestModel::RenderFrame(uint64_t sequence, std::vector<uint8_t>& frame)
{
    const uint32_t w = m_xConfig.width;
    if (frame.size() != FrameBytes())
        frame.assign(FrameBytes(), 0);
    uint8_t* header = frame.data();
    // A width below 4 gets a cut marker; the header fields need 12 bytes, so a narrower frame
    // carries none.
    std::memcpy(header, "VTEM", std::min<uint32_t>(4, w));
    if (w >= 12) {
        for (int i = 0; i < 4; ++i)
            header[4 + i] = static_cast<uint8_t>(sequence >> (8 * i));
        header[8] = static_cast<uint8_t>(w);
        header[9] = static_cast<uint8_t>(w >> 8);
        header[10] = static_cast<uint8_t>(m_xConfig.height);
        header[11] = static_cast<uint8_t>(m_xConfig.height >> 8);
    }
    m_xRamp.Draw(header + size_t(kHeaderLines) * w, w, m_xConfig.height, sequence);
}

bool CTestModel::CheckFrame(const uint8_t* frame, size_t bytes, uint32_t width, uint32_t height,
                            uint64_t* sequence)
{
    if (width < 12 || bytes != size_t(kHeaderLines + height) * width ||
        std::memcmp(frame, "VTEM", 4) != 0)
        return false;
    // The header holds only 32 bits of the sequence, so the pixels are checked against those bits,
    // and *sequence receives them alone.
    uint32_t s = 0;
    for (int i = 0; i < 4; ++i)
        s |= uint32_t(frame[4 + i]) << (8 * i);
    if ((frame[8] | frame[9] << 8) != int(width) || (frame[10] | frame[11] << 8) != int(height))
        return false;
    const uint8_t* pixels = frame + size_t(kHeaderLines) * width;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (pixels[size_t(y) * width + x] != static_cast<uint8_t>(x + 3 * y + s))
                return false;
    if (sequence != nullptr)
        *sequence = s;
    return true;
}

} // namespace Vt::Kelvane::Emulated
