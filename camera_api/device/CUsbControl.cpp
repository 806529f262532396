/*
 * Runs the camera's USB control requests. Every request goes through ControlTransfer, which takes
 * the control lock, runs the request on the attached device and then releases the lock. Lock
 * failures and unlock failures are reported to the error sink given at construction. Reset,
 * software trigger, trigger mode, firmware version and EEPROM reads only build setup packets for
 * it. A transfer can succeed only after Attach; after Detach every transfer fails at once, before
 * the lock is touched.
 */
#include "CUsbControl.h"

#include <cstring>
#include <vector>

#include "CLogWriter.h"
#include "STimingPolicy.h"
#include "Vt/CVtException.h"
#include "usb/IUsbDevice.h"

namespace Vt::Kelvane {

namespace {
// Turns a policy duration into the whole-millisecond count that the transfer call takes, for
// example 500ms to 500.
uint32_t Milliseconds(std::chrono::milliseconds value)
{
    return static_cast<uint32_t>(value.count());
}
} // namespace

CUsbControl::CUsbControl(ErrorSink pushError) : m_fnPushError(std::move(pushError))
{
    m_xControlLock.Create(false);
}

void CUsbControl::Attach(Usb::IUsbDevice* device)
{
    m_pDevice = device;
}

void CUsbControl::Detach()
{
    m_pDevice = nullptr;
}

bool CUsbControl::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                  uint16_t index, uint32_t length, void* buffer,
                                  uint32_t timeoutMs)
{
    // Read once, so the null check and the device call below both see the same pointer value.
    Usb::IUsbDevice* device = m_pDevice;
    if (device == nullptr) {
        LogMessage(2, "Control EP is null!\n");
        return false;
    }
    try {
        const auto wait = GetTimingPolicy().controlLockWait;
        // The wait is passed as the duration's raw count. A false return means the lock was never
        // taken, so there is nothing to unlock on this path.
        if (!m_xControlLock.Lock(static_cast<int>(wait.count()))) {
            LogMessage(2, "Control transfer time out!\n");
            m_fnPushError(EError::CameraNoControlEP);
            return false;
        }
    } catch (const CVtException&) {
        // The lock was left by a thread that ended; this thread owns it now.
        LogMessage(2, "Control transfer abandoned!\n");
        m_fnPushError(EError::CameraNoControlEP);
        try {
            // Releases the ownership inherited from the ended thread, so the next caller can take
            // the lock. A second failure here is dropped because the call already answers false.
            m_xControlLock.Unlock();
        } catch (const CVtException&) {
        }
        return false;
    }

    const Usb::SControlSetup setup{requestType, request, value, index};
    const bool in = setup.IsDeviceToHost();
    // A device-to-host answer lands in a work buffer first, so a short one never becomes data.
    std::vector<uint8_t> answer(in ? length : 0);
    uint32_t moved = 0;
    const auto result = device->ControlTransfer(setup, in ? answer.data() : buffer, length,
                                                timeoutMs, &moved);
    // A short transfer fails even when the device reports success. For example, 6 of 8 bytes gives
    // false, and the caller's buffer stays untouched.
    bool ok = result == Usb::EUsbResult::Success && moved == length;
    // The length guard means a zero-length read never copies into a buffer that may be null.
    if (ok && in && length > 0)
        std::memcpy(buffer, answer.data(), length);
    if (!ok) {
        LogMessage(2, in ? "Control Read Fail!\n" : "Control Write Fail!\n");
        // Tells a short transfer apart from a USB error code, so the log shows which of the two
        // happened.
        if (result == Usb::EUsbResult::Success)
            LogMessage(2, "request 0x%02X/0x%02X moved %u of %u bytes\n", requestType, request,
                       moved, length);
        else
            LogMessage(2, "request 0x%02X/0x%02X: %s\n", requestType, request,
                       Usb::ResultName(result));
    }
    // Runs after a failed transfer too, so the lock is never left held. If unlocking fails, even a
    // completed transfer answers false.
    try {
        m_xControlLock.Unlock();
    } catch (const CVtException&) {
        m_fnPushError(EError::CameraNoControlEP);
        return false;
    }
    return ok;
}

bool CUsbControl::SendReset()
{
    // 0x40 is the standard USB request type for a host-to-device vendor request to the device,
    // with no data stage here.
    return ControlTransfer(0x40, kRequestReset, 0, 0, 0, nullptr,
                           Milliseconds(GetTimingPolicy().controlTransfer));
}

bool CUsbControl::SendSoftwareTrigger()
{
    return ControlTransfer(0x40, kRequestSoftwareTrigger, 0, 0, 0, nullptr,
                           Milliseconds(GetTimingPolicy().controlTransfer));
}

std::optional<uint8_t> CUsbControl::TriggerPattern(uint8_t cameraType, ECamTriggerMode::ID mode)
{
    // Only SoftwareSingle depends on the model. On other models it uses the same byte as FreeRun.
    const bool q40 = cameraType == kCameraTypeQ40;
    switch (mode) {
    case ECamTriggerMode::SoftwareSingle: return q40 ? 0xFF : 0x00;
    case ECamTriggerMode::FreeRun: return 0x00;
    case ECamTriggerMode::External: return 0x66;
    default: return std::nullopt;
    }
}

bool CUsbControl::SendTriggerMode(uint8_t cameraType, ECamTriggerMode::ID mode)
{
    const auto pattern = TriggerPattern(cameraType, mode);
    if (!pattern) {
        m_fnPushError(EError::CameraNoTriggerMode);
        return false;
    }
    uint8_t bytes[kTriggerPatternBytes];
    // The whole 32-byte payload repeats one pattern byte. It is sent as a host-to-device class
    // request (0x21) to interface 1.
    std::memset(bytes, *pattern, sizeof bytes);
    return ControlTransfer(0x21, kRequestTriggerMode, 0x0200, 1, kTriggerPatternBytes, bytes,
                           Milliseconds(GetTimingPolicy().controlTransfer));
}

void CUsbControl::SplitFirmwareNumber(uint64_t number, uint32_t parts[4])
{
    // Splits the number into decimal groups. For example, 1002003004 gives 1, 2, 3 and 4.
    parts[0] = static_cast<uint32_t>(number / 1000000000ull);
    parts[1] = static_cast<uint32_t>(number % 1000000000ull / 1000000ull);
    parts[2] = static_cast<uint32_t>(number % 1000000ull / 1000ull);
    parts[3] = static_cast<uint32_t>(number % 1000ull);
}

bool CUsbControl::ReadFirmwareVersion(uint32_t parts[4])
{
    uint8_t bytes[8] = {};
    if (!ControlTransfer(0xC0, kRequestFirmwareVersion, 0, 0, sizeof bytes, bytes,
                         Milliseconds(GetTimingPolicy().controlTransfer)))
        return false;
    uint64_t number = 0;
    // The 8 answer bytes are little-endian: byte 0 is the least significant.
    for (int i = 0; i < 8; ++i)
        number |= uint64_t(bytes[i]) << (8 * i);
    SplitFirmwareNumber(number, parts);
    return true;
}

bool CUsbControl::ReadEEPROM(uint32_t address, uint32_t length, void* destination)
{
    // Length 0 with a null destination is accepted, but it still reads one block.
    if (address % kEepromBlock != 0 || (length > 0 && destination == nullptr))
        return false;
    // Rounds down to whole blocks and adds one. Length 100 reads 128 bytes, length 128 reads 192,
    // and length 0 reads 64.
    const size_t size = size_t(length) / kEepromBlock * kEepromBlock + kEepromBlock;
    std::vector<uint8_t> work(size, 0);
    if (length > 0)
        std::memcpy(work.data(), destination, length);
    LogMessage(2, "start eeprom read...");
    bool ok = true;
    for (size_t offset = 0; offset < size; offset += kEepromBlock) {
        const uint64_t at = uint64_t(address) + offset;
        // The 32-bit address is split into wValue (high 16 bits) and wIndex (low 16 bits). For
        // example, 0x12340 gives value 0x0001 and index 0x2340.
        if (!ControlTransfer(0xC0, kRequestEepromRead, static_cast<uint16_t>(at >> 16),
                             static_cast<uint16_t>(at & 0xFFFF), kEepromBlock,
                             work.data() + offset,
                             Milliseconds(GetTimingPolicy().controlTransfer))) {
            ok = false;
            break;
        }
    }
    // The copy back also happens after a failure, so blocks read before the failing one do reach
    // the destination.
    if (length > 0)
        std::memcpy(destination, work.data(), length);
    LogMessage(2, ok ? "done\n" : "failed\n");
    return ok;
}

} // namespace Vt::Kelvane
