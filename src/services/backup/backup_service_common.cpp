// Helpers of the backup service shared by snapshots, restores and the background check: folders,
// settings paths, the write-back pump and the integrity checks.
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "base/errors.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"
#include "text/text_util.h"

// Lists, walks and deletes folder trees, resolves configured paths, starts disk writes early from
// a background thread, and runs SQLite's integrity checks. list_dir is the base of both tree
// functions: it throws FileError when a folder cannot be read, and they catch it and carry on with
// what is left. For a check, integrity_of opens the database, enlarges the page cache unless the
// check is quick, and hands the connection to run_check, which returns the findings as one text.
// WritebackPump shares a State between its owner and its thread, and the destructor must see that
// thread end before the State goes.
Q_LOGGING_CATEGORY(lc_backup, "src.services.backup_service")

namespace backup_detail {

// A function-local static is built once, on first use, even when threads race for it. The mutex is
// not recursive, so code that holds it must not call anything that locks it again.
std::mutex& service_mutex()
{
    static std::mutex m;
    return m;
}

QString join(const QString& dir, const QString& name)
{
    if (dir.isEmpty())
        return name;
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

QList<DirEntry> list_dir(const QString& dir)
{
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        throw FileError(errno, QStringLiteral("list"), dir);
    QList<DirEntry> out;
    // readdir returns null both at the end and on failure, and errno alone tells the two apart, so
    // it is zeroed before the loop.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        out.append({name, join(dir, name)});
    }
    // Saved before closedir, which may overwrite errno.
    const int err = errno;
    ::closedir(d);
    if (err != 0)
        throw FileError(err, QStringLiteral("list"), dir);
    // readdir promises no order; sorting by name makes walks and listings repeatable.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

// Goes breadth first, with rel empty for the root. For a file a/b/c.txt the calls are enter(""),
// enter("a"), enter("a/b"), then visit("a/b", c.txt). When enter returns false, the folder and all
// below it are skipped. Whatever lstat_of does not report as a directory goes to visit.
void walk_tree(const QString& root, const std::function<bool(const QString& rel)>& enter,
               const std::function<void(const QString& rel, const DirEntry& entry, const FileStat& st)>& visit)
{
    QList<QString> queue{QString()};
    while (!queue.isEmpty()) {
        const QString rel = queue.takeFirst();
        if (!enter(rel))
            continue;
        QList<DirEntry> entries;
        try {
            entries = list_dir(rel.isEmpty() ? root : join(root, rel));
        } catch (const FileError&) {
            // An unreadable folder is passed over and the walk goes on, although enter has already
            // been called for it.
            continue;
        }
        for (const DirEntry& e : std::as_const(entries)) {
            const FileStat st = lstat_of(e.path);
            if (st.is_dir)
                queue.append(rel.isEmpty() ? e.name : join(rel, e.name));
            else
                visit(rel, e, st);
        }
    }
}

// Works depth first, because rmdir removes empty folders only. Its result is ignored: if something
// inside could not be deleted, the folder stays and the caller is not told.
void remove_tree(const QString& path)
{
    const FileStat st = lstat_of(path);
    if (!st.exists)
        return;
    if (!st.is_dir) {
        discard_file(path);
        return;
    }
    try {
        for (const DirEntry& e : list_dir(path))
            remove_tree(e.path);
    } catch (const FileError&) {
        // what cannot be listed stays
    }
    ::rmdir(QFile::encodeName(path).constData());
}

QString describe(const std::exception& e)
{
    if (const auto* u = dynamic_cast<const UserError*>(&e))
        return u->message();
    if (const auto* f = dynamic_cast<const FileError*>(&e))
        return file_error_text(*f);
    if (const auto* sql = dynamic_cast<const SqlError*>(&e))
        return store_error_text(*sql);
    return QStringLiteral("出现意外错误（详见日志）");
}

QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(f.errorString().toStdString());
    const QByteArray bytes = f.readAll();
    // readAll returns whatever it got before an error, so without this test a truncated file would
    // pass for a whole one.
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(f.errorString().toStdString());
    return bytes;
}

QString settings_file_of(const QString& base) { return join(join(base, QStringLiteral("config")), QStringLiteral("settings.ini")); }

QString output_dir_from(const QString& base, const QString& value)
{
    const QString v = value.isEmpty() ? QStringLiteral("output") : value;
    return QDir::isAbsolutePath(v) ? v : join(base, v);
}

// Judges the text alone and touches no file. An absolute path counts as leaving, even one that
// points into the data folder.
bool leaves_data_folder(const QString& value)
{
    const QString v = strip_ws(value);
    if (v.isEmpty())
        return false;
    if (QDir::isAbsolutePath(v))
        return true;
    // Cleaning first exposes hidden climbs: "a/../../b" becomes "../b" and leaves, while "a/../b"
    // becomes "b" and stays. The slash in the prefix keeps a folder named "..x" inside.
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(v));
    return clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"));
}

struct WritebackPump::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::unique_ptr<QThread> thread;
};

WritebackPump::WritebackPump(const QString& path, Scope scope) : state_(std::make_unique<State>())
{
#ifdef Q_OS_LINUX
    // The thread uses this raw pointer, which stays valid because the destructor waits for the
    // thread before state_ is freed.
    State* st = state_.get();
    st->thread.reset(QThread::create([st, scope, native = QFile::encodeName(path)] {
        int fd = -1;
        std::unique_lock lock(st->mutex);
        while (!st->stop) {
            // Tried again in each round, so the pump may start before the file exists.
            if (fd < 0)
                fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
            // Offset 0 with length 0 covers the file to its end, and the flag starts the writes
            // without waiting for them. Results are ignored: the pump gives no guarantee that data
            // is on disk.
            if (fd >= 0 && scope == Scope::File)
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            else if (fd >= 0)
                ::syncfs(fd);
            // The wait releases the mutex, which is otherwise held even during the sync calls, so
            // the destructor may have to wait for one to finish.
            st->wake.wait_for(lock, std::chrono::milliseconds(scope == Scope::File ? 30 : 100));
        }
        if (fd >= 0)
            ::close(fd);
    }));
    st->thread->start();
#else
    Q_UNUSED(path);
    Q_UNUSED(scope);
#endif
}

WritebackPump::~WritebackPump()
{
    if (!state_->thread)
        return;
    {
        // Setting stop under the mutex keeps the change from falling between the thread's test and
        // its wait, where the wake-up would be lost.
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->thread->wait();
}

void use_check_cache(Connection& c)
{
    // A full check of a large shop reads its indexes at random; a cache as large as the
    // program's own connections use roughly halves the time. A quick check walks each page
    // once and is slower with a large cache, so it keeps the default.
    c.exec(QStringLiteral("PRAGMA cache_size=%1").arg(SQLiteManager::_memory_profile().cache_size));
}

// A sound database gives the single row "ok"; otherwise up to five findings are joined. Without a
// table, 5 is SQLite's own limit on findings; with one, the loop keeps the limit. The table name
// goes into the statement unquoted.
QString run_check(Connection& c, bool quick, const QString& table)
{
    QStringList lines;
    try {
        const QString pragma = quick ? QStringLiteral("quick_check") : QStringLiteral("integrity_check");
        Statement st = c.prepare(QStringLiteral("PRAGMA %1(%2)").arg(pragma, table.isEmpty() ? QStringLiteral("5") : table));
        while (lines.size() < 5 && st.step())
            lines << st.text(0);
    } catch (const SqlError& e) {
        // A page too damaged to read ends the check with an error instead of a row.
        if (e.code() != SQLITE_CORRUPT && e.code() != SQLITE_NOTADB)
            throw;
        // Findings read before the error are kept ahead of it. Other codes, such as a busy
        // database, say nothing about the pages and go to the caller.
        lines << e.message();
    }
    return lines.join(QStringLiteral("; "));
}

QString integrity_of(const QString& db_path, bool quick, bool read_only)
{
    if (!read_only && !lstat_of(db_path).is_file)
        throw SqlError(SQLITE_CANTOPEN, SQLITE_CANTOPEN, QStringLiteral("数据库文件不存在：%1").arg(db_path));
    Connection c = Connection::open(db_path, read_only ? Connection::Mode::ReadOnly : Connection::Mode::ReadWrite);
    if (!quick)
        use_check_cache(c);
    return run_check(c, quick);
}

}  // namespace backup_detail
