#pragma once
// What lstat (the link itself) or stat (the link followed) tells of a path: kind, identity, size
// and times. The backup service compares snapshots by it and the store's ranking cache knows by
// it whether the database file is still the one it read.
#include <QString>
#include <QtGlobal>

struct FileStat {
    bool exists = false;
    bool is_dir = false;
    bool is_file = false;   // a regular file
    bool is_link = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;    // the inode's change time: moves on every write, rename or chmod
    quint64 links = 0;      // names the file has (hard links)
};
// Nothing found (an empty path, a missing one, one that cannot be read) gives exists false and
// zeros.
FileStat lstat_of(const QString& path);
FileStat stat_of(const QString& path);
