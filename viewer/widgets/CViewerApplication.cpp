/*
 * Builds the live display around a CViewerSession. Start opens the camera through the session,
 * creates a ViewerWindow of the session's image size, points the image callback at the window's
 * frame exchange and starts the display worker before the stream. A one-second timer then reads
 * four frame rates from the device into the window. Shutdown stops the timer and the display
 * worker before the session lets the camera go, and the destructor runs it too.
 */
#include "CViewerApplication.h"

#include <QCoreApplication>

#include "CGuitility.h"
#include "ViewerWindow.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView {

using namespace Kelvane;

CViewerApplication::CViewerApplication()
{
    m_xStatusTimer.setInterval(1000);
    connect(&m_xStatusTimer, &QTimer::timeout, this, [this] { _StatusTick(); });
}

CViewerApplication::~CViewerApplication()
{
    Shutdown();
}

bool CViewerApplication::Start()
{
    if (!m_xSession.Startup()) {
        // With an error code of 0 no box opens; the failure is still reported through the false
        // return.
        if (m_xSession.GetStartupError() != 0)
            CGuitility::OpenErrorWindow(GetErrorText(m_xSession.GetStartupError()),
                                        "Camera Error", CGuitility::EIcon::Error);
        Shutdown();
        return false;
    }
    m_pxRawForm = std::make_unique<ViewerWindow>(m_xSession.GetImageWidth(),
                                                 m_xSession.GetImageHeight(), *this,
                                                 m_xSession.GetDevice());
    // The callback target is set before the stream starts, so the first frames already reach the
    // window.
    SetImageCallbackTarget(&m_pxRawForm->GetFrameExchange());
    m_pxRawForm->SetSharedHandles(m_xSession.GetSharedContext(), m_xSession.GetSharedDisplay());
    m_pxRawForm->show();
    m_xStatusTimer.start();
    // The display worker is running before StartStream, so it is ready when the first frame
    // arrives.
    m_pxRawForm->runPlotPic();
    m_xSession.StartStream();
    return true;
}

void CViewerApplication::_StatusTick()
{
    IDevice* device = m_xSession.GetDevice();
    if (device == nullptr || !m_pxRawForm)
        return;
    // Each rate starts at 0 and keeps that value where a read leaves it unwritten.
    double rates[4] = {};
    const ECamProperty::ID ids[4] = {ECamProperty::FrameRateCamera, ECamProperty::FrameRateReceived,
                                     ECamProperty::FrameRateHeader, ECamProperty::FrameRateCallback};
    for (int i = 0; i < 4; ++i)
        device->GetProperty(ids[i], &rates[i]);
    m_pxRawForm->SetFPS(rates[0], rates[1], rates[2], rates[3]);
}

void CViewerApplication::CloseHost()
{
    QCoreApplication::quit();
}

void CViewerApplication::Shutdown()
{
    m_xStatusTimer.stop();
    // The display worker may draw a texture of the camera API's context: it ends first.
    if (m_pxRawForm)
        m_pxRawForm->stopPlotPic();
    m_xSession.Shutdown();
    // Cleared after the session is shut down and before the window is destroyed, so no callback
    // target is left pointing into a deleted window.
    SetImageCallbackTarget(nullptr);
    m_pxRawForm.reset();
}

} // namespace Vt::KelvaneView
