#pragma once
// Snapshots of the data folder and their restore.
//
// A snapshot is one folder in the backup folder, named by the local time of its creation
// ("%Y%m%d_%H%M%S", "_2", "_3"... within one second), holding a consistent copy of the database,
// the configuration files, the seals, logos and templates, optionally the product pictures and
// the generated documents, and "manifest.json" describing it. A link in the data folder is never
// followed (left out, with a log line): a snapshot holds only the folder's own files, so a
// restore never brings back the content of a file that lay elsewhere. Snapshots are built under a
// temporary name and renamed into place when complete, so a listed snapshot is always whole,
// and they never share storage with the live files: a live file rewritten in place later cannot
// change a snapshot. A file that certainly did not change since the previous snapshot (same
// inode, size, modification and change time as when that snapshot copied it) shares that
// snapshot's copy instead of taking space again.
//
// The database copy is taken through SQLite's online backup and accepted after a quick check;
// the full check, which also compares every index with its table, runs afterwards in the
// background and is recorded in the manifest ("integrity"). Damage it finds in the live file is
// told to the user once (set_damage_notice), and backups go on.
//
// A restore puts the state data back (settings merged with the current backup options kept and
// folder settings of the snapshot that lead out of the data folder dropped, company file,
// database, seals, templates, logos) and only adds back missing product pictures and documents.
// It checks and stages everything beside the live files before it changes anything; nothing of
// the snapshot is visible in the live folders before its commit point, and from there it runs
// forward to the end. On any failure it leaves the live data exactly as they were. A restore cut
// off by the process dying is finished or undone at the next start (install_backup_service), so
// the data are always wholly the old or wholly the restored ones. Its journal names the files
// relative to the data folder: a folder copied or moved meanwhile is settled where it is opened,
// and nothing outside it is touched. Until it is settled the database takes no writes.
//
// The service reads the backup options from "settings.ini" itself: the settings accessor calls
// into it before configuration changes, so it must not depend on the accessor.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "base/errors.h"

class SQLiteManager;

// The whole-name pattern of snapshot folders (matched by is_snapshot_dir_name).
inline constexpr const char SNAPSHOT_DIR_RE[] = "^\\d{8}_\\d{6}(_\\d+)?$";
inline constexpr const char MANIFEST_NAME[] = "manifest.json";
inline constexpr const char BACKUP_SECTION[] = "backup";
inline constexpr int BACKUP_KEEP_DEFAULT = 30;
inline constexpr int BACKUP_KEEP_MAX = 999;

// What takes a snapshot by itself, as the user reads it wherever automatic backups are named:
// imports, batch changes and the settings take one first; single edits do not (the daily
// reminder offers a snapshot after many of them).
inline const QString AUTOMATIC_SNAPSHOT_TEXT =
    QStringLiteral("导入客户或商品、批量修改资料，以及保存公司信息、运费和模板设置之前，程序会自动备份一份；"
                   "逐条的新增、修改、删除和开单、进货不会自动备份，需要时可以在「备份和恢复」里点「立即备份」。");

// True when the whole name matches SNAPSHOT_DIR_RE.
bool is_snapshot_dir_name(const QString& name);

// The backup options of section "backup" of "settings.ini".
struct BackupOptions {
    QString dir;                 // empty: the default backup folder
    bool enabled = true;         // automatic snapshots on
    int keep = BACKUP_KEEP_DEFAULT;
    bool include_output = true;
    bool include_images = true;

    QVariantMap to_dict() const;
};

// The value of `key` in `section` of "settings.ini" as text, or `fallback` when there is none or
// the file cannot be used (logged, except for a missing or unreadable file). Never raises.
QVariant _read_setting(const QString& section, const QString& key, const QVariant& fallback = {});
// Every option read on its own, each falling back to its default. Never raises.
BackupOptions _backup_settings();
// The folder passed by the caller, else the "dir" option, else the database core's default
// folder. A relative folder is taken inside the data folder; one that climbs out of it is not
// used (logged) and the default folder is. Raises the data-folder error when
// the default folder has to be worked out and the data folder cannot be used.
QString resolve_backup_dir(const std::optional<QString>& backup_dir = std::nullopt);
// Bytes of all files below `path`, a file reached through several hard links counted once;
// folder links are not entered. 0 for a missing path or a file. Never raises.
qint64 disk_usage(const QString& path);
// "0 B", "1.2 KB", "1.0 MB" ... up to "GB".
QString human_size(double num);
// "20261016_125029[_n]" as "2026-10-16 12:50:29"; any other name unchanged.
QString _dir_stamp_to_text(const QString& name);
// The local time (clock_now) as "%Y%m%d_%H%M%S".
QString _stamp_now();

// One listed snapshot folder, described from its manifest.
struct SnapshotItem {
    QString kind = QStringLiteral("snapshot");
    QString path;
    QString created_at;
    QString sort_key;          // the folder name
    bool has_db = false;
    QVariant customers;        // as the manifest stores it; invalid when absent or null
    QVariant products;
    QStringList config;
    qint64 seals = 0;
    qint64 templates = 0;
    qint64 images = 0;
    qint64 outputs = 0;
    QString link_mode = QStringLiteral("copy");
    qint64 size = 0;
    QString summary;

    QVariantMap to_dict() const;
    static SnapshotItem from_dict(const QVariantMap& d);
};

// The time of a snapshot as the user reads it (lists, questions): its `created_at`, and for a
// further snapshot of the same second (a folder named "…_2", "…_3") which one of that second it
// is, so that no two snapshots of one folder read alike.
QString shown_time(const SnapshotItem& item);

// Whether the folder `dir` is a backup folder's: `backups` itself (the backup folder), a snapshot
// (a folder of a snapshot's name that holds its manifest), or the work folder of one being made
// or deleted. A scan of documents leaves such folders alone: a backup folder may lie inside the
// output folder. Never raises.
bool is_backup_folder(const QString& dir, const QString& backups);

// What a restore did.
struct RestoreResult {
    bool db = false;            // the live database was replaced
    int config = 0;             // merged settings + copied company file (0..2)
    int seals_added = 0;
    int seals_updated = 0;
    int templates_added = 0;
    int templates_updated = 0;
    int logos_added = 0;
    int logos_updated = 0;
    int images_added = 0;
    int outputs_added = 0;
    // What the user should know although the restore succeeded (Chinese, one line each); the
    // technical reasons are in the log. Not part of to_dict().
    QStringList warnings;

    QVariantMap to_dict() const;
};

struct RestoreOptions {
    // Take a snapshot of the current data first (in `backup_dir`) and stop when none comes back.
    bool safety_snapshot = true;
    std::optional<QString> backup_dir;
};

// A restore stopped because the snapshot of the current data taken first failed; nothing was
// changed. Its message: "恢复前备份当前数据失败，已中止恢复以免无法退回。" and the snapshot's reason.
// The restore dialog shows it under the title "已中止恢复".
class RestoreAborted : public UserError {
public:
    using UserError::UserError;
};

// Why create_snapshot made no snapshot.
struct SnapshotMiss {
    enum class Why { Nothing, NoRoom, Failed };
    Why why = Why::Nothing;   // Nothing: nothing worth keeping
    QString text;             // what the user should read (Chinese); empty for Nothing
    QString backup_dir;       // the folder the snapshot was to go to
};

class BackupService {
public:
    // Takes its folders from the data folder (creating the standard layout when missing).
    // Raises the data-folder error when the data folder cannot be used.
    BackupService();

    const QString base;            // the data folder
    const QString db_file;         // data/vnk.db
    const QString config_dir;      // config
    const QString templates_dir;   // templates
    const QString seals_dir;       // seals
    const QString logos_dir;       // logos
    const QString images_dir;      // data/images/products

    // The output folder named by "settings.ini" (General/output_dir, "output" when empty),
    // inside the data folder unless absolute. Need not exist.
    QString output_dir() const;

    // Writes a new snapshot and prunes the folder to the newest `keep`. Unset arguments take
    // the backup options. Returns the snapshot folder, or nothing when nothing was worth keeping
    // or something failed (logged), a damaged live database included (told once through the
    // damage notice), a disk too full for it too. Never raises. `spare` names folders retention must keep; `miss`, when given, gets why no snapshot
    // came back.
    std::optional<QString> create_snapshot(const std::optional<QString>& backup_dir = std::nullopt,
                                           std::optional<bool> include_output = std::nullopt,
                                           std::optional<bool> include_images = std::nullopt,
                                           std::optional<int> keep = std::nullopt,
                                           const QStringList& spare = {}, SnapshotMiss* miss = nullptr) const noexcept;

    // Deletes the oldest snapshot folders (by name) so that `keep` (at least 1) remain; folders
    // in `spare` are never deleted. Never raises.
    void prune(const std::optional<QString>& backup_dir = std::nullopt, int keep = BACKUP_KEEP_DEFAULT,
               const QStringList& spare = {}) const noexcept;

    // The snapshots of the backup folder, newest first. Raises when the folder cannot be
    // resolved or an existing one cannot be listed.
    QList<SnapshotItem> list_items(const std::optional<QString>& backup_dir = std::nullopt) const;
    // disk_usage of the backup folder (0 when it does not exist). Raises like list_items.
    qint64 total_usage(const std::optional<QString>& backup_dir = std::nullopt) const;

    // Brings the data back to the snapshot `item.path`. Raises UserError (RestoreAborted when the
    // snapshot of the current data failed); the live data are then exactly as before. A damaged
    // live database does not stop it (its snapshot keeps the damaged data); a snapshot database
    // with damaged indexes is restored with its indexes rebuilt, any other damage refuses it.
    // When it returns, the running program's document index holds every document the output
    // folder holds (also one the restored database did not know); so after every settled restore.
    RestoreResult restore(const SnapshotItem& item, const RestoreOptions& options = {}) const;

    // Steps, public for tests.
    SnapshotItem _describe_snapshot(const QString& snap) const;
    QVariant _read_manifest(const QString& snap) const;
    static QString _summary_text(const QVariantMap& db, const QVariantMap& manifest);
    QStringList _sidecars() const;
    static bool _has_content(const QString& snap);

private:
    // restore() under the service's lock and the hold of the database; `earlier_put_back` is set
    // when a restore cut off before was settled first with its snapshot's files in place.
    RestoreResult restore_locked(const SnapshotItem& item, const RestoreOptions& options, bool& earlier_put_back) const;
    // `keep_damaged`: a database copy is kept although the live file it came from is damaged
    // (the snapshot of the current data before a restore); otherwise such a snapshot is refused.
    std::optional<QString> create_snapshot_locked(const std::optional<QString>& backup_dir,
                                                  std::optional<bool> include_output,
                                                  std::optional<bool> include_images, std::optional<int> keep,
                                                  const QStringList& spare, bool keep_damaged,
                                                  SnapshotMiss* miss = nullptr) const noexcept;
};

// Finishes (from its commit on) or undoes (before it, or while it was rolling back) a restore
// that the process did not live to complete, in the data folder `base` (the current one when empty).
// While it cannot, the store of `base` refuses every write with the reason (set_store_write_block);
// a file changed meanwhile all the same is kept beside its place and the user told. A journal of
// an earlier version naming files outside `base` is another folder's: nothing is done by it (the
// user told), and it stays. Never raises; true when there was one to finish.
bool recover_interrupted_restore(const QString& base = {});

// Whether a restore that was cut off, or could not be finished or undone, still waits to be
// settled in the data folder `base` (the current one when empty), another folder's journal
// included. Until it is, no snapshot is taken and no restore begins.
bool restore_unsettled(const QString& base = {});
// Tries once more to settle it, without waiting for others to let go of the database; skipped
// (false) while a snapshot, a restore or a worker uses the data. True when nothing waits.
bool retry_interrupted_restore(const QString& base = {});
// Tells the user (Chinese text) that a restore could not be settled, once a run, and that it was
// settled after all when they had been told. `retry`: the running program tries again by itself,
// every few seconds, from the application's thread. Called on the thread that found it.
using RecoveryNotice = std::function<void(bool settled, const QString& text)>;
void set_recovery_notice(RecoveryNotice notice, bool retry = false);

// Brings the document index of `store` up to what `output_folder` holds. Asked after every restore
// of the process's data folder settled with the snapshot's files in place, once every lock of it
// is let go, on a worker: a document the restored database did not know (made while the snapshot
// was taken: its files are copied after its database) then counts as numbered and is listed.
// The document scan installs it (document_scan::follow_restores); none: nothing is indexed.
using RestoredDocuments = std::function<void(SQLiteManager& store, const QString& output_folder)>;
void set_restored_documents(RestoredDocuments index);

// Start-up: completes an interrupted restore (told through the recovery notice when it cannot), then installs the service where the settings
// accessor and the database's backup trigger ask for snapshots, and a damage notice that shows
// a warning box on the application's thread.
void install_backup_service();

// Tells the user (Chinese text) that the live database is damaged: once for damage to its indexes
// (the records are intact and backups go on) and once for damage to its structure (snapshots
// are refused so that retention keeps the good ones), until a full check finds it sound again.
// Called on any thread; an empty notice only logs.
using DamageNotice = std::function<void(const QString& text)>;
void set_damage_notice(DamageNotice notice);

// Tells the user (Chinese text) that a snapshot taken before a save could not be made because the
// disk of the backup folder is full, so that a shop does not go on without backups unaware.
// Called on any thread; an empty notice only logs.
void set_no_room_notice(DamageNotice notice);
// Tells the no-room notice of the snapshot before a save that `miss` describes, once until a
// snapshot is made again; nothing for a snapshot missed for another reason (logged already).
void tell_missed_snapshot(const SnapshotMiss& miss);

// Blocks until the background checks of the snapshots made so far are done (tests, benchmarks).
// Never from inside a snapshot or a restore: the check waits for them to record its result.
void wait_for_snapshot_checks();
// Stops the background checks at once; the snapshots not yet checked keep no result (taken up
// again by resume_snapshot_checks). The end of the application does this by itself.
void stop_snapshot_checks();
// Queues the check of every snapshot of the backup folder that holds a database and records no
// result (their program ended first), the newest first. Start-up does this. Never raises.
void resume_snapshot_checks(const std::optional<QString>& backup_dir = std::nullopt);
// Tests: called on the checking thread with each snapshot folder once its check is done, before
// the result is recorded; it may hold the checker there. Empty: none.
void set_snapshot_check_gate(std::function<void(const QString& snap)> gate);
