// Temporary stand-in until the data-folder module lands; removed at the merge.
#include <QCoreApplication>

#include "utils/runtime_paths.h"

QString get_resource_base_dir()
{
    const QByteArray env = qgetenv("VNK_RESOURCE_BASE");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QCoreApplication::applicationDirPath();
}
