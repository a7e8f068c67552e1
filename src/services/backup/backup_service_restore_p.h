#pragma once
// What the restore of a snapshot and the settling of one cut off share: the plan of what a restore
// changes, its journal, the staged database, the steps that put files in place or back, and the
// notices of a restore that is not settled. The phases are told in backup_service_restore.cpp.
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

#include "services/backup/backup_service_p.h"

class DbExclusiveHold;
class QThread;
class QJsonObject;
class SettingsIni;

namespace backup_detail {

inline const QString STAGED_SUFFIX = QStringLiteral(".vnk-restore-new");
inline const QString KEPT_SUFFIX = QStringLiteral(".vnk-restore-old");
inline const QString JOURNAL_NAME = QStringLiteral("restore_pending.json");
inline constexpr int SEAL_BUSY_TIMEOUT_MS = 5000;

inline const QString IN_USE_TEXT =
    QStringLiteral("数据库文件正被占用，无法安全替换。\n请先关闭其它正在使用数据的窗口或操作，再重试恢复。");

enum class Kind { Settings, Company, Database, Seal, Template, Logo, Image, Output };

// A state file put back: the staged copy replaces the target.
struct Replace {
    Kind kind;
    QString source;      // the snapshot's file; empty for the merged settings
    QString text;        // the merged settings
    QString target;
    bool existed = false;
    // Device and inode of the staged file and of the kept one once made ("" before): a rename
    // moves the inode, so a journal read back later tells a step done from a file gone missing.
    QString staged_id;
    QString kept_id;
    // stamp_of() the target and the staged file when the commit began ("" before, and in
    // journals of older versions): recovery tells by them whether a file changed since.
    QString live_stamp;
    QString staged_stamp;
    // content_of() the staged file and of the target when the commit began ("" before, in
    // journals of older versions, and for a target that did not exist): in a folder copied or
    // moved since, identities and times prove nothing, contents do.
    QString live_content;
    QString staged_content;
    // digest_of() the database and its staged copy when the commit began ("" for other files,
    // and in journals of older versions): a database keeps its own id whatever is written to it,
    // and a copy of the folder keeps its bytes, not its times.
    QString live_digest;
    QString staged_digest;

    // A file the plan puts back, nothing staged or kept yet.
    static Replace planned(Kind kind, const QString& source, const QString& text, const QString& target, bool existed)
    {
        Replace r{kind, source, text, target, existed, {}, {}, {}, {}, {}, {}, {}, {}};
        return r;
    }
    QString staged() const { return target + STAGED_SUFFIX; }
    QString kept() const { return target + KEPT_SUFFIX; }
};

// A snapshot tree whose missing files are added below `target`. They are staged in `staging`,
// a folder inside `anchor` (the target itself, or its nearest folder that exists), at their path
// relative to `anchor`, and moved from there to the same path below `anchor` on commit: one
// rename each, on the target's own volume.
struct AddRoot {
    Kind kind;
    QString source;
    QString target;
    QString anchor;
    QString staging;
};

// A picture or document added back where nothing stands.
struct Add {
    int root;
    QString source;
    QString target;
    QString staged;
};

struct Plan {
    QList<Replace> replaces;
    QList<AddRoot> roots;
    QList<Add> adds;
    QStringList warnings;
    int files_skipped = 0;   // state files of the snapshot that cannot go where they belong
    int adds_skipped = 0;    // pictures and documents likewise
    int links_skipped = 0;   // links and other entries that are not plain files
    bool trees = false;      // the snapshot holds pictures or documents, missing or not
    // Read from the journal of a data folder copied or moved since: its files are other files
    // than those the journal saw, only their size and modification time can be compared.
    bool relocated = false;
    bool empty() const { return replaces.isEmpty() && adds.isEmpty() && !trees; }
};

// A file that changed while the restore waited to be settled, kept beside it under `aside`.
struct KeptChange {
    QString target;
    QString aside;
};

// The snapshot's own files are taken only when they are plain files and plain folders: a link in
// a snapshot could point anywhere.
inline bool plain_file(const QString& path) { return lstat_of(path).is_file; }
inline bool plain_dir(const QString& path) { return lstat_of(path).is_dir; }
inline bool ours(const QString& name) { return name.endsWith(STAGED_SUFFIX) || name.endsWith(KEPT_SUFFIX); }
inline QString last_part(const QString& rel) { return rel.section(QLatin1Char('/'), -1); }

// Removes a file that must go; a file already gone is fine, any other failure raises.
void remove_if_present(const QString& path);

// ---- the plan (backup_service_restore_plan.cpp) ------------------------------------------------

// The value as the program reads it (references expanded); nullopt when it is missing or cannot be
// read.
std::optional<QString> readable(const SettingsIni& ini, const QString& section, const QString& key);
// Every section of the snapshot's settings except the backup options (in any spelling) is taken
// over key by key; sections and keys only the current file has stay. A folder setting of the
// snapshot that leads out of the data folder is dropped: the current value stays (logged, and
// told in `warnings`).
SettingsIni merge_settings(const QString& current_file, const QString& snap_ini, QStringList& warnings);
// Refuses a snapshot database that cannot be read or comes from a newer structure version.
void check_snapshot_version(const QString& path);
// Files directly inside a snapshot folder that overwrite or join those of `target_dir`.
void plan_flat(Plan& plan, Kind kind, const QString& snap_dir, const QString& target_dir);
// The files of a snapshot tree that are missing under `target_root`. Only plain folders of the
// snapshot are entered, and nothing is written where the live tree leads out of its root.
void plan_missing(Plan& plan, Kind kind, const QString& snap_root, const QString& target_root);

// ---- the database (backup_service_restore_database.cpp) ----------------------------------------

// Deletes the log and shared-memory files of a database, best effort (logged).
void drop_sidecars(const QString& db_file);
// Folds the live database's write-ahead log into the file. Raises the in-use error when a log
// with content remains: some other connection is still reading or writing.
void seal_wal(const QString& db_file, int busy_ms = SEAL_BUSY_TIMEOUT_MS);

// The quick check of a snapshot's database file, on threads of its own from its start on, while
// the restore plans and stages. A file with a log or journal beside it (which a copy leaves
// behind), or one that cannot be opened read-only, is left to the check of its copy (result()
// gives nothing then).
class SnapshotCheck {
public:
    SnapshotCheck(const QString& source, Timeline& timeline);
    ~SnapshotCheck();
    SnapshotCheck(const SnapshotCheck&) = delete;
    SnapshotCheck& operator=(const SnapshotCheck&) = delete;

    // Waits for the check.
    std::optional<QString> result();

private:
    std::unique_ptr<QThread> checking_;
    std::optional<QString> result_;
};

// The snapshot's database copied beside the live one, in the live file's journal mode, and its
// checks: a quick check always, the full check when the snapshot's manifest records one that
// found damage. Damage to indexes alone is repaired by rebuilding them (told in `warnings`); any
// other damage refuses the restore. The quick check of the snapshot's file (`check`) goes on
// while the copy is made and the restore goes on: snapshots are never written, so the copy holds
// the very bytes checked; a file that check leaves has its copy checked instead. finish() waits
// for the checks; nothing may rely on the copy before it.
class StagedDatabase {
public:
    StagedDatabase(const Replace& r, const QString& snap, SnapshotCheck& check, Timeline& timeline);
    StagedDatabase(const StagedDatabase&) = delete;
    StagedDatabase& operator=(const StagedDatabase&) = delete;

    // Waits for the checks and raises when the copy cannot be restored, then makes the copy the
    // program's own (make_own); the copy, rewritten, must then reach the disk again. Once only.
    void finish(QStringList& warnings);

    // Once finished: the used numbers of the live database `live_db` of the data folder `base` and
    // the index rows of the documents that stay in place taken over (restore_carry). Raises when
    // that fails: a restore that forgot them would give numbers out again.
    void carry(const QString& live_db, const QString& base);

    // What the copy holds once finished (content_of), "" when it has no identity.
    const QString& content() const { return content_; }

private:
    void make_own();

    QString content_;
    const QString source_;
    const QString staged_;
    const QString snap_;
    SnapshotCheck& check_;
    Timeline& timeline_;
};

// The database put in place in the data folder `base`, brought to this version's structure as a
// start brings it (a snapshot of an earlier release holds the tables that release made), before
// the program reads it again. A set-up that fails is logged and told in `warnings`; the next
// start tries again.
void set_up_placed_database(const QString& base, QStringList& warnings);

// ---- the journal (backup_service_restore_journal.cpp) ------------------------------------------

QString journal_path(const QString& base);

// Device and inode ("" for nothing there).
QString id_of(const FileStat& st);
QString id_of(const QString& path);
// Identity, size and modification time ("device:inode:size:mtime"): a write in place changes
// it, and so does a file put in its place; "" for nothing there.
QString stamp_of(const QString& path);
// What a file holds, as a copy or a move of its folder keeps it: a database by its identity
// (SQLiteManager::_file_id, which every restore gives anew to the file it puts in place), any
// other file by the hash of its bytes. "" for nothing there, or a database without a readable one.
QString content_of(Kind kind, const QString& path);
// Whether two stamps name the same file as it was; in a copied or moved folder (`relocated`) the
// same size and modification time, which copies keep.
bool same_stamp(const QString& a, const QString& b, bool relocated);
// The hash of a file's bytes ("sha1:<hex>"; identity, not secrecy: it only tells whether a copy
// holds what the original held), "" when it cannot be read. Never on a database this process
// has a connection open on: the descriptor's close would drop SQLite's locks.
QString digest_of(const QString& path);

// Writes the journal of `plan` in `state` ("staging", "commit", "rollback") and flushes it.
void write_journal(const QString& base, const Plan& plan, const QString& state);

// A journal as read back for the data folder it lies in.
struct JournalRead {
    QString state;
    Plan plan;
    // Not empty: an older journal that names files of another data folder (this folder was
    // copied or moved while a restore waited there); nothing of it is done.
    QString elsewhere;
};
// Raises UserError when a journal of this version names a file outside `base`.
JournalRead read_journal(const QJsonObject& j, const QString& base);

// ---- putting files in place and back (backup_service_restore_settle.cpp) -----------------------

// Removes the staged files, the staging folders and the kept files.
void clear_staging(const Plan& plan);
// Puts the kept files back where staged ones replaced them and removes state files the restore
// added. A file changed since it was put in place is kept beside it first (`kept_changes`).
// Errors are logged and the next file follows; returns the reason of the first one for the
// user (empty when every file is back). Only a complete rollback drops what is staged and kept:
// a kept file is the one copy of the data from before the restore.
QString roll_back(const Plan& plan, QList<KeptChange>& kept_changes);
// Puts every staged file still waiting in place (the database last, as planned); a target that
// changed since the commit began is kept beside it first (`kept_changes`). A staged file that is
// neither waiting nor in place stops it: the snapshot's version is lost. A state file other than
// the database that was put in place and then rewritten is left as it is. `busy_ms`: how long to
// wait for others to let go of the database.
void roll_forward_replaces(const Plan& plan, int busy_ms, QList<KeptChange>& kept_changes);
// Raises when a staged, kept or staging entry of the plan is still there.
void check_cleared(const Plan& plan);
// Moves everything staged for `root` in place and removes its staging folder; returns how many
// files were placed and adds those that were not to `failed`.
int place_staged(const AddRoot& root, int& failed);
// Flushes the volume of the data folder and those of the picture and document trees, each once.
void sync_volumes(const QString& base, const Plan& plan);

// ---- a restore that is not settled (backup_service_recovery.cpp) -------------------------------

// `what` followed by describe(e); the failure is logged.
QString failure_text(const QString& what, const std::exception& e);
// What the user reads of a restore left in `state`: what happened, why (`reason`) and what waits.
QString unsettled_text(const QString& state, bool this_run, const QString& reason, const QString& base);
// Tells the user of an unsettled restore once, and that it is settled after they were told
// (`always`: even when they were not). Until it is settled the store takes no writes.
// `show` false: the caller tells the text itself (the error of the restore under way).
void tell(const QString& base, bool settled, const QString& text, bool show = true, bool always = false);
// Removes the journal; a journal that cannot be removed leaves the restore unsettled.
void drop_journal(const QString& base);
// Drops what the restore staged and kept, then its journal. What cannot go is told (`state`: how
// far the restore came), and the journal stays for the next try: the data themselves are wholly
// old or wholly new.
void tidy_up(const Plan& plan, const QString& base, const QString& state);
// The door of the database of `base` closed for replacing it (DbExclusiveHold::close_door), or the
// in-use error when other connections of this process stay open past `busy_ms`.
void close_database_door(DbExclusiveHold& hold, const QString& db_file, int busy_ms);

enum class Outcome { None, Settled, Unsettled };
// Finishes or undoes the restore the journal of `base` describes. `busy_ms`: how long to wait for
// others to let go of the database. `put_back`, when given, is set when it settled with the
// snapshot's files in place (rolled forward, or finished all but its journal).
Outcome recover(const QString& base, int busy_ms, DbExclusiveHold& hold, bool* put_back = nullptr);
// After a restore of the data folder `base` settled with the snapshot's files in place, every lock
// of it let go: the running program's document index is brought up to what the output folder
// holds now (set_restored_documents), on a worker, waited for (behind a box on the window's
// thread when it takes more than a moment). Nothing while the program's store is not open yet (a
// restore settled at the start): the workbench indexes the folder at its first read.
void index_restored_documents(const QString& base);

}  // namespace backup_detail
