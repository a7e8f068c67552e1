#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <QtGlobal>

// Who is using the database besides the GUI thread. Worker threads (picture downloads, data
// export, document generation) hold a DbUseGuard for as long as they read or write it; the
// restore swaps the database file only when nobody does, and holds new users off until it is
// done. The GUI thread needs no guard: the restore runs on it, so nothing else of it runs
// meanwhile.

class DbUseGuard {
public:
    // Announces `task` (a short Chinese name shown to the user, e.g. "商品图片下载"). Waits
    // while a restore holds the database, unless this very thread holds it.
    explicit DbUseGuard(const QString& task);
    ~DbUseGuard();
    DbUseGuard(const DbUseGuard&) = delete;
    DbUseGuard& operator=(const DbUseGuard&) = delete;

private:
    QString task_;
};

// The tasks announced now, one entry per guard, in the order they started.
QStringList db_user_tasks();
int db_user_count();

// The sole hold of the database taken by a restore. take() fails (nullptr, with the tasks in
// use written to `busy`) while any guard lives or another hold exists; while the hold lives,
// new guards on other threads wait.
class DbExclusiveHold {
public:
    static std::unique_ptr<DbExclusiveHold> take(QStringList* busy = nullptr);
    // Opens the doors it closed.
    ~DbExclusiveHold();
    DbExclusiveHold(const DbExclusiveHold&) = delete;
    DbExclusiveHold& operator=(const DbExclusiveHold&) = delete;

    // Has every connection of this process on the database file `db_path` closed, and keeps new
    // ones waiting until the door opens again (open_door, or the end of the hold), so that the
    // file can be replaced: the program's own connections kept between operations let go (see
    // register_let_go), and those of operations under way are waited for, up to `wait_ms`. The
    // holder's thread goes on using the file meanwhile. False (nothing closed) when some are
    // still open then.
    bool close_door(const QString& db_path, int wait_ms);
    void open_door(const QString& db_path);
    // The connections on `db_path` now open on other threads than the holder's.
    static int others_open(const QString& db_path);

private:
    DbExclusiveHold() = default;
    QStringList closed_;
};

// Every connection of this process on a database file holds a lease on its path while it is
// open (Connection does this). A lease is taken at once, except while a restore has closed the
// door of that file (DbExclusiveHold::close_door): then a thread other than the restore's waits
// for it to open again, a moment, and raises UserError past `wait_ms`.
class DbLease {
public:
    static constexpr int DOOR_WAIT_MS = 60000;
    explicit DbLease(const QString& db_path, int wait_ms = DOOR_WAIT_MS);
    DbLease() = default;
    DbLease(DbLease&& other) noexcept;
    DbLease& operator=(DbLease&& other) noexcept;
    DbLease(const DbLease&) = delete;
    DbLease& operator=(const DbLease&) = delete;
    ~DbLease();
    void release() noexcept;

private:
    QString key_;
    Qt::HANDLE thread_ = nullptr;
};
// Whether a restore has closed the door of `db_path` to this thread (a lease would wait now).
bool db_door_closed(const QString& db_path);

// What keeps a connection open between operations (a page's commit watch, the ranking copy's)
// registers how to make it let go: the call returns true once nothing of it stays open (false:
// it is in use this instant, and is asked again). A restore asks all of them, from any thread;
// they open again by themselves once the door is open. Returns the id to unregister it by.
int register_let_go(std::function<bool()> let_go);
void unregister_let_go(int id);

// While a restore of a data folder is not settled, its database takes no writes: settling it
// replaces files or puts them back, and whatever was written meanwhile would be lost then.
// set_store_write_block names the folder and the Chinese text a refused write raises (an empty
// text lifts the block); store_write_block gives that text, empty while writes are allowed.
// Folders compare by their canonical path. Any thread.
void set_store_write_block(const QString& base_dir, const QString& reason);
QString store_write_block(const QString& base_dir);
