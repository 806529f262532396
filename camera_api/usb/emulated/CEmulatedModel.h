#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "IEmulatedModel.h"

namespace Vt::Kelvane::Emulated {

// The requests every camera model answers and the frame source they share:
//   0x40/0x01            reset: stop streaming
//   0x21/0x01 0x0200/1   trigger-mode pattern, 32 equal bytes; ModeForPattern maps the byte
//   0x40/0xBB            software trigger: one frame in single mode
//   0xC0/0xFE            firmware version, u64 little-endian
//   0xC0/0x03 a>>16/a    64 bytes of EEPROM at a (when the model has an EEPROM)
// Anything else goes to HandleModelRequest. Frames come at most at the frame rate (0: as fast
// as the host takes them); in free-run mode up to the frame limit.
class CEmulatedModel : public IEmulatedModel
{
public:
    struct EStreamMode
    {
        enum ID { Stopped, FreeRun, Single, External };
    };

    SControlAnswer HandleControl(const SControlSetup& setup, std::span<const uint8_t> outData,
                                 uint16_t length) override;
    EUsbResult::ID HandleBulkOut(uint8_t endpoint, std::span<const uint8_t> data) override;
    bool NextFrame(std::vector<uint8_t>* frame) override;
    void StopStream() override;
    void ExternalTrigger() override;

    // Settings the tests change.
    void SetFirmwareNumber(uint64_t number) { m_ullFirmware = number; }
    uint64_t FirmwareNumber() const { return m_ullFirmware; }
    void SetFrameRate(double fps) { m_dFrameRate = fps; }
    // Free-run frames until the stream stops by itself; negative: no limit.
    void SetFrameLimit(long long frames) { m_llFrameLimit = frames; }
    std::vector<uint8_t>& Eeprom() { return m_vEeprom; }

    EStreamMode::ID StreamMode() const { return m_eMode; }
    uint64_t FramesProduced() const { return m_ullFrames; }
    unsigned ResetCount() const { return m_uResets; }

protected:
    // The frame with sequence number `sequence` (0 for the first of the camera's life).
    virtual void BuildFrame(uint64_t sequence, std::vector<uint8_t>* frame) = 0;
    // The model's own requests; stalls by default.
    virtual SControlAnswer HandleModelRequest(const SControlSetup& setup,
                                              std::span<const uint8_t> outData, uint16_t length);
    // The stream mode a trigger-mode pattern byte selects; none stalls the request. Default:
    // 0xFF single, 0x00 free-run, 0x66 external.
    virtual std::optional<EStreamMode::ID> ModeForPattern(uint8_t pattern);

    uint64_t m_ullFirmware = 1002003004;
    std::vector<uint8_t> m_vEeprom; // empty: no EEPROM, the read request stalls

private:
    EStreamMode::ID m_eMode = EStreamMode::Stopped;
    double m_dFrameRate = 0.0;
    long long m_llFrameLimit = -1;
    long long m_llFreeRunFrames = 0;
    unsigned m_uTriggers = 0;
    unsigned m_uResets = 0;
    uint64_t m_ullFrames = 0;
    std::chrono::steady_clock::time_point m_xLastFrame{};
};

} // namespace Vt::Kelvane::Emulated
