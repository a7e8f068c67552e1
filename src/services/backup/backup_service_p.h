#pragma once
// Helpers shared by the snapshot, the restore and the background check of the backup service.
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_stat.h"

Q_DECLARE_LOGGING_CATEGORY(lc_backup)

class Connection;

namespace backup_detail {

// Snapshots and restores of this process run one at a time; the background check takes it only
// to rewrite a manifest.
std::mutex& service_mutex();

QString join(const QString& dir, const QString& name);

// What lstat (link itself) or stat (link followed) tells of a path (the platform layer's).
using ::FileStat;
using ::lstat_of;
using ::stat_of;

struct DirEntry {
    QString name;
    QString path;
};
// The entries of a folder ("." and ".." left out), sorted by name. Raises FileError when the
// folder cannot be listed.
QList<DirEntry> list_dir(const QString& dir);

// Walks the tree below `root`, each folder before its subfolders; links to folders are not
// entered and a folder that cannot be listed is passed over. `enter(rel)` decides whether a
// folder (relative path, "" for the root) is walked; `visit(rel, entry, lstat)` gets every other
// entry with the relative path of its folder.
void walk_tree(const QString& root, const std::function<bool(const QString& rel)>& enter,
               const std::function<void(const QString& rel, const DirEntry& entry, const FileStat& st)>& visit);

// Deletes a folder with everything in it, never following links; errors are ignored.
void remove_tree(const QString& path);

// The reason of a failure for the user, in Chinese; the technical text goes to the log where the
// failure is caught.
QString describe(const std::exception& e);

// The whole content of a file; raises std::runtime_error (the system's words) when it cannot be
// opened or read.
QByteArray read_bytes(const QString& path);

// The settings file of a data folder.
QString settings_file_of(const QString& base);

// The output folder named by settings text `value` ("output" when blank), inside `base` unless
// absolute.
QString output_dir_from(const QString& base, const QString& value);

// A decimal integer as Python's int() reads text: blanks around, an optional sign, digits;
// nullopt for anything else. Saturates far beyond any count the backup service uses.
std::optional<qint64> parse_int_text(const QString& text);

// True for a settings value naming a folder outside the data folder: an absolute path, or a
// relative one that climbs out of it ("../elsewhere").
bool leaves_data_folder(const QString& value);

// Where the time of one snapshot or restore goes: each step's end in milliseconds since the
// start, logged (debug) as "<what> timeline: ..." at the end. Marked from the check's threads too.
class Timeline {
public:
    explicit Timeline(const char* what) : what_(what) { clock_.start(); }
    ~Timeline()
    {
        if (lc_backup().isDebugEnabled())
            qCDebug(lc_backup, "%s timeline: %s", what_, qUtf8Printable(marks_.join(QStringLiteral(", "))));
    }
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    void mark(const char* step)
    {
        const double ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        std::lock_guard lock(mutex_);
        marks_ << QStringLiteral("%1 %2").arg(QLatin1String(step)).arg(ms, 0, 'f', 1);
    }

private:
    const char* what_;
    QElapsedTimer clock_;
    std::mutex mutex_;
    QStringList marks_;
};

// While alive, has the system start writing to the disk what is being written meanwhile, so
// that the flush at the end waits for little: copying and writing to the disk go on side by
// side. Scope::File: the file at `path` (it may not exist yet), every few milliseconds;
// Scope::Volume: the whole volume holding the folder `path`, every tenth of a second. Does
// nothing where the system offers no such call.
class WritebackPump {
public:
    enum class Scope { File, Volume };
    WritebackPump(const QString& path, Scope scope);
    ~WritebackPump();
    WritebackPump(const WritebackPump&) = delete;
    WritebackPump& operator=(const WritebackPump&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Gives a connection that runs a full check the program's own cache size.
void use_check_cache(Connection& c);

// The first rows of PRAGMA integrity_check (quick_check) on an open connection, joined by "; ";
// "ok" when sound. A check that stops on a page it cannot read gives that error's text.
// `table` (quoted): that table and its indexes only, without the count of the file's pages.
QString run_check(Connection& c, bool quick, const QString& table = {});
// A connection for the quick checks below: a small cache, and a wait for connections opened
// beside it. Raises SqlError when the file cannot be opened.
Connection check_connection(const QString& path, bool read_only);
// PRAGMA quick_check of the state of the database at `db_path` that `connections` read, the
// tables checked side by side on them while the file's pages are counted on one more thread; the
// verdict and the findings are those of the whole-file check (run on the first connection when
// anything is in doubt). The pages are counted from the file's bytes, so the file must hold
// exactly that state while the check lasts: either nothing writes to it, or every connection is
// inside a read transaction of one state that the file alone holds (see file_holds_state()).
QString quick_check_state(const QString& db_path, std::vector<Connection>& connections);
// quick_check_state() of a database file nothing writes to, on `connections` read-only
// connections of its own. Raises SqlError when the file cannot be opened.
QString quick_check_file(const QString& db_path, int connections);
// How many connections the quick checks of snapshots and restores use on this machine.
int quick_check_connections();
// Fixes that count (tests and benches); nullopt gives the machine's own back.
void set_quick_check_connections(std::optional<int> count);

// A snapshot trusts the recorded identity of a file (and of the database) only when the file
// changed more than a second before the snapshot began: a second write within one tick of the
// file system's clock moves none of its times. Tests put the start of that window on the file
// system's clock themselves (CLOCK_REALTIME nanoseconds; a change at or after it counts as not
// settled) instead of waiting a second for their files to settle; nullopt puts the rule back.
void set_settle_window_start(std::optional<qint64> changed_from_ns);
// The count of the pages of a database file: each used exactly once, by page 1's b-tree, one of
// the b-trees at `roots`, an overflow chain or the freelist. "ok", the first problem found, or
// nullopt for a file whose layout it does not cover (auto-vacuum, not a database, a header whose
// page count exceeds the file).
std::optional<QString> page_accounting(const QString& db_path, const QList<quint32>& roots);
// The first rows of PRAGMA integrity_check (quick_check) of a database file joined by "; ",
// "ok" when sound. `read_only` leaves the file and its folder as they are. Raises SqlError when
// it cannot be opened.
QString integrity_of(const QString& db_path, bool quick = false, bool read_only = true);

// The manifest of one snapshot, written by hand so that its layout is exactly the one readers
// of older snapshots know (two-space indent, names unescaped, no final line end).
struct Manifest {
    QString created_at;
    bool db_present = false;
    std::optional<qint64> customers;
    std::optional<qint64> products;
    QStringList config;
    QStringList seals;
    QStringList logos;
    QStringList templates;
    qint64 images = 0;
    qint64 outputs = 0;
    QString link_mode = QStringLiteral("copy");
    QString app_version;
    qint64 size = 0;
    // The full check of the database copy: "ok", what it found, or unset while not yet run.
    std::optional<QString> integrity;

    QString to_json() const;
};

// The manifest's "integrity" member of a snapshot folder; empty when there is none.
QString recorded_integrity(const QString& snap);
// The manifest of a snapshot folder as read back, to be written again with a check's result;
// nothing when it cannot be read as an object. A database file in the folder counts as present.
std::optional<Manifest> manifest_to_rewrite(const QString& snap);

// The identity of each mirrored live file when it was copied, by its path in the snapshot
// ("images/products/a.jpg"): device, inode, size, modification and change time; under the
// database's own name, those of the live database and its log. A file whose identity is unchanged
// at the next snapshot shares the earlier copy.
using MirrorIndex = QHash<QString, QString>;
inline constexpr const char MIRROR_INDEX_NAME[] = "mirror_index.json";
MirrorIndex read_mirror_index(const QString& snap);
void write_mirror_index(const QString& snap, const MirrorIndex& index);
QString identity_of(const FileStat& st);

// ---- the background full check and the damage notices ------------------------------------------

// Runs PRAGMA integrity_check on the database of the published snapshot `snap` off the caller's
// thread and writes the result into its manifest (`manifest` as written, `root` its backup
// folder). Every snapshot waiting is checked, in the order they were made.
void schedule_full_check(const QString& snap, const QString& root, const Manifest& manifest);

enum class Damage { Index, Structure };
// Tells the user, once until the database is found sound again, that the live database is
// damaged. `root`: the backup folder; `snap`: the snapshot that showed it (Index only).
void report_damage(Damage kind, const QString& root, const QString& snap = {});
// A full check found the database sound: later damage is reported again.
void report_sound();
// A restore replaced the database with that of the snapshot `snap`: results of checks of earlier
// copies say nothing of it any more, that of `snap` does.
void database_replaced(const QString& snap);
// After the restore from `snap` has ended: its full check, when none is on record, runs first
// (it is not started earlier, so that it does not slow the end of the restore).
void check_restored(const QString& snap);

}  // namespace backup_detail
