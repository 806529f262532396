/*
 * A horizontal slider with an optional caption above it, plus a single-shot timer that delays a
 * second report of the position. Positions map to values between the converter limits through a
 * CValueConverter that is rebuilt on every use from the current range, limits and linear flag.
 * SetConverted can also keep the exact value it was given. That value stays valid until a change
 * of position, range, limits or mapping that SetConverted did not make itself.
 */
#include "CKelvaneTrackBar.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace Vt::KelvaneView {

CKelvaneTrackBar::CKelvaneTrackBar(const QString& caption, QWidget* parent)
    : QWidget(parent), m_pxCaption(new QLabel(caption, this)),
      m_pxSlider(new QSlider(Qt::Horizontal, this)), m_pxDelay(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_pxCaption);
    layout->addWidget(m_pxSlider);
    // With an empty caption the label is hidden, so it takes no room.
    m_pxCaption->setVisible(!caption.isEmpty());

    // Every change restarts this single-shot timer, so only the last change of a burst fires it,
    // with the position read when it fires.
    m_pxDelay->setSingleShot(true);
    m_pxDelay->setInterval(kDefaultDelay);
    connect(m_pxDelay, &QTimer::timeout, this,
            [this] { emit DelayedValueChanged(m_pxSlider->value()); });
    connect(m_pxSlider, &QSlider::valueChanged, this, &CKelvaneTrackBar::_OnSliderValueChanged);
    // A new range changes the mapping even where the position stays.
    connect(m_pxSlider, &QSlider::rangeChanged, this, [this] { m_bExactValid = false; });
}

void CKelvaneTrackBar::setLinear(bool linear)
{
    m_bLinear = linear;
    m_bExactValid = false;
}

bool CKelvaneTrackBar::linear() const
{
    return m_bLinear;
}

void CKelvaneTrackBar::setDelay(int milliseconds)
{
    m_pxDelay->setInterval(std::max(0, milliseconds));
}

int CKelvaneTrackBar::delay() const
{
    return m_pxDelay->interval();
}

void CKelvaneTrackBar::setRange(int minimum, int maximum)
{
    m_pxSlider->setRange(minimum, maximum);
}

void CKelvaneTrackBar::setMinimum(int minimum)
{
    m_pxSlider->setMinimum(minimum);
}

void CKelvaneTrackBar::setMaximum(int maximum)
{
    m_pxSlider->setMaximum(maximum);
}

int CKelvaneTrackBar::minimum() const
{
    return m_pxSlider->minimum();
}

int CKelvaneTrackBar::maximum() const
{
    return m_pxSlider->maximum();
}

void CKelvaneTrackBar::setValue(int position)
{
    m_pxSlider->setValue(position);
}

int CKelvaneTrackBar::value() const
{
    return m_pxSlider->value();
}

void CKelvaneTrackBar::setTickInterval(int interval)
{
    m_pxSlider->setTickInterval(interval);
    // Ticks are drawn only for a positive interval; 0 or less removes them.
    m_pxSlider->setTickPosition(interval > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
}

void CKelvaneTrackBar::setRightToLeft(bool rightToLeft)
{
    // A horizontal QSlider laid out right to left draws and steps its positions mirrored.
    setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

void CKelvaneTrackBar::SetConverterLimits(double minimum, double maximum)
{
    m_dLimitMin = minimum;
    m_dLimitMax = maximum;
    m_bExactValid = false;
}

void CKelvaneTrackBar::SetConverted(double value)
{
    // The position is computed under the current mapping. The kept value is clamped with the
    // limits in either order, so limits of 10 and 1 clamp 12 to 10. A NaN value keeps no exact
    // value.
    const int position = _Converter().ToPosition(value);
    m_bExactValid = !std::isnan(value);
    if (m_bExactValid)
        m_dExactValue = std::clamp(value, std::min(m_dLimitMin, m_dLimitMax),
                                   std::max(m_dLimitMin, m_dLimitMax));
    // The flag lets _OnSliderValueChanged keep the exact value for this change. If the position
    // does not move, no signal arrives and the flag is cleared here.
    m_bInSetConverted = true;
    m_pxSlider->setValue(position);
    m_bInSetConverted = false;
}

double CKelvaneTrackBar::GetConverted() const
{
    return m_bExactValid ? m_dExactValue : _Converter().ToValue(m_pxSlider->value());
}

CValueConverter CKelvaneTrackBar::_Converter() const
{
    return CValueConverter(m_bLinear, m_pxSlider->minimum(), m_pxSlider->maximum(), m_dLimitMin,
                           m_dLimitMax);
}

void CKelvaneTrackBar::_OnSliderValueChanged(int position)
{
    if (!m_bInSetConverted)
        m_bExactValid = false;
    // A listener's own setValue inside ValueChanged therefore clears the exact value.
    m_bInSetConverted = false; // a change made by a listener below is a change of its own
    emit ValueChanged(position);
    m_pxDelay->start();
}

} // namespace Vt::KelvaneView
