#include "Vt/Codec/CJpg.h"

#include "CJpg_Impl.h"

namespace Vt::Codec {

// The implementation deletes itself in Release.
CJpg::CJpg() : CParameterCodecFacade(new CJpg_Impl(), "CJpg") {}

void CJpg::SetQuality(int32_t quality)
{
    _Parameter("SetQuality").SetQuality(quality);
}

} // namespace Vt::Codec
