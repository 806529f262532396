/*
 * Implements the firmware that every camera model shares. HandleControl answers the common
 * requests itself and passes any other request to HandleModelRequest. NextFrame is called by the
 * stream producer. It uses the stream mode, the pending triggers or pulse, and the pacing schedule
 * to decide whether a frame is due. When one is due, it stamps the frame's exposure and has
 * RenderFrame draw it into m_vFrame, which the returned span views. Resets, mode switches and
 * triggers change the fields that NextFrame reads, so the control path and the frame path share
 * all of this state.
 */
#include "CEmulatedModel.h"

#include <algorithm>

namespace Vt::Kelvane::Emulated {

SControlAnswer CEmulatedModel::HandleControl(const SControlSetup& setup,
                                             std::span<const uint8_t> outData, uint16_t length)
{
    const uint8_t type = setup.requestType;
    // A reset must have no data stage; one that carries data is not matched here and falls through
    // to HandleModelRequest.
    if (type == Usb::kRequestTypeVendorOut && setup.request == 0x01 && length == 0) {
        StopStream();
        ++m_uResets;
        return SControlAnswer::Ok();
    }
    if (type == Usb::kRequestTypeClassInterfaceOut && setup.request == 0x01) {
        // A single byte that differs from the first stalls the request; ModeForPattern then
        // decides which byte values are known.
        if (setup.value != 0x0200 || setup.index != 1 || outData.size() != 32 ||
            !std::all_of(outData.begin(), outData.end(),
                         [&](uint8_t b) { return b == outData[0]; }))
            return SControlAnswer::Stall();
        const auto mode = ModeForPattern(outData[0]);
        if (!mode)
            return SControlAnswer::Stall();
        // A mode switch drops pending triggers, the waiting pulse, the free-run count and the
        // schedule, so the new mode's first frame is produced on the next NextFrame call, and the
        // frame limit counts from zero.
        m_eMode = *mode;
        m_uTriggers = 0;
        m_oPulse.reset();
        m_llFreeRunFrames = 0;
        m_oLastSlot.reset();
        return SControlAnswer::Ok();
    }
    if (type == Usb::kRequestTypeVendorOut && setup.request == 0xBB && length == 0) {
        // Outside single mode the trigger is acknowledged but leaves no pending frame.
        if (m_eMode == EStreamMode::Single)
            ++m_uTriggers;
        return SControlAnswer::Ok();
    }
    if (type == Usb::kRequestTypeVendorIn && setup.request == 0xFE) {
        std::vector<uint8_t> answer(8);
        for (int i = 0; i < 8; ++i)
            answer[i] = static_cast<uint8_t>(m_ullFirmware >> (8 * i));
        return SControlAnswer::Ok(std::move(answer));
    }
    if (type == Usb::kRequestTypeVendorIn && setup.request == 0x03 && !m_vEeprom.empty()) {
        // wValue gives bits 16-31 and wIndex bits 0-15. The answer is cut at the EEPROM's end:
        // with a 100-byte EEPROM, a read at 80 returns 20 bytes.
        const size_t address = size_t(setup.value) << 16 | setup.index;
        if (address >= m_vEeprom.size())
            return SControlAnswer::Stall();
        const size_t count = std::min<size_t>(64, m_vEeprom.size() - address);
        return SControlAnswer::Ok({m_vEeprom.begin() + address,
                                   m_vEeprom.begin() + address + count});
    }
    return HandleModelRequest(setup, outData, length);
}

SControlAnswer CEmulatedModel::HandleModelRequest(const SControlSetup&, std::span<const uint8_t>,
                                                  uint16_t)
{
    return SControlAnswer::Stall();
}

std::optional<CEmulatedModel::EStreamMode::ID> CEmulatedModel::ModeForPattern(uint8_t pattern)
{
    switch (pattern) {
    case 0xFF: return EStreamMode::Single;
    case 0x00: return EStreamMode::FreeRun;
    case 0x66: return EStreamMode::External;
    default: return std::nullopt;
    }
}

EUsbResult::ID CEmulatedModel::HandleBulkOut(uint8_t, std::span<const uint8_t>)
{
    return EUsbResult::Stall;
}

void CEmulatedModel::SetPacing(EPacing::ID pacing, double fixedRate)
{
    m_ePacing = pacing;
    m_dFixedRate = fixedRate;
}

IEmulatedModel::Clock::duration CEmulatedModel::PacingInterval() const
{
    switch (m_ePacing) {
    case EPacing::Settings: return FrameInterval();
    case EPacing::FixedRate:
        // A rate of zero or below means no pacing rather than an endless interval.
        return m_dFixedRate > 0.0 ? Interval(1.0 / m_dFixedRate) : Clock::duration::zero();
    case EPacing::Off: break;
    }
    return Clock::duration::zero();
}

IEmulatedModel::Clock::duration CEmulatedModel::Interval(double seconds)
{
    constexpr double kLongest = 24 * 3600.0;
    // The negated test also sends NaN to zero. The one-day cap keeps huge intervals, such as 1 / a
    // tiny fixed rate, inside the cast's range.
    if (!(seconds > 0.0))
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(seconds, kLongest)));
}

bool CEmulatedModel::NextFrame(Clock::time_point now, std::span<const uint8_t>* frame,
                               Clock::time_point* nextDue)
{
    *nextDue = Clock::time_point::max();
    switch (m_eMode) {
    case EStreamMode::Stopped: return false;
    case EStreamMode::FreeRun:
        if (m_llFrameLimit >= 0 && m_llFreeRunFrames >= m_llFrameLimit)
            return false;
        break;
    case EStreamMode::Single:
        if (m_uTriggers == 0)
            return false;
        break;
    case EStreamMode::External:
        if (!m_oPulse)
            return false;
        break;
    }
    const bool first = !m_oLastSlot; // the stream's first frame
    const Clock::duration interval = PacingInterval();
    if (m_oLastSlot && interval > Clock::duration::zero()) {
        const Clock::time_point due = *m_oLastSlot + interval;
        // Too early: the due time is reported so the producer can sleep until then.
        if (now < due) {
            *nextDue = due;
            return false;
        }
        m_oLastSlot = ScheduledSlot(due, now, interval);
    } else {
        // The first frame of a stream, or any frame when pacing is off, is produced now and
        // becomes the schedule's reference.
        m_oLastSlot = now;
    }
    // This is read before m_xExposure is overwritten. With the previous exposure at 1.000 s and a
    // 0.1 s interval, ready is 1.100 s.
    const Clock::time_point ready = m_xExposure + FrameInterval(); // after the frame before
    if (m_eMode == EStreamMode::FreeRun) {
        ++m_llFreeRunFrames;
        // Later free-run frames take ready instead of now, so exposures stay one FrameInterval
        // apart whatever the pacing or wake-up delay.
        m_xExposure = first ? now : ready;
    } else if (m_eMode == EStreamMode::Single) {
        --m_uTriggers;
        m_xExposure = now;
    } else {
        // A pulse that came too soon is moved to ready. With a pulse at 1.050 s after a frame
        // exposed at 1.000 s and a 0.1 s interval, the exposure is 1.100 s.
        m_xExposure = first ? *m_oPulse : std::max(*m_oPulse, ready);
        m_oPulse.reset();
    }
    // m_xExposure is set first so Exposure() inside RenderFrame reads this frame's time. The
    // sequence number keeps counting across streams and resets.
    RenderFrame(m_ullFrames++, m_vFrame);
    *frame = m_vFrame;
    return true;
}

void CEmulatedModel::StopStream()
{
    m_eMode = EStreamMode::Stopped;
    m_uTriggers = 0;
    m_oPulse.reset();
    m_oLastSlot.reset();
}

void CEmulatedModel::ExternalTrigger(Clock::time_point at)
{
    // A pulse outside external mode, or while one is already waiting, is dropped.
    if (m_eMode == EStreamMode::External && !m_oPulse)
        m_oPulse = at;
}

} // namespace Vt::Kelvane::Emulated
