// The plug-in's one export.
#include <mutex>

#include "CKelvaneApiBinder.h"
#include "CVideoChannel.h"
#include "Vt/Kelvane/IDriver.h"

namespace {

using Vt::Cognex::kFailure;
using Vt::Cognex::WriteText;
using Vt::Kelvane::IDriver;
using Vt::Kelvane::Binding::KelvaneApi;

std::mutex g_xLock;
IDriver* g_pxDriver = nullptr; // guarded by g_xLock; kept for the life of the process

const char* ApiErrorText(Vt::Kelvane::EError::ID code)
{
    return KelvaneApi().GetErrorText(code);
}

// The process's driver, made and initialised by the first call that succeeds; null with a text
// in errorText when that fails (the next call tries again).
IDriver* ProcessDriver(char* errorText)
{
    if (g_pxDriver != nullptr)
        return g_pxDriver;
    IDriver* driver = KelvaneApi().CreateDriver();
    if (driver == nullptr) {
        WriteText(errorText, "Error creating Driver");
        return nullptr;
    }
    if (!driver->InitDriver()) {
        WriteText(errorText, ApiErrorText(driver->GetLastError()));
        return nullptr;
    }
    g_pxDriver = driver;
    return driver;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
GetVideoChannel(char* errorText, int deviceNumber, Vt::Cognex::SVideoChannel* record) noexcept
{
    return Vt::Cognex::Guarded(errorText, [&] {
        if (record == nullptr) {
            WriteText(errorText, "Invalid argument: null pointer");
            return kFailure;
        }
        // The driver serves one client thread at a time.
        const std::lock_guard lock(g_xLock);
        IDriver* driver = ProcessDriver(errorText);
        if (driver == nullptr)
            return kFailure;
        return Vt::Cognex::OpenVideoChannel(errorText, *driver, deviceNumber, *record,
                                            &ApiErrorText);
    });
}

// The export has the contract's type.
[[maybe_unused]] constexpr Vt::Cognex::GetVideoChannelFunction kGetVideoChannel = &GetVideoChannel;
