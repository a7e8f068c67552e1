#pragma once
// Counts the single-record changes of the current day (a customer, product or supplier added,
// edited or deleted; typed products taken into the catalogue) and says, once a day from the third
// change on, that the user should be offered a full backup. Single changes take no snapshot of
// their own: one per edit would push the retained snapshots out within a day.
//
//   const int n = backup_reminder::record_change();
//   if (backup_reminder::should_prompt(n)) ask_for_a_backup(n);
//
// The day's state lives in the per-machine settings store (app_settings), so it survives a
// restart and travels with a portable data folder. "Today" is the local date of clock_today().
// GUI thread only; every call opens the store anew and flushes its own writes.
#include <QString>

namespace backup_reminder {

inline const QString KEY_DATE = QStringLiteral("backup_nudge/date");
inline const QString KEY_COUNT = QStringLiteral("backup_nudge/count");
inline const QString KEY_PROMPTED = QStringLiteral("backup_nudge/prompted");
inline constexpr int BACKUP_NUDGE_THRESHOLD = 3;

// Counts one change for today and returns today's count after it (at least 1). A stored count
// that is not a whole number restarts the day at 1.
int record_change();
// True when the user is to be asked now: `count` (the value record_change just returned) is at
// least the threshold and today has not been answered true yet; answering true marks today.
// A count below the threshold touches nothing.
bool should_prompt(int count);

}  // namespace backup_reminder
