#pragma once

#include "Vt/Codec/CImageCodecFacade.h"
#include "Vt/Codec/IParameterJpg.h"

namespace Vt::Codec {

// The JPEG codec. Created with its implementation and default options; destroyed through the
// virtual destructor.
class CJpg final : public CParameterCodecFacade<IParameterJpg>
{
public:
    CJpg();
    void SetQuality(int32_t quality) override;
};

} // namespace Vt::Codec
