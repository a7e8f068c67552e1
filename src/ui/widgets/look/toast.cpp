/*
 * Runs short notices at the bottom of a window, from creation to self-deletion. show_toast builds
 * one; show_at_bottom lists it, places it and starts the entry animation and the hold timer. The
 * timer starts the fade-out, whose end disposes of the toast and lets its siblings close the gap.
 * All windows share the list _live, kept in the order shown, and a toast's place is worked out
 * from the entries before its own that have the same parent.
 */
#include "ui/widgets/look/toast.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ui/theme/icons.h"
#include "ui/theme/styles.h"

QList<QPointer<Toast>> Toast::_live;

Toast::Toast(const QString& text, const QString& kind, QWidget* parent, double duration)
    : QFrame(parent)
{
    // Settled first, so that the icon and colour lookups below both find an entry.
    _kind = KIND_ICON.contains(kind) ? kind : QStringLiteral("info");
    // 1500.9 becomes 1500, and 250 becomes 600.
    _duration = std::max(MIN_HOLD_MS, static_cast<int>(std::trunc(duration)));

    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_StyledBackground, true);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setFixedSize(18, 18);
    icon->setPixmap(make_pixmap(KIND_ICON.value(_kind), 18, theme_color(KIND_COLOR.value(_kind))));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout->addWidget(icon);
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);   // messages may carry names and texts from outside
    label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout->addWidget(label);

    _opacity = new QGraphicsOpacityEffect(this);
    _opacity->setOpacity(0.0);
    // The effect covers the icon and the text too, so one opacity value fades the whole toast.
    setGraphicsEffect(_opacity);

    _hold = new QTimer(this);
    _hold->setSingleShot(true);
    _hold->setInterval(_duration);
    connect(_hold, &QTimer::timeout, this, &Toast::_fade_out);
}

Toast::~Toast()
{
    // A toast destroyed with its window leaves the stack at once.
    _live.removeIf([this](const QPointer<Toast>& t) { return t.isNull() || t.data() == this; });
}

QList<Toast*> Toast::live()
{
    QList<Toast*> out;
    for (const QPointer<Toast>& t : _live) {
        if (t)
            out.append(t.data());
    }
    return out;
}

void Toast::show_at_bottom()
{
    // Listed before its place is asked for: _stack_position counts entries until it meets this
    // one.
    _live.append(this);
    // The place depends on the toast's width and height, so the size must be set before it is
    // worked out.
    resize(sizeHint());
    show();
    raise();
    const QPoint target = _stack_position();
    move(target + QPoint(0, SLIDE_PX));
    _run_enter(target);
    // The hold runs from now, alongside the entry: of 2400 ms, the first 160 are spent fading in.
    _hold->start();
}

QPoint Toast::_stack_position() const
{
    const QWidget* p = parentWidget();
    if (!p)
        return QPoint(0, 0);
    int offset = 0;
    for (const QPointer<Toast>& t : _live) {
        if (!t)
            continue;
        if (t.data() == this)
            break;
        // A toast that is fading out no longer takes up room, so a new one may be placed over it
        // while it goes.
        if (t->parentWidget() == p && !t->_closing)
            offset += t->height() + STACK_GAP;
    }
    const int x = std::max(0, (p->width() - width()) / 2);
    // In a window 600 high, a toast 40 high above another of 40 gets 600 - 24 - 40 - 48 = 488. The
    // lower bound of 0 keeps it from starting above a small window.
    const int y = std::max(0, p->height() - EDGE_MARGIN - height() - offset);
    return QPoint(x, y);
}

void Toast::_run_enter(const QPoint& target)
{
    auto* group = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(_opacity, QByteArrayLiteral("opacity"), group);
    fade->setDuration(FADE_MS);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    auto* slide = new QPropertyAnimation(this, QByteArrayLiteral("pos"), group);
    slide->setDuration(FADE_MS);
    slide->setStartValue(target + QPoint(0, SLIDE_PX));
    slide->setEndValue(target);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    group->addAnimation(fade);
    group->addAnimation(slide);
    // The group deletes itself and this slide when it stops; the QPointer then turns null, which
    // _relayout_siblings tests.
    _enter_slide = slide;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void Toast::_fade_out()
{
    // A second call would start another fade and dispose of the toast twice.
    if (_closing)
        return;
    _closing = true;
    auto* fade = new QPropertyAnimation(_opacity, QByteArrayLiteral("opacity"), this);
    fade->setDuration(FADE_MS);
    // Starts from the opacity reached so far, so a toast closed during its entry does not jump to
    // full first.
    fade->setStartValue(_opacity->opacity());
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, &Toast::_dispose);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void Toast::_dispose()
{
    // Must come before the relayout, or the siblings would still find this toast in the list.
    _live.removeIf([this](const QPointer<Toast>& t) { return t.isNull() || t.data() == this; });
    hide();
    // Deletion waits for the event loop, because this runs from the finished signal of an
    // animation that the toast owns.
    deleteLater();
    _relayout_siblings();
}

void Toast::_relayout_siblings()
{
    const QWidget* p = parentWidget();
    if (!p)
        return;
    for (Toast* t : live()) {
        if (t->parentWidget() != p)
            continue;
        const QPoint place = t->_stack_position();
        if (t->_enter_slide && t->_enter_slide->state() == QAbstractAnimation::Running) {
            // Still sliding in: let the entry end at the new place instead of fighting it.
            t->_enter_slide->setEndValue(place);
            continue;
        }
        if (t->pos() == place)
            continue;
        auto* move = new QPropertyAnimation(t, QByteArrayLiteral("pos"), t);
        move->setDuration(FADE_MS);
        move->setStartValue(t->pos());
        move->setEndValue(place);
        move->setEasingCurve(QEasingCurve::OutCubic);
        move->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

Toast* show_toast(QWidget* anchor, const QString& text, const QString& kind, double duration)
{
    if (!anchor)
        return nullptr;
    QWidget* window = anchor->window();
    if (!window)
        return nullptr;
    auto* toast = new Toast(text, kind, window, duration);
    toast->show_at_bottom();
    // The toast deletes itself after its fade-out, so a caller that keeps the pointer should hold
    // it in a QPointer.
    return toast;
}
