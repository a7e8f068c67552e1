#pragma once
// The longest time the GUI thread could not answer: a timer due every millisecond, and the
// longest gap between two of its runs since the last reset.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/bench_util.h"

namespace bench {

class StallWatch {
public:
    StallWatch()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start(1);
        clock_.start();
    }
    void reset()
    {
        last_ = clock_.nsecsElapsed() / 1e6;
        longest_ = 0;
    }
    double longest() const { return std::max(longest_, clock_.nsecsElapsed() / 1e6 - last_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
};

// Runs `save` `rounds` times on the GUI thread, each after `before` (untimed), and prints the
// median whole save by the wall clock and the median and largest longest stall of the window,
// with the machine's load.
inline void measure_saves(const char* what, int rounds, const std::function<void(int round)>& before,
                          const std::function<void(int round)>& save)
{
    std::vector<double> walls, stalls;
    for (int r = 0; r < rounds; ++r) {
        if (before)
            before(r);
        StallWatch watch;
        QCoreApplication::processEvents();
        watch.reset();
        QElapsedTimer wall;
        wall.start();
        save(r);
        walls.push_back(ms_since(wall));
        stalls.push_back(watch.longest());
    }
    std::printf("%s (%d rounds, load %s)\n", what, rounds, qPrintable(load_average()));
    print_row("  whole save, median", percentile(walls, 50), "ms");
    print_row("  longest stall of the window, median", percentile(stalls, 50), "ms");
    print_row("  longest stall of the window, max", percentile(stalls, 100), "ms");
}

}  // namespace bench
