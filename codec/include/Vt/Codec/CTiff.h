#pragma once

#include "Vt/Codec/CImageCodecFacade.h"
#include "Vt/Codec/IParameterTiff.h"

namespace Vt::Codec {

// The TIFF codec. Created with its implementation and default options; destroyed through the
// virtual destructor.
class CTiff final : public CParameterCodecFacade<IParameterTiff>
{
public:
    CTiff();
    void SetNormalize(bool normalize) override;
};

} // namespace Vt::Codec
