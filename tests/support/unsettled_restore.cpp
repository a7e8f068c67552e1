/*
 * Stops a real restore at a chosen step by making single file operations fail, then keeps an
 * obstacle in place so that recovery cannot finish it. leave() fills the store, takes the
 * snapshot, changes the data and restores under a fault hook; lift() clears the obstacle, and
 * verify_whole() compares a folder with what leave() remembered. The hook reads the two atomic
 * flags at each operation, so setting them later changes its answers without installing it again.
 */
#include "support/unsettled_restore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "database/store/db_users.h"
#include "services/backup/backup_service.h"
#include "support/backup_fixture.h"

namespace vnk_test {

QStringList restore_leftovers(const QString& data_folder)
{
    return find_names(data_folder, ".vnk-restore-") + find_names(data_folder, "restore_pending");
}

UnsettledRestore::UnsettledRestore(QString data_folder, QString backup_folder)
    : folder(std::move(data_folder)), backups(std::move(backup_folder))
{
}

UnsettledRestore::~UnsettledRestore()
{
    // The fault hook and the notice callback both hold `this`, so both are taken out before the
    // members they use are destroyed.
    fault_.reset();
    lift();
    set_recovery_notice({});
    set_store_write_block(folder, {});
}

QStringList UnsettledRestore::states()
{
    return {"staging", "commit", "rollback", "rollback, database restored", "done"};
}

// The two rollback states and "staging" end with the data from before the restore.
bool UnsettledRestore::restored_by(const QString& state) { return state == "commit" || state == "done"; }

// The tables and every visible file of a data folder (the temporary names of a restore at work
// and the versions kept beside their files left out), to compare data folders with, wherever
// they lie.
UnsettledRestore::LiveState UnsettledRestore::live_state(const QString& data_folder)
{
    LiveState s;
    s.tables = table_dump(data_folder + "/data/vnk.db");
    s.files = tree_hashes(data_folder);
    // The prefix also covers SQLite's side files such as vnk.db-wal. The database is compared by
    // its tables instead, because equal rows can lie in different bytes.
    s.files.removeIf([](const auto& it) {
        return it.key().startsWith("data/vnk.db") || it.key().contains(".vnk-restore-") || it.key().contains("restore_pending")
               || it.key().contains("恢复中断期间的改动");
    });
    return s;
}

void UnsettledRestore::leave(const QString& state, bool unchanged_files)
{
    QVERIFY2(states().contains(state), qPrintable(state));
    if (unchanged_files) {
        write_file(folder + "/seals/固定章.png", "a seal that never changes");
        write_file(folder + "/templates/固定模板.xlsx", "a template that never changes");
    }
    // Fill 0 is what the snapshot holds and fill 1 below is the live data the restore replaces;
    // verify_whole looks for the "-0" contents.
    fill_store(folder, backups, 0);
    SnapshotItem item;
    item.path = *BackupService().create_snapshot();
    snap_ = item.path;
    wait_for_snapshot_checks();
    fill_store(folder, backups, 1);
    before_ = live_state(folder);
    restored_tables_ = table_dump(snap_ + "/vnk.db");

    const QString db = live_db();
    const bool restored_db = state == "rollback, database restored";
    lifted_ = false;
    // counts shared by every copy of the hook, which outlives this function
    struct Counts {
        int journals = 0;
        int logo_renames = 0;
        int db_renames = 0;
    };
    // The hook returns the errno an operation fails with, or 0 to let it through. The read-only
    // test comes first and covers only paths below the data folder, so the snapshot stays
    // readable.
    fault_.emplace([this, state, db, restored_db, counts = std::make_shared<Counts>()](FileOp op, const QString& path) {
        int& journals = counts->journals;
        int& logo_renames = counts->logo_renames;
        int& db_renames = counts->db_renames;
        if (read_only_ && op != FileOp::Sync && op != FileOp::MakeDir && path.startsWith(folder + "/"))
            return EROFS;
        if (state == "staging" && op == FileOp::Copy && path == snap_ + "/vnk.db") {
            read_only_ = true;   // and the folder turns read-only before the staged files go
            return ENOSPC;
        }
        // Only the first rename onto the database fails, which sends the restore into its
        // rollback; a later try passes here.
        if (state != "staging" && state != "done" && op == FileOp::Rename && path == db && ++db_renames == 1)
            return EBUSY;
        // The counter stands last in the condition, so only matching writes count: journal writes
        // 1 and 2 pass, the third fails, and the journal keeps its earlier state.
        if ((state == "commit" || restored_db) && op == FileOp::Write && path.endsWith("restore_pending.json.tmp")
            && ++journals == 3)
            return ENOSPC;   // the rollback cannot be recorded
        if (state == "rollback" && op == FileOp::Rename && path.endsWith("logos/logo.png") && ++logo_renames == 2)
            return EIO;      // a kept file cannot be put back
        if (state == "done" && !lifted_ && op == FileOp::Remove && path.endsWith("restore_pending.json"))
            return EACCES;
        return 0;
    });
    try {
        BackupService().restore(item, {false, std::nullopt});
        QVERIFY2(state == "done", "the restore went ahead");
    } catch (const UserError&) {
        QVERIFY(state != "done");
    }
    QVERIFY(restore_unsettled(folder));
    // std::rename calls the system directly, past the hook. Only the journal's "state" is changed,
    // its other entries stay, and this must happen before the folder turns read-only below.
    if (restored_db) {
        // The database renamed in all the same, and the journal turned to the rollback.
        QVERIFY(std::rename(qPrintable(db + ".vnk-restore-new"), qPrintable(db)) == 0);
        const QString journal = folder + "/data/restore_pending.json";
        QJsonObject j = QJsonDocument::fromJson(read_file(journal)).object();
        j.insert("state", "rollback");
        write_file(journal, QJsonDocument(j).toJson());
    }
    // BEGIN alone takes no lock in SQLite; the SELECT starts the read transaction that stands in
    // the way of replacing the database. The other states rely on the read-only folder.
    if (state == "commit") {
        reader_ = Connection::open(db);
        reader_->exec("BEGIN");
        reader_->scalar("SELECT COUNT(*) FROM customers");
    } else {
        read_only_ = true;
    }
    notices.clear();
    set_recovery_notice([this](bool settled, const QString& text) { notices.append({settled, text}); });
}

void UnsettledRestore::lift()
{
    // The hook stays installed: with these flags it no longer refuses writes to the folder or, in
    // "done", the removal of the journal.
    lifted_ = true;
    read_only_ = false;
    if (reader_) {
        reader_->rollback();
        reader_->close();
        reader_.reset();
    }
}

void UnsettledRestore::verify_whole(const QString& data_folder, bool restored) const
{
    QCOMPARE(restore_leftovers(data_folder), QStringList());
    // Restored data is checked by the snapshot's tables and two sample files, data from before by
    // every file live_state keeps.
    if (restored) {
        QCOMPARE(table_dump(data_folder + "/data/vnk.db"), restored_tables_);
        QCOMPARE(read_file(data_folder + "/seals/公章.png"), QByteArray("seal-0"));
        QCOMPARE(read_file(data_folder + "/logos/logo.png"), QByteArray("logo-0"));
    } else {
        QVERIFY(live_state(data_folder) == before_);
    }
}

}  // namespace vnk_test
