#include "CKelvaneImage.h"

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

} // namespace Vt::Kelvane
