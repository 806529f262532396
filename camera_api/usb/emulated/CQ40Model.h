#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CEmulatedModel.h"
#include "CRampPattern.h"
#include "SBrightness.h"

namespace Vt::Kelvane::Emulated {

struct SQ40ModelConfig
{
    uint16_t productId = 0x0801;
    uint32_t mlaMode = 0;           // 1 to 3: the camera dictates its window (below)
    uint16_t mlaWidth = 252;        // the window the camera reports in MLA modes 1 to 3
    uint16_t mlaHeight = 64;
    std::string name = "Q40 emulated";
    // Exposure = (A * register + B) / C seconds: a step of one line time (40 us), from 65.8 us
    // to 2.4 s.
    uint32_t coefficientA = 400;
    uint32_t divisorC = 10000000;   // answered divided by 1000
    uint16_t maxExposureRegister = 60000;
    uint16_t exposureOffsetB = 0x0102; // sensor registers 0x0200 (high) and 0x0201
    uint16_t frameRateMax = 3000;   // frames per second x 100
    uint16_t frameRateMin = 100;
    uint16_t focusMin = 10;
    uint16_t focusMax = 900;
    size_t flashBytes = 1u << 20;
    size_t flashSectorBytes = 1u << 17; // erase unit of request 0x34
};

// The Q40 as its firmware answers (product id 0x0801, registered as "Q40"). It keeps the flash
// with the camera information block at 0x5F000, the sensor registers, the 24-byte big-endian
// window record and every setting the host sends. Frames are 4 header lines and the window's
// output height in lines of its output width; the header carries 0A AA 00 A5, the size and the
// HDR byte; pixel (x, y) of frame s is the scene value (x + 3y + s) & 0xFF scaled by the
// brightness of its site under the exposure, gain and colour gains in force when the frame was
// produced (Brightness). It starts at an exposure register of kStartExposure (33.3 ms), a gain
// code of kUnitGain (an analogue gain of code / 64) and colour gains of 256 (gain / 256), where
// the brightness is the sensor's response kResponse. Frames come at the frame rate of
// request 0x0A within the rate limits, or more slowly when the exposure is longer; until a rate
// arrives, at the one the host assumes after opening (7 fps on the full sensor, else the
// maximum). With a bit depth of 10 (sensor register 0x0112) the image lines carry one DPCM code
// byte per pixel (the inverse of CKelvaneCore::DecodeDPCM10) for the 10-bit values of Value10.
// The flash is NOR flash: 0x34 (wValue 1, wIndex sector) erases a sector to 0xFF, and a 0x33
// write can only clear bits (new = old AND data), so a write without an erase shows on read-back.
// A write or an erase that a power loss cuts off changes its first bytes, in address order, and
// of the byte after them only some bits.
class CQ40Model final : public CEmulatedModel
{
public:
    using SConfig = SQ40ModelConfig;
    // The image lines of the frames: the ramp (default), one value (green) everywhere, the
    // three values on their sites of the G B / R G mosaic, or green darkened towards the corners
    // as by a lens (green at the centre, half of it at the corners).
    struct SFramePattern
    {
        enum class EKind { Ramp, Flat, ColourPatches, Vignetted } kind = EKind::Ramp;
        uint8_t red = 0, green = 0, blue = 0;
        bool operator==(const SFramePattern&) const = default;
    };
    static constexpr uint32_t kHeaderLines = 4;
    static constexpr uint32_t kInfoAddress = 0x5F000;
    static constexpr uint32_t kRegisterCount = 0x3600;
    static constexpr uint16_t kStartExposure = 832; // 33.3 ms, the host's start exposure
    static constexpr uint16_t kUnitGain = 64;
    static constexpr uint16_t kUnitColourGain = 256;
    // The sensor's response by site (G B / R G) at unit gains: red 0.7 and blue 0.88 of green.
    static constexpr SMosaicBrightness kResponse{{{{1, 1}, {22, 25}, {7, 10}, {1, 1}}}};

    explicit CQ40Model(std::string serial, SConfig config = {});

    std::string ModelName() const override { return "Q40"; }
    SEmulatedIdentity Identity() const override;
    // A Q40 as it starts: every setting and register at its start value; flash and firmware
    // number kept.
    std::unique_ptr<IEmulatedModel> PoweredUp() const override;
    Clock::duration FrameInterval() const override;

    // State the host set, for the tests.
    std::vector<uint8_t>& Flash() { return m_vFlash; }
    // The flash write request covering address stalls (none: no fault).
    void FailFlashWriteAt(std::optional<size_t> address) { m_oFailWriteAt = address; }
    const std::array<uint8_t, 24>& WindowRecord() const { return m_aWindow; }
    uint16_t OutputWidth() const;
    uint16_t OutputHeight() const;
    uint8_t Register(uint32_t address) const { return m_vRegisters.at(address); }
    uint16_t Exposure() const { return m_usExposure; }
    uint16_t FrameRate() const { return m_usFrameRate; }
    uint16_t Focus() const { return m_usFocus; }
    uint16_t GainCode() const { return m_usGain; }
    uint16_t Hdr() const { return m_usHdr; }
    uint16_t ColourGain(unsigned channel) const { return m_aColourGain.at(channel); }
    uint16_t OisX() const { return m_usOisX; }
    uint16_t OisY() const { return m_usOisY; }
    uint16_t OisMode() const { return m_usOisMode; }
    bool GlobalShutter() const { return m_bGlobalShutter; }
    uint16_t Shutter() const { return m_usShutter; }
    uint16_t TestPattern() const { return m_usTestPattern; }
    void SetFramePattern(SFramePattern pattern) { m_xPattern = pattern; }
    // The brightness of each site under the settings in force: its response times (A r + B) g c
    // over that product at the start settings, for the exposure register r, offset B (sensor
    // registers 0x0200 and 0x0201), gain code g and the colour gain c of the site's channel
    // (G B / R G: green 1, blue, red, green 2). The next frame produced has it.
    SMosaicBrightness Brightness() const;

    // Pixel (x, y) of an 8-bit frame of pattern in a window of width x height, frame s, taken
    // at brightness (by default the start settings').
    static uint8_t Value8(const SFramePattern& pattern, uint32_t x, uint32_t y, uint32_t width,
                          uint32_t height, uint64_t s,
                          const SMosaicBrightness& brightness = kResponse);
    // Pixel (x, y) of a 10-bit frame: the ramp is (2 + 4 ((3y + s) & 0x3F) + 3x + (x & 1))
    // & 0x3FF scaled by its site's brightness (top 1023), the other patterns 4 v + 2 of their
    // 8-bit value v. A receiver decodes EncodeDPCM10's reconstruction of these, which equals them
    // where the first two values of a row are 2 modulo 4 and every other one differs by less than
    // 32 from the one two pixels to its left (the ramp at unit brightness in windows up to 253
    // wide; at the start settings all but the first red and blue value of each row).
    static uint16_t Value10(const SFramePattern& pattern, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height, uint64_t s,
                            const SMosaicBrightness& brightness = kResponse);
    // Codes one row of 10-bit values as the camera does, predicting from its own reconstruction;
    // the values a receiver decodes go into reconstruction when it is given.
    static void EncodeDPCM10(const uint16_t* values, uint32_t count, uint8_t* codes,
                             uint16_t* reconstruction = nullptr);

    // Checks the image lines of an 8-bit ramp frame of this model taken at brightness (by
    // default the start settings'); answers its sequence number mod 256 (the lowest that fits,
    // where the brightness's saturation lets several fit).
    static bool CheckPixels(const uint8_t* pixels, uint32_t width, uint32_t height,
                            uint8_t* sequence, const SMosaicBrightness& brightness = kResponse);

protected:
    void RenderFrame(uint64_t sequence, std::vector<uint8_t>& frame) override;
    SControlAnswer HandleModelRequest(const SControlSetup& setup, std::span<const uint8_t> outData,
                                      uint16_t length) override;
    void HandleTornControl(const SControlSetup& setup, std::span<const uint8_t> outData,
                           uint32_t doneBytes, uint8_t doneBits) override;

private:
    // What the image lines of the last frame rendered were drawn for.
    struct SRendered
    {
        uint32_t width = 0, height = 0;
        bool coded = false;
        SFramePattern pattern;
        SMosaicBrightness brightness;
        bool operator==(const SRendered&) const = default;
    };

    void SetWindow(uint16_t xStart, uint16_t yStart, uint16_t width, uint16_t height,
                   uint16_t outputWidth, uint16_t outputHeight);
    static std::vector<uint8_t> U16(uint32_t value);
    // How much of a flash change takes place: its first `bytes` bytes and, of the byte after
    // them, the bits `bits`; {} all of it.
    struct SFlashDone
    {
        size_t bytes = SIZE_MAX;
        uint8_t bits = 0;
    };
    SControlAnswer WriteFlash(size_t address, std::span<const uint8_t> data, SFlashDone done);
    SControlAnswer EraseFlashSector(uint16_t command, uint16_t sector, SFlashDone done);

    std::string m_sSerial;
    SConfig m_xConfig;
    std::vector<uint8_t> m_vFlash;
    std::optional<size_t> m_oFailWriteAt;
    std::vector<uint8_t> m_vRegisters;
    std::vector<uint8_t> m_vDataBlock;
    std::array<uint8_t, 24> m_aWindow{};
    std::array<uint16_t, 4> m_aColourGain{kUnitColourGain, kUnitColourGain, kUnitColourGain,
                                          kUnitColourGain};
    uint16_t m_usExposure = kStartExposure;
    uint16_t m_usFrameRate = 0;
    uint16_t m_usFocus = 0;
    uint16_t m_usGain = kUnitGain;
    uint16_t m_usHdr = 0;
    uint16_t m_usOisX = 0;
    uint16_t m_usOisY = 0;
    uint16_t m_usOisMode = 0;
    bool m_bGlobalShutter = false;
    uint16_t m_usShutter = 0;
    uint16_t m_usTestPattern = 0;
    SFramePattern m_xPattern;
    SRendered m_xRendered;
    CRampPattern m_xRamp;
    std::vector<uint8_t> m_vCodedRamp; // the 128 coded lines of the 10-bit ramp, for m_xRendered
};

} // namespace Vt::Kelvane::Emulated
