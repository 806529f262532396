#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "CEmulatedModel.h"
#include "CRampPattern.h"
#include "SBrightness.h"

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
// F0 F0 F0 F0, Q14 FF 00 FF 00), Q14 a u64 big-endian time stamp at 32: its clock at the
// frame's exposure (CEmulatedModel), in P2 periods since the steady clock's start; width and
// height (image lines; the Q7 one less) as u16 big-endian at 40 and 42. Pixel (x, y) of
// frame s is the scene value (x + 3y + s) & 0xFF scaled by the brightness of the exposure (and
// the Q14's gain) in force when the frame was produced (Brightness). The camera starts at an
// exposure of 33.3 ms (kStartExposure) and a gain code of kUnitGain (an analogue gain of
// code / 3), where the brightness is 1. A frame lasts the frame period (Q14: of request 0x0A, 0 the
// fastest: 25 fps, 32 in high-speed mode; Q7: 46 fps) or its exposure when that is longer.
class CQ7Q14Model final : public CEmulatedModel
{
public:
    using SConfig = SQ7Q14Config;
    static constexpr uint32_t kHeaderLines = 4;
    static constexpr unsigned kRegisterCount = 128;
    static constexpr uint32_t kStartExposureQ7 = 10332;  // 33.3 ms in the Q7's formula
    static constexpr uint32_t kStartExposureQ14 = 52067; // 33.3 ms in the Q14's formula
    static constexpr uint16_t kUnitGain = 3;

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
    // The frame interval in periods of clock P2.
    uint64_t FrameTicks() const;
    // The brightness of the exposure and gain in force: the exposure (in ExposureUnits) times
    // the gain code (the Q14's; the Q7 has one gain) over their values at the start settings.
    // The next frame produced has it.
    SBrightness Brightness() const;

protected:
    void RenderFrame(uint64_t sequence, std::vector<uint8_t>& frame) override;
    SControlAnswer HandleModelRequest(const SControlSetup& setup, std::span<const uint8_t> outData,
                                      uint16_t length) override;
    std::optional<EStreamMode::ID> ModeForPattern(uint8_t pattern) override;

private:
    // The exposure of register value r by the sensor's formulas, in its own units: Q7 hundredths
    // of 129 periods of P2, (43 register 73 + 100 r); Q14 lines, (register 82 & 0xFF) 34 +
    // (register 85 + 1) (r - 1) + 1, none below 0.
    int64_t ExposureUnits(uint32_t r) const;

    SConfig m_xConfig;
    std::array<uint16_t, kRegisterCount> m_aRegisters{};
    bool m_bConfigured = false;
    bool m_bStarted = false;
    bool m_bLoading = false;       // a length was announced
    uint32_t m_uiAnnounced = 0;
    std::vector<uint8_t> m_vLoad;  // the bit stream so far
    uint32_t m_uiExposure = 0;
    int64_t m_llStartExposureUnits = 0; // ExposureUnits at the start settings
    uint16_t m_usFramePeriod = 0;
    uint16_t m_usGainCode = kUnitGain;
    bool m_bHighSpeed = false;
    CRampPattern m_xRamp;
};

} // namespace Vt::Kelvane::Emulated
