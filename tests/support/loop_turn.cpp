#include "support/loop_turn.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

namespace vnk_test {

bool answering(const std::function<void()>& work, const std::function<void()>& meanwhile)
{
    bool working = true;
    bool answered = false;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        answered = working;
        meanwhile();
    });
    work();
    working = false;
    // Work that held the thread throughout lets the turn come only now.
    QCoreApplication::processEvents();
    return answered;
}

}  // namespace vnk_test
