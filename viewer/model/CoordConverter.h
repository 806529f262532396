#pragma once

namespace Vt::KelvaneView {

// Turns mouse positions into normalised coordinates of the drawing window, mirrored on both
// axes: tx = 1 - x / maxX, ty = 1 - y / maxY.
class CoordConverter
{
public:
    CoordConverter(int width, int height) { ChangeMax(width, height); }

    int ChangeMax(int width, int height);
    int Window2Tex(int x, int y, float* tx, float* ty) const;

private:
    float m_dMaxWindowX = 1.0f;
    float m_dMaxWindowY = 1.0f;
};

} // namespace Vt::KelvaneView
