/*
 * Turns a candidate backup folder, or the system drive's root, into the Chinese text the user
 * reads.
 */
#include "services/backup/backup_location.h"

#include <QDir>

#include "platform/platform.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"

QString backup_dir_refusal(const QString& folder)
{
    const QString text = folder.trimmed();
    // Blank input is accepted before the service is built, so it cannot raise the data-folder
    // error.
    if (text.isEmpty())
        return {};
    const BackupService service;
    // Cleaning folds "..", so "output/../bak" is judged as "bak" in the data folder.
    const QString dir = QDir::cleanPath(resolve_backup_dir(text));
    if (is_inside(dir, service.output_dir()))
        return QStringLiteral("备份位置不能放在合同/报价单产物文件夹（output）里面：每次备份都会复制这个文件夹，"
                              "备份会越套越大。请换一个文件夹。");
    if (is_inside(dir, service.images_dir))
        return QStringLiteral("备份位置不能放在商品图片文件夹里面：每次备份都会复制商品图片，备份会越套越大。"
                              "请换一个文件夹。");
    return {};
}

QString system_drive_label()
{
    const QString root = drive_probe()->system_root();
#ifdef Q_OS_WIN
    // "c:/" gives "C 盘"; a root without a drive letter falls through to the fixed label.
    if (root.size() >= 2 && root.at(1) == QLatin1Char(':'))
        return root.left(1).toUpper() + QStringLiteral(" 盘");
    return QStringLiteral("C 盘");
#else
    return QStringLiteral("根分区 ") + QDir::toNativeSeparators(root);
#endif
}
