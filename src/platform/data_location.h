#pragma once
// The user-facing side of the data folder: the start-up gate, the single-instance lock and the
// relocation to another folder. runtime_paths computes where the data folder is and what stands
// in the way; this module decides together with the user what happens then. Every question goes
// through prompt(), so the gate runs the same with real boxes and with scripted answers.
//
// Two rules shape it:
// 1. A remembered data folder that is gone is never replaced by an empty one: the gate stops and
//    asks (pick a found folder, locate it, search, or quit).
// 2. One process per data folder. The lock lies inside the folder; it is held for the life of
//    the process. A relocation locks the new folder before it copies into it, freezes the
//    database while it copies, and keeps the old folder locked and its database frozen until the
//    process ends, so that nothing this process still does can reach the old copy and no second
//    process can open either database meanwhile.

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/runtime_paths.h"

class QObject;

inline constexpr int LOCK_STALE_MS = 30000;
inline constexpr int LOCK_WAIT_MS = 200;
// Entries of one search root that the candidate scan looks at.
inline constexpr int SCAN_ENTRY_LIMIT = 400;

// The start-up gate: settles a pending migration and a pending issue with the user, resolves the
// data folder, takes the single-instance lock there and shows the collected notices. True: start-up
// may go on; false: the user quit or start-up cannot go on (already told why).
bool ensure_ready(QObject* parent = nullptr);
// Moves the data into an empty folder the user picks. True: the data were copied and the new folder
// is current (recorded in the pointer); the program must be restarted, and until then nothing of
// it may write the old folder (the caller closes the program).
bool change_location(QObject* parent);
// "<current folder>\n（<how it was chosen>）". Raises DataDirError when nothing is resolved.
QString describe_current();
// True: this process holds the lock of `base` (or locking is impossible here and start-up goes on
// without it, with a warning logged); false: another process holds it.
bool acquire_single_instance(const QString& base);
// Folders named VNKData holding data, in a search root or one level below it, in discovery order.
QStringList scan_candidates(bool include_drives = false);
// The search roots: the program folder's parent and grandparent, then (with include_drives) the
// drive roots, or the home folder on a system without drive letters.
QStringList iter_roots(bool include_drives);

// True once change_location switched the data folder in this process.
bool data_folder_relocated();

// The pieces of the gate, exposed for tests.
namespace data_location_detail {
bool run_migration(QObject* parent, const QString& legacy, const QString& target);
bool show_issue(QObject* parent, DataDirError issue);
std::optional<QString> ask_locate(QObject* parent, const DataDirError& issue);
std::optional<QString> offer_candidates(QObject* parent, const QStringList& candidates);
// "正在复制：<entry>\n\n<source>\n→ <target>"
QString copy_step_text(const QString& entry, const QString& source, const QString& target);
// Drops every lock and database freeze this process holds (tests only).
void release_all_for_tests();
}  // namespace data_location_detail
