#pragma once

#include <memory>

#include <QObject>
#include <QTimer>

#include "CViewerSession.h"
#include "IViewerHost.h"

namespace Vt::KelvaneView {

class ViewerWindow;

// The viewer's start-up and shutdown around the live display: opens the first camera, shows
// its frames in a ViewerWindow, streams, and feeds the frame-rate labels once a second.
class CViewerApplication final : public QObject, public IViewerHost
{
public:
    CViewerApplication();
    ~CViewerApplication() override;

    // Opens the camera, shows the live window and starts the stream. False when start-up failed;
    // an error code has then been shown in a box.
    bool Start();
    // Stops the display worker, then hands the camera and the driver back.
    void Shutdown();

    ViewerWindow* GetViewerWindow() const { return m_pxRawForm.get(); }

    Kelvane::IDevice* GetDevice() override { return m_xSession.GetDevice(); }
    void DoScreenshot() override {}
    void CloseHost() override;

private:
    void _StatusTick();

    CViewerSession m_xSession;
    std::unique_ptr<ViewerWindow> m_pxRawForm;
    QTimer m_xStatusTimer;
};

} // namespace Vt::KelvaneView
