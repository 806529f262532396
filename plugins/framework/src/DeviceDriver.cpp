/*
 * Supplies the framework with the plug-in's single USB-GigE connector and builds a device object
 * on request for a connector of that type, turning every failure into an empty list or a null
 * pointer instead of an exception.
 */
#include "DeviceDriver.h"

#include <new>

namespace Vt::Camera::Orvel::NET {

std::vector<std::unique_ptr<Imagora::IDeviceConnector>> DeviceDriver::GetDeviceConnectors()
{
    std::vector<std::unique_ptr<Imagora::IDeviceConnector>> connectors;
    try {
        connectors.push_back(std::make_unique<USBGigEDeviceConnector>());
    } catch (...) {
        connectors.clear();
    }
    return connectors;
}

INativeDevice* DeviceDriver::CreateNativeDevice(Imagora::IDeviceConnector& connector)
{
    try {
        if (connector.Type() != Imagora::EConnectorType::USBGigE)
            return nullptr;
        // Owned by the framework from here; it ends the object with Destroy.
        return new (std::nothrow) CameraUSBGigE();
    } catch (...) {
        return nullptr;
    }
}

} // namespace Vt::Camera::Orvel::NET
