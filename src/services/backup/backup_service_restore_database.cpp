// The database of a restore: the live file sealed (its log folded in, no other connection left),
// and the snapshot's copy staged beside it, checked and made the program's own.
#include <QThread>
#include <sqlite3.h>

#include "database/store/ranking_lines.h"
#include "database/store/restore_carry.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service_restore_p.h"

namespace backup_detail {

void drop_sidecars(const QString& db_file)
{
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString path = db_file + QString::fromLatin1(suffix);
        if (!lstat_of(path).exists)
            continue;
        try {
            remove_file(path);
        } catch (const std::exception& e) {
            qCWarning(lc_backup, "删除 %s 失败：%s", qUtf8Printable(path), e.what());
        }
    }
}

void seal_wal(const QString& db_file, int busy_ms)
{
    if (!lstat_of(db_file).exists)
        return;
    bool busy = false;
    try {
        Connection c = Connection::open(db_file);
        sqlite3_busy_timeout(c.handle(), busy_ms);
        const QList<QVariantMap> rows = c.rows(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        busy = !rows.isEmpty() && rows.first().value(QStringLiteral("busy")).toInt() != 0;
        // Only a connection that is alone with the file gets it exclusively: any other one, of
        // this process or another, idle or not, would keep reading or writing the replaced file.
        c.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        try {
            c.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            c.exec(QStringLiteral("COMMIT"));
        } catch (const SqlError& e) {
            if (!e.busy())
                throw;
            busy = true;
        }
        c.close();
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "收尾数据库 WAL 时出错（改走兜底删除）：%s", e.what());
    }
    const FileStat wal = lstat_of(db_file + QStringLiteral("-wal"));
    if (busy || (wal.exists && wal.size > 0))
        throw UserError(IN_USE_TEXT);
}

SnapshotCheck::SnapshotCheck(const QString& source, Timeline& timeline)
{
    checking_.reset(QThread::create([this, source, &timeline] {
        if (lstat_of(source + QStringLiteral("-wal")).exists || lstat_of(source + QStringLiteral("-journal")).exists)
            return;
        try {
            timeline.mark("check start");
            result_ = quick_check_file(source, quick_check_connections());
            timeline.mark("check end");
        } catch (const std::exception& e) {
            qCInfo(lc_backup, "备份中的数据库 %s 改为检查副本：%s", qUtf8Printable(source), e.what());
        }
    }));
    checking_->start();
}

SnapshotCheck::~SnapshotCheck() { checking_->wait(); }

std::optional<QString> SnapshotCheck::result()
{
    checking_->wait();
    return result_;
}

StagedDatabase::StagedDatabase(const Replace& r, const QString& snap, SnapshotCheck& check, Timeline& timeline)
    : source_(r.source), staged_(r.staged()), snap_(snap), check_(check), timeline_(timeline)
{
    {
        const WritebackPump pump(staged_, WritebackPump::Scope::File);
        copy_file_with_metadata(source_, staged_);
    }
    timeline_.mark("database copied");
    {
        Connection c = Connection::open(staged_);
        c.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        c.close();
    }
    drop_sidecars(staged_);
    timeline_.mark("database staged");
}

void StagedDatabase::finish(QStringList& warnings)
{
    const std::optional<QString> checked = check_.result();
    timeline_.mark("check joined");
    const auto refuse = [&](const QString& why) {
        qCWarning(lc_backup, "备份中的数据库 %s 校验未通过：%s", qUtf8Printable(source_), qUtf8Printable(why));
        throw UserError(QStringLiteral("备份中的数据库已损坏，不能用它恢复：\n%1").arg(source_));
    };
    {
        const QString quick = checked ? *checked : quick_check_file(staged_, quick_check_connections());
        Connection c = Connection::open(staged_);
        if (quick != QLatin1String("ok"))
            refuse(quick);
        // A snapshot not yet checked costs only its quick check here: its full check runs in the
        // background and tells the user should the restored file's indexes be damaged.
        const QString recorded = recorded_integrity(snap_);
        if (!recorded.isEmpty() && recorded != QLatin1String("ok")) {
            use_check_cache(c);
            const QString full = run_check(c, false);
            if (full != QLatin1String("ok")) {
                qCWarning(lc_backup, "备份中的数据库 %s 索引有损坏，重建索引：%s", qUtf8Printable(source_), qUtf8Printable(full));
                try {
                    c.exec(QStringLiteral("REINDEX"));
                } catch (const SqlError& e) {
                    refuse(QString::fromUtf8(e.what()));
                }
                const QString again = run_check(c, false);
                if (again != QLatin1String("ok"))
                    refuse(again);
                warnings << QStringLiteral("备份中的数据库索引有损坏，恢复时已重建索引，记录完整。");
            }
        }
        c.close();
    }
    make_own();
    drop_sidecars(staged_);
}

// The file put in place is made the program's own: an identity of its own, so that it is told
// from the file it replaces (of which it may be a copy), and the program's change log of its
// sales lines (a snapshot of an earlier build holds another shape of it, or none), which the
// running program follows from then on. A copy that takes neither is restored as it is, and
// takes both when it is set up in place (set_up_placed_database).
void StagedDatabase::make_own()
{
    try {
        Connection c = Connection::open(staged_);
        c.exec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            ranking_lines::ensure_change_log(c);
        } catch (const SqlError& e) {
            qCWarning(lc_backup, "备份中的数据库 %s 的销售变更记录未能建立（放到位后按本版本的结构补建）：%s", qUtf8Printable(source_), e.what());
            c.rollback();
            c.exec(QStringLiteral("BEGIN IMMEDIATE"));
        }
        content_ = QStringLiteral("db:") + SQLiteManager::_renew_file_id(c);
        c.commit();
        c.close();
    } catch (const SqlError& e) {
        qCWarning(lc_backup, "备份中的数据库 %s 未能取得自己的标识：%s", qUtf8Printable(source_), e.what());
        content_.clear();
    }
}

void StagedDatabase::carry(const QString& live_db, const QString& base)
{
    try {
        Connection c = Connection::open(staged_);
        const restore_carry::Carried carried = restore_carry::carry_forward(c, live_db, base);
        c.close();
        qCInfo(lc_backup, "恢复保留了当前数据库的 %d 个已用单号和 %d 条文档索引", carried.numbers, carried.documents);
    } catch (const SqlError& e) {
        qCWarning(lc_backup, "恢复时未能保留当前数据库的已用单号和文档索引：%s", e.what());
        throw UserError(QStringLiteral("未能读出当前数据库里已经用过的单号（%1），为免恢复后重复开出同一个单号，已停止恢复。")
                            .arg(store_error_text(e)));
    }
    drop_sidecars(staged_);
}

void set_up_placed_database(const QString& base, QStringList& warnings)
{
    try {
        SQLiteManager::set_up(base);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "恢复的数据库未能转换为本版本的结构（下次启动时再试）：%s", e.what());
        warnings << QStringLiteral("恢复的数据来自较早的版本，没能转换成本版本的格式（%1），请关闭程序后重新打开。")
                        .arg(describe(e));
    }
}

}  // namespace backup_detail
