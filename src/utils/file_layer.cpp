/*
 * Wraps the POSIX file calls so that a failure becomes a FileError carrying the errno, the
 * operation and the path. The operations that throw ask check_file_fault first, which lets an
 * installed hook make them fail on purpose. sync_dir and discard_file are best effort and drop
 * their errors. For a replacement that survives a crash, a caller writes and syncs a new file,
 * renames it over the old one, then syncs the folder.
 */
#include "utils/file_layer.h"

#include <QFileInfo>
#include <QMutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QMutex g_hook_mutex;
FileFaultHook g_hook;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

void raise_errno(int err, const char* op, const QString& path)
{
    throw FileError(err, QString::fromLatin1(op), path);
}
}  // namespace

FileError::FileError(int error_number, const QString& operation, const QString& path)
    : std::runtime_error(QStringLiteral("%1 failed for %2: %3")
                             .arg(operation, path, QString::fromLocal8Bit(std::strerror(error_number)))
                             .toStdString()),
      errno_(error_number),
      path_(path)
{
}

// ENOTDIR counts too: with a plain file in the middle of the path, the target cannot exist either.
bool FileError::not_found() const noexcept { return errno_ == ENOENT || errno_ == ENOTDIR; }
// A used-up quota looks the same to the user as a full disk.
bool FileError::disk_full() const noexcept { return errno_ == ENOSPC || errno_ == EDQUOT; }

void set_file_fault_hook(FileFaultHook hook)
{
    QMutexLocker lock(&g_hook_mutex);
    g_hook = std::move(hook);
}

void check_file_fault(FileOp op, const QString& path)
{
    // Copied under the lock and called outside it, so a hook may itself install another hook
    // without a deadlock.
    FileFaultHook hook;
    {
        QMutexLocker lock(&g_hook_mutex);
        hook = g_hook;
    }
    if (!hook)
        return;
    if (const int err = hook(op, path)) {
        // Indexed by the value of FileOp, so the order here must follow the enum.
        static const char* names[] = {"write", "sync", "rename", "copy", "remove", "mkdir", "link"};
        raise_errno(err, names[static_cast<int>(op)], path);
    }
}

void write_file_synced(const QString& path, const QByteArray& data)
{
    check_file_fault(FileOp::Write, path);
    // O_TRUNC drops the old content at once, and a failure further on leaves a partial file
    // behind.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        raise_errno(errno, "open", path);
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        // write may take only part of the data: if 4 of 10 bytes go out, p moves on by 4 and 6 are
        // left for the next round.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            raise_errno(err, "write", path);
        }
        p += n;
        left -= n;
    }
    try {
        // An injected fault throws like a real one, so the descriptor has to be closed here before
        // it goes on.
        check_file_fault(FileOp::Sync, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        raise_errno(err, "fsync", path);
    }
    // Some file systems, network ones above all, report a failed write only at close.
    if (::close(fd) != 0)
        raise_errno(errno, "close", path);
}

void sync_file(const QString& path)
{
    check_file_fault(FileOp::Sync, path);
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raise_errno(errno, "open", path);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        raise_errno(err, "fsync", path);
}

void sync_dir(const QString& dir)
{
    const int fd = ::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;   // best effort: some file systems do not allow opening folders
    ::fsync(fd);
    ::close(fd);
}

void rename_replace(const QString& from, const QString& to)
{
    // The rename replaces an existing target in one step, but only within one file system; across
    // two it fails and throws.
    check_file_fault(FileOp::Rename, to);
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        raise_errno(errno, "rename", to);
}

void discard_file(const QString& path)
{
    if (!path.isEmpty())
        ::unlink(native(path).constData());
}
