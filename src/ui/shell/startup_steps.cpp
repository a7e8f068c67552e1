/*
 * Makes the small choices of start-up (font size, theme, icon, splash time) and guards it against
 * leftover temporary files, a damaged database and a main window that cannot be built.
 * ensure_database_readable and build_or_report catch what fails, let is_damaged_database_error
 * sort it, and pass damage to report_damaged_database, which logs it, writes a crash log and shows
 * one box with the snapshot advice. guard_upgrade_before_database has to run while the database is
 * still unopened, because its sample-row switch must be set before a new one is made.
 */
#include "ui/shell/startup_steps.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>

#include "base/errors.h"
#include "base/prompt.h"
#include "base/version.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/atomic_write.h"
#include "platform/crash_log.h"
#include "platform/runtime_paths.h"
#include "platform/startup_env.h"
#include "services/backup/backup_service.h"
#include "services/backup/data_guard.h"
#include "ui/theme/styles.h"

Q_LOGGING_CATEGORY(lcStartupSteps, "startup_steps")

namespace {
constexpr int LEFTOVER_SWEEP_IDLE_SECONDS = 600;
}  // namespace

int base_font_pt_for(int available_width)
{
    // The widest limit is tested first, so each later test only sees narrower screens: 2560 fails
    // 2800, passes 2200 and gives 10.
    if (available_width >= 2800)
        return 11;
    if (available_width >= 2200)
        return 10;
    return 9;
}

QString theme_for_start(const QString& stored) { return is_theme(stored) ? stored : DEFAULT_THEME; }

QString window_icon_file()
{
    // The order is the preference: a later name is tried only when the earlier ones do not exist.
    for (const char* name : {"icon_512.png", "icon_256.png", "icon.png", "icon.ico"}) {
        const QString path = resource_path(QString::fromLatin1(name));
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

int splash_remain_ms(double elapsed_seconds)
{
    // After 1.5 s this gives (4.5 - 1.5) * 1000 = 3000; after 5 s it gives -500, which is not
    // clamped here, so the caller must accept negative values.
    return static_cast<int>((MIN_SPLASH_SECONDS - elapsed_seconds) * 1000.0);
}

// ---- a damaged data file ---------------------------------------------------------------------

namespace {

QString shown_path(const QString& path) { return QDir::toNativeSeparators(path); }

// Both callers run this inside a try, so a failure to find the base folder does not escape them.
QString data_file_path()
{
    return get_writable_base_dir() + QStringLiteral("/data/") + QString::fromLatin1(DB_FILE_NAME);
}

// The text of the error being handled, whatever its type.
QString message_of(const std::exception_ptr& error)
{
    // An exception_ptr cannot be read directly; throwing it again lets the handlers pick the text
    // by type.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return error_message(e);
    } catch (...) {
        return QStringLiteral("发生了无法识别的错误");
    }
}

// The lines about the snapshots: the newest one that holds a database, and their folder.
QStringList snapshot_lines()
{
    QStringList lines;
    try {
        const BackupService service;
        const QString folder = resolve_backup_dir();
        std::optional<SnapshotItem> newest;
        // The first item with a database is taken as the newest, which relies on list_items()
        // giving the newest first. Snapshots without a database are passed over, since they cannot
        // replace the damaged file.
        for (const SnapshotItem& item : service.list_items()) {
            if (item.has_db) {
                newest = item;
                break;
            }
        }
        if (newest)
            lines << QStringLiteral("最近的一份备份：%1\n%2").arg(shown_time(*newest), shown_path(newest->path));
        else
            lines << QStringLiteral("备份文件夹里还没有带数据库的备份。");
        lines << QStringLiteral("备份都放在：%1").arg(shown_path(folder));
        // The recovery steps appear only when there is a snapshot to copy from. The single arg()
        // fills every %1 in the text with the database file name.
        if (newest)
            lines << QString()
                  << QStringLiteral("恢复办法：先关闭本窗口，把损坏的 %1 改个名字留着（不要删除），"
                                    "再把上面那份备份里的 %1 复制到 data 文件夹，然后重新打开程序。")
                         .arg(QString::fromLatin1(DB_FILE_NAME));
    } catch (const std::exception& e) {
        // A failing backup folder must not hide the damage report, so the error becomes one
        // general line of advice.
        qCWarning(lcStartupSteps).noquote() << QStringLiteral("读取备份列表失败：%1").arg(error_message(e));
        lines << QStringLiteral("备份文件夹暂时读不出来，请在备份文件夹里找最新的一份。");
    }
    return lines;
}

}  // namespace

bool is_damaged_database_error(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SqlError& e) {
        // A SqlError is judged by its own code alone; a busy or locked database therefore does not
        // count as damaged.
        return e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT;
    } catch (const std::exception& e) {
        // The cause a message was added to.
        try {
            // Throws the wrapped cause if there is one, and the call below judges it the same way,
            // down through any depth of wrapping. Without a cause nothing is thrown and the result
            // is false.
            std::rethrow_if_nested(e);
        } catch (...) {
            return is_damaged_database_error(std::current_exception());
        }
    } catch (...) {
    }
    return false;
}

void report_damaged_database(QObject* parent, const QString& db_path, const QString& detail)
{
    qCCritical(lcStartupSteps).noquote() << QStringLiteral("数据文件损坏：%1：%2").arg(db_path, detail);
    // Written before the text is put together, because the box names the log's path; an empty path
    // leaves that line out.
    const QString log = write_crash_log(
        crash_report(QStringLiteral("damaged database"), QStringLiteral("%1: %2").arg(db_path, detail), QString()));
    QStringList lines{QStringLiteral("数据文件已经损坏，程序读不出里面的内容，所以没有继续启动。"),
                      QStringLiteral("损坏的文件没有被改动。"), QString(),
                      QStringLiteral("损坏的文件：%1").arg(shown_path(db_path)), QString()};
    lines << snapshot_lines();
    if (!log.isEmpty())
        lines << QString() << QStringLiteral("技术细节已记录到：%1").arg(shown_path(log));
    prompt().message(parent, Prompt::Icon::Critical, QStringLiteral("数据文件已损坏"), lines.join(QLatin1Char('\n')));
}

int sweep_leftover_temporaries(const QString& base)
{
    // The lock file was made when this process locked the folder, by the folder's own clock: no
    // other process of ours can have written there since, and none of ours wrote before. Without
    // one another process may share the folder, so only files idle for a long time go.
    const QFileInfo lock(QDir(base).filePath(QString::fromLatin1(LOCK_FILE_NAME)));
    const QDateTime cutoff = lock.exists() ? lock.lastModified()
                                           : QDateTime::currentDateTime().addSecs(-LEFTOVER_SWEEP_IDLE_SECONDS);
    const int removed = sweep_atomic_leftovers(base, cutoff);
    if (removed > 0)
        qCInfo(lcStartupSteps).noquote() << QStringLiteral("已清理中断写入留下的临时文件：%1 个").arg(removed);
    return removed;
}

QFuture<int> start_leftover_sweep(const QString& base)
{
    // `base` is captured by value because the task can outlive this call. Errors are caught inside
    // the task, otherwise they would be raised again in whoever reads the future's result.
    return QtConcurrent::run([base] {
        try {
            return sweep_leftover_temporaries(base);
        } catch (const std::exception& e) {
            qCWarning(lcStartupSteps) << "leftover sweep failed:" << e.what();
            return 0;
        }
    });
}

bool ensure_database_readable(QObject* parent)
{
    // Declared outside the try so that the handler can still name the file.
    QString path;
    try {
        path = data_file_path();
        if (!QFileInfo(path).isFile())
            return true;
        Connection conn = Connection::open(path, Connection::Mode::Inspect);
        // Waits up to 2000 ms for a lock held by another connection. If it is still locked, the
        // error is not damage and start-up goes on.
        sqlite3_busy_timeout(conn.handle(), 2000);
        // SQLite does not read the file's content on opening; this first query makes it read the
        // header and the table list, so damage there shows up here.
        conn.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
        return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!is_damaged_database_error(error)) {
            qCWarning(lcStartupSteps).noquote() << QStringLiteral("数据文件预检跳过：%1").arg(message_of(error));
            return true;
        }
        report_damaged_database(parent, path, message_of(error));
        return false;
    }
}

void guard_upgrade_before_database()
{
    try {
        if (update::take_inventory_before_database()) {
            qCWarning(lcStartupSteps, "升级前的业务数据库不见了：新建的数据库不放示例数据");
            set_sample_rows_wanted(false);
        }
    } catch (const std::exception& e) {
        // The check itself runs again from the window, which reports what it finds.
        qCWarning(lcStartupSteps, "升级自检没能在打开数据库前清点数据：%s", qUtf8Printable(error_message(e)));
    }
}

bool build_or_report(const std::function<void()>& build, QWidget* splash)
{
    try {
        build();
        return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The message, type and stack are gathered while the exception is still being handled.
        const QString message = message_of(error);
        const QString error_text = crash_report(current_exception_type(), message, capture_stack());
        const QByteArray line = (QStringLiteral("[FATAL] MainWindow 创建失败:\n") + error_text + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        // Flushed now, since the box below blocks until the user closes it.
        std::fflush(stdout);
        // The splash goes first so that it cannot cover the error box; it may be null.
        if (splash) {
            splash->close();
            splash->hide();
        }
        if (is_damaged_database_error(error)) {
            QString path;
            // Finding the path may fail as well; the report is then shown with an empty path
            // rather than not at all.
            try {
                path = data_file_path();
            } catch (...) {
            }
            report_damaged_database(nullptr, path, message);
            return false;
        }
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(APP_NAME) + QStringLiteral(" 启动失败"),
                        QStringLiteral("主窗口创建失败:\n") + message);
        box.setDetailedText(error_text);
        box.exec();
        return false;
    }
}
