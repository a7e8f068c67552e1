/*
 * Turns a Qt interruption request into a UserError thrown by check(), but only on a thread where
 * an OnInterruption object is alive; elsewhere check() does nothing.
 */
#include "base/stop_request.h"

#include <QThread>
#include <atomic>

#include "base/errors.h"

namespace stop_request {

namespace {
thread_local bool t_stop_on_interruption = false;
std::atomic<bool> g_left_running{false};
}

OnInterruption::OnInterruption() : before_(t_stop_on_interruption)
{
    t_stop_on_interruption = true;
}

OnInterruption::~OnInterruption()
{
    // Restores the earlier value instead of false, so an inner guard's end leaves an outer one in
    // force.
    t_stop_on_interruption = before_;
}

bool requested()
{
    if (!t_stop_on_interruption)
        return false;
    const QThread* self = QThread::currentThread();
    return self && self->isInterruptionRequested();
}

void check()
{
    if (requested())
        throw UserError(STOPPED_MESSAGE);
}

void note_left_running() { g_left_running = true; }

bool any_left_running() { return g_left_running; }

}  // namespace stop_request
