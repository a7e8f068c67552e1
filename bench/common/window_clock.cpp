/*
 * Times how long the window's thread goes without running a timer, and logs when paints end, all
 * on one clock. While measure() runs its work, each tick and the end of the work are compared with
 * the last tick, and the longest gap is kept with its label.
 */
#include "common/window_clock.h"

#include <QEvent>
#include <QFile>

#include <algorithm>

namespace bench {

namespace {

const QElapsedTimer& clock()
{
    static const QElapsedTimer c = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return c;
}

// A full log drops its older half at once, so most appends shift nothing; anything older can no
// longer be found.
constexpr size_t PAINT_LOG = 8192;
constexpr size_t LOOK_LOG = 8192;

}  // namespace

qint64 now_ns() { return clock().nsecsElapsed(); }

double thread_run_delay_ms()
{
    // "time on the processor, time waiting for one, slices", in nanoseconds.
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() / 1e6 : 0;
}

WindowClock::WindowClock(int interval_ms) : interval_ms_(interval_ms)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval_ms);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
    last_ns_ = now_ns();
}

void WindowClock::note(qint64 now)
{
    // The interval itself is no delay: 25 ms between ticks due every 1 ms count as 24.
    const double gap = (now - last_ns_) / 1e6 - interval_ms_;
    if (gap > worst_ms_) {
        worst_ms_ = gap;
        worst_label_ = label_;
    }
}

void WindowClock::tick()
{
    const qint64 now = now_ns();
    if (depth_ > 0)
        note(now);
    last_ns_ = now;
}

void WindowClock::unmeasured(const std::function<void()>& check)
{
    const qint64 started = now_ns();
    check();
    const qint64 ended = now_ns();
    // With the last tick at 100 ms and a check from 103 to 110, this gives 107, so a tick at 112
    // sees 5 ms, not 12.
    last_ns_ += ended - started;
    if (looks_.size() >= LOOK_LOG)
        looks_.erase(looks_.begin(), looks_.begin() + LOOK_LOG / 2);
    looks_.push_back({started, ended});
}

double WindowClock::unmeasured_ms_between(qint64 from_ns, qint64 to_ns) const
{
    qint64 ns = 0;
    // Counts only the overlap: for 10 to 20, looks of 8 to 13 and 18 to 25 add 3 and 2.
    for (auto it = looks_.rbegin(); it != looks_.rend() && it->to_ns > from_ns; ++it)
        ns += std::max<qint64>(0, std::min(it->to_ns, to_ns) - std::max(it->from_ns, from_ns));
    return ns / 1e6;
}

void WindowClock::measure(const QString& label, const std::function<void()>& work)
{
    // Nested calls keep the outermost label and start.
    if (depth_++ == 0) {
        last_ns_ = now_ns();
        label_ = label;
    }
    // A destructor restores the depth even when the work throws.
    struct Leave {
        WindowClock* c;
        ~Leave()
        {
            // The stretch since the last tick belongs to the work: its call ran on this thread.
            if (--c->depth_ == 0)
                c->note(now_ns());
        }
    } leave{this};
    work();
}

bool PaintedApplication::notify(QObject* receiver, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return QApplication::notify(receiver, event);
    const bool done = QApplication::notify(receiver, event);
    if (paints_.size() >= PAINT_LOG)
        paints_.erase(paints_.begin(), paints_.begin() + PAINT_LOG / 2);
    paints_.push_back({receiver, now_ns()});
    return done;
}

qint64 PaintedApplication::painted_after(const QObject* widget, qint64 after_ns) const
{
    qint64 first = -1;
    // Walks from newest to oldest, so the last match kept is the earliest: ends at 5, 12 and 20
    // asked after 10 give 12. The widget pointer is only compared, never followed.
    for (auto it = paints_.rbegin(); it != paints_.rend() && it->end_ns > after_ns; ++it)
        if (it->widget == widget)
            first = it->end_ns;
    return first;
}

}  // namespace bench
