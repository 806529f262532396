#pragma once

#include "Vt/Kelvane/DeviceCallback.h"
#include "Vt/Kelvane/Export.h"

namespace Vt::Kelvane {

// Plug-and-play callbacks, on the driver object (a dynamic cast from IDriver*). Each setter
// stores the context, and the callback unless it is null; always true. The callbacks are called
// only while both are set, each arrival and each removal once. A camera reported vanished stays
// countable until the client releases it.
class VT_KELVANE_API IDriverPnP
{
public:
    virtual bool SetDeviceArrivedCallback(void* context, DeviceCallback callback) = 0;
    virtual bool SetDeviceRemovedCallback(void* context, DeviceCallback callback) = 0;

protected:
    ~IDriverPnP() = default;
};

} // namespace Vt::Kelvane
