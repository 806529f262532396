#include "Vt/Codec/CTiff.h"

#include "CTiff_Impl.h"

namespace Vt::Codec {

// The implementation deletes itself in Release.
CTiff::CTiff() : CParameterCodecFacade(new CTiff_Impl(), "CTiff") {}

void CTiff::SetNormalize(bool normalize)
{
    _Parameter("SetNormalize").SetNormalize(normalize);
}

} // namespace Vt::Codec
