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
// rested for the delay.
class CKelvaneTrackBar final : public QWidget
{
    Q_OBJECT

public:
    explicit CKelvaneTrackBar(const QString& caption = QString(), QWidget* parent = nullptr);

    void setLinear(bool linear);
    bool linear() const;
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
    // Positions grow from right to left.
    void setRightToLeft(bool rightToLeft);

    void SetConverterLimits(double minimum, double maximum);
    // Moves the slider to the position of value (clamped into the limits).
    void SetConverted(double value);
    // The value of the current position.
    double GetConverted() const;

    QSlider* slider() const { return m_pxSlider; }

signals:
    void ValueChanged(int position);
    void DelayedValueChanged(int position);

private:
    CValueConverter _Converter() const;

    QLabel* m_pxCaption;
    QSlider* m_pxSlider;
    QTimer* m_pxDelay;
    bool m_bLinear = false;
    double m_dLimitMin = 0.0;
    double m_dLimitMax = 1.0;
};

} // namespace Vt::KelvaneView
