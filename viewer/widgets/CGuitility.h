#pragma once

#include <QString>

namespace Vt::KelvaneView::CGuitility {

// Message-box icons.
enum class EIcon { Error = 16, Warning = 48, Information = 64 };

// Shows a message box on the user-interface thread; from another thread the box is queued there
// and the call returns at once.
void OpenErrorWindow(const QString& text);
void OpenErrorWindow(const QString& text, const QString& caption, EIcon icon);

} // namespace Vt::KelvaneView::CGuitility
