#include "CExportWorker.h"

#include <QMetaObject>
#include <QString>

#include "CGuitility.h"

namespace Vt::KelvaneView {

CExportWorker::CExportWorker(QObject* parent) : QObject(parent) {}

CExportWorker::~CExportWorker()
{
    // The worker never waits for this thread, so joining cannot deadlock; the completion it
    // queued is dropped with this object.
    if (m_xThread.joinable())
        m_xThread.join();
}

bool CExportWorker::Start(SExportJob job, std::function<std::unique_ptr<CVtImage>()> takeScreenshot)
{
    if (m_bRunning)
        return false;
    // The previous export has completed; its thread has ended or is about to.
    if (m_xThread.joinable())
        m_xThread.join();
    m_bRunning = true;
    m_xThread =
        std::thread([this, job = std::move(job), takeScreenshot = std::move(takeScreenshot)] {
            try {
                RunExport(job, takeScreenshot, [](const std::string& text) {
                    CGuitility::OpenErrorWindow(QString::fromStdString(text), QString(),
                                                CGuitility::EIcon::Error);
                });
            } catch (...) {
                // An allocation failure, say: the export has ended all the same.
            }
            QMetaObject::invokeMethod(this, &CExportWorker::_Complete, Qt::QueuedConnection);
        });
    return true;
}

bool CExportWorker::IsRunning() const
{
    return m_bRunning;
}

void CExportWorker::_Complete()
{
    m_bRunning = false;
    emit Finished();
}

} // namespace Vt::KelvaneView
