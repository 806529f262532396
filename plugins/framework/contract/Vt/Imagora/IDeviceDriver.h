#pragma once

#include <memory>
#include <vector>

#include "Vt/Camera/INativeDevice.h"
#include "Vt/Core/CVtString.h"
#include "Vt/Imagora/FrameworkApi.h"
#include "Vt/Imagora/IDeviceConnector.h"

namespace Vt::Imagora {

struct EDriverType
{
    enum ID : int { Unknown = 0, Camera = 1 };
};

// A plug-in's driver as the framework holds it (through the plug-in's factory).
class VT_FRAMEWORK_API IDeviceDriver
{
public:
    virtual ~IDeviceDriver() = default;

    virtual void Initialize() = 0;
    virtual void ReleaseDriver() = 0;
    virtual Core::CVtString DriverName() const = 0;
    virtual EDriverType::ID DriverType() const = 0;
    virtual std::vector<std::unique_ptr<IDeviceConnector>> GetDeviceConnectors() = 0;
    // A new device for a camera of the connector, or null for a connector of another type. The
    // framework owns it and ends it with INativeDevice::Destroy.
    virtual Camera::INativeDevice* CreateNativeDevice(IDeviceConnector& connector) = 0;
};

// The plug-in's one export: a new driver, or null when none can be made. The framework deletes
// it before it unloads the plug-in.
using CreateDeviceDriverFunction = IDeviceDriver* (*)();
inline constexpr const char* kCreateDeviceDriver = "VtCreateDeviceDriver";

} // namespace Vt::Imagora
