#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "CKelvaneDevice.h"
#include "CUsbControl.h"
#include "usb/IUsbDevice.h"

namespace Vt::Kelvane {

// A camera on USB: owns the camera's opened USB device, sends every control request through one
// control layer whose errors land on the camera's error stack, and answers the requests all
// models share (reset, software trigger, trigger-mode pattern, firmware version, EEPROM read).
// Still abstract: the models add Open and the model operations.
//
// The USB objects come in two steps: the device at construction, then the handle, the product
// id and the control endpoint when the model's Open calls _TakeUsbObjects. Close drops the
// control endpoint; the device stays until destruction.
class CKelvaneDeviceUSB : public CKelvaneDevice
{
public:
    // device may be null: a camera without a USB device refuses the USB operations.
    explicit CKelvaneDeviceUSB(std::unique_ptr<Usb::IUsbDevice> device);
    // Ends the camera's threads and closes its callback gate, then closes the USB device.
    ~CKelvaneDeviceUSB() override;

    // IDevice
    bool Close() override;
    bool SoftwareTrigger() override;
    bool ResetCamera() override;

    // IDeviceExtended
    bool SetCore(CKelvaneCore* core) override;
    bool SendTriggerMode() override;
    bool ReadFirmwareVersion() override;
    // The device path of the USB device; "" without one. Valid while the camera lives.
    const char* GetDevicePath() override;

    // One control transfer; true when it completed with all length bytes.
    bool ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint32_t length, void* buffer, uint32_t timeoutMs);
    // Reads length bytes of EEPROM at a 64-byte aligned address.
    bool ReadEEPROM(uint32_t address, uint32_t length, void* destination);

protected:
    // The model's open: takes the handle and the product id of the USB device and makes the
    // control endpoint usable; false (nothing pushed) without a USB device.
    bool _TakeUsbObjects();
    // Pushes EError::CameraNoUSBDevice or EError::CameraNoValidHandle (no handle taken yet, or
    // the device went away) and answers false; true when control requests may go out.
    bool _CheckDevice();

    std::unique_ptr<Usb::IUsbDevice> m_pxUsbDevice;
    std::atomic<Usb::IUsbDevice*> m_pxDeviceHandle{nullptr}; // borrowed from m_pxUsbDevice
    std::atomic<uint16_t> m_usProductId{0};
    int64_t m_iStopTime = 0; // steady-clock ticks of the last stop; construction counts as one
    CUsbControl m_xUsbControl;

private:
    // What Close and the destructor share: no control requests, the callback gate closed, the
    // threads ended, the opened flag cleared.
    void _ReleaseUsb();
};

} // namespace Vt::Kelvane
