#pragma once

#include "Vt/Core/CVtString.h"
#include "Vt/Imagora/FrameworkApi.h"
#include "Vt/Nubra/StatusMessage.h"

namespace Vt::Imagora {

struct EConnectorType
{
    enum ID : int { Unknown = 0, USBGigE = 1 };
};

// The framework's name of a connector type.
inline const char* ConnectorTypeName(EConnectorType::ID type)
{
    switch (type) {
    case EConnectorType::Unknown: return "Unknown";
    case EConnectorType::USBGigE: return "USBGigE";
    }
    return "";
}

// A way of reaching cameras: discovers them and releases what discovery set up.
class VT_FRAMEWORK_API IDeviceConnector
{
public:
    virtual ~IDeviceConnector() = default;

    // The number of cameras found; throws CameraException when discovery fails.
    virtual int DiscoverDevices() = 0;
    virtual void Release() = 0;
    virtual Core::CVtString ConnectorName() const = 0;
    virtual int DeviceCount() const = 0;
    virtual EConnectorType::ID Type() const = 0;
    virtual void SetType(EConnectorType::ID type) = 0;
    // The StatusMessage event: a handler is added for a token that removes it again.
    virtual int AddStatusMessage(Nubra::StatusMessageHandler handler) = 0;
    virtual void RemoveStatusMessage(int token) = 0;
};

} // namespace Vt::Imagora
