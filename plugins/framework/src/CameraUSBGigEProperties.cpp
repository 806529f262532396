// The framework's properties on the camera API's: ids, units and refusals.
#include <cmath>

#include "CameraUSBGigE.h"
#include "Vt/Interop/Runtime28/EPixelType.h"
#include "Vt/Kelvane/IDevice.h"

namespace Vt::Camera::Orvel {

using Kelvane::ECamProperty;

namespace {

// Framework times are in milliseconds and the camera API's in seconds: a request of 10 ms is sent
// as 0.01, and a read of 0.02 s is answered as 20 ms.
constexpr double kMillisecondsPerSecond = 1000.0;

// True when the raw pixel type's value lies between BayerRG and BayerGB inclusive, the span that
// the IsBayer property counts as a mosaic.
bool IsBayerType(int rawPixelType)
{
    using P = Interop::Runtime28::EPixelType;
    return rawPixelType >= int(P::BayerRG) && rawPixelType <= int(P::BayerGB);
}

} // namespace

// Answers true for eight framework properties and false for every other id, including IsColor,
// IsBayer and the offsets, which the getters and range methods below still serve.
bool CameraUSBGigE::DoIsPropertyAvailable(EProperty::ID id)
{
    switch (id) {
    case EProperty::ModelName:
    case EProperty::Temperature:
    case EProperty::TriggerMode:
    case EProperty::Exposure:
    case EProperty::Framerate:
    case EProperty::Gain:
    case EProperty::Width:
    case EProperty::Height: return true;
    default: return false;
    }
}

// Reads an int camera property for the getters. A missing camera or a failed read ends in Throw,
// which never returns, so no caller sees the zero start value. With no camera, EvalSDKCall adds no
// incident, because it returns early on a null camera.
int CameraUSBGigE::CameraInt(unsigned cameraProperty, const char* operation,
                             const char* failureText, int line)
{
    int value = 0;
    if (!m_pxCamera || !m_pxCamera->GetProperty(ECamProperty::ID(cameraProperty), &value)) {
        EvalSDKCall();
        Throw(operation, failureText, line);
    }
    return value;
}

// Builds the model text from the width and colour flag read through the base's GetProperty, whose
// bool result marks whether the colour flag was read. Width 4016 with colour 1 gives Q10-C-A. An
// unlisted or unread width keeps VT, and an unread colour flag gives -?, as in VT-?-A.
std::string CameraUSBGigE::ModelName()
{
    int width = 0;
    GetProperty(EProperty::Width, width);
    int colour = 0;
    const bool colourRead = GetProperty(EProperty::IsColor, colour);
    std::string model = "VT";
    switch (width) {
    case 2032:
    case 2046:
    case 2048: model = "Q7"; break;
    case 4016: model = "Q10"; break;
    case 4096: model = "Q14"; break;
    case 6576: model = "Q31"; break;
    default: break;
    }
    return model + (!colourRead ? "-?" : colour != 0 ? "-C" : "-M") + "-A";
}

// Only ModelName has a text form; any other id refuses.
void CameraUSBGigE::DoGetProperty(EProperty::ID id, Core::CVtString& value)
{
    if (id != EProperty::ModelName)
        Throw("DoGetProperty", "Unknown property", __LINE__);
    value = ModelName();
}

// A failed camera read refuses (with the camera's error before it), so that no undefined value
// is answered as a success.
void CameraUSBGigE::DoGetProperty(EProperty::ID id, int& value)
{
    switch (id) {
    case EProperty::IsColor:
        value = CameraInt(ECamProperty::IsColor, "DoGetProperty", "Error getting IsColor",
                          __LINE__);
        return;
    case EProperty::IsBayer:
        // The camera answers its raw pixel type: a mosaic only for the four Bayer layouts.
        value = IsBayerType(CameraInt(ECamProperty::RawPixelType, "DoGetProperty",
                                      "Error getting IsBayer", __LINE__))
                    ? 1
                    : 0;
        return;
    case EProperty::Width:
        value = CameraInt(ECamProperty::ImageWidth, "DoGetProperty", "Error getting Width",
                          __LINE__);
        return;
    case EProperty::Height:
        value = CameraInt(ECamProperty::ImageHeight, "DoGetProperty", "Error getting Height",
                          __LINE__);
        return;
    default: Throw("DoGetProperty", "Unknown property", __LINE__);
    }
}

void CameraUSBGigE::DoGetProperty(EProperty::ID id, float& value)
{
    // Double properties go through readDouble, which fills camera or throws. Only Exposure is
    // scaled, from seconds to milliseconds. Gain is a whole level on the camera and reaches the
    // framework as a float of that number.
    double camera = 0.0;
    const auto readDouble = [&](ECamProperty::ID property, const char* failure) {
        if (!m_pxCamera || !m_pxCamera->GetProperty(property, &camera)) {
            EvalSDKCall();
            Throw("DoGetProperty", failure, __LINE__);
        }
    };
    switch (id) {
    case EProperty::Exposure:
        readDouble(ECamProperty::Exposure, "Error getting Exposure");
        value = static_cast<float>(camera * kMillisecondsPerSecond);
        return;
    case EProperty::Framerate:
        readDouble(ECamProperty::FrameRate, "Error getting Framerate");
        value = static_cast<float>(camera);
        return;
    case EProperty::Temperature:
        readDouble(ECamProperty::Temperature, "Error getting Temperature");
        value = static_cast<float>(camera);
        return;
    case EProperty::Gain:
        value = static_cast<float>(
            CameraInt(ECamProperty::GainLevel, "DoGetProperty", "Error getting Gain", __LINE__));
        return;
    default: Throw("DoGetProperty", "Unknown property", __LINE__);
    }
}

void CameraUSBGigE::DoSetProperty(EProperty::ID id, float value)
{
    const auto check = [&](bool done, const char* failure) {
        if (!done) {
            EvalSDKCall();
            Throw("DoSetProperty", failure, __LINE__);
        }
    };
    // Only the three camera-bound ids need the camera here. Other ids fall through to the
    // unknown-property refusal, so they report that rather than No camera.
    if (!m_pxCamera && (id == EProperty::Exposure || id == EProperty::Framerate ||
                        id == EProperty::Gain))
        Throw("DoSetProperty", "No camera", __LINE__);
    switch (id) {
    case EProperty::Exposure: {
        // A bound of the camera's range, as the framework reads it (float milliseconds), asks
        // for half a step inside the bound: some cameras take only values between their bounds,
        // and the camera rounds down to its step, to the low bound itself or one step below the
        // high one.
        double seconds = double(value) / kMillisecondsPerSecond, low = 0.0, high = 0.0,
               step = 0.0;
        if (m_pxCamera->GetPropertyRange(ECamProperty::Exposure, &low, &high) &&
            m_pxCamera->GetProperty(ECamProperty::ExposureStep, &step)) {
            // Example: a range of 0.0001 to 1 s with a step of 0.00002 s reads as 0.1 to 1000 ms.
            // A request of exactly 0.1 then sends 0.00011 s, and a request of 1000 sends 0.99999
            // s. The float cast makes the comparison match the float the range method handed out.
            // When the range or step cannot be read, the plain conversion is sent.
            if (value == static_cast<float>(low * kMillisecondsPerSecond))
                seconds = low + step / 2;
            else if (value == static_cast<float>(high * kMillisecondsPerSecond))
                seconds = high - step / 2;
        }
        check(m_pxCamera->SetProperty(ECamProperty::Exposure, seconds), "Error setting Exposure");
        return;
    }
    case EProperty::Framerate:
        check(m_pxCamera->SetProperty(ECamProperty::FrameRate, double(value)),
              "Error setting Framerate");
        return;
    case EProperty::Gain:
        // Rounds half up to the camera's whole gain level: 2.5 becomes 3, 2.4 becomes 2, and -2.5
        // becomes -2.
        check(m_pxCamera->SetProperty(ECamProperty::GainLevel,
                                      static_cast<int>(std::floor(double(value) + 0.5))),
              "Error setting Gain");
        return;
    default: Throw("DoSetProperty", "Unknown property.", __LINE__);
    }
}

// No integer property can be set: every id refuses, with the size and offset properties named as
// read only.
void CameraUSBGigE::DoSetProperty(EProperty::ID id, int)
{
    switch (id) {
    case EProperty::OffsetX: Throw("DoSetProperty", "OffsetX is read only.", __LINE__);
    case EProperty::OffsetY: Throw("DoSetProperty", "OffsetY is read only.", __LINE__);
    case EProperty::Width: Throw("DoSetProperty", "Width is read only.", __LINE__);
    case EProperty::Height: Throw("DoSetProperty", "Height is read only.", __LINE__);
    default: Throw("DoSetProperty", "Unknown property.", __LINE__);
    }
}

// Lists the three trigger modes that DoStartCapture accepts; any other mode reaching it throws
// there.
void CameraUSBGigE::DoGetPropertyRange(EProperty::ID id, Core::CVtArrayInt& values)
{
    if (id != EProperty::TriggerMode)
        Throw("DoGetPropertyRange", "Unknown property", __LINE__);
    values.New(3);
    values[0] = ETriggerMode::Video;
    values[1] = ETriggerMode::Software;
    values[2] = ETriggerMode::External;
}

void CameraUSBGigE::DoGetPropertyRange(EProperty::ID id, int& minimum, int& maximum)
{
    switch (id) {
    case EProperty::Framerate: {
        // The camera offers the frame-rate range in double form only: whole frames inside it.
        double low = 0.0, high = 0.0;
        if (!m_pxCamera || !m_pxCamera->GetPropertyRange(ECamProperty::FrameRate, &low, &high)) {
            EvalSDKCall();
            Throw("DoGetPropertyRange", "Error getting framerate range", __LINE__);
        }
        // Rounds inward to whole frames, so 0.5 to 30.7 frames per second gives 1 to 30. A camera
        // range narrower than one whole frame, such as 2.2 to 2.8, gives a minimum of 3 and a
        // maximum of 2.
        minimum = static_cast<int>(std::ceil(low));
        maximum = static_cast<int>(std::floor(high));
        return;
    }
    // The image has no offset and a fixed size: the offsets answer 0 to 0, and width and height
    // answer their current value as both bounds.
    case EProperty::OffsetX:
    case EProperty::OffsetY: minimum = maximum = 0; return;
    case EProperty::Width:
        minimum = maximum = CameraInt(ECamProperty::ImageWidth, "DoGetPropertyRange",
                                      "Error getting Width", __LINE__);
        return;
    case EProperty::Height:
        minimum = maximum = CameraInt(ECamProperty::ImageHeight, "DoGetPropertyRange",
                                      "Error getting Height", __LINE__);
        return;
    default: Throw("DoGetPropertyRange", "Unknown property", __LINE__);
    }
}

// Float ranges are given in framework units: exposure bounds are scaled to milliseconds, frame
// rate is passed as is, and gain's integer levels are widened to floats.
void CameraUSBGigE::DoGetPropertyRange(EProperty::ID id, float& minimum, float& maximum)
{
    double low = 0.0, high = 0.0;
    switch (id) {
    case EProperty::Exposure:
        if (!m_pxCamera || !m_pxCamera->GetPropertyRange(ECamProperty::Exposure, &low, &high)) {
            EvalSDKCall();
            Throw("DoGetPropertyRange", "Error getting exposure range", __LINE__);
        }
        minimum = static_cast<float>(low * kMillisecondsPerSecond);
        maximum = static_cast<float>(high * kMillisecondsPerSecond);
        return;
    case EProperty::Framerate:
        if (!m_pxCamera || !m_pxCamera->GetPropertyRange(ECamProperty::FrameRate, &low, &high)) {
            EvalSDKCall();
            Throw("DoGetPropertyRange", "Error getting framerate range", __LINE__);
        }
        minimum = static_cast<float>(low);
        maximum = static_cast<float>(high);
        return;
    case EProperty::Gain: {
        int lowStep = 0, highStep = 0;
        if (!m_pxCamera ||
            !m_pxCamera->GetPropertyRange(ECamProperty::GainLevel, &lowStep, &highStep)) {
            EvalSDKCall();
            Throw("DoGetPropertyRange", "Error getting gain range", __LINE__);
        }
        minimum = static_cast<float>(lowStep);
        maximum = static_cast<float>(highStep);
        return;
    }
    default: Throw("DoGetPropertyRange", "Unknown property.", __LINE__);
    }
}

} // namespace Vt::Camera::Orvel
