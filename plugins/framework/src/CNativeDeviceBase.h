#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "CVtBufferLoop.h"
#include "CVtEvent.h"
#include "CVtIncident.h"
#include "CVtIncidentReporting.h"
#include "CVtMutex.h"
#include "INativeDeviceDo.h"
#include "Vt/Camera/INativeDevice.h"

namespace Vt::Camera {

// One stored frame's record: arrival time (GetTime, ms) and the device's frame counter.
struct SFrameData
{
    double time = 0.0;
    uint32_t frameCounter = 0;
};

// The framework-facing half of every device object: state checks, incidents, the frame rings
// and their events, the device lock and the status callback. The camera-specific work is left to
// the INativeDeviceDo operations, whose own bodies here throw "not implemented".
class CNativeDeviceBase : public INativeDevice,
                          public INativeDeviceDo,
                          public Veltano::CVtIncidentReporting
{
public:
    CNativeDeviceBase();
    CNativeDeviceBase(const CNativeDeviceBase&) = delete;
    CNativeDeviceBase& operator=(const CNativeDeviceBase&) = delete;
    ~CNativeDeviceBase() override;

    // INativeDevice
    void Destroy() override = 0;
    Core::CVtString GetLastIncidentText() override;
    Veltano::CVtIncidentReport GetLastIncidentReport() override;
    void SetStatusCallback(Nubra::NativeStatusMessageHandler callback, void* userData) override;
    bool IsPropertyAvailable(EProperty::ID id) override;
    bool GetProperty(EProperty::ID id, Core::CVtString& value) override;
    bool GetProperty(EProperty::ID id, int& value) override;
    bool GetProperty(EProperty::ID id, float& value) override;
    bool SetProperty(EProperty::ID id, int value) override;
    bool SetProperty(EProperty::ID id, float value) override;
    bool GetPropertyRange(EProperty::ID id, Core::CVtArrayInt& values) override;
    bool GetPropertyRange(EProperty::ID id, int& minimum, int& maximum) override;
    bool GetPropertyRange(EProperty::ID id, float& minimum, float& maximum) override;
    bool GetImageType(int& pixelType, int& dataType, int& bytesPerPixel) override;
    bool Initialize(int deviceIndex, bool usesBufferLoops, bool& wrongType) override;
    bool Open() override;
    bool Close() override;
    bool StartCapture() override;
    bool SuspendCapture(bool suspend) override;
    bool StopCapture() override;
    bool DoSDKImageCallbackHandling(unsigned char* data) override;
    bool DoCapture(char* destination, double& time, unsigned& frameCounter) override;
    bool Trigger() override;
    bool WaitForFrame(int timeoutMs) override;
    bool GetFrame(char* destination, double& time, unsigned& frameCounter) override;
    Veltano::CVtIncident GetLastIncident() override;

    // INativeDeviceDo: each throws "<signature> not implemented."
    void DoInitialize(int deviceIndex) override;
    void DoOpen() override;
    void DoClose() override;
    void DoStopCapture() override;
    void DoStartCapture() override;
    void DoSuspendCapture(bool suspend) override;
    void DoGetImageType(int& pixelType, int& dataType, int& bytesPerPixel) override;
    void DoTrigger() override;
    bool DoIsPropertyAvailable(EProperty::ID id) override;
    void DoGetProperty(EProperty::ID id, Core::CVtString& value) override;
    void DoGetProperty(EProperty::ID id, float& value) override;
    void DoGetProperty(EProperty::ID id, int& value) override;
    void DoSetProperty(EProperty::ID id, float value) override;
    void DoSetProperty(EProperty::ID id, int value) override;
    void DoGetPropertyRange(EProperty::ID id, Core::CVtArrayInt& values) override;
    void DoGetPropertyRange(EProperty::ID id, int& minimum, int& maximum) override;
    void DoGetPropertyRange(EProperty::ID id, float& minimum, float& maximum) override;

    // Loads each library by name and unloads it again; the first that cannot be loaded stops
    // the check with "Library '<name>' is missing.".
    static bool CheckDependencies(int count, const Core::CVtString* names,
                                  Core::CVtString* errorText);
    static void StaticInfo(Nubra::NativeStatusMessageHandler callback, const char* sourceName,
                           const char* text, int value, void* userData);
    static void StaticError(Nubra::NativeStatusMessageHandler callback, const char* sourceName,
                            const char* text, int value, void* userData);
    static void StaticWarning(Nubra::NativeStatusMessageHandler callback, const char* sourceName,
                              const char* text, int value, void* userData);

    static constexpr int kRingCount = 3;
    static constexpr int kLockTimeoutMs = 2000;
    static constexpr int kCaptureWaitMs = 3000;

protected:
    void StatusInfo(const char* text, int value);
    void StatusError(const char* text, int value);
    void StatusCapture();

    // Waits for the device lock (kLockTimeoutMs); holder is the caller's signature text.
    bool Lock(const char* holder);
    void Unlock();

    // Adds an incident of this class (function Vt::Camera::CNativeDeviceBase::<operation>).
    void Report(const char* title, const char* operation, const std::string& detail, int line,
                int id = -104, Veltano::EVtIncidentType::ID type = Veltano::EVtIncidentType::Error);
    // Runs work; what it throws becomes the detail text of an incident, returned.
    template <class Work>
    static std::optional<std::string> Catch(Work&& work)
    {
        try {
            work();
            return std::nullopt;
        } catch (const Veltano::CVtIncident& incident) {
            return "Exception: " + incident.ToString();
        } catch (const std::exception& error) {
            return std::string("Exception: ") + error.what();
        } catch (...) {
            return std::string("Unknown Exception");
        }
    }
    // Catch, then an incident with title of the operation; true when work did not throw.
    template <class Work>
    bool Guarded(const char* title, const char* operation, int line, Work&& work)
    {
        const std::optional<std::string> detail = Catch(work);
        if (detail)
            Report(title, operation, *detail, line);
        return !detail;
    }
    // The outermost guard of an operation the framework calls: nothing escapes.
    template <class Work>
    bool Boundary(const char* title, const char* operation, int line, Work&& work) noexcept
    {
        try {
            return work();
        } catch (...) {
            try {
                Report(title, operation, "Unknown Exception", line);
            } catch (...) {
            }
            return false;
        }
    }
    [[noreturn]] static void ThrowIncident(const char* function, const char* file,
                                           const std::string& detail, int line);

    int ImageSize() const { return m_iImageSize.load(); }
    bool IsCapturing() const { return m_bCapturing.load(); }
    int TriggerMode() const { return m_iTriggerMode; }
    bool UsesBufferLoops() const { return m_bUsesBufferLoops; }
    bool IsOpened() const { return m_bOpened; }

    Core::CVtString m_sSourceName;
    Core::CVtString m_sCameraName;
    Core::CVtString m_sSerialNumber;
    Nubra::NativeStatusMessageHandler m_pfnStatusCallback = nullptr;
    void* m_pStatusUserData = nullptr;

private:
    bool GetIntProperty(EProperty::ID id, int& value);
    bool SetIntProperty(EProperty::ID id, int value);
    bool SetTriggerMode(int value);
    bool StopCaptureLocked();

    Veltano::CVtEvent m_xStopEvent{true, false};  // signalled while capture is stopped
    Veltano::CVtEvent m_xFrameEvent{true, false}; // signalled while a frame is stored
    Veltano::CVtBufferLoop<char> m_xImageRing;    // guarded by m_xDeviceLock
    Veltano::CVtBufferLoop<SFrameData> m_xDataRing; // guarded by m_xDeviceLock
    int m_iRingCount = kRingCount;
    std::atomic<int> m_iImageSize{0};
    Veltano::CVtMutex m_xDeviceLock;
    std::atomic<const char*> m_pLockHolder{nullptr}; // a signature text, or null when free
    double m_dLastFrameTime = 0.0;     // guarded by m_xDeviceLock
    uint32_t m_uiFrameCounter = 0;     // guarded by m_xDeviceLock
    std::atomic<float> m_fFrameRate{0.0f};
    bool m_bInitialized = false;
    bool m_bOpened = false;
    std::atomic<bool> m_bCapturing{false};
    // Video until the framework sets another, so that reading it is always defined.
    int m_iTriggerMode = ETriggerMode::Video;
    bool m_bUsesBufferLoops = false;
    bool m_bSuspended = false;
};

} // namespace Vt::Camera
