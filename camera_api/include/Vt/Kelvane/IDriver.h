#pragma once

#include "Vt/Kelvane/EDriverProperty.h"
#include "Vt/Kelvane/EError.h"
#include "Vt/Kelvane/Export.h"
#include "Vt/Kelvane/IDevice.h"

namespace Vt::Kelvane {

// The driver as a client holds it (CreateDriver). Failing operations answer false (or null) and
// push a code that GetLastError pops, newest first. A client calls the driver from one thread at
// a time and hands it back with ReleaseDriver, never by delete.
class VT_KELVANE_API IDriver
{
public:
    // Creates the image core and the discovery daemons; true when discovery can run.
    virtual bool InitDriver() = 0;
    // Scans for cameras and waits for the scan (DiscoveryTimeout); *count gets the number of
    // devices found, those without a camera object included.
    virtual bool DiscoverDevices(unsigned* count) = 0;
    // The index-th device of the list the last discovery made; null outside 0 .. count-1 and
    // for a device without a camera object. A camera handed back leaves that list, so the
    // devices after it move down one index until the next discovery.
    virtual IDevice* GetDevice(int index) = 0;
    // Hands a camera back; the library destroys it and takes it off the device list.
    virtual bool ReleaseDevice(IDevice* device) = 0;
    virtual bool SetProperty(EDriverProperty::ID id, double value) = 0;
    virtual bool SetProperty(EDriverProperty::ID id, int value) = 0;
    // No driver property is readable as a number: always false.
    virtual bool GetProperty(EDriverProperty::ID id, double* value) = 0;
    virtual bool GetProperty(EDriverProperty::ID id, int* value) = 0;
    virtual EError::ID GetLastError() = 0;

protected:
    ~IDriver() = default;
};

} // namespace Vt::Kelvane
