#pragma once

#include <functional>

#include <QString>

namespace Vt::KelvaneView::CGuitility {

// Message-box icons.
enum class EIcon { None = 0, Error = 16, Warning = 48, Information = 64 };

// One box as it would be shown.
struct SMessage
{
    QString text;
    QString caption;
    EIcon icon = EIcon::None;
    bool question = false; // a Yes/No question
};

// Shows a message box on the user-interface thread; from another thread the box is queued there
// and the call returns at once. Every box is wide enough for a title bar to show its caption.
void OpenErrorWindow(const QString& text);
void OpenErrorWindow(const QString& text, const QString& caption, EIcon icon);

// Asks a Yes/No question (information icon) on the user-interface thread and returns true for
// Yes. From another thread it blocks until the user answered; the user-interface thread must
// not wait for that thread meanwhile.
bool AskYesNo(const QString& text, const QString& caption);

// Test seam: while set, every box goes to the sink instead of a dialog, on the user-interface
// thread; for a question the sink's result is the answer. An empty sink restores the dialogs.
using MessageSink = std::function<bool(const SMessage&)>;
void SetMessageSink(MessageSink sink);

} // namespace Vt::KelvaneView::CGuitility
