// The full check of each new snapshot's database, run off the caller's thread, and the notices
// that tell the user the live database is damaged.
//
// A snapshot is accepted after a quick check of its database copy, which proves the copy whole
// but does not compare indexes with their tables; the full check does, and takes many times
// longer on a large shop. It runs here, one snapshot at a time (the newest waiting), and its
// result goes into the snapshot's manifest, where a restore finds it. Since the copy holds the
// live file's pages, damage found in it is damage of the live file.
#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <exception>
#include <sqlite3.h>

#include "database/sqlite_db.h"
#include "database/sqlite_manager.h"
#include "services/backup_service.h"
#include "services/backup_service_p.h"
#include "utils/platform/file_layer.h"
#include "utils/prompt.h"
#include "utils/platform/runtime_paths.h"

using namespace backup_detail;

namespace {

std::atomic<quint64> g_generation{0};

struct Job {
    QString snap;
    QString root;
    quint64 device = 0;
    quint64 inode = 0;
    Manifest manifest;
    quint64 generation = 0;
};

class SnapshotChecker : public QThread {
public:
    ~SnapshotChecker() override { stop(); }

    void submit(Job job)
    {
        QMutexLocker lock(&mutex_);
        if (stopped_)
            return;
        pending_ = std::move(job);
        wake_.wakeAll();
        if (!isRunning()) {
            start();
            setPriority(QThread::LowPriority);
        }
    }

    void wait_idle()
    {
        QMutexLocker lock(&mutex_);
        while (!stopped_ && (pending_ || busy_))
            idle_.wait(&mutex_);
    }

    void stop()
    {
        {
            QMutexLocker lock(&mutex_);
            stopped_ = true;
            pending_.reset();
            requestInterruption();
            wake_.wakeAll();
            idle_.wakeAll();
        }
        // An interrupt reaching the connection just before its check starts is lost: repeat it
        // until the thread is gone.
        while (!wait(50)) {
            QMutexLocker lock(&mutex_);
            if (current_)
                sqlite3_interrupt(current_);
        }
    }

protected:
    void run() override
    {
        try {
            for (;;) {
                Job job;
                {
                    QMutexLocker lock(&mutex_);
                    while (!pending_ && !isInterruptionRequested())
                        wake_.wait(&mutex_);
                    if (isInterruptionRequested())
                        return;
                    job = std::move(*pending_);
                    pending_.reset();
                    busy_ = true;
                }
                check(job);
                QMutexLocker lock(&mutex_);
                busy_ = false;
                idle_.wakeAll();
            }
        } catch (const std::exception& e) {
            qCWarning(lc_backup, "备份校验线程出错：%s", e.what());
        } catch (...) {
            qCWarning(lc_backup, "备份校验线程出错：%s", "unknown error");
        }
        QMutexLocker lock(&mutex_);
        busy_ = false;
        idle_.wakeAll();
    }

private:
    // Clears the connection stop() may interrupt before the connection goes away.
    struct CurrentGuard {
        SnapshotChecker* self;
        ~CurrentGuard()
        {
            QMutexLocker lock(&self->mutex_);
            self->current_ = nullptr;
        }
    };

    void check(const Job& job)
    {
        QString result;
        try {
            Connection c = Connection::open(join(job.snap, QString::fromLatin1(DB_FILE_NAME)), Connection::Mode::ReadOnly);
            const CurrentGuard guard{this};
            {
                QMutexLocker lock(&mutex_);
                if (stopped_)
                    return;
                current_ = c.handle();
            }
            use_check_cache(c);
            result = run_check(c, false);
        } catch (const std::exception& e) {
            if (isInterruptionRequested())
                return;
            if (gone(job))
                qCInfo(lc_backup, "备份 %s 在校验前已被删除", qUtf8Printable(job.snap));
            else
                qCWarning(lc_backup, "校验备份数据库 %s 失败：%s", qUtf8Printable(job.snap), e.what());
            return;
        }
        if (isInterruptionRequested())
            return;
        record(job, result);
        if (result == QLatin1String("ok")) {
            report_sound();
            return;
        }
        qCWarning(lc_backup, "备份 %s 的数据库完整性检查未通过：%s", qUtf8Printable(job.snap), qUtf8Printable(result));
        // A restore since the copy was taken replaced the file the copy speaks of.
        if (job.generation == g_generation.load())
            report_damage(Damage::Index, job.root, job.snap);
    }

    // Whether the snapshot folder was removed (retention, the user) or another snapshot took its
    // name since the check was scheduled.
    static bool gone(const Job& job)
    {
        const FileStat st = lstat_of(job.snap);
        return !st.is_dir || st.device != job.device || st.inode != job.inode;
    }

    // Writes the result into the manifest of the snapshot, unless the folder is gone or another
    // snapshot took its name meanwhile.
    static void record(const Job& job, const QString& result)
    {
        std::lock_guard lock(service_mutex());
        if (gone(job))
            return;
        Manifest m = job.manifest;
        m.integrity = result;
        const QString file = join(job.snap, QString::fromLatin1(MANIFEST_NAME));
        const QString temp = join(job.snap, QStringLiteral(".manifest.rewrite"));
        try {
            write_file_synced(temp, m.to_json().toUtf8());
            rename_replace(temp, file);
        } catch (const std::exception& e) {
            discard_file(temp);
            // The folder may be removed from outside the service while the result is written.
            if (gone(job))
                qCInfo(lc_backup, "备份 %s 在记录校验结果时已被删除", qUtf8Printable(job.snap));
            else
                qCWarning(lc_backup, "记录备份校验结果 %s 失败：%s", qUtf8Printable(file), e.what());
        }
    }

    QMutex mutex_;
    QWaitCondition wake_;
    QWaitCondition idle_;
    std::optional<Job> pending_;
    bool busy_ = false;
    bool stopped_ = false;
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
bool g_told[2] = {false, false};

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
    checker().submit(Job{snap, root, st.device, st.inode, manifest, g_generation.load()});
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
}

void database_replaced()
{
    ++g_generation;
    report_sound();
}

}  // namespace backup_detail

void set_damage_notice(DamageNotice notice)
{
    std::lock_guard lock(g_notice_mutex);
    g_notice = std::move(notice);
}

void wait_for_snapshot_checks() { checker().wait_idle(); }

void stop_snapshot_checks() { checker().stop(); }
