#include <atomic>
#include <memory>
#include <vector>

#include "CKelvaneDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"
#include "usb/UsbSystem.h"

namespace Vt::Kelvane {

namespace {

// Read also by a callback's ReleaseDriver while the client's own may clear it.
std::atomic<CKelvaneDriver*> g_pxDriver{nullptr};

// Released drivers stay alive: a client may still hold one, with the cameras it did not hand
// back. Never destroyed, like the USB backends those cameras use.
std::vector<std::unique_ptr<CKelvaneDriver>>& ReleasedDrivers()
{
    static auto* released = new std::vector<std::unique_ptr<CKelvaneDriver>>();
    return *released;
}

} // namespace

IDriver* CreateDriver()
{
    if (g_pxDriver == nullptr)
        g_pxDriver = new CKelvaneDriver(Usb::SystemBus());
    return g_pxDriver;
}

void ReleaseDriver()
{
    CKelvaneDriver* driver = g_pxDriver;
    if (driver == nullptr || !driver->MayRelease())
        return;
    driver->Release();
    ReleasedDrivers().emplace_back(driver);
    g_pxDriver = nullptr;
}

} // namespace Vt::Kelvane
