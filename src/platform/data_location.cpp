/*
 * Settles at start-up which folder holds the user's data, keeps a second copy of the program off
 * that folder, and moves the data elsewhere on request. ensure_ready first finishes a pending
 * migration, then has the user resolve a pending problem, and only then locks the folder that came
 * out. change_location locks the new folder, freezes the old database, copies, and switches over
 * only after the copy succeeded. Locks and freezes live in process-wide lists, because both must
 * outlast the functions that take them. Long steps run behind a busy box that is kept alive by
 * processing events.
 */
#include "platform/data_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSet>
#include <memory>
#include <sqlite3.h>
#include <vector>

#include "base/prompt.h"
#include "base/version.h"
#include "platform/file_layer.h"
#include "platform/platform.h"

Q_LOGGING_CATEGORY(lc_location, "src.utils.data_location")

namespace {

using Icon = Prompt::Icon;

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }
QString app_text(const char* s) { return QString::fromUtf8(s); }

// Locks held for the life of the process: the data folder's, and after a relocation the new
// folder's as well. A lock is released only when the process ends.
std::vector<std::unique_ptr<QLockFile>>& held_locks()
{
    // Destroying a QLockFile unlocks it, so membership in this list is what keeps a folder locked.
    // change_location takes an entry out again when its copy does not succeed.
    static std::vector<std::unique_ptr<QLockFile>> locks;
    return locks;
}

// A write transaction on the old database, held after a relocation until the process ends: every
// later write of this process to the old copy waits and then fails instead of landing in a
// database that is no longer the user's data.
struct Freeze {
    sqlite3* db = nullptr;
    ~Freeze() { release(); }
    void release()
    {
        // Can run twice, by hand and again from the destructor, because the pointer is cleared. It
        // also serves a handle whose BEGIN failed: the ROLLBACK then has nothing to undo and its
        // error is ignored, but the handle still has to be closed.
        if (db) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            db = nullptr;
        }
    }
};

std::vector<std::unique_ptr<Freeze>>& freezes()
{
    // Held through pointers so that growth of the vector moves only the pointers; moving Freeze
    // objects themselves would run destructors and roll back a transaction that must stay open.
    static std::vector<std::unique_ptr<Freeze>> list;
    return list;
}

// Set as the last step of a successful change_location and not cleared by a later call of it,
// since the program has to be restarted for the new folder to take effect.
bool g_relocated = false;

void pump_events()
{
    // Without an application object there is no event loop to serve, so the call does nothing.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

QString database_of(const QString& base)
{
    return QDir(QDir(base).filePath(QStringLiteral("data"))).filePath(app_text(DB_FILE_NAME));
}

// Takes the write lock of the database at `db_path`; nullopt with the reason when it cannot.
std::optional<QString> freeze_database(const QString& db_path, std::unique_ptr<Freeze>& out)
{
    // An empty return means success and a text is the reason for failure. When there is no
    // database file the call succeeds too but leaves `out` empty, so callers must test it before
    // use.
    if (!QFileInfo(db_path).isFile())
        return std::nullopt;   // nothing to freeze
    auto freeze = std::make_unique<Freeze>();
    // Opened without the create flag, so a file that vanishes after the check above gives an error
    // rather than a new empty database.
    int rc = sqlite3_open_v2(QFile::encodeName(db_path).constData(), &freeze->db, SQLITE_OPEN_READWRITE,
                             nullptr);
    // Waits up to 15000 ms, that is 15 seconds, for another writer to finish before the database
    // counts as busy.
    if (rc == SQLITE_OK)
        rc = sqlite3_busy_timeout(freeze->db, 15000);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first write and
    // hold nothing back. Other connections can still read while it is held.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(freeze->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle and has to be copied before release() closes it. If
        // SQLite could not even allocate a handle, only the result code is left to describe.
        const QString why = freeze->db ? QString::fromUtf8(sqlite3_errmsg(freeze->db))
                                       : QString::fromUtf8(sqlite3_errstr(rc));
        freeze->release();
        return why;
    }
    out = std::move(freeze);
    return std::nullopt;
}

QString source_label(const QString& key)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("pointer"), QStringLiteral("上次使用的位置")},
        {QStringLiteral("sibling"), QStringLiteral("与程序同级")},
        {QStringLiteral("migrated"), QStringLiteral("已从旧版本迁移")},
        {QStringLiteral("created"), QStringLiteral("本次自动创建")},
        {QStringLiteral("legacy"), QStringLiteral("旧版用户目录")},
        {QStringLiteral("env"), QStringLiteral("由 VNK_HOME 指定")},
        {QStringLiteral("source"), QStringLiteral("源码目录")},
    };
    // An unknown key is shown as it stands, so a new source stays visible even before it gets a
    // label here; only an empty key gets the general wording.
    if (labels.contains(key))
        return labels.value(key);
    return key.isEmpty() ? QStringLiteral("已记录") : key;
}

QString already_running_text()
{
    return QStringLiteral("「") + app_text(APP_NAME) + QStringLiteral("」已经打开了，请不要重复启动。\n\n"
                                                                              "如果窗口找不到，按 Alt+Tab 切换一下；\n"
                                                                              "也可以在任务栏图标上点右键关闭后再重新打开。\n\n"
                                                                              "（同一份数据同时被两个窗口改写会损坏数据库）");
}

void tell_already_running(QObject* parent)
{
    prompt().message(parent, Icon::Information, QStringLiteral("程序已经在运行"), already_running_text());
}

// Outcome of one lock attempt.
enum class LockResult { Held, Busy, Unavailable };

// Busy means that another holder has the lock and the caller must stop. Unavailable covers
// everything else, such as a folder that cannot be made or a lock file that cannot be written;
// `why` is filled only then, and callers carry on without a lock.
LockResult lock_folder(const QString& base, QString* why = nullptr)
{
    try {
        make_dirs(base);
        auto lock = std::make_unique<QLockFile>(QDir(base).filePath(app_text(LOCK_FILE_NAME)));
        lock->setStaleLockTime(LOCK_STALE_MS);
        if (lock->tryLock(LOCK_WAIT_MS)) {
            // The lock moves into the process-wide list; left in the local variable it would be
            // released on return.
            held_locks().push_back(std::move(lock));
            return LockResult::Held;
        }
        if (lock->error() == QLockFile::LockFailedError)
            return LockResult::Busy;
        if (why)
            *why = QStringLiteral("QLockFile error %1").arg(int(lock->error()));
    } catch (const std::exception& e) {
        if (why)
            *why = QString::fromUtf8(e.what());
    }
    return LockResult::Unavailable;
}

// Asked before a lock attempt, because a second QLockFile on the same file fails even within one
// process and the program would take itself for another copy.
bool is_held_here(const QString& base)
{
    const QString path = QDir(base).filePath(app_text(LOCK_FILE_NAME));
    for (const auto& lock : held_locks()) {
        if (lock->fileName() == path && lock->isLocked())
            return true;
    }
    return false;
}

// Runs `work` behind a busy box without a cancel button; the box is closed, and the pending
// events processed, whatever `work` does. The box stays painted because events are processed
// once it is up and whenever `work` reports a step.
template <typename Work>
auto behind_busy_box(QObject* parent, const QString& title, const QString& label, Work work)
{
    std::unique_ptr<Prompt::Progress> progress = prompt().progress(parent, title, label, 0, false);
    pump_events();
    // Its destructor runs after `work` has produced its result, and also when `work` throws.
    // Events are processed after the box is destroyed so that it is gone from the screen before
    // the caller shows its next message.
    struct Closer {
        std::unique_ptr<Prompt::Progress>& p;
        ~Closer()
        {
            p.reset();
            pump_events();
        }
    } closer{progress};
    return work(*progress);
}

// Copies one data folder into another behind a busy box whose label names each entry copied.
Result copy_behind_box(QObject* parent, const QString& title, const QString& label, const QString& from,
                       const QString& to)
{
    return behind_busy_box(parent, title, label, [&](Prompt::Progress& bar) {
        return migrate_data(from, to, [&](const QString& entry) {
            bar.set_label(data_location_detail::copy_step_text(entry, from, to));
            pump_events();
        });
    });
}

}  // namespace

namespace data_location_detail {

QString copy_step_text(const QString& entry, const QString& source, const QString& target)
{
    return QStringLiteral("正在复制：") + entry + QStringLiteral("\n\n") + shown(source) + QStringLiteral("\n→ ")
           + shown(target);
}

// Both outcomes select a folder before the user is told: the new one after a complete copy,
// otherwise the legacy one again. The return is therefore true either way, and ensure_ready goes
// on without looking at it.
bool run_migration(QObject* parent, const QString& legacy, const QString& target)
{
    const Result result = copy_behind_box(parent, QStringLiteral("首次启动：迁移数据"),
                                          QStringLiteral("正在把数据迁移到新位置…"), legacy, target);
    if (result.ok) {
        use_data_dir(target, QStringLiteral("migrated"));
        prompt().message(parent, Icon::Information, QStringLiteral("数据已迁移"),
                         QStringLiteral("原数据目录：\n") + shown(legacy) + QStringLiteral("\n\n已完整复制到：\n")
                             + shown(target)
                             + QStringLiteral("\n\n程序从现在起使用新位置。旧目录没有删除，确认数据都正常后可以手动清理。"));
    } else {
        qCCritical(lc_location, "数据迁移失败：%s", qUtf8Printable(result.message));
        fallback_to_legacy(legacy);
        prompt().message(parent, Icon::Warning, QStringLiteral("数据迁移未完成"),
                         QStringLiteral("自动迁移没有成功：\n") + result.message
                             + QStringLiteral("\n\n程序已改回原位置继续使用，数据一个字都没动：\n") + shown(legacy)
                             + QStringLiteral("\n\n可以先正常开单，之后再从「设置 → 数据与备份 → 数据位置」重新迁移。"));
    }
    return true;
}

std::optional<QString> offer_candidates(QObject* parent, const QStringList& candidates)
{
    QStringList items;
    for (const QString& c : candidates)
        items.append(shown(c));
    const std::optional<QString> chosen =
        prompt().choose_item(parent, QStringLiteral("找到几个数据目录"),
                             QStringLiteral("这台电脑上有多个数据目录，请选择程序应该使用哪一个：\n"
                                            "（选错会看到另一份数据，拿不准就选文件日期最新的那个）"),
                             items, 0);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    // The list shows native separators and the choice comes back as that same text, so it is
    // turned back into Qt's form with forward slashes.
    return QDir::fromNativeSeparators(*chosen);
}

std::optional<QString> ask_locate(QObject* parent, const DataDirError& issue)
{
    // The picker opens in the parent of the folder that failed, where a moved or renamed folder is
    // likely to be near; without a path it opens in the home folder.
    const QString start = issue.path().isEmpty() ? home_dir() : QFileInfo(issue.path()).path();
    for (;;) {
        const QString folder = prompt().pick_folder(
            parent, QStringLiteral("请选择数据目录（里面有 data 文件夹和 vnk.db）"), start);
        if (folder.isEmpty())
            return std::nullopt;
        // Only a folder that passes this check is returned. Otherwise the user either picks again
        // or goes back, which gives nullopt and leads show_issue to its own box.
        if (looks_like_data_dir(folder))
            return folder;
        const bool again = prompt().confirm(
            parent, Icon::Question, QStringLiteral("这里没有数据"),
            QStringLiteral("选中的文件夹里没有找到 data\\") + app_text(DB_FILE_NAME) + QStringLiteral("：\n")
                + shown(folder)
                + QStringLiteral("\n\n如果数据在更深一层，请点「重新选择」再往下选一层；\n"
                                 "如果这是全新的空文件夹，请点「返回」回到上一步换个办法。"),
            QStringLiteral("重新选择"), QStringLiteral("返回"), false);
        if (!again)
            return std::nullopt;
    }
}

bool show_issue(QObject* parent, DataDirError issue)
{
    const QStringList buttons{QStringLiteral("重新定位…"), QStringLiteral("自动搜索…"), QStringLiteral("退出")};
    // The loop ends in two ways: the exit button (index 2) returns false, and a resolution without
    // error returns true. A cancelled picker or an empty search comes back to the same box.
    for (;;) {
        const int clicked = prompt().choose(parent, Icon::Critical, QStringLiteral("数据目录需要处理"),
                                            issue.message(), buttons, 0, 2);
        if (clicked == 2)
            return false;
        std::optional<QString> folder;
        if (clicked == 1) {
            // The search includes the drives and may take a while, hence the busy box; the
            // narrower search without them has already been made by ensure_ready.
            const QStringList found =
                behind_busy_box(parent, QStringLiteral("搜索数据目录"), QStringLiteral("正在搜索本机的数据目录…"),
                                [](Prompt::Progress&) { return scan_candidates(true); });
            if (found.isEmpty()) {
                prompt().message(parent, Icon::Information, QStringLiteral("没有找到"),
                                 QStringLiteral("没有在本机找到带数据库的 ") + app_text(DATA_DIR_NAME)
                                     + QStringLiteral(" 文件夹。\n\n如果数据在移动硬盘上，请先插好再点「重新定位」；\n"
                                                      "也可以直接选中数据所在的文件夹。"));
                continue;
            }
            folder = offer_candidates(parent, found);
        } else {
            folder = ask_locate(parent, issue);
        }
        if (!folder)
            continue;
        use_data_dir(*folder, QStringLiteral("pointer"));
        // The choice is recorded first and then resolved afresh. If the new folder has a problem
        // of its own, that one replaces `issue`, so the next round describes the latest choice and
        // not the first failure.
        const std::optional<DataDirError> next = retry_resolution();
        if (!next)
            return true;
        issue = *next;
    }
}

void release_all_for_tests()
{
    // Clearing the lists runs the destructors, which roll back the open transactions and unlock
    // the folders.
    freezes().clear();
    held_locks().clear();
    g_relocated = false;
}

}  // namespace data_location_detail

using namespace data_location_detail;

bool acquire_single_instance(const QString& base)
{
    // After a migration ensure_ready already holds the lock of the target, so asking for it again
    // would come back as Busy.
    if (is_held_here(base))
        return true;
    QString why;
    switch (lock_folder(base, &why)) {
    case LockResult::Held:
        return true;
    case LockResult::Busy:
        return false;
    case LockResult::Unavailable:
        qCWarning(lc_location, "单实例锁不可用，跳过：%s", qUtf8Printable(why));
        // A folder where locking does not work must not keep the user out of the program, so only
        // a lock held by someone else refuses the start.
        return true;
    }
    return true;
}

bool ensure_ready(QObject* parent)
{
    // A failure is not final here: it is logged, and the pending migration and the pending issue
    // handled below decide what happens next. The second call further down is the one whose error
    // ends the start.
    try {
        get_writable_base_dir();
    } catch (const DataDirError& e) {
        qCInfo(lc_location, "启动时数据目录未就绪：%s", qUtf8Printable(e.message()));
    }

    if (const std::optional<PendingMigration> m = pending_migration()) {
        // Two copies of the program started together must not both copy into the new folder.
        if (lock_folder(m->target) == LockResult::Busy) {
            tell_already_running(parent);
            return false;
        }
        run_migration(parent, m->legacy, m->target);
    }

    if (std::optional<DataDirError> issue = pending_issue()) {
        // The quick search looks only near the program folder. If it finds nothing, the user
        // declines, or the choice does not resolve, show_issue takes over with the full set of
        // options.
        const QStringList found = scan_candidates(false);
        if (!found.isEmpty()) {
            if (const std::optional<QString> chosen = offer_candidates(parent, found)) {
                use_data_dir(*chosen, QStringLiteral("pointer"));
                issue = retry_resolution();
            }
        }
        if (issue && !show_issue(parent, *issue))
            return false;
    }

    QString base;
    try {
        base = get_writable_base_dir();
    } catch (const DataDirError& e) {
        prompt().message(parent, Icon::Critical, QStringLiteral("数据目录不可用"), e.message());
        return false;
    }

    // Locked only now, when the folder is final; locking earlier could hold a folder that the
    // steps above then give up.
    if (!acquire_single_instance(base)) {
        tell_already_running(parent);
        return false;
    }

    for (const QString& notice : pop_notices())
        prompt().message(parent, Icon::Warning, QStringLiteral("数据位置提醒"), notice);
    pump_events();
    return true;
}

QString describe_current()
{
    // A DataDirError from this call is not caught here and reaches the caller.
    const QString base = get_writable_base_dir();
    return shown(base) + QStringLiteral("\n（") + source_label(resolved_source()) + QStringLiteral("）");
}

bool change_location(QObject* parent)
{
    QString current;
    try {
        current = get_writable_base_dir();
    } catch (const DataDirError& e) {
        prompt().message(parent, Icon::Warning, QStringLiteral("数据位置"), e.message());
        return false;
    }
    // The environment variable decides the folder at every start, before the remembered one: a
    // move would be undone by the next start, and the copy left to go stale.
    if (resolved_source() == QLatin1String("env")) {
        prompt().message_with_detail(
            parent, Icon::Warning, QStringLiteral("数据位置"),
            QStringLiteral("现在的数据目录是环境变量 %1 指定的：\n%2\n\n这种情况下不能在软件里换位置：下次启动时 %1 仍会用这个文件夹。")
                .arg(app_text(ENV_HOME), shown(current)),
            QStringLiteral("要换位置，请先退出软件，把整个数据文件夹复制到新位置，再把 %1 改成新文件夹（或者去掉 %1），然后重新打开软件。")
                .arg(app_text(ENV_HOME)));
        return false;
    }
    const QString chosen = prompt().pick_folder(parent, QStringLiteral("选择新的数据目录（建议新建一个空文件夹）"),
                                                QFileInfo(current).path());
    if (chosen.isEmpty())
        return false;

    const QString unsuitable = QStringLiteral("位置不合适");
    // Checked in both directions, because a copy into a folder below its own source could run into
    // the files it has just written.
    if (is_inside(chosen, current) || is_inside(current, chosen)) {
        prompt().message(parent, Icon::Warning, unsuitable, QStringLiteral("新位置不能和当前位置互相包含，请另选一个文件夹。"));
        return false;
    }
    if (is_network_path(chosen)) {
        prompt().message(parent, Icon::Warning, unsuitable, QStringLiteral("数据目录不能放在网络共享上，请选本机硬盘。"));
        return false;
    }
    if (is_frozen() && is_inside(chosen, get_frozen_dir())) {
        prompt().message(parent, Icon::Warning, unsuitable,
                         QStringLiteral("数据目录不能放在程序目录里面——升级或卸载会连数据一起删掉。"));
        return false;
    }
    // Refused rather than merged: files of two data sets would otherwise end up mixed in one
    // folder. This is tested before the lock below creates anything there.
    if (looks_like_data_dir(chosen)) {
        prompt().message(parent, Icon::Warning, QStringLiteral("目标里已经有数据"),
                         QStringLiteral("这个文件夹里已经有一份数据：\n") + shown(chosen)
                             + QStringLiteral("\n\n为避免覆盖，请另建一个空文件夹再选。"));
        return false;
    }
    const bool go = prompt().confirm(
        parent, Icon::Question, QStringLiteral("确认迁移"),
        QStringLiteral("将把数据从：\n") + shown(current) + QStringLiteral("\n\n完整复制到：\n") + shown(chosen)
            + QStringLiteral("\n\n复制完成并校验通过后，程序改用新位置；原目录保留不删。\n数据量大时会花几分钟，期间请不要关闭软件。"),
        QStringLiteral("确认"), QStringLiteral("取消"), false);
    if (!go)
        return false;

    const QString failed_title = QStringLiteral("迁移失败");
    // Returns false so that each failing step can show the message and leave in a single return
    // statement. Its text promises that the data is still in the old place, so it may be used only
    // before use_data_dir has switched.
    auto fail = [&](const QString& message) {
        prompt().message(parent, Icon::Critical, failed_title,
                         QStringLiteral("没有迁移成功：\n") + message + QStringLiteral("\n\n数据仍在原位置，未做任何改动。"));
        return false;
    };

    // The new folder is locked before anything is copied into it, so no second copy of the
    // program can start on it while the copy runs or after the switch.
    const bool new_lock_taken = !is_held_here(chosen);
    if (new_lock_taken && lock_folder(chosen) == LockResult::Busy)
        return fail(QStringLiteral("新位置正被另一个打开的「") + app_text(APP_NAME) + QStringLiteral("」使用。"));
    // Gives back only a lock that this call took. If the folder was already locked by this
    // process, for instance from an earlier move, that lock stays.
    auto drop_new_lock = [&]() {
        if (!new_lock_taken)
            return;
        const QString path = QDir(chosen).filePath(app_text(LOCK_FILE_NAME));
        auto& locks = held_locks();
        for (auto it = locks.begin(); it != locks.end(); ++it) {
            if ((*it)->fileName() == path) {
                locks.erase(it);   // unlocks and removes the lock file
                break;
            }
        }
    };

    // No write of this process reaches the database while it is copied, nor after the switch.
    std::unique_ptr<Freeze> freeze;
    // On failure the new folder's lock is dropped, so that another attempt, or another copy of the
    // program, can use that folder.
    if (const std::optional<QString> busy = freeze_database(database_of(current), freeze)) {
        drop_new_lock();
        return fail(QStringLiteral("数据库正忙，请稍后再试：") + *busy);
    }

    Result result;
    try {
        result = copy_behind_box(parent, QStringLiteral("迁移数据"), QStringLiteral("正在复制数据…"), current, chosen);
    } catch (...) {
        // Ending the freeze lets this process write to the old database again, which remains the
        // live one since nothing has been switched. The exception then continues to the caller.
        freeze.reset();
        drop_new_lock();
        throw;
    }
    if (!result.ok) {
        freeze.reset();
        drop_new_lock();
        return fail(result.message);
    }

    // The switch comes only after a complete copy; an error before this point leaves the old
    // folder selected.
    use_data_dir(chosen, QStringLiteral("pointer"));
    // Handing the transaction to the process-wide list keeps the old database locked after this
    // function returns. It is empty when the old folder had no database file.
    if (freeze)
        freezes().push_back(std::move(freeze));
    g_relocated = true;
    qCInfo(lc_location, "数据已迁移到 %s，旧目录保留：%s", qUtf8Printable(shown(chosen)), qUtf8Printable(shown(current)));
    prompt().message(parent, Icon::Information, QStringLiteral("迁移完成"),
                     QStringLiteral("数据已复制到：\n") + shown(chosen)
                         + QStringLiteral("\n\n请关闭并重新打开软件，新位置才会生效。\n原位置 ") + shown(current)
                         + QStringLiteral(" 仍然保留，确认无误后可以自行清理。"));
    return true;
}

bool data_folder_relocated() { return g_relocated; }

QStringList iter_roots(bool include_drives)
{
    QStringList roots;
    try {
        const QString program_dir = get_frozen_dir();
        const QString parent = QFileInfo(program_dir).path();
        // At the top of a file system the parent equals the folder itself, which ends the climb. A
        // program in "/opt/apps/vnk" gives "/opt/apps" and "/opt".
        if (!parent.isEmpty() && parent != program_dir) {
            roots.append(parent);
            const QString grand = QFileInfo(parent).path();
            if (!grand.isEmpty() && grand != parent)
                roots.append(grand);
        }
    } catch (...) {
    }
    if (include_drives) {
#ifdef Q_OS_WIN
        // Only drive letters that exist are added; on other systems the home folder stands in for
        // the drives.
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const QString root = QStringLiteral("%1:\\").arg(QLatin1Char(letter));
            try {
                if (QFileInfo::exists(root))
                    roots.append(root);
            } catch (...) {
            }
        }
#else
        roots.append(home_dir());
#endif
    }
    return roots;
}

QStringList scan_candidates(bool include_drives)
{
    QStringList result;
    QSet<QString> seen;
    auto consider = [&](const QString& folder) {
        // Roots overlap, for example when the program's grandparent is also a drive root. The
        // cleaned, lower-cased path is the key, noted before the test, so a folder met twice is
        // examined and listed once.
        const QString key = QDir::cleanPath(folder).toLower();
        if (seen.contains(key))
            return;
        seen.insert(key);
        if (looks_like_data_dir(folder))
            result.append(QDir::cleanPath(folder));
    };
    const QString name = app_text(DATA_DIR_NAME);
    for (const QString& root : iter_roots(include_drives)) {
        if (!QFileInfo(root).isDir())
            continue;
        // Two depths are tried: the data folder's name directly under the root, and the same name
        // inside each listed subfolder. The direct one comes before the readability check because
        // it needs no listing.
        consider(QDir(root).filePath(name));
        // Listing order as the file system gives it, and only the first entries: a drive may
        // hold hundreds of thousands of them.
        if (!QDir(root).isReadable())
            continue;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The limit counts files as well as folders, so it bounds the entries read and not the
        // candidates found; a folder listed beyond it is missed.
        for (int n = 0; n < SCAN_ENTRY_LIMIT && it.hasNext(); ++n) {
            it.next();
            if (it.fileInfo().isDir())
                consider(QDir(it.filePath()).filePath(name));
        }
    }
    return result;
}
