// Built by the installed-package test against the installed camera API alone. Opens the first
// camera (an emulated Q40), asks whether the firmware folder holds a newer image and tries the
// update; the log at level 2 then tells which firmware folder and key file the library used.
// Prints "update available: yes|no" and "update: done|refused"; exit status 1 without a camera.
#include <cstdio>

#include "Vt/Kelvane/IDeviceUpdateFirmware.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"

using namespace Vt::Kelvane;

int main()
{
    SetInfoLogLevel(2);
    IDriver* driver = CreateDriver();
    driver->SetProperty(EDriverProperty::SharedGLContext, 0);
    driver->InitDriver();
    unsigned count = 0;
    IDevice* camera = driver->DiscoverDevices(&count) && count > 0 ? driver->GetDevice(0) : nullptr;
    auto* update = dynamic_cast<IDeviceUpdateFirmware*>(camera);
    if (update == nullptr || !camera->Open()) {
        std::puts("no Q40");
        ReleaseDriver();
        return 1;
    }
    std::printf("update available: %s\n", update->IsFirmwareUpdateAvailable() ? "yes" : "no");
    std::printf("update: %s\n", update->UpdateFirmware() ? "done" : "refused");
    camera->Close();
    driver->ReleaseDevice(camera);
    ReleaseDriver();
    return 0;
}
