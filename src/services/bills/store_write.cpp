/*
 * Sorts the failures of a store write by exception type, repeats the write while the kind of
 * failure allows it, and words what remains for the user. with_retries is the loop: it runs the
 * caller's attempt, asks failure_of about what was thrown, and leaves a taken number to the
 * caller's renumber. failure_text belongs after it, for the error that got through.
 */
#include "services/bills/store_write.h"

#include <QLoggingCategory>

#include "base/errors.h"
#include "database/store/sqlite_db.h"
#include "platform/file_layer.h"

Q_LOGGING_CATEGORY(lcStoreWrite, "store_write")

namespace store_write {

Failure failure_of(const std::exception& error)
{
    // Only the thrown object's own type counts here; a cause wrapped inside another error is
    // Other, whereas failure_text searches the causes too.
    if (dynamic_cast<const NumberTaken*>(&error))
        return Failure::NumberTaken;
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
            if (failure == Failure::Other || (failure == Failure::NumberTaken && !renumber()))
                throw;
            // Keeps the exception alive beyond this handler, so that the last one can be rethrown
            // with its own type after the loop.
            last = std::current_exception();
            if (failure == Failure::NumberTaken) {
                qCInfo(lcStoreWrite) << what << "number was taken meanwhile, attempt" << n;
                sleep(COLLISION_WAIT_MS * n);
            } else {
                qCInfo(lcStoreWrite) << "database busy, attempt" << n << ":" << e.what();
                // 50, 100, … 500 ms: the tenth attempt is followed by its wait too, 2750 ms in
                // all.
                sleep(LOCK_WAIT_MS * n);
            }
        }
    }
    qCWarning(lcStoreWrite) << what << "not stored after" << ATTEMPTS << "attempts";
    std::rethrow_exception(last);
}

bool renumber(QString& number, bool& adjusted)
{
    // An empty number was drawn by the store, so a collision leaves `adjusted` alone and simply
    // asks for another attempt.
    if (!number.isEmpty()) {
        qCInfo(lcStoreWrite) << "number" << number << "is taken; the document is numbered anew";
        number.clear();
        adjusted = true;
    }
    return true;
}

QString renumbered_note(const QString& typed, const QString& number)
{
    return QStringLiteral("单号「%1」已被占用，改用 %2").arg(typed, number);
}

QString failure_text(const std::exception& error, const QString& number_taken)
{
    // A Chinese sentence added around a file or store error may carry that error's own text, so
    // the cause decides.
    if (const auto file = find_cause<FileError>(error))
        return file_error_text(*file);
    if (find_cause<NumberTaken>(error))
        return number_taken;
    if (const auto sql = find_cause<SqlError>(error))
        return store_error_text(*sql);
    if (const auto user = find_cause<UserError>(error))
        return user->message();
    return QStringLiteral("出现意外错误（详见日志）");
}

}  // namespace store_write
