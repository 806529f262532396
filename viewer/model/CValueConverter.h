#pragma once

namespace Vt::KelvaneView {

// Maps track-bar positions [pmin, pmax] onto values [vmin, vmax] and back. Linear, or
// logarithmic when not linear (a power curve where the limits do not allow a logarithm);
// ToValue and ToPosition are each other's inverse within the limits.
//
// Degenerate limits: pmin == pmax (or pmax below pmin) maps every position onto vmin and every
// value onto pmin; vmin == vmax maps every position onto vmin. vmin may exceed vmax (the values
// then fall as the position rises).
class CValueConverter
{
public:
    // Exponent of the power curve v = vmin + (vmax - vmin) * t^k, t = (p - pmin) / (pmax - pmin),
    // used when not linear and vmin or vmax is not a positive number.
    static constexpr double kPowerCurveExponent = 3.0;

    CValueConverter(bool linear, int pmin, int pmax, double vmin, double vmax);

    // The value of a position (a position outside [pmin, pmax] counts as the nearer end); pmin
    // and pmax give vmin and vmax exactly.
    double ToValue(int position) const;
    // The nearest position, clamped into [pmin, pmax]; NaN gives pmin.
    int ToPosition(double value) const;

private:
    enum class EMapping { Linear, Logarithmic, PowerCurve };

    // The mapping of the unit interval [0, 1] of positions onto values, and back.
    double _FromUnit(double t) const;
    double _ToUnit(double value) const;

    EMapping m_eMapping;
    int m_iPMin;
    int m_iPMax;
    double m_dVMin;
    double m_dVMax;
};

} // namespace Vt::KelvaneView
