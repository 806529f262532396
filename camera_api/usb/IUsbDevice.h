#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IBulkInQueue.h"
#include "UsbTypes.h"

namespace Vt::Kelvane::Usb {

// One opened USB device. Destroying the object closes it; queues it created must be destroyed
// first. Every operation of a device that went away answers EUsbResult::NoDevice.
class IUsbDevice
{
public:
    virtual ~IUsbDevice() = default;

    virtual const SUsbDeviceInfo& Info() const = 0;
    uint16_t VendorId() const { return Info().vendorId; }
    uint16_t ProductId() const { return Info().productId; }
    const std::string& DevicePath() const { return Info().devicePath; }
    bool IsSuperSpeed() const { return Info().superSpeed; }

    // False once the device went away (unplugged or re-enumerated).
    virtual bool IsValid() const = 0;
    // Maximum packet size of an endpoint (address with direction bit); 0 when there is none.
    virtual uint32_t MaxPacketSize(uint8_t endpoint) const = 0;

    // One control transfer of length bytes; *transferred (may be null) gets the bytes moved.
    // A transfer that moves fewer bytes than asked answers Success with the smaller count: the
    // caller decides whether that is an error.
    virtual EUsbResult::ID ControlTransfer(const SControlSetup& setup, void* data, uint32_t length,
                                           uint32_t timeoutMs, uint32_t* transferred) = 0;
    // One synchronous bulk OUT transfer.
    virtual EUsbResult::ID BulkOut(uint8_t endpoint, const void* data, uint32_t length,
                                   uint32_t timeoutMs, uint32_t* transferred) = 0;
    // Clears a halted endpoint (CLEAR_FEATURE(ENDPOINT_HALT)) and the host's pipe state.
    virtual EUsbResult::ID ResetPipe(uint8_t endpoint) = 0;
    // A queue of slotCount bulk IN transfers on endpoint; null when the endpoint is missing or
    // the device is gone.
    virtual std::unique_ptr<IBulkInQueue> CreateBulkInQueue(uint8_t endpoint,
                                                            unsigned slotCount) = 0;
};

} // namespace Vt::Kelvane::Usb
