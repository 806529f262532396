#pragma once

#include "Vt/Codec/CImageCodecFacade.h"

namespace Vt::Codec {

// The PNG codec. Created with its implementation; destroyed through the virtual destructor.
class CPng final : public CImageCodecFacade
{
public:
    CPng();
};

} // namespace Vt::Codec
