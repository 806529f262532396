#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usb/UsbTypes.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;
struct timeval;

namespace Vt::Kelvane::Usb {

// The libusb calls the bus makes to list and open devices, and those of a device's bulk IN
// queue and of the event thread. Tests put a fake device list behind them; a fake's devices and
// handles are tokens that only it reads.
class ILibUsbCalls
{
public:
    virtual ~ILibUsbCalls() = default;

    // The attached devices, each referenced once for the caller; Unref gives one back.
    virtual std::vector<libusb_device*> Devices(libusb_context* context) = 0;
    virtual void Unref(libusb_device* device) = 0;
    // Vendor and product id, bus path and speed.
    virtual SUsbDeviceInfo Describe(libusb_device* device) = 0;
    // The device's node below /dev/bus/usb.
    virtual std::string DeviceNode(libusb_device* device) = 0;
    // libusb_open: a libusb error code, *handle set on success.
    virtual int Open(libusb_device* device, libusb_device_handle** handle) = 0;
    // Detaches a kernel driver and claims interface 0: a libusb error code.
    virtual int Claim(libusb_device_handle* handle) = 0;
    // libusb_close of a handle whose claim failed.
    virtual void Close(libusb_device_handle* handle) = 0;
    // Releases interface 0 of a claimed handle and closes it.
    virtual void Release(libusb_device_handle* handle) = 0;
    // The endpoint's maximum packet size; 0 when it has none.
    virtual uint32_t MaxPacketSize(libusb_device_handle* handle, uint8_t endpoint) = 0;

    // Asynchronous transfers: libusb_alloc_transfer (null when out of memory), _free_transfer,
    // _submit_transfer and _cancel_transfer.
    virtual libusb_transfer* AllocTransfer() = 0;
    virtual void FreeTransfer(libusb_transfer* transfer) = 0;
    virtual int Submit(libusb_transfer* transfer) = 0;
    virtual int Cancel(libusb_transfer* transfer) = 0;
    // libusb_handle_events_timeout_completed: a libusb error code.
    virtual int HandleEvents(libusb_context* context, timeval* timeout) = 0;
};

} // namespace Vt::Kelvane::Usb
