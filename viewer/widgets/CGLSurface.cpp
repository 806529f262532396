#include "CGLSurface.h"

namespace Vt::KelvaneView {

CGLSurface::CGLSurface(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Mouse events over the picture arrive at this native window and pass on to the parent only
    // when delivered here: moves without a button are dropped unless it tracks the mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

} // namespace Vt::KelvaneView
