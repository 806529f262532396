#include "Vt/CVtMatrix.h"

namespace Vt {

// The runtime's float matrix is compiled once, here.
template class CVtMatrix<float>;

} // namespace Vt
