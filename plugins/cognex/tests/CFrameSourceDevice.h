/*
 * Test doubles of the camera API. CFrameSourceDevice answers property reads from public maps,
 * records the integer properties set, and counts starts and stops. It hands frames that the test
 * builds to the callback given through RegisterCallback, but only while StartStream has marked it
 * running. A refused call pushes its code onto a stack that GetLastError pops newest first, so
 * each code can be read once. The hooks onStart, onSetExposure and onStop run inside their calls,
 * so a test can throw there or hold a thread. CFrameSourceDriver finds count cameras, all of them
 * the one device, and counts how often that device is released.
 */
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"

namespace Vt::Cognex::Testing {

using namespace Vt::Kelvane;

// A camera without camera: properties from tables, frames delivered by the test through the
// registered callback while the stream runs. A refused call pushes its code as the API does.
class CFrameSourceDevice final : public IDevice
{
public:
    // Answers of GetProperty(int*): erasing a key makes that read fail with CameraInvalidProperty,
    // and tests change entries to describe other cameras.
    std::map<ECamProperty::ID, int> ints{{ECamProperty::IsColor, 1},
                                         {ECamProperty::PixelX, 640},
                                         {ECamProperty::PixelY, 480},
                                         {ECamProperty::NameLength, 4},
                                         {ECamProperty::SerialNumberLength, 8}};
    std::map<ECamProperty::ID, double> doubles{{ECamProperty::Exposure, 0.01}};
    std::map<ECamProperty::ID, std::string> texts{{ECamProperty::Name, "Q40"},
                                                  {ECamProperty::SerialNumber, "4000123"}};
    // Lower end of the Exposure range that GetPropertyRange gives; the upper end is fixed at 1.0.
    double minimumExposure = 0.0001;
    bool openResult = true;
    EError::ID refuseExposure = EError::NoError; // set: SetProperty(Exposure) pushes it
    std::function<void()> onStart;               // runs in StartStream (to throw, say)
    std::function<void()> onSetExposure;         // runs in SetProperty(Exposure) (to hold it)
    std::function<void()> onStop;                // runs in StopStream
    // Counts every StartStream call, refused or thrown ones included, because it is raised before
    // the hook and the checks.
    int startCount = 0;
    int stopCount = 0;
    // Set only by a successful start and cleared by every stop; a test that sets it directly makes
    // the next StartStream refuse.
    bool running = false;
    std::map<ECamProperty::ID, int> setInts; // the integer properties set

    // Delivers one frame through the callback when the stream runs; false when it does not.
    bool Deliver(unsigned width, unsigned height, unsigned pixelType, unsigned dataType,
                 std::vector<unsigned char> data)
    {
        // Before a start, after a stop or without a registered callback, no frame reaches the
        // channel.
        if (!running || m_fnCallback == nullptr)
            return false;
        // The callback runs on the caller's thread, and the vector owns the bytes only until
        // Deliver returns, so a channel must copy them within the call; the status it answers is
        // ignored.
        m_fnCallback(m_pContext, width, height, pixelType, dataType, data.data());
        return true;
    }

    // Fail answers false, so with openResult false the call fails and leaves CameraError for
    // GetLastError.
    bool Open() override { return openResult || Fail(EError::CameraError); }
    bool Close() override { return true; }
    bool RegisterCallback(void* context, ImageCallback callback) override
    {
        if (callback == nullptr)
            return Fail(EError::CameraNullCallback);
        m_pContext = context;
        m_fnCallback = callback;
        return true;
    }
    bool StartStream(ECamTriggerMode::ID mode) override
    {
        // Counting before the hook means a throwing onStart still shows as an attempt.
        ++startCount;
        if (onStart)
            onStart();
        // A second start while running is refused, and so is any trigger mode but FreeRun.
        if (running || mode != ECamTriggerMode::FreeRun)
            return Fail(EError::CameraError);
        running = true;
        return true;
    }
    bool StopStream() override
    {
        // The hook runs before the count and before running is cleared, so a stop held here is not
        // yet counted.
        if (onStop)
            onStop();
        ++stopCount;
        running = false;
        return true;
    }
    bool SoftwareTrigger() override { return false; }
    bool ResetCamera() override { return false; }
    bool SetProperty(ECamProperty::ID id, double value) override
    {
        // The hook comes before the refusal check, so a call held here can still end refused once
        // released.
        if (id == ECamProperty::Exposure && onSetExposure)
            onSetExposure();
        if (id == ECamProperty::Exposure && refuseExposure != EError::NoError)
            return Fail(refuseExposure);
        // Every double property is accepted and stored, so a later GetProperty(double*) reads the
        // value back.
        doubles[id] = value;
        return true;
    }
    bool SetProperty(ECamProperty::ID, int, int) override { return false; }
    bool SetProperty(ECamProperty::ID id, int value) override
    {
        // Only these two are accepted; what they were set to lands in setInts for tests to check.
        if (id != ECamProperty::ImageFormat && id != ECamProperty::ImageTransferMode)
            return Fail(EError::CameraInvalidProperty);
        setInts[id] = value;
        return true;
    }
    bool GetProperty(ECamProperty::ID, void**) override { return false; }
    bool GetProperty(ECamProperty::ID id, double* value) override
    {
        const auto entry = doubles.find(id);
        if (entry == doubles.end())
            return Fail(EError::CameraInvalidProperty);
        *value = entry->second;
        return true;
    }
    // As the API: exactly size bytes (at most 128) of the text, without terminator.
    bool GetProperty(ECamProperty::ID id, char** buffer, int size) override
    {
        // Refused for unknown ids, a null destination and sizes outside 1 to 128.
        const auto entry = texts.find(id);
        if (entry == texts.end() || size < 1 || size > 128 || *buffer == nullptr)
            return Fail(EError::CameraInvalidProperty);
        std::string text = entry->second;
        // The text is padded with zeros or cut to exactly size bytes: "Q40" with size 4 gives Q,
        // 4, 0 and a terminator, while "4000123" with size 1 gives only '4', with no terminator.
        text.resize(static_cast<size_t>(size), '\0');
        std::memcpy(*buffer, text.data(), text.size());
        return true;
    }
    bool GetProperty(ECamProperty::ID, long long*) override { return false; }
    bool GetProperty(ECamProperty::ID id, int* value) override
    {
        const auto entry = ints.find(id);
        if (entry == ints.end())
            return Fail(EError::CameraInvalidProperty);
        *value = entry->second;
        return true;
    }
    bool GetPropertyRange(ECamProperty::ID id, double* minimum, double* maximum) override
    {
        // Only Exposure has a range here.
        if (id != ECamProperty::Exposure)
            return Fail(EError::CameraInvalidProperty);
        *minimum = minimumExposure;
        *maximum = 1.0;
        return true;
    }
    bool GetPropertyRange(ECamProperty::ID, int*, int*) override { return false; }
    EError::ID GetLastError() override
    {
        // With the stack empty this answers NoError; otherwise it pops the most recent code.
        if (m_vErrors.empty())
            return EError::NoError;
        const EError::ID code = m_vErrors.back();
        m_vErrors.pop_back();
        return code;
    }
    bool DoWhiteBalance() override { return false; }
    EWhiteImageStatus::ID CaptureWhiteImage() override { return EWhiteImageStatus::NotAvailable; }
    bool PauseStream(bool) override { return true; }

private:
    // Answering false lets each refusal be written as a single return Fail(code).
    bool Fail(EError::ID code)
    {
        m_vErrors.push_back(code);
        return false;
    }

    void* m_pContext = nullptr;
    ImageCallback m_fnCallback = nullptr;
    std::vector<EError::ID> m_vErrors;
};

// A driver that finds count cameras, all of them the one device.
class CFrameSourceDriver final : public IDriver
{
public:
    // Only a reference is held, so the device must outlive the driver.
    explicit CFrameSourceDriver(CFrameSourceDevice& device) : m_xDevice(device) {}

    // Both what DiscoverDevices reports and the bound GetDevice checks.
    unsigned count = 1;
    int released = 0;

    bool InitDriver() override { return true; }
    bool DiscoverDevices(unsigned* found) override
    {
        *found = count;
        return true;
    }
    IDevice* GetDevice(int index) override
    {
        // With count 2, indexes 0 and 1 give the device, while 2, -1 or 1 << 30 give null.
        return index >= 0 && static_cast<unsigned>(index) < count ? &m_xDevice : nullptr;
    }
    bool ReleaseDevice(IDevice* device) override
    {
        // Only releases of its own device are counted; the bool adds 0 or 1.
        released += device == &m_xDevice;
        return true;
    }
    bool SetProperty(EDriverProperty::ID, double) override { return false; }
    bool SetProperty(EDriverProperty::ID, int) override { return false; }
    bool GetProperty(EDriverProperty::ID, double*) override { return false; }
    bool GetProperty(EDriverProperty::ID, int*) override { return false; }
    // Keeps no stack: every call answers DriverCameraNotFound.
    EError::ID GetLastError() override { return EError::DriverCameraNotFound; }

private:
    CFrameSourceDevice& m_xDevice;
};

} // namespace Vt::Cognex::Testing
