/*
 * Fills a FileStat from one POSIX stat call; the two lookups differ only in whether a final
 * symbolic link is followed.
 */
#include "platform/file_stat.h"

#include <QFile>
#include <sys/stat.h>

namespace {

FileStat from_stat(const struct stat& st)
{
    FileStat s;
    s.exists = true;
    s.is_dir = S_ISDIR(st.st_mode);
    s.is_file = S_ISREG(st.st_mode);
    s.is_link = S_ISLNK(st.st_mode);
    s.device = static_cast<quint64>(st.st_dev);
    s.inode = static_cast<quint64>(st.st_ino);
    s.size = static_cast<qint64>(st.st_size);
    // The seconds are widened to 64 bits before the multiplication: 5 s and 7 ns give 5000000007.
    s.mtime_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    s.links = static_cast<quint64>(st.st_nlink);
    return s;
}

}  // namespace

FileStat lstat_of(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return from_stat(st);
}

// A link whose target is gone exists for lstat_of but not here.
FileStat stat_of(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return from_stat(st);
}
