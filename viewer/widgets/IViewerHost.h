#pragma once

#include "Vt/Kelvane/IDevice.h"

namespace Vt::KelvaneView {

// What the live display window needs from the window that owns the camera.
class IViewerHost
{
public:
    // The open camera, or null.
    virtual Kelvane::IDevice* GetDevice() = 0;
    // Starts a screenshot export.
    virtual void DoScreenshot() = 0;
    // Closes the owner, which ends the viewer.
    virtual void CloseHost() = 0;

protected:
    ~IViewerHost() = default;
};

} // namespace Vt::KelvaneView
