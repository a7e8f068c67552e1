// The full check of each new snapshot's database, run off the caller's thread, and the notices
// that tell the user the live database is damaged.
//
// A snapshot is accepted after a quick check of its database copy, which proves the copy whole
// but does not compare indexes with their tables; the full check does, and takes many times
// longer on a large shop. It runs here, one snapshot at a time (the newest waiting), and its
// result goes into the snapshot's manifest, where a restore finds it. Since the copy holds the
// live file's pages, damage found in it is damage of the live file.
#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <sqlite3.h>
#include <thread>
#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "base/prompt.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"

using namespace backup_detail;

namespace {

std::atomic<quint64> g_generation{0};
// Jobs taken up again at start-up: nothing tells which state of the live file their copy holds.
constexpr quint64 UNKNOWN_GENERATION = ~quint64(0);

struct Job {
    QString snap;
    QString root;
    quint64 device = 0;
    quint64 inode = 0;
    Manifest manifest;
    quint64 generation = 0;
};

// The snapshot whose database the last restore put in place (device and inode of its folder).
std::mutex g_restored_mutex;
QPair<quint64, quint64> g_restored_from{0, 0};

std::mutex g_gate_mutex;
std::function<void(const QString&)> g_gate;

void pass_gate(const QString& snap)
{
    std::function<void(const QString&)> gate;
    {
        std::lock_guard lock(g_gate_mutex);
        gate = g_gate;
    }
    if (gate)
        gate(snap);
}

// Checks one snapshot after another, in the order they were made, on a plain thread of its own
// (it owns no Qt object, so nothing it makes belongs to another thread). Every snapshot waiting
// is kept; one the program did not live to check keeps no result and is taken up at the next
// start.
class SnapshotChecker {
public:
    ~SnapshotChecker() { stop(); }

    void submit(Job job, bool first)
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Job& j) { return j.snap == job.snap; }),
                     queue_.end());
        if (first)
            queue_.push_front(std::move(job));
        else
            queue_.push_back(std::move(job));
        if (!thread_.joinable()) {
            finished_ = false;
            thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

    // Moves the waiting check of `snap` to the front; false when none waits or runs.
    bool prioritize(const QString& snap)
    {
        std::lock_guard lock(mutex_);
        if (busy_ && current_snap_ == snap)
            return true;
        const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return j.snap == snap; });
        if (it == queue_.end())
            return false;
        Job job = std::move(*it);
        queue_.erase(it);
        queue_.push_front(std::move(job));
        return true;
    }

    void wait_idle()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

    void stop()
    {
        std::thread thread;
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            queue_.clear();
            wake_.notify_all();
            // An interrupt reaching the connection just before its check starts is lost: repeat
            // it until the thread is done.
            while (thread_.joinable() && !finished_) {
                if (current_)
                    sqlite3_interrupt(current_);
                done_.wait_for(lock, std::chrono::milliseconds(50));
            }
            thread = std::move(thread_);
        }
        if (thread.joinable())
            thread.join();
        std::lock_guard lock(mutex_);
        stopping_ = false;
        idle_.notify_all();
    }

private:
    void run()
    {
#ifdef Q_OS_LINUX
        // Behind everything the user waits for.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    break;
                job = std::move(queue_.front());
                queue_.pop_front();
                busy_ = true;
                current_snap_ = job.snap;
            }
            try {
                check(job);
            } catch (const std::exception& e) {
                qCWarning(lc_backup, "校验备份 %s 出错：%s", qUtf8Printable(job.snap), e.what());
            } catch (...) {
                qCWarning(lc_backup, "校验备份 %s 出错：%s", qUtf8Printable(job.snap), "unknown error");
            }
            std::lock_guard lock(mutex_);
            busy_ = false;
            current_snap_.clear();
            idle_.notify_all();
        }
        std::lock_guard lock(mutex_);
        busy_ = false;
        finished_ = true;
        idle_.notify_all();
        done_.notify_all();
    }

    bool stopping() const
    {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void check(const Job& job)
    {
        QString result;
        try {
            Connection c = Connection::open(join(job.snap, QString::fromLatin1(DB_FILE_NAME)), Connection::Mode::ReadOnly);
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
                current_ = c.handle();
            }
            const auto clear = qScopeGuard([this] {
                std::lock_guard lock(mutex_);
                current_ = nullptr;
            });
            use_check_cache(c);
            result = run_check(c, false);
        } catch (const std::exception& e) {
            if (stopping())
                return;
            if (gone(job))
                qCInfo(lc_backup, "备份 %s 在校验前已被删除", qUtf8Printable(job.snap));
            else
                qCWarning(lc_backup, "校验备份数据库 %s 失败：%s", qUtf8Printable(job.snap), e.what());
            return;
        }
        if (stopping())
            return;
        pass_gate(job.snap);
        if (!record(job, result))
            return;
        if (!speaks_of_live_file(job))
            return;
        if (result == QLatin1String("ok")) {
            report_sound();
            return;
        }
        qCWarning(lc_backup, "备份 %s 的数据库完整性检查未通过：%s", qUtf8Printable(job.snap), qUtf8Printable(result));
        report_damage(Damage::Index, job.root, job.snap);
    }

    // The copy is of the live file as it is now: no restore replaced it since the copy was taken,
    // or the last restore put this very copy in place.
    static bool speaks_of_live_file(const Job& job)
    {
        if (job.generation == g_generation.load())
            return true;
        std::lock_guard lock(g_restored_mutex);
        return g_restored_from == QPair<quint64, quint64>(job.device, job.inode);
    }

    // Whether the snapshot folder was removed (retention, the user) or another snapshot took its
    // name since the check was scheduled. A folder without its manifest is being removed.
    static bool gone(const Job& job)
    {
        const FileStat st = lstat_of(job.snap);
        return !st.is_dir || st.device != job.device || st.inode != job.inode
               || !lstat_of(join(job.snap, QString::fromLatin1(MANIFEST_NAME))).is_file;
    }

    // Writes the result into the manifest of the snapshot, unless the folder is gone or another
    // snapshot took its name meanwhile (false then).
    static bool record(const Job& job, const QString& result)
    {
        std::lock_guard lock(service_mutex());
        const QString file = join(job.snap, QString::fromLatin1(MANIFEST_NAME));
        if (gone(job)) {
            qCInfo(lc_backup, "备份 %s 在校验期间已被删除", qUtf8Printable(job.snap));
            return false;
        }
        Manifest m = job.manifest;
        m.integrity = result;
        try {
            atomic_write_bytes(file, m.to_json().toUtf8());
            return true;
        } catch (const std::exception& e) {
            // The folder may be removed from outside the service while the result is written.
            const auto* f = dynamic_cast<const FileError*>(&e);
            if ((f && f->not_found()) || gone(job))
                qCInfo(lc_backup, "备份 %s 在记录校验结果时已被删除", qUtf8Printable(job.snap));
            else
                qCWarning(lc_backup, "记录备份校验结果 %s 失败：%s", qUtf8Printable(file), e.what());
            return false;
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::condition_variable done_;
    std::deque<Job> queue_;
    std::thread thread_;
    QString current_snap_;
    bool busy_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    sqlite3* current_ = nullptr;
};

SnapshotChecker& checker()
{
    static SnapshotChecker instance;
    static const bool registered = [] {
        // Stopped while the application still exists; the static itself goes after it.
        if (QCoreApplication::instance())
            qAddPostRoutine(stop_snapshot_checks);
        return true;
    }();
    Q_UNUSED(registered);
    return instance;
}

// ---- notices ------------------------------------------------------------------------------------

std::mutex g_notice_mutex;
DamageNotice g_notice;
// Kinds told this run: what the data folder's record says, or all that is known when the record
// cannot be read or written.
bool g_told[2] = {false, false};

const char* kind_name(Damage kind) { return kind == Damage::Index ? "index" : "structure"; }

// The damage the user was told of is kept in the data folder, one kind a line, so that it is
// told once for each damaged state of the file rather than at every start; it goes once the
// database is found sound or replaced.
QString told_record() { return join(join(ensure_writable_layout(), QStringLiteral("data")), QStringLiteral("damage_told")); }

QStringList told_kinds(const QString& record)
{
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The newest snapshot of `root` with its manifest, as its display time; empty when none.
QString newest_snapshot_time(const QString& root)
{
    try {
        QList<DirEntry> entries = list_dir(root);
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            if (is_snapshot_dir_name(it->name) && lstat_of(join(it->path, QString::fromLatin1(MANIFEST_NAME))).is_file)
                return _dir_stamp_to_text(it->name);
    } catch (const std::exception&) {
        // a folder that cannot be listed names no snapshot
    }
    return {};
}

QString damage_text(Damage kind, const QString& root, const QString& snap)
{
    if (kind == Damage::Index) {
        const QString when = _dir_stamp_to_text(snap.section(QLatin1Char('/'), -1));
        return QStringLiteral(
                   "检查备份时发现：数据库文件的索引有损坏，但记录本身完好。程序和自动备份照常工作，"
                   "只是个别查找、排序或统计可能不准确。\n\n"
                   "修复办法：打开「设置」→「备份和恢复」→「恢复备份」，选最新的备份（%1 或更晚的）恢复。"
                   "它含有那时的全部数据，恢复时程序会自动重建损坏的索引。\n\n备份位置：%2")
            .arg(when, root);
    }
    const QString newest = newest_snapshot_time(root);
    const QString what_to_do =
        newest.isEmpty()
            ? QStringLiteral("目前没有可用的备份。请不要删除或改动数据文件夹，尽快联系技术支持。")
            : QStringLiteral("请尽快打开「设置」→「备份和恢复」→「恢复备份」，恢复最近的备份（%1）；"
                             "在那之后录入的数据需要重新录入。如有疑问请联系技术支持。")
                  .arg(newest);
    return QStringLiteral("备份时发现：数据库文件已损坏，这次没有生成新的备份，原有的备份没有受到影响。\n\n%1\n\n备份位置：%2")
        .arg(what_to_do, root);
}

}  // namespace

namespace backup_detail {

void schedule_full_check(const QString& snap, const QString& root, const Manifest& manifest)
{
    const FileStat st = lstat_of(snap);
    if (!st.is_dir)
        return;
    checker().submit(Job{snap, root, st.device, st.inode, manifest, g_generation.load()}, false);
}

void report_damage(Damage kind, const QString& root, const QString& snap)
{
    DamageNotice notice;
    {
        std::lock_guard lock(g_notice_mutex);
        bool& told = g_told[kind == Damage::Index ? 0 : 1];
        if (told)
            return;
        told = true;
        try {
            const QString record = told_record();
            QStringList kinds = told_kinds(record);
            if (kinds.contains(QLatin1String(kind_name(kind))))
                return;
            kinds << QLatin1String(kind_name(kind));
            atomic_write_text(record, kinds.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        } catch (const std::exception& e) {
            qCWarning(lc_backup, "记录已提示的数据库损坏失败：%s", e.what());
        }
        notice = g_notice;
    }
    const QString text = damage_text(kind, root, snap);
    if (notice)
        notice(text);
    else
        qCWarning(lc_backup, "%s", qUtf8Printable(text));
}

void report_sound()
{
    std::lock_guard lock(g_notice_mutex);
    g_told[0] = g_told[1] = false;
    try {
        const QString record = told_record();
        if (lstat_of(record).exists)
            remove_file(record);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "清除数据库损坏记录失败：%s", e.what());
    }
}

void database_replaced(const QString& snap)
{
    ++g_generation;
    const FileStat st = lstat_of(snap);
    {
        std::lock_guard lock(g_restored_mutex);
        g_restored_from = {st.device, st.inode};
    }
    report_sound();
}

void check_restored(const QString& snap)
{
    const FileStat st = lstat_of(snap);
    // A snapshot restored before its check ran: the check now speaks of the live file, so it goes
    // first.
    if (st.is_dir && recorded_integrity(snap).isEmpty() && !checker().prioritize(snap))
        if (const std::optional<Manifest> m = manifest_to_rewrite(snap))
            checker().submit(Job{snap, QFileInfo(snap).path(), st.device, st.inode, *m, UNKNOWN_GENERATION}, true);
}

}  // namespace backup_detail

void set_damage_notice(DamageNotice notice)
{
    std::lock_guard lock(g_notice_mutex);
    g_notice = std::move(notice);
    // A new notice is a new run: the data folder's record says what the user was told.
    g_told[0] = g_told[1] = false;
}

void wait_for_snapshot_checks() { checker().wait_idle(); }

void resume_snapshot_checks(const std::optional<QString>& backup_dir)
{
    try {
        const QString root = resolve_backup_dir(backup_dir);
        if (!stat_of(root).is_dir)
            return;
        QList<DirEntry> entries = list_dir(root);
        // The newest first: the one a restore most likely takes.
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            const FileStat st = lstat_of(it->path);
            if (!is_snapshot_dir_name(it->name) || !st.is_dir || !lstat_of(join(it->path, QString::fromLatin1(DB_FILE_NAME))).is_file
                || !recorded_integrity(it->path).isEmpty())
                continue;
            if (const std::optional<Manifest> m = manifest_to_rewrite(it->path))
                checker().submit(Job{it->path, root, st.device, st.inode, *m, UNKNOWN_GENERATION}, false);
        }
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "查找未校验的备份失败：%s", e.what());
    }
}

void set_snapshot_check_gate(std::function<void(const QString& snap)> gate)
{
    std::lock_guard lock(g_gate_mutex);
    g_gate = std::move(gate);
}

void stop_snapshot_checks() { checker().stop(); }
