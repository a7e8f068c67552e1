// Taking a snapshot: the consistent database copy with its quick check, the configuration files,
// seals, logos and templates, and the mirrors of the pictures and documents.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <exception>
#include <mutex>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include "base/version.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"

using namespace backup_detail;

namespace {

// Waits this long for a writer to finish before the copy gives up.
constexpr int DB_BUSY_LIMIT_MS = 10000;
// Waits this long for the write lock that lets the check read the state being copied.
constexpr int GATE_WAIT_MS = 500;

// A file changed this recently may change again within the same tick of the file system's
// clock without its times moving, so its identity is not trusted for the next snapshot.
constexpr qint64 SETTLE_NS = 1000000000LL;
// Where tests put the start of that window instead (0: one second before the snapshot began).
std::atomic<qint64> g_settle_window_start{0};

// Starts a read transaction: from here on the connection sees one state of the database.
void begin_read(Connection& c)
{
    c.exec(QStringLiteral("BEGIN"));
    c.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
}

// Whether the file `path` of the connection `c`, whose read transaction is open on `pages` pages,
// holds exactly the state that transaction reads, and keeps holding it while the transaction
// lasts, so that copying the file's bytes copies that state. So it is in rollback-journal mode:
// writers wait for the transaction to end. In write-ahead-log mode only while the log holds no
// frames: the transaction then reads the file alone, and no checkpoint may write into the file
// before it ends; a log emptied after it began was emptied by a checkpoint that found every frame
// already in the file.
bool file_holds_state(Connection& c, const QString& path, qint64 pages)
{
    const qint64 page_size = c.scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
    const FileStat file = lstat_of(path);
    if (!file.is_file || page_size <= 0 || file.size != pages * page_size)
        return false;
    if (c.scalar(QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return true;
    const FileStat log = lstat_of(path + QStringLiteral("-wal"));
    return !log.exists || (log.is_file && log.size == 0);
}

// A consistent copy of the live database through SQLite's online backup, turned into a
// self-contained file (no write-ahead log beside it), with a quick check of the pages it copies.
// The backup copies the pages of one read transaction, so a completed copy of pages that pass
// the quick check is whole. The check runs beside the copy, on connections of its own whose read
// transactions began while no writer could commit, so that they read the same state; when a
// writer keeps the write lock longer than a moment, the copy itself is checked afterwards
// instead. When the live file alone holds that state, the check is split by table over several
// connections and the file's pages are counted from its bytes; otherwise one connection checks
// the whole state. The copy and the check go on while the rest of the snapshot is written;
// copied() and check() wait for them. The full check, which also compares every index with its
// table, runs in the background later.
class DatabaseCopy {
public:
    DatabaseCopy(const QString& src, const QString& dst, Timeline& timeline) : dst_(dst)
    {
        Connection source = Connection::open(src);
        sqlite3_busy_timeout(source.handle(), DB_BUSY_LIMIT_MS);
        {
            Connection gate = Connection::open(src);
            sqlite3_busy_timeout(gate.handle(), GATE_WAIT_MS);
            bool gated = false;
            try {
                gate.exec(QStringLiteral("BEGIN IMMEDIATE"));
                gated = true;
            } catch (const SqlError& e) {
                if (!e.busy())
                    throw;
            }
            begin_read(source);
            if (gated) {
                for (int i = quick_check_connections(); i > 0; --i) {
                    checkers_.push_back(check_connection(src, false));
                    begin_read(checkers_.back());
                }
            }
            gate.rollback();
        }
        const qint64 pages = source.scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
        // Read while the source's transaction is open: the log cannot be emptied under it then.
        const bool whole_file = file_holds_state(source, src, pages);
        // Pages can be counted only from a file that holds the state read: else one connection
        // checks it all.
        if (!whole_file && checkers_.size() > 1) {
            for (size_t i = 1; i < checkers_.size(); ++i)
                checkers_[i].rollback();
            checkers_.resize(1);
        }
        checking_.reset(QThread::create([this, src, &timeline] {
            try {
                if (!checkers_.empty()) {
                    check_ = quick_check_state(src, checkers_);
                    timeline.mark("check end");
                }
                check_ran_ = true;
            } catch (const std::exception& e) {
                check_error_ = QString::fromUtf8(e.what());
            }
        }));
        source_ = std::move(source);
        copying_.reset(QThread::create([this, src, pages, whole_file, &timeline] {
            try {
                copy(src, pages, whole_file);
                timeline.mark("database copied");
                copy_ran_ = true;
            } catch (...) {
                copy_error_ = std::current_exception();
            }
            // A read transaction: nothing to keep.
            source_.close();
        }));
        checking_->start();
        copying_->start();
    }
    ~DatabaseCopy()
    {
        copying_->wait();
        checking_->wait();
    }
    DatabaseCopy(const DatabaseCopy&) = delete;
    DatabaseCopy& operator=(const DatabaseCopy&) = delete;

    // Waits for the copy and raises when it failed; whether the copy exists.
    bool copied()
    {
        copying_->wait();
        if (copy_error_)
            std::rethrow_exception(copy_error_);
        if (!copy_ran_)
            throw SqlError(SQLITE_ERROR, SQLITE_ERROR, QStringLiteral("数据库复制未能进行"));
        return QFileInfo::exists(dst_);
    }

    // The quick check of the pages copied, "ok" when sound; waits for it. Raises when it could
    // not be run.
    QString check()
    {
        copied();
        checking_->wait();
        if (checked_)
            return check_;
        if (!check_error_.isEmpty() || !check_ran_)
            throw SqlError(SQLITE_ERROR, SQLITE_ERROR, QStringLiteral("数据库检查未完成：%1").arg(check_error_));
        if (!checkers_.empty()) {
            for (Connection& c : checkers_)
                c.rollback();
            checkers_.clear();
        } else {
            // Nothing writes to the copy.
            check_ = quick_check_file(dst_, quick_check_connections());
        }
        checked_ = true;
        return check_;
    }

private:
    // Copies the state the source's read transaction reads to the snapshot.
    void copy(const QString& src, qint64 pages, bool whole_file)
    {
        const WritebackPump pump(dst_, WritebackPump::Scope::File);
        // The live file's bytes only through the source's own descriptor (see read_file).
        if (whole_file)
            copy_bytes_with_metadata([this](char* buffer, qint64 offset, qint64 max) { return source_.read_file(offset, buffer, max); },
                                     src, dst_);
        Connection target = Connection::open(dst_);
        if (!whole_file) {
            // The copy is flushed with the rest of the snapshot before it is published and thrown
            // away when anything fails, so it needs no journal or flush of its own.
            target.exec(QStringLiteral("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF"));
            sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source_.handle(), "main");
            if (!backup)
                target.fail(sqlite3_errcode(target.handle()));
            // The source's read transaction is open, so one step copies all of it.
            const int rc = sqlite3_backup_step(backup, -1);
            const int finish = sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                throw SqlError(rc & 0xff, rc, QStringLiteral("数据库复制未完成：%1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
            if (finish != SQLITE_OK)
                target.fail(finish);
        }
        target.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        const qint64 copied = target.scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
        if (copied != pages)
            throw SqlError(SQLITE_CORRUPT, SQLITE_CORRUPT, QStringLiteral("数据库副本不完整：%1 页中只有 %2 页").arg(pages).arg(copied));
        target.close();
    }

    const QString dst_;
    Connection source_;
    std::vector<Connection> checkers_;
    std::unique_ptr<QThread> checking_;
    std::unique_ptr<QThread> copying_;
    std::exception_ptr copy_error_;
    QString check_;
    QString check_error_;
    bool checked_ = false;
    // Set by the threads when they ran to their end: a thread that could not start did nothing.
    bool copy_ran_ = false;
    bool check_ran_ = false;
};

void _db_stats(const QString& db_path, Manifest& m)
{
    try {
        Connection c = Connection::open(db_path, Connection::Mode::ReadOnly);
        for (const char* table : {"customers", "products"}) {
            std::optional<qint64> count;
            try {
                count = c.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)).toLongLong();
            } catch (const SqlError&) {
                // a table that cannot be counted stays null
            }
            (qstrcmp(table, "customers") == 0 ? m.customers : m.products) = count;
        }
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "统计快照数据库失败：%s", e.what());
    }
}

// A snapshot never follows a link: one in the data folder may lead anywhere (a file of another
// program, a whole folder elsewhere), and whatever a snapshot holds, a restore puts back as the
// shop's own. Links are left out, each with a log line.
void skip_link(const QString& path)
{
    qCWarning(lc_backup, "备份跳过链接 %s：链接指向的内容不属于数据目录，不备份", qUtf8Printable(path));
}

// Whether `path` inside the data folder `base` is reached through a link: the path itself or a
// folder between `base` and it. A path outside `base` (an output folder set elsewhere) is not
// examined.
bool reached_through_link(const QString& base, const QString& path)
{
    const QString root = QDir::cleanPath(base);
    QString p = QDir::cleanPath(path);
    if (!p.startsWith(root + QLatin1Char('/')))
        return false;
    for (; p.size() > root.size(); p = QFileInfo(p).path()) {
        if (lstat_of(p).is_link)
            return true;
    }
    return false;
}

// Copies the files directly inside `src_dir` of the data folder `base` (subfolders not entered,
// links not followed).
QStringList _copy_named_files(const QString& base, const QString& src_dir, const QString& dst_dir)
{
    QStringList names;
    if (!stat_of(src_dir).is_dir)
        return names;
    if (reached_through_link(base, src_dir)) {
        skip_link(src_dir);
        return names;
    }
    for (const DirEntry& e : list_dir(src_dir)) {
        const FileStat st = lstat_of(e.path);
        if (st.is_link)
            skip_link(e.path);
        if (!st.is_file)
            continue;
        make_dirs(dst_dir);
        const QString dst = join(dst_dir, e.name);
        try {
            copy_file_with_metadata(e.path, dst);
            names << e.name;
        } catch (const std::exception& err) {
            discard_file(dst);
            qCWarning(lc_backup, "复制 %s 失败：%s", qUtf8Printable(e.path), err.what());
        }
    }
    return names;
}

// What the mirrors of one snapshot share: the previous snapshot and the identities of the live
// files its copies were made from, the index being filled for this one, and the folders never
// to enter (the backup folder, the snapshot being written).
struct MirrorRun {
    QString base;   // the data folder: links on the way from it are not followed
    QString previous;
    MirrorIndex previous_index;
    MirrorIndex index;
    QStringList skip;
    qint64 settled_before_ns = 0;   // files changed since are not trusted to stay unchanged
};

// Copies the tree of `src_dir` into `rel_root` of the snapshot `snap`. A file whose identity
// (device, inode, size, modification and change time) is the one recorded when the previous
// snapshot copied it shares that snapshot's copy through a hard link; nothing is ever linked to
// a live file, and no link of the tree is followed. A failure ends the tree (logged); returns the
// count.
qint64 _mirror_tree(const QString& src_dir, const QString& snap, const QString& rel_root, MirrorRun& run)
{
    const QString dst_dir = join(snap, rel_root);
    qint64 count = 0;
    if (reached_through_link(run.base, src_dir)) {
        skip_link(src_dir);
        return count;
    }
    QString made;   // the folder last created: the walk takes a folder's files one after another
    try {
        const auto enter = [&](const QString& rel) {
            const QString dir = rel.isEmpty() ? src_dir : join(src_dir, rel);
            return rel.isEmpty() || std::none_of(run.skip.begin(), run.skip.end(), [&](const QString& s) { return is_inside(dir, s); });
        };
        walk_tree(src_dir, enter, [&](const QString& rel, const DirEntry& e, const FileStat& s) {
            if (s.is_link)
                skip_link(e.path);
            if (!s.is_file)
                return;
            const QString rel_file = rel.isEmpty() ? e.name : join(rel, e.name);
            const QString key = join(rel_root, rel_file);
            const QString dest_dir = rel.isEmpty() ? dst_dir : join(dst_dir, rel);
            if (dest_dir != made) {
                make_dirs(dest_dir);
                made = dest_dir;
            }
            const QString dest = join(dest_dir, e.name);
            const QString identity = identity_of(s);
            bool done = false;
            if (!run.previous.isEmpty() && run.previous_index.value(key) == identity) {
                const QString earlier = join(run.previous, key);
                const FileStat c = lstat_of(earlier);
                if (c.is_file && c.size == s.size && c.mtime_ns == s.mtime_ns) {
                    try {
                        make_hard_link(earlier, dest);
                        done = true;
                    } catch (const FileError&) {
                        // copied below
                    }
                }
            }
            if (!done) {
                try {
                    copy_file_with_metadata(e.path, dest);
                } catch (...) {
                    discard_file(dest);
                    throw;
                }
            }
            // The identity read before the copy: a change during the copy moves the change time,
            // so the next snapshot copies the file again.
            if (s.ctime_ns < run.settled_before_ns)
                run.index.insert(key, identity);
            ++count;
        });
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "镜像目录 %s 失败：%s", qUtf8Printable(src_dir), e.what());
    }
    return count;
}

qint64 realtime_ns()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

QString partial_suffix() { return QStringLiteral(".partial-%1").arg(::getpid()); }

// Work folders of snapshots being made or deleted whose process is gone (or of an earlier
// failure of this one).
void clear_stale_partials(const QString& root)
{
    for (const DirEntry& e : list_dir(root)) {
        qsizetype dot = -1;
        qsizetype tag = 0;
        for (const QLatin1String t : {QLatin1String(".partial-"), QLatin1String(".deleting-")}) {
            if ((dot = e.name.indexOf(t)) >= 0) {
                tag = t.size();
                break;
            }
        }
        if (dot < 0 || !is_snapshot_dir_name(e.name.left(dot)))
            continue;
        bool ok = false;
        const qint64 pid = e.name.mid(dot + tag).toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const bool alive = pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
        if (!alive)
            remove_tree(e.path);
    }
}

// What tells the state of the live database `db` apart: the identity of the file and that of its
// write-ahead log (a log without frames counts as none). Read before the copy's read transaction
// begins, so that any commit after it moves one of them. Empty when either changed too recently
// (`settled_before_ns`) for an unchanged identity to prove unchanged contents.
QString database_identity(const QString& db, qint64 settled_before_ns)
{
    const FileStat file = lstat_of(db);
    if (!file.is_file || file.ctime_ns >= settled_before_ns)
        return {};
    // Each connection that opens the log may give it its owner again, which moves its change
    // time: the log goes by its modification time, which every frame written moves.
    const FileStat log = lstat_of(db + QStringLiteral("-wal"));
    if (!log.exists || (log.is_file && log.size == 0))
        return identity_of(file) + QStringLiteral(" | -");
    if (!log.is_file || log.mtime_ns >= settled_before_ns)
        return {};
    return identity_of(file) + QStringLiteral(" | %1 %2 %3 %4").arg(log.device).arg(log.inode).arg(log.size).arg(log.mtime_ns);
}

// Gives the snapshot being written at `copy` the database copy of the previous snapshot when the
// live database is certainly the one that copy was taken from (`identity` as recorded then) and
// that copy passed its checks (its full check may still be to come). Snapshots are never written
// after they are published, so the shared file stays what it was. Returns the full check's
// recorded result ("ok" or empty while not yet run), or nothing when the copy has to be made.
std::optional<QString> share_database(const MirrorRun& run, const QString& identity, const QString& copy)
{
    const QString key = QString::fromLatin1(DB_FILE_NAME);
    if (identity.isEmpty() || run.previous.isEmpty() || run.previous_index.value(key) != identity)
        return std::nullopt;
    const QString earlier = join(run.previous, key);
    const QString recorded = recorded_integrity(run.previous);
    if (!lstat_of(earlier).is_file || (!recorded.isEmpty() && recorded != QLatin1String("ok")))
        return std::nullopt;
    try {
        make_hard_link(earlier, copy);
    } catch (const FileError& e) {
        qCInfo(lc_backup, "数据库副本无法共用，改为复制：%s", e.what());
        return std::nullopt;
    }
    return recorded;
}

// The first free snapshot name in `root`: the time text, then "_2", "_3"...
QString free_snapshot_name(const QString& root, const QString& stamp, int* counter)
{
    QString name = stamp;
    while (lstat_of(join(root, name)).exists)
        name = QStringLiteral("%1_%2").arg(stamp).arg((*counter)++);
    return name;
}

// The newest complete snapshot of `root` that recorded the identities of its mirrored files:
// a new snapshot may share its copies.
QString previous_snapshot(const QString& root)
{
    QList<DirEntry> entries = list_dir(root);
    std::reverse(entries.begin(), entries.end());
    for (const DirEntry& e : std::as_const(entries))
        if (is_snapshot_dir_name(e.name) && lstat_of(e.path).is_dir
            && lstat_of(join(e.path, QString::fromLatin1(MANIFEST_NAME))).is_file
            && lstat_of(join(e.path, QString::fromLatin1(MIRROR_INDEX_NAME))).is_file)
            return e.path;
    return {};
}

}  // namespace

void backup_detail::set_settle_window_start(std::optional<qint64> changed_from_ns)
{
    g_settle_window_start = changed_from_ns.value_or(0);
}

bool BackupService::_has_content(const QString& snap)
{
    for (const DirEntry& e : list_dir(snap)) {
        const FileStat st = lstat_of(e.path);
        if (st.is_dir) {
            if (_has_content(e.path))
                return true;
        } else if (e.name != QLatin1String(MANIFEST_NAME)) {
            return true;
        }
    }
    return false;
}

namespace {

std::mutex g_no_room_mutex;
DamageNotice g_no_room_notice;
bool g_no_room_told = false;   // this run, since the last snapshot that was made

// Whether `e` says the disk is full, whatever words were put around it.
bool no_room(const std::exception& e)
{
    if (const auto file = find_cause<FileError>(e))
        return file->disk_full();
    if (const auto sql = find_cause<SqlError>(e))
        return sql->disk_full();
    return false;
}

QString no_room_text(const QString& root)
{
    return QStringLiteral("备份文件夹所在的磁盘空间不足，没能生成备份：请清理这个磁盘上不用的文件（或清空回收站），"
                          "或在「备份和恢复」里把备份位置换到空间足够的磁盘。\n备份文件夹：%1")
        .arg(QDir::toNativeSeparators(root));
}

void room_again()
{
    std::lock_guard lock(g_no_room_mutex);
    g_no_room_told = false;
}

}  // namespace

void tell_missed_snapshot(const SnapshotMiss& miss)
{
    if (miss.why != SnapshotMiss::Why::NoRoom)
        return;
    const QString& root = miss.backup_dir;
    DamageNotice notice;
    {
        std::lock_guard lock(g_no_room_mutex);
        if (std::exchange(g_no_room_told, true))
            return;
        notice = g_no_room_notice;
    }
    const QString text =
        QStringLiteral("备份文件夹所在的磁盘空间不足，这次修改之前的自动备份没能做成（修改本身不受影响）。"
                       "腾出空间之前，之后的自动备份也都做不成，万一数据出错将没有新的备份可以退回。\n\n"
                       "请清理这个磁盘上不用的文件（或清空回收站），或在「设置」→「备份和恢复」里把备份位置换到空间足够的磁盘。\n\n"
                       "备份文件夹：%1")
            .arg(QDir::toNativeSeparators(root));
    if (notice)
        notice(text);
    else
        qCWarning(lc_backup, "%s", qUtf8Printable(text));
}

void set_no_room_notice(DamageNotice notice)
{
    std::lock_guard lock(g_no_room_mutex);
    g_no_room_notice = std::move(notice);
    g_no_room_told = false;
}

std::optional<QString> BackupService::create_snapshot(const std::optional<QString>& backup_dir,
                                                      std::optional<bool> include_output,
                                                      std::optional<bool> include_images, std::optional<int> keep,
                                                      const QStringList& spare, SnapshotMiss* miss) const noexcept
{
    try {
        std::lock_guard lock(service_mutex());
        // A data folder half restored is no state to keep, nor one retention may keep instead of
        // a whole one.
        if (restore_unsettled(base)) {
            qCWarning(lc_backup, "上次的恢复还没有处理完，暂不备份");
            if (miss)
                *miss = {SnapshotMiss::Why::Failed, QStringLiteral("上次中断的恢复还没有处理完，处理好之前不做备份"), {}};
            return std::nullopt;
        }
        return create_snapshot_locked(backup_dir, include_output, include_images, keep, spare, false, miss);
    } catch (...) {
        if (miss)
            *miss = {SnapshotMiss::Why::Failed, QStringLiteral("出现意外错误（详见日志）"), {}};
        return std::nullopt;
    }
}

std::optional<QString> BackupService::create_snapshot_locked(const std::optional<QString>& backup_dir,
                                                             std::optional<bool> include_output,
                                                             std::optional<bool> include_images,
                                                             std::optional<int> keep, const QStringList& spare,
                                                             bool keep_damaged, SnapshotMiss* miss) const noexcept
{
    if (miss)
        *miss = {};
    QString work;
    QString root;
    try {
        Timeline timeline("snapshot");
        const BackupOptions options = _backup_settings();
        const bool with_output = include_output.value_or(options.include_output);
        const bool with_images = include_images.value_or(options.include_images);
        const int keep_count = keep.value_or(options.keep);

        root = resolve_backup_dir(backup_dir);
        make_dirs(root);
        clear_stale_partials(root);
        const qint64 started_ns = realtime_ns();
        const QString stamp = _stamp_now();
        int counter = 2;
        QString name = free_snapshot_name(root, stamp, &counter);
        work = join(root, name + partial_suffix());
        make_dirs(work);

        Manifest m;
        m.created_at = _stamp_now();
        try {
            m.app_version = get_version();
        } catch (...) {
            m.app_version.clear();
        }

        MirrorRun run;
        run.base = base;
        run.previous = previous_snapshot(root);
        if (!run.previous.isEmpty())
            run.previous_index = read_mirror_index(run.previous);
        const qint64 window_start = g_settle_window_start.load();
        run.settled_before_ns = window_start ? window_start : started_ns - SETTLE_NS;

        const QString db_copy = join(work, QString::fromLatin1(DB_FILE_NAME));
        QString db_identity;
        bool db_shared = false;
        std::optional<DatabaseCopy> pending_db;
        if (lstat_of(db_file).exists) {
            db_identity = database_identity(db_file, run.settled_before_ns);
            if (const std::optional<QString> recorded = share_database(run, db_identity, db_copy)) {
                db_shared = true;
                if (!recorded->isEmpty())
                    m.integrity = *recorded;
            } else {
                pending_db.emplace(db_file, db_copy, timeline);
            }
        }

        for (const char* file : {"company.json", "settings.ini"}) {
            const QString src = join(config_dir, QString::fromLatin1(file));
            if (!QFileInfo::exists(src))
                continue;
            if (reached_through_link(base, src)) {
                skip_link(src);
                continue;
            }
            const QString dst_dir = join(work, QStringLiteral("config"));
            make_dirs(dst_dir);
            copy_file_with_metadata(src, join(dst_dir, QString::fromLatin1(file)));
            m.config << QString::fromLatin1(file);
        }

        m.seals = _copy_named_files(base, seals_dir, join(work, QStringLiteral("seals")));
        m.logos = _copy_named_files(base, logos_dir, join(work, QStringLiteral("logos")));
        m.templates = _copy_named_files(base, templates_dir, join(work, QStringLiteral("templates")));
        timeline.mark("files copied");

        // The copies of the pictures and documents go to the disk while the next ones are made.
        std::optional<WritebackPump> pump;
        if ((with_images && stat_of(images_dir).is_dir) || with_output)
            pump.emplace(work, WritebackPump::Scope::Volume);
        // Never walk into the backup folder itself, should it lie inside a mirrored tree.
        run.skip = QStringList{root, work};
        if (with_images && stat_of(images_dir).is_dir)
            m.images = _mirror_tree(images_dir, work, QStringLiteral("images/products"), run);
        const QString out = output_dir();
        if (with_output && stat_of(out).is_dir)
            m.outputs = _mirror_tree(out, work, QStringLiteral("output"), run);
        timeline.mark("pictures and documents copied");
        // Everything but the database copy (and the journal it has while it is made) and the
        // mirror index is in place: its size is taken while the copy, the check and the flushes
        // may still run. Each file of a snapshot is a copy or a link of its own, so the parts add
        // up to the size of the whole.
        const auto database_file = [](const DirEntry& e) { return e.name.startsWith(QLatin1String(DB_FILE_NAME)); };
        qint64 size_before_index = 0;
        for (const DirEntry& e : list_dir(work)) {
            if (database_file(e))
                continue;
            const FileStat st = lstat_of(e.path);
            size_before_index += st.is_dir ? disk_usage(e.path) : st.size;
        }
        timeline.mark("sized");
        pump.reset();
        timeline.mark("their pump stopped");

        const bool db_copied = db_shared || (pending_db && pending_db->copied());
        for (const DirEntry& e : list_dir(work))
            if (database_file(e))
                size_before_index += lstat_of(e.path).size;

        // The quick check of the database copy ran beside the rest.
        if (db_copied) {
            const QString check = db_shared ? QStringLiteral("ok") : pending_db->check();
            pending_db.reset();
            timeline.mark("check joined");
            if (check != QLatin1String("ok")) {
                // The pages copied are the live file's own: the live file is damaged.
                qCWarning(lc_backup, "数据库文件已损坏：%s", qUtf8Printable(check));
                // A snapshot taken before a restore keeps the damaged data to go back to;
                // any other is refused, so that retention keeps the sound ones.
                if (!keep_damaged) {
                    report_damage(Damage::Structure, root);
                    throw UserError(QStringLiteral("数据库文件已损坏，这次没有生成新的备份，原有的备份没有受到影响"));
                }
                m.integrity = check;
            } else if (!db_identity.isEmpty()) {
                run.index.insert(QString::fromLatin1(DB_FILE_NAME), db_identity);
            }
            _db_stats(db_copy, m);
            m.db_present = true;
            timeline.mark("counted");
        }
        pending_db.reset();
        write_mirror_index(work, run.index);
        timeline.mark("index written");
        // Mirrors never share storage with live files, so the snapshot is a copy throughout.
        m.link_mode = QStringLiteral("copy");

        const FileStat index = lstat_of(join(work, QString::fromLatin1(MIRROR_INDEX_NAME)));
        m.size = size_before_index + (index.is_file ? index.size : 0);
        write_file_synced(join(work, QString::fromLatin1(MANIFEST_NAME)), m.to_json().toUtf8());
        timeline.mark("manifest written");

        if (!_has_content(work)) {
            remove_tree(work);
            return std::nullopt;
        }

        // Everything reaches the disk before the snapshot gets its listed name.
        sync_volume(work);
        timeline.mark("flushed");
        QString final_path;
        for (;;) {
            final_path = join(root, name);
            try {
                rename_no_replace(work, final_path);
                break;
            } catch (const FileError& e) {
                if (e.error_number() != EEXIST && e.error_number() != ENOTEMPTY)
                    throw;
                name = free_snapshot_name(root, stamp, &counter);
            }
        }
        work.clear();
        sync_dir(root);
        timeline.mark("published");

        prune(root, keep_count, QStringList(spare) << final_path);
        if (m.db_present && !m.integrity)
            schedule_full_check(final_path, root, m);
        room_again();
        return final_path;
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "备份失败（不影响数据保存）：%s", e.what());
        if (miss)
            *miss = no_room(e) ? SnapshotMiss{SnapshotMiss::Why::NoRoom, no_room_text(root), root}
                               : SnapshotMiss{SnapshotMiss::Why::Failed, describe(e), root};
    } catch (...) {
        qCWarning(lc_backup, "备份失败（不影响数据保存）：%s", "unknown error");
        if (miss)
            *miss = {SnapshotMiss::Why::Failed, QStringLiteral("出现意外错误（详见日志）"), {}};
    }
    if (!work.isEmpty())
        remove_tree(work);
    return std::nullopt;
}
