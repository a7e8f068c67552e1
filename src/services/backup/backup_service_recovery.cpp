// A restore that is not settled: its recovery at start and its retries, and what the user is told
// of it (once a run) until it is settled.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <mutex>

#include "base/work_apart.h"
#include "database/store/db_users.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_restore_p.h"

using namespace backup_detail;

namespace backup_detail {

// The snapshot's own files are taken only when they are plain files and plain folders: a link in

QString failure_text(const QString& what, const std::exception& e)
{
    qCWarning(lc_backup, "恢复失败：%s", e.what());
    return what + describe(e);
}

// ---- a restore that is not settled ---------------------------------------------------------------
//
// While a journal stands, the data folder may be half the snapshot and half the data from before:
// no snapshot is taken of it and no new restore begins. The user is told once per run, and
// recovery is tried again until it succeeds (and at the next start).

namespace {

std::mutex g_recovery_mutex;
RecoveryNotice g_recovery_notice;
QSet<QString> g_told_unsettled;   // data folders whose unsettled restore the user was told of
bool g_retry_wanted = false;      // the running program retries by itself
QPointer<QTimer> g_retry_timer;
constexpr int RETRY_INTERVAL_MS = 2000;

}  // namespace

QString unsettled_text(const QString& state, bool this_run, const QString& reason, const QString& base)
{
    QString what;
    if (state == QLatin1String("commit"))
        what = this_run ? QStringLiteral("恢复备份时出错，恢复只做了一部分")
                        : QStringLiteral("上次恢复备份时程序中途停止，恢复只做了一部分");
    else if (state == QLatin1String("rollback"))
        what = this_run ? QStringLiteral("恢复备份失败后，退回原来的数据也没能做完")
                        : QStringLiteral("上次恢复备份失败后，程序在退回原来数据的途中停止");
    else if (state == QLatin1String("done"))
        what = QStringLiteral("恢复备份已经完成，但留下的临时文件没能清理");
    else if (state.isEmpty())
        what = QStringLiteral("上次中断的恢复留下的记录文件无法读取，程序无法判断该把恢复做完还是退回");
    else
        what = this_run ? QStringLiteral("恢复备份没有成功，当前数据没有改动，但留下的临时文件没能清理")
                        : QStringLiteral("上次恢复备份时程序中途停止，当前数据没有改动，但留下的临时文件还没能清理");
    const QString mixed = state == QLatin1String("commit") || state == QLatin1String("rollback")
                              ? QStringLiteral("数据文件夹里现在有一部分文件是备份中的版本，另一部分还是恢复前的。")
                              : QString();
    return QStringLiteral("%1。%2\n\n原因：%3\n\n处理好之前，自动备份和恢复备份都会暂停，以免把不完整的数据存成备份；"
                          "程序也只能查看数据，不能保存任何修改（新增、修改、删除都会被拒绝），因为现在做的修改在接着处理恢复时会被覆盖丢失。"
                          "请关闭其它正在使用数据文件夹的程序或窗口，并确认数据文件夹可以写入；问题排除后程序会自动接着处理，"
                          "下次打开程序时也会再试。如果一直不能完成，请联系技术支持，不要删除或移动数据文件夹里的文件。\n\n"
                          "数据文件夹：%4")
        .arg(what, mixed, reason, base);
}

namespace {

QString settled_text(const QString& state)
{
    const QString how = state == QLatin1String("commit") ? QStringLiteral("数据已经全部换成备份中的版本")
                        : state == QLatin1String("rollback") ? QStringLiteral("数据已经全部退回到恢复前的样子")
                                                              : QStringLiteral("留下的临时文件已经清理，数据没有改动");
    return QStringLiteral("之前没能处理完的恢复现在已经处理好了：%1。自动备份和恢复备份已恢复正常，修改也可以保存了。\n\n"
                          "为了让各个页面显示最新的数据，请关闭程序再重新打开。")
        .arg(how);
}

// What the user must know of files that changed while the restore waited: both versions are
// there, which is which, and how to take the other one. Empty when none changed.
QString kept_text(const QList<KeptChange>& kept, const QString& state)
{
    if (kept.isEmpty())
        return {};
    QStringList lines;
    for (const KeptChange& k : kept)
        lines << QStringLiteral("%1\n  改动后的版本另存为：%2").arg(QDir::toNativeSeparators(k.target), QDir::toNativeSeparators(k.aside));
    return QStringLiteral("\n\n注意：恢复中断期间，下面的文件又被改动过（可能是别的程序改的）。改动后的版本没有丢弃，另存在原文件旁边：\n%1\n\n"
                          "原来的名字下现在是%2。如果要改用另存的版本，请先关闭本程序，把原来名字的文件改个名字留着，"
                          "再把另存的文件改回原来的名字，然后重新打开程序；拿不准时请先联系技术支持。")
        .arg(lines.join(QLatin1Char('\n')),
             state == QLatin1String("rollback") ? QStringLiteral("恢复前的版本") : QStringLiteral("备份中的版本"));
}

void start_retry();

// Whether the user is to be told now: of an unsettled restore once a run, of its settling when
// they were told of it (or `always`); `notice` is then the one to tell them through.
bool to_tell(const QString& base, bool settled, bool always, RecoveryNotice& notice)
{
    std::lock_guard lock(g_recovery_mutex);
    const bool told = settled ? g_told_unsettled.remove(base) : g_told_unsettled.contains(base);
    if (settled ? !(told || always) : told)
        return false;
    if (!settled)
        g_told_unsettled.insert(base);
    notice = g_recovery_notice;
    return true;
}

const QString WRITE_BLOCK_TEXT = QStringLiteral(
    "上次的恢复备份还没有处理完，现在不能保存修改，这次的修改没有保存。\n\n"
    "恢复处理完时，数据会整个换成备份中的版本或退回恢复前的版本，在这之前保存的修改会被覆盖丢失，所以暂时不让保存。"
    "请关闭其它正在使用数据文件夹的程序或窗口，程序会自动接着把恢复处理完，也可以关闭本程序后重新打开；处理好后会有提示，之后就能正常保存了。");

}  // namespace

void tell(const QString& base, bool settled, const QString& text, bool show, bool always)
{
    set_store_write_block(base, settled ? QString() : WRITE_BLOCK_TEXT);
    RecoveryNotice notice;
    if (!to_tell(base, settled, always, notice))
        return;
    qCWarning(lc_backup, "%s", qUtf8Printable(text));
    if (notice && show)
        notice(settled, text);
    if (!settled)
        start_retry();
}

namespace {

// Tells the user, once a run, that the journal of `base` belongs to another data folder: nothing
// is done by it. Backups and restores wait as for any unsettled restore; writes go on, since no
// recovery here will ever replace what they change.
void tell_elsewhere(const QString& base, const QString& elsewhere)
{
    set_store_write_block(base, {});
    RecoveryNotice notice;
    if (!to_tell(base, false, false, notice))
        return;
    const QString text = QStringLiteral(
        "这个数据文件夹里有一份没处理完的恢复记录，记的却是另一个位置（%1）的文件，"
        "多半是在那次恢复还没处理完时把数据文件夹复制或移动了过来。为了不动别处的文件，程序没有按这份记录做任何处理，"
        "这里的文件也没有改动；但其中可能有一部分是备份中的版本，另一部分还是恢复前的。\n\n"
        "处理好之前，自动备份和恢复备份都会暂停。如果原来的位置还在，请用本程序打开原来的位置，让它把恢复处理完，"
        "再重新复制或移动数据文件夹；如果原来的位置已经不在了，请联系技术支持，不要删除数据文件夹里的文件。\n\n"
        "数据文件夹：%2")
                             .arg(elsewhere, QDir::toNativeSeparators(base));
    qCWarning(lc_backup, "%s", qUtf8Printable(text));
    if (notice)
        notice(false, text);
}

}  // namespace

void drop_journal(const QString& base)
{
    const QString journal = journal_path(base);
    remove_if_present(journal);
    sync_dir(QFileInfo(journal).path());
}

void tidy_up(const Plan& plan, const QString& base, const QString& state)
{
    clear_staging(plan);
    try {
        check_cleared(plan);
        drop_journal(base);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "清理恢复留下的文件失败：%s", e.what());
        tell(base, false, unsettled_text(state, true, describe(e), base));
    }
}

void close_database_door(DbExclusiveHold& hold, const QString& db_file, int busy_ms)
{
    if (!hold.close_door(db_file, busy_ms)) {
        qCWarning(lc_backup, "数据库仍有 %d 个连接未关闭，暂不替换", DbExclusiveHold::others_open(db_file));
        throw UserError(IN_USE_TEXT);
    }
}

Outcome recover(const QString& base, int busy_ms, DbExclusiveHold& hold, bool* put_back)
{
    const QString journal = journal_path(base);
    // Journals cut off while being written; no journal is being written now.
    discard_atomic_leftovers(journal, 0);
    discard_file(journal + QStringLiteral(".new"));
    if (!lstat_of(journal).exists) {
        set_store_write_block(base, {});
        return Outcome::None;
    }
    QString state;
    QList<KeptChange> kept_changes;
    bool placed_db = false;
    try {
        QFile f(journal);
        QJsonParseError err{};
        const QJsonDocument doc = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll(), &err) : QJsonDocument();
        f.close();
        if (!doc.isObject()) {
            qCWarning(lc_backup, "恢复记录 %s 无法读取：%s", qUtf8Printable(journal), qUtf8Printable(err.errorString()));
            throw UserError(QStringLiteral("恢复记录文件无法读取：%1").arg(journal));
        }
        const JournalRead read = read_journal(doc.object(), base);
        const Plan& plan = read.plan;
        state = read.state;
        if (!read.elsewhere.isEmpty()) {
            qCWarning(lc_backup, "恢复记录 %s 记的是另一个数据文件夹（%s）的恢复，不按它改动任何文件", qUtf8Printable(journal),
                      qUtf8Printable(read.elsewhere));
            tell_elsewhere(base, read.elsewhere);
            return Outcome::Unsettled;
        }
        // Settling replaces files or puts them back: the program's own connections let go first.
        if (state == QLatin1String("commit") || state == QLatin1String("rollback"))
            close_database_door(hold, join(join(base, QStringLiteral("data")), QString::fromLatin1(DB_FILE_NAME)), busy_ms);
        if (state == QLatin1String("commit")) {
            roll_forward_replaces(plan, busy_ms, kept_changes);
            placed_db = std::any_of(plan.replaces.cbegin(), plan.replaces.cend(),
                                    [](const Replace& r) { return r.kind == Kind::Database; });
            int failed = 0;
            for (const AddRoot& root : std::as_const(plan.roots))
                place_staged(root, failed);
            qCWarning(lc_backup, "上次恢复中途中断，已按备份完成恢复（%d 个文件未能补回）", failed);
        } else if (state == QLatin1String("rollback")) {
            const QString problem = roll_back(plan, kept_changes);
            if (!problem.isEmpty())
                throw UserError(problem);
            qCWarning(lc_backup, "上次恢复在退回途中中断，已退回到恢复前的数据");
        } else {
            qCWarning(lc_backup, "上次恢复在改动数据前中断，已清理临时文件");
        }
        sync_volumes(base, plan);
        clear_staging(plan);
        check_cleared(plan);
        drop_journal(base);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "完成中断的恢复失败：%s", e.what());
        tell(base, false, unsettled_text(state, false, describe(e), base) + kept_text(kept_changes, state));
        return Outcome::Unsettled;
    }
    tell(base, true, settled_text(state) + kept_text(kept_changes, state), true, !kept_changes.isEmpty());
    if (placed_db) {
        // The store takes writes again: the file rolled forward is set up as a start sets it up.
        QStringList warnings;
        set_up_placed_database(base, warnings);
    }
    if (put_back)
        *put_back = state == QLatin1String("commit") || state == QLatin1String("done");
    return Outcome::Settled;
}

namespace {

std::mutex g_restored_mutex;
RestoredDocuments g_restored_documents;

}  // namespace

void index_restored_documents(const QString& base)
{
    RestoredDocuments index;
    {
        std::lock_guard lock(g_restored_mutex);
        index = g_restored_documents;
    }
    SQLiteManager* store = shared_manager_if_made();
    if (!index || !store)
        return;
    try {
        if (QFileInfo(store->base_dir).canonicalFilePath() != QFileInfo(base).canonicalFilePath())
            return;
        const QString output = BackupService().output_dir();
        // A small folder is read before anyone can look; a large one behind a box, the window
        // painting meanwhile.
        work_apart::wait_briefly(nullptr, QStringLiteral("恢复备份"), QStringLiteral("正在登记恢复回来的文档…"),
                                 [&] { index(*store, output); });
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "恢复后补建文档索引失败：%s", e.what());
    }
}

namespace {

QString process_base(const QString& base) { return base.isEmpty() ? ensure_writable_layout() : base; }

void start_retry()
{
    QCoreApplication* app = QCoreApplication::instance();
    {
        std::lock_guard lock(g_recovery_mutex);
        if (!g_retry_wanted || !app)
            return;
    }
    // The timer lives on the application's thread, where the restore runs too.
    QMetaObject::invokeMethod(
        app,
        [app] {
            if (g_retry_timer)
                return;
            g_retry_timer = new QTimer(app);
            QObject::connect(g_retry_timer, &QTimer::timeout, app, [] {
                if (retry_interrupted_restore() && g_retry_timer)
                    g_retry_timer->deleteLater();
            });
            g_retry_timer->start(RETRY_INTERVAL_MS);
        },
        Qt::QueuedConnection);
}

}  // namespace

}  // namespace backup_detail

bool recover_interrupted_restore(const QString& base_dir)
{
    try {
        const QString base = process_base(base_dir);
        bool put_back = false;
        {
            std::lock_guard lock(service_mutex());
            const std::unique_ptr<DbExclusiveHold> hold = DbExclusiveHold::take();
            if (!hold) {
                qCWarning(lc_backup, "另一项恢复正在进行，暂不处理中断的恢复");
                return false;
            }
            if (recover(base, SEAL_BUSY_TIMEOUT_MS, *hold, &put_back) != Outcome::Settled)
                return false;
        }
        if (put_back)
            index_restored_documents(base);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "完成中断的恢复失败：%s", e.what());
        return false;
    }
}

bool restore_unsettled(const QString& base_dir)
{
    try {
        return lstat_of(journal_path(process_base(base_dir))).exists;
    } catch (const std::exception&) {
        return false;   // no usable data folder: nothing of a restore to wait for
    }
}

bool retry_interrupted_restore(const QString& base_dir)
{
    try {
        const QString base = process_base(base_dir);
        if (!lstat_of(journal_path(base)).exists)
            return true;
        Outcome outcome = Outcome::None;
        bool put_back = false;
        {
            // Not beside a snapshot, a restore or a worker that uses the data: the next try comes.
            std::unique_lock lock(service_mutex(), std::try_to_lock);
            if (!lock.owns_lock())
                return false;
            const std::unique_ptr<DbExclusiveHold> hold = DbExclusiveHold::take();
            if (!hold)
                return false;
            outcome = recover(base, 0, *hold, &put_back);
        }
        if (put_back)
            index_restored_documents(base);
        return outcome != Outcome::Unsettled;
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "完成中断的恢复失败：%s", e.what());
        return false;
    }
}

void set_restored_documents(RestoredDocuments index)
{
    std::lock_guard lock(g_restored_mutex);
    g_restored_documents = std::move(index);
}

void set_recovery_notice(RecoveryNotice notice, bool retry)
{
    std::lock_guard lock(g_recovery_mutex);
    // A new notice is a new run of the program: an unsettled restore is told again.
    g_told_unsettled.clear();
    g_recovery_notice = std::move(notice);
    g_retry_wanted = retry;
}
