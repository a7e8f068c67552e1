/*
 * Logs an escaped error first, then passes it to the one installed handler.
 */
#include "base/guard.h"

#include <QLoggingCategory>
#include <QMutex>

Q_LOGGING_CATEGORY(lcGuard, "guard")

namespace {
QMutex g_mutex;
CrashHandler g_handler;
}  // namespace

void set_crash_handler(CrashHandler handler)
{
    QMutexLocker lock(&g_mutex);
    g_handler = std::move(handler);
}

void report_unhandled(const char* where, const QString& what)
{
    qCCritical(lcGuard).noquote() << "unhandled error in" << where << ":" << what;
    // Copied under the lock, called after its release: a handler that itself calls
    // set_crash_handler would otherwise deadlock.
    CrashHandler handler;
    {
        QMutexLocker lock(&g_mutex);
        handler = g_handler;
    }
    if (handler) {
        // guarded() is noexcept: an exception leaving here would end the program.
        try {
            handler(QString::fromUtf8(where), what);
        } catch (...) {
            qCCritical(lcGuard) << "crash handler failed";
        }
    }
}
