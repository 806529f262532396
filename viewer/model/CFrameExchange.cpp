/*
 * Carries frames from the camera API's image callback into a CFrameExchange. The callback finds
 * its target through one atomic pointer that SetImageCallbackTarget sets. copyPicture copies the
 * frame in under the exchange's lock and raises the new-picture flag that TakeNew clears.
 */
#include "CFrameExchange.h"

#include <limits>

#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView {

namespace {

std::atomic<CFrameExchange*> g_pxCallbackTarget{nullptr};

} // namespace

void CFrameExchange::copyPicture(unsigned width, unsigned height, unsigned pixelType,
                                 unsigned dataType, const void* data)
{
    // Both sides must fit an int for CVtImageFormat. A zero or larger side, like null data, drops
    // the frame.
    constexpr unsigned kMaxSide = unsigned(std::numeric_limits<int>::max());
    if (data == nullptr || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return;
    const CVtImageFormat format(int(width), int(height), static_cast<EPixelType::ID>(pixelType),
                                static_cast<EDataType::ID>(dataType));
    {
        const std::lock_guard lock(mymu);
        // The buffer is reused only when the format matches and the image is valid. Otherwise
        // Create allocates for the new format.
        const bool copied = *m_xCurrentImage.GetFormat() == format && m_xCurrentImage.IsValid()
                                ? m_xCurrentImage.Set(data)
                                : m_xCurrentImage.Create(format.m_iWidth, format.m_iHeight,
                                                         format.m_ePixelType, format.m_eDataType,
                                                         data);
        // A failed copy leaves the new-picture flag as it was.
        if (!copied)
            return;
        m_bNewPicture = true;
    }
    // The message is logged after the lock is released, so the log call is never made while
    // holding mymu.
    Kelvane::AddInfoLogMessage(2, "Viewer: CopyPicture complete, signaled new Image");
}

Kelvane::EImageStatus::ID cbImageCallback(void*, unsigned width, unsigned height,
                                          unsigned pixelType, unsigned dataType, void* data)
{
    if (CFrameExchange* target = g_pxCallbackTarget)
        target->copyPicture(width, height, pixelType, dataType, data);
    // Processed is returned even when no target took the frame.
    return Kelvane::EImageStatus::Processed;
}

void SetImageCallbackTarget(CFrameExchange* target)
{
    g_pxCallbackTarget = target;
}

} // namespace Vt::KelvaneView
