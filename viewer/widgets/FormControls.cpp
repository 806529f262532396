#include "FormControls.h"

#include <set>
#include <utility>

#include <QComboBox>
#include <QKeyEvent>
#include <QSignalBlocker>

namespace Vt::KelvaneView {

namespace {

// Owned by the watched widget. A release counts only when the widget also received the key's
// press: a key pressed elsewhere (Enter confirming a message box opened by this very key) and
// released after the focus came back is not a key press on this widget.
class CKeyReleaseFilter final : public QObject
{
public:
    CKeyReleaseFilter(QObject* watched, std::function<void(int key)> onRelease)
        : QObject(watched), m_fnOnRelease(std::move(onRelease))
    {
        watched->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat())
                m_xPressed.insert(key->key());
        } else if (event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() && m_xPressed.erase(key->key()) > 0)
                m_fnOnRelease(key->key());
        } else if (event->type() == QEvent::FocusOut) {
            m_xPressed.clear();
        }
        return false;
    }

private:
    std::function<void(int)> m_fnOnRelease;
    std::set<int> m_xPressed; // keys pressed on the widget and not yet released
};

} // namespace

QComboBox* NewList(QWidget* parent, const char* name, const QStringList& rows)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->setEditable(false);
    const QSignalBlocker quiet(list);
    list->addItems(rows);
    list->setCurrentIndex(-1);
    return list;
}

void OnKeyRelease(QWidget* widget, std::function<void(int key)> onRelease)
{
    new CKeyReleaseFilter(widget, std::move(onRelease));
}

void OnEnterReleased(QWidget* widget, std::function<void()> onEnter)
{
    OnKeyRelease(widget, [onEnter = std::move(onEnter)](int key) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            onEnter();
    });
}

} // namespace Vt::KelvaneView
