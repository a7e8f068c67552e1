#pragma once
// What the store tells of its changes, so that every view of its records can follow them:
// after each commit of the program's own, the kinds of records it touched (and which products);
// after a commit of another program, a restore settled or a database file put in place, that
// anything may have changed. Nothing here knows of widgets: the interface listens (see
// ui/kit/store_follow.h) and reads again what it shows.
//
//   StoreChanges& changes = store.changes();
//   changes.set_listener([hub] { post_to(hub); });   // any thread; once per waiting change
//   ...
//   const StoreChange change = changes.take();        // everything since the last take
//   if (change.touches(StoreKind::Products)) ...
//   changes.look_outside();                           // now and then, on a worker
//
// Own commits are told apart from another program's without a guess: while a listener is set,
// each commit of the program's connections looks, under the write lock it holds, whether anyone
// committed since the last look, and, right after its COMMIT, whether anyone committed after it
// (PRAGMA data_version of the committing connection moves only for others' commits). Those
// looks and the commit itself are serialised in the process, so every commit another program
// made is seen by one of them or by the next look_outside, and none of the program's own is
// taken for another's.
//
// The watch's connection (data_version moves only for the connection that looks) is let go by a
// look that finds nothing new while no other connection of the program is open: an open
// connection would keep out another program that wants the file to itself. Until the next own
// commit a look then tells by the files: the database file and its log as the last connection
// left them (a commit of anyone since changes one of them).
#include <QFlags>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "database/store/commit_watch.h"

class Connection;
class SQLiteManager;

enum class StoreKind : quint32 {
    Products = 0x1,     // products, their stock and the stock ledger, the units
    Customers = 0x2,
    Suppliers = 0x4,
    Bills = 0x8,        // sales bills, their lines and payments
    Purchases = 0x10,   // purchase orders, their lines, settlement and payments
    Expenses = 0x20,
    Companies = 0x40,   // the seller companies
    Documents = 0x80,   // the document index and the document numbers given out
    Settings = 0x100,   // the settings files beside the database (a restore puts them back)
};
Q_DECLARE_FLAGS(StoreKinds, StoreKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(StoreKinds)

// Every kind.
StoreKinds all_store_kinds();
// The kind of the records a table of the schema holds; none for the store's own bookkeeping.
StoreKinds store_kind_of_table(const char* table);

// What changed since the last time the listener's side took it.
struct StoreChange {
    // More products (or bills) than this named at once: they count as unknown (read the
    // catalogue, or the bills, whole).
    static constexpr int MAX_PRODUCT_IDS = 4000;

    StoreKinds kinds;
    // The products whose rows changed (stock included), when the program's own commits name them
    // all; none: not known (another program, a restore, many at once).
    std::optional<QSet<qint64>> product_ids = QSet<qint64>();
    // The sales bills added or deleted (not those only changed: a payment), when the program's
    // own commits name them all; none: not known.
    std::optional<QSet<qint64>> bill_ids = QSet<qint64>();
    // Not only the program's own commits: another program, a restore, a file put in place.
    bool outside = false;

    bool empty() const { return !kinds; }
    bool touches(StoreKinds wanted) const { return bool(kinds & wanted); }
    // Both changes in one.
    void merge(const StoreChange& other);
    // Anything may have changed.
    static StoreChange everything();
};

class StoreChanges {
public:
    // How long a look waits for a file another program holds locked.
    static constexpr int LOOK_BUSY_MS = 50;

    explicit StoreChanges(const SQLiteManager& store);
    ~StoreChanges();
    StoreChanges(const StoreChanges&) = delete;
    StoreChanges& operator=(const StoreChanges&) = delete;

    // Who follows the changes: `listener` is called, on the thread that noted it, each time a
    // change is noted while none waits to be taken (it must only post to its own thread). Empty:
    // nobody follows, and commits are not looked at. Setting one makes a first look, so that the
    // commits from then on are told apart.
    void set_listener(std::function<void()> listener);
    bool followed() const { return followed_.load(); }

    // Everything noted since the last take, and nothing is waiting afterwards.
    StoreChange take();
    // Notes a change (a restore settled, the settings put back: StoreChange::everything()).
    void note(const StoreChange& change);

    // One look for commits of other programs since the last look or own commit: any, the file
    // replaced, or nothing known of the time since, note that anything may have changed. Not on
    // the window's thread: it may wait LOOK_BUSY_MS for a file another program holds. False when
    // nothing can be told now (a restore holds the file, another program locks it): the next
    // look tells.
    bool look_outside();
    // How many times a change from outside was noted so far (another program, a restore): a
    // copy of the records that moved with the store's own commits can tell by this whether it
    // must read afresh.
    quint64 outside_count() const { return outside_count_.load(); }
    // How many changes were noted so far: a follower that waits for a burst of commits to end
    // tells by it whether more came.
    quint64 noted_count() const { return noted_count_.load(); }

    // ---- for Connection::commit (see the file comment) ----
    // A commit of the program's own under way on `conn`, which holds the write lock: construct
    // it just before COMMIT, call committed() right after it succeeded.
    class Commit {
    public:
        Commit(StoreChanges& changes, Connection& conn);
        ~Commit();
        Commit(const Commit&) = delete;
        Commit& operator=(const Commit&) = delete;
        void committed(StoreKinds kinds, const std::optional<QSet<qint64>>& product_ids,
                       const std::optional<QSet<qint64>>& bill_ids);

    private:
        StoreChanges* changes_;
        Connection& conn_;
        std::unique_lock<std::mutex> lock_;
        bool others_before_ = false;
        std::optional<qint64> own_version_;
    };

    // The data folder's database file this log tells of.
    const QString& db_file() const { return db_file_; }
    // The store's connections open now (each counts itself while it tells its commits here).
    const std::shared_ptr<std::atomic<int>>& connections() const { return connections_; }

private:
    // A look through the watch; none when nothing can be told. Under commit_mutex_.
    std::optional<CommitWatch::Seen> _look_locked();
    // Whether `seen` differs from the last look (or nothing is known of either); remembers it.
    bool _moved_locked(const std::optional<CommitWatch::Seen>& seen);

    const SQLiteManager& store_;
    const QString db_file_;
    // Serialises the looks and the commits of the program around them.
    std::mutex commit_mutex_;
    std::unique_ptr<CommitWatch> watch_;
    std::optional<CommitWatch::Seen> last_;   // the last look; none: nothing known
    // The files as the watch left them when it let go of its connection (see the file comment).
    struct Files {
        quint64 inode = 0;
        qint64 size = 0, mtime_ns = 0, ctime_ns = 0, log_size = 0, log_mtime_ns = 0;
        bool operator==(const Files&) const = default;
    };
    Files _files() const;
    std::optional<Files> idle_;

    std::mutex pending_mutex_;
    StoreChange pending_;
    std::function<void()> listener_;
    std::atomic<bool> followed_{false};
    std::atomic<quint64> outside_count_{0};
    std::atomic<quint64> noted_count_{0};
    std::shared_ptr<std::atomic<int>> connections_ = std::make_shared<std::atomic<int>>(0);
};

// Every database file of the process whose door a restore opened again (see db_users.h) or
// whose data folder's write block was lifted may hold other data now: the logs of the stores
// over it note that anything may have changed. `path` is a database file or a data folder.
void note_store_replaced(const QString& path);
