#pragma once

#include "Vt/Codec/CImageCodecFacade.h"

namespace Vt::Codec {

// The BMP codec. Created with its implementation; destroyed through the virtual destructor.
class CBmp final : public CImageCodecFacade
{
public:
    CBmp();
};

} // namespace Vt::Codec
