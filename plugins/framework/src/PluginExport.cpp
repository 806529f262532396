// The plug-in's one export.
#include "DeviceDriver.h"

// In place of the framework's reflection on the public driver class: a plain C factory.
extern "C" __attribute__((visibility("default"))) Vt::Imagora::IDeviceDriver*
VtCreateDeviceDriver() noexcept
{
    try {
        // Deleted by the framework through the interface's virtual destructor.
        return new Vt::Camera::Orvel::NET::DeviceDriver();
    } catch (...) {
        return nullptr;
    }
}
