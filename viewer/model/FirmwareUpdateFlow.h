#pragma once

#include <string>

#include "Vt/Kelvane/IDevice.h"

namespace Vt::KelvaneView {

// What the firmware-update worker needs of the user interface.
class IFirmwareUpdateUi
{
public:
    enum class EIcon { Error, Warning, Information };

    // Blocks until the progress window is shown.
    virtual void WaitUntilVisible() = 0;
    virtual void ReportProgress(int percent) = 0;
    virtual void ShowBox(const std::string& text, const std::string& caption, EIcon icon) = 0;
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
    // The progress window may now be closed.
    virtual void EnableClosing() = 0;

protected:
    ~IFirmwareUpdateUi() = default;
};

// The question asked before an update starts.
inline constexpr const char* kUpdateQuestion =
    "Do you want to update the camera firmware? This will take about 2 minutes.";
inline constexpr const char* kUpdateQuestionCaption = "Firmware update";

// The worker's script, on the worker's thread: asks, checks for a newer firmware file and writes
// it through the device's firmware-update interface (a device without one has no update). A
// failure box names the codes the update left; the caller keeps other calls of the camera from
// failing meanwhile.
void RunFirmwareUpdate(Kelvane::IDevice* device, IFirmwareUpdateUi& ui);

// The camera's error codes after a failed update, newest first, each as its text on a line of
// its own after an empty line; empty when the camera holds none.
std::string UpdateFailureCause(Kelvane::IDevice& device);

// The maker's support contact that ends the failure text (setting VT_SUPPORT_CONTACT).
std::string SupportContact();

} // namespace Vt::KelvaneView
