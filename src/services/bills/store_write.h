#pragma once
// The one road of a new trade document into the store, shared by the bill and purchase
// services: what a failed write was, and the attempts a write gets.
//
//   const qint64 id = store_write::with_retries(
//       [&] { return db.create_bill(bill, {}, {}, store_write::ATTEMPT_BUSY_MS, taken); },
//       [&] { return renumber(bill); }, sleep, "bill");
//
// A failure is told by the error's type and SQLite code, never by its message text.

#include <exception>
#include <functional>

#include <QString>
#include <QtGlobal>

namespace store_write {

enum class Failure {
    NumberTaken,   // the document's number was given before (NumberTaken)
    Busy,          // the database was busy, locked or read-only for a moment (SQLite's codes)
    Other,         // anything else: passed on at once
};
Failure failure_of(const std::exception& error);

// Attempts of one write before its last error reaches the caller.
inline constexpr int ATTEMPTS = 10;
// Waits before the next attempt, times the attempt number: after a taken number, and after a
// database that was busy for a moment.
inline constexpr int COLLISION_WAIT_MS = 20;
inline constexpr int LOCK_WAIT_MS = 50;
// How long one attempt waits for another writer's lock. With the waits between attempts a write
// against a database locked throughout gives up after 10 × 0.25 s + 2.75 s = 5.25 s, where the
// store's own busy timeout would hold the window for almost a minute.
inline constexpr int ATTEMPT_BUSY_MS = 250;

// Runs `attempt` up to ATTEMPTS times and returns what the first successful one returns. After
// a taken number `renumber` is asked whether to try again (false: the error passes at once) and
// the next attempt follows COLLISION_WAIT_MS × attempt later; after a busy database the same
// attempt is made again LOCK_WAIT_MS × attempt later; any other error passes at once. After the
// last attempt its error is raised, with a warning naming `what` ("bill not stored after 10
// attempts").
qint64 with_retries(const std::function<qint64()>& attempt, const std::function<bool()>& renumber,
                    const std::function<void(int ms)>& sleep, const char* what);

// The one rule of a typed number that is taken, for sales bills and purchase orders alike (taken
// by a document of the same kind, one deleted since included, or by a file in its archive
// folder; found before the write, or by another writer in between): the document is never
// refused for it but stored under the next free number of its date, which the store draws under
// its write lock, and `adjusted` is set so that the page says so (renumbered_note). The user
// at the counter wants the sale or the delivery recorded now, and a refused save would leave
// it unrecorded while the goods have moved. Clears `number` and returns true, the answer
// with_retries wants from its `renumber`; an empty number is left as it is.
bool renumber(QString& number, bool& adjusted);
// What the page tells after renumber(): "单号「KD-7」已被占用，改用 KD20261114-003", shown
// for RENUMBERED_NOTE_MS, longer than a plain note: the printed number is not the one typed.
QString renumbered_note(const QString& typed, const QString& number);
inline constexpr int RENUMBERED_NOTE_MS = 8000;

// The reason of a failed write or read for the user, in Chinese, as every trade page words it:
// a UserError's own sentence, the program's file texts for a FileError, a sentence per kind of
// store error (busy, read-only, disk full, any other). `number_taken` is the sentence of a
// document number that stayed taken through every attempt: each service words its own kind.
QString failure_text(const std::exception& error, const QString& number_taken);

}  // namespace store_write
