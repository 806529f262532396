/*
 * Wraps an emulated camera in a recorder and lets tests open emulated cameras by type. CCameras
 * owns the driver and hands out opened devices. CRecordingDevice takes one of those devices by
 * reference and passes each call on to it, logging sets, gets, ranges, white balance and white
 * image as text and returning chosen answers in their place. Tests read the log back through calls
 * or Sets(). The recorder must not outlive the CCameras object whose device it wraps. CameraFrame
 * and SetRegionThroughTheApi talk to the device directly, the way another client of the camera API
 * would.
 */
#pragma once

// The emulated cameras through the camera API, and a recording wrapper around one that logs
// every call a window makes and can answer some of them differently.
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CameraRegion.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView::Testing {

using Kelvane::ECamTriggerMode;
using Kelvane::EWhiteImageStatus;
using Kelvane::IDevice;
using P = Kelvane::ECamProperty;

// The camera with every call logged ("set <id> <values>", "get <id>", "range <id>"); chosen
// answers replace the camera's.
class CRecordingDevice final : public IDevice
{
public:
    // Only a reference is held, so the wrapped device must stay open and alive for as long as the
    // recorder is used.
    explicit CRecordingDevice(IDevice& device) : m_xDevice(device) {}

    // The log in call order, such as "set 53 3000 2000", "get 64", "range 12", "white balance" and
    // "white image". Open, Close, streaming, triggering, callbacks and PauseStream are not logged.
    std::vector<std::string> calls;
    // Only the int overload of GetProperty looks here; a listed id is answered without asking the
    // camera, and the other overloads always ask the camera.
    std::map<P::ID, int> intAnswers; // GetProperty(int) answers
    // SetProperty answers false without the camera to these calls ("set 65 20 520"), or to every
    // call of an id ("set 64"); GetLastError then answers refusalCode.
    std::set<std::string> refusedSets;
    // Given by GetLastError only once, after a set that was refused here.
    Kelvane::EError::ID refusalCode = Kelvane::EError::CameraError;
    // When set, CaptureWhiteImage returns this and the camera is never asked; when empty, the call
    // is forwarded.
    std::optional<EWhiteImageStatus::ID> whiteImage;
    std::optional<bool> whiteBalance;

    // Keeps only the entries that start with "set ", in log order; rfind from position 0 checks
    // only the prefix.
    std::vector<std::string> Sets() const
    {
        std::vector<std::string> sets;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(sets),
                     [](const std::string& call) { return call.rfind("set ", 0) == 0; });
        return sets;
    }

    bool Open() override { return m_xDevice.Open(); }
    bool Close() override { return m_xDevice.Close(); }
    bool RegisterCallback(void* context, Kelvane::ImageCallback callback) override
    {
        return m_xDevice.RegisterCallback(context, callback);
    }
    bool StartStream(ECamTriggerMode::ID mode) override { return m_xDevice.StartStream(mode); }
    bool StopStream() override { return m_xDevice.StopStream(); }
    bool SoftwareTrigger() override { return m_xDevice.SoftwareTrigger(); }
    bool ResetCamera() override { return m_xDevice.ResetCamera(); }
    // std::ostringstream writes the double with 6 significant digits, so 0.02 is logged as "set
    // <id> 0.02".
    bool SetProperty(P::ID id, double value) override
    {
        return _Set(id, _Text(value), [&] { return m_xDevice.SetProperty(id, value); });
    }
    bool SetProperty(P::ID id, int first, int second) override
    {
        return _Set(id, std::to_string(first) + " " + std::to_string(second),
                    [&] { return m_xDevice.SetProperty(id, first, second); });
    }
    bool SetProperty(P::ID id, int value) override
    {
        return _Set(id, std::to_string(value), [&] { return m_xDevice.SetProperty(id, value); });
    }
    bool GetProperty(P::ID id, void** value) override
    {
        _Log("get", id);
        return m_xDevice.GetProperty(id, value);
    }
    bool GetProperty(P::ID id, double* value) override
    {
        _Log("get", id);
        return m_xDevice.GetProperty(id, value);
    }
    bool GetProperty(P::ID id, char** buffer, int size) override
    {
        _Log("get", id);
        return m_xDevice.GetProperty(id, buffer, size);
    }
    bool GetProperty(P::ID id, long long* value) override
    {
        _Log("get", id);
        return m_xDevice.GetProperty(id, value);
    }
    bool GetProperty(P::ID id, int* value) override
    {
        _Log("get", id);
        // A chosen answer still goes through _Log first, so it shows up as a "get" just as a
        // forwarded read does.
        if (const auto answer = intAnswers.find(id); answer != intAnswers.end()) {
            *value = answer->second;
            return true;
        }
        return m_xDevice.GetProperty(id, value);
    }
    bool GetPropertyRange(P::ID id, double* minimum, double* maximum) override
    {
        _Log("range", id);
        return m_xDevice.GetPropertyRange(id, minimum, maximum);
    }
    bool GetPropertyRange(P::ID id, int* minimum, int* maximum) override
    {
        _Log("range", id);
        return m_xDevice.GetPropertyRange(id, minimum, maximum);
    }
    Kelvane::EError::ID GetLastError() override
    {
        // std::exchange clears the flag as it reads it, so only the first GetLastError after a
        // refusal gives refusalCode; later calls ask the camera again.
        return std::exchange(m_bRefused, false) ? refusalCode : m_xDevice.GetLastError();
    }
    bool DoWhiteBalance() override
    {
        calls.push_back("white balance");
        // The call is logged before the choice is made, so a chosen answer appears in calls just
        // like a forwarded one.
        return whiteBalance ? *whiteBalance : m_xDevice.DoWhiteBalance();
    }
    EWhiteImageStatus::ID CaptureWhiteImage() override
    {
        calls.push_back("white image");
        return whiteImage ? *whiteImage : m_xDevice.CaptureWhiteImage();
    }
    bool PauseStream(bool pause) override { return m_xDevice.PauseStream(pause); }

private:
    // Uses default stream formatting, for example 1234567.0 becomes "1.23457e+06".
    static std::string _Text(double value)
    {
        std::ostringstream text;
        text << value;
        return text.str();
    }
    // The space goes into the string before the const char* is added, so the result is std::string
    // concatenation and not pointer arithmetic.
    void _Log(const char* what, P::ID id) { calls.push_back(what + (" " + std::to_string(id))); }
    // The call is logged even when it is refused, so Sets() also lists writes that never reached
    // the camera.
    template <class F> bool _Set(P::ID id, const std::string& values, F forward)
    {
        const std::string set = "set " + std::to_string(id);
        calls.push_back(set + " " + values);
        // Matches either the bare "set <id>" or the whole logged call. For example, refusedSets
        // {"set 65 20 520"} refuses only that offset, while {"set 65"} refuses every offset write.
        // Each set that is not refused clears the flag again.
        m_bRefused = refusedSets.count(set) != 0 || refusedSets.count(calls.back()) != 0;
        // forward is called only when the set is not refused, so a refused write never reaches the
        // camera.
        return !m_bRefused && forward();
    }

    IDevice& m_xDevice;
    // Read and cleared by GetLastError.
    bool m_bRefused = false; // the last set was refused here
};

// The driver with the emulated cameras; cameras are opened by type and closed at the end.
class CCameras
{
public:
    // Creates the driver, starts it and collects every device it discovers; GetDevice results that
    // are null are skipped.
    CCameras()
    {
        m_pDriver = Kelvane::CreateDriver();
        unsigned count = 0;
        // Any of the three failing throws, and because the constructor does not finish, the
        // destructor does not run.
        if (m_pDriver == nullptr || !m_pDriver->InitDriver() || !m_pDriver->DiscoverDevices(&count))
            throw std::runtime_error("no driver");
        for (unsigned i = 0; i < count; ++i)
            if (IDevice* device = m_pDriver->GetDevice(int(i)))
                m_vDevices.push_back(device);
    }
    // Stops and closes only the devices Open returned, then releases every discovered device, and
    // releases the driver last.
    ~CCameras()
    {
        for (IDevice* device : m_vOpened) {
            device->StopStream();
            device->Close();
        }
        for (IDevice* device : m_vDevices)
            m_pDriver->ReleaseDevice(device);
        Kelvane::ReleaseDriver();
    }
    CCameras(const CCameras&) = delete;
    CCameras& operator=(const CCameras&) = delete;

    // Opens each discovered device in turn and reads its type. The first one whose type matches is
    // kept open and returned. Devices that do not match are closed again, and devices that fail to
    // open are skipped.
    IDevice& Open(int cameraType)
    {
        for (IDevice* device : m_vDevices) {
            if (!device->Open())
                continue;
            int type = 0;
            // A failed read leaves type at 0, so that device matches only a request for type 0.
            device->GetProperty(P::CameraType, &type);
            if (type == cameraType) {
                m_vOpened.push_back(device);
                return *device;
            }
            // Closed so that a camera of another type stays free for a later Open.
            device->Close();
        }
        // Reached when no device both opens and reports cameraType.
        throw std::runtime_error("no emulated camera of type " + std::to_string(cameraType));
    }

private:
    Kelvane::IDriver* m_pDriver = nullptr;
    std::vector<IDevice*> m_vDevices;
    std::vector<IDevice*> m_vOpened;
};

// The frame size (width, height) the camera reports.
inline std::pair<int, int> CameraFrame(IDevice* device)
{
    // A read that fails leaves its value at 0, so a camera that reports nothing gives {0, 0}.
    int width = 0, height = 0;
    device->GetProperty(P::ImageWidth, &width);
    device->GetProperty(P::ImageHeight, &height);
    return {width, height};
}

// Gives the camera region through the camera API, as another client would: the window at the
// offset (0, 0) first, so that it fits. False when the camera refused a write.
inline bool SetRegionThroughTheApi(IDevice* device, const SRegion& region)
{
    // The writes run in the order offset, size, offset, binning. && stops at the first refusal, so
    // the later writes are not sent.
    return device->SetProperty(P::ROIOffset, 0, 0) &&
           device->SetProperty(P::ImageSize, region.sizeX, region.sizeY) &&
           device->SetProperty(P::ROIOffset, region.startX, region.startY) &&
           device->SetProperty(P::Binning, region.binningX, region.binningY);
}

} // namespace Vt::KelvaneView::Testing
