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
#include <functional>
#include <optional>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/atomic_write.h"
#include "services/backup/backup_service.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "support/unsettled_restore.h"

using namespace vnk_test;

namespace {

// A copy of a data folder as the usual tools make it: contents and modification times (cp -a),
// or contents alone (cp -r: every file gets the time of the copy).
void copy_tree(const QString& from, const QString& to, bool keep_times = true)
{
    QCOMPARE(QProcess::execute("cp", {keep_times ? "-a" : "-r", from, to}), 0);
}

// The folder copied away, removed, and copied back to the same path, as a shop does when it
// moves its data to a new computer under the same path: every file another, at the same names.
void copy_away_and_back(const QString& folder, bool keep_times)
{
    const QString away = make_temp_dir("away") + "/数据";
    copy_tree(folder, away, keep_times);
    QVERIFY(QDir(folder).removeRecursively());
    copy_tree(away, folder, keep_times);
    QVERIFY(QDir(away).removeRecursively());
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

    std::optional<UnsettledRestore> restore_;

    UnsettledRestore& restore() { return *restore_; }
    QString live_db() const { return restore_->live_db(); }

private slots:
    void init() { restore_.emplace(fresh_data_folder(), make_temp_dir("backups")); }
    void cleanup() { restore_.reset(); }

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
        restore().leave(state);
        QVERIFY(!retry_interrupted_restore(restore().folder));   // a try that does not wait for the reader
        QCOMPARE(restore().notices.size(), 1);
        QVERIFY2(restore().notices[0].second.contains("不能保存任何修改"), qPrintable(restore().notices[0].second));

        SQLiteManager store(restore().folder);   // a start while the restore waits: nothing is written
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

        restore().lift();
        QVERIFY(retry_interrupted_restore(restore().folder));
        QCOMPARE(restore().notices.size(), 2);
        QVERIFY(restore().notices[1].first);
        QVERIFY2(!restore().notices[1].second.contains("另存"), qPrintable(restore().notices[1].second));   // nothing changed meanwhile
        restore().verify_whole(restore().folder, restored);
        for (const StoreWrite& w : store_writes()) {
            const QByteArray before = table_dump(live_db());
            w.write(store);
            QVERIFY2(table_dump(live_db()) != before, qPrintable(w.name));
        }
        const QByteArray written = table_dump(live_db());
        QVERIFY(!recover_interrupted_restore(restore().folder));   // nothing left to settle: nothing undone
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
        restore().leave(state);
        QVERIFY(!retry_interrupted_restore(restore().folder));   // a try that does not wait for the reader
        {
            Connection other = Connection::open(live_db());
            other.execute("INSERT INTO customers (name) VALUES ('别的程序写的客户')");
            other.commit();
        }
        restore().lift();
        QVERIFY(retry_interrupted_restore(restore().folder));
        QCOMPARE(restore().notices.size(), 2);
        const QString told = restore().notices[1].second;
        const QString aside = restore().folder + "/data/vnk（恢复中断期间的改动）.db";
        QVERIFY2(restore().notices[1].first && told.contains("改动后的版本没有丢弃") && told.contains(aside), qPrintable(told));
        QVERIFY2(told.contains(state == "commit" ? "原来的名字下现在是备份中的版本" : "原来的名字下现在是恢复前的版本"), qPrintable(told));
        QCOMPARE(query_value(aside, "SELECT COUNT(*) FROM customers WHERE name = '别的程序写的客户'").toInt(), 1);
        QCOMPARE(query_value(aside, "PRAGMA integrity_check").toString(), QString("ok"));
        restore().verify_whole(restore().folder, state == "commit");
        QVERIFY(!QFileInfo::exists(aside + "-wal"));
    }

    // A setting the program wrote after the restored settings were put in place keeps the
    // restore from neither end: it is settled, and the setting stays.
    void a_setting_rewritten_meanwhile_stays()
    {
        ExpectedWarnings logged;
        restore().leave("commit");
        QVERIFY(!retry_interrupted_restore(restore().folder));   // a try that does not wait for the reader
        const QString ini = restore().folder + "/config/settings.ini";
        atomic_write_text(ini, QString::fromUtf8(read_file(ini)) + "\n[Shipping]\nfirst_fee = 9\n");
        restore().lift();
        QVERIFY(retry_interrupted_restore(restore().folder));
        QCOMPARE(restore_leftovers(restore().folder), QStringList());
        QCOMPARE(table_dump(live_db()), restore().restored_tables());
        QVERIFY(read_file(ini).contains("first_fee = 9"));
        QVERIFY(logged.count("放回后又被改写过") == 1);
    }

    // A data folder copied or moved while a restore waited is settled where it is opened: the copy
    // wholly, from its own files; the folder it came from is not touched. A folder copied away and
    // back to the same path, and a copy that keeps no file times (cp -r), settle the same way: by
    // what the files hold, never by where the folder lies, and nothing that nobody changed is set
    // aside. A seal or template the snapshot puts back unchanged (a copy keeps file times) is told
    // from one not put back by what it holds. A journal of an earlier version is taken where its
    // files lie, and left alone (the user told) anywhere else.
    void copied_and_moved_folders_data()
    {
        QTest::addColumn<QString>("state");
        // "copied" (cp -a), "copied, times not kept" (cp -r), "moved", "away and back" (cp -a),
        // "away and back, times not kept" (cp -r), "in place"
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("older");        // the journal of an earlier version
        QTest::addColumn<bool>("unchanged");    // a seal and a template equal to the live ones
        QTest::addColumn<bool>("restored");
        const QList<std::pair<QString, bool>> states = {
            {"staging", false}, {"commit", true}, {"rollback", false}, {"rollback, database restored", false}, {"done", true}};
        for (const auto& [state, restored] : states) {
            for (const char* how : {"copied", "copied, times not kept", "moved", "away and back", "away and back, times not kept",
                                    "in place"})
                for (const bool unchanged : {false, true})
                    QTest::addRow("%s, %s, %s", qPrintable(state), how, unchanged ? "seal and template unchanged" : "all changed")
                        << state << QString(how) << false << unchanged << restored;
        }
        QTest::newRow("commit, older journal in place") << "commit" << "in place" << true << false << true;
        QTest::newRow("rollback, older journal in place") << "rollback, database restored" << "in place" << true << false << false;
        QTest::newRow("commit, older journal, copied") << "commit" << "copied" << true << false << true;
        QTest::newRow("commit, older journal, moved") << "commit" << "moved" << true << false << true;
    }
    void copied_and_moved_folders()
    {
        ExpectedWarnings logged;
        QFETCH(QString, state);
        QFETCH(QString, how);
        QFETCH(bool, older);
        QFETCH(bool, unchanged);
        QFETCH(bool, restored);
        restore().leave(state, unchanged);
        restore().drop_faults();
        restore().lift();
        const QString origin = restore().folder;
        const bool keep_times = !how.endsWith("times not kept");
        QString opened = origin;
        if (how.startsWith("away and back")) {
            copy_away_and_back(origin, keep_times);
        } else if (how != "in place") {
            opened = make_temp_dir("elsewhere") + "/数据";
            if (how.startsWith("copied"))
                copy_tree(origin, opened, keep_times);
            else
                QVERIFY(QDir().rename(origin, opened));
        }
        if (QTest::currentTestFailed())
            return;
        const bool elsewhere = opened != origin;
        if (older)
            make_journal_older(opened, origin);
        const bool copied = elsewhere && how.startsWith("copied");
        const QMap<QString, QByteArray> origin_files = copied ? tree_hashes(origin) : QMap<QString, QByteArray>();
        const QMap<QString, QByteArray> opened_files = tree_hashes(opened);

        const bool settled = recover_interrupted_restore(opened);
        if (copied)
            QVERIFY(tree_hashes(origin) == origin_files);   // the folder it came from: untouched
        if (how == "moved")
            QVERIFY(!QFileInfo::exists(origin));
        if (older && elsewhere) {
            // another folder's journal: nothing done, anywhere; the user told what to do
            QVERIFY(!settled);
            QVERIFY(restore_unsettled(opened));
            QVERIFY(tree_hashes(opened) == opened_files);
            QCOMPARE(restore().notices.size(), 1);
            QVERIFY2(restore().notices[0].second.contains(QDir::toNativeSeparators(origin)) && restore().notices[0].second.contains("复制或移动"),
                     qPrintable(restore().notices[0].second));
            SQLiteManager store(opened);   // no recovery will ever replace what is written now
            Customer c{.name = "照常保存"};
            store.insert_customer(c);
            QVERIFY(!retry_interrupted_restore(opened));
            QCOMPARE(query_value(opened + "/data/vnk.db", "SELECT COUNT(*) FROM customers WHERE name = '照常保存'").toInt(), 1);
            return;
        }
        QVERIFY(settled);
        QVERIFY(!restore_unsettled(opened));
        QCOMPARE(restore().notices.size(), 0);   // nothing set aside, nothing to tell
        QCOMPARE(find_names(opened, "恢复中断期间的改动"), QStringList());
        restore().verify_whole(opened, restored);
        if (copied) {   // and the folder it came from settles on its own later
            QVERIFY(recover_interrupted_restore(origin));
            restore().verify_whole(origin, restored);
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
        restore().leave(state);
        restore().drop_faults();
        restore().lift();
        // Opened where it was copied to, so that this start tells the user afresh.
        const QString opened = make_temp_dir("elsewhere") + "/数据";
        copy_tree(restore().folder, opened);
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
        QCOMPARE(restore().notices.size(), 1);
        QVERIFY2(!restore().notices[0].first && restore().notices[0].second.contains("恢复记录里有不属于这个数据文件夹的文件：" + name),
                 qPrintable(restore().notices[0].second));
    }
};

VNK_TEST_MAIN(TestBackupRestoreUnsettled)
#include "tst_backup_restore_unsettled.moc"
