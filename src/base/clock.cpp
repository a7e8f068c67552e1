/*
 * Serves the real local time or one fixed instant, kept as atomic milliseconds since the epoch so
 * that threads read it without a lock.
 */
#include "base/clock.h"

#include <atomic>
#include <limits>

namespace {
// The lowest value means "not fixed", so 0 (1970) and negative times can still be set.
constexpr qint64 kNotFixed = std::numeric_limits<qint64>::min();
std::atomic<qint64> g_fixed_msecs{kNotFixed};
}  // namespace

QDateTime clock_now()
{
    const qint64 fixed = g_fixed_msecs.load(std::memory_order_relaxed);
    if (fixed == kNotFixed)
        return QDateTime::currentDateTime();
    return QDateTime::fromMSecsSinceEpoch(fixed);
}

QDate clock_today() { return clock_now().date(); }

void set_clock_for_tests(const QDateTime& when)
{
    g_fixed_msecs.store(when.isValid() ? when.toMSecsSinceEpoch() : kNotFixed);
}
