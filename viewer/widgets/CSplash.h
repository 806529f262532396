#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QTimer;

namespace Vt::KelvaneView {

// The loading screen shown while the control window starts the camera: a frameless window with
// the version, the current task and a busy bar. It lives on the user-interface thread; the
// start-up keeps that thread's events flowing while it waits for the camera API, so the bar
// keeps moving.
class CSplash final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMessageHoldMs = 300;

    // Shows the one splash, centred on the primary screen (does nothing while it is shown).
    static void BeginSplash();
    // Hides the splash and destroys it later (does nothing when none is shown).
    static void EndSplash();
    // Shows a task text. Each text stays at least kMessageHoldMs; a text given meanwhile waits
    // for its turn, and the caller never waits. From another thread the text is queued to the
    // user-interface thread.
    static void Message(const QString& text);
    // The splash while it is shown, else null.
    static CSplash* Instance();

    QString TaskText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CSplash();
    void _ShowTask(const QString& text);
    void _ShowNextTask();

    QLabel* m_pxTask;
    QTimer* m_pxHold;       // runs while the shown text is held
    QStringList m_xPending; // texts waiting for the hold to end
};

} // namespace Vt::KelvaneView
