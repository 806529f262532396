// The typed property calls of a camera: which call takes which identifier, and what it does.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "CKelvaneDeviceUSB.h"
#include "CLogWriter.h"
#include "Vt/Interop/Runtime28/EDataType.h"
#include "Vt/Interop/Runtime28/EPixelType.h"
#include "core/CKelvaneCore.h"

namespace Vt::Kelvane {

namespace {

// The calls, one bit each.
enum EAccessor : unsigned {
    // One bit per call, so a table row lists every call that takes its identifier by OR-ing them,
    // such as Sd | Gd | Rd for exposure.
    Sd = 1u << 0, // SetProperty(id, double)
    Sp = 1u << 1, // SetProperty(id, int, int)
    Si = 1u << 2, // SetProperty(id, int)
    Gp = 1u << 3, // GetProperty(id, void**)
    Gd = 1u << 4, // GetProperty(id, double*)
    Gs = 1u << 5, // GetProperty(id, char**, int)
    Gi = 1u << 6, // GetProperty(id, int*)
    Rd = 1u << 7, // GetPropertyRange(id, double*, double*)
    Ri = 1u << 8, // GetPropertyRange(id, int*, int*)
    Gl = 1u << 9, // GetProperty(id, long long*)
};

using P = ECamProperty;

// An identifier with the OR of the accessor bits of the calls that accept it; Refusal looks rows
// up by both.
struct SPropertyRow
{
    P::ID id;
    unsigned accessors;
};

// Every identifier a call accepts; the rest are refused with EError::CameraInvalidProperty.
constexpr SPropertyRow kProperties[] = {
    {P::Exposure, Sd | Gd | Rd},
    {P::FrameRate, Sd | Gd | Rd},
    {P::Reserved7, Si},
    {P::FrameRateTimestamp, Gd},
    {P::IsColor, Gi},
    {P::IsMono, Gi},
    {P::RawPixelType, Gi},
    {P::SerialNumber, Gs},
    {P::Name, Gs},
    {P::ImageWidth, Gi},
    {P::ImageHeight, Gi},
    {P::GPUCapable, Gi},
    {P::GPUProcessing, Si},
    {P::FrameCount, Gi},
    {P::TransferErrorCount, Gi},
    {P::TransferCount, Gi},
    {P::ImageFormat, Si | Gi},
    {P::PixelX, Gi},
    {P::PixelY, Gi},
    {P::NameLength, Gi},
    {P::SerialNumberLength, Gi},
    {P::ColorDepth, Gi | Ri | Rd},
    {P::DataType, Gi},
    {P::StreamRunning, Gi},
    {P::Focus, Si | Gi | Ri},
    {P::ExposureStep, Gd},
    {P::GLContext, Gp},
    {P::GLDeviceContext, Gp},
    {P::ImageTransferMode, Si | Gi},
    {P::CanSetFrameRate, Gi},
    {P::CanSetExposure, Gi},
    {P::CanSetFocus, Gi},
    {P::Saturation, Sd},
    {P::WhiteBalanceRed, Sd},
    {P::WhiteBalanceGreen, Sd},
    {P::WhiteBalanceBlue, Sd},
    {P::FrameRateCamera, Gd},
    {P::FrameRateReceived, Gd},
    {P::FrameRateHeader, Gd},
    {P::FrameRateCallback, Gd},
    {P::LostFrames, Gi | Gl},
    {P::GainLevel, Si | Gi | Ri},
    {P::HDRLevel, Si},
    {P::ShutterOpen, Si},
    {P::TestPattern, Si},
    {P::ImageSize, Sp},
    {P::CanSetResolution, Gi},
    {P::CameraType, Gi},
    {P::DenoiseMode, Si | Gi},
    {P::DenoiseSigmaR, Sd},
    {P::DenoiseSigmaS, Sd},
    {P::BitDepth, Si | Gi},
    {P::BurstCount, Si | Gi},
    {P::OISPosition, Sp},
    {P::OISMode, Si},
    {P::HighSpeedMode, Si},
    {P::ROIOffset, Sp},
    {P::Binning, Sp},
    {P::CanSetGain, Gi},
    {P::FirmwareVersion, Gs},
    {P::GlobalShutter, Si},
    {P::ColorGainRed, Sd | Gd},
    {P::ColorGainGreen1, Sd | Gd},
    {P::ColorGainGreen2, Sd | Gd},
    {P::ColorGainBlue, Sd | Gd},
    {P::Reserved75, Gi},
};

// The code a call answers before it does anything: an identifier it does not take, or a null
// output; EError::NoError when it may go on.
EError::ID Refusal(P::ID id, EAccessor accessor, const void* first = &kProperties,
                   const void* second = &kProperties)
{
    // Linear search: an identifier listed in no row, or in a row without this call's bit, is
    // refused. Focus asked through Gd fails because its row holds only Si | Gi | Ri.
    const bool accepted =
        std::any_of(std::begin(kProperties), std::end(kProperties), [&](const SPropertyRow& row) {
            return row.id == id && (row.accessors & accessor) != 0;
        });
    // The pointer defaults are the table's own address and never null, so calls without outputs
    // pass; a null output gets the same code as an unknown identifier.
    return accepted && first != nullptr && second != nullptr ? EError::NoError
                                                             : EError::CameraInvalidProperty;
}

bool IsColourPixel(uint32_t pixel)
{
    // Bayer types from BayerRG to BayerGB and RGB count as colour; every other pixel type reads as
    // mono.
    return (pixel >= EPixelType::BayerRG && pixel <= EPixelType::BayerGB) ||
           pixel == EPixelType::RGB;
}

// What a GPU setting stores of value; none where a float cannot hold it (NaN, infinite, or beyond
// the float range).
std::optional<float> StoredFloat(double value)
{
    // Written negated because every comparison with NaN is false, so NaN is refused along with
    // infinities and magnitudes above the largest float: 1e39 gives none, 3.5 gives 3.5f.
    if (!(std::abs(value) <= std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float>(value);
}

// The inclusive upper bound that SetProperty(Focus, int) passes on to SetFocus.
constexpr int kFocusLimit = 0x3FF;
// Largest size accepted for Name and SerialNumber reads; FirmwareVersion has no such cap.
constexpr int kNameField = 128;

} // namespace

// Refusal runs first, so the default branch sees only the four ColorGain identifiers, the only Sd
// rows not named in a case.
bool CKelvaneDeviceUSB::SetProperty(ECamProperty::ID id, double value)
{
    LogMessage(2, "SetProperty %d: %f\n", static_cast<int>(id), value);
    if (const EError::ID code = Refusal(id, Sd); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    // A GPU value the pipeline cannot make a picture with is refused and changes nothing: each
    // is a finite float, a balance gain at least 0, a denoise sigma above 0.
    const auto setGpu = [&](float SGPUSettings::*field, auto runnable) {
        const std::optional<float> stored = StoredFloat(value);
        if (!stored || !runnable(*stored)) {
            _PushError(EError::CameraPropertyOutOfRange);
            return false;
        }
        const std::lock_guard lock(m_xProcessingSettings.xLock);
        m_xProcessingSettings.gpu.*field = *stored;
        return true;
    };
    const auto finite = [](float) { return true; }; // all that StoredFloat gives
    // A balance gain of 0 is accepted and -0.1 is refused.
    const auto gain = [](float stored) { return stored >= 0.0f; };
    const auto sigma = [](float stored) { return stored > 0.0f; };
    switch (id) {
    case P::Exposure: return SetExposure(value);
    case P::FrameRate:
        // The rate is recorded only after the model accepts it, so GetProperty(FrameRate) keeps
        // the last rate that succeeded; exposure is not recorded by this method.
        if (!SetFrameRate(value))
            return false;
        m_dFrameRate = value;
        return true;
    case P::Saturation: return setGpu(&SGPUSettings::saturation, finite);
    case P::WhiteBalanceRed: return setGpu(&SGPUSettings::balanceRed, gain);
    case P::WhiteBalanceGreen: return setGpu(&SGPUSettings::balanceGreen, gain);
    case P::WhiteBalanceBlue: return setGpu(&SGPUSettings::balanceBlue, gain);
    case P::DenoiseSigmaR: return setGpu(&SGPUSettings::sigmaR, sigma);
    case P::DenoiseSigmaS: return setGpu(&SGPUSettings::sigmaS, sigma);
    default: return SetColorGain(id, value); // the four colour gains
    }
}

// Each case pairs its model call with the code pushed when that call answers false; the default
// branch is reached only by Binning, the one Sp row not named in a case.
bool CKelvaneDeviceUSB::SetProperty(ECamProperty::ID id, int first, int second)
{
    LogMessage(2, "SetProperty %d: %d, %d\n", static_cast<int>(id), first, second);
    if (const EError::ID code = Refusal(id, Sp); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    bool done = false;
    EError::ID failure = EError::CameraError;
    switch (id) {
    case P::ImageSize:
        // A negative int wraps here to a large unsigned value, so -1 reaches the model as
        // UINT_MAX.
        done = SetImageSize(static_cast<unsigned>(first), static_cast<unsigned>(second));
        failure = EError::CameraImageSizeFail;
        break;
    case P::OISPosition:
        done = SetOISPosition(static_cast<unsigned>(first), static_cast<unsigned>(second));
        failure = EError::CameraOISPositionFail;
        break;
    case P::ROIOffset:
        done = SetROIOffset(static_cast<unsigned>(first), static_cast<unsigned>(second));
        failure = EError::CameraROIOffsetFail;
        break;
    default: // binning
        done = SetBinning(first, second);
        failure = EError::CameraBinningFail;
        break;
    }
    if (!done)
        _PushError(failure);
    return done;
}

bool CKelvaneDeviceUSB::SetProperty(ECamProperty::ID id, int value)
{
    LogMessage(2, "SetProperty %d: %d\n", static_cast<int>(id), value);
    if (const EError::ID code = Refusal(id, Si); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    switch (id) {
    // Accepted and ignored; the call answers true.
    case P::Reserved7: return true;
    case P::GPUProcessing: {
        CKelvaneCore* core = m_pxCore;
        // Without a core or GPU support, CameraNoGPU is pushed and the processing mode stays as it
        // is.
        if (!core || !core->IsGPUCapable()) {
            _PushError(EError::CameraNoGPU);
            return false;
        }
        core->SetGPUProcessing(value != 0);
        return true;
    }
    case P::ImageFormat:
        if (value == 256 || value == 257) {
            m_uiImageFormat = static_cast<EImageFormat::ID>(value);
            _PushError(EError::CameraPropertyOutOfRange);
            return false;
        }
        // Any other value outside 0 to 4 leaves the format unchanged.
        if (value < 0 || value > 4) {
            _PushError(EError::CameraPropertyOutOfRange);
            return false;
        }
        m_uiImageFormat = static_cast<EImageFormat::ID>(value);
        return true;
    case P::Focus:
        // Out-of-range focus pushes CameraValueOutOfRange and does not reach SetFocus.
        if (value < 0 || value > kFocusLimit) {
            _PushError(EError::CameraValueOutOfRange);
            return false;
        }
        return SetFocus(static_cast<unsigned>(value));
    case P::ImageTransferMode:
        // Stored even without a core, so GetProperty can read it back then; with a core, the
        // core's mode changes for all of its cameras.
        m_uiImageTransferMode = static_cast<EImageTransferMode::ID>(value);
        if (CKelvaneCore* core = m_pxCore)
            core->SetTransferMode(m_uiImageTransferMode);
        return true;
    case P::GainLevel: return SetGain(value);
    // The cast keeps the low 16 bits: 65537 becomes 1.
    case P::HDRLevel: return SetHDR(static_cast<unsigned short>(value));
    case P::ShutterOpen: return SetShutterOpen(value != 0);
    case P::TestPattern: return SetTestPattern(static_cast<unsigned short>(value));
    case P::DenoiseMode: {
        // The same lock as setGpu, since the mode is part of the GPU settings; no range is
        // checked.
        const std::lock_guard lock(m_xProcessingSettings.xLock);
        m_xProcessingSettings.gpu.denoiseMode = value;
        return true;
    }
    case P::BitDepth: return SetBitDepth(static_cast<unsigned>(value));
    case P::BurstCount:
        if (value < 0) { // a stream would wait for more frames than ever come
            _PushError(EError::CameraPropertyOutOfRange);
            return false;
        }
        m_xProcessingSettings.integrationCount = static_cast<uint32_t>(value);
        return true;
    case P::OISMode: return SetOISMode(static_cast<unsigned>(value));
    case P::HighSpeedMode: return SetHighSpeedMode(value != 0);
    // Reached only by GlobalShutter, the one Si row not named in a case.
    default: return SetGlobalShutter(value != 0);
    }
}

bool CKelvaneDeviceUSB::GetProperty(ECamProperty::ID id, void** value)
{
    // The identifier and output are checked first; a missing core or a core without GPU support is
    // then reported as CameraInvalidProperty too.
    EError::ID code = Refusal(id, Gp, value);
    CKelvaneCore* core = m_pxCore;
    if (code == EError::NoError && (!core || !core->IsGPUCapable()))
        code = EError::CameraInvalidProperty;
    if (code != EError::NoError) {
        _PushError(code);
        return false;
    }
    // The address of the pipeline's handle; the client reads the handle through it.
    void* const* handle =
        id == P::GLContext ? core->GetGLContext() : core->GetGLDeviceContext();
    *value = const_cast<void**>(handle);
    return true;
}

// The default branch is reached only by the four ColorGain identifiers, the Gd rows not named in a
// case.
bool CKelvaneDeviceUSB::GetProperty(ECamProperty::ID id, double* value)
{
    if (const EError::ID code = Refusal(id, Gd, value); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    switch (id) {
    case P::Exposure: *value = m_dExposure; return true;
    case P::FrameRate: *value = m_dFrameRate; return true;
    case P::ExposureStep: *value = m_dExposureStep; return true;
    case P::FrameRateTimestamp: // the rate the camera reports: that of its time stamps
    case P::FrameRateCamera: *value = m_xTimeStampRate.Rate(); return true;
    case P::FrameRateReceived: *value = m_xReceivedRate.Rate(); return true;
    case P::FrameRateHeader: *value = m_xHeaderRate.Rate(); return true;
    case P::FrameRateCallback: {
        CKelvaneCore* core = m_pxCore;
        *value = core ? core->GetCallbackRate(this) : 0.0;
        return true;
    }
    default: // the four colour gains; a model that cannot read them pushed what it pushes
        *value = 0.0;
        GetColorGain(id, value);
        return true;
    }
}

bool CKelvaneDeviceUSB::GetProperty(ECamProperty::ID id, char** buffer, int size)
{
    if (const EError::ID code = Refusal(id, Gs); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    // Checks the buffer before any model call: with Name, a size of 200 is refused, while a size
    // of 1 yields an empty string.
    if (size < 1 || buffer == nullptr || *buffer == nullptr ||
        (id != P::FirmwareVersion && size > kNameField)) {
        _PushError(EError::CameraBufferLoopNoMemory);
        return false;
    }
    char* out = *buffer;
    if (id == P::FirmwareVersion) {
        if (!ReadFirmwareVersion()) {
            _PushError(EError::CameraInvalidProperty);
            return false;
        }
        const int length =
            std::snprintf(out, static_cast<size_t>(size), "%d.%d.%d.%d",
                          static_cast<int>(m_uiFirmwareVersion[0]),
                          static_cast<int>(m_uiFirmwareVersion[1]),
                          static_cast<int>(m_uiFirmwareVersion[2]),
                          static_cast<int>(m_uiFirmwareVersion[3]));
        if (length < 0 || length >= size) {
            _PushError(EError::CameraBufferLoopNoMemory);
            return false;
        }
        return true;
    }
    // The text, cut to fit, always terminated within size.
    const char* text = id == P::Name ? GetName() : GetSerialNumber();
    // Capped at size - 1 to leave room for the terminator: size 8 with name "ABCDEFGHIJ" copies
    // "ABCDEFG". A null text gives an empty string.
    const size_t length = text ? strnlen(text, static_cast<size_t>(size) - 1) : 0;
    if (length > 0)
        std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// Only LostFrames has the Gl bit; this call gives the full 64-bit count that the int call clamps.
bool CKelvaneDeviceUSB::GetProperty(ECamProperty::ID id, long long* value)
{
    if (const EError::ID code = Refusal(id, Gl, value); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    *value = static_cast<long long>(m_uiLostFrames); // LostFrames
    return true;
}

bool CKelvaneDeviceUSB::GetProperty(ECamProperty::ID id, int* value)
{
    if (const EError::ID code = Refusal(id, Gi, value); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    // In MLA mode 3, width and height are halved by integer division: 1921 reads as 960.
    const auto halvedInMla3 = [&](uint32_t field) {
        const auto size = static_cast<int>(field);
        return m_uiMLAMode == 3 ? size / 2 : size;
    };
    switch (id) {
    case P::IsColor: *value = IsColourPixel(m_uiRawPixelType) ? 1 : 0; return true;
    case P::IsMono: *value = IsColourPixel(m_uiRawPixelType) ? 0 : 1; return true;
    case P::RawPixelType: *value = static_cast<int>(m_uiRawPixelType); return true;
    case P::ImageWidth:
    case P::PixelX: *value = halvedInMla3(m_uiImageWidth); return true;
    case P::ImageHeight:
    case P::PixelY: *value = halvedInMla3(m_uiImageHeight); return true;
    case P::GPUCapable: {
        const CKelvaneCore* core = m_pxCore;
        *value = core && core->IsGPUCapable() ? 1 : 0;
        return true;
    }
    case P::FrameCount: *value = static_cast<int>(m_uiFrameCount); return true;
    // Clamped so that the int never turns negative: 3000000000 lost frames read as 2147483647.
    case P::LostFrames:
        *value = static_cast<int>(
            std::min<uint64_t>(m_uiLostFrames, std::numeric_limits<int>::max()));
        return true;
    case P::TransferErrorCount: *value = static_cast<int>(m_uiTransferErrorCount); return true;
    case P::TransferCount: *value = static_cast<int>(m_uiTransferCount); return true;
    // Only Rgb maps to RGB; every other format reads as Luminance.
    case P::ImageFormat:
        *value = m_uiImageFormat == EImageFormat::Rgb ? EPixelType::RGB : EPixelType::Luminance;
        return true;
    case P::NameLength: *value = static_cast<int>(m_uiNameLength); return true;
    case P::SerialNumberLength: *value = static_cast<int>(m_uiSerialNumberLength); return true;
    case P::ColorDepth: *value = m_ucColorDepth; return true;
    // Always UByte, whatever the bit depth.
    case P::DataType: *value = EDataType::UByte; return true;
    case P::StreamRunning: *value = m_bRunning ? 1 : 0; return true;
    case P::Focus: {
        unsigned position = 0;
        ReadFocus(&position); // a failure: the model pushed its code, the client gets 0
        *value = static_cast<int>(position);
        return true;
    }
    case P::ImageTransferMode: {
        // One mode holds for all cameras of the core: a camera reads the mode its frames come in,
        // also when another camera set it.
        CKelvaneCore* core = m_pxCore;
        *value = static_cast<int>(core ? core->GetTransferMode() : m_uiImageTransferMode.load());
        return true;
    }
    case P::CanSetFrameRate: *value = m_bCanSetFrameRate ? 1 : 0; return true;
    case P::CanSetExposure: *value = m_bCanSetExposure ? 1 : 0; return true;
    case P::CanSetFocus: *value = m_bCanSetFocus ? 1 : 0; return true;
    case P::GainLevel: *value = static_cast<int>(m_uiGainLevel); return true;
    case P::CanSetResolution: *value = m_bCanSetResolution ? 1 : 0; return true;
    case P::CameraType: *value = m_ucCameraType; return true;
    case P::DenoiseMode: {
        const std::lock_guard lock(m_xProcessingSettings.xLock);
        *value = m_xProcessingSettings.gpu.denoiseMode;
        return true;
    }
    case P::BitDepth: {
        unsigned bits = 0;
        ReadBitDepth(&bits); // a failure leaves 0
        *value = static_cast<int>(bits);
        return true;
    }
    case P::BurstCount: *value = static_cast<int>(m_xProcessingSettings.integrationCount); return true;
    case P::CanSetGain: *value = m_bCanSetGain ? 1 : 0; return true;
    default: *value = m_bReady ? 1 : 0; return true; // Reserved75
    }
}

// The default branch is reached only by ColorDepth, the one Rd row not named in a case; its byte
// bounds widen to double.
bool CKelvaneDeviceUSB::GetPropertyRange(ECamProperty::ID id, double* minimum, double* maximum)
{
    if (const EError::ID code = Refusal(id, Rd, minimum, maximum); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    switch (id) {
    case P::Exposure:
        *minimum = m_dExposureMin;
        *maximum = m_dExposureMax;
        return true;
    case P::FrameRate:
        *minimum = m_dFrameRateMin;
        *maximum = m_dFrameRateMax;
        return true;
    default: // colour depth
        *minimum = m_ucColorDepthMin;
        *maximum = m_ucColorDepthMax;
        return true;
    }
}

// The default branch is reached only by GainLevel, the one Ri row not named in a case.
bool CKelvaneDeviceUSB::GetPropertyRange(ECamProperty::ID id, int* minimum, int* maximum)
{
    if (const EError::ID code = Refusal(id, Ri, minimum, maximum); code != EError::NoError) {
        _PushError(code);
        return false;
    }
    switch (id) {
    case P::ColorDepth:
        *minimum = m_ucColorDepthMin;
        *maximum = m_ucColorDepthMax;
        return true;
    case P::Focus:
        *minimum = m_usFocusMin;
        *maximum = m_usFocusMax;
        return true;
    default: // gain level
        *minimum = static_cast<int>(m_uiGainMin);
        *maximum = static_cast<int>(m_uiGainMax);
        return true;
    }
}

} // namespace Vt::Kelvane
