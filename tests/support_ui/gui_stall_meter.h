#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace vnk_test {

// Measures how long the GUI thread goes without serving its event loop while the program works:
// a precise timer ticks every few milliseconds, and the longest time between two ticks (less
// the interval) is the longest the window could not paint or take a click. Only the work run
// inside measure() counts, together with the time its own call takes on this thread (a click
// whose handler runs long is a stall); a test's own reading and checking runs outside it.
//
// On a machine busy with other work the system may hold the thread back while it is ready to
// run; that time is the machine's, not the program's, and is taken out where the system tells
// it (Linux: the thread's run-queue wait in /proc/thread-self/schedstat). Time the thread spends
// working or waiting for something (a file, a lock, another thread) counts.
//
//   vnk_test::GuiStallMeter meter;
//   meter.measure("save", [&] { QTest::mouseClick(save, Qt::LeftButton); QTRY_VERIFY(...); });
//   QVERIFY(meter.worst_ms() < 200);
class GuiStallMeter : public QObject {
public:
    // Built on the GUI thread.
    explicit GuiStallMeter(int interval_ms = 5);
    ~GuiStallMeter() override;

    // Runs `work` with the meter counting; `label` names it in worst_label().
    void measure(const QString& label, const std::function<void()>& work);
    // Runs `check`, the measuring code's own look at the window between two turns of its event
    // loop (or its own pause), without counting it: the gap the next tick sees leaves it out.
    void unmeasured(const std::function<void()>& check);
    // Names the work from now on (a part of the work being measured).
    void relabel(const QString& label)
    {
        if (depth_ > 0)
            label_ = label;
    }
    // The longest stall measured since the last reset, in milliseconds, and the same gap as the
    // clock on the wall saw it (the machine's holding back included).
    double worst_ms() const { return worst_ms_; }
    double worst_wall_ms() const { return worst_wall_ms_; }
    // Of that gap, the time the thread was on a processor (the rest it waited for something).
    double worst_cpu_ms() const { return worst_cpu_ms_; }
    // The label of the work in which the longest stall came ("a → b" when it began in one part of
    // the work and ended in another).
    QString worst_label() const { return worst_label_; }
    void reset()
    {
        worst_ms_ = 0;
        worst_wall_ms_ = 0;
        worst_cpu_ms_ = 0;
        worst_label_.clear();
    }
    // Whether the run-queue wait is known here (else every gap counts whole).
    bool knows_machine_wait() const { return schedstat_ >= 0; }
    // Called on every tick (also outside measure()), e.g. to look at what the window shows.
    std::function<void()> on_tick;

private:
    void tick();
    void note(qint64 now_ns, qint64 wait_ns);
    qint64 run_queue_wait_ns() const;

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    qint64 last_wait_ns_ = 0;
    int interval_ms_;
    int depth_ = 0;
    int schedstat_ = -1;
    double worst_ms_ = 0;
    double worst_wall_ms_ = 0;
    double worst_cpu_ms_ = 0;
    mutable qint64 cpu_ns_ = 0;   // on the processor, as the last reading of the wait found it
    qint64 last_cpu_ns_ = 0;
    QString label_;
    QString tick_label_;   // the label at the last tick
    QString worst_label_;
};

}  // namespace vnk_test
