#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "usb/UsbTypes.h"

namespace Vt::Kelvane::Emulated {

using Usb::EUsbResult;
using Usb::SControlSetup;

// How an emulated device shows itself on the bus.
struct SEmulatedIdentity
{
    uint16_t productId = 0;
    bool superSpeed = true;
    bool hasBulkIn = true;   // endpoint 0x83
    bool hasBulkOut = false; // endpoint 0x04
    uint32_t maxPacket = 1024;
};

// A model's answer to one control request. For a device-to-host request, data is the answer;
// the camera sends at most wLength bytes of it (fewer bytes are a short answer).
struct SControlAnswer
{
    EUsbResult::ID result = EUsbResult::Success;
    std::vector<uint8_t> data;

    static SControlAnswer Stall() { return {EUsbResult::Stall, {}}; }
    static SControlAnswer Ok(std::vector<uint8_t> bytes = {})
    {
        return {EUsbResult::Success, std::move(bytes)};
    }
};

// One entry of the request log: what reached the device and how it ended.
struct SLoggedRequest
{
    struct EKind
    {
        enum ID { Control, BulkOut };
    };
    EKind::ID kind = EKind::Control;
    SControlSetup setup;         // for BulkOut: index holds the endpoint
    uint32_t length = 0;         // wLength, or the bulk length
    std::vector<uint8_t> data;   // the OUT data received, or the IN answer sent
    EUsbResult::ID result = EUsbResult::Success;
};

// Faults of the control path, matched by request type and request (-1 matches any).
struct EControlFault
{
    enum ID {
        Stall,          // the device stalls the request
        Short,          // the data stage moves only shortBytes
        Timeout,        // the device does not answer within the transfer's time-out
        Unplug,         // the device goes away instead of answering
        UnplugAfter,    // the device answers, then goes away
        PowerLossAfter, // the device answers, then loses power: it goes away, and its model
                        // comes back (when plugged again) with only its non-volatile memory
        TornPowerLoss,  // the device loses power during an OUT request: the model carries out
                        // its first shortBytes bytes and of the byte after them only the bits
                        // tornBits (IEmulatedModel::HandleTornControl), then it goes away as
                        // with PowerLossAfter; the transfer fails
    };
};
struct SControlFault
{
    EControlFault::ID fault = EControlFault::Stall;
    int requestType = -1;
    int request = -1;
    uint32_t shortBytes = 0;
    int count = 1; // times it fires; negative: every time
    int skip = 0;  // matching requests that pass untouched before it fires
    uint8_t tornBits = 0;
};

// Faults of the bulk IN stream, placed in the frame that is produced afterFrames frames after the
// injection, at packet `packet` of that frame.
struct EStreamFault
{
    enum ID {
        ShortPacket,         // the packet is cut to `bytes` (the transfer ends short)
        MissingPacket,       // the packet is lost
        GarbageBeforeHeader, // `bytes` garbage bytes precede the frame
        UnplugMidFrame,      // the device goes away before the packet
        TransferError,       // the transfer that would take the packet fails (EUsbResult::Io)
    };
};
struct SStreamFault
{
    EStreamFault::ID fault = EStreamFault::ShortPacket;
    uint32_t afterFrames = 0;
    uint32_t packet = 0;
    uint32_t bytes = 0;
};

} // namespace Vt::Kelvane::Emulated
