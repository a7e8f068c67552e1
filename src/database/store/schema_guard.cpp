/*
 * Stops the program from starting on a database whose SQLite user_version is above SCHEMA_VERSION.
 * The gate calls inspect(), which combines the version and the creator read from the file into a
 * status. Each of the two readers opens its own short read-only connection and turns a failure
 * into 0 or "" instead of raising. Only the too-new status makes the gate show the explanation,
 * offer to open the data folder and return false. The replaceable folder opener is shared state
 * and is guarded by a mutex.
 */
#include "database/store/schema_guard.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <exception>
#include <mutex>

#include "base/prompt.h"
#include "database/store/sqlite_db.h"
#include "platform/reveal.h"
#include "platform/runtime_paths.h"

Q_LOGGING_CATEGORY(lcSchemaGuard, "schema_guard")

namespace {

std::mutex g_opener_mutex;
std::function<bool(const QString&)> g_folder_opener;

// Read-only by the open flag itself: nothing here can write to the file or take a write lock,
// whatever characters its path holds, nor leave a file beside it (the gates look before the
// program uses the file).
Connection open_readonly(const QString& db_path)
{
    Connection conn = Connection::open(db_path, Connection::Mode::Inspect);
    // Waits up to 2000 ms for a lock held by another connection before the read fails as busy.
    sqlite3_busy_timeout(conn.handle(), 2000);
    return conn;
}

bool is_regular_file(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QString default_db_path()
{
    return get_writable_base_dir() + QStringLiteral("/data/") + QString::fromLatin1(DB_FILE_NAME);
}

// For version 3, supported 1 and creator "2.0" this gives "数据库结构版本为 v3（由 v2.0 创建，本程序支持到 v1）";
// without a creator that part drops out.
QString too_new_message(int db_version, int supported, const QString& created_by)
{
    const QString creator = created_by.isEmpty() ? QString() : QStringLiteral("由 v%1 创建，").arg(created_by);
    return QStringLiteral("数据库结构版本为 v%1（%2本程序支持到 v%3）").arg(db_version).arg(creator).arg(supported);
}

// Opens the folder in the file manager; when the desktop cannot, tells why and where the folder
// is, since the program quits right after.
void open_folder(QObject* parent, const QString& folder)
{
    std::function<bool(const QString&)> opener;
    {
        // The opener is copied under the lock and called after it is released, so an opener that
        // itself calls set_schema_gate_folder_opener() does not deadlock.
        std::lock_guard lock(g_opener_mutex);
        opener = g_folder_opener;
    }
    Result opened = Result::success();
    if (opener) {
        if (!opener(folder))
            opened = Result::failure(QStringLiteral("打开文件夹失败：系统没有可用的文件管理器"));
    } else {
        // An empty opener means none was set, so the platform's file manager is used.
        opened = open_with_system(folder);
    }
    if (!opened.ok)
        prompt().message(parent, Prompt::Icon::Warning, QStringLiteral("打开数据文件夹"),
                         opened.message + QStringLiteral("\n\n请手动打开这个文件夹：%1").arg(QDir::toNativeSeparators(folder)));
}

}  // namespace

// The base class is initialised first and gets the text as UTF-8, so what() must be decoded with
// fromUtf8; message() builds the same text again as a QString.
DatabaseTooNewError::DatabaseTooNewError(int db_version_, int supported_, std::optional<QString> db_path_,
                                         const QString& created_by_)
    : std::runtime_error(too_new_message(db_version_, supported_, created_by_).toStdString()),
      db_version(db_version_), supported(supported_), db_path(std::move(db_path_)), created_by(created_by_)
{
}

QString DatabaseTooNewError::message() const { return too_new_message(db_version, supported, created_by); }

int read_db_version(const QString& db_path)
{
    if (!is_regular_file(db_path))
        return 0;
    try {
        Connection conn = open_readonly(db_path);
        const QVariant v = conn.scalar(QStringLiteral("PRAGMA user_version"));
        return v.isValid() ? static_cast<int>(v.toLongLong()) : 0;
    } catch (const std::exception& e) {
        qCDebug(lcSchemaGuard).noquote() << QStringLiteral("读数据库版本失败（按 0 处理）：%1").arg(QString::fromUtf8(e.what()));
        return 0;
    }
}

QString read_created_by(const QString& db_path)
{
    // Checked before opening, so a missing file or a folder gives "" without a connection being
    // tried.
    if (!is_regular_file(db_path))
        return QString();
    try {
        Connection conn = open_readonly(db_path);
        // The table is looked up first, so a database without it gives "" by the normal path
        // rather than through a failed SELECT.
        if (!conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"),
                         {QString::fromLatin1(DB_META_TABLE)})
                 .isValid())
            return QString();
        return sql_text(conn.scalar(QStringLiteral("SELECT value FROM %1 WHERE key='app_version'")
                                        .arg(QString::fromLatin1(DB_META_TABLE))));
    } catch (const std::exception&) {
        return QString();
    }
}

SchemaInspection inspect(const std::optional<QString>& db_path)
{
    const QString path = db_path ? *db_path : default_db_path();
    if (!is_regular_file(path))
        return {0, QString::fromLatin1(STATUS_MISSING), QString()};
    // An unreadable file also reads as version 0 and so ends up as pending, not as too new. With
    // SCHEMA_VERSION 1, a user_version of 0 is pending, 1 is ok and 2 is too new.
    const int version = read_db_version(path);
    QString status = QString::fromLatin1(STATUS_OK);
    if (version > SCHEMA_VERSION)
        status = QString::fromLatin1(STATUS_TOO_NEW);
    else if (version < SCHEMA_VERSION)
        status = QString::fromLatin1(STATUS_PENDING);
    return {version, status, read_created_by(path)};
}

QString explain_too_new(int /*db_version*/, const QString& created_by, const QString& db_path)
{
    // The phrase goes into both the opening sentence and the advice on which package to reinstall,
    // so it has to read well in either place.
    const QString phrase =
        created_by.isEmpty() ? QStringLiteral("比当前版本更新的版本") : QStringLiteral("v%1 或更新版本").arg(created_by);
    const QStringList lines = {
        QStringLiteral("这个数据目录里的数据库，是「Varnook」%1创建的，").arg(phrase),
        QStringLiteral("当前安装的版本比它旧，读不懂它的结构。"),
        QString(),
        QStringLiteral("为了不写坏您已经录入的客户、单据和合同，程序没有继续启动。"),
        QStringLiteral("业务数据一个字节都没有改动，也不会被改动。"),
        QString(),
        QStringLiteral("怎么办："),
        QStringLiteral("· 装回 %1的安装包，数据可以直接继续用；").arg(phrase),
        QStringLiteral("· 如果一定要用当前这个旧版本，只能从备份里恢复一份旧版本的"),
        QStringLiteral("  数据库，那样会丢掉升级之后录入的内容。"),
        QString(),
        QStringLiteral("数据位置：%1").arg(QDir::toNativeSeparators(db_path)),
    };
    return lines.join(QLatin1Char('\n'));
}

bool ensure_schema_compatible(QObject* parent)
{
    SchemaInspection info;
    QString path;
    try {
        info = inspect();
        // Missing, ok and pending all let the start go on; only a newer structure is refused here.
        if (info.status != QLatin1String(STATUS_TOO_NEW))
            return true;
        // SchemaInspection does not carry the path, so it is resolved again for the log, the
        // message and the folder to open.
        path = default_db_path();
    } catch (const std::exception& e) {
        qCDebug(lcSchemaGuard).noquote() << QStringLiteral("数据库版本预检跳过：%1").arg(QString::fromUtf8(e.what()));
        // A failed check, such as a data folder that cannot be resolved, does not block the start.
        return true;
    }
    qCCritical(lcSchemaGuard).noquote()
        << QStringLiteral("数据库结构版本过新：db=v%1 app=%2 path=%3").arg(info.db_version).arg(SCHEMA_VERSION).arg(path);
    // "打开数据文件夹" is the default button; Esc and closing the box mean "退出".
    const int choice = prompt().choose(parent, Prompt::Icon::Critical, QStringLiteral("数据由更新版本创建"),
                                       explain_too_new(info.db_version, info.created_by, path),
                                       {QStringLiteral("打开数据文件夹"), QStringLiteral("退出")}, 0, 1);
    if (choice == 0)
        open_folder(parent, QFileInfo(path).absolutePath());
    // The answer is the same whether or not the folder was opened: the start is refused.
    return false;
}

void set_schema_gate_folder_opener(std::function<bool(const QString&)> opener)
{
    std::lock_guard lock(g_opener_mutex);
    // An empty function brings back the platform's own way of opening the folder.
    g_folder_opener = std::move(opener);
}
