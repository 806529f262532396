#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "Vt/Kelvane/EDriverProperty.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CEmulatedCamera.h"

namespace Vt::Testing {

// Attaches camera to the process's emulated bus, discovers it through the driver (sharing its GL
// context or not) as the only camera there, and opens it. Null, with a test failure naming the
// step, when a step fails. The caller detaches the camera and releases the driver.
inline Kelvane::IDevice*
OpenThroughDriver(const std::shared_ptr<Kelvane::Emulated::CEmulatedCamera>& camera,
                  bool sharedContext)
{
    using namespace Kelvane;
    Emulated::CEmulatedBus::Process().Attach(camera);
    IDriver* driver = CreateDriver();
    driver->SetProperty(EDriverProperty::SharedGLContext, sharedContext ? 1 : 0);
    driver->SetProperty(EDriverProperty::DiscoveryTimeout, 30.0);
    unsigned count = 0;
    if (!driver->InitDriver() || !driver->DiscoverDevices(&count)) {
        ADD_FAILURE() << "discovery: error " << driver->GetLastError();
        return nullptr;
    }
    IDevice* device = count == 1 ? driver->GetDevice(0) : nullptr;
    if (device == nullptr) {
        ADD_FAILURE() << count << " cameras";
        return nullptr;
    }
    if (!device->Open()) {
        ADD_FAILURE() << "open: error " << device->GetLastError();
        return nullptr;
    }
    return device;
}

} // namespace Vt::Testing
