#pragma once
// The longest time the GUI thread could not answer: a timer due every millisecond, and the
// longest gap between two of its runs since the last reset.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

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

}  // namespace bench
