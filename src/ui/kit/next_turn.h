#pragma once
// Work that must come after a paint, in a turn of the event loop of its own:
//
//   after_this_paint(this, [this] { _build_rest(); });   // from paintEvent
//
// A call queued while the window paints is sent in the same round of queued events as the paint,
// and work a timer runs is followed at once by the queued events it leaves: either way the
// window would hold the paint and the work (or the work and what it queues) at once. Queued
// from a timer, the work comes in the round after the one the timer ran in, once the window's
// other timers due and a click have had their turn.
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

inline void after_this_paint(QObject* receiver, std::function<void()> work)
{
    QTimer::singleShot(1, receiver, [receiver, work = std::move(work)]() mutable {
        QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
    });
}
