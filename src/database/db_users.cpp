/*
 * Arbitrates database use within this process through one mutex-guarded registry: guards add their
 * task once no other thread has the exclusive hold, and the hold is granted only while no task is
 * listed. Separately, it keeps a refusal text per data folder, which writers can look up cheaply.
 */
#include "database/db_users.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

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
    // The holder's own thread passes, as otherwise a guard made during its hold would wait for
    // itself forever.
    r.released.wait(lock, [&] { return r.holder == nullptr || r.holder == self; });
    r.tasks.append(task_);
}

DbUseGuard::~DbUseGuard()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Removes a single entry, so two guards with the same task name still count as two users.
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
    // Checked and claimed under one lock, so no guard can slip in between. When only another hold
    // is in the way, `busy` comes back empty.
    if (!r.tasks.isEmpty() || r.holder != nullptr) {
        if (busy)
            *busy = r.tasks;
        return nullptr;
    }
    r.holder = QThread::currentThreadId();
    return std::unique_ptr<DbExclusiveHold>(new DbExclusiveHold());
}

DbExclusiveHold::~DbExclusiveHold()
{
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.holder = nullptr;
    }
    // Wakes every waiting guard, since they can all enter together.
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
    // The canonical path is empty for a folder that does not exist, hence the cleaned absolute
    // path as key.
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(base_dir).absoluteFilePath()) : canonical;
}

}  // namespace

void set_store_write_block(const QString& base_dir, const QString& reason)
{
    WriteBlocks& b = write_blocks();
    const QString key = folder_key(base_dir);
    std::lock_guard lock(b.mutex);
    if (reason.isEmpty())
        b.reasons.remove(key);
    else
        b.reasons.insert(key, reason);
    // Taken from the size, so a new text for an already blocked folder leaves the count unchanged.
    b.count = static_cast<int>(b.reasons.size());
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
