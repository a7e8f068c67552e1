// Start-up of the backup service: an interrupted restore settled, the checks resumed, the notices
// and the snapshot hooks of the settings accessor and the database installed.
#include <QCoreApplication>

#include "database/sqlite_manager.h"
#include "services/backup_service.h"
#include "services/backup_service_p.h"
#include "utils/prompt.h"
#include "utils/settings/config_manager.h"
#include "utils/work_apart.h"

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
    set_damage_notice([](const QString& text) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            qCWarning(lc_backup, "%s", qUtf8Printable(text));
            return;
        }
        QMetaObject::invokeMethod(
            app, [text] { prompt().message(nullptr, Prompt::Icon::Warning, QStringLiteral("数据文件需要修复"), text); },
            Qt::QueuedConnection);
    });
    // A snapshot taken before a save holds the data as they were before the change, so the save
    // waits for it; asked on the window's thread, it is taken on a worker meanwhile, behind a
    // progress box, and the window keeps painting (a large shop's copy takes seconds).
    const auto before_the_save = [](const std::function<void()>& take) {
        work_apart::wait(nullptr, QStringLiteral("自动备份"), QStringLiteral("正在备份修改前的数据，请稍候…"), take);
    };
    set_snapshot_hook([before_the_save] { before_the_save([] { BackupService().create_snapshot(); }); });
    set_snapshot_service([before_the_save](const std::optional<QString>& backup_dir, int keep) -> std::optional<QString> {
        std::optional<QString> made;
        before_the_save([&] {
            try {
                made = BackupService().create_snapshot(backup_dir, std::nullopt, std::nullopt, keep);
            } catch (const std::exception& e) {
                qCWarning(lc_backup, "备份失败（不影响数据保存）：%s", e.what());
            }
        });
        return made;
    });
}
