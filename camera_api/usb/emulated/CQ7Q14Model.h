#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "CEmulatedModel.h"
#include "CRampPattern.h"

namespace Vt::Kelvane::Emulated {

struct SQ7Q14Config
{
    bool q14 = false;
    uint16_t productId = 0x0401;  // Q14: 0x0C01
    std::vector<uint8_t> eeprom;  // empty: a consistent image for the geometry below
    uint16_t pixelX = 256;        // the geometry of that image: lines of pixelX bytes,
    uint16_t pixelY = 20;         // 4 header lines included
    bool fpgaConfigured = false;  // the FPGA keeps its configuration while powered
    std::vector<uint8_t> bitStream; // the load the FPGA accepts; empty: any
    uint16_t clockP1MHz = 50;
    uint16_t clockP2MHz = 40;
    uint16_t initialGain = 0;
    uint8_t color = 1;            // the EEPROM's colour flag (0: a monochrome sensor)
};

// The Q7 and Q14 firmware (registered as "Q7" and "Q14"):
//   0x40/0x00 0/0 4 bytes      announce a bit-stream length; the FPGA becomes empty and waits
//   bulk OUT 0x04              bit-stream bytes; the FPGA is configured once exactly the
//                              announced length arrived and matches the accepted load
//   0xC0/0x00 0/1 1 or 16 bytes  FPGA state: first byte 1 when configured
//   0x40/0x04                  start (configured FPGA only)
//   0x40/0x05 3 bytes          exposure register, little-endian (also registers 71/72)
//   0x40/0x07 v/a ; 0xC0/0x07  Q14: register write; the 128 registers as 256 bytes
//   0x40/0x0A 0/period         Q14: frame period in 2048 periods of clock P2 (0: fastest)
//   0xC0/0x0B, 0xC0/0x0C       clocks P1 and P2 in MHz (u16)
//   0x40/0x0C 0 or 1           high-speed mode on (0) or off (1)
//   0x40/0xEA code             Q14: gain code
// Frames (configured FPGA only): pixelY lines of pixelX bytes; header line: the marker (Q7
// F0 F0 F0 F0, Q14 FF 00 FF 00), Q14 a u64 big-endian time stamp at 32 in P2 periods, width
// and height (image lines; the Q7 one less) as u16 big-endian at 40 and 42. Pixel (x, y) of
// frame s is (x + 3y + s) & 0xFF. A frame lasts the frame period (Q14: of request 0x0A, 0 the
// fastest: 25 fps, 32 in high-speed mode; Q7: 46 fps) or its exposure when that is longer.
class CQ7Q14Model final : public CEmulatedModel
{
public:
    using SConfig = SQ7Q14Config;
    static constexpr uint32_t kHeaderLines = 4;
    static constexpr unsigned kRegisterCount = 128;

    explicit CQ7Q14Model(std::string serial, SConfig config = {});

    std::string ModelName() const override { return m_xConfig.q14 ? "Q14" : "Q7"; }
    SEmulatedIdentity Identity() const override;
    Clock::duration FrameInterval() const override;
    bool NextFrame(Clock::time_point now, std::span<const uint8_t>* frame,
                   Clock::time_point* nextDue) override;
    EUsbResult::ID HandleBulkOut(uint8_t endpoint, std::span<const uint8_t> data) override;

    // State for the tests.
    bool FpgaConfigured() const { return m_bConfigured; }
    bool Started() const { return m_bStarted; }
    uint32_t ExposureRegister() const { return m_uiExposure; }
    uint16_t Register(unsigned r) const { return m_aRegisters.at(r); }
    void SetRegister(unsigned r, uint16_t value) { m_aRegisters.at(r) = value; }
    uint16_t FramePeriod() const { return m_usFramePeriod; }
    uint16_t GainCode() const { return m_usGainCode; }
    bool HighSpeed() const { return m_bHighSpeed; }
    void SetClocks(uint16_t p1MHz, uint16_t p2MHz);
    // P2 periods from one frame's time stamp to the next's: the frame interval in clock P2.
    uint64_t FrameTicks() const;

protected:
    void RenderFrame(uint64_t sequence, std::vector<uint8_t>& frame) override;
    SControlAnswer HandleModelRequest(const SControlSetup& setup, std::span<const uint8_t> outData,
                                      uint16_t length) override;
    std::optional<EStreamMode::ID> ModeForPattern(uint8_t pattern) override;

private:
    SConfig m_xConfig;
    std::array<uint16_t, kRegisterCount> m_aRegisters{};
    bool m_bConfigured = false;
    bool m_bStarted = false;
    bool m_bLoading = false;       // a length was announced
    uint32_t m_uiAnnounced = 0;
    std::vector<uint8_t> m_vLoad;  // the bit stream so far
    uint32_t m_uiExposure = 0;
    uint16_t m_usFramePeriod = 0;
    uint16_t m_usGainCode = 0;
    bool m_bHighSpeed = false;
    CRampPattern m_xRamp;
};

} // namespace Vt::Kelvane::Emulated
