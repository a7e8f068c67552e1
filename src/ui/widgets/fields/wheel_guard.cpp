#include "ui/widgets/fields/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QTabBar>
#include <QWheelEvent>

Q_LOGGING_CATEGORY(lcWheelGuard, "wheel_guard")

namespace {

// Set on a box once the user has gone into it by a click or Tab; cleared when the focus leaves
// it for another widget of the window. A box a dialog focused on opening is not armed: the user
// has not chosen it, and a notch over it must not change a value nobody touched.
constexpr const char* ARMED = "vnkWheelArmed";

// The box of the rule that `w` is (or lies in: the line edit of a spin box or an editable combo
// box); null when there is none.
QWidget* covered_box(QObject* watched)
{
    if (!watched->isWidgetType())
        return nullptr;
    for (auto* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
        if (wheel_guard::covers(w))
            return w;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

bool holds_focus(const QWidget* w)
{
    if (w->hasFocus())
        return true;
    // An editable combo box or a spin box may pass the focus on to its own line edit.
    const QWidget* focused = QApplication::focusWidget();
    return focused && w->isAncestorOf(focused);
}

bool armed(const QWidget* w)
{
    return w->property(ARMED).toBool();
}

void set_armed(QWidget* w, bool on)
{
    if (armed(w) != on)
        w->setProperty(ARMED, on);
}

// The reasons a user's own act gives the focus for.
bool by_the_user(Qt::FocusReason reason)
{
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
           || reason == Qt::ShortcutFocusReason;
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
        switch (event->type()) {
        case QEvent::Polish:
            if (watched->isWidgetType() && wheel_guard::covers(static_cast<QWidget*>(watched)))
                drop_wheel_focus(static_cast<QWidget*>(watched));
            return false;
        case QEvent::FocusIn:
            // A dialog being shown tells its first box a Tab focus it did not get from the user
            // (the window is not active yet): only a box that really holds the focus counts.
            if (QWidget* box = covered_box(watched);
                box && by_the_user(static_cast<QFocusEvent*>(event)->reason()) && holds_focus(box))
                set_armed(box, true);
            return false;
        case QEvent::FocusOut: {
            // Another window coming up (a box, the combo's list) keeps the choice: the focus
            // comes back to the same box.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                return false;
            if (QWidget* box = covered_box(watched); box && !holds_focus(box))
                set_armed(box, false);
            return false;
        }
        case QEvent::MouseButtonPress:
            // A click into the box that already holds the focus (the one a dialog put there).
            if (QWidget* box = covered_box(watched))
                set_armed(box, true);
            return false;
        case QEvent::Wheel:
            break;
        default:
            return false;
        }
        if (!watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!wheel_guard::covers(w))
            return false;
        if (holds_focus(w) && armed(w))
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
