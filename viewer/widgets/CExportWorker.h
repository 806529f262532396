#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QObject>

#include "ImageExport.h"

namespace Vt::KelvaneView {

// Runs one image export at a time on a background thread (RunExport). A failure opens the error
// box "Unable to save screenshot at <folder>" with the reason, once per export. Used from the
// user-interface thread.
class CExportWorker final : public QObject
{
    Q_OBJECT

public:
    explicit CExportWorker(QObject* parent = nullptr);
    // Waits for a running export; its Finished is not delivered then.
    ~CExportWorker() override;
    CExportWorker(const CExportWorker&) = delete;
    CExportWorker& operator=(const CExportWorker&) = delete;

    // Starts an export with the screenshot source; false (and nothing done) while one runs.
    bool Start(SExportJob job, std::function<std::unique_ptr<CVtImage>()> takeScreenshot);
    // From Start until Finished has been emitted.
    bool IsRunning() const;

signals:
    // On the user-interface thread, after the export ended in any way.
    void Finished();

private:
    void _Complete();

    std::atomic<bool> m_bRunning{false};
    std::thread m_xThread;
};

} // namespace Vt::KelvaneView
