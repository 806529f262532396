/*
 * Turns each EUsbResult cause into its enumerator's name, as a static string for log lines.
 */
#include "UsbTypes.h"

namespace Vt::Kelvane::Usb {

const char* ResultName(EUsbResult::ID result)
{
    switch (result) {
    case EUsbResult::Success: return "Success";
    case EUsbResult::Io: return "Io";
    case EUsbResult::InvalidParam: return "InvalidParam";
    case EUsbResult::Access: return "Access";
    case EUsbResult::NoDevice: return "NoDevice";
    case EUsbResult::NotFound: return "NotFound";
    case EUsbResult::Busy: return "Busy";
    case EUsbResult::Timeout: return "Timeout";
    case EUsbResult::Overflow: return "Overflow";
    case EUsbResult::Stall: return "Stall";
    case EUsbResult::Cancelled: return "Cancelled";
    case EUsbResult::NoMemory: return "NoMemory";
    case EUsbResult::NotSupported: return "NotSupported";
    case EUsbResult::Short: return "Short";
    case EUsbResult::Other: return "Other";
    }
    // The switch has no default, so only a value that matches no enumerator, such as an
    // out-of-range int cast to ID, reaches this line.
    return "Unknown";
}

} // namespace Vt::Kelvane::Usb
