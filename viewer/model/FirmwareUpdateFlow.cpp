#include "FirmwareUpdateFlow.h"

#include <cstdlib>

#include "Vt/Kelvane/IDeviceUpdateFirmware.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView {

namespace {

using EIcon = IFirmwareUpdateUi::EIcon;

constexpr const char* kDefaultSupportContact = "support@veltano.de";

// Progress 100, then the window may be closed.
void Finish(IFirmwareUpdateUi& ui)
{
    ui.ReportProgress(100);
    ui.EnableClosing();
}

// Drops the codes the camera holds from before the update (a failed read of the status line
// leaves one every second), so that what a failed update leaves is its own.
void DiscardErrors(Kelvane::IDevice& device)
{
    constexpr int kMostCodes = 1 << 20; // the stack grows only as fast as calls fail
    for (int i = 0; i < kMostCodes && device.GetLastError() != Kelvane::EError::NoError; ++i) {
    }
}

} // namespace

void RunFirmwareUpdate(Kelvane::IDevice* device, IFirmwareUpdateUi& ui)
{
    auto* firmware = dynamic_cast<Kelvane::IDeviceUpdateFirmware*>(device);
    ui.WaitUntilVisible();
    ui.ReportProgress(0);
    if (firmware == nullptr) {
        ui.ShowBox("There is no update for this camera.", "No Update", EIcon::Warning);
        Finish(ui);
        return;
    }
    if (!ui.AskYesNo(kUpdateQuestion, kUpdateQuestionCaption)) {
        Finish(ui);
        return;
    }
    ui.ShowBox("Warning: Interrupting the update may break your camera. Please do not disconnect "
               "the camera and do not close the program during the entire process.",
               "Warning", EIcon::Warning);
    ui.ReportProgress(10);
    if (!firmware->IsFirmwareUpdateAvailable()) {
        ui.ShowBox("This camera is already up to date.", "No Update", EIcon::Information);
        Finish(ui);
        return;
    }
    ui.ReportProgress(66);
    DiscardErrors(*device);
    const bool updated = firmware->UpdateFirmware();
    ui.ReportProgress(100);
    if (updated)
        ui.ShowBox("This camera is now up to date. Please close this program and reconnect the "
                   "camera.",
                   "Update done", EIcon::Information);
    else
        ui.ShowBox("Camera update failed. Please try again or contact: " + SupportContact() +
                       UpdateFailureCause(*device),
                   "Update failed", EIcon::Error);
    ui.EnableClosing();
}

std::string UpdateFailureCause(Kelvane::IDevice& device)
{
    constexpr int kMostCodes = 8; // the error stack is bounded; so is this
    std::string cause;
    for (int i = 0; i < kMostCodes; ++i) {
        const Kelvane::EError::ID code = device.GetLastError();
        if (code == Kelvane::EError::NoError)
            break;
        cause += std::string(i == 0 ? "\n\n" : "\n") + GetErrorText(code);
    }
    return cause;
}

std::string SupportContact()
{
    const char* value = std::getenv("VT_SUPPORT_CONTACT");
    return value != nullptr && *value != '\0' ? value : kDefaultSupportContact;
}

} // namespace Vt::KelvaneView
