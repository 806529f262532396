#pragma once

#include <QWidget>

namespace Vt::KelvaneView {

// The stabiliser's position pad of the advanced window: a 181 x 181 field with a cross-hair
// background that reports the mouse in its own pixel coordinates; the window maps them to
// positions.
class COisPad final : public QWidget
{
    Q_OBJECT

public:
    explicit COisPad(QWidget* parent = nullptr);

signals:
    // Any movement over the pad, or a drag that started on it; leftHeld while the left button
    // is down.
    void MouseMoved(int x, int y, bool leftHeld);
    void MousePressed(int x, int y, bool left);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace Vt::KelvaneView
