#pragma once
#include <QString>
#include <QStringList>
#include <memory>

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
    ~DbExclusiveHold();
    DbExclusiveHold(const DbExclusiveHold&) = delete;
    DbExclusiveHold& operator=(const DbExclusiveHold&) = delete;

private:
    DbExclusiveHold() = default;
};

// While a restore of a data folder is not settled, its database takes no writes: settling it
// replaces files or puts them back, and whatever was written meanwhile would be lost then.
// set_store_write_block names the folder and the Chinese text a refused write raises (an empty
// text lifts the block); store_write_block gives that text, empty while writes are allowed.
// Folders compare by their canonical path. Any thread.
void set_store_write_block(const QString& base_dir, const QString& reason);
QString store_write_block(const QString& base_dir);
