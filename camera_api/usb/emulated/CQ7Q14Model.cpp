/*
 * Emulates the Q7 and Q14 cameras, the Q14 being chosen by the config's q14 flag. A host first
 * announces a bitstream length, then sends that many bytes by bulk out; this loading decides
 * whether the camera is configured. Only a configured camera starts or produces frames. Exposure,
 * gain and frame-period requests feed FrameTicks and Brightness, which set both the frame spacing
 * and how bright the rendered ramp is relative to the start settings.
 */
#include "CQ7Q14Model.h"

#include <algorithm>
#include <chrono>

#include "EepromImage.h"

namespace Vt::Kelvane::Emulated {

namespace {

constexpr uint8_t kOut = Usb::kRequestTypeVendorOut;
constexpr uint8_t kIn = Usb::kRequestTypeVendorIn;
// Frame rates used for the default period when no frame period has been set (request 0x0A).
constexpr uint32_t kFrameRateQ14 = 25;
constexpr uint32_t kFrameRateHighSpeed = 32;
constexpr uint32_t kFrameRateQ7 = 46;
constexpr unsigned kBits = 8; // bits per pixel, a factor of the Q14's exposure

// Little-endian, low byte first: 0x0102 gives {0x02, 0x01}.
std::vector<uint8_t> U16(uint16_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// Writes the low `bytes` bytes of value big-endian and drops higher bits: 0x1234 with 2 bytes
// gives 12 34.
void PutBE(uint8_t* at, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        at[i] = static_cast<uint8_t>(value);
}

// The periods of a clock of `mhz` MHz from the steady clock's start to t.
uint64_t Periods(IEmulatedModel::Clock::time_point t, uint64_t mhz)
{
    const auto ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    // Splits nanoseconds into whole microseconds and a remainder so that ns * mhz cannot overflow:
    // 2500 ns at 48 MHz gives 2 * 48 + 500 * 48 / 1000 = 120.
    return ns / 1000 * mhz + ns % 1000 * mhz / 1000;
}

} // namespace

CQ7Q14Model::CQ7Q14Model(std::string serial, SConfig config) : m_xConfig(std::move(config))
{
    m_bConfigured = m_xConfig.fpgaConfigured;
    // An empty EEPROM gets a camera-config block for this serial and size and an FPN area built
    // from a ramp.
    if (m_xConfig.eeprom.empty()) {
        m_xConfig.eeprom = BlankEeprom();
        PutCamConfig(&m_xConfig.eeprom,
                     MakeCamConfig(ModelName().c_str(), serial.c_str(), m_xConfig.pixelX,
                                   m_xConfig.pixelY, m_xConfig.color));
        PutFPNArea(&m_xConfig.eeprom, BuildFPNBlob(RampFPNBlob(m_xConfig.pixelX)));
    }
    m_vEeprom = m_xConfig.eeprom;
    // Sensor defaults the exposure formulas use.
    m_aRegisters[73] = 10;
    m_aRegisters[82] = 0x0102;
    m_aRegisters[85] = 3;
    // ExposureUnits reads registers 73, 82 and 85, so these must be set before it runs. The start
    // units make Brightness exactly 1 until exposure or gain change.
    m_uiExposure = m_xConfig.q14 ? kStartExposureQ14 : kStartExposureQ7;
    m_aRegisters[71] = static_cast<uint16_t>(m_uiExposure);
    m_aRegisters[72] = static_cast<uint16_t>(m_uiExposure >> 16);
    m_llStartExposureUnits = ExposureUnits(m_uiExposure);
}

SEmulatedIdentity CQ7Q14Model::Identity() const
{
    SEmulatedIdentity identity;
    identity.productId = m_xConfig.productId;
    identity.hasBulkOut = true;
    return identity;
}

void CQ7Q14Model::SetClocks(uint16_t p1MHz, uint16_t p2MHz)
{
    m_xConfig.clockP1MHz = p1MHz;
    m_xConfig.clockP2MHz = p2MHz;
}

// Answers the frame period in P2 ticks. A set frame period counts 2048 ticks per unit; otherwise
// it is P2 MHz * 1e6 / fps, e.g. 48 MHz at 25 fps gives 1,920,000. The result is the longer of
// this period and the exposure, which is units * 1.29 on the Q7 and units * 8 * P2 / P1 on the Q14
// (0 when P1 is 0).
uint64_t CQ7Q14Model::FrameTicks() const
{
    const uint32_t fps =
        !m_xConfig.q14 ? kFrameRateQ7 : (m_bHighSpeed ? kFrameRateHighSpeed : kFrameRateQ14);
    const uint64_t period = m_usFramePeriod != 0 ? uint64_t(m_usFramePeriod) * 2048
                                                 : uint64_t(m_xConfig.clockP2MHz) * 1000000 / fps;
    // The exposure in P2 periods.
    const double units = double(ExposureUnits(m_uiExposure));
    double exposure = units * 129 / 100;
    if (m_xConfig.q14)
        exposure = m_xConfig.clockP1MHz > 0
                       ? units * kBits * m_xConfig.clockP2MHz / m_xConfig.clockP1MHz
                       : 0.0;
    return std::max(period, static_cast<uint64_t>(std::max(exposure, 0.0)));
}

int64_t CQ7Q14Model::ExposureUnits(uint32_t r) const
{
    // Q7: 43 * register 73 + 100 r, e.g. 430 + 100 r at the defaults. Q14: 34 times the low byte
    // of register 82, plus (register 85 + 1) * (r - 1) + 1, which is 68 + 4 (r - 1) + 1 at the
    // defaults, never below 0.
    if (!m_xConfig.q14)
        return 43 * int64_t{m_aRegisters[73]} + 100 * int64_t{r};
    return std::max<int64_t>(0, int64_t{m_aRegisters[82] & 0xFF} * 34 +
                                    (int64_t{m_aRegisters[85]} + 1) * (int64_t{r} - 1) + 1);
}

SBrightness CQ7Q14Model::Brightness() const
{
    // The Q7 ignores the gain code and always counts unit gain.
    const uint64_t gain = m_xConfig.q14 ? m_usGainCode : kUnitGain;
    return {uint64_t(ExposureUnits(m_uiExposure)) * gain,
            uint64_t(m_llStartExposureUnits) * kUnitGain};
}

IEmulatedModel::Clock::duration CQ7Q14Model::FrameInterval() const
{
    // In whole nanoseconds, so that time stamps a frame interval apart differ by FrameTicks.
    const std::chrono::nanoseconds interval(
        m_xConfig.clockP2MHz > 0 ? FrameTicks() * 1000 / m_xConfig.clockP2MHz : 0);
    return std::chrono::duration_cast<Clock::duration>(interval);
}

std::optional<CEmulatedModel::EStreamMode::ID> CQ7Q14Model::ModeForPattern(uint8_t pattern)
{
    switch (pattern) {
    case 0x00: return EStreamMode::FreeRun;
    case 0x66: return EStreamMode::External;
    default: return std::nullopt;
    }
}

// Bulk data is accepted only while loading and only up to the announced length. Having announced
// 10 bytes, a first chunk of 6 succeeds, while a second chunk of 6 stalls and drops the whole
// load. On reaching the length exactly, the camera is configured if the config has no bitstream or
// the bytes match it.
EUsbResult::ID CQ7Q14Model::HandleBulkOut(uint8_t, std::span<const uint8_t> data)
{
    if (!m_bLoading || m_vLoad.size() + data.size() > m_uiAnnounced) {
        m_bLoading = false;
        m_vLoad.clear();
        return EUsbResult::Stall;
    }
    m_vLoad.insert(m_vLoad.end(), data.begin(), data.end());
    if (m_vLoad.size() == m_uiAnnounced) {
        m_bLoading = false;
        m_bConfigured = m_xConfig.bitStream.empty() || m_vLoad == m_xConfig.bitStream;
        m_vLoad.clear();
    }
    return EUsbResult::Success;
}

SControlAnswer CQ7Q14Model::HandleModelRequest(const SControlSetup& setup,
                                               std::span<const uint8_t> outData, uint16_t length)
{
    const bool q14 = m_xConfig.q14;
    const auto key = std::pair{setup.requestType, setup.request};
    // Announcing a length unconfigures and stops the camera until a complete load ends.
    if (key == std::pair{kOut, uint8_t(0x00)} && outData.size() == 4) {
        m_uiAnnounced = outData[0] | outData[1] << 8 | outData[2] << 16 | uint32_t(outData[3]) << 24;
        m_bLoading = true;
        m_bConfigured = false;
        m_bStarted = false;
        m_vLoad.clear();
        return SControlAnswer::Ok();
    }
    if (key == std::pair{kIn, uint8_t(0x00)} && setup.index == 1 && (length == 1 || length == 16)) {
        std::vector<uint8_t> state(length, 0);
        state[0] = m_bConfigured ? 1 : 0;
        return SControlAnswer::Ok(std::move(state));
    }
    // Starting stalls until a load has configured the camera.
    if (key == std::pair{kOut, uint8_t(0x04)} && length == 0) {
        if (!m_bConfigured)
            return SControlAnswer::Stall();
        m_bStarted = true;
        return SControlAnswer::Ok();
    }
    if (key == std::pair{kOut, uint8_t(0x05)} && outData.size() == 3) {
        // A 24-bit little-endian exposure, mirrored into registers 71 (low 16 bits) and 72 (high
        // bits).
        m_uiExposure = outData[0] | outData[1] << 8 | uint32_t(outData[2]) << 16;
        m_aRegisters[71] = static_cast<uint16_t>(m_uiExposure);
        m_aRegisters[72] = static_cast<uint16_t>(m_uiExposure >> 16);
        return SControlAnswer::Ok();
    }
    if (q14 && key == std::pair{kOut, uint8_t(0x07)} && length == 0) {
        if (setup.index >= kRegisterCount)
            return SControlAnswer::Stall();
        m_aRegisters[setup.index] = setup.value;
        return SControlAnswer::Ok();
    }
    // Answers every register as two little-endian bytes, whatever length was asked.
    if (q14 && key == std::pair{kIn, uint8_t(0x07)}) {
        std::vector<uint8_t> bytes;
        for (uint16_t value : m_aRegisters)
            for (uint8_t b : U16(value))
                bytes.push_back(b);
        return SControlAnswer::Ok(std::move(bytes));
    }
    if (q14 && key == std::pair{kOut, uint8_t(0x0A)} && length == 0) {
        // A frame period of 0 returns FrameTicks to the default rate.
        m_usFramePeriod = setup.index;
        return SControlAnswer::Ok();
    }
    if (key == std::pair{kIn, uint8_t(0x0B)})
        return SControlAnswer::Ok(U16(m_xConfig.clockP1MHz));
    if (key == std::pair{kIn, uint8_t(0x0C)})
        return SControlAnswer::Ok(U16(m_xConfig.clockP2MHz));
    if (key == std::pair{kOut, uint8_t(0x0C)} && length == 0 && setup.value <= 1) {
        // Value 0 selects the high-speed rate and 1 the normal one; other values fall through to a
        // stall.
        m_bHighSpeed = setup.value == 0;
        return SControlAnswer::Ok();
    }
    if (q14 && key == std::pair{kOut, uint8_t(0xEA)} && length == 0) {
        m_usGainCode = setup.value;
        return SControlAnswer::Ok();
    }
    // Anything unmatched stalls, including Q14-only requests made to a Q7.
    return SControlAnswer::Stall();
}

bool CQ7Q14Model::NextFrame(Clock::time_point now, std::span<const uint8_t>* frame,
                            Clock::time_point* nextDue)
{
    *nextDue = Clock::time_point::max();
    // nextDue is cleared first so that an unconfigured camera reports no frame due; the base is
    // not called then.
    return m_bConfigured && CEmulatedModel::NextFrame(now, frame, nextDue);
}

void CQ7Q14Model::RenderFrame(uint64_t sequence, std::vector<uint8_t>& frame)
{
    const uint32_t w = m_xConfig.pixelX;
    const uint32_t lines = m_xConfig.pixelY;
    const uint32_t height = lines - kHeaderLines;
    // Each frame is pixelY lines of pixelX bytes, the first kHeaderLines being header; the buffer
    // is reallocated only when that size changes.
    if (frame.size() != size_t(lines) * w)
        frame.assign(size_t(lines) * w, 0);
    uint8_t* header = frame.data();
    // Header fields reach byte 43, so narrower frames get none.
    if (w >= 44) {
        if (m_xConfig.q14) {
            const uint8_t marker[4] = {0xFF, 0x00, 0xFF, 0x00};
            std::copy(marker, marker + 4, header);
            PutBE(header + 32, Periods(Exposure(), m_xConfig.clockP2MHz), 8);
        } else {
            std::fill(header, header + 4, uint8_t(0xF0));
        }
        PutBE(header + 40, w, 2);
        // The Q14 reports its image line count, the Q7 one fewer.
        PutBE(header + 42, m_xConfig.q14 ? height : height - 1, 2);
    }
    m_xRamp.Draw(header + size_t(kHeaderLines) * w, w, height, sequence,
                 SMosaicBrightness::Uniform(Brightness()));
}

} // namespace Vt::Kelvane::Emulated
