/*
 * Lists, measures and clears the log files in the log folder, and writes log files that can
 * rotate. LogFile::open() enters each new object in a shared registry as a weak reference, which
 * open_log_files() turns back into live pointers. clear_logs() looks up each listed file among
 * those pointers by resolved path: a file with a live writer is emptied through it, another is
 * deleted. One mutex guards the registry and another, in each LogFile, guards its stream.
 */
#include "settings/log_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "text/text_util.h"

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity LOG_NAME_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity LOG_NAME_CASE = Qt::CaseSensitive;
#endif

struct LogFile::Impl {
    QString path;
    qint64 max_bytes = 0;
    int backups = 0;
    // Guards file. The fields above are set in open() before the object is shared and do not
    // change later, so file_name() reads path without it. It is not recursive: code that holds it
    // works on file directly, as calling close() or is_open() would deadlock.
    QMutex lock;
    QFile file;
};

namespace {
QMutex g_registry_mutex;
// Weak, so that the registry does not keep a log file open after its last owner lets go.
QList<std::weak_ptr<LogFile>> g_registry;

QString resolved(const QString& path)
{
    // Follows links, but is empty for a file that does not exist; the absolute path then serves as
    // the key.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

// Log files held open by this program, keyed by their resolved path; only those in `log_dir`.
QHash<QString, std::shared_ptr<LogFile>> open_handlers(const QString& log_dir)
{
    QHash<QString, std::shared_ptr<LogFile>> held;
    const QString dir = resolved(log_dir);
    for (const std::shared_ptr<LogFile>& f : open_log_files()) {
        const QString name = f->file_name();
        if (name.isEmpty())
            continue;
        const QString real = resolved(name);
        if (QFileInfo(real).path().compare(dir, LOG_NAME_CASE) == 0)
            held.insert(real, f);   // a later writer of the same file replaces an earlier one
    }
    return held;
}
}  // namespace

QString get_log_dir() { return QDir(get_writable_base_dir()).filePath(QStringLiteral("logs")); }

QList<LogFileEntry> list_log_files()
{
    QList<LogFileEntry> out;
    const QString dir = get_log_dir();
    if (!QFileInfo(dir).isDir())
        return out;
    QDir d(dir);
    d.setNameFilters({QString::fromLatin1(LOG_PATTERN)});
    d.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot
                | (LOG_NAME_CASE == Qt::CaseSensitive ? QDir::CaseSensitive : QDir::Filters()));
    QStringList names = d.entryList(QDir::NoFilter, QDir::Unsorted);
    QStringList paths;
    for (const QString& n : std::as_const(names))
        paths.append(d.filePath(n));
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return a.compare(b, LOG_NAME_CASE) < 0; });
    for (const QString& p : std::as_const(paths)) {
        struct stat st {};
        // stat() follows links, so a link counts by its target; folders and dangling links drop
        // out here.
        if (::stat(QFile::encodeName(p).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
        out.append({p, QFileInfo(p).fileName(), static_cast<qint64>(st.st_size), mtime});
    }
    return out;
}

QString format_size(qint64 num_bytes)
{
    double value = num_bytes ? double(num_bytes) : 0.0;
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    for (int i = 0;; ++i) {
        // The unit is chosen before rounding: 1048575 bytes are 1023.999 KB, still below 1024, and
        // show as "1024.0 KB". GB is the last unit, so beyond it the number just grows.
        if (value < 1024 || i == 3) {
            if (i == 0)
                return QStringLiteral("%1 B").arg(static_cast<qint64>(value));
            // The exact binary value rounded, ties to even (1.25 → 1.2).
            return fixed_text(value, 1) + u' ' + QLatin1String(units[i]);
        }
        value /= 1024;
    }
}

ClearedLogs clear_logs()
{
    ClearedLogs result;
    const QString dir = get_log_dir();
    if (!QFileInfo(dir).isDir())
        return result;
    // These shared pointers keep the writers alive until the function returns, so none is
    // destroyed between the lookup and truncate().
    const QHash<QString, std::shared_ptr<LogFile>> held = open_handlers(dir);
    for (const LogFileEntry& entry : list_log_files()) {
        const QString key = resolved(entry.path);
        try {
            const auto it = held.constFind(key);
            if (it == held.constEnd()) {
                remove_file(entry.path);
            } else if (!(*it)->truncate()) {
                continue;   // held without an open stream: nothing was cleared
            }
            ++result.files;
            result.bytes += entry.size;
        } catch (const FileError&) {
            // in use by another program, no access: leave it and go on with the rest
        }
    }
    return result;
}

// --- LogFile ---------------------------------------------------------------------------------

LogFile::LogFile(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

LogFile::~LogFile() { close(); }

std::shared_ptr<LogFile> LogFile::open(const QString& path, qint64 max_bytes, int backups)
{
    auto impl = std::make_unique<Impl>();
    impl->path = QFileInfo(path).absoluteFilePath();
    impl->max_bytes = max_bytes;
    impl->backups = backups;
    impl->file.setFileName(impl->path);
    // A failed open is not reported here: is_open() is then false and the next write() tries
    // again.
    impl->file.open(QIODevice::WriteOnly | QIODevice::Append);
    std::shared_ptr<LogFile> f(new LogFile(std::move(impl)));
    QMutexLocker lock(&g_registry_mutex);
    g_registry.append(f);
    return f;
}

QString LogFile::file_name() const { return d->path; }

bool LogFile::is_open() const
{
    QMutexLocker lock(&d->lock);
    return d->file.isOpen();
}

bool LogFile::write(const QString& record)
{
    const QByteArray bytes = (record + QLatin1Char('\n')).toUtf8();
    QMutexLocker lock(&d->lock);
    if (!d->file.isOpen() && !d->file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // With max_bytes 100 and 90 bytes in the file, a record of 9 ASCII characters plus its line
    // end reaches 100 and rotates first. A record longer than the limit still goes whole into the
    // new file.
    if (d->max_bytes > 0 && d->backups > 0 && d->file.size() + bytes.size() >= d->max_bytes) {
        d->file.close();
        // Runs from the oldest copy down so that no copy is overwritten before it has moved: with
        // 3 backups .2 becomes .3, then .1 becomes .2, and the current file becomes .1 below.
        // QFile::rename() does not replace an existing file, hence the remove() before it.
        for (int i = d->backups - 1; i >= 1; --i) {
            const QString from = QStringLiteral("%1.%2").arg(d->path).arg(i);
            const QString to = QStringLiteral("%1.%2").arg(d->path).arg(i + 1);
            if (QFile::exists(from)) {
                QFile::remove(to);
                QFile::rename(from, to);
            }
        }
        const QString first = d->path + QStringLiteral(".1");
        QFile::remove(first);
        QFile::rename(d->path, first);
        if (!d->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
    }
    const bool ok = d->file.write(bytes) == bytes.size();
    return d->file.flush() && ok;
}

void LogFile::close()
{
    QMutexLocker lock(&d->lock);
    if (d->file.isOpen())
        d->file.close();
}

bool LogFile::truncate()
{
    QMutexLocker lock(&d->lock);
    if (!d->file.isOpen())
        return false;
    check_file_fault(FileOp::Write, d->path);
    d->file.flush();
    if (!d->file.resize(0))
        throw FileError(EIO, QStringLiteral("truncate"), d->path);
    // A stream reopened by a rotation is not in append mode, so its next record lands where the
    // position stands.
    d->file.seek(0);
    return true;
}

QList<std::shared_ptr<LogFile>> open_log_files()
{
    QMutexLocker lock(&g_registry_mutex);
    QList<std::shared_ptr<LogFile>> out;
    QList<std::weak_ptr<LogFile>> alive;
    // Entries whose last owner is gone fail to lock and are left out of the rebuilt registry.
    for (const std::weak_ptr<LogFile>& w : std::as_const(g_registry)) {
        if (std::shared_ptr<LogFile> f = w.lock()) {
            out.append(f);
            alive.append(w);
        }
    }
    g_registry = alive;
    return out;
}
