#include "CGuitility.h"

#include <QApplication>
#include <QMessageBox>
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

// Runs on the user-interface thread.
bool Present(const SMessage& message)
{
    if (g_xSink)
        return g_xSink(message);
    if (message.question)
        return QMessageBox::question(nullptr, message.caption, message.text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    QMessageBox box(ToQt(message.icon), message.caption, message.text, QMessageBox::Ok);
    box.exec();
    return true;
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
