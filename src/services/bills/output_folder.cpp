/*
 * Creates and returns the folders PDFs go into: the archive under the configured output root, and
 * a merge folder that is either a lasting subfolder of that archive or a temporary one cleared of
 * old PDFs on each call.
 */
#include "services/bills/output_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "documents/output_root.h"
#include "platform/file_layer.h"
#include "platform/platform.h"
#include "settings/config_manager.h"
#include "text/text_util.h"

namespace output_folder {

QString archive_folder(const QString& base_dir, const ConfigManager& config, const QString& name)
{
    const QString root = output_root::wanted(base_dir, config);
    output_root::ensure(root);
    const QString folder = QDir(root).filePath(name);
    make_dirs(folder);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // Qt returns an empty canonical path when it cannot resolve the folder, so the cleaned
    // absolute path stands in.
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

QString merge_folder(const QString& archive, bool permanent, const QString& temp_name)
{
    if (permanent) {
        const QString folder = QDir(archive).filePath(QStringLiteral("合并"));
        // mkpath also succeeds for an existing folder; an empty result means it could not be made.
        return QDir().mkpath(folder) ? folder : QString();
    }
    const QString folder = private_temp_dir(temp_name);
    if (folder.isEmpty())
        return folder;
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-MERGED_MAX_AGE_S);
    // Links are skipped, and a file that cannot be removed stays until a later call.
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files | QDir::NoSymLinks))
        if (f.lastModified() < cutoff)
            QFile::remove(f.absoluteFilePath());
    return folder;
}

}  // namespace output_folder
