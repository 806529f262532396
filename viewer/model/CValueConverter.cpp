/*
 * Converts between integer track-bar positions and double values through a mapping chosen once in
 * the constructor. ToValue scales a position to a fraction t in [0, 1], and _FromUnit maps t to a
 * value. ToPosition runs _ToUnit on the value, clamps t and scales it back, rounding to the
 * nearest position. Both conversions return early on degenerate limits, so the mappings never
 * divide by a zero span.
 */
#include "CValueConverter.h"

#include <algorithm>
#include <cmath>

namespace Vt::KelvaneView {

CValueConverter::CValueConverter(bool linear, int pmin, int pmax, double vmin, double vmax)
    : m_iPMin(pmin), m_iPMax(std::max(pmin, pmax)), m_dVMin(vmin), m_dVMax(vmax)
{
    if (linear)
        m_eMapping = EMapping::Linear;
    else if (vmin > 0.0 && vmax > 0.0 && std::isfinite(vmin) && std::isfinite(vmax))
        m_eMapping = EMapping::Logarithmic;
    else
        m_eMapping = EMapping::PowerCurve;
}

double CValueConverter::ToValue(int position) const
{
    if (position <= m_iPMin || m_iPMin == m_iPMax || m_dVMin == m_dVMax)
        return m_dVMin;
    if (position >= m_iPMax)
        return m_dVMax;
    const double span = static_cast<double>(m_iPMax) - static_cast<double>(m_iPMin);
    // For example, with positions 0 to 100, values 1 to 1000 and the logarithmic mapping, position
    // 50 gives t = 0.5 and exp(0.5 * ln 1000), about 31.6.
    return _FromUnit((static_cast<double>(position) - m_iPMin) / span);
}

int CValueConverter::ToPosition(double value) const
{
    if (m_iPMin == m_iPMax || m_dVMin == m_dVMax)
        return m_iPMin;
    double t = _ToUnit(value);
    if (!(t > 0.0)) // also NaN
        t = 0.0;
    t = std::min(t, 1.0);
    const double span = static_cast<double>(m_iPMax) - static_cast<double>(m_iPMin);
    // The rounding is done in long long, so t * span never has to fit an int before the clamp.
    const long long position = m_iPMin + std::llround(t * span);
    return static_cast<int>(std::clamp<long long>(position, m_iPMin, m_iPMax));
}

double CValueConverter::_FromUnit(double t) const
{
    switch (m_eMapping) {
    case EMapping::Linear:
        return std::lerp(m_dVMin, m_dVMax, t);
    case EMapping::Logarithmic:
        return std::exp(std::lerp(std::log(m_dVMin), std::log(m_dVMax), t));
    case EMapping::PowerCurve:
        break;
    }
    return std::lerp(m_dVMin, m_dVMax, std::pow(t, kPowerCurveExponent));
}

double CValueConverter::_ToUnit(double value) const
{
    switch (m_eMapping) {
    case EMapping::Linear:
        return (value - m_dVMin) / (m_dVMax - m_dVMin);
    case EMapping::Logarithmic:
        if (value <= 0.0) // below both limits: the end of the smaller one
            return m_dVMin < m_dVMax ? 0.0 : 1.0;
        return std::log(value / m_dVMin) / std::log(m_dVMax / m_dVMin);
    case EMapping::PowerCurve:
        break;
    }
    const double ratio = (value - m_dVMin) / (m_dVMax - m_dVMin);
    // A ratio at or below 0 is returned unchanged rather than passed through pow, and ToPosition
    // then clamps it to 0. With exponent 3, a ratio of 0.125 gives t = 0.5.
    return ratio > 0.0 ? std::pow(ratio, 1.0 / kPowerCurveExponent) : ratio;
}

} // namespace Vt::KelvaneView
