// Row counts and the backup trigger of the full-list saves.
#include <QFileInfo>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "settings/config_manager.h"

namespace {

// Decides whether a snapshot of the database should be taken and leaves the copying to a service
// installed at run time through set_snapshot_service. backup_database goes through its checks in
// order, takes its own copy of the service under the mutex, then calls it with the folder, the
// number of copies to keep and the force flag. Until a service is installed, a backup that passes
// the checks ends with an empty result.
std::mutex g_snapshot_mutex;
SnapshotService g_snapshot_service;

SnapshotService snapshot_service()
{
    std::lock_guard lock(g_snapshot_mutex);
    return g_snapshot_service;
}

void check_countable(const QString& table)
{
    // The name is pasted into the SQL text, because a table name cannot be a bound parameter, so
    // only listed names may get that far.
    if (!SQLiteManager::COUNTABLE_TABLES.contains(table))
        throw std::invalid_argument(QStringLiteral("不允许统计的表: %1").arg(table).toStdString());
}

}  // namespace

void set_snapshot_service(SnapshotService service)
{
    std::lock_guard lock(g_snapshot_mutex);
    g_snapshot_service = std::move(service);
}

qint64 SQLiteManager::count_rows(const QString& table_name) const
{
    check_countable(table_name);
    return with_conn([&](Connection& c) {
        return c.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table_name)).toLongLong();
    });
}

// Throws like count_rows for a table that is not in COUNTABLE_TABLES.
bool SQLiteManager::_table_empty(const QString& table_name) const { return count_rows(table_name) == 0; }

// Whether any business record exists. A shop that types its bill lines by hand has bills but no
// customers or products, and its bills must be backed up too.
bool SQLiteManager::_has_business_rows() const
{
    // EXISTS stops at the first row it finds, so the cost does not grow with the tables as
    // COUNT(*) would.
    return with_conn([](Connection& c) {
        return c.scalar(QStringLiteral(
                            "SELECT EXISTS(SELECT 1 FROM customers) OR EXISTS(SELECT 1 FROM products) "
                            "OR EXISTS(SELECT 1 FROM suppliers) OR EXISTS(SELECT 1 FROM bills) "
                            "OR EXISTS(SELECT 1 FROM purchases) OR EXISTS(SELECT 1 FROM expenses)"))
                   .toLongLong()
            != 0;
    });
}

bool SQLiteManager::is_backup_enabled() const
{
    try {
        return ConfigManager(base_dir).get_backup_settings(BACKUP_KEEP).enabled;
    } catch (const std::exception& e) {
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("读取备份开关失败，按启用处理：%1").arg(QString::fromUtf8(e.what()));
        // Unreadable settings count as enabled, so a damaged configuration does not silently stop
        // backups.
        return true;
    }
}

int SQLiteManager::_backup_keep() const
{
    try {
        return ConfigManager(base_dir).get_backup_settings(BACKUP_KEEP).keep;
    } catch (const std::exception& e) {
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("读取备份保留份数失败，使用默认 %1：%2").arg(BACKUP_KEEP).arg(QString::fromUtf8(e.what()));
        return BACKUP_KEEP;
    }
}

std::optional<QString> SQLiteManager::backup_database(bool force, const std::optional<QString>& backup_dir) const
{
    try {
        // force skips only this switch; the three checks below still end a forced backup with an
        // empty result.
        if (!force && !is_backup_enabled())
            return std::nullopt;
        if (_seeding)
            return std::nullopt;
        if (!QFileInfo::exists(db_file))
            return std::nullopt;
        if (!_has_business_rows())
            return std::nullopt;
        // The lock is released before the call, so a long snapshot does not hold up
        // set_snapshot_service.
        const SnapshotService service = snapshot_service();
        if (!service) {
            qCInfo(lcSqliteManager).noquote() << QStringLiteral("备份服务尚未就绪，本次不做快照");
            return std::nullopt;
        }
        return service(backup_dir, _backup_keep(), force);
    } catch (const std::exception& e) {
        // Asked for by the user ("立即备份"): the reason goes to them.
        if (force)
            throw;
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("自动备份失败（不影响数据保存）：%1").arg(QString::fromUtf8(e.what()));
        // The caller cannot tell a failed automatic backup from a skipped one; only the log does.
        return std::nullopt;
    }
}
