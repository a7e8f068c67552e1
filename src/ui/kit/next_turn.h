#pragma once
// Work that must come after a paint, in a turn of the event loop of its own:
//
//   after_this_paint(this, [this] { _build_rest(); });   // from paintEvent
//
// A call queued while the window paints is sent in the same round of queued events as the paint,
// so the window would hold the paint and the work at once; a timer's turn comes after that
// round, once the window has had its say (its other timers due, a click).
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

inline void after_this_paint(QObject* receiver, std::function<void()> work)
{
    QTimer::singleShot(1, receiver, std::move(work));
}
