#pragma once

#include <memory>
#include <span>
#include <vector>

#include "IUsbBus.h"

namespace Vt::Kelvane::Usb {

// The backends, in one table. Each row says whether it is in use in this process and makes its
// bus. The libusb row is always used (when libusb initialises); the emulated row when
// VT_EMULATED_CAMERAS lists a camera or a test attached one before the system bus was made.
struct SBackendRow
{
    const char* name;
    bool (*isEnabled)();
    IUsbBus* (*bus)(); // the process's bus of this backend; null when it cannot be had
};
std::span<const SBackendRow> BackendTable();

// The system's bus: all enabled backends' devices, one after the other in table order, and
// their hot-plug events. Made at first use; lives until the process ends.
IUsbBus& SystemBus();

// A bus over the given backends (the system bus is one); the buses must outlive it.
std::unique_ptr<IUsbBus> MakeCompositeBus(std::vector<IUsbBus*> buses);

} // namespace Vt::Kelvane::Usb
