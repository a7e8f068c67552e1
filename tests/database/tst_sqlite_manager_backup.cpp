/*
 * Checks when the store asks the snapshot service for a backup, and which table names its row
 * counts accept. A fake service notes its arguments in calls and hands back a fixed path, so the
 * tests see the decision without a real snapshot being made. The service is set through a free
 * function and not on a store, so it has to be taken out after each test.
 */
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "database/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

class TestSqliteManagerBackup : public QObject {
    Q_OBJECT

    struct Call {
        // Empty when the caller of backup_database() named no folder.
        std::optional<QString> dir;
        int keep = 0;
    };
    QList<Call> calls;

    void record_snapshots()
    {
        // The lambda holds this, so it must not stay registered once the test object is gone;
        // cleanup() sees to that.
        set_snapshot_service([this](const std::optional<QString>& dir, int keep) -> std::optional<QString> {
            calls.append({dir, keep});
            return QString("/backups/20260101_000000");
        });
    }

private slots:
    void init() { calls.clear(); }
    void cleanup() { set_snapshot_service({}); }

    void row_counts()
    {
        SQLiteManager db(vnk_test::make_data_folder());
        QCOMPARE(db.count_rows("customers"), qint64(2));
        QCOMPARE(db.count_rows("products"), qint64(2));
        QCOMPARE(db.count_rows("bills"), qint64(0));
        QVERIFY(db._table_empty("bills"));
        // Names must match exactly: "Customers" is refused although "customers" is counted above.
        // The refusal repeats the name as it was given.
        for (const QString& name : {QString("suppliers"), QString("Customers"), QString("bills; DROP TABLE bills")}) {
            try {
                db.count_rows(name);
                QFAIL("accepted");
            } catch (const std::invalid_argument& e) {
                QCOMPARE(QString::fromUtf8(e.what()), "不允许统计的表: " + name);
            }
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db._table_empty(name));
        }
    }

    void trigger_decisions()
    {
        record_snapshots();
        SQLiteManager db(vnk_test::make_data_folder());
        QCOMPARE(db.backup_database().value_or(""), QString("/backups/20260101_000000"));
        QCOMPARE(calls.size(), 1);
        QVERIFY(!calls[0].dir);
        // The number passed on when the caller gives none.
        QCOMPARE(calls[0].keep, 30);
        QCOMPARE(db.backup_database(true, QString("/mnt/备份")).value_or(""), QString("/backups/20260101_000000"));
        QCOMPARE(calls[1].dir.value_or(""), QString("/mnt/备份"));

        // nothing to protect: no snapshot, even when asked for one
        db.with_conn([](Connection& c) {
            c.execute("DELETE FROM customers");
            c.execute("DELETE FROM products");
        });
        // Both tables are empty now and the data folder started with no bills, so the count of
        // calls stays at 2.
        QVERIFY(!db.backup_database(true));
        QCOMPARE(calls.size(), 2);
        // a shop that types its bill lines by hand has bills only: "back up now" saves them
        db.with_conn([](Connection& c) { c.execute("INSERT INTO bills (number, bill_date) VALUES ('KD1', '2026-01-01')"); });
        QVERIFY(db.backup_database(true).has_value());
        QCOMPARE(calls.size(), 3);
    }

    void no_file_no_snapshot()
    {
        record_snapshots();
        const QString folder = vnk_test::make_data_folder();
        SQLiteManager db(folder);
        QVERIFY(QFile::remove(db.db_file));
        // The results are not checked, as these side files need not exist.
        QFile::remove(db.db_file + "-wal");
        QFile::remove(db.db_file + "-shm");
        QVERIFY(!db.backup_database(true));
        QVERIFY(!QFileInfo::exists(db.db_file));   // the trigger never creates the file
        QCOMPARE(calls.size(), 0);
    }

    void failures_never_stop_the_save()
    {
        // The service's exception must end as a warning in the log and an empty result, never
        // reach the caller.
        set_snapshot_service([](const std::optional<QString>&, int) -> std::optional<QString> {
            throw std::runtime_error("磁盘已满");
        });
        SQLiteManager db(vnk_test::make_data_folder());
        vnk_test::LogCapture log;
        QVERIFY(!db.backup_database());
        QVERIFY(log.has(QtWarningMsg, "自动备份失败（不影响数据保存）：磁盘已满"));
        QList<Customer> list = db.load_customers();
        list.append(Customer{.name = "新客户"});
        QVERIFY(db.save_customers(list));
        // Two customers from the data folder and the new one: the store still writes after the
        // failed backup.
        QCOMPARE(db.count_rows("customers"), qint64(3));

        // no snapshot service yet: a note in the log, no snapshot
        set_snapshot_service({});
        QVERIFY(!db.backup_database(true));
    }
};

VNK_TEST_MAIN(TestSqliteManagerBackup)
#include "tst_sqlite_manager_backup.moc"
