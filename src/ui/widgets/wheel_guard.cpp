#include "ui/widgets/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QTabBar>
#include <QWheelEvent>

Q_LOGGING_CATEGORY(lcWheelGuard, "wheel_guard")

namespace {

bool holds_focus(const QWidget* w)
{
    if (w->hasFocus())
        return true;
    // An editable combo box or a spin box may pass the focus on to its own line edit.
    const QWidget* focused = QApplication::focusWidget();
    return focused && w->isAncestorOf(focused);
}

// Click or Tab still focus the box; a wheel turned over it no longer does, so that scrolling
// past a form does not leave each box it crossed holding the wheel.
void drop_wheel_focus(QWidget* w)
{
    if (w->focusPolicy() == Qt::WheelFocus)
        w->setFocusPolicy(Qt::StrongFocus);
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!wheel_guard::covers(w))
            return false;
        if (type == QEvent::Polish) {
            drop_wheel_focus(w);
            return false;
        }
        if (holds_focus(w))
            return false;
        // Left unhandled here: the application hands the event on to the parent widgets, up to
        // the scroll area around the form, as for any widget that does not use the wheel.
        event->ignore();
        return true;
    }
};

QPointer<WheelGuard> g_guard;

}  // namespace

namespace wheel_guard {

bool covers(const QWidget* widget)
{
    return qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget)
           || qobject_cast<const QTabBar*>(widget);
}

void install(QApplication* app)
{
    if (!app || g_guard)
        return;
    g_guard = new WheelGuard(app);
    app->installEventFilter(g_guard);
    // Widgets made before the rule (none in the program; a test may have some) follow it too.
    for (QWidget* w : QApplication::allWidgets()) {
        if (covers(w))
            drop_wheel_focus(w);
    }
    qCDebug(lcWheelGuard, "mouse wheel guard installed");
}

}  // namespace wheel_guard
