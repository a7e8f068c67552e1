#pragma once
// Helpers shared by the snapshot and the restore halves of the backup service.
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lc_backup)

class Connection;

namespace backup_detail {

// Snapshots and restores of this process run one at a time.
std::mutex& service_mutex();

QString join(const QString& dir, const QString& name);

// What lstat (link itself) or stat (link followed) tells of a path.
struct FileStat {
    bool exists = false;
    bool is_dir = false;
    bool is_file = false;   // a regular file
    bool is_link = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtime_ns = 0;
};
FileStat lstat_of(const QString& path);
FileStat stat_of(const QString& path);

struct DirEntry {
    QString name;
    QString path;
};
// The entries of a folder ("." and ".." left out), sorted by name. Raises FileError when the
// folder cannot be listed.
QList<DirEntry> list_dir(const QString& dir);

// Walks the tree below `root`, each folder before its subfolders; links to folders are not
// entered and a folder that cannot be listed is passed over. `enter(rel)` decides whether a
// folder (relative path, "" for the root) is walked; `visit(rel, entry, lstat)` gets every other
// entry with the relative path of its folder.
void walk_tree(const QString& root, const std::function<bool(const QString& rel)>& enter,
               const std::function<void(const QString& rel, const DirEntry& entry, const FileStat& st)>& visit);

// Deletes a folder with everything in it, never following links; errors are ignored.
void remove_tree(const QString& path);

// The settings file of a data folder.
QString settings_file_of(const QString& base);

// The output folder named by settings text `value` ("output" when blank), inside `base` unless
// absolute.
QString output_dir_from(const QString& base, const QString& value);

// Hex SHA-256 of a file's content; raises FileError when it cannot be read.
QByteArray file_digest(const QString& path);

// Gives a connection that runs a full check the program's own cache size.
void use_check_cache(Connection& c);

// The first row of PRAGMA integrity_check (quick_check) of a database file, "ok" when sound.
// `read_only` leaves the file and its folder as they are; otherwise the file must exist, and
// the connection's closing folds and removes its log. Raises SqlError when it cannot be opened.
QString integrity_of(const QString& db_path, bool quick = false, bool read_only = true);

}  // namespace backup_detail
