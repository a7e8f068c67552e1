// The one-time question where the automatic backups go.
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include "base/prompt.h"
#include "database/store/sqlite_manager.h"
#include "services/backup/backup_location.h"
#include "services/backup/backup_service.h"
#include "settings/config_manager.h"
#include "ui/shell/main_window.h"

void MainWindow::ensure_backup_dir_configured()
{
    try {
        const BackupSettings current = config_manager->get_backup_settings(SQLiteManager::BACKUP_KEEP);
        if (current.prompted)
            return;
        if (!current.dir.isEmpty()) {
            // Set by hand before the question existed: asking would only offer the default
            // folder, and closing the box would throw the user's own choice away.
            config_manager->save_backup_settings({{QStringLiteral("prompted"), true}});
            return;
        }
        const QString default_dir = default_backup_dir();
        if (!QDir().mkpath(default_dir))
            return;   // asked again at the next start
        // The system disk as the user knows it here ("C 盘" on Windows).
        const QString drive = system_drive_label();
        const QString hint =
            is_system_drive_path(default_dir)
                ? QStringLiteral("⚠ 这台电脑只有系统盘（%1）可用，备份和数据在同一块盘上，重装系统时会一起丢失。"
                                 "建议接一块移动硬盘，之后在「设置 - 备份和恢复」里把备份位置改到那块盘上。\n\n")
                      .arg(drive)
                : QStringLiteral("备份放在系统盘（%1）以外的位置，重装系统时不会连备份一起丢。\n\n").arg(drive);
        const QString informative =
            AUTOMATIC_SNAPSHOT_TEXT + QStringLiteral("万一误删或改错，可以拿备份还原。\n\n默认备份位置：\n")
            + QDir::toNativeSeparators(default_dir) + QStringLiteral("\n\n") + hint
            + QStringLiteral("可以直接用这个位置，也可以另选一个文件夹。\n\n"
                             "具体备份设置（备份位置、是否自动备份、保留份数）可以在「设置 - 备份和恢复」中自行调整；"
                             "需要还原数据时，也在那里点「恢复备份…」。");
        const int clicked = prompt().choose(this, Prompt::Icon::Information, QStringLiteral("备份和恢复"),
                                            QStringLiteral("数据自动备份已开启") + QStringLiteral("\n\n") + informative,
                                            {QStringLiteral("用这个位置"), QStringLiteral("换个文件夹…")}, 0, -1);
        QVariantMap values{{QStringLiteral("prompted"), true}};
        if (clicked == 0) {
            values.insert(QStringLiteral("dir"), QString());
        } else if (clicked == 1) {
            const QString chosen = prompt().pick_folder(this, QStringLiteral("选择数据库备份文件夹"), default_dir);
            if (!chosen.isEmpty())
                values.insert(QStringLiteral("dir"), chosen);
        }
        config_manager->save_backup_settings(values);
    } catch (...) {
        // Asked again at the next start; nothing here may keep the program from starting.
    }
}
