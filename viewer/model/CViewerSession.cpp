/*
 * Brings up the camera driver and its first camera, configures the camera and later releases both.
 * Startup runs its steps in order and returns at the first failure through _Fail, which keeps the
 * error code and prints its text. After a successful Startup the picture size, the shared GL
 * handles and the image format are in place. StartStream answers false until a device is open, and
 * Shutdown returns at once when there is no driver.
 */
#include "CViewerSession.h"

#include <cstdio>

#include "CFrameExchange.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView {

using namespace Kelvane;

namespace {

constexpr double kStartExposure = 0.033333;

} // namespace

// Returns false so that each failing step can end Startup in a single statement.
bool CViewerSession::_Fail(EError::ID code)
{
    m_xStartupError = code;
    std::printf("%s\n", GetErrorText(code));
    return false;
}

bool CViewerSession::Startup()
{
    m_pCamDriver = CreateDriver();
    if (!m_pCamDriver->InitDriver())
        return _Fail(m_pCamDriver->GetLastError());
    unsigned count = 0;
    if (!m_pCamDriver->DiscoverDevices(&count))
        return _Fail(m_pCamDriver->GetLastError());
    // A discovery that succeeds but finds no camera does not go through _Fail: the printed text
    // differs, and the error is taken as the driver reports it.
    if (count == 0) {
        m_xStartupError = m_pCamDriver->GetLastError();
        std::printf("No camera\n");
        return false;
    }
    m_pCamDevice = m_pCamDriver->GetDevice(0);
    if (m_pCamDevice == nullptr)
        return _Fail(m_pCamDriver->GetLastError());
    if (!m_pCamDevice->Open())
        return _Fail(m_pCamDevice->GetLastError());
    // The image callback is registered here, before StartStream can start any frames.
    if (!m_pCamDevice->RegisterCallback(nullptr, &cbImageCallback))
        return _Fail(m_pCamDevice->GetLastError());

    int type = 0;
    m_pCamDevice->GetProperty(ECamProperty::CameraType, &type);
    // Camera type 42 also gets its shutter, HDR, test pattern, exposure and focus set, and types
    // 12 and 42 get gain level 1. The exposure below is set for every type.
    if (type == 42) {
        m_pCamDevice->SetProperty(ECamProperty::ShutterOpen, 1);
        m_pCamDevice->SetProperty(ECamProperty::HDRLevel, 0);
        m_pCamDevice->SetProperty(ECamProperty::TestPattern, 0);
        m_pCamDevice->SetProperty(ECamProperty::Exposure, kStartExposure);
        m_pCamDevice->SetProperty(ECamProperty::Focus, 0);
    }
    if (type == 12 || type == 42)
        m_pCamDevice->SetProperty(ECamProperty::GainLevel, 1);
    m_pCamDevice->SetProperty(ECamProperty::Exposure, kStartExposure);

    m_pCamDevice->GetProperty(ECamProperty::ImageWidth, &m_iImageWidth);
    m_pCamDevice->GetProperty(ECamProperty::ImageHeight, &m_iImageHeight);
    _ReadSharedGLContext();
    _SetImageFormat();
    return true;
}

void CViewerSession::_ReadSharedGLContext()
{
    // Both handles start null, so the check below also catches a property that left its output
    // unwritten.
    void* context = nullptr;
    void* display = nullptr;
    m_pCamDevice->GetProperty(ECamProperty::GLContext, &context);
    if (!m_pCamDevice->GetProperty(ECamProperty::GLDeviceContext, &display))
        return;
    if (context == nullptr || display == nullptr) {
        std::printf("unable to receive Kelvane GL Context\n");
        return;
    }
    // The properties answer the addresses of the handles.
    m_pSharedContext = *static_cast<void**>(context);
    m_pSharedDisplay = *static_cast<void**>(display);
}

void CViewerSession::_SetImageFormat()
{
    int gpu = 0, colour = 0;
    m_pCamDevice->GetProperty(ECamProperty::GPUCapable, &gpu);
    m_pCamDevice->GetProperty(ECamProperty::IsColor, &colour);
    // Without GPU processing the format is Raw; with it, a colour camera gets Rgb and any other
    // camera gets RawProc.
    const EImageFormat::ID format = gpu == 0     ? EImageFormat::Raw
                                    : colour == 1 ? EImageFormat::Rgb
                                                  : EImageFormat::RawProc;
    m_pCamDevice->SetProperty(ECamProperty::ImageFormat, int(format));
}

bool CViewerSession::StartStream()
{
    return m_pCamDevice != nullptr && m_pCamDevice->StartStream(ECamTriggerMode::FreeRun);
}

void CViewerSession::Shutdown()
{
    if (m_pCamDriver == nullptr)
        return;
    if (m_pCamDevice != nullptr)
        m_pCamDevice->Close();
    // Both pointers are cleared so that a second Shutdown returns at the first check. The driver
    // is released last, after its device.
    m_pCamDriver->ReleaseDevice(m_pCamDevice);
    m_pCamDevice = nullptr;
    m_pCamDriver = nullptr;
    ReleaseDriver();
}

} // namespace Vt::KelvaneView
