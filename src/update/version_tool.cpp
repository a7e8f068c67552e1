/*
 * Raises the version number kept in a source file when the sources around it have changed.
 * auto_bump drives the sequence: should_bump compares the sources' modification times with the
 * stamp of the last bump, bump_version changes the process's version and then the file, and only
 * after that is the stamp renewed. The source folder, the project root and the stamp all derive
 * from version_source_file, so redirecting that one path moves the whole tool.
 */
#include "update/version_tool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>

#include "base/version.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"

#ifndef VNK_VERSION_SOURCE_FILE
#define VNK_VERSION_SOURCE_FILE ""
#endif

namespace {

QMutex g_mutex;
QString g_source_file;

bool is_source_file(const QString& name)
{
    return name.endsWith(QLatin1String(".cpp")) || name.endsWith(QLatin1String(".h"));
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    // ENOENT is kept for a file that does not exist; any other failure to open reports EIO.
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(f.error() == QFileDevice::OpenError && !f.exists() ? ENOENT : EIO,
                        QStringLiteral("open"), path);
    return f.readAll();
}

// Depth-first walk, parents before children; returns true at the first newer source file.
// `rel` is the folder's path below the source folder: a cache folder anywhere in it skips the
// folder with its files.
bool newer_source_in(const QString& dir, const QString& rel, const QString& version_name, double since)
{
    if (rel.contains(QLatin1String(SOURCE_CACHE_DIR_NAME)))
        return false;
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsLast);
    QFileInfoList subdirs;
    for (const QFileInfo& e : entries) {
        if (e.isDir()) {
            // Linked folders are not entered, so a link back to a parent cannot make the walk
            // endless.
            if (!e.isSymLink() && e.fileName() != QLatin1String(SOURCE_CACHE_DIR_NAME))
                subdirs.append(e);
            continue;
        }
        if (!is_source_file(e.fileName()) || e.fileName() == version_name)
            continue;
        const QDateTime modified = e.lastModified();
        if (!modified.isValid())
            continue;
        if (modified.toMSecsSinceEpoch() / 1000.0 > since)
            return true;
    }
    for (const QFileInfo& d : std::as_const(subdirs)) {
        if (newer_source_in(d.filePath(), rel + QLatin1Char('/') + d.fileName(), version_name, since))
            return true;
    }
    return false;
}

}  // namespace

QString version_source_file()
{
    QMutexLocker lock(&g_mutex);
    return g_source_file.isEmpty() ? QString::fromUtf8(VNK_VERSION_SOURCE_FILE) : g_source_file;
}

void set_version_source_file(const QString& path)
{
    QMutexLocker lock(&g_mutex);
    g_source_file = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

namespace {
const QRegularExpression& version_line()
{
    // Three groups: the text up to the opening quote, the digits and dots, and the closing quote.
    // bump_version puts the outer two back unchanged.
    static const QRegularExpression re(QStringLiteral(R"(^(VERSION\s*=\s*")([\d.]+)("))"),
                                       QRegularExpression::MultilineOption);
    return re;
}
}  // namespace

QString read_version_file()
{
    const QRegularExpressionMatch m = version_line().match(QString::fromUtf8(read_all(version_source_file())));
    return m.hasMatch() ? m.captured(2) : QString();
}

QString bump_version()
{
    // From 1.9.99 the patch becomes 100 and drops to 0, the minor number becomes 10 and drops to
    // 0, and the result is 2.0.0.
    auto [major, minor, patch] = parse_version(get_version());
    ++patch;
    if (patch >= 100) {
        patch = 0;
        ++minor;
        if (minor >= 10) {
            minor = 0;
            ++major;
        }
    }
    const QString next = format_version(major, minor, patch);
    set_current_version(next);

    const QString path = version_source_file();
    QString text = QString::fromUtf8(read_all(path));
    // For 2.0.0 the replacement begins with "\12". Qt reads a second digit into the reference only
    // when a group of that number exists, so with three groups this is group 1 followed by a 2.
    text.replace(version_line(), QStringLiteral("\\1") + next + QStringLiteral("\\3"));
    atomic_write_bytes(path, text.toUtf8());
    return next;
}

QString auto_bump()
{
    if (!should_bump())
        return get_version();
    // A bump that throws leaves the stamp alone, so the next run still sees the sources as changed
    // and tries again.
    const QString next = bump_version();
    set_last_bump_time();
    return next;
}

QString get_project_root()
{
    const QFileInfo file(version_source_file());
    return QFileInfo(file.absolutePath()).absolutePath();
}

QString get_stamp_file_path()
{
    const QString data = get_project_root() + QStringLiteral("/data");
    make_dirs(data);
    return data + QLatin1Char('/') + QLatin1String(VERSION_STAMP_NAME);
}

double get_last_bump_time()
{
    QFile f(get_stamp_file_path());
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    bool ok = false;
    const double value = QString::fromUtf8(f.readAll()).trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

void set_last_bump_time()
{
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    atomic_write_bytes(get_stamp_file_path(),
                      QString::number(now, 'f', QLocale::FloatingPointShortest).toUtf8());
}

bool should_bump()
{
    // Looking up the stamp also creates the data folder when it is missing.
    const double since = get_last_bump_time();
    const QFileInfo file(version_source_file());
    const QString source_dir = file.absolutePath();
    if (!QFileInfo(source_dir).isDir())
        return false;
    return newer_source_in(source_dir, QString(), file.fileName(), since);
}
