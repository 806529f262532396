#pragma once

#include <cstdint>
#include <string>

namespace Vt::Kelvane::Usb {

// The outcome of one transport operation, by cause.
struct EUsbResult
{
    enum ID : int {
        Success = 0,
        Io,           // the transfer failed on the bus
        InvalidParam, // bad arguments (no such endpoint, no buffer)
        Access,       // the system refused access to the device
        NoDevice,     // the device is gone
        NotFound,
        Busy,         // the slot or device is in use
        Timeout,
        Overflow,  // the device sent more than asked for
        Stall,     // the device stalled the endpoint (refused the request)
        Cancelled, // the transfer was aborted
        NoMemory,
        NotSupported,
        Short, // fewer bytes than asked for moved (a control transfer's short answer)
        Other,
    };
};

// "Success", "Stall", ...: the cause in words, for the log.
const char* ResultName(EUsbResult::ID result);

// The USB setup packet of a control transfer (without wLength, which is the buffer's length).
struct SControlSetup
{
    uint8_t requestType = 0; // bmRequestType: bit 7 direction, bits 5-6 type, bits 0-4 recipient
    uint8_t request = 0;     // bRequest
    uint16_t value = 0;      // wValue
    uint16_t index = 0;      // wIndex

    bool IsDeviceToHost() const { return (requestType & 0x80) != 0; }
};

// What enumeration tells about a device before it is opened.
struct SUsbDeviceInfo
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string devicePath; // unique per attached device; a re-enumerated device gets a new one
    bool superSpeed = false;
};

// Endpoints and request codes the camera models share.
inline constexpr uint8_t kBulkInEndpoint = 0x83;  // image data
inline constexpr uint8_t kBulkOutEndpoint = 0x04; // FPGA configuration data (Q7, Q14)
inline constexpr uint8_t kRequestTypeVendorOut = 0x40;
inline constexpr uint8_t kRequestTypeVendorIn = 0xC0;
inline constexpr uint8_t kRequestTypeClassInterfaceOut = 0x21;
inline constexpr uint8_t kRequestTypeStandardEndpointOut = 0x02; // CLEAR_FEATURE(ENDPOINT_HALT)
inline constexpr uint8_t kRequestClearFeature = 0x01;
inline constexpr uint8_t kRequestFx3RamWrite = 0xA0; // FX3 boot protocol: write RAM, or jump
inline constexpr uint32_t kUsbfsMemoryLimit = 16u * 1024u * 1024u; // Linux's default usbfs cap

} // namespace Vt::Kelvane::Usb
