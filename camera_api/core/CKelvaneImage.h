#pragma once

#include "Vt/CVtImage.h"
#include "Vt/Kelvane/SFrameInfo.h"

namespace Vt::Kelvane {

// A camera frame: the image and what its header said.
class CKelvaneImage : public CVtImage
{
public:
    CKelvaneImage() = default;
    ~CKelvaneImage() override;
    CKelvaneImage(const CKelvaneImage&) = delete;

    // Copies the image when other holds pixels (keeping this one's otherwise) and always the
    // frame information.
    CKelvaneImage& operator=(const CKelvaneImage& other);
    // Exchanges pixels, format and frame information with other, copying nothing.
    void Swap(CKelvaneImage& other) noexcept;

    SFrameInfo m_xFrameInfo;
};

} // namespace Vt::Kelvane
