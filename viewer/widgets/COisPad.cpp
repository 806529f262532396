/*
 * Draws a fixed-size white pad with a grey border, a centre cross and a circle of half the centre
 * distance, for example radius kPadHalf / 2. Mouse moves, with tracking on, and presses are
 * reported as signals in the pad's own pixel coordinates.
 */
#include "COisPad.h"

#include <QMouseEvent>
#include <QPainter>

#include "AdvancedSettings.h"

namespace Vt::KelvaneView {

COisPad::COisPad(QWidget* parent) : QWidget(parent)
{
    setFixedSize(AdvancedSettings::kPadSize, AdvancedSettings::kPadSize);
    setMouseTracking(true); // movements without a button show the position too
}

void COisPad::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::gray);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const int centre = AdvancedSettings::kPadHalf;
    painter.drawLine(centre, 0, centre, height() - 1);
    painter.drawLine(0, centre, width() - 1, centre);
    painter.drawEllipse(QPoint(centre, centre), centre / 2, centre / 2);
}

void COisPad::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit MouseMoved(at.x(), at.y(), (event->buttons() & Qt::LeftButton) != 0);
}

void COisPad::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit MousePressed(at.x(), at.y(), event->button() == Qt::LeftButton);
}

} // namespace Vt::KelvaneView
