#include "database/db_users.h"

#include <QThread>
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

DbExclusiveHold::~DbExclusiveHold()
{
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.holder = nullptr;
    }
    r.released.notify_all();
}
