/*
 * Test doubles for the camera API. CFakeDriver reports exactly one device, its CFakeDevice, and
 * counts how often that device is handed back. The device answers size, colour and exposure
 * queries from public fields and fails the one operation named in failAt. It records open, stream
 * and stop in flags a test can check. Frames reach the interface only through Deliver, which calls
 * the registered callback synchronously on the caller's thread and only while streaming.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"

namespace Vt::Halcon::Testing {

// A camera of width x height that delivers the frames a test hands it through the registered
// callback, on the test's thread, while it streams. failAt names one operation that fails ("Open", "IsColor",
// "StartStream", ...).
class CFakeDevice final : public Kelvane::IDevice
{
public:
    using P = Kelvane::ECamProperty;

    int width = 16, height = 8;
    bool colour = true;
    double maxExposure = 0.25;  // seconds
    std::string failAt;
    // What the interface did to the camera.
    bool opened = false, streaming = false, stopped = false;

    // Frames are dropped silently when no callback is registered or the stream is not running, so
    // a frame delivered after StopStream never reaches the interface. The data pointer is passed
    // on as it is and must stay valid for the call.
    void Deliver(unsigned frameWidth, unsigned frameHeight, unsigned pixelType,
                 unsigned dataType, void* data)
    {
        if (m_fnCallback && streaming)
            m_fnCallback(m_pContext, frameWidth, frameHeight, pixelType, dataType, data);
    }

    // opened holds the result of the last Open, so a failing Open leaves it false.
    bool Open() override { return opened = Pass("Open"); }
    bool Close() override { return true; }
    bool RegisterCallback(void* context, Kelvane::ImageCallback callback) override
    {
        // Context and callback are stored before the check, so a failing RegisterCallback still
        // keeps them.
        m_pContext = context;
        m_fnCallback = callback;
        return Pass("RegisterCallback");
    }
    bool StartStream(Kelvane::ECamTriggerMode::ID) override
    {
        // streaming takes the result, so a failed StartStream leaves it false, which the
        // failed-open test relies on.
        return streaming = Pass("StartStream");
    }
    bool StopStream() override
    {
        // stopped is true only when a running stream was stopped; stopping an idle device sets it
        // to false.
        stopped = streaming;
        streaming = false;
        return true;
    }
    bool SoftwareTrigger() override { return false; }
    bool ResetCamera() override { return false; }
    bool SetProperty(P::ID id, double) override
    {
        return id == P::Exposure && Pass("Exposure");
    }
    bool SetProperty(P::ID, int, int) override { return false; }
    bool SetProperty(P::ID id, int) override
    {
        // Only ImageFormat and ImageTransferMode are accepted, and each can be made to fail on its
        // own.
        return (id == P::ImageFormat && Pass("ImageFormat")) ||
               (id == P::ImageTransferMode && Pass("ImageTransferMode"));
    }
    bool GetProperty(P::ID, void**) override { return false; }
    bool GetProperty(P::ID, double*) override { return false; }
    bool GetProperty(P::ID, char**, int) override { return false; }
    bool GetProperty(P::ID, long long*) override { return false; }
    bool GetProperty(P::ID id, int* value) override
    {
        switch (id) {
        // The value is written before the failure check, so a failing query still fills *value.
        case P::IsColor: *value = colour ? 1 : 0; return Pass("IsColor");
        case P::PixelX: *value = width; return Pass("PixelX");
        case P::PixelY: *value = height; return Pass("PixelY");
        default: return false;
        }
    }
    bool GetPropertyRange(P::ID id, double* minimum, double* maximum) override
    {
        *minimum = 0.001;
        *maximum = maxExposure;
        return id == P::Exposure && Pass("ExposureRange");
    }
    bool GetPropertyRange(P::ID, int*, int*) override { return false; }
    Kelvane::EError::ID GetLastError() override { return Kelvane::EError::ID(0); }
    bool DoWhiteBalance() override { return false; }
    Kelvane::EWhiteImageStatus::ID CaptureWhiteImage() override
    {
        return Kelvane::EWhiteImageStatus::ID(0);
    }
    bool PauseStream(bool) override { return true; }

private:
    // An empty failAt matches no operation name, so then nothing fails.
    bool Pass(const char* operation) const { return failAt != operation; }

    void* m_pContext = nullptr;
    Kelvane::ImageCallback m_fnCallback = nullptr;
};

// A driver with the one fake camera.
class CFakeDriver final : public Kelvane::IDriver
{
public:
    CFakeDevice device;
    int released = 0;  // devices handed back

    bool InitDriver() override { return true; }
    bool DiscoverDevices(unsigned* count) override
    {
        *count = 1;
        return true;
    }
    // Only index 0 yields the device, matching the count of one from DiscoverDevices.
    Kelvane::IDevice* GetDevice(int index) override { return index == 0 ? &device : nullptr; }
    bool ReleaseDevice(Kelvane::IDevice* released_) override
    {
        // Only the fake's own device is counted; the comparison adds 0 or 1.
        released += released_ == &device;
        return true;
    }
    bool SetProperty(Kelvane::EDriverProperty::ID, double) override { return true; }
    bool SetProperty(Kelvane::EDriverProperty::ID, int) override { return true; }
    bool GetProperty(Kelvane::EDriverProperty::ID, double*) override { return false; }
    bool GetProperty(Kelvane::EDriverProperty::ID, int*) override { return false; }
    Kelvane::EError::ID GetLastError() override { return Kelvane::EError::ID(0); }
};

} // namespace Vt::Halcon::Testing
