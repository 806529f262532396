/*
 * Assigns and exchanges camera frames: assignment copies pixels only from a valid source but
 * always takes its header, and Swap trades both without copying.
 */
#include "CKelvaneImage.h"

#include <utility>

namespace Vt::Kelvane {

CKelvaneImage::~CKelvaneImage() = default;

CKelvaneImage& CKelvaneImage::operator=(const CKelvaneImage& other)
{
    if (&other == this)
        return *this;
    if (other.IsValid())
        CopyFrom(other);
    m_xFrameInfo = other.m_xFrameInfo;
    return *this;
}

void CKelvaneImage::Swap(CKelvaneImage& other) noexcept
{
    _SwapStorage(other);
    std::swap(m_xFrameInfo, other.m_xFrameInfo);
}

} // namespace Vt::Kelvane
