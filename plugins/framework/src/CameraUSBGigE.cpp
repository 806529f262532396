#include "CameraUSBGigE.h"

#include <cstring>
#include <string>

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
    if (IsCapturing())
        StopCapture();
    if (IsOpened())
        Close();
    m_pxCamera = nullptr;
}

void CameraUSBGigE::Destroy()
{
    try {
        // Stop and close while the camera is still attached; the destructor then has nothing
        // left that needs it.
        if (IsCapturing())
            StopCapture();
        if (IsOpened())
            Close();
        if (m_pxCamera) {
            if (!m_pxCamera->Close())
                EvalSDKCall();
            if (m_xMyDriver && !m_xMyDriver->ReleaseDevice(m_pxCamera))
                EvalSDKCall();
        }
    } catch (...) {
    }
    m_pxCamera = nullptr;
    delete this;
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
    std::string text;
    try {
        text = Kelvane::Binding::KelvaneApi().GetErrorText(code);
    } catch (const std::exception& error) {
        text = error.what();
    }
    AddIncident("SDK Error", "EvalSDKCall", text, __LINE__);
}

void CameraUSBGigE::EvalDriverCall(int deviceIndex)
{
    const Kelvane::EError::ID code = m_xMyDriver ? m_xMyDriver->GetLastError() : Kelvane::EError::ID(0);
    std::string text = "No camera at index " + std::to_string(deviceIndex);
    if (code != 0) {
        try {
            text = Kelvane::Binding::KelvaneApi().GetErrorText(code);
        } catch (const std::exception& error) {
            text = error.what();
        }
    }
    AddIncident("SDK Error", "EvalSDKCall", text, __LINE__);
}

// Attaching and streaming ---------------------------------------------------------------------

void CameraUSBGigE::DoInitialize(int deviceIndex)
{
    m_pxCamera = m_xMyDriver ? m_xMyDriver->GetDevice(deviceIndex) : nullptr;
    if (!m_pxCamera) {
        EvalDriverCall(deviceIndex);
        Throw("DoInitialize", "Error getting Camera", __LINE__);
    }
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
    if (!m_pxCamera->SetProperty(ECamProperty::Exposure, 0.01)) {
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
    if (!m_pxCamera->StartStream(mode))
        EvalSDKCall();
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
        if (!device)
            return Kelvane::EImageStatus::Processed;
        // A frame that does not hold a whole image is dropped before it can use up a trigger.
        const size_t bytes = FrameBytes(width, height, pixelType, dataType);
        if (data && bytes < size_t(device->ImageSize())) {
            device->AddIncident("Error in image callback handling", "StaticSdkCallBackFunction",
                                "Frame of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels (" + std::to_string(bytes) +
                                    " bytes) does not hold the image of " +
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
        if (!m_xMyDriver)
            m_xMyDriver = Kelvane::Binding::KelvaneApi().CreateDriver();
        if (!m_xMyDriver)
            return fail("Unable to create Vt SDK Driver");
        StaticInfo(callback, kSourceName, "init Driver", 0, userData);
        if (!m_xMyDriver->SetProperty(Kelvane::EDriverProperty::SharedGLContext, 0))
            return fail("Unable to disable shared GL context in Vt SDK Driver");
        if (!m_xMyDriver->InitDriver())
            return fail("Unable to initialize Vt SDK Driver - No Camera connected?");
        StaticInfo(callback, kSourceName, "Success", 1, userData);
        StaticInfo(callback, kSourceName, "Enumerating devices", 0, userData);
        unsigned found = 0;
        if (!m_xMyDriver->DiscoverDevices(&found))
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
        Kelvane::Binding::KelvaneApi().ReleaseDriver();
    } catch (...) {
        // Nothing bound: nothing to release.
    }
    return true;
}

} // namespace Vt::Camera::Orvel
