#pragma once

#include <functional>
#include <memory>

#include "IUsbDevice.h"
#include "UsbTypes.h"

namespace Vt::Kelvane::Usb {

// Enumeration and hot-plug of the cameras of one backend (or of all of them, UsbSystem.h).
// Count and Open work on a snapshot that Count takes: Open(i) opens the i-th device of the last
// Count. Only devices of the maker's vendor id are listed.
class IUsbBus
{
public:
    // Called on a backend thread for each arrival (true) and departure (false). It must not
    // call back into the bus; setting an event is what it is for.
    using HotplugHandler = std::function<void(bool arrived, const SUsbDeviceInfo& device)>;

    virtual ~IUsbBus() = default;

    virtual unsigned Count() = 0;
    // Info of the i-th device of the last Count; false when there is none.
    virtual bool Describe(unsigned index, SUsbDeviceInfo* info) = 0;
    // Opens the i-th device of the last Count; null when it is gone or cannot be opened. With
    // result, also says why (Success when a device is returned).
    virtual std::unique_ptr<IUsbDevice> Open(unsigned index, EUsbResult::ID* result = nullptr) = 0;
    // Replaces the hot-plug handler (empty: none). Returns when no call of the old one runs.
    virtual void SetHotplugHandler(HotplugHandler handler) = 0;
};

} // namespace Vt::Kelvane::Usb
