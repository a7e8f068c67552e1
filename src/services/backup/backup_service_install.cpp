// Start-up of the backup service: an interrupted restore settled, the checks resumed, the notices
// and the snapshot hooks of the settings accessor and the database installed.
#include <QCoreApplication>

#include "base/errors.h"
#include "base/prompt.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"
#include "settings/config_manager.h"

using namespace backup_detail;

void install_backup_service()
{
    set_recovery_notice(
        [](bool settled, const QString& text) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            QMetaObject::invokeMethod(
                app,
                [settled, text] {
                    prompt().message(nullptr, settled ? Prompt::Icon::Information : Prompt::Icon::Warning,
                                     settled ? QStringLiteral("恢复已处理完") : QStringLiteral("恢复没有完成"), text);
                },
                Qt::QueuedConnection);
        },
        true);
    recover_interrupted_restore();
    resume_snapshot_checks();
    // Notices of the snapshots, shown as warning boxes on the application's thread.
    const auto warning_box = [](const QString& title) {
        return [title](const QString& text) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) {
                qCWarning(lc_backup, "%s", qUtf8Printable(text));
                return;
            }
            QMetaObject::invokeMethod(
                app, [title, text] { prompt().message(nullptr, Prompt::Icon::Warning, title, text); }, Qt::QueuedConnection);
        };
    };
    set_damage_notice(warning_box(QStringLiteral("数据文件需要修复")));
    set_no_room_notice(warning_box(QStringLiteral("自动备份没有做成")));
    // A snapshot taken before a save holds the data as they were before the change, so the save
    // waits for it; asked on the window's thread, it is taken on a worker meanwhile, behind a
    // progress box, and the window keeps painting (a large shop's copy takes seconds).
    const auto before_the_save = [](const std::function<void()>& take) {
        work_apart::wait(nullptr, QStringLiteral("自动备份"), QStringLiteral("正在备份修改前的数据，请稍候…"), take);
    };
    set_snapshot_hook([before_the_save] {
        SnapshotMiss miss;
        before_the_save([&] { BackupService().create_snapshot({}, {}, {}, {}, {}, &miss); });
        tell_missed_snapshot(miss);
    });
    // A snapshot the user asked for that failed goes back to them with its reason.
    set_snapshot_service([before_the_save](const std::optional<QString>& backup_dir, int keep,
                                           bool asked) -> std::optional<QString> {
        std::optional<QString> made;
        SnapshotMiss miss;
        before_the_save([&] { made = BackupService().create_snapshot(backup_dir, std::nullopt, std::nullopt, keep, {}, &miss); });
        if (!made && asked && miss.why != SnapshotMiss::Why::Nothing)
            throw UserError(miss.text);
        if (!asked)
            tell_missed_snapshot(miss);
        return made;
    });
}
