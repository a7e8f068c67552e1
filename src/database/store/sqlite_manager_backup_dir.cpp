// Where snapshots go by default, and whether a folder lies on the system's own disk.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "platform/file_layer.h"
#include "platform/platform.h"
#include "platform/runtime_paths.h"

namespace {

// The volume that holds the operating system; "" when it cannot be told.
QString system_volume(const DriveProbe& probe) { return probe.volume_id(probe.system_root()); }

bool on_system_volume(const DriveProbe& probe, const QString& path)
{
    // No drive, no system drive: a relative path, an empty text or a network share.
    if (path.isEmpty() || QDir::isRelativePath(path) || probe.is_network_path(path))
        return false;
    const QString system = system_volume(probe);
    if (system.isEmpty())
        return false;
    const QString volume = probe.volume_id(path);
    return !volume.isEmpty() && volume == system;
}

// Drive letters A, B and C are never a backup disk, whichever drive holds the system.
bool is_reserved_letter_root(const QString& root)
{
    static const QRegularExpression re(QStringLiteral("^[A-Ca-c]:[\\\\/]*$"));
    return re.match(root).hasMatch();
}

// The first other local fixed disk with room, in the probe's stable order; "" when none.
QString pick_external_root(const DriveProbe& probe, const QString& exclude_volume)
{
    const QString system = system_volume(probe);
    for (const QString& root : probe.volume_roots()) {
        if (is_reserved_letter_root(root))
            continue;
        const QString volume = probe.volume_id(root);
        if (volume.isEmpty() || volume == system || volume == exclude_volume)
            continue;
        if (!QFileInfo(root).isDir() || probe.drive_kind(root) != DriveKind::Fixed)
            continue;
        const auto free = probe.free_bytes(root);
        if (!free || *free < MIN_BACKUP_FREE_BYTES)
            continue;
        return root;
    }
    return QString();
}

QString documents_dir()
{
    const QDir home(home_dir());
    for (const QString& name : {QStringLiteral("Documents"), QStringLiteral("文档")})
        if (QFileInfo(home.filePath(name)).isDir())
            return home.filePath(name);
    return QString();
}

// The folder exists (or was made) and takes a new file: some drives allow folders but refuse
// files, so only a written probe decides.
bool usable_dir(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    // A name of its own, created new: never opened through a link standing at a name, never
    // another program's probe of the same moment.
    const QString probe = QDir(path).filePath(write_probe_name());
    try {
        create_new_file(probe);
    } catch (const FileError&) {
        return false;
    }
    return QFile::remove(probe);
}

QString join(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

}  // namespace

bool is_system_drive_path(const QString& path) { return on_system_volume(*drive_probe(), path); }

QString default_backup_dir()
{
    const QString base = ensure_writable_layout();
    const auto probe = drive_probe();
    const QString fallback = join(join(base, QStringLiteral("data")), QStringLiteral("backups"));
    const QString root = pick_external_root(*probe, probe->volume_id(base));
    if (!root.isEmpty()) {
        const QString candidate = join(root, QString::fromUtf8(BACKUP_FOLDER_NAME));
        if (usable_dir(candidate))
            return candidate;
    }
    if (!on_system_volume(*probe, base))
        return fallback;
    const QString docs = documents_dir();
    if (!docs.isEmpty()) {
        const QString candidate = join(docs, QString::fromUtf8(BACKUP_FOLDER_NAME));
        if (usable_dir(candidate))
            return candidate;
    }
    return fallback;
}
