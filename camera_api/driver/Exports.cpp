#include <memory>
#include <vector>

#include "CKelvaneDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"
#include "usb/UsbSystem.h"

namespace Vt::Kelvane {

namespace {

CKelvaneDriver* g_pxDriver = nullptr;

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
    if (g_pxDriver == nullptr)
        return;
    g_pxDriver->Release();
    ReleasedDrivers().emplace_back(g_pxDriver);
    g_pxDriver = nullptr;
}

} // namespace Vt::Kelvane
