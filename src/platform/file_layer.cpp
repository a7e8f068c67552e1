/*
 * Wraps Linux file system calls so that a failed step surfaces as an exception carrying its errno
 * and path, while best-effort helpers stay silent. The operations that raise first pass
 * check_file_fault, where an installed hook can make them fail as the system would. Two shared
 * helpers, one creating a file exclusively and one writing, flushing and closing, carry the write
 * functions. A crash-proof replacement takes several calls from the caller: write a new file with
 * its data flushed, rename it over the target, then sync the folder. The only shared state is the
 * hook, guarded by a mutex.
 */
#include "platform/file_layer.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QMutex g_hook_mutex;
FileFaultHook g_hook;

// Turns a Qt path into the byte form the system calls take. The result is a temporary, so its
// constData() is valid only within the calling expression.
QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Takes the errno as an argument because ::close may overwrite the global one: callers that must
// close a descriptor first save errno, close, then raise.
void raise_errno(int err, const char* op, const QString& path)
{
    throw FileError(err, QString::fromLatin1(op), path);
}
}  // namespace

// The three-argument arg() substitutes in a single pass, so a path that itself contains "%1" or
// "%2" is left as it is.
FileError::FileError(int error_number, const QString& operation, const QString& path)
    : std::runtime_error(QStringLiteral("%1 failed for %2: %3")
                             .arg(operation, path, QString::fromLocal8Bit(std::strerror(error_number)))
                             .toStdString()),
      errno_(error_number),
      path_(path)
{
}

FileError::FileError(const FileError& cause, const QString& path)
    : std::runtime_error(cause.what()), errno_(cause.errno_), path_(path)
{
}

// ENOTDIR counts too: it is what the system reports when a parent in the path is a file, as in
// /a/file/x.
bool FileError::not_found() const noexcept { return errno_ == ENOENT || errno_ == ENOTDIR; }
// EDQUOT is the user's quota running out while the disk itself may still have room.
bool FileError::disk_full() const noexcept { return errno_ == ENOSPC || errno_ == EDQUOT; }

// The first matching group decides the text. EROFS, a read-only file system, reads as missing
// write permission; an errno outside the groups, such as EIO, gets the general text that points to
// the log.
QString file_error_text(const FileError& e)
{
    const QString path = QDir::toNativeSeparators(e.path());
    if (e.disk_full())
        return QStringLiteral("磁盘空间不足：%1").arg(path);
    if (e.error_number() == EACCES || e.error_number() == EPERM || e.error_number() == EROFS)
        return QStringLiteral("没有写入权限：%1").arg(path);
    if (e.not_found())
        return QStringLiteral("文件夹不存在：%1").arg(path);
    return QStringLiteral("文件读写失败：%1（详见日志）").arg(path);
}

void set_file_fault_hook(FileFaultHook hook)
{
    QMutexLocker lock(&g_hook_mutex);
    g_hook = std::move(hook);
}

void check_file_fault(FileOp op, const QString& path)
{
    // The hook is copied under the lock and called outside it, so a hook may itself call
    // set_file_fault_hook or file functions without deadlocking on the non-recursive mutex.
    FileFaultHook hook;
    {
        QMutexLocker lock(&g_hook_mutex);
        hook = g_hook;
    }
    if (!hook)
        return;
    if (const int err = hook(op, path)) {
        // Indexed by the enum value, so the order must match FileOp and a new operation needs a
        // name here. A hook returning ENOSPC for FileOp::Sync picks names[1], "sync", and raises
        // an error whose disk_full() is true.
        static const char* names[] = {"write", "sync", "rename", "copy", "remove", "mkdir", "link"};
        raise_errno(err, names[static_cast<int>(op)], path);
    }
}

namespace {

// Writes all bytes to the open file, flushes them to the device and closes it (also on failure).
void write_all_synced(int fd, const QString& path, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    // write may accept fewer bytes than offered. Of 10000 bytes, a first call taking 4096 leaves
    // 5904 for the next round.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            raise_errno(err, "write", path);
        }
        p += n;
        left -= n;
    }
    // The descriptor belongs to this function by now, so an injected failure has to close it
    // before passing on.
    try {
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
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0)
        raise_errno(errno, "close", path);
}

}  // namespace

void write_file_synced(const QString& path, const QByteArray& data)
{
    check_file_fault(FileOp::Write, path);
    // Truncation happens at open: the former contents are gone before the new bytes are written,
    // so a reader may meet a partial file.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        raise_errno(errno, "open", path);
    write_all_synced(fd, path, data);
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

std::optional<unsigned> permission_bits(const QString& path)
{
    struct stat st {};
    // A failed stat of any kind gives nullopt, not just a missing file. The mask drops the file
    // type: 0100644 becomes 0644.
    if (::stat(native(path).constData(), &st) != 0)
        return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
}

namespace {

// Opens a new file for writing: O_EXCL refuses anything standing at the name, a link included.
// A file that must get given bits starts private and is widened only after it exists, so it is
// never readable by more people than it will be.
int open_new_file(const QString& path, std::optional<unsigned> mode, unsigned& bits)
{
    check_file_fault(FileOp::Write, path);
    // Without a given mode the process umask narrows 0666, for instance to 0644 under umask 022. A
    // given mode is set by fchmod, which ignores the umask.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode ? 0600 : 0666);
    if (fd < 0)
        raise_errno(errno, "open", path);
    struct stat st {};
    // fstat reads back the bits really in force, which become the return value. On failure the
    // file is unlinked; O_EXCL guarantees that it is the one created here.
    if ((mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) || ::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(native(path).constData());
        raise_errno(err, "chmod", path);
    }
    bits = static_cast<unsigned>(st.st_mode & 07777);
    return fd;
}

}  // namespace

unsigned create_new_file(const QString& path, std::optional<unsigned> mode)
{
    unsigned bits = 0;
    const int fd = open_new_file(path, mode, bits);
    if (::close(fd) != 0)
        raise_errno(errno, "close", path);
    return bits;
}

unsigned write_new_file_synced(const QString& path, const QByteArray& data, std::optional<unsigned> mode)
{
    unsigned bits = 0;
    const int fd = open_new_file(path, mode, bits);
    write_all_synced(fd, path, data);
    return bits;
}

void seal_file(const QString& path, unsigned mode)
{
    check_file_fault(FileOp::Sync, path);
    // A read-only descriptor is enough for both fchmod and fsync. The chain below stops at the
    // first failing step, and bits that already match are not set again.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        raise_errno(errno, "open", path);
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if ((st.st_mode & 07777) != mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        err = errno;
    else if (::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    if (err)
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
    check_file_fault(FileOp::Rename, to);
    // rename swaps the name atomically: others see either the old file or the new one. Both paths
    // must lie on the same file system, otherwise it fails with EXDEV.
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        raise_errno(errno, "rename", to);
}

// Does not consult the fault hook, so cleanup after an injected failure still takes place.
void discard_file(const QString& path)
{
    if (!path.isEmpty())
        ::unlink(native(path).constData());
}

void remove_file(const QString& path)
{
    check_file_fault(FileOp::Remove, path);
    if (::unlink(native(path).constData()) != 0)
        raise_errno(errno, "remove", path);
}

void make_dirs(const QString& dir)
{
    check_file_fault(FileOp::MakeDir, dir);
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    // Walk down from the first existing ancestor, creating each missing level.
    QStringList missing;
    QString cur = clean;
    struct stat st {};
    // Collects missing levels deepest first and prepends them, so parents come first. With only /a
    // present, /a/b/c gives [/a/b, /a/b/c]. Errors other than ENOENT end the walk, for example
    // ENOTDIR when a file stands in the path.
    while (::stat(native(cur).constData(), &st) != 0) {
        if (errno != ENOENT)
            raise_errno(errno, "mkdir", cur);
        missing.prepend(cur);
        const QString up = QFileInfo(cur).path();
        if (up == cur)
            break;
        cur = up;
    }
    // The loop ended at once, so st describes the requested path itself.
    if (missing.isEmpty()) {
        if (!S_ISDIR(st.st_mode))
            raise_errno(EEXIST, "mkdir", clean);
        return;
    }
    for (const QString& level : std::as_const(missing)) {
        // EEXIST is accepted because another process may have created the level since the walk.
        // Whether it is really a folder is settled by the stat after the loop.
        if (::mkdir(native(level).constData(), 0777) != 0 && errno != EEXIST)
            raise_errno(errno, "mkdir", level);
    }
    if (::stat(native(clean).constData(), &st) != 0)
        raise_errno(errno, "mkdir", clean);
    if (!S_ISDIR(st.st_mode))
        raise_errno(EEXIST, "mkdir", clean);
}

void copy_file_with_metadata(const QString& from, const QString& to)
{
    check_file_fault(FileOp::Copy, from);
    struct stat st {};
    if (::stat(native(from).constData(), &st) != 0)
        raise_errno(errno, "stat", from);
    // Opening a pipe for reading would wait for a writer forever.
    if (!S_ISREG(st.st_mode))
        raise_errno(EINVAL, "copy", from);
    // O_NONBLOCK keeps the open from waiting should the name have become a pipe since the check.
    // The fstat that follows takes bits and times from the file actually opened.
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        raise_errno(errno, "open", from);
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        raise_errno(err, "stat", from);
    }
    // A newly created copy stays private while it fills; the source's bits are applied after the
    // contents.
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        raise_errno(err, "open", to);
    }
    auto fail = [&](int err, const char* op, const QString& path) {
        ::close(in);
        ::close(out);
        raise_errno(err, op, path);
    };
    // A copy-on-write clone where the file system offers one; otherwise the bytes are copied.
    bool copied = ::ioctl(out, FICLONE, in) == 0;
    // Else the kernel copies them without passing them through this process. A file system that
    // cannot (or a file whose reported size is no guide, which gives nothing at once) takes the
    // loop below from where it stopped.
    for (bool first = true; !copied; first = false) {
        // The null offsets make the call advance both descriptors' own positions, which is what
        // lets the read loop resume in the right place. One call covers at most 1 GiB, so larger
        // files take several rounds.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        // Zero after earlier progress means the end was reached. Zero on the first call proves
        // nothing, so the read loop decides; for an empty file it ends at once.
        if (n == 0 && !first)
            copied = true;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF
                 && errno != EPERM && errno != ETXTBSY)
            fail(errno, "copy", to);
        break;
    }
    char buf[1 << 16];
    while (!copied) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "read", from);
        }
        if (n == 0)
            break;
        const char* p = buf;
        ssize_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(out, p, static_cast<size_t>(left));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno, "write", to);
            }
            p += w;
            left -= w;
        }
    }
    if (::fchmod(out, st.st_mode & 07777) != 0)
        fail(errno, "chmod", to);
    // Times go last because writing would move the modification time again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0)
        fail(errno, "utime", to);
    ::close(in);
    if (::close(out) != 0)
        raise_errno(errno, "close", to);
}

void copy_bytes_with_metadata(const ByteSource& read, const QString& like, const QString& to)
{
    check_file_fault(FileOp::Copy, like);
    struct stat st {};
    // Bits and times come from a stat by path, which opens no descriptor on `like`. Closing one
    // would drop the POSIX record locks this process holds on that file.
    if (::stat(native(like).constData(), &st) != 0)
        raise_errno(errno, "stat", like);
    int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        raise_errno(errno, "open", to);
    // Closes the output on every exit by exception, including one thrown by `read`. It refers to
    // the variable itself, so setting that to -1 disarms it.
    struct Closer {
        int& fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{out};
    // Blocks that stay in the processor's cache between the read and the write: the copy then
    // costs about what the kernel's own copy does (larger blocks are read back from memory).
    constexpr qint64 BLOCK = qint64(512) << 10;
    const std::unique_ptr<char[]> buf(new char[BLOCK]);
    // With full blocks, a source of 1300000 bytes is asked for at offsets 0, 524288 and 1048576,
    // the last giving 251424 bytes; the request at 1300000 returns 0 and ends the copy.
    for (qint64 offset = 0;;) {
        const qint64 n = read(buf.get(), offset, BLOCK);
        if (n <= 0)
            break;
        offset += n;
        for (const char* p = buf.get(); p < buf.get() + n;) {
            const ssize_t w = ::write(out, p, static_cast<size_t>(buf.get() + n - p));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                raise_errno(errno, "write", to);
            p += w;
        }
    }
    if (::fchmod(out, st.st_mode & 07777) != 0)
        raise_errno(errno, "chmod", to);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0)
        raise_errno(errno, "utime", to);
    // Disarms the guard before the explicit close, so the descriptor is closed once and a close
    // error can still be raised.
    const int fd = std::exchange(out, -1);
    if (::close(fd) != 0)
        raise_errno(errno, "close", to);
}

// Belongs after the folder's contents are in place: adding entries changes its modification time,
// and copied read-only bits could refuse them.
void copy_dir_metadata(const QString& from, const QString& to)
{
    struct stat st {};
    if (::stat(native(from).constData(), &st) != 0)
        return;
    const QByteArray dest = native(to);
    ::chmod(dest.constData(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dest.constData(), times, 0);
}

void make_hard_link(const QString& target, const QString& link)
{
    check_file_fault(FileOp::Link, link);
    if (::link(native(target).constData(), native(link).constData()) != 0)
        raise_errno(errno, "link", link);
}

void rename_no_replace(const QString& from, const QString& to)
{
    check_file_fault(FileOp::Rename, to);
    // RENAME_NOREPLACE makes the check and the rename one step in the kernel, so a name appearing
    // in between cannot be overwritten.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        raise_errno(err, "rename", to);
    // File systems without the flag: a hard link fails on an existing name, then the old name
    // goes; folders cannot be linked, so they take a plain rename after a check.
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a folder counts as a non-folder and
    // takes the hard link route.
    if (::lstat(native(from).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::link(native(from).constData(), native(to).constData()) != 0)
            raise_errno(errno, "rename", to);
        ::unlink(native(from).constData());
        return;
    }
    if (::lstat(native(to).constData(), &st) == 0)
        raise_errno(EEXIST, "rename", to);
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        raise_errno(errno, "rename", to);
}

void sync_volume(const QString& path)
{
    // Any descriptor on the volume will do, since syncfs works on the whole file system containing
    // it.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}
