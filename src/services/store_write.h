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

}  // namespace store_write
