/*
 * Hosts the live camera picture in a Qt widget whose drawing happens on a separate display thread.
 * The camera API hands frames to a frame exchange through copyPicture, and the worker started by
 * runPlotPic repeatedly sets up the shared GL context, re-renders the newest frame or redisplays
 * the last texture, and then answers any pending screenshot request. User-interface handlers
 * change the shared view state (pan, zoom, reset) and camera properties, and they keep the
 * pixel-to-texture converter and the view sized to the drawing surface. stopPlotPic must run
 * before members are destroyed, which the destructor ensures.
 */
#include "ViewerWindow.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "CGLSurface.h"
#include "CGuitility.h"
#include "FpsText.h"
#include "ViewerConsole.h"
#include "Vt/CVtException.h"
#include "Vt/Kelvane/EImageTransferMode.h"

namespace Vt::KelvaneView {

using namespace Kelvane;

namespace {

// The pass pause caps the worker at roughly 66 passes per second, before drawing time is added.
constexpr auto kScreenshotTimeout = std::chrono::milliseconds(10000);
constexpr auto kPassPause = std::chrono::milliseconds(15);
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 450;
constexpr int kStatusHeight = 22;
constexpr int kFpsLabelWidth = 100; // at least

} // namespace

// The image size and the device argument are ignored; the converter and view start at the client
// area minus the status line, 800 by 428.
ViewerWindow::ViewerWindow(int, int, IViewerHost& controlWindow, IDevice*)
    : m_xControlWindow(controlWindow), m_pxSurface(new CGLSurface(this)),
      m_xMyConverter(kClientWidth, kClientHeight - kStatusHeight)
{
    setWindowTitle("Viewer");
    setMinimumSize(116, 138);
    resize(kClientWidth, kClientHeight);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true); // the zoom anchor follows the mouse without a button held
    setToolTip("Use mouse wheel to zoom or hold down the right mouse button and move the mouse "
               "up and down.");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretch factor 1 gives the drawing surface all height the fixed-height status line leaves
    // over.
    layout->addWidget(m_pxSurface, 1);
    auto* status = new QStatusBar(this);
    status->setFixedHeight(kStatusHeight);
    status->setSizeGripEnabled(false);
    for (size_t i = 0; i < m_apxFpsLabels.size(); ++i) {
        m_apxFpsLabels[i] = new QLabel(kFpsLabels[i], status);
        // 100 pixels at least, and wider when the text needs it.
        m_apxFpsLabels[i]->setMinimumWidth(kFpsLabelWidth);
        m_apxFpsLabels[i]->setFixedHeight(17);
        m_apxFpsLabels[i]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        status->addWidget(m_apxFpsLabels[i]);
    }
    layout->addWidget(status);
    m_xView.SetWindowSize(kClientWidth, kClientHeight - kStatusHeight);
}

ViewerWindow::~ViewerWindow()
{
    // Joins the worker before any member it reads is destroyed.
    stopPlotPic();
}

QWidget* ViewerWindow::GetDrawingWidget() const
{
    return m_pxSurface;
}

void ViewerWindow::copyPicture(unsigned width, unsigned height, unsigned pixelType,
                               unsigned dataType, const void* data)
{
    m_xFrames.copyPicture(width, height, pixelType, dataType, data);
}

void ViewerWindow::SetSharedHandles(void* context, void* display)
{
    m_xSharedGLContextHandle = context;
    m_xSharedDeviceContextHandle = display;
}

void ViewerWindow::runPlotPic()
{
    // While a worker thread is still joinable nothing new starts, so repeated calls never create
    // two workers.
    if (m_xWorker.joinable())
        return;
    // The GL object is made once and kept across stop and restart, so its native window handle is
    // taken only on the first start.
    if (!m_pxOpenGL) {
        // The native window is made here, on the user-interface thread.
        m_pxOpenGL = std::make_unique<OpenGLForm::COpenGL>(
            uintptr_t(m_pxSurface->winId()), m_xView,
            [](const char* text) { CGuitility::OpenErrorWindow(QString::fromUtf8(text)); });
    }
    // The flag is set before the thread exists, so the worker's first loop check already sees it
    // true.
    m_bWorkerRunning = true;
    m_xWorker = std::thread([this] { _BackgroundWorkerPlotPic(); });
}

void ViewerWindow::stopPlotPic()
{
    // The worker checks the flag once per pass, so the join waits at most for the current pass and
    // its pause.
    m_bWorkerRunning = false;
    if (m_xWorker.joinable())
        m_xWorker.join();
}

void ViewerWindow::_BackgroundWorkerPlotPic()
{
    pthread_setname_np(pthread_self(), "vt-display");
    OpenGLForm::COpenGL& gl = *m_pxOpenGL;
    try {
        bool firstPass = true;
        // Each pass re-applies the shared handles, the viewport from the current window size and
        // Init, so a resize or handle change takes effect on the next pass.
        while (m_bWorkerRunning) {
            gl.setContext(m_xSharedGLContextHandle, m_xSharedDeviceContextHandle);
            gl.ViewPort(0, 0, m_xView.WindowWidth(), m_xView.WindowHeight());
            gl.Init();
            // Only on the first pass, and only when a shared context exists, the camera is
            // switched to texture transfer; it is left alone if it already uses it.
            if (firstPass && gl.HasSharedContext()) {
                if (IDevice* device = m_xControlWindow.GetDevice()) {
                    int mode = 0;
                    device->GetProperty(ECamProperty::ImageTransferMode, &mode);
                    if (mode != int(EImageTransferMode::Texture))
                        device->SetProperty(ECamProperty::ImageTransferMode,
                                            int(EImageTransferMode::Texture));
                }
            }
            firstPass = false;
            std::this_thread::sleep_for(kPassPause); // paces the redraw, synchronises nothing
            const bool fresh = m_xFrames.TakeNew([&gl](const CVtImage& image) {
                // A render failure is logged inside the callback so one bad frame does not end the
                // loop; other exceptions leave the loop and end the worker.
                try {
                    gl.ReRender(image);
                } catch (const CVtException& e) {
                    Console::Write(std::string("cannot re-render image: ") + e.GetMessage() + "\n");
                }
            });
            // When TakeNew returns false, the previous texture is shown again.
            if (!fresh)
                gl.DisplayTexture();
            _AnswerScreenshot();
        }
    } catch (const std::exception& e) {
        Console::Write(std::string("display worker ended: ") + e.what() + "\n");
    } catch (const CIException& e) {
        Console::Write(std::string("display worker ended: ") + e.GetFullText() + "\n");
    }
    // Runs after a normal stop and after either caught exception type.
    gl.Release();
}

void ViewerWindow::_AnswerScreenshot()
{
    uint64_t request = 0;
    {
        const std::lock_guard lock(m_xScreenshotLock);
        // Equal counters mean no request is pending, so most passes return here without reading
        // back.
        if (m_ullRequested == m_ullTaken)
            return;
        // Several requests made between passes collapse into one answer numbered with the latest
        // request.
        request = m_ullTaken = m_ullRequested;
    }
    try {
        // The read-back reuses the member buffer; the copy gives the waiter an image of its own,
        // while the lock is held only for the hand-over.
        m_pxOpenGL->getTexture(m_xImgScreenShot);
        auto copy = std::make_unique<CVtImage>();
        copy->CopyFrom(m_xImgScreenShot);
        const std::lock_guard lock(m_xScreenshotLock);
        m_ullAnswered = request;
        m_pxAnswer = std::move(copy);
        m_xScreenshotTaken.notify_all();
    } catch (const CVtException& e) {
        Console::Write(std::string("cannot take screenshot: ") + e.GetMessage() + "\n");
    }
}

std::unique_ptr<CVtImage> ViewerWindow::takeScreenshot()
{
    std::unique_lock lock(m_xScreenshotLock);
    // Numbering lets each caller recognise its own answer; for example, if requests 1 and 2 are
    // both pending and the worker answers 2, caller 1 sees 2 >= 1 but 2 != 1 and gets null.
    const uint64_t request = ++m_ullRequested;
    if (!m_xScreenshotTaken.wait_for(lock, kScreenshotTimeout,
                                     [&] { return m_ullAnswered >= request; }) ||
        m_ullAnswered != request)
        return nullptr;
    // Moves the answer out, so a later caller cannot receive the same image.
    return std::move(m_pxAnswer);
}

void ViewerWindow::SetFPS(double camera, double received, double header, double callback)
{
    const double values[] = {camera, received, header, callback};
    for (size_t i = 0; i < m_apxFpsLabels.size(); ++i)
        m_apxFpsLabels[i]->setText(QString::fromStdString(FormatFps(kFpsLabels[i], values[i])));
    // New text can change a label's width, so the fit is redone.
    _FitFpsLabels();
}

void ViewerWindow::EnableFPSDisplay(bool camera, bool received, bool header, bool callback)
{
    const bool flags[] = {camera, received, header, callback};
    for (size_t i = 0; i < m_apxFpsLabels.size(); ++i)
        m_apxFpsLabels[i]->setEnabled(flags[i]);
    _FitFpsLabels();
}

void ViewerWindow::_FitFpsLabels()
{
    // The enabled labels are shown from the left while they fit beside each other; a narrow
    // window hides the rest rather than drawing them over each other.
    constexpr int kGap = 8; // the status line's spacing and margins per label, generously
    int room = width();
    for (QLabel* label : m_apxFpsLabels) {
        // Example: in a 300-pixel window with four enabled labels that each need 90 pixels, each
        // takes 108; the first two leave 84, so the last two are hidden.
        const int needed = std::max(kFpsLabelWidth, label->sizeHint().width()) + kGap;
        // A disabled label is always hidden and uses no room.
        const bool shown = label->isEnabled() && needed <= room;
        if (shown)
            room -= needed;
        label->setVisible(shown);
    }
}

void ViewerWindow::keyPressEvent(QKeyEvent* event)
{
    // The control window's current camera: the one given at construction may have been closed
    // by a camera switch since.
    IDevice* device = m_xControlWindow.GetDevice();
    // Exposure moves by 0.001 per key press, and focus by 10, with Up lowering it.
    double exposure = 0.0;
    int focus = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (device != nullptr) {
            device->GetProperty(ECamProperty::Exposure, &exposure);
            device->SetProperty(ECamProperty::Exposure,
                                exposure + (event->key() == Qt::Key_Left ? -0.001 : 0.001));
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (device != nullptr) {
            device->GetProperty(ECamProperty::Focus, &focus);
            device->SetProperty(ECamProperty::Focus,
                                focus + (event->key() == Qt::Key_Up ? -10 : 10));
        }
        break;
    case Qt::Key_F12:
        m_xControlWindow.DoScreenshot();
        break;
    default:
        // Unhandled keys go to the base class and are not accepted here.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ViewerWindow::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        m_bIsLeftDragging = true;
        setCursor(Qt::SizeAllCursor);
    } else if (event->button() == Qt::RightButton) {
        m_bIsRightDragging = true;
        setCursor(Qt::SizeVerCursor);
    } else {
        return;
    }
    // The drag starts here, whatever moves came before.
    m_iLastX = position.x();
    m_iLastY = position.y();
    // The texture position under the press becomes the zoom anchor for a right-button drag.
    m_xMyConverter.Window2Tex(position.x(), position.y(), &m_dMouseXnorm, &m_dMouseYnorm);
}

void ViewerWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    if (m_bIsLeftDragging)
        m_xView.Move(float(m_iLastX - position.x()), float(m_iLastY - position.y()));
    if (m_bIsRightDragging) {
        // Right-drag zoom uses only the vertical movement around the anchor fixed at press; if it
        // returns false, the last position is kept, so the movement accumulates into the next
        // event.
        if (!m_xView.DragZoom(m_iLastY - position.y(), m_dMouseXnorm, m_dMouseYnorm))
            return;
    } else {
        // Without a right drag, the anchor follows the mouse so wheel zoom centres on the pointer.
        m_xMyConverter.Window2Tex(position.x(), position.y(), &m_dMouseXnorm, &m_dMouseYnorm);
    }
    m_iLastX = position.x();
    m_iLastY = position.y();
}

void ViewerWindow::mouseReleaseEvent(QMouseEvent* event)
{
    unsetCursor();
    if (event->button() == Qt::LeftButton)
        m_bIsLeftDragging = false;
    else if (event->button() == Qt::RightButton)
        m_bIsRightDragging = false;
}

void ViewerWindow::mouseDoubleClickEvent(QMouseEvent*)
{
    m_xView.Reset();
}

void ViewerWindow::wheelEvent(QWheelEvent* event)
{
    // The wheel zooms around the last anchor the mouse movement set.
    m_xView.WheelZoom(event->angleDelta().y(), m_dMouseXnorm, m_dMouseYnorm);
    event->accept();
}

void ViewerWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _FitFpsLabels();
    const QSize size = m_pxSurface->size();
    // The converter and view track the drawing surface, which excludes the status line, rather
    // than the whole window.
    m_xMyConverter.ChangeMax(size.width(), size.height());
    // Once the GL object exists, the view size is updated through it; before that it is set
    // directly.
    if (m_pxOpenGL)
        m_pxOpenGL->ResizeWindow(size.width(), size.height());
    else
        m_xView.SetWindowSize(size.width(), size.height());
}

void ViewerWindow::closeEvent(QCloseEvent* event)
{
    // Closing the live window ends the viewer as a whole.
    event->ignore();
    // The event is ignored so this widget stays open until the host closes it.
    m_xControlWindow.CloseHost();
}

} // namespace Vt::KelvaneView
