#pragma once

#include "Vt/Kelvane/Export.h"

namespace Vt::Kelvane {

// Firmware update of the cameras that offer it; reached from an IDevice by dynamic_cast.
class VT_KELVANE_API IDeviceUpdateFirmware
{
public:
    virtual bool UpdateFirmware() = 0;
    virtual bool IsFirmwareUpdateAvailable() = 0;

protected:
    ~IDeviceUpdateFirmware() = default;
};

} // namespace Vt::Kelvane
