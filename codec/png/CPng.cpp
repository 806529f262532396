#include "Vt/Codec/CPng.h"

#include "CPng_Impl.h"

namespace Vt::Codec {

// The implementation deletes itself in Release.
CPng::CPng() : CImageCodecFacade(new CPng_Impl(), "CPng") {}

} // namespace Vt::Codec
