/*
 * Runs the one loading screen on the user-interface thread, held in a file-scope guarded pointer:
 * BeginSplash creates and centres it, Message routes task texts to it from any thread, and
 * EndSplash hides it and schedules its deletion. Task texts pass through a single-shot hold timer.
 * A shown text starts the timer, texts that arrive while it runs queue in m_xPending, and each
 * timeout shows the next queued text and restarts the timer. Each text therefore stays visible for
 * at least kMessageHoldMs, in the order given. The paint event draws the gradient and name under
 * the child labels and the busy bar.
 */
#include "CSplash.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "ViewerTypes.h"

namespace Vt::KelvaneView {

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 400;

// A QPointer, so it reads null once the widget is destroyed; EndSplash also clears it at once,
// because deleteLater keeps the widget alive until the event loop runs.
QPointer<CSplash> g_pxSplash; // user-interface thread only

} // namespace

CSplash::CSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_QuitOnClose, false); // the program goes on when the splash ends
    setWindowTitle("KelvaneView Loading Screen");
    setFixedSize(kWidth, kHeight);

    auto* version = new QLabel(kViewerVersion, this);
    version->setObjectName("labelVersion");
    m_pxTask = new QLabel(this);
    m_pxTask->setObjectName("labelTask");
    auto* progress = new QProgressBar(this);
    progress->setObjectName("progressBar");
    progress->setRange(0, 0); // busy: the bar animates itself
    progress->setTextVisible(false);
    for (QLabel* label : {version, m_pxTask})
        label->setStyleSheet("color: white;");

    m_pxHold = new QTimer(this);
    m_pxHold->setSingleShot(true);
    // Precise timing keeps each hold close to kMessageHoldMs instead of letting coarse timer
    // grouping shift it.
    m_pxHold->setTimerType(Qt::PreciseTimer);
    m_pxHold->setInterval(kMessageHoldMs);
    // Each timeout shows the next waiting text, which restarts the timer; the chain ends when the
    // queue is empty.
    connect(m_pxHold, &QTimer::timeout, this, [this] { _ShowNextTask(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(version, 0, Qt::AlignRight | Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(m_pxTask);
    layout->addWidget(progress);
}

void CSplash::BeginSplash()
{
    if (g_pxSplash)
        return;
    g_pxSplash = new CSplash();
    // Moves the widget's centre onto the screen's centre: on a 1920x1080 screen at the origin, the
    // 600x400 splash goes to (959-299, 539-199) = (660, 340).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        g_pxSplash->move(screen->geometry().center() - g_pxSplash->rect().center());
    g_pxSplash->show();
}

void CSplash::EndSplash()
{
    if (!g_pxSplash)
        return;
    g_pxSplash->hide();
    // Deletion waits for the event loop; the pointer is cleared now, so a Message that is still
    // queued finds no splash and does nothing.
    g_pxSplash->deleteLater();
    g_pxSplash = nullptr;
}

void CSplash::Message(const QString& text)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    // From another thread the call is posted to the application object, which lives on the
    // user-interface thread; there the lambda calls Message again and the thread test passes.
    if (QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(application, [text] { Message(text); }, Qt::QueuedConnection);
        return;
    }
    if (g_pxSplash)
        g_pxSplash->_ShowTask(text);
}

void CSplash::_ShowTask(const QString& text)
{
    // While a text is held, a new one waits, so texts appear in the order given.
    if (m_pxHold->isActive()) {
        m_xPending.append(text);
        return;
    }
    m_pxTask->setText(text);
    // Restarting for every shown text gives each queued text its own full hold.
    m_pxHold->start();
}

void CSplash::_ShowNextTask()
{
    if (!m_xPending.isEmpty())
        _ShowTask(m_xPending.takeFirst());
}

CSplash* CSplash::Instance()
{
    return g_pxSplash.data();
}

QString CSplash::TaskText() const
{
    return m_pxTask->text();
}

// The background picture: a dark blue gradient with the program's name.
void CSplash::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, QColor(20, 40, 90));
    gradient.setColorAt(1.0, QColor(5, 10, 30));
    painter.fillRect(rect(), gradient);
    QFont font = painter.font();
    font.setPointSize(28);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(0, 0, 0, -80), Qt::AlignCenter, "KelvaneView");
}

} // namespace Vt::KelvaneView
