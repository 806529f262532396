#pragma once

namespace Vt::KelvaneView {

// Maps track-bar positions [pmin, pmax] onto values [vmin, vmax] and back. Linear, or
// logarithmic when not linear (a power curve where the limits do not allow a logarithm);
// ToValue and ToPosition are each other's inverse within the limits.
class CValueConverter
{
public:
    CValueConverter(bool linear, int pmin, int pmax, double vmin, double vmax);

    double ToValue(int position) const;
    // The nearest position, clamped into [pmin, pmax].
    int ToPosition(double value) const;

private:
    bool m_bLinear;
    int m_iPMin;
    int m_iPMax;
    double m_dVMin;
    double m_dVMax;
};

} // namespace Vt::KelvaneView
