#pragma once
// The window as its user sees it, by the clock on the wall.
//
// WindowClock: a timer due every millisecond on the window's thread; the longest gap between
// two of its runs while measured work goes on is the longest the window could not paint or take
// a click. Every millisecond of the gap counts, also those the thread was ready but had no
// processor (on two cores mostly the program's own workers: the user sees a frozen window all
// the same). Only the bench's own looks at the window (unmeasured()) are left out.
//
// PaintedApplication: the application object of a bench, which notes when each widget was
// last painted, so that a figure can run from the user's action until the view shows its result.
#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

namespace bench {

// Nanoseconds on one monotonic clock shared by the window clock and the paint log.
qint64 now_ns();
// How long the calling thread has been ready to run but had no processor, in all (Linux's
// schedstat; 0 where there is none).
double thread_run_delay_ms();

class WindowClock : public QObject {
public:
    // Built on the window's thread.
    explicit WindowClock(int interval_ms = 1);

    // Runs `work` with the clock counting; `label` names it in worst_label().
    void measure(const QString& label, const std::function<void()>& work);
    // Runs the bench's own look at the window (or its own pause) without counting it.
    void unmeasured(const std::function<void()>& check);
    // How long the bench's own looks took between `from_ns` and `to_ns` (now_ns() times): a
    // look holds back whatever the window's thread had to do then (a paint due), so a span of
    // the window's own work leaves them out.
    double unmeasured_ms_between(qint64 from_ns, qint64 to_ns) const;
    void reset()
    {
        worst_ms_ = 0;
        worst_label_.clear();
    }
    // The longest gap since the last reset, in milliseconds by the wall clock.
    double worst_ms() const { return worst_ms_; }
    QString worst_label() const { return worst_label_; }

private:
    void tick();
    void note(qint64 now);

    struct Look {
        qint64 from_ns;
        qint64 to_ns;
    };
    std::vector<Look> looks_;   // the latest ones, oldest first (a bounded log)
    QTimer timer_;
    qint64 last_ns_ = 0;
    int interval_ms_;
    int depth_ = 0;
    double worst_ms_ = 0;
    QString label_;
    QString worst_label_;
};

class PaintedApplication : public QApplication {
public:
    PaintedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;

    // When the first paint of `widget` that ended after `after_ns` ended (now_ns() time), or -1
    // when none has since.
    qint64 painted_after(const QObject* widget, qint64 after_ns) const;
    static PaintedApplication* instance() { return static_cast<PaintedApplication*>(QCoreApplication::instance()); }

private:
    struct Paint {
        const QObject* widget;
        qint64 end_ns;
    };
    // The latest paints, oldest first (a bounded log: only recent ones are asked about).
    std::vector<Paint> paints_;
};

}  // namespace bench
