/*
 * Shows firmware-update progress in a modal window and lets it close only when the update worker
 * allows it. The window and the worker share one SProgressWindowEvents through a shared_ptr.
 * showEvent sets the visible event so the worker can tell the window is up. The worker sets the
 * auto-reset enable-closing event, and a single close request through Escape (reject) or the close
 * button consumes it in _ConsumeClosing, which also resets the visible event. CWindowEvent is a
 * flag under a mutex with a condition variable that a stop_token can interrupt.
 */
#include "ProgressWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace Vt::KelvaneView {

void CWindowEvent::Set()
{
    {
        const std::lock_guard lock(m_xLock);
        m_bSet = true;
    }
    // Waiters are notified after the lock is released.
    m_xChanged.notify_all();
}

void CWindowEvent::Reset()
{
    const std::lock_guard lock(m_xLock);
    m_bSet = false;
}

bool CWindowEvent::Wait(std::stop_token stop)
{
    std::unique_lock lock(m_xLock);
    // The wait returns the predicate's result, so it is false when stop is requested before the
    // event is set.
    if (!m_xChanged.wait(lock, stop, [this] { return m_bSet; }))
        return false;
    // The flag is cleared under the lock, so of several woken waiters only the first to check it
    // gets an auto-reset event.
    if (m_bAutoReset)
        m_bSet = false;
    return true;
}

bool CWindowEvent::TryWait()
{
    const std::lock_guard lock(m_xLock);
    const bool set = m_bSet;
    if (m_bAutoReset)
        m_bSet = false;
    return set;
}

ProgressWindow::ProgressWindow(QWidget* parent) : QDialog(parent)
{
    // A tool window has no task-bar entry; QDialog centres it on its parent when shown.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle("Firmware Update");

    m_pProgressBar = new QProgressBar(this);
    m_pProgressBar->setRange(0, 100);
    m_pProgressBar->setValue(0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Progress:", this));
    layout->addWidget(m_pProgressBar);
    layout->addWidget(
        new QLabel("Update in Progress. This can take up to 2 minutes. Please do not "
                   "disconnect the\ncamera or close the programm during this process.",
                   this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int ProgressWindow::iProgressValue() const
{
    return m_pProgressBar->value();
}

void ProgressWindow::setIProgressValue(int value)
{
    if (value >= m_pProgressBar->minimum() && value <= m_pProgressBar->maximum())
        m_pProgressBar->setValue(value);
}

void ProgressWindow::reject()
{
    // A close attempt without the enable-closing event does nothing; an allowed one consumes the
    // event.
    if (_ConsumeClosing())
        QDialog::reject();
}

void ProgressWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_pEvents->xVisibleEvent.Set();
}

// The same gate as reject(), not left to QDialog::closeEvent routing the close through it.
void ProgressWindow::closeEvent(QCloseEvent* event)
{
    if (!_ConsumeClosing()) {
        event->ignore();
        return;
    }
    // QDialog::reject is called directly because this->reject would try to consume the event a
    // second time.
    QDialog::reject(); // ends exec() and hides the window
    event->accept();
}

bool ProgressWindow::_ConsumeClosing()
{
    if (!m_pEvents->xEnableClosingEvent.TryWait())
        return false;
    m_pEvents->xVisibleEvent.Reset();
    return true;
}

} // namespace Vt::KelvaneView
