#include "CGuitility.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace Vt::KelvaneView::CGuitility {

namespace {

QMessageBox::Icon ToQt(EIcon icon)
{
    switch (icon) {
    case EIcon::Error: return QMessageBox::Critical;
    case EIcon::Warning: return QMessageBox::Warning;
    case EIcon::Information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

void Show(const QString& text, const QString& caption, QMessageBox::Icon icon)
{
    auto show = [text, caption, icon] {
        QMessageBox box(icon, caption, text, QMessageBox::Ok);
        box.exec();
    };
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    if (QThread::currentThread() == application->thread())
        show();
    else
        QMetaObject::invokeMethod(application, show, Qt::QueuedConnection);
}

} // namespace

void OpenErrorWindow(const QString& text)
{
    Show(text, QString(), QMessageBox::NoIcon);
}

void OpenErrorWindow(const QString& text, const QString& caption, EIcon icon)
{
    Show(text, caption, ToQt(icon));
}

} // namespace Vt::KelvaneView::CGuitility
