#pragma once

#include <QWidget>

#include "CValueConverter.h"

class QLabel;
class QSlider;
class QTimer;

namespace Vt::KelvaneView {

// A captioned horizontal track bar with integer positions and a mapping of its positions onto
// values between two converter limits, linear or not. ValueChanged reports every change of the
// position, also one made by the program; DelayedValueChanged follows once the position has
// rested for the delay (each change restarts the delay, so a burst of changes gives one
// DelayedValueChanged, with the position at that time). Setting the position it already has
// reports nothing.
//
// When the position range changes, a position outside the new range moves to its nearer end and
// that is reported like any other change (ValueChanged, then DelayedValueChanged). When the
// converter limits or the mapping change, the position stays where it is and nothing is
// reported; GetConverted then gives the value of that position under the new mapping.
class CKelvaneTrackBar final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDefaultDelay = 80;

    explicit CKelvaneTrackBar(const QString& caption = QString(), QWidget* parent = nullptr);

    // Non-linear (logarithmic where the limits allow it) until set linear.
    void setLinear(bool linear);
    bool linear() const;
    // Milliseconds between the last change and DelayedValueChanged (negative counts as 0).
    void setDelay(int milliseconds);
    int delay() const;
    // Positions; a position outside a new range moves to its nearer end (and reports it).
    void setRange(int minimum, int maximum);
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    int minimum() const;
    int maximum() const;
    void setValue(int position);
    int value() const;
    void setTickInterval(int interval);
    // Positions grow from right to left (the caption moves to the right as well).
    void setRightToLeft(bool rightToLeft);

    void SetConverterLimits(double minimum, double maximum);
    // Moves the slider to the position of value (clamped into the limits). Until the position
    // or the mapping changes again, GetConverted gives back exactly that clamped value, so a
    // value set through here reaches the camera unquantised.
    void SetConverted(double value);
    // The value of the current position.
    double GetConverted() const;

    QSlider* slider() const { return m_pxSlider; }

signals:
    void ValueChanged(int position);
    void DelayedValueChanged(int position);

private:
    CValueConverter _Converter() const;
    void _OnSliderValueChanged(int position);

    QLabel* m_pxCaption;
    QSlider* m_pxSlider;
    QTimer* m_pxDelay;
    bool m_bLinear = false;
    double m_dLimitMin = 0.0;
    double m_dLimitMax = 1.0;
    // The value last given to SetConverted, valid while m_bExactValid.
    double m_dExactValue = 0.0;
    bool m_bExactValid = false;
    bool m_bInSetConverted = false;
};

} // namespace Vt::KelvaneView
