/*
 * Turns the output_dir setting into one absolute path and, when a document needs it, makes sure
 * the folder is there. wanted() creates nothing, so a path on a detached drive can still be named;
 * problem() does the creating and words the failure, and ensure() raises that wording.
 */
#include "documents/output_root.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include "base/errors.h"
#include "platform/file_layer.h"
#include "settings/config_manager.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcOutputRoot, "output_root")

namespace output_root {

QString wanted(const QString& base_dir, const ConfigManager& config)
{
    QString value =
        config.get_setting(QStringLiteral("General"), QStringLiteral("output_dir"), QStringLiteral("output")).toString();
    if (strip_ws(value).isEmpty())
        value = QStringLiteral("output");
    // With base_dir "/data", "output" gives "/data/output" and "../docs" gives "/docs", since
    // cleanPath folds the dots.
    const QString folder = QDir::isAbsolutePath(value) ? value : QDir(base_dir).filePath(value);
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString problem(const QString& folder)
{
    try {
        make_dirs(folder);
        return {};
    } catch (const FileError& e) {
        qCWarning(lcOutputRoot).noquote() << "output folder not available:" << e.what();
    }
    // Reached only after make_dirs failed; a plain file in the folder's place gets its own
    // sentence.
    const QFileInfo info(folder);
    const QString shown = QDir::toNativeSeparators(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("输出文件夹的位置上是一个文件，不是文件夹：%1。请把这个文件移走，或在 settings.ini 里把 output_dir 改到别处。")
            .arg(shown);
    return QStringLiteral("输出文件夹不存在，也没法新建：%1。放在外接硬盘或网络盘上的，请先接上；也可以在 settings.ini 里把 output_dir 改到别处。")
        .arg(shown);
}

void ensure(const QString& folder)
{
    if (const QString why = problem(folder); !why.isEmpty())
        throw UserError(why);
}

}  // namespace output_root
