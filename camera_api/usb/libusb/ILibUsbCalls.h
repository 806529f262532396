#pragma once

#include <string>
#include <vector>

#include "usb/UsbTypes.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace Vt::Kelvane::Usb {

// The libusb calls the bus makes to list and open devices. Tests put a fake device list behind
// them; a fake's devices are tokens that only it reads.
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
};

} // namespace Vt::Kelvane::Usb
