#pragma once

#include "Vt/Kelvane/IDriver.h"

namespace Vt::KelvaneView {

// The camera side of the viewer: the driver and the one camera it shows, from start-up to
// shutdown. Start-up stops at the first failed call and keeps its error code.
class CViewerSession
{
public:
    CViewerSession() = default;
    CViewerSession(const CViewerSession&) = delete;
    CViewerSession& operator=(const CViewerSession&) = delete;

    // Creates and starts the driver, discovers the cameras, opens the first one, registers the
    // viewer's image callback, sets the model's start values and the image format. False with
    // GetStartupError() set when a step failed, or with it 0 when there is no camera.
    bool Startup();
    // Starts the stream in free-run mode.
    bool StartStream();
    // Closes the camera, hands it back and releases the driver. The display must no longer draw.
    void Shutdown();

    Kelvane::IDevice* GetDevice() const { return m_pCamDevice; }
    Kelvane::EError::ID GetStartupError() const { return m_xStartupError; }
    // The camera's picture size when it was opened.
    int GetImageWidth() const { return m_iImageWidth; }
    int GetImageHeight() const { return m_iImageHeight; }
    // The camera API's shared GL handles (context, display), both null when there are none.
    void* GetSharedContext() const { return m_pSharedContext; }
    void* GetSharedDisplay() const { return m_pSharedDisplay; }

private:
    bool _Fail(Kelvane::EError::ID code);
    void _ReadSharedGLContext();
    void _SetImageFormat();

    Kelvane::IDriver* m_pCamDriver = nullptr;
    Kelvane::IDevice* m_pCamDevice = nullptr;
    Kelvane::EError::ID m_xStartupError{};
    int m_iImageWidth = 0;
    int m_iImageHeight = 0;
    void* m_pSharedContext = nullptr;
    void* m_pSharedDisplay = nullptr;
};

} // namespace Vt::KelvaneView
