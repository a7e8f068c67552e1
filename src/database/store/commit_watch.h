#pragma once
// A connection kept open on the store's database between operations, only to tell whether any
// other connection committed since it last looked (PRAGMA data_version moves with every commit of
// any other connection, this program's or another's). It lets go of the file whenever the
// program's own restore asks (see register_let_go) and opens again at the next look, as it does
// when another file was put in place; such a look says so (a new `opened`), since nothing is
// known of the commits in between. A look also counts the commits to the file, so that the
// program's own can be told from another program's (data_version moves once per look, however
// many commits it missed).
//
//   CommitWatch watch(store);
//   const auto before = watch.look();   // nullopt: nothing can be told now
//   ...
//   if (watch.look() != before) ...     // something may have been committed
#include <QtGlobal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "database/store/sqlite_db.h"
#include "platform/file_stat.h"

class SQLiteManager;

class CommitWatch {
public:
    explicit CommitWatch(const SQLiteManager& store);
    ~CommitWatch();
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    struct Seen {
        // Counts the times the watch began anew (a file put in place, a restore, a file found
        // other than it was closed on): looks with the same count follow one another.
        quint64 opened = 0;
        qint64 version = 0;    // that connection's data_version
        // The file's own count of the commits of every connection (the transaction counter its
        // log's index keeps), read before data_version, and the commits this program made to it
        // by then (Connection::own_commits): taken together, or none when they cannot be (a file
        // without a log, a commit of this program under way). Between two looks that have them,
        // another program committed exactly when the first moved by more than the second.
        std::optional<quint32> commits;
        quint64 own = 0;
        bool operator==(const Seen&) const = default;
    };
    // Where the file stands now; nullopt when the file cannot be opened, or a restore holds it.
    // Any thread, one look at a time. `busy_ms`: how long to wait for a file another connection
    // holds locked before the busy SqlError (none: the store's own busy timeout; 0: a lock held
    // for an instant, as a connection folding the log into the database holds it, is outlasted
    // for a moment).
    std::optional<Seen> look(std::optional<int> busy_ms = std::nullopt);
    // Closes the connection (the next look opens one again). A look that finds the file as it
    // was left here (the database and its log untouched, by the same stat, and no commit of this
    // program since) goes on as the same watch: the same `opened`, data_version counted on.
    void close();

private:
    struct Open;
    // What the files looked like when close() let go of them.
    struct Parting {
        FileStat db, log;
        std::string file;   // SQLite's name of the database file
        Connection::OwnCommits own;
        qint64 version = 0;
    };
    // Closes unless a look is under way; true when nothing is open.
    bool let_go();
    std::optional<Seen> look_once(std::optional<int> busy_ms);

    const SQLiteManager& store_;
    std::mutex mutex_;
    std::unique_ptr<Open> open_;
    quint64 opened_ = 0;
    int let_go_id_ = 0;
    std::optional<Parting> parted_;
    qint64 carry_ = 0;          // added to data_version of the connection open now
    qint64 last_version_ = 0;   // the data_version the last look told
};
