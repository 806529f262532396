#include "Vt/Codec/CBmp.h"

#include "CBmp_Impl.h"

namespace Vt::Codec {

// The implementation deletes itself in Release.
CBmp::CBmp() : CImageCodecFacade(new CBmp_Impl(), "CBmp") {}

} // namespace Vt::Codec
