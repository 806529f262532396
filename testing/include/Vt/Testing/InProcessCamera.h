#pragma once

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "CKelvaneApiBinder.h"
#include "Vt/Kelvane/ECamProperty.h"
#include "Vt/Kelvane/EDriverProperty.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"

namespace Vt::Testing {

// A window whose colour frames the sanitizer builds process quickly (the Q40 takes widths in
// steps of 12 and heights in steps of 4).
inline constexpr int kSmallWidth = 648;
inline constexpr int kSmallHeight = 480;

// The camera at index as the camera API hands it to every client of this process, a plug-in
// under test among them, opened. A driver no client has brought up yet is brought up as the
// plug-ins do it. Throws std::runtime_error when the camera is not there.
inline Kelvane::IDevice& InProcessCamera(int index)
{
    Kelvane::IDriver* driver = Kelvane::Binding::KelvaneApi().CreateDriver();
    if (driver == nullptr)
        throw std::runtime_error("the camera API made no driver");
    unsigned count = 0;
    if (driver->GetDevice(index) == nullptr &&
        (!driver->SetProperty(Kelvane::EDriverProperty::SharedGLContext, 0) ||
         !driver->InitDriver() || !driver->DiscoverDevices(&count)))
        throw std::runtime_error("the camera API found no cameras");
    Kelvane::IDevice* device = driver->GetDevice(index);
    if (device == nullptr || !device->Open())
        throw std::runtime_error("camera " + std::to_string(index) + " is not there");
    return *device;
}

// Gives the camera at index the small window through the camera API, as a configuration tool
// would; it holds until the camera is closed.
inline ::testing::AssertionResult UseSmallWindow(int index)
{
    Kelvane::IDevice& camera = InProcessCamera(index);
    if (!camera.SetProperty(Kelvane::ECamProperty::ImageSize, kSmallWidth, kSmallHeight))
        return ::testing::AssertionFailure()
               << "the window was refused: "
               << Kelvane::Binding::KelvaneApi().GetErrorText(camera.GetLastError());
    return ::testing::AssertionSuccess();
}

} // namespace Vt::Testing
