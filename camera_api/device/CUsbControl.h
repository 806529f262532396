#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Vt/CVtMutex.h"
#include "Vt/Kelvane/ECamTriggerMode.h"
#include "Vt/Kelvane/EError.h"

namespace Vt::Kelvane {

namespace Usb {
class IUsbDevice;
}

// The control-transfer layer of a USB camera: every vendor and class request of the camera goes
// through ControlTransfer, one at a time under the camera's control lock (recursive; a caller
// waits for it at most the timing policy's control-lock wait), and the requests that all models
// share are built here. The USB camera class owns one; its error stack receives the codes.
// A transfer counts as done only when it moved exactly the bytes asked for: a short answer is a
// failure and its bytes never reach the caller's buffer.
class CUsbControl
{
public:
    using ErrorSink = std::function<void(EError::ID)>;

    static constexpr uint8_t kRequestReset = 0x01;
    static constexpr uint8_t kRequestTriggerMode = 0x01; // class request to interface 1
    static constexpr uint8_t kRequestSoftwareTrigger = 0xBB;
    static constexpr uint8_t kRequestFirmwareVersion = 0xFE;
    static constexpr uint8_t kRequestEepromRead = 0x03;
    static constexpr uint32_t kTriggerPatternBytes = 32;
    static constexpr uint32_t kEepromBlock = 64;
    static constexpr uint8_t kCameraTypeQ40 = 42;

    explicit CUsbControl(ErrorSink pushError);
    CUsbControl(const CUsbControl&) = delete;
    CUsbControl& operator=(const CUsbControl&) = delete;

    // The model's open: the device's control endpoint becomes usable (borrowed until Detach).
    void Attach(Usb::IUsbDevice* device);
    // Close: control transfers fail again ("Control EP is null!").
    void Detach();
    bool IsAttached() const { return m_pDevice != nullptr; }

    // One control transfer; true when it completed and moved all length bytes.
    bool ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint32_t length, void* buffer, uint32_t timeoutMs);

    // The shared requests, each with the policy's ordinary control-transfer time-out.
    bool SendReset();
    bool SendSoftwareTrigger();
    // The pattern byte for a camera type and trigger mode; none for a mode without one.
    static std::optional<uint8_t> TriggerPattern(uint8_t cameraType, ECamTriggerMode::ID mode);
    // Pushes EError::CameraNoTriggerMode for a mode without a pattern.
    bool SendTriggerMode(uint8_t cameraType, ECamTriggerMode::ID mode);
    // Fills major, minor, build, revision; leaves them on failure.
    bool ReadFirmwareVersion(uint32_t parts[4]);
    static void SplitFirmwareNumber(uint64_t number, uint32_t parts[4]);
    // Reads length bytes of EEPROM at a 64-byte aligned address, in 64-byte requests (one block
    // more than asked when length is a multiple of 64). Blocks not read keep the destination's
    // previous bytes.
    bool ReadEEPROM(uint32_t address, uint32_t length, void* destination);

private:
    ErrorSink m_fnPushError;
    Usb::IUsbDevice* m_pDevice = nullptr; // borrowed from the camera, between Attach and Detach
    Vt::CVtMutex m_xControlLock;           // serialises the camera's control transfers
};

} // namespace Vt::Kelvane
