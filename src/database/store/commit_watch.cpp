#include "database/store/commit_watch.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "database/store/db_users.h"
#include "database/store/sqlite_manager.h"

struct CommitWatch::Open {
    ConnCtx conn;
    quint64 device = 0, inode = 0;
    bool log = false;   // the file keeps a write-ahead log (its commits can be counted)
};

namespace {

// The transaction counter of the write-ahead log's index ("iChange" of its header, which every
// commit of any connection moves by one), read from the index as `db` has it mapped; none when
// it is not mapped or no settled header can be read. The header stands twice, each copy with a
// checksum, and is read as SQLite reads it: both copies alike and the checksum right.
std::optional<quint32> log_commit_count(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
        file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return std::nullopt;
    void volatile* region = nullptr;
    // Page size of the index, fixed by the file format; an index not mapped yet is left alone.
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || !region)
        return std::nullopt;
    constexpr quint32 INDEX_VERSION = 3007000;
    for (int attempt = 0; attempt < 8; ++attempt) {
        quint32 first[12], second[12];
        std::memcpy(first, const_cast<const void*>(region), sizeof first);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::memcpy(second, static_cast<const char*>(const_cast<const void*>(region)) + sizeof first, sizeof second);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (std::memcmp(first, second, sizeof first) != 0)
            continue;   // a commit writing the header meanwhile
        const auto* bytes = reinterpret_cast<const unsigned char*>(first);
        if (first[0] != INDEX_VERSION || bytes[12] != 1)
            return std::nullopt;
        quint32 s1 = 0, s2 = 0;
        for (int i = 0; i < 10; i += 2) {
            s1 += first[i] + s2;
            s2 += first[i + 1] + s1;
        }
        if (s1 == first[10] && s2 == first[11])
            return first[2];
    }
    return std::nullopt;
}

}  // namespace

CommitWatch::CommitWatch(const SQLiteManager& store) : store_(store)
{
    let_go_id_ = register_let_go([this] { return let_go(); });
}

CommitWatch::~CommitWatch()
{
    unregister_let_go(let_go_id_);
    close();
}

std::optional<CommitWatch::Seen> CommitWatch::look(std::optional<int> busy_ms)
{
    std::lock_guard lock(mutex_);
    // A look that must not wait may still meet a lock held for an instant: another connection
    // of this program making the log's index anew, or the last connection to close the file
    // folding its log into the database (a few pages and a flush, which a busy disk may take
    // tens of milliseconds over). Tried again for a moment; a file held longer tells nothing.
    constexpr auto MOMENT = std::chrono::milliseconds(250);
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 1;; ++attempt) {
        try {
            return look_once(busy_ms);
        } catch (const SqlError& e) {
            if (!e.busy() || busy_ms.value_or(1) != 0 || std::chrono::steady_clock::now() - start >= MOMENT)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2 * attempt, 20)));
    }
}

std::optional<CommitWatch::Seen> CommitWatch::look_once(std::optional<int> busy_ms)
{
    // A restore renames another file into place, which a connection open on the old one would
    // never see change.
    const FileStat file = stat_of(store_.db_file);
    if (open_ && (open_->device != file.device || open_->inode != file.inode)) {
        open_.reset();
        parted_.reset();
    }
    std::optional<qint64> carried;   // the version to go on from, when the files are as left
    std::optional<Parting> parted;   // what close() left, kept for the next look if this one fails
    const bool fresh = !open_;
    if (fresh) {
        // Never kept waiting while a restore replaces the file: nothing can be told now.
        if (!file.exists || db_door_closed(store_.db_file))
            return std::nullopt;
        // Looked at before the connection opens (opening may make an empty log).
        parted = std::exchange(parted_, std::nullopt);
        if (parted) {
            const auto same = [](const FileStat& a, const FileStat& b) {
                return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
                       a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns;
            };
            // A log that holds nothing (none, or an empty one another connection made) tells the
            // same: every commit writes to it, and only a checkpoint empties it, writing the database.
            // A log is compared by what a write moves: each connection that opens it as root gives
            // it its owner again, which moves its change time alone (another connection kept open
            // keeps a log with frames in place, opened anew by every read).
            const auto same_log = [&](const FileStat& a, const FileStat& b) {
                return (a.size == 0 && b.size == 0)
                       || (a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size
                           && a.mtime_ns == b.mtime_ns);
            };
            if (same(parted->db, file) && same_log(parted->log, stat_of(store_.db_file + QStringLiteral("-wal"))) &&
                Connection::own_commits_to(parted->file) == parted->own)
                carried = parted->version;
            else
                parted.reset();
        }
    }
    try {
        if (fresh) {
            open_.reset(new Open{store_._connect(busy_ms), file.device, file.inode});
            sqlite3_busy_timeout(open_->conn.conn().handle(), busy_ms.value_or(SQLiteManager::busy_timeout()));
            open_->log =
                open_->conn.conn().scalar(QStringLiteral("PRAGMA journal_mode")).toString() == QStringLiteral("wal");
        }
        Connection& conn = open_->conn.conn();
        sqlite3_busy_timeout(conn.handle(), busy_ms.value_or(SQLiteManager::busy_timeout()));
        Seen seen;
        // Counted before data_version is read, and only while no commit of this program is under
        // way on the file: each of them then stands in both counts or in neither.
        for (int attempt = 0; open_->log && attempt < 3 && !seen.commits; ++attempt) {
            const Connection::OwnCommits before = conn.own_commits();
            const std::optional<quint32> commits = log_commit_count(conn.handle());
            if (!commits)
                break;
            if (before.pending == 0 && conn.own_commits() == before) {
                seen.commits = commits;
                seen.own = before.done;
            }
        }
        const qint64 version = conn.scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
        if (fresh) {
            // The same watch going on where close() left the files as they are now; else a new one.
            carry_ = carried ? *carried - version : 0;
            if (!carried)
                ++opened_;
        }
        seen.opened = opened_;
        seen.version = version + carry_;
        last_version_ = seen.version;
        return seen;
    } catch (...) {
        open_.reset();
        parted_ = std::move(parted);   // a parting that matched is compared again by the next look
        throw;
    }
}

void CommitWatch::close()
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return;
    const std::string file = open_->conn.conn().file_name();
    const Connection::OwnCommits own = Connection::own_commits_to(file);
    const quint64 device = open_->device, inode = open_->inode;
    // Where the file stands as it is let go, not as the last look found it: a commit since then
    // must not pass for none. Not waited for: a file another program holds just starts anew.
    std::optional<qint64> version;
    try {
        sqlite3_busy_timeout(open_->conn.conn().handle(), 0);
        version = open_->conn.conn().scalar(QStringLiteral("PRAGMA data_version")).toLongLong() + carry_;
    } catch (const std::exception&) {
    }
    // Closed first: the last connection to close folds the log into the database, which the
    // stat taken after sees as it is.
    open_.reset();
    parted_.reset();
    const FileStat db = stat_of(store_.db_file);
    if (version && own.pending == 0 && !file.empty() && db.device == device && db.inode == inode)
        parted_ = Parting{db, stat_of(store_.db_file + QStringLiteral("-wal")), file, own, *version};
}

bool CommitWatch::let_go()
{
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    // Let go for a restore: what comes after is another file's story.
    open_.reset();
    parted_.reset();
    return true;
}
