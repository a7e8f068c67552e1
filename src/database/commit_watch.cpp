#include "database/commit_watch.h"

#include <sqlite3.h>

#include "database/db_users.h"
#include "database/sqlite_manager.h"
#include "utils/platform/file_stat.h"

struct CommitWatch::Open {
    ConnCtx conn;
    quint64 device = 0, inode = 0;
};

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
    // A restore renames another file into place, which a connection open on the old one would
    // never see change.
    const FileStat file = stat_of(store_.db_file);
    if (open_ && (open_->device != file.device || open_->inode != file.inode))
        open_.reset();
    if (!open_) {
        // Never kept waiting while a restore replaces the file: nothing can be told now.
        if (!file.exists || db_door_closed(store_.db_file))
            return std::nullopt;
        open_.reset(new Open{store_._connect(busy_ms), file.device, file.inode});
        ++opened_;
    }
    try {
        sqlite3_busy_timeout(open_->conn.conn().handle(), busy_ms.value_or(SQLiteManager::BUSY_TIMEOUT));
        return Seen{opened_, open_->conn.conn().scalar(QStringLiteral("PRAGMA data_version")).toLongLong()};
    } catch (...) {
        open_.reset();
        throw;
    }
}

void CommitWatch::close()
{
    std::lock_guard lock(mutex_);
    open_.reset();
}

bool CommitWatch::let_go()
{
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    open_.reset();
    return true;
}
