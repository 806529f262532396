#pragma once

#include <functional>

#include <QStringList>

class QComboBox;
class QWidget;

namespace Vt::KelvaneView {

// A drop-down list (no free text) with its rows and nothing selected. It is filled with its
// signals blocked: a Qt list would otherwise select and report its first row on the first add.
QComboBox* NewList(QWidget* parent, const char* name, const QStringList& rows);

// Calls onRelease on every key release of widget whose press the widget received too
// (auto-repeats excluded).
void OnKeyRelease(QWidget* widget, std::function<void(int key)> onRelease);
// Calls onEnter when Return or Enter is released on widget.
void OnEnterReleased(QWidget* widget, std::function<void()> onEnter);

} // namespace Vt::KelvaneView
