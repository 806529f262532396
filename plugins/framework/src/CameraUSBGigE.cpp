#include "CameraUSBGigE.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CKelvaneApiBinder.h"
#include "Vt/Interop/Runtime28/EDataType.h"
#include "Vt/Interop/Runtime28/EPixelType.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"

namespace Vt::Camera::Orvel {

using Kelvane::ECamProperty;
using Veltano::CVtIncident;
using Veltano::EVtIncidentType;
namespace PixelType = Interop::Runtime28;

namespace {

constexpr const char* kClass = "Vt::Camera::Orvel::CameraUSBGigE::";
constexpr const char* kFile = "Vt.Imagora.Orvel.Camera.GigE";
constexpr const char* kSourceName = "Orvel.USB-GigE";
constexpr const char* kUnknownSourceName = "Orvel.USB-GigE.Unknown";
// The text a camera's name must contain for this plug-in: any camera passes.
constexpr const char* kRequiredNameText = "";
constexpr int kTextBytes = 128;
constexpr double kStartExposureSeconds = 0.01;

// A camera of the last discovery, or the code of an index that gave none.
struct SDiscovered
{
    Kelvane::IDevice* camera = nullptr;
    Kelvane::EError::ID failure = Kelvane::EError::NoError;
};

// The plug-in's share of the camera API: its driver (made by a discovery, forgotten by
// Release), the cameras of the last discovery by index, and those that device objects hold.
struct SCameras
{
    std::mutex lock; // also serialises every driver call: the driver serves one thread at a time
    Kelvane::IDriver* driver = nullptr;
    std::vector<SDiscovered> discovered;
    std::set<Kelvane::IDevice*> held;
};

SCameras& Cameras()
{
    static SCameras cameras;
    return cameras;
}

// Runs work on the cameras under their lock; no status message is sent from inside.
template <class Work> auto WithCameras(Work&& work)
{
    SCameras& cameras = Cameras();
    const std::lock_guard guard(cameras.lock);
    return work(cameras);
}

// Takes the count cameras the driver's discovery found. A camera of the previous list that no
// device object holds and the new one lacks (it left) goes back to the driver.
void ListCameras(SCameras& cameras, unsigned count)
{
    std::vector<SDiscovered> listed(count);
    for (unsigned i = 0; i < count; ++i) {
        listed[i].camera = cameras.driver->GetDevice(static_cast<int>(i));
        if (!listed[i].camera)
            listed[i].failure = cameras.driver->GetLastError();
    }
    for (const SDiscovered& old : cameras.discovered) {
        const bool kept = std::any_of(listed.begin(), listed.end(), [&](const SDiscovered& entry) {
            return entry.camera == old.camera;
        });
        if (old.camera && !kept && !cameras.held.contains(old.camera))
            cameras.driver->ReleaseDevice(old.camera);
    }
    cameras.discovered = std::move(listed);
}

// The camera API's text for code, or why there is none.
std::string ErrorText(Kelvane::EError::ID code)
{
    try {
        return Kelvane::Binding::KelvaneApi().GetErrorText(code);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Reads a text property into a zeroed buffer one byte longer than the camera API fills.
bool ReadText(Kelvane::IDevice& camera, ECamProperty::ID id, std::string* text)
{
    char buffer[kTextBytes + 1] = {};
    char* pointer = buffer;
    if (!camera.GetProperty(id, &pointer, kTextBytes))
        return false;
    *text = std::string(buffer, strnlen(buffer, kTextBytes));
    return true;
}

} // namespace

CameraUSBGigE::CameraUSBGigE()
{
    m_sSourceName = kUnknownSourceName;
}

CameraUSBGigE::~CameraUSBGigE()
{
    HandBack();
}

void CameraUSBGigE::Destroy()
{
    delete this;
}

void CameraUSBGigE::Attach(int deviceIndex)
{
    SCameras& cameras = Cameras();
    SDiscovered entry;
    {
        const std::lock_guard guard(cameras.lock);
        if (deviceIndex >= 0 && size_t(deviceIndex) < cameras.discovered.size())
            entry = cameras.discovered[size_t(deviceIndex)];
        if (entry.camera && cameras.held.insert(entry.camera).second) {
            m_pxCamera = entry.camera;
            m_pxDriver = cameras.driver;
            return;
        }
    }
    if (entry.camera)
        Throw("DoInitialize", "Camera is in use by another device object", __LINE__);
    AddIncident("SDK Error", "EvalSDKCall",
                entry.failure != Kelvane::EError::NoError
                    ? ErrorText(entry.failure)
                    : "No camera at index " + std::to_string(deviceIndex),
                __LINE__);
    Throw("DoInitialize", "Error getting Camera", __LINE__);
}

void CameraUSBGigE::HandBack() noexcept
{
    try {
        // Stopped and closed while the camera is still attached.
        if (IsCapturing())
            StopCapture();
        if (IsOpened())
            Close();
    } catch (...) {
    }
    if (!m_pxCamera)
        return;
    try {
        SCameras& cameras = Cameras();
        const std::lock_guard guard(cameras.lock);
        m_pxCamera->Close();
        // The driver destroys the camera: no callback of it runs afterwards.
        if (m_pxDriver)
            m_pxDriver->ReleaseDevice(m_pxCamera);
        cameras.held.erase(m_pxCamera);
        for (SDiscovered& entry : cameras.discovered)
            if (entry.camera == m_pxCamera)
                entry = SDiscovered{};
    } catch (...) {
    }
    m_pxCamera = nullptr;
    m_pxDriver = nullptr;
}

void CameraUSBGigE::AddIncident(const char* title, const char* operation,
                                const std::string& detail, int line)
{
    Add(CVtIncident(EVtIncidentType::Error, -104, title, detail, std::string(kClass) + operation,
                    kFile, line));
}

void CameraUSBGigE::Throw(const char* operation, const std::string& detail, int line)
{
    ThrowIncident((std::string(kClass) + operation).c_str(), kFile, detail, line);
}

void CameraUSBGigE::EvalSDKCall()
{
    if (!m_pxCamera)
        return;
    const Kelvane::EError::ID code = m_pxCamera->GetLastError();
    if (code == 0)
        return;
    AddIncident("SDK Error", "EvalSDKCall", ErrorText(code), __LINE__);
}

// Attaching and streaming ---------------------------------------------------------------------

void CameraUSBGigE::DoInitialize(int deviceIndex)
{
    Attach(deviceIndex);
    try {
        InitializeCamera();
    } catch (...) {
        HandBack(); // a failed initialisation keeps no camera
        throw;
    }
}

void CameraUSBGigE::InitializeCamera()
{
    if (!m_pxCamera->Open())
        EvalSDKCall();
    StatusInfo("Getting device name", 1);
    std::string text;
    if (!ReadText(*m_pxCamera, ECamProperty::Name, &text)) {
        EvalSDKCall();
        Throw("DoInitialize", "Error getting Camera name", __LINE__);
    }
    m_sCameraName = text;
    if (!m_sCameraName.Contains(kRequiredNameText)) {
        StatusInfo((std::string("Camera is not of type ") + kSourceName).c_str(), 2);
        m_sSourceName = "WrongType";
        return;
    }
    if (!ReadText(*m_pxCamera, ECamProperty::SerialNumber, &text)) {
        EvalSDKCall();
        return;
    }
    m_sSerialNumber = text;
    // The start exposure, or the nearest one the camera has.
    double low = 0.0, high = 0.0;
    if (!m_pxCamera->GetPropertyRange(ECamProperty::Exposure, &low, &high) ||
        !m_pxCamera->SetProperty(ECamProperty::Exposure,
                                 std::clamp(kStartExposureSeconds, low, std::max(low, high)))) {
        EvalSDKCall();
        return;
    }
    m_sSourceName = kSourceName;
    StatusInfo("Success", 2);
}

void CameraUSBGigE::DoStartCapture()
{
    if (!m_pxCamera)
        Throw("DoStartCapture", "No camera", __LINE__);
    m_pxCamera->RegisterCallback(this, &StaticSdkCallBackFunction);
    if (!m_pxCamera->SetProperty(ECamProperty::ImageTransferMode, 0))
        EvalSDKCall();
    if (!m_pxCamera->SetProperty(ECamProperty::ImageFormat, 1))
        EvalSDKCall();
    Kelvane::ECamTriggerMode::ID mode = Kelvane::ECamTriggerMode::FreeRun;
    switch (TriggerMode()) {
    case ETriggerMode::Video: m_bSingleTriggerActive = false; break;
    case ETriggerMode::Software:
        m_bTriggerRequest = false;
        m_bSingleTriggerActive = true;
        break;
    case ETriggerMode::External:
        m_bSingleTriggerActive = false;
        mode = Kelvane::ECamTriggerMode::External;
        break;
    default: Throw("DoStartCapture", "Error: invalid triggermode", __LINE__);
    }
    if (!m_pxCamera->StartStream(mode)) {
        EvalSDKCall();
        Throw("DoStartCapture", "Error starting stream", __LINE__);
    }
}

void CameraUSBGigE::DoStopCapture()
{
    if (m_pxCamera && !m_pxCamera->StopStream())
        EvalSDKCall();
}

void CameraUSBGigE::DoTrigger()
{
    m_bTriggerRequest = true;
}

void CameraUSBGigE::DoGetImageType(int& pixelType, int& dataType, int& bytesPerPixel)
{
    int colour = 0;
    if (m_pxCamera && !m_pxCamera->GetProperty(ECamProperty::IsColor, &colour))
        EvalSDKCall();
    pixelType = colour != 0 ? PixelType::EPixelType::BayerGB : PixelType::EPixelType::Luminance;
    dataType = PixelType::EDataType::UByte;
    bytesPerPixel = 1;
}

size_t CameraUSBGigE::FrameBytes(unsigned width, unsigned height, unsigned pixelType,
                                 unsigned dataType)
{
    using P = PixelType::EPixelType;
    using D = PixelType::EDataType;
    size_t channels = 0;
    switch (pixelType) {
    case P::Luminance:
    case P::BayerRG:
    case P::BayerBG:
    case P::BayerGR:
    case P::BayerGB: channels = 1; break;
    case P::LuminanceAlpha: channels = 2; break;
    case P::RGB:
    case P::BGR: channels = 3; break;
    case P::RGBA:
    case P::BGRA: channels = 4; break;
    default: return 0;
    }
    size_t channelBytes = 0;
    switch (dataType) {
    case D::Byte:
    case D::UByte: channelBytes = 1; break;
    case D::Short:
    case D::UShort: channelBytes = 2; break;
    case D::Int:
    case D::UInt:
    case D::Float: channelBytes = 4; break;
    case D::Double: channelBytes = 8; break;
    default: return 0;
    }
    return size_t(width) * height * channels * channelBytes;
}

Kelvane::EImageStatus::ID CameraUSBGigE::StaticSdkCallBackFunction(void* context, unsigned width,
                                                                   unsigned height,
                                                                   unsigned pixelType,
                                                                   unsigned dataType,
                                                                   void* data) noexcept
{
    try {
        auto* device = static_cast<CameraUSBGigE*>(context);
        if (!device || !device->IsCapturing())
            return Kelvane::EImageStatus::Processed;
        // A frame of another size than the opened image is dropped before it can use up a
        // trigger.
        const size_t bytes = FrameBytes(width, height, pixelType, dataType);
        if (data && bytes != size_t(device->ImageSize())) {
            device->AddIncident("Error in image callback handling", "StaticSdkCallBackFunction",
                                "Frame of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels (" + std::to_string(bytes) +
                                    " bytes) does not match the image of " +
                                    std::to_string(device->ImageSize()) + " bytes",
                                __LINE__);
            return Kelvane::EImageStatus::Processed;
        }
        if (device->m_bSingleTriggerActive && !device->m_bTriggerRequest.exchange(false))
            return Kelvane::EImageStatus::Processed;
        device->DoSDKImageCallbackHandling(static_cast<unsigned char*>(data));
    } catch (...) {
        // Nothing may reach the camera API's processing thread.
    }
    return Kelvane::EImageStatus::Processed;
}

// Driver-level discovery ----------------------------------------------------------------------

bool CameraUSBGigE::Discover(int* count, Core::CVtString* errorText,
                             Nubra::NativeStatusMessageHandler callback, void* userData)
{
    *count = 0;
    *errorText = "";
    const auto fail = [&](const Core::CVtString& text) {
        *errorText = text;
        StaticError(callback, kSourceName, *errorText, 1, userData);
        return false;
    };
    try {
        StaticInfo(callback, kSourceName, "create Driver", 0, userData);
    } catch (...) {
    }
    try {
        StaticInfo(callback, kSourceName, "Checking DLL dependencies", 0, userData);
        // In place of the Windows file name: the camera API's shared library name.
        const Core::CVtString dependencies[] = {Kelvane::Binding::kApiLibrary};
        Core::CVtString missing;
        if (!CheckDependencies(1, dependencies, &missing))
            return fail(missing);
        Kelvane::IDriver* const driver = WithCameras([](SCameras& cameras) {
            if (!cameras.driver)
                cameras.driver = Kelvane::Binding::KelvaneApi().CreateDriver();
            return cameras.driver;
        });
        if (!driver)
            return fail("Unable to create Vt SDK Driver");
        StaticInfo(callback, kSourceName, "init Driver", 0, userData);
        if (!WithCameras([&](SCameras&) {
                return driver->SetProperty(Kelvane::EDriverProperty::SharedGLContext, 0);
            }))
            return fail("Unable to disable shared GL context in Vt SDK Driver");
        if (!WithCameras([&](SCameras&) { return driver->InitDriver(); }))
            return fail("Unable to initialize Vt SDK Driver - No Camera connected?");
        StaticInfo(callback, kSourceName, "Success", 1, userData);
        StaticInfo(callback, kSourceName, "Enumerating devices", 0, userData);
        unsigned found = 0;
        if (!WithCameras([&](SCameras& cameras) {
                if (!driver->DiscoverDevices(&found))
                    return false;
                ListCameras(cameras, found);
                return true;
            }))
            return fail("Unable to discover Devices");
        *count = static_cast<int>(found);
        StaticInfo(callback, kSourceName, "Success", 0, userData);
    } catch (const Kelvane::Binding::CBindError&) {
        // The camera API or one of its functions could not be bound.
        return fail("Exception while discovering cameras: Exception in Vt5-API function call: ");
    } catch (const std::exception& error) {
        return fail(Core::CVtString("Exception while discovering cameras: ") + error.what());
    } catch (const std::string& text) {
        return fail(Core::CVtString("Exception while discovering cameras:") + text.c_str());
    } catch (...) {
        return fail("Exception while discovering cameras: Exception in Vt5-API function call: ");
    }
    return true;
}

bool CameraUSBGigE::Release(Nubra::NativeStatusMessageHandler, void*)
{
    try {
        WithCameras([](SCameras& cameras) {
            if (!cameras.driver)
                return; // nothing discovered: no driver of the plug-in's to give back
            for (const SDiscovered& entry : cameras.discovered)
                if (entry.camera && !cameras.held.contains(entry.camera))
                    cameras.driver->ReleaseDevice(entry.camera);
            cameras.discovered.clear();
            // Forgotten, so that the next discovery brings up the driver the camera API then
            // has; device objects hand their cameras back to the driver they came from.
            cameras.driver = nullptr;
            Kelvane::Binding::KelvaneApi().ReleaseDriver();
        });
    } catch (...) {
    }
    return true;
}

} // namespace Vt::Camera::Orvel
