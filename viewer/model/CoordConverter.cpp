#include "CoordConverter.h"

#include <algorithm>

namespace Vt::KelvaneView {

int CoordConverter::ChangeMax(int width, int height)
{
    // A window never has less than one pixel, so no division by zero.
    m_dMaxWindowX = float(std::max(width, 1));
    m_dMaxWindowY = float(std::max(height, 1));
    return 0;
}

int CoordConverter::Window2Tex(int x, int y, float* tx, float* ty) const
{
    *tx = 1.0f - float(x) / m_dMaxWindowX;
    *ty = 1.0f - float(y) / m_dMaxWindowY;
    return 0;
}

} // namespace Vt::KelvaneView
