#pragma once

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
// Anything else goes to HandleModelRequest. In free-run mode frames come up to the frame limit;
// in single mode one per software trigger; in external mode one per pulse on the trigger input,
// which holds one pulse until its frame comes (a pulse while one waits is lost).
// Frames are paced as a camera paces them: one per FrameInterval, the interval that the camera's
// settings give (frame rate and exposure). The schedule counts from the stream's first frame, so
// late wake-ups do not add up; a frame that is more than one interval late restarts the schedule
// at its own time instead of a burst that catches up.
// Each frame is exposed at a time on the camera's clock, the steady clock (Exposure): a free-run
// stream's first frame when it is produced and each later one a FrameInterval after the one
// before, whatever the pacing; a software-triggered frame when it is produced; a frame of an
// external pulse at the pulse, or a FrameInterval after the frame before when the pulse came
// sooner.
class CEmulatedModel : public IEmulatedModel
{
public:
    struct EStreamMode
    {
        enum ID { Stopped, FreeRun, Single, External };
    };
    // How frames are paced: by the camera's settings (the default); for tests and benchmarks at
    // a fixed rate in their place, or not at all (as fast as the host takes them).
    struct EPacing
    {
        enum ID { Settings, FixedRate, Off };
    };

    SControlAnswer HandleControl(const SControlSetup& setup, std::span<const uint8_t> outData,
                                 uint16_t length) override;
    EUsbResult::ID HandleBulkOut(uint8_t endpoint, std::span<const uint8_t> data) override;
    bool NextFrame(Clock::time_point now, std::span<const uint8_t>* frame,
                   Clock::time_point* nextDue) override;
    void StopStream() override;
    void ExternalTrigger(Clock::time_point at) override;

    // Settings the tests change.
    void SetFirmwareNumber(uint64_t number) { m_ullFirmware = number; }
    uint64_t FirmwareNumber() const { return m_ullFirmware; }
    void SetPacing(EPacing::ID pacing, double fixedRate = 0.0);
    // The time from one frame to the next that the pacing gives now; zero: no pacing.
    Clock::duration PacingInterval() const;
    // The time from one frame to the next that the camera's settings give; zero: no limit.
    virtual Clock::duration FrameInterval() const { return Clock::duration::zero(); }
    // Free-run frames until the stream stops by itself; negative: no limit.
    void SetFrameLimit(long long frames) { m_llFrameLimit = frames; }
    std::vector<uint8_t>& Eeprom() { return m_vEeprom; }

    EStreamMode::ID StreamMode() const { return m_eMode; }
    uint64_t FramesProduced() const { return m_ullFrames; }
    unsigned ResetCount() const { return m_uResets; }

protected:
    // A time in seconds as a clock interval; zero for none, a negative or an invalid one.
    static Clock::duration Interval(double seconds);
    // Renders the frame with sequence number `sequence` (0 for the first of the camera's life)
    // into frame, which holds what the model's previous call left there (empty at first): a
    // model redraws only what changed since.
    virtual void RenderFrame(uint64_t sequence, std::vector<uint8_t>& frame) = 0;
    // When the frame being rendered was exposed, on the camera's clock.
    Clock::time_point Exposure() const { return m_xExposure; }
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
    EPacing::ID m_ePacing = EPacing::Settings;
    double m_dFixedRate = 0.0;
    long long m_llFrameLimit = -1;
    long long m_llFreeRunFrames = 0;
    unsigned m_uTriggers = 0; // software triggers waiting for their frames
    std::optional<Clock::time_point> m_oPulse; // the external pulse waiting for its frame
    Clock::time_point m_xExposure{}; // the latest frame's exposure
    unsigned m_uResets = 0;
    uint64_t m_ullFrames = 0;
    std::vector<uint8_t> m_vFrame; // the last frame rendered
    std::optional<Clock::time_point> m_oLastSlot; // the last frame's place in the schedule
};

} // namespace Vt::Kelvane::Emulated
