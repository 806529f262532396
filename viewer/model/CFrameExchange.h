#pragma once

#include <atomic>
#include <mutex>

#include "Vt/CVtImage.h"
#include "Vt/Kelvane/EImageStatus.h"

namespace Vt::KelvaneView {

// Hands frames from the camera API's processing thread to the display worker: the callback
// copies each frame in, the worker takes the newest one. Frames that arrive before the worker
// comes round overwrite each other.
class CFrameExchange
{
public:
    // Copies a frame in: into the existing buffer when the format is unchanged, else into a new
    // one. A frame without data or without a valid format is dropped.
    void copyPicture(unsigned width, unsigned height, unsigned pixelType, unsigned dataType,
                     const void* data);

    // When a frame was handed over since the last take, calls use(const CVtImage&) with it under
    // the lock, clears the new-picture flag and answers true.
    template <class Use> bool TakeNew(Use use)
    {
        const std::lock_guard lock(mymu);
        if (!m_bNewPicture)
            return false;
        m_bNewPicture = false; // under the lock: a frame copied in later is never lost
        use(static_cast<const CVtImage&>(m_xCurrentImage));
        return true;
    }

    bool HasNewPicture() const { return m_bNewPicture; }

private:
    std::mutex mymu;
    CVtImage m_xCurrentImage;           // guarded by mymu
    std::atomic<bool> m_bNewPicture{false};
};

// The image callback the viewer registers with a null context: hands each frame to the target
// exchange (none: the frame is dropped).
Kelvane::EImageStatus::ID cbImageCallback(void* context, unsigned width, unsigned height,
                                          unsigned pixelType, unsigned dataType, void* data);
void SetImageCallbackTarget(CFrameExchange* target);

} // namespace Vt::KelvaneView
