#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

// Low-level file operations shared by every writer that must not leave a file half-written.
// Failures raise FileError. Tests inject failures (disk full, refused rename) through
// set_file_fault_hook, since root ignores permissions.

class FileError : public std::runtime_error {
public:
    FileError(int error_number, const QString& operation, const QString& path);
    // The same failure told by another path: the file a user asked for, where the failing
    // operation worked on a temporary beside it (the log keeps the original text).
    FileError(const FileError& cause, const QString& path);
    int error_number() const noexcept { return errno_; }   // ENOENT, ENOSPC, EACCES, ...
    const QString& path() const noexcept { return path_; }
    bool not_found() const noexcept;
    bool disk_full() const noexcept;

private:
    int errno_;
    QString path_;
};

// What went wrong, for the user, in Chinese: "磁盘空间不足：<path>", "没有写入权限：<path>",
// "文件夹不存在：<path>", else "文件读写失败：<path>（详见日志）". The technical text belongs in the log.
QString file_error_text(const FileError& e);

enum class FileOp { Write, Sync, Rename, Copy, Remove, MakeDir, Link };
// Returns an errno value to make the operation fail, 0 to let it run.
using FileFaultHook = std::function<int(FileOp op, const QString& path)>;
void set_file_fault_hook(FileFaultHook hook);
// Raises FileError when the hook asks for a failure of this operation.
void check_file_fault(FileOp op, const QString& path);

// Writes all bytes to `path` (created or truncated) and flushes them to the device. A link
// standing at `path` is refused (ELOOP), never written through.
void write_file_synced(const QString& path, const QByteArray& data);
// Flushes an existing file's data to the device.
void sync_file(const QString& path);
// The permission bits of an existing file (links followed); nullopt when nothing is there.
std::optional<unsigned> permission_bits(const QString& path);
// Creates `path` as a new empty file: never an existing file and never through a link standing
// at that name (EEXIST). With `mode` the file gets exactly those permission bits, otherwise those
// of any new file. Returns the bits it got.
unsigned create_new_file(const QString& path, std::optional<unsigned> mode = std::nullopt);
// Like create_new_file, then writes all bytes and flushes them to the device.
unsigned write_new_file_synced(const QString& path, const QByteArray& data, std::optional<unsigned> mode = std::nullopt);
// Gives the regular file at `path` (not followed through a link: ELOOP) the permission bits
// `mode` and flushes its data to the device.
void seal_file(const QString& path, unsigned mode);
// Flushes a folder entry list to the device (so a rename inside it survives a power loss).
void sync_dir(const QString& dir);
// One replacing rename; raises FileError when refused.
void rename_replace(const QString& from, const QString& to);
// Deletes a file, ignoring every error (a missing file included).
void discard_file(const QString& path);
// Deletes a file; raises FileError when that fails (a missing file included).
void remove_file(const QString& path);
// Creates a folder with all missing parents; an existing folder is fine. Raises FileError
// (EEXIST when a file stands where a folder must go).
void make_dirs(const QString& dir);
// Copies a file's contents, permission bits and access/modification times over `to`
// (created or replaced; a link standing at `to` is refused with ELOOP, never written through).
// Raises FileError naming the file that failed.
// Only regular files are copied (a pipe or device raises EINVAL).
void copy_file_with_metadata(const QString& from, const QString& to);
// Writes the bytes `read` hands out over `to` (created or replaced; a link standing at `to` is
// refused with ELOOP, never written through) and gives it the permission bits and access and
// modification times of the file `like`. `read(buffer, offset, max)` fills at most `max` bytes
// of the source from `offset` on and returns how many, 0 at its end; what it raises passes on.
// For a source no descriptor of this process may be opened on (a live database).
using ByteSource = std::function<qint64(char* buffer, qint64 offset, qint64 max)>;
void copy_bytes_with_metadata(const ByteSource& read, const QString& like, const QString& to);
// Creates `link` as a second name of the existing file `target` (a hard link). Raises FileError
// when the file system refuses (EXDEV across volumes, EPERM/ENOTSUP without link support,
// EEXIST when `link` exists).
void make_hard_link(const QString& target, const QString& link);
// Renames `from` to `to` only when nothing stands at `to` (EEXIST otherwise); works for folders.
void rename_no_replace(const QString& from, const QString& to);
// Flushes every written file of the volume that holds `path` to the device (one call instead of
// one flush per file after copying a tree). Best effort: never raises.
void sync_volume(const QString& path);
// Gives folder `to` the permission bits and times of folder `from`; best effort, never raises.
void copy_dir_metadata(const QString& from, const QString& to);
