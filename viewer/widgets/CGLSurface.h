#pragma once

#include <QWidget>

namespace Vt::KelvaneView {

// The native child window the display worker draws into through EGL. Qt never paints it, and
// all mouse input, moves without a button included, passes on to the parent window.
class CGLSurface final : public QWidget
{
public:
    explicit CGLSurface(QWidget* parent);
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {}
};

} // namespace Vt::KelvaneView
