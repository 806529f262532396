#include "Vt/Codec/CJ2k.h"

#include "CJ2k_Impl.h"

namespace Vt::Codec {

// The implementation deletes itself in Release.
CJ2k::CJ2k() : CParameterCodecFacade(new CJ2k_Impl(), "CJ2k") {}

void CJ2k::SetRate(double rate)
{
    _Parameter("SetRate").SetRate(rate);
}

} // namespace Vt::Codec
