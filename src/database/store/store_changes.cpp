#include "database/store/store_changes.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QLoggingCategory>
#include <cstring>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_stat.h"

Q_LOGGING_CATEGORY(lcStoreChanges, "store_changes")


// ---- kinds -------------------------------------------------------------------------------------

StoreKinds all_store_kinds()
{
    return StoreKind::Products | StoreKind::Customers | StoreKind::Suppliers | StoreKind::Bills | StoreKind::Purchases
           | StoreKind::Expenses | StoreKind::Companies | StoreKind::Documents | StoreKind::Settings;
}

StoreKinds store_kind_of_table(const char* table)
{
    struct Entry {
        const char* table;
        StoreKind kind;
    };
    // The stock ledger and the units go with the products: a change of stock is a change of the
    // catalogue, whoever booked it.
    static constexpr Entry TABLES[] = {
        {"products", StoreKind::Products},         {"stock_moves", StoreKind::Products},
        {"product_units", StoreKind::Products},    {"customers", StoreKind::Customers},
        {"suppliers", StoreKind::Suppliers},       {"bills", StoreKind::Bills},
        {"bill_items", StoreKind::Bills},          {"purchases", StoreKind::Purchases},
        {"purchase_items", StoreKind::Purchases},  {"expenses", StoreKind::Expenses},
        {"companies", StoreKind::Companies},       {"documents", StoreKind::Documents},
        {"document_numbers", StoreKind::Documents},
    };
    if (!table)
        return {};
    for (const Entry& e : TABLES)
        if (std::strcmp(e.table, table) == 0)
            return e.kind;
    return {};
}

// ---- one change ----------------------------------------------------------------------------------

namespace {
void unite_ids(std::optional<QSet<qint64>>& ids, const std::optional<QSet<qint64>>& more)
{
    if (!ids || !more) {
        ids.reset();
        return;
    }
    ids->unite(*more);
    if (ids->size() > StoreChange::MAX_PRODUCT_IDS)
        ids.reset();
}
}  // namespace

void StoreChange::merge(const StoreChange& other)
{
    kinds |= other.kinds;
    outside = outside || other.outside;
    unite_ids(product_ids, other.product_ids);
    unite_ids(bill_ids, other.bill_ids);
}

StoreChange StoreChange::everything()
{
    StoreChange change;
    change.kinds = all_store_kinds();
    change.product_ids.reset();
    change.bill_ids.reset();
    change.outside = true;
    return change;
}

// ---- the logs of the process ---------------------------------------------------------------------

namespace {

struct Logs {
    std::mutex mutex;
    QList<StoreChanges*> all;
};

Logs& logs()
{
    // Never destroyed: the process-wide store may outlive every other static at exit.
    static Logs* l = new Logs;
    return *l;
}

QString clean_path(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

void note_store_replaced(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString key = clean_path(path);
    QList<StoreChanges*> matching;
    {
        Logs& l = logs();
        std::lock_guard lock(l.mutex);
        for (StoreChanges* log : std::as_const(l.all)) {
            const QString file = clean_path(log->db_file());
            // The file itself, or the data folder it lies in ("<base>/data/vnk.db").
            if (file == key || file.startsWith(key + QLatin1Char('/')))
                matching << log;
        }
        for (StoreChanges* log : std::as_const(matching))
            log->note(StoreChange::everything());
    }
}

// ---- the log -------------------------------------------------------------------------------------

StoreChanges::StoreChanges(const SQLiteManager& store) : store_(store), db_file_(store.db_file)
{
    Logs& l = logs();
    std::lock_guard lock(l.mutex);
    l.all << this;
}

StoreChanges::~StoreChanges()
{
    {
        Logs& l = logs();
        std::lock_guard lock(l.mutex);
        l.all.removeAll(this);
    }
    std::lock_guard lock(commit_mutex_);
    watch_.reset();
}

void StoreChanges::set_listener(std::function<void()> listener)
{
    {
        std::lock_guard lock(pending_mutex_);
        listener_ = std::move(listener);
        followed_ = bool(listener_);
    }
    if (!followed_) {
        std::lock_guard lock(commit_mutex_);
        watch_.reset();
        last_.reset();
        idle_.reset();
        return;
    }
    // The first look: commits from now on are told apart from what came before.
    std::lock_guard lock(commit_mutex_);
    idle_.reset();
    try {
        last_ = _look_locked();
    } catch (const std::exception& e) {
        qCInfo(lcStoreChanges, "first look at the database failed: %s", e.what());
        last_.reset();
    }
}

StoreChange StoreChanges::take()
{
    std::lock_guard lock(pending_mutex_);
    return std::exchange(pending_, StoreChange{});
}

void StoreChanges::note(const StoreChange& change)
{
    if (change.empty())
        return;
    if (change.outside)
        ++outside_count_;
    ++noted_count_;
    std::function<void()> tell;
    {
        std::lock_guard lock(pending_mutex_);
        const bool waiting = !pending_.empty();
        pending_.merge(change);
        if (!waiting)
            tell = listener_;
    }
    if (tell)
        tell();
}

StoreChanges::Files StoreChanges::_files() const
{
    const FileStat db = stat_of(db_file_);
    const FileStat log = stat_of(db_file_ + QStringLiteral("-wal"));
    return {db.inode, db.size, db.mtime_ns, db.ctime_ns, log.size, log.size > 0 ? log.mtime_ns : 0};
}

std::optional<CommitWatch::Seen> StoreChanges::_look_locked()
{
    if (!watch_)
        watch_ = std::make_unique<CommitWatch>(store_);
    if (idle_) {
        // The watch opens again: what it sees from now on follows what the files showed.
        const bool same = _files() == *idle_;
        idle_.reset();
        const std::optional<CommitWatch::Seen> seen = watch_->look(LOOK_BUSY_MS);
        if (same)
            last_ = seen;
        return seen;
    }
    return watch_->look(LOOK_BUSY_MS);
}

bool StoreChanges::_moved_locked(const std::optional<CommitWatch::Seen>& seen)
{
    const bool moved = !seen || !last_ || *seen != *last_;
    last_ = seen;
    return moved;
}

bool StoreChanges::look_outside()
{
    if (!followed())
        return true;
    std::optional<CommitWatch::Seen> seen;
    {
        std::lock_guard lock(commit_mutex_);
        if (idle_) {
            // No connection kept: the files tell whether anyone committed since.
            const Files now = _files();
            if (now == *idle_)
                return true;
            idle_ = now;
        } else {
            try {
                seen = _look_locked();
            } catch (const std::exception& e) {
                // Held by another program: the next look tells (nothing is forgotten meanwhile).
                qCDebug(lcStoreChanges, "look at the database failed: %s", e.what());
                return false;
            }
            if (!seen)
                return false;   // a restore holds the file: its settling is told by itself
            const bool moved = _moved_locked(seen);
            // Nothing else of the program on the file: the connection goes (the last one out
            // leaves the files as they stay until someone writes).
            if (!moved && connections_->load() == 1) {
                watch_->close();
                idle_ = _files();
            }
            if (!moved)
                return true;
        }
    }
    qCInfo(lcStoreChanges, "the database was changed outside the program's own commits");
    note(StoreChange::everything());
    return true;
}

// ---- a commit of the program's own -----------------------------------------------------------------

StoreChanges::Commit::Commit(StoreChanges& changes, Connection& conn)
    : changes_(&changes), conn_(conn), lock_(changes.commit_mutex_)
{
    // This connection holds the write lock: nobody commits until its COMMIT, so what the watch
    // finds moved now was committed before it, by someone else.
    try {
        others_before_ = changes._moved_locked(changes._look_locked());
    } catch (const std::exception& e) {
        qCDebug(lcStoreChanges, "look before a commit failed: %s", e.what());
        changes.last_.reset();
        others_before_ = true;
    }
    try {
        own_version_ = conn.scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    } catch (const std::exception&) {
        own_version_.reset();
    }
}

StoreChanges::Commit::~Commit()
{
    // The COMMIT failed: nothing of this connection changed, but what the look before found is
    // told all the same.
    if (changes_ && others_before_) {
        StoreChanges* changes = changes_;
        lock_.unlock();
        changes->note(StoreChange::everything());
    }
}

void StoreChanges::Commit::committed(StoreKinds kinds, const std::optional<QSet<qint64>>& product_ids,
                                     const std::optional<QSet<qint64>>& bill_ids)
{
    StoreChanges* changes = std::exchange(changes_, nullptr);
    bool others = others_before_;
    // The watch now sees this commit and whatever came after it; the committing connection sees
    // only what others committed after it, up to this very moment, the watch's look included.
    try {
        changes->last_ = changes->_look_locked();
    } catch (const std::exception&) {
        changes->last_.reset();
    }
    try {
        others = others || !own_version_ || conn_.scalar(QStringLiteral("PRAGMA data_version")).toLongLong() != *own_version_;
    } catch (const std::exception&) {
        others = true;
    }
    lock_.unlock();
    StoreChange change;
    change.kinds = kinds;
    change.product_ids = product_ids;
    change.bill_ids = bill_ids;
    if (others)
        change.merge(StoreChange::everything());
    changes->note(change);
}
