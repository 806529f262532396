#include "CFirmwareUpdateDialog.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <pthread.h>

#include <QCoreApplication>

#include "CGuitility.h"
#include "FirmwareUpdateFlow.h"
#include "ProgressWindow.h"
#include "ViewerConsole.h"
#include "Vt/Kelvane/IDeviceUpdateFirmware.h"

namespace Vt::KelvaneView {

namespace {

// The worker's side of the progress window. Boxes hold the worker until they are confirmed on
// the user-interface thread; the question was answered Yes before the window opened. Progress goes
// to the window by a queued call; the window is only looked at on the user-interface thread, so it
// may be gone meanwhile. Once stop was requested (the window is no longer shown modally), the
// worker no longer waits for the window, no question is asked (the answer is No) and no box is
// shown.
class CWorkerUi final : public IFirmwareUpdateUi
{
public:
    CWorkerUi(std::shared_ptr<SProgressWindowEvents> events, QPointer<ProgressWindow> window,
              std::stop_token stop)
        : m_pEvents(std::move(events)), m_pWindow(std::move(window)), m_xStop(std::move(stop))
    {
    }

    void WaitUntilVisible() override { m_pEvents->xVisibleEvent.Wait(m_xStop); }

    void ReportProgress(int percent) override
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application,
                [window = m_pWindow, percent] {
                    if (window)
                        window->setIProgressValue(percent);
                },
                Qt::QueuedConnection);
    }

    void ShowBox(const std::string& text, const std::string& caption, EIcon icon) override
    {
        if (m_xStop.stop_requested())
            return;
        static constexpr CGuitility::EIcon kIcons[] = {
            CGuitility::EIcon::Error, CGuitility::EIcon::Warning, CGuitility::EIcon::Information};
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr)
            return;
        // The worker goes on once the box has been confirmed.
        const QString boxText = QString::fromStdString(text);
        const QString boxCaption = QString::fromStdString(caption);
        const CGuitility::EIcon boxIcon = kIcons[static_cast<int>(icon)];
        QMetaObject::invokeMethod(
            application, [&] { CGuitility::OpenErrorWindow(boxText, boxCaption, boxIcon); },
            Qt::BlockingQueuedConnection);
    }

    bool AskYesNo(const std::string&, const std::string&) override
    {
        return !m_xStop.stop_requested();
    }

    void EnableClosing() override { m_pEvents->xEnableClosingEvent.Set(); }

private:
    const std::shared_ptr<SProgressWindowEvents> m_pEvents;
    const QPointer<ProgressWindow> m_pWindow;
    const std::stop_token m_xStop;
};

} // namespace

CFirmwareUpdateDialog::~CFirmwareUpdateDialog()
{
    _FinishWorker();
    delete m_pProgressWindow.data();
}

void CFirmwareUpdateDialog::Run(QWidget* parent, Kelvane::IDevice* device)
{
    if (m_xWorker.joinable())
        return; // a run is in progress: its modal window is still shown
    // Asked before the progress window opens: after a No there is nothing to show.
    if (dynamic_cast<Kelvane::IDeviceUpdateFirmware*>(device) != nullptr &&
        !CGuitility::AskYesNo(kUpdateQuestion, kUpdateQuestionCaption))
        return;
    if (m_pProgressWindow.isNull())
        m_pProgressWindow = new ProgressWindow(parent);
    ProgressWindow* window = m_pProgressWindow;

    m_xWorker = std::jthread([this, device, events = window->Events(),
                              target = QPointer<ProgressWindow>(window)](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "vt-firmware");
        CWorkerUi ui(events, target, std::move(stop));
        try {
            RunFirmwareUpdate(device, ui);
        } catch (const std::exception& e) {
            Console::Write(std::string("firmware update ended: ") + e.what() + "\n");
            ui.EnableClosing();
        }
        m_xWorkerDone.release();
    });
    window->exec();
    _FinishWorker();
}

// After a regular close the worker has made its last call to the window. Otherwise (the modal
// loop ended early or the window was destroyed) it is released from its waits; it may still be
// blocked in a question on this thread, which is served here until the worker has ended.
void CFirmwareUpdateDialog::_FinishWorker()
{
    if (!m_xWorker.joinable())
        return;
    m_xWorker.request_stop();
    while (!m_xWorkerDone.try_acquire_for(std::chrono::milliseconds(20)))
        QCoreApplication::processEvents();
    m_xWorker.join();
    // The worker's last progress reports are still queued: deliver them now.
    if (QCoreApplication* application = QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(application, QEvent::MetaCall);
    // A run that ended without the user's close must not leave the next one closable or visible.
    if (ProgressWindow* window = m_pProgressWindow) {
        window->Events()->xEnableClosingEvent.TryWait();
        if (!window->isVisible())
            window->Events()->xVisibleEvent.Reset();
    }
}

} // namespace Vt::KelvaneView
