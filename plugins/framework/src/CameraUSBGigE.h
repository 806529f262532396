#pragma once

#include <atomic>

#include "CNativeDeviceBase.h"
#include "Vt/Kelvane/EImageStatus.h"

namespace Vt::Kelvane {
class IDevice;
class IDriver;
} // namespace Vt::Kelvane

namespace Vt::Camera::Orvel {

// The device object of one camera of the camera API: attaches to the camera at Initialize,
// streams it between StartCapture and StopCapture into the base's frame rings, maps the
// framework's properties onto the camera's, and hands the camera back when it ends (Destroy or
// delete). A camera is held by one device object at a time.
class CameraUSBGigE final : public CNativeDeviceBase
{
public:
    CameraUSBGigE();
    ~CameraUSBGigE() override;

    // Deletes the object.
    void Destroy() override;

    void DoInitialize(int deviceIndex) override;
    void DoOpen() override {}
    void DoClose() override {}
    void DoStopCapture() override;
    void DoStartCapture() override;
    void DoSuspendCapture(bool) override {}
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

    // The camera API's image callback; context is the device object.
    static Kelvane::EImageStatus::ID StaticSdkCallBackFunction(void* context, unsigned width,
                                                               unsigned height,
                                                               unsigned pixelType,
                                                               unsigned dataType,
                                                               void* data) noexcept;

    // Driver-level discovery and release, for the connector.
    static bool Discover(int* count, Core::CVtString* errorText,
                         Nubra::NativeStatusMessageHandler callback, void* userData);
    static bool Release(Nubra::NativeStatusMessageHandler callback, void* userData);

    // Bytes of a frame of this size and these camera API pixel and data types; 0 for a type
    // without a size.
    static size_t FrameBytes(unsigned width, unsigned height, unsigned pixelType,
                             unsigned dataType);

private:
    // Takes the camera the last discovery listed at index; throws when there is none or when
    // another device object holds it.
    void Attach(int deviceIndex);
    // Stops and closes the device, then hands the camera back to the driver it came from.
    void HandBack() noexcept;
    // Opens the attached camera, reads its name and serial number, sets the start exposure.
    void InitializeCamera();
    // A failed camera call: the camera's newest error as an "SDK Error" incident.
    void EvalSDKCall();
    [[noreturn]] void Throw(const char* operation, const std::string& detail, int line);
    void AddIncident(const char* title, const char* operation, const std::string& detail,
                     int line);
    // Reads an int camera property; a failure is evaluated and refuses with failureText.
    int CameraInt(unsigned cameraProperty, const char* operation, const char* failureText,
                  int line);
    std::string ModelName();

    Kelvane::IDevice* m_pxCamera = nullptr; // held until HandBack
    Kelvane::IDriver* m_pxDriver = nullptr;  // the driver m_pxCamera came from
    // The single-trigger gate, per device: software-trigger capture runs, and a trigger waits
    // for its frame. Written by the framework's thread, used up by the processing thread.
    std::atomic<bool> m_bSingleTriggerActive{false};
    std::atomic<bool> m_bTriggerRequest{false};
};

} // namespace Vt::Camera::Orvel
