/*
 * Times the gaps between ticks of a timer on the thread under test and keeps the worst one.
 * measure() sets the starting marks, each tick() passes the gap to note() while work is measured
 * and then moves the marks, and unmeasured() pushes them forward by what a check cost. The marks
 * are three counters (wall clock, run-queue wait, processor time) that must move together.
 */
#include "support_ui/gui_stall_meter.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vnk_test {

GuiStallMeter::GuiStallMeter(int interval_ms) : interval_ms_(interval_ms)
{
    // Bound to this (the GUI) thread when opened.
    schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    clock_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval_ms);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
}

GuiStallMeter::~GuiStallMeter()
{
    if (schedstat_ >= 0)
        ::close(schedstat_);
}

qint64 GuiStallMeter::run_queue_wait_ns() const
{
    if (schedstat_ < 0)
        return 0;
    // "<ns on the CPU> <ns waiting on a run queue> <time slices>"
    char buf[128];
    // Reading at offset 0 each time gets fresh figures without reopening the file.
    const ssize_t n = ::pread(schedstat_, buf, sizeof(buf) - 1, 0);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    char* end = nullptr;
    // This side effect pairs cpu_ns_ with the wait returned, so callers read the wait first and
    // cpu_ns_ after it.
    cpu_ns_ = std::strtoll(buf, &end, 10);
    return end ? std::strtoll(end, nullptr, 10) : 0;
}

void GuiStallMeter::note(qint64 now_ns, qint64 wait_ns)
{
    const double wall = (now_ns - last_ns_) / 1e6 - interval_ms_;
    // With a 5 ms interval, 125 ms since the last mark and 20 ms of run-queue wait, wall is 120
    // and own is 100.
    const double own = wall - (wait_ns - last_wait_ns_) / 1e6;
    if (own > worst_ms_) {
        worst_ms_ = own;
        worst_cpu_ms_ = (cpu_ns_ - last_cpu_ns_) / 1e6;
        worst_wall_ms_ = wall;
        // The gap began in what was being done at the last tick.
        worst_label_ = tick_label_ == label_ || tick_label_.isEmpty() ? label_ : tick_label_ + QStringLiteral(" → ") + label_;
    }
}

void GuiStallMeter::tick()
{
    const qint64 now = clock_.nsecsElapsed();
    const qint64 wait = run_queue_wait_ns();
    if (depth_ > 0)
        note(now, wait);
    last_ns_ = now;
    last_wait_ns_ = wait;
    last_cpu_ns_ = cpu_ns_;
    tick_label_ = depth_ > 0 ? label_ : QString();
    // Runs after the marks are set, so its own time falls into the next gap unless it goes through
    // unmeasured().
    if (on_tick)
        on_tick();
}

void GuiStallMeter::unmeasured(const std::function<void()>& check)
{
    const qint64 started = clock_.nsecsElapsed();
    const qint64 wait = run_queue_wait_ns();
    const qint64 cpu = cpu_ns_;
    check();
    last_wait_ns_ += run_queue_wait_ns() - wait;
    last_cpu_ns_ += cpu_ns_ - cpu;
    last_ns_ += clock_.nsecsElapsed() - started;
}

void GuiStallMeter::measure(const QString& label, const std::function<void()>& work)
{
    // A nested call keeps the outer label and marks; only the outermost one starts and closes the
    // count.
    if (depth_++ == 0) {
        last_ns_ = clock_.nsecsElapsed();
        last_wait_ns_ = run_queue_wait_ns();
        last_cpu_ns_ = cpu_ns_;
        label_ = label;
        tick_label_ = label;
    }
    // A destructor does the closing so that depth_ is restored even when `work` throws.
    struct Leave {
        GuiStallMeter* m;
        ~Leave()
        {
            // The stretch since the last tick belongs to the work: its call ran on this thread.
            if (--m->depth_ == 0)
                m->note(m->clock_.nsecsElapsed(), m->run_queue_wait_ns());
        }
    } leave{this};
    work();
}

}  // namespace vnk_test
