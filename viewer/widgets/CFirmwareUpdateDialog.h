#pragma once

#include <semaphore>
#include <thread>

#include <QPointer>

#include "Vt/Kelvane/IDevice.h"

class QWidget;

namespace Vt::KelvaneView {

class ProgressWindow;

// The control window's firmware update (Help, "Update Firmware"): the user is asked first, then
// one progress window is shown modally while a background worker updates the camera.
class CFirmwareUpdateDialog
{
public:
    CFirmwareUpdateDialog() = default;
    // Ends a worker that is still running (it is released from its waits) and deletes the window.
    ~CFirmwareUpdateDialog();
    CFirmwareUpdateDialog(const CFirmwareUpdateDialog&) = delete;
    CFirmwareUpdateDialog& operator=(const CFirmwareUpdateDialog&) = delete;

    // Asks whether to update a camera that offers it (No ends here), creates the progress window
    // unless it exists (a closed one is shown again), starts the worker on device and shows the
    // window modally; returns when the window was closed and the
    // worker has ended. On the user-interface thread.
    void Run(QWidget* parent, Kelvane::IDevice* device);

private:
    void _FinishWorker();

    QPointer<ProgressWindow> m_pProgressWindow; // destroyed with its parent, else by the destructor
    std::jthread m_xWorker;
    std::binary_semaphore m_xWorkerDone{0}; // released by the worker at its end
};

} // namespace Vt::KelvaneView
