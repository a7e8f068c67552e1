// A restore that could not be settled: nothing written meanwhile is lost without the user being
// told (the store takes no writes; a file another program changed is kept beside it), and a data
// folder copied or moved meanwhile is settled where it is opened, never anywhere else.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <memory>
#include <cstdio>
#include <functional>
#include <optional>

#include "database/db_users.h"
#include "database/sqlite_db.h"
#include "database/sqlite_manager.h"
#include "services/backup_service.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "utils/platform/atomic_write.h"

using namespace vnk_test;

namespace {

SnapshotItem item_of(const QString& path)
{
    SnapshotItem it;
    it.path = path;
    return it;
}

// The tables and every visible file of a data folder (the temporary names of a restore at work
// and the versions kept beside their files left out), to compare data folders with, wherever
// they lie.
struct LiveState {
    QByteArray tables;
    QMap<QString, QByteArray> files;
    bool operator==(const LiveState&) const = default;
};

LiveState live_state(const QString& folder)
{
    LiveState s;
    s.tables = table_dump(folder + "/data/vnk.db");
    s.files = tree_hashes(folder);
    s.files.removeIf([](const auto& it) {
        return it.key().startsWith("data/vnk.db") || it.key().contains(".vnk-restore-") || it.key().contains("restore_pending")
               || it.key().contains("恢复中断期间的改动");
    });
    return s;
}

QStringList leftovers(const QString& folder)
{
    return find_names(folder, ".vnk-restore-") + find_names(folder, "restore_pending");
}

// A copy of a data folder as the usual tools make it: contents and modification times.
void copy_tree(const QString& from, const QString& to)
{
    QCOMPARE(QProcess::execute("cp", {"-a", from, to}), 0);
}

// The journal of `folder` rewritten as the program's earlier versions wrote it: every file by its
// absolute path inside `written_in`, no version, no base, no stamps.
void make_journal_older(const QString& folder, const QString& written_in)
{
    const QString path = folder + "/data/restore_pending.json";
    QJsonObject j = QJsonDocument::fromJson(read_file(path)).object();
    QVERIFY(j.value("version").toInt() >= 2);
    const auto absolute = [&](const QJsonValue& v) {
        const QString name = v.toString();
        return QDir::isAbsolutePath(name) ? name : name == "." ? written_in : written_in + "/" + name;
    };
    QJsonArray replaces;
    for (const QJsonValue& v : j.value("replaces").toArray()) {
        QJsonObject o = v.toObject();
        o.insert("target", absolute(o.value("target")));
        o.remove("live_stamp");
        o.remove("staged_stamp");
        replaces.append(o);
    }
    QJsonArray roots;
    for (const QJsonValue& v : j.value("roots").toArray()) {
        QJsonObject o = v.toObject();
        for (const char* key : {"target", "anchor", "staging"})
            o.insert(key, absolute(o.value(key)));
        roots.append(o);
    }
    j.insert("replaces", replaces);
    j.insert("roots", roots);
    j.remove("version");
    j.remove("base");
    write_file(path, QJsonDocument(j).toJson());
}

// One kind of write of the program, through the store.
struct StoreWrite {
    QString name;
    std::function<void(SQLiteManager&)> write;
};

QList<StoreWrite> store_writes()
{
    return {
        {"a customer added", [](SQLiteManager& m) { Customer c{.name = "新来的客户"}; m.insert_customer(c); }},
        {"a customer edited",
         [](SQLiteManager& m) {
             Customer c = m.load_customers().first();
             c.phone = "13999999999";
             m.update_customer(c);
         }},
        {"customers deleted", [](SQLiteManager& m) { m.delete_customers({m.load_customers().first().id.value()}); }},
        {"the customer list saved whole",
         [](SQLiteManager& m) {
             QList<Customer> all = m.load_customers();
             all.append(Customer{.name = "整表保存的客户"});
             m.save_customers(all);
         }},
        {"a product added", [](SQLiteManager& m) { Product p({.name = "新商品", .price = "5.00"}); m.insert_product(p); }},
        {"a bill saved",
         [](SQLiteManager& m) {
             Bill b({.bill_date = "2026-02-01", .customer_name = "散客",
                     .items = {ContractItem{.name = "商品1-1", .price = 8.0, .quantity = 2}}});
             b.recalc();
             m.create_bill(b);
         }},
        {"a payment registered", [](SQLiteManager& m) { m.settle_bill(1, 1.0); }},
        {"an expense", [](SQLiteManager& m) { m.add_expense("2026-02-01", "房租", 100); }},
        {"a stock take",
         [](SQLiteManager& m) { m.adjust_products_stock({{m.load_products().first().id.value(), 77.0}}, "盘点"); }},
    };
}

}  // namespace

class TestBackupRestoreUnsettled : public QObject {
    Q_OBJECT

    QString folder_;
    QString backups_;
    QString snap_;
    LiveState before_;              // the data folder before the restore
    QByteArray restored_tables_;    // the snapshot's tables
    std::optional<FaultGuard> fault_;
    std::atomic<bool> read_only_{false};   // the obstacle: the data folder takes no writes
    std::atomic<bool> lifted_{false};      // every obstacle gone
    std::optional<Connection> reader_;     // the obstacle: another program reads the database
    QList<QPair<bool, QString>> notices_;

    QString live_db() const { return folder_ + "/data/vnk.db"; }

    // Leaves a restore of the shop's snapshot unsettled in `state`, and an obstacle that keeps
    // recovery from settling it until lift():
    // - "staging": nothing changed yet, the staged files cannot be removed (read-only folder);
    // - "commit": state files restored, the database not yet; another program reads it;
    // - "rollback": the database was never replaced, a kept file cannot be put back (read-only);
    // - "rollback, database restored": the restored database cannot be put back (read-only); the
    //   state a commit leaves when it finds a restored file other than the one staged;
    // - "done": everything restored, the journal cannot be removed.
    // The journal is left as the restore wrote it; the user is told as at a new start.
    void leave_unsettled(const QString& state)
    {
        fill_store(folder_, backups_, 0);
        snap_ = *BackupService().create_snapshot();
        wait_for_snapshot_checks();
        fill_store(folder_, backups_, 1);
        before_ = live_state(folder_);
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
        fault_.emplace([this, state, db, restored_db, counts = std::make_shared<Counts>()](FileOp op, const QString& path) {
            int& journals = counts->journals;
            int& logo_renames = counts->logo_renames;
            int& db_renames = counts->db_renames;
            if (read_only_ && op != FileOp::Sync && op != FileOp::MakeDir && path.startsWith(folder_ + "/"))
                return EROFS;
            if (state == "staging" && op == FileOp::Copy && path == snap_ + "/vnk.db") {
                read_only_ = true;   // and the folder turns read-only before the staged files go
                return ENOSPC;
            }
            if (state != "staging" && state != "done" && op == FileOp::Rename && path == db && ++db_renames == 1)
                return EBUSY;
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
            BackupService().restore(item_of(snap_), {false, std::nullopt});
            QVERIFY2(state == "done", "the restore went ahead");
        } catch (const UserError&) {
            QVERIFY(state != "done");
        }
        QVERIFY(restore_unsettled(folder_));
        if (restored_db) {
            // The database renamed in all the same, and the journal turned to the rollback.
            QVERIFY(std::rename(qPrintable(db + ".vnk-restore-new"), qPrintable(db)) == 0);
            const QString journal = folder_ + "/data/restore_pending.json";
            QJsonObject j = QJsonDocument::fromJson(read_file(journal)).object();
            j.insert("state", "rollback");
            write_file(journal, QJsonDocument(j).toJson());
        }
        if (state == "commit") {
            reader_ = Connection::open(db);
            reader_->exec("BEGIN");
            reader_->scalar("SELECT COUNT(*) FROM customers");
        } else {
            read_only_ = true;
        }
        notices_.clear();
        set_recovery_notice([this](bool settled, const QString& text) { notices_.append({settled, text}); });
    }

    void lift()
    {
        lifted_ = true;
        read_only_ = false;
        if (reader_) {
            reader_->rollback();
            reader_->close();
            reader_.reset();
        }
    }

    // The data folder is wholly the restored one (`restored`) or wholly the one from before.
    void verify_whole(const QString& folder, bool restored)
    {
        QCOMPARE(leftovers(folder), QStringList());
        if (restored) {
            QCOMPARE(table_dump(folder + "/data/vnk.db"), restored_tables_);
            QCOMPARE(read_file(folder + "/seals/公章.png"), QByteArray("seal-0"));
            QCOMPARE(read_file(folder + "/logos/logo.png"), QByteArray("logo-0"));
        } else {
            QVERIFY(live_state(folder) == before_);
        }
    }

private slots:
    void init()
    {
        folder_ = fresh_data_folder();
        backups_ = make_temp_dir("backups");
        read_only_ = false;
    }
    void cleanup()
    {
        fault_.reset();
        lift();
        set_recovery_notice({});
        set_store_write_block(folder_, {});
    }

    // Every kind of write through the store, in every state a restore can be left in: refused
    // with a message that says why and what to do, nothing of it written, reading goes on; once
    // the restore is settled the same writes are taken and stay.
    void store_writes_wait_for_the_restore_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("restored");
        QTest::newRow("staging") << "staging" << false;
        QTest::newRow("commit") << "commit" << true;
        QTest::newRow("rollback") << "rollback" << false;
        QTest::newRow("rollback, database restored") << "rollback, database restored" << false;
        QTest::newRow("done") << "done" << true;
    }
    void store_writes_wait_for_the_restore()
    {
        ExpectedWarnings logged;
        QFETCH(QString, state);
        QFETCH(bool, restored);
        leave_unsettled(state);
        QVERIFY(!retry_interrupted_restore(folder_));   // a try that does not wait for the reader
        QCOMPARE(notices_.size(), 1);
        QVERIFY2(notices_[0].second.contains("不能保存任何修改"), qPrintable(notices_[0].second));

        SQLiteManager store(folder_);   // a start while the restore waits: nothing is written
        const QByteArray tables = table_dump(live_db());
        const qsizetype customers = store.load_customers().size();
        for (const StoreWrite& w : store_writes()) {
            try {
                w.write(store);
                QFAIL(qPrintable(w.name + " was written"));
            } catch (const WriteRefused& e) {
                QVERIFY2(e.message().contains("上次的恢复备份还没有处理完，现在不能保存修改，这次的修改没有保存")
                             && e.message().contains("请关闭其它正在使用数据文件夹的程序或窗口"),
                         qPrintable(w.name + ": " + e.message()));
            }
            QVERIFY2(table_dump(live_db()) == tables, qPrintable(w.name));
        }
        QCOMPARE(store.load_customers().size(), customers);

        lift();
        QVERIFY(retry_interrupted_restore(folder_));
        QCOMPARE(notices_.size(), 2);
        QVERIFY(notices_[1].first);
        QVERIFY2(!notices_[1].second.contains("另存"), qPrintable(notices_[1].second));   // nothing changed meanwhile
        verify_whole(folder_, restored);
        for (const StoreWrite& w : store_writes()) {
            const QByteArray before = table_dump(live_db());
            w.write(store);
            QVERIFY2(table_dump(live_db()) != before, qPrintable(w.name));
        }
        const QByteArray written = table_dump(live_db());
        QVERIFY(!recover_interrupted_restore(folder_));   // nothing left to settle: nothing undone
        QCOMPARE(table_dump(live_db()), written);
    }

    // The database or a state file changed by another program while the restore waited: settling
    // neither overwrites nor drops it; the changed version is kept beside its file and the user is
    // told which is which.
    void changes_made_meanwhile_are_kept_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("commit: the database from before written") << "commit";
        QTest::newRow("rollback: the restored database written") << "rollback, database restored";
    }
    void changes_made_meanwhile_are_kept()
    {
        ExpectedWarnings logged;
        QFETCH(QString, state);
        leave_unsettled(state);
        QVERIFY(!retry_interrupted_restore(folder_));   // a try that does not wait for the reader
        {
            Connection other = Connection::open(live_db());
            other.execute("INSERT INTO customers (name) VALUES ('别的程序写的客户')");
            other.commit();
        }
        lift();
        QVERIFY(retry_interrupted_restore(folder_));
        QCOMPARE(notices_.size(), 2);
        const QString told = notices_[1].second;
        const QString aside = folder_ + "/data/vnk（恢复中断期间的改动）.db";
        QVERIFY2(notices_[1].first && told.contains("改动后的版本没有丢弃") && told.contains(aside), qPrintable(told));
        QVERIFY2(told.contains(state == "commit" ? "原来的名字下现在是备份中的版本" : "原来的名字下现在是恢复前的版本"), qPrintable(told));
        QCOMPARE(query_value(aside, "SELECT COUNT(*) FROM customers WHERE name = '别的程序写的客户'").toInt(), 1);
        QCOMPARE(query_value(aside, "PRAGMA integrity_check").toString(), QString("ok"));
        verify_whole(folder_, state == "commit");
        QVERIFY(!QFileInfo::exists(aside + "-wal"));
    }

    // A setting the program wrote after the restored settings were put in place keeps the
    // restore from neither end: it is settled, and the setting stays.
    void a_setting_rewritten_meanwhile_stays()
    {
        ExpectedWarnings logged;
        leave_unsettled("commit");
        QVERIFY(!retry_interrupted_restore(folder_));   // a try that does not wait for the reader
        const QString ini = folder_ + "/config/settings.ini";
        atomic_write_text(ini, QString::fromUtf8(read_file(ini)) + "\n[Shipping]\nfirst_fee = 9\n");
        lift();
        QVERIFY(retry_interrupted_restore(folder_));
        QCOMPARE(leftovers(folder_), QStringList());
        QCOMPARE(table_dump(live_db()), restored_tables_);
        QVERIFY(read_file(ini).contains("first_fee = 9"));
        QVERIFY(logged.count("放回后又被改写过") == 1);
    }

    // A data folder copied or moved while a restore waited is settled where it is opened: the copy
    // wholly, from its own files; the folder it came from is not touched. A journal of an earlier
    // version is taken where its files lie, and left alone (the user told) anywhere else.
    void copied_and_moved_folders_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("how");       // "copied", "moved", "in place"
        QTest::addColumn<bool>("older");        // the journal of an earlier version
        QTest::addColumn<bool>("restored");
        const QList<std::pair<QString, bool>> states = {
            {"staging", false}, {"commit", true}, {"rollback", false}, {"rollback, database restored", false}, {"done", true}};
        for (const auto& [state, restored] : states) {
            for (const char* how : {"copied", "moved"})
                QTest::addRow("%s, %s", qPrintable(state), how) << state << QString(how) << false << restored;
        }
        QTest::newRow("commit, older journal in place") << "commit" << "in place" << true << true;
        QTest::newRow("rollback, older journal in place") << "rollback, database restored" << "in place" << true << false;
        QTest::newRow("commit, older journal, copied") << "commit" << "copied" << true << true;
        QTest::newRow("commit, older journal, moved") << "commit" << "moved" << true << true;
    }
    void copied_and_moved_folders()
    {
        ExpectedWarnings logged;
        QFETCH(QString, state);
        QFETCH(QString, how);
        QFETCH(bool, older);
        QFETCH(bool, restored);
        leave_unsettled(state);
        fault_.reset();
        lift();
        const QString origin = folder_;
        QString opened = origin;
        if (how != "in place") {
            opened = make_temp_dir("elsewhere") + "/数据";
            if (how == "copied")
                copy_tree(origin, opened);
            else
                QVERIFY(QDir().rename(origin, opened));
        }
        if (older)
            make_journal_older(opened, origin);
        const QMap<QString, QByteArray> origin_files = how == "copied" ? tree_hashes(origin) : QMap<QString, QByteArray>();
        const QMap<QString, QByteArray> opened_files = tree_hashes(opened);

        const bool settled = recover_interrupted_restore(opened);
        if (how == "copied")
            QVERIFY(tree_hashes(origin) == origin_files);   // the folder it came from: untouched
        if (how == "moved")
            QVERIFY(!QFileInfo::exists(origin));
        if (older && how != "in place") {
            // another folder's journal: nothing done, anywhere; the user told what to do
            QVERIFY(!settled);
            QVERIFY(restore_unsettled(opened));
            QVERIFY(tree_hashes(opened) == opened_files);
            QCOMPARE(notices_.size(), 1);
            QVERIFY2(notices_[0].second.contains(QDir::toNativeSeparators(origin)) && notices_[0].second.contains("复制或移动"),
                     qPrintable(notices_[0].second));
            SQLiteManager store(opened);   // no recovery will ever replace what is written now
            Customer c{.name = "照常保存"};
            store.insert_customer(c);
            QVERIFY(!retry_interrupted_restore(opened));
            QCOMPARE(query_value(opened + "/data/vnk.db", "SELECT COUNT(*) FROM customers WHERE name = '照常保存'").toInt(), 1);
            return;
        }
        QVERIFY(settled);
        QVERIFY(!restore_unsettled(opened));
        QCOMPARE(notices_.size(), 0);
        verify_whole(opened, restored);
        if (how == "copied") {   // and the folder it came from settles on its own later
            QVERIFY(recover_interrupted_restore(origin));
            verify_whole(origin, restored);
        }
    }

    // A journal of this version that names a file outside the folder it lies in (edited by hand,
    // damaged, planted) is refused as a whole: nothing is renamed, outside the folder or in it,
    // the restore stays unsettled and the user is told which name is not the folder's.
    void journal_naming_a_file_outside_the_folder_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("absolute");   // the name: an absolute path, else a climb out with ".."
        for (const char* state : {"commit", "rollback, database restored"}) {
            QTest::addRow("%s, absolute path", state) << QString(state) << true;
            QTest::addRow("%s, climbing out", state) << QString(state) << false;
        }
    }
    void journal_naming_a_file_outside_the_folder()
    {
        ExpectedWarnings logged;
        QFETCH(QString, state);
        QFETCH(bool, absolute);
        leave_unsettled(state);
        fault_.reset();
        lift();
        // Opened where it was copied to, so that this start tells the user afresh.
        const QString opened = make_temp_dir("elsewhere") + "/数据";
        copy_tree(folder_, opened);
        const QString outside = QFileInfo(opened).absolutePath() + "/别处";
        QVERIFY(QDir().mkpath(outside));
        const QString victim = outside + "/settings.ini";
        write_file(victim, "[General]\nowner = another program\n");
        write_file(victim + ".vnk-restore-new", "planted");
        write_file(victim + ".vnk-restore-old", "planted");
        const QString journal = opened + "/data/restore_pending.json";
        QJsonObject j = QJsonDocument::fromJson(read_file(journal)).object();
        QJsonArray replaces = j.value("replaces").toArray();
        QVERIFY(!replaces.isEmpty());
        QJsonObject first = replaces.first().toObject();
        const QString name = absolute ? victim : "../别处/settings.ini";
        first.insert("target", name);
        replaces.replace(0, first);
        j.insert("replaces", replaces);
        write_file(journal, QJsonDocument(j).toJson());
        const QMap<QString, QByteArray> outside_files = tree_hashes(outside);
        const QMap<QString, QByteArray> opened_files = tree_hashes(opened);

        QVERIFY(!recover_interrupted_restore(opened));
        QCOMPARE(tree_hashes(outside), outside_files);
        QCOMPARE(tree_hashes(opened), opened_files);
        QVERIFY(restore_unsettled(opened));
        QCOMPARE(notices_.size(), 1);
        QVERIFY2(!notices_[0].first && notices_[0].second.contains("恢复记录里有不属于这个数据文件夹的文件：" + name),
                 qPrintable(notices_[0].second));
    }
};

VNK_TEST_MAIN(TestBackupRestoreUnsettled)
#include "tst_backup_restore_unsettled.moc"
