#pragma once

#include "Vt/Codec/CImageCodecFacade.h"
#include "Vt/Codec/IParameterJ2k.h"

namespace Vt::Codec {

// The JPEG 2000 codec. Created with its implementation and default options; destroyed through the
// virtual destructor.
class CJ2k final : public CParameterCodecFacade<IParameterJ2k>
{
public:
    CJ2k();
    void SetRate(double rate) override;
};

} // namespace Vt::Codec
