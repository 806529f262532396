#pragma once

#include <cstdint>
#include <string>

#include "CEmulatedModel.h"
#include "CRampPattern.h"

namespace Vt::Kelvane::Emulated {

struct STestModelConfig
{
    uint16_t productId = 0x00F0; // no product-id rule makes a camera object of it
    uint32_t width = 256;
    uint32_t height = 16;
    size_t eepromBytes = 0x10000;
};

// A generic camera for transport tests, registered as "TEST". Its frames are 4 header lines and
// `height` image lines of `width` bytes. Header line 0: "VTEM", u32 LE sequence, u16 LE width,
// u16 LE height, the rest 0. Pixel (x, y) of frame s is (x + 3y + s) & 0xFF.
class CTestModel final : public CEmulatedModel
{
public:
    using SConfig = STestModelConfig;
    static constexpr uint32_t kHeaderLines = 4;

    explicit CTestModel(std::string serial, SConfig config = {});

    std::string ModelName() const override { return "TEST"; }
    SEmulatedIdentity Identity() const override;
    const SConfig& Config() const { return m_xConfig; }
    const std::string& Serial() const { return m_sSerial; }

    size_t FrameBytes() const { return size_t(kHeaderLines + m_xConfig.height) * m_xConfig.width; }
    // Checks a whole frame of the given geometry; answers its sequence number.
    static bool CheckFrame(const uint8_t* frame, size_t bytes, uint32_t width, uint32_t height,
                           uint64_t* sequence);

protected:
    void RenderFrame(uint64_t sequence, std::vector<uint8_t>& frame) override;

private:
    std::string m_sSerial;
    SConfig m_xConfig;
    CRampPattern m_xRamp;
};

} // namespace Vt::Kelvane::Emulated
