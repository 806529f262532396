#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <QWidget>

#include "CFrameExchange.h"
#include "COpenGL.h"
#include "CViewState.h"
#include "CoordConverter.h"
#include "IViewerHost.h"

class QLabel;

namespace Vt::KelvaneView {

class CGLSurface;

// The live image window: shows the newest frame the camera API delivered, lets the user pan
// and zoom with the mouse, shows four frame-rate readings and forwards a few keys to the camera.
// A display worker thread does all the drawing.
class ViewerWindow final : public QWidget
{
public:
    // The image size is not needed: each frame brings its own. Nor is the camera: the keys act
    // on the control window's current one.
    ViewerWindow(int imageWidth, int imageHeight, IViewerHost& controlWindow,
                 Kelvane::IDevice* device);
    ~ViewerWindow() override;
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    // Frame hand-over, on the camera API's processing thread.
    void copyPicture(unsigned width, unsigned height, unsigned pixelType, unsigned dataType,
                     const void* data);
    CFrameExchange& GetFrameExchange() { return m_xFrames; }
    // The camera API's shared GL handles; set before the worker starts.
    void SetSharedHandles(void* context, void* display);

    // Starts the display worker unless it runs.
    void runPlotPic();
    // Stops the display worker and waits until it has ended and released its GL objects.
    void stopPlotPic();
    // A copy of the displayed texture, or null when the worker gives none within 10 s.
    std::unique_ptr<CVtImage> takeScreenshot();

    void SetFPS(double camera, double received, double header, double callback);
    void EnableFPSDisplay(bool camera, bool received, bool header, bool callback);

    const CViewState& GetView() const { return m_xView; }
    // The native window the picture is drawn into.
    QWidget* GetDrawingWidget() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _BackgroundWorkerPlotPic();
    void _AnswerScreenshot();
    void _FitFpsLabels();

    IViewerHost& m_xControlWindow;
    CGLSurface* m_pxSurface;
    std::array<QLabel*, 4> m_apxFpsLabels{};
    CViewState m_xView;
    CoordConverter m_xMyConverter;
    CFrameExchange m_xFrames;
    std::unique_ptr<OpenGLForm::COpenGL> m_pxOpenGL; // used by the worker only
    void* m_xSharedGLContextHandle = nullptr;
    void* m_xSharedDeviceContextHandle = nullptr;
    std::atomic<bool> m_bWorkerRunning{false};
    std::thread m_xWorker;

    // Screenshot hand-shake: each request has a number, and only its own answer ends its wait.
    std::mutex m_xScreenshotLock;
    std::condition_variable m_xScreenshotTaken;
    uint64_t m_ullRequested = 0;                // guarded by m_xScreenshotLock
    uint64_t m_ullTaken = 0;                    // guarded by m_xScreenshotLock
    uint64_t m_ullAnswered = 0;                 // guarded by m_xScreenshotLock
    std::unique_ptr<CVtImage> m_pxAnswer;       // guarded by m_xScreenshotLock
    CVtImage m_xImgScreenShot;                  // the worker's read-back target

    bool m_bIsLeftDragging = false;
    bool m_bIsRightDragging = false;
    int m_iLastX = 0;
    int m_iLastY = 0;
    float m_dMouseXnorm = 0.5f;
    float m_dMouseYnorm = 0.5f;
};

} // namespace Vt::KelvaneView
