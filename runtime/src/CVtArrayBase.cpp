#include "Vt/CVtArrayBase.h"

#include "Vt/CVtArrayDouble.h"
#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtArrayUShort.h"

namespace Vt {

// The element types of the runtime's typed arrays are compiled once, here.
template class CVtArrayBase<double>;
template class CVtArrayBase<unsigned short>;
template class CVtArrayBase<unsigned char>;

template class Detail::CVtArrayFacade<double, SArrayDoubleNames>;
template class Detail::CVtArrayFacade<unsigned short, SArrayUShortNames>;
template class Detail::CVtArrayFacade<unsigned char, SArrayUCharNames>;

} // namespace Vt
