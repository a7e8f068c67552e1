/*
 * Sorts a failed write by its exception type, then lets the retry loop pass the error on, ask for
 * a new number, or wait and repeat.
 */
#include "services/store_write.h"

#include <QLoggingCategory>

#include "database/sqlite_db.h"

Q_LOGGING_CATEGORY(lcStoreWrite, "store_write")

namespace store_write {

Failure failure_of(const std::exception& error)
{
    if (dynamic_cast<const NumberTaken*>(&error))
        return Failure::NumberTaken;
    // Read-only counts as busy too, so it is retried with the same number.
    if (const auto* sql = dynamic_cast<const SqlError*>(&error); sql && (sql->busy() || sql->read_only()))
        return Failure::Busy;
    return Failure::Other;
}

qint64 with_retries(const std::function<qint64()>& attempt, const std::function<bool()>& renumber,
                    const std::function<void(int ms)>& sleep, const char* what)
{
    std::exception_ptr last;
    for (int n = 1; n <= ATTEMPTS; ++n) {
        try {
            return attempt();
        } catch (const std::exception& e) {
            const Failure failure = failure_of(e);
            // Short-circuiting keeps `renumber` from running after a busy database; the bare
            // `throw` preserves the exception's own type.
            if (failure == Failure::Other || (failure == Failure::NumberTaken && !renumber()))
                throw;
            // Keeps the exception alive beyond this handler, for the rethrow after the loop.
            last = std::current_exception();
            if (failure == Failure::NumberTaken) {
                qCInfo(lcStoreWrite) << what << "number was taken meanwhile, attempt" << n;
                // Waits grow linearly: 20 ms, 40 ms, up to 200 ms.
                sleep(COLLISION_WAIT_MS * n);
            } else {
                qCInfo(lcStoreWrite) << "database busy, attempt" << n << ":" << e.what();
                sleep(LOCK_WAIT_MS * n);
            }
        }
    }
    qCWarning(lcStoreWrite) << what << "not stored after" << ATTEMPTS << "attempts";
    std::rethrow_exception(last);
}

}  // namespace store_write
