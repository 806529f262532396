#include "CGuitility.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <QThread>

namespace Vt::KelvaneView::CGuitility {

namespace {

MessageSink g_xSink; // read and written on the user-interface thread

QMessageBox::Icon ToQt(EIcon icon)
{
    switch (icon) {
    case EIcon::None: return QMessageBox::NoIcon;
    case EIcon::Error: return QMessageBox::Critical;
    case EIcon::Warning: return QMessageBox::Warning;
    case EIcon::Information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

// Widens box so that a window manager's title bar shows its whole caption: Qt sizes a box by its
// text alone. A title bar puts the window icon and up to three buttons beside the caption, each
// about a square of the bar's height, and may centre the caption between them: the box leaves
// room for four such squares on either side of the caption in a bold title font.
void FitCaption(QMessageBox& box)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) +
                      8 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
    auto* grid = static_cast<QGridLayout*>(box.layout());
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Runs on the user-interface thread.
bool Present(const SMessage& message)
{
    if (g_xSink)
        return g_xSink(message);
    QMessageBox box(message.question ? QMessageBox::Question : ToQt(message.icon),
                    message.caption, message.text,
                    message.question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    FitCaption(box);
    const int answer = box.exec();
    return !message.question || answer == QMessageBox::Yes;
}

bool OnGuiThread(QCoreApplication* application)
{
    return QThread::currentThread() == application->thread();
}

} // namespace

void OpenErrorWindow(const QString& text)
{
    OpenErrorWindow(text, QString(), EIcon::None);
}

void OpenErrorWindow(const QString& text, const QString& caption, EIcon icon)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    SMessage message{text, caption, icon, false};
    if (OnGuiThread(application))
        Present(message);
    else
        QMetaObject::invokeMethod(application, [message] { Present(message); },
                                  Qt::QueuedConnection);
}

bool AskYesNo(const QString& text, const QString& caption)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return false;
    SMessage message{text, caption, EIcon::Information, true};
    if (OnGuiThread(application))
        return Present(message);
    bool answer = false;
    QMetaObject::invokeMethod(application, [&answer, message] { answer = Present(message); },
                              Qt::BlockingQueuedConnection);
    return answer;
}

void SetMessageSink(MessageSink sink)
{
    g_xSink = std::move(sink);
}

} // namespace Vt::KelvaneView::CGuitility
