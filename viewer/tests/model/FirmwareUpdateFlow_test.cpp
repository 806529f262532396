/*
 * Runs RunFirmwareUpdate against scripted devices and a UI that records each call as one line,
 * then compares the whole call sequence in each case. The devices answer every query with false,
 * and GetLastError hands back queued codes newest first. The updatable device counts its
 * UpdateFirmware calls and queues two codes when an update fails. SupportContact reads
 * VT_SUPPORT_CONTACT from the process environment, which all tests share, so each test sets or
 * clears it first.
 */
#include "FirmwareUpdateFlow.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/Kelvane/IDeviceUpdateFirmware.h"

namespace Vt::KelvaneView {
namespace {

using namespace Kelvane;

// A camera that answers every call with false.
class CFakeDevice : public IDevice
{
public:
    virtual ~CFakeDevice() = default;
    bool Open() override { return false; }
    bool Close() override { return false; }
    bool RegisterCallback(void*, ImageCallback) override { return false; }
    bool StartStream(ECamTriggerMode::ID) override { return false; }
    bool StopStream() override { return false; }
    bool SoftwareTrigger() override { return false; }
    bool ResetCamera() override { return false; }
    bool SetProperty(ECamProperty::ID, double) override { return false; }
    bool SetProperty(ECamProperty::ID, int, int) override { return false; }
    bool SetProperty(ECamProperty::ID, int) override { return false; }
    bool GetProperty(ECamProperty::ID, void**) override { return false; }
    bool GetProperty(ECamProperty::ID, double*) override { return false; }
    bool GetProperty(ECamProperty::ID, char**, int) override { return false; }
    bool GetProperty(ECamProperty::ID, long long*) override { return false; }
    bool GetProperty(ECamProperty::ID, int*) override { return false; }
    bool GetPropertyRange(ECamProperty::ID, double*, double*) override { return false; }
    bool GetPropertyRange(ECamProperty::ID, int*, int*) override { return false; }
    // The codes pushed, newest last.
    std::vector<EError::ID> errors;
    // Pops from the back, so the code pushed last comes out first; an empty queue gives NoError.
    EError::ID GetLastError() override
    {
        if (errors.empty())
            return EError::NoError;
        const EError::ID code = errors.back();
        errors.pop_back();
        return code;
    }
    bool DoWhiteBalance() override { return false; }
    EWhiteImageStatus::ID CaptureWhiteImage() override { return EWhiteImageStatus::ID{}; }
    bool PauseStream(bool) override { return false; }
};

// A camera with firmware update; counts the calls.
class CFakeUpdatableDevice final : public CFakeDevice, public IDeviceUpdateFirmware
{
public:
    // Unlike CFakeDevice, this device also derives from IDeviceUpdateFirmware. With the plain
    // device, the flow shows the no-update box.
    bool available = true;
    bool updates = true;
    int updateCalls = 0;

    bool IsFirmwareUpdateAvailable() override { return available; }
    bool UpdateFirmware() override
    {
        ++updateCalls;
        // On failure, WriteFail is queued before UndefinedError, so GetLastError yields
        // UndefinedError first, matching the order of the lines in the failure box.
        if (!updates)
            errors.insert(errors.end(),
                          {EError::CameraControlWriteFail, EError::CameraFirmwareUndefinedError});
        return updates;
    }
};

// Records every call as one line: "wait", "progress N", "box caption|icon|text", "ask caption",
// "closable".
class CRecordingUi final : public IFirmwareUpdateUi
{
public:
    bool answer = true;
    std::vector<std::string> calls;

    void WaitUntilVisible() override { calls.push_back("wait"); }
    void ReportProgress(int percent) override
    {
        calls.push_back("progress " + std::to_string(percent));
    }
    void ShowBox(const std::string& text, const std::string& caption, EIcon icon) override
    {
        // Indexed by the icon's value, so the enum is taken to run error, warning, information
        // from 0.
        static const char* const kIcons[] = {"error", "warning", "information"};
        calls.push_back("box " + caption + "|" + kIcons[static_cast<int>(icon)] + "|" + text);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override
    {
        calls.push_back("ask " + caption + "|" + text);
        return answer;
    }
    void EnableClosing() override { calls.push_back("closable"); }
};

const std::string kAsk = "ask Firmware update|Do you want to update the camera firmware? This will "
                         "take about 2 minutes.";
const std::string kWarning =
    "box Warning|warning|Warning: Interrupting the update may break your camera. Please do not "
    "disconnect the camera and do not close the program during the entire process.";

TEST(FirmwareUpdateFlow, CallSequences)
{
    ::unsetenv("VT_SUPPORT_CONTACT");
    enum class ECamera { None, WithoutUpdate, WithUpdate };
    struct SSetup
    {
        ECamera camera;
        bool answer;    // to the question
        bool available; // a newer firmware file
        bool updates;   // the update succeeds
    };
    struct SCase
    {
        const char* what;
        SSetup setup;
        std::vector<std::string> calls;
        bool written = false; // UpdateFirmware was called once
    };
    const std::string kNoUpdate = "box No Update|warning|There is no update for this camera.";
    // In every case the flow starts with wait and progress 0 and ends by making the window
    // closable. The question comes only with a camera that has the update interface, the warning
    // and progress 10 only after a Yes, and UpdateFirmware only when a newer firmware is
    // available.
    const SCase cases[] = {
        {"no camera",
         {ECamera::None, true, true, true},
         {"wait", "progress 0", kNoUpdate, "progress 100", "closable"}},
        {"no firmware-update interface",
         {ECamera::WithoutUpdate, true, true, true},
         {"wait", "progress 0", kNoUpdate, "progress 100", "closable"}},
        {"answer No",
         {ECamera::WithUpdate, false, true, true},
         {"wait", "progress 0", kAsk, "progress 100", "closable"}},
        {"already up to date",
         {ECamera::WithUpdate, true, false, true},
         {"wait", "progress 0", kAsk, kWarning, "progress 10",
          "box No Update|information|This camera is already up to date.", "progress 100",
          "closable"}},
        {"updated",
         {ECamera::WithUpdate, true, true, true},
         {"wait", "progress 0", kAsk, kWarning, "progress 10", "progress 66", "progress 100",
          "box Update done|information|This camera is now up to date. Please close this program "
          "and reconnect the camera.",
          "closable"},
         true},
        {"update failed",
         {ECamera::WithUpdate, true, true, false},
         {"wait", "progress 0", kAsk, kWarning, "progress 10", "progress 66", "progress 100",
          // The camera's codes say why, newest first.
          "box Update failed|error|Camera update failed. Please try again or contact: "
          "support@veltano.de\n\nUndefined firmware error occurred.\nCouldn't write to "
          "control pipe.",
          "closable"},
         true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeDevice plain;
        CFakeUpdatableDevice updatable;
        // Codes of calls before the update (a status line's failed reads) are no cause of it.
        updatable.errors = {EError::CameraInvalidProperty, EError::CameraInvalidProperty};
        updatable.available = c.setup.available;
        updatable.updates = c.setup.updates;
        // Indexed by the ECamera value, so None gives a null device.
        IDevice* const devices[] = {nullptr, &plain, &updatable};
        CRecordingUi ui;
        ui.answer = c.setup.answer;
        RunFirmwareUpdate(devices[static_cast<int>(c.setup.camera)], ui);
        EXPECT_EQ(ui.calls, c.calls);
        EXPECT_EQ(updatable.updateCalls, c.written ? 1 : 0);
    }
}

TEST(FirmwareUpdateFlow, SupportContactSetting)
{
    ::setenv("VT_SUPPORT_CONTACT", "help@example.org", 1);
    EXPECT_EQ(SupportContact(), "help@example.org");
    CFakeUpdatableDevice camera;
    camera.updates = false;
    CRecordingUi ui;
    RunFirmwareUpdate(&camera, ui);
    // The failure box is the next-to-last call, just before closable.
    EXPECT_EQ(ui.calls.at(ui.calls.size() - 2),
              "box Update failed|error|Camera update failed. Please try again or contact: "
              "help@example.org\n\nUndefined firmware error occurred.\nCouldn't write to "
              "control pipe.");

    ::setenv("VT_SUPPORT_CONTACT", "", 1); // empty counts as unset
    EXPECT_EQ(SupportContact(), "support@veltano.de");
    ::unsetenv("VT_SUPPORT_CONTACT");
    // Once the variable is unset, the built-in contact is used again.
    EXPECT_EQ(SupportContact(), "support@veltano.de");
}

} // namespace
} // namespace Vt::KelvaneView
