// Restore of a snapshot, and the completion of one the process did not live to finish.
//
// The restore runs in three phases, and the live data change only in the last:
// 1. plan: read what the snapshot holds, merge the settings (folder settings of the snapshot
//    that lead out of the data folder are dropped), check the snapshot database's version;
// 2. stage, under a journal in state "staging": the database is copied beside the live one (its
//    check runs beside the rest of the staging, the snapshot of the current data included, and
//    ends before the commit), then that snapshot is taken, then every other state file is
//    written beside its target under a temporary name and each missing picture and document is
//    copied into a staging folder next to its tree; the live database's log is folded into the
//    file and the current files are kept aside under a second name;
// 3. commit: the journal turns to "commit", each staged file takes its target's place with one
//    rename (the database last), and the staged pictures and documents are moved in.
// Until the journal says "commit" nothing of the snapshot is visible under a live name. A
// failure before it removes what was staged; a failure during the renames turns the journal to
// "rollback" and puts the kept files back. A process that dies is rolled forward ("commit") or
// back ("staging", "rollback") from the journal at the next start, so the data are always wholly
// the old or wholly the restored ones.
//
// A restore that cannot be settled at once (another program holds the database, the folder takes
// no writes) is tried again until it is. Meanwhile the store takes no writes, since settling would
// replace what they changed; a file changed all the same (by another program) is kept beside its
// place under a name of its own, and the user is told which is which.
//
// The plan, the journal, the staged database and the settling each have a file of their own
// (backup_service_restore_*.cpp, backup_service_recovery.cpp); this one runs the phases.

#include <QFileInfo>
#include <QSet>

#include "database/store/db_users.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_restore_p.h"
#include "settings/settings_ini.h"

using namespace backup_detail;

RestoreResult BackupService::restore(const SnapshotItem& item, const RestoreOptions& options) const
{
    RestoreResult result;
    bool earlier_put_back = false;
    try {
        result = restore_locked(item, options, earlier_put_back);
    } catch (...) {
        // The data are as before this restore, which may have settled one cut off earlier.
        if (earlier_put_back)
            index_restored_documents(base);
        throw;
    }
    index_restored_documents(base);
    return result;
}

RestoreResult BackupService::restore_locked(const SnapshotItem& item, const RestoreOptions& options,
                                            bool& earlier_put_back) const
{
    std::lock_guard lock(service_mutex());
    Timeline timeline("restore");
    const QString snap = item.path;
    if (snap.isEmpty() || !stat_of(snap).is_dir)
        throw UserError(QStringLiteral("所选备份不存在（可能已被清理或移走）：\n%1").arg(snap));

    QStringList busy;
    const std::unique_ptr<DbExclusiveHold> hold = DbExclusiveHold::take(&busy);
    if (!hold)
        throw UserError(QStringLiteral("后台任务正在使用数据（%1），现在恢复会和它们冲突。\n请等这些任务完成后再重试恢复。")
                            .arg(busy.isEmpty() ? QStringLiteral("另一项恢复") : busy.join(QStringLiteral("、"))));
    if (recover(base, SEAL_BUSY_TIMEOUT_MS, *hold, &earlier_put_back) == Outcome::Unsettled)
        throw UserError(QStringLiteral("上次中断的恢复还没能处理完，现在不能开始新的恢复。\n"
                                       "请关闭其它正在使用数据文件夹的程序或窗口，稍后再试；也可以关闭本程序后重新打开。"));
    timeline.mark("settled");

    // 1. Plan: nothing changes yet.
    Plan plan;
    const QString snap_config = join(snap, QStringLiteral("config"));
    const QString snap_ini = join(snap_config, QStringLiteral("settings.ini"));
    const QString live_ini = join(config_dir, QStringLiteral("settings.ini"));
    QString out_dir = output_dir();
    if (plain_file(snap_ini)) {
        const SettingsIni merged = merge_settings(live_ini, snap_ini, plan.warnings);
        plan.replaces.append(Replace::planned(Kind::Settings, {}, merged.to_text(), live_ini, lstat_of(live_ini).exists));
        // The documents go to the output folder of the settings as they will be.
        out_dir = output_dir_from(base, readable(merged, QStringLiteral("General"), QStringLiteral("output_dir"))
                                            .value_or(QStringLiteral("output")));
    }
    const QString snap_company = join(snap_config, QStringLiteral("company.json"));
    if (plain_file(snap_company)) {
        const QString target = join(config_dir, QStringLiteral("company.json"));
        plan.replaces.append(Replace::planned(Kind::Company, snap_company, {}, target, lstat_of(target).exists));
    }
    const QString snap_db = join(snap, QString::fromLatin1(DB_FILE_NAME));
    const bool with_db = plain_file(snap_db);
    // What the live database is, and later what the one put in place is, for a data folder
    // copied or moved before the restore is settled.
    const QString live_db_content = with_db ? content_of(Kind::Database, db_file) : QString();
    QString staged_db_content;
    std::optional<SnapshotCheck> db_check;   // from here on, beside the rest of the restore
    if (with_db) {
        check_snapshot_version(snap_db);
        db_check.emplace(snap_db, timeline);
    }
    plan_flat(plan, Kind::Seal, join(snap, QStringLiteral("seals")), seals_dir);
    plan_flat(plan, Kind::Template, join(snap, QStringLiteral("templates")), templates_dir);
    plan_flat(plan, Kind::Logo, join(snap, QStringLiteral("logos")), logos_dir);
    if (with_db)   // last, so that its rename is the last one
        plan.replaces.append(Replace::planned(Kind::Database, snap_db, {}, db_file, lstat_of(db_file).exists));
    plan_missing(plan, Kind::Image, join(snap, QStringLiteral("images/products")), images_dir);
    plan_missing(plan, Kind::Output, join(snap, QStringLiteral("output")), out_dir);
    if (plan.empty())
        throw UserError(QStringLiteral("所选备份里没有可恢复的数据：\n%1").arg(snap));

    timeline.mark("planned");

    // 2. Stage: everything under temporary names, the database first so that its check runs
    // beside all the rest of the staging.
    try {
        write_journal(base, plan, QStringLiteral("staging"));
        timeline.mark("journal staging");
        std::optional<StagedDatabase> staged_db;
        for (const Replace& r : std::as_const(plan.replaces)) {
            if (r.kind != Kind::Database)
                continue;
            make_dirs(QFileInfo(r.target).path());
            discard_file(r.staged());
            staged_db.emplace(r, snap, *db_check, timeline);
        }
        // The snapshot of the current data does not wait for the check: should the check refuse
        // the restore, it stays as one more whole snapshot of the data as they are.
        if (options.safety_snapshot) {
            SnapshotMiss miss;
            if (!create_snapshot_locked(options.backup_dir, std::nullopt, std::nullopt, std::nullopt, {snap}, true, &miss))
                throw RestoreAborted(QStringLiteral("恢复前备份当前数据失败，已中止恢复以免无法退回。")
                                     + (miss.text.isEmpty() ? QString() : QStringLiteral("\n\n原因：") + miss.text));
            timeline.mark("safety snapshot");
        }
        for (const Replace& r : std::as_const(plan.replaces)) {
            if (r.kind == Kind::Database)
                continue;
            make_dirs(QFileInfo(r.target).path());
            discard_file(r.staged());
            if (r.kind == Kind::Settings) {
                write_new_file_synced(r.staged(), r.text.toUtf8());
            } else {
                copy_file_with_metadata(r.source, r.staged());
            }
        }
        timeline.mark("state files staged");
        {
            // The copies go to the disk while the next ones are made.
            std::optional<WritebackPump> pump;
            if (!plan.adds.isEmpty())
                pump.emplace(plan.roots.first().anchor, WritebackPump::Scope::Volume);
            for (const Add& a : std::as_const(plan.adds)) {
                make_dirs(QFileInfo(a.staged).path());
                copy_file_with_metadata(a.source, a.staged);
            }
        }
        timeline.mark("pictures and documents staged");
        if (staged_db) {
            staged_db->finish(plan.warnings);
            staged_db_content = staged_db->content();
        }
        timeline.mark("database checked");
        // What the commit relies on is on the disk first, while the program still uses the data.
        sync_volumes(base, plan);
        timeline.mark("volumes flushed");
        // From here to the end of the commit, or of its rollback, no connection of the program
        // reads or writes the live database: the ones kept open let go, the others are waited
        // for, new ones wait.
        if (with_db) {
            close_database_door(*hold, db_file, SEAL_BUSY_TIMEOUT_MS);
            timeline.mark("connections closed");
            seal_wal(db_file);
        }
        timeline.mark("live log folded");
        // The numbers given out and the documents indexed until now go with the restored file:
        // from here on nothing of the program writes the live one.
        if (staged_db) {
            staged_db->carry(db_file, base);
            timeline.mark("used numbers kept");
        }

        // Keep the current files aside for a failure below.
        for (const Replace& r : std::as_const(plan.replaces)) {
            if (!r.existed)
                continue;
            discard_file(r.kept());
            try {
                make_hard_link(r.target, r.kept());
            } catch (const FileError&) {
                copy_file_with_metadata(r.target, r.kept());
            }
        }
        timeline.mark("current files kept");
        // What a rollback puts back, and the sealed database, are on the disk too.
        sync_volumes(base, plan);
        timeline.mark("volumes flushed again");
    } catch (const std::exception& e) {
        tidy_up(plan, base, QStringLiteral("staging"));
        if (dynamic_cast<const UserError*>(&e))
            throw;
        throw UserError(failure_text(QStringLiteral("恢复未完成，当前数据保持恢复前的样子：\n"), e));
    }
    for (Replace& r : plan.replaces) {
        r.staged_id = id_of(r.staged());
        r.staged_stamp = stamp_of(r.staged());
        r.staged_content = r.kind == Kind::Database ? staged_db_content : content_of(r.kind, r.staged());
        if (r.existed) {
            r.kept_id = id_of(r.kept());
            r.live_stamp = stamp_of(r.target);
            r.live_content = r.kind == Kind::Database ? live_db_content : content_of(r.kind, r.target);
        }
        // The database's door is closed: no connection of the program has the file open.
        if (r.kind == Kind::Database) {
            r.staged_digest = digest_of(r.staged());
            if (r.existed)
                r.live_digest = digest_of(r.target);
        }
    }

    // 3. Commit: from the journal's turn on, the restore runs forward to its end.
    try {
        write_journal(base, plan, QStringLiteral("commit"));
        timeline.mark("journal commit");
        for (const Replace& r : std::as_const(plan.replaces))
            rename_replace(r.staged(), r.target);
        if (with_db)
            drop_sidecars(db_file);
        QSet<QString> dirs;
        for (const Replace& r : std::as_const(plan.replaces))
            dirs.insert(QFileInfo(r.target).path());
        for (const QString& dir : std::as_const(dirs))
            sync_dir(dir);
        // Each restored file must be the one staged and checked.
        for (const Replace& r : std::as_const(plan.replaces))
            if (id_of(r.target) != r.staged_id)
                throw UserError(QStringLiteral("%1 没有换成备份中的版本").arg(r.target));
        timeline.mark("renamed");
    } catch (const std::exception& e) {
        const QString text = failure_text(QStringLiteral("恢复未完成，已退回到恢复前的数据：\n"), e);
        try {
            write_journal(base, plan, QStringLiteral("rollback"));
        } catch (const std::exception& j) {
            // Under the "commit" journal a rollback must not begin: the next recovery would roll
            // forward over files already put back. The restore is finished later instead.
            qCWarning(lc_backup, "记录恢复退回失败，不做退回：%s", j.what());
            const QString unsettled = unsettled_text(QStringLiteral("commit"), true, describe(j), base);
            tell(base, false, unsettled, false);
            throw UserError(unsettled);
        }
        QList<KeptChange> none_changed;   // nothing could change them since the commit began
        const QString problem = roll_back(plan, none_changed);
        if (!problem.isEmpty()) {
            const QString unsettled = unsettled_text(QStringLiteral("rollback"), true, problem, base);
            tell(base, false, unsettled, false);
            throw UserError(unsettled);
        }
        try {
            drop_journal(base);
        } catch (const std::exception& j) {
            qCWarning(lc_backup, "删除恢复记录失败：%s", j.what());
            tell(base, false, unsettled_text(QStringLiteral("rollback"), true, describe(j), base));
        }
        throw UserError(text);
    }
    // The new database is in place: set up as this version keeps it, then connections open on it.
    if (with_db)
        set_up_placed_database(base, plan.warnings);
    hold->open_door(db_file);
    if (with_db)
        database_replaced(snap);
    timeline.mark("replaced");

    RestoreResult result;
    for (const Replace& r : std::as_const(plan.replaces)) {
        switch (r.kind) {
        case Kind::Settings:
        case Kind::Company: ++result.config; break;
        case Kind::Database: result.db = true; break;
        case Kind::Seal: ++(r.existed ? result.seals_updated : result.seals_added); break;
        case Kind::Template: ++(r.existed ? result.templates_updated : result.templates_added); break;
        case Kind::Logo: ++(r.existed ? result.logos_updated : result.logos_added); break;
        default: break;
        }
    }
    int failed = plan.adds_skipped;
    for (const AddRoot& root : std::as_const(plan.roots)) {
        const int placed = place_staged(root, failed);
        (root.kind == Kind::Image ? result.images_added : result.outputs_added) += placed;
    }
    timeline.mark("pictures and documents placed");
    sync_volumes(base, plan);
    timeline.mark("volumes flushed");
    tidy_up(plan, base, QStringLiteral("done"));
    timeline.mark("tidied");
    if (with_db)
        check_restored(snap);

    result.warnings = plan.warnings;
    if (plan.files_skipped > 0)
        result.warnings << QStringLiteral("有 %1 个印章、模板或 LOGO 文件没有恢复：同名的位置上是文件夹。").arg(plan.files_skipped);
    if (failed > 0)
        result.warnings << QStringLiteral("有 %1 个商品图片或文档没能补回，详见日志。").arg(failed);
    if (plan.links_skipped > 0)
        result.warnings << QStringLiteral("备份中有 %1 个链接或特殊文件，为安全起见没有恢复。").arg(plan.links_skipped);
    return result;
}
