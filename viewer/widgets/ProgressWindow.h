#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include <QDialog>

class QProgressBar;

namespace Vt::KelvaneView {

// An event between threads, not set at creation. A manual-reset event stays set until Reset; an
// auto-reset event is cleared by the wait or test that found it set.
class CWindowEvent
{
public:
    explicit CWindowEvent(bool autoReset) : m_bAutoReset(autoReset) {}

    void Set();
    void Reset();
    // Waits without time-out until the event is set; false when stop was requested first.
    bool Wait(std::stop_token stop);
    // Tests the event without waiting.
    bool TryWait();

private:
    const bool m_bAutoReset;
    std::mutex m_xLock;
    std::condition_variable_any m_xChanged;
    bool m_bSet = false; // guarded by m_xLock
};

// The progress window's events, shared with the firmware-update worker, which may outlive the
// window.
struct SProgressWindowEvents
{
    CWindowEvent xVisibleEvent{false};      // set when shown, reset when closed
    CWindowEvent xEnableClosingEvent{true}; // set by the worker when the window may close
};

// The modal window shown while the camera firmware is updated. It refuses every close request
// (the close button, Escape) until the worker allowed one.
class ProgressWindow final : public QDialog
{
public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    int iProgressValue() const;
    // Values outside 0 to 100 are ignored.
    void setIProgressValue(int value);

    const std::shared_ptr<SProgressWindowEvents>& Events() const { return m_pEvents; }

    // Escape: closes only by consuming the enable-closing event.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool _ConsumeClosing();

    QProgressBar* m_pProgressBar = nullptr;
    const std::shared_ptr<SProgressWindowEvents> m_pEvents =
        std::make_shared<SProgressWindowEvents>();
};

} // namespace Vt::KelvaneView
