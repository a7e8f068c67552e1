#include "database/store/db_users.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/errors.h"
#include "database/store/store_changes.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable released;
    QStringList tasks;
    Qt::HANDLE holder = nullptr;   // thread of the exclusive hold, null when none
};

Registry& registry()
{
    static Registry r;
    return r;
}

}  // namespace

DbUseGuard::DbUseGuard(const QString& task) : task_(task)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    const Qt::HANDLE self = QThread::currentThreadId();
    r.released.wait(lock, [&] { return r.holder == nullptr || r.holder == self; });
    r.tasks.append(task_);
}

DbUseGuard::~DbUseGuard()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.tasks.removeOne(task_);
}

QStringList db_user_tasks()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.tasks;
}

int db_user_count()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<int>(r.tasks.size());
}

std::unique_ptr<DbExclusiveHold> DbExclusiveHold::take(QStringList* busy)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.tasks.isEmpty() || r.holder != nullptr) {
        if (busy)
            *busy = r.tasks;
        return nullptr;
    }
    r.holder = QThread::currentThreadId();
    return std::unique_ptr<DbExclusiveHold>(new DbExclusiveHold());
}

// ---- leases on database files ------------------------------------------------------------------

namespace {

struct Leases {
    std::mutex mutex;
    std::condition_variable changed;
    QHash<QString, QList<Qt::HANDLE>> open;   // file -> the thread of each open connection
    QHash<QString, Qt::HANDLE> doors;         // file -> the restore's thread that closed its door
    QHash<int, std::function<bool()>> let_go;
    int next_let_go = 0;
};

// Never destroyed: connections of objects that outlive main (the shared store's) still let go
// of their leases at the program's end.
Leases& leases()
{
    static Leases* const l = new Leases;
    return *l;
}

// The key of a database file: its cleaned absolute path ("" for an in-memory or temporary one).
QString lease_key(const QString& db_path)
{
    if (db_path.isEmpty() || db_path == QLatin1String(":memory:") || db_path.startsWith(QLatin1String("file:")))
        return {};
    return QDir::cleanPath(QFileInfo(db_path).absoluteFilePath());
}

int others_locked(Leases& l, const QString& key, Qt::HANDLE self)
{
    int n = 0;
    for (const Qt::HANDLE t : l.open.value(key))
        n += t != self ? 1 : 0;
    return n;
}

}  // namespace

DbLease::DbLease(const QString& db_path, int wait_ms) : key_(lease_key(db_path)), thread_(QThread::currentThreadId())
{
    if (key_.isEmpty())
        return;
    Leases& l = leases();
    std::unique_lock lock(l.mutex);
    const auto open_to_me = [&] { return !l.doors.contains(key_) || l.doors.value(key_) == thread_; };
    if (!l.changed.wait_for(lock, std::chrono::milliseconds(wait_ms), open_to_me)) {
        key_.clear();
        throw UserError(QStringLiteral("正在恢复备份，数据暂时不能读写，请等恢复完成后再试。"));
    }
    l.open[key_].append(thread_);
}

DbLease::DbLease(DbLease&& other) noexcept
    : key_(std::exchange(other.key_, QString())), thread_(other.thread_)
{
}

DbLease& DbLease::operator=(DbLease&& other) noexcept
{
    if (this != &other) {
        release();
        key_ = std::exchange(other.key_, QString());
        thread_ = other.thread_;
    }
    return *this;
}

DbLease::~DbLease() { release(); }

void DbLease::release() noexcept
{
    if (key_.isEmpty())
        return;
    Leases& l = leases();
    {
        std::lock_guard lock(l.mutex);
        auto it = l.open.find(key_);
        if (it != l.open.end()) {
            it->removeOne(thread_);
            if (it->isEmpty())
                l.open.erase(it);
        }
    }
    key_.clear();
    l.changed.notify_all();
}

bool db_door_closed(const QString& db_path)
{
    const QString key = lease_key(db_path);
    Leases& l = leases();
    std::lock_guard lock(l.mutex);
    return l.doors.contains(key) && l.doors.value(key) != QThread::currentThreadId();
}

int register_let_go(std::function<bool()> let_go)
{
    Leases& l = leases();
    std::lock_guard lock(l.mutex);
    const int id = ++l.next_let_go;
    l.let_go.insert(id, std::move(let_go));
    return id;
}

void unregister_let_go(int id)
{
    Leases& l = leases();
    std::lock_guard lock(l.mutex);
    l.let_go.remove(id);
}

int DbExclusiveHold::others_open(const QString& db_path)
{
    Leases& l = leases();
    std::lock_guard lock(l.mutex);
    return others_locked(l, lease_key(db_path), QThread::currentThreadId());
}

bool DbExclusiveHold::close_door(const QString& db_path, int wait_ms)
{
    const QString key = lease_key(db_path);
    if (key.isEmpty() || closed_.contains(key))
        return true;
    Leases& l = leases();
    const Qt::HANDLE self = QThread::currentThreadId();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, wait_ms));
    for (;;) {
        // Asked outside the lock: letting go closes connections, which takes it.
        QList<std::function<bool()>> asks;
        {
            std::lock_guard lock(l.mutex);
            asks = l.let_go.values();
        }
        for (const std::function<bool()>& ask : std::as_const(asks))
            ask();
        std::unique_lock lock(l.mutex);
        if (others_locked(l, key, self) == 0) {
            l.doors.insert(key, self);
            closed_ << key;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Woken by a connection that closes; asked again now and then for one kept open anew.
        l.changed.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void DbExclusiveHold::open_door(const QString& db_path)
{
    const QString key = lease_key(db_path);
    if (!closed_.removeOne(key))
        return;
    Leases& l = leases();
    {
        std::lock_guard lock(l.mutex);
        l.doors.remove(key);
    }
    l.changed.notify_all();
    // The file behind the door may be another one now: whatever follows the store reads again.
    note_store_replaced(db_path);
}

DbExclusiveHold::~DbExclusiveHold()
{
    for (const QString& key : QStringList(closed_))
        open_door(key);
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.holder = nullptr;
    }
    r.released.notify_all();
}

// ---- the write block of an unsettled restore ---------------------------------------------------

namespace {

struct WriteBlocks {
    std::mutex mutex;
    QHash<QString, QString> reasons;   // canonical data folder -> text
    std::atomic<int> count{0};         // lets every connection skip the lock while none is set
};

WriteBlocks& write_blocks()
{
    static WriteBlocks b;
    return b;
}

QString folder_key(const QString& base_dir)
{
    const QString canonical = QFileInfo(base_dir).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(base_dir).absoluteFilePath()) : canonical;
}

}  // namespace

void set_store_write_block(const QString& base_dir, const QString& reason)
{
    WriteBlocks& b = write_blocks();
    const QString key = folder_key(base_dir);
    bool lifted = false;
    {
        std::lock_guard lock(b.mutex);
        if (reason.isEmpty())
            lifted = b.reasons.remove(key) > 0;
        else
            b.reasons.insert(key, reason);
        b.count = static_cast<int>(b.reasons.size());
    }
    // A restore settled: the data folder holds wholly the restored data, or wholly those from
    // before, whichever the pages showed meanwhile.
    if (lifted)
        note_store_replaced(base_dir);
}

QString store_write_block(const QString& base_dir)
{
    WriteBlocks& b = write_blocks();
    if (b.count.load() == 0)
        return {};
    const QString key = folder_key(base_dir);
    std::lock_guard lock(b.mutex);
    return b.reasons.value(key);
}
