// Which customer each bill belongs to: the rule as the database applies it (every SQL form the
// store uses) and as the reads that hold the customers in memory apply it, over one table of
// bills of every shape; the receivables list and the statistics give each bill to that customer.
#include <QtTest>

#include "database/reads/customer_bills.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using namespace vnk_test;

class TestCustomerBills : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

private slots:
    void init() { db = make_empty_store(); }
    void cleanup() { db.reset(); }

    void owners_data()
    {
        QTest::addColumn<QVariant>("stored");   // the customer id on the bill (null: none)
        QTest::addColumn<QString>("name");      // the name printed on the bill
        QTest::addColumn<QVariant>("owner");    // null: no customer
        // Customers: 1 甲, 2 甲, 3 乙, 4 "" (no name); 7, 8 and 9 were deleted.
        QTest::newRow("own customer") << QVariant(2) << "甲" << QVariant(2);
        QTest::newRow("own customer, renamed since") << QVariant(3) << "乙旧名" << QVariant(3);
        QTest::newRow("own customer under another's name") << QVariant(3) << "甲" << QVariant(3);
        QTest::newRow("customer deleted, name added again") << QVariant(9) << "乙" << QVariant(3);
        QTest::newRow("deleted, two of the name: the first") << QVariant(8) << "甲" << QVariant(1);
        QTest::newRow("no id: the first of the name") << QVariant() << "甲" << QVariant(1);
        QTest::newRow("deleted, name nobody has") << QVariant(7) << "丙" << QVariant();
        QTest::newRow("no id, name nobody has") << QVariant() << "丙" << QVariant();
        QTest::newRow("walk-in") << QVariant() << "" << QVariant();
        QTest::newRow("walk-in never goes to a nameless customer") << QVariant(9) << "" << QVariant();
        QTest::newRow("nameless customer keeps its own") << QVariant(4) << "" << QVariant(4);
        QTest::newRow("names compare exactly") << QVariant() << " 甲" << QVariant();
    }
    void owners()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, name);
        QFETCH(QVariant, owner);
        customer_bills::Owners in_memory;
        db->with_conn([&](Connection& c) {
            c.execute("INSERT INTO customers (id, name) VALUES (1, '甲'), (2, '甲'), (3, '乙'), (4, ''), (9, 'x')");
            c.execute("DELETE FROM customers WHERE id = 9");
            c.execute("INSERT INTO bills (id, number, bill_date, customer_id, customer_name, total_amount, received, "
                      "unpaid) VALUES (1, 'KD1', '2026-11-01', ?, ?, 10, 0, 10)",
                      {stored, name});
            Statement st = c.prepare("SELECT id, name FROM customers");
            while (st.step())
                in_memory.add(st.int64(0), st.text(1));
        });
        const std::optional<qint64> expected = owner.isValid() ? std::optional<qint64>(owner.toLongLong()) : std::nullopt;

        // In memory.
        QCOMPARE(in_memory.owner(stored.isValid() ? std::optional<qint64>(stored.toLongLong()) : std::nullopt, name),
                 expected);
        // The expression over a bill row.
        const QVariant by_sql = db->with_conn(
            [](Connection& c) { return c.scalar("SELECT " + customer_bills::owner_sql("b") + " FROM bills b"); });
        QCOMPARE(by_sql.isNull() ? std::nullopt : std::optional<qint64>(by_sql.toLongLong()), expected);
        // The forms that pick a customer's bills: each customer holds the bill exactly when it owns it.
        for (qint64 id : {1, 2, 3, 4, 7, 9}) {
            const bool owns = expected == id;
            const auto [source, params] = customer_bills::bills_of(id, "number");
            QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM (" + source + ")", params), qint64(owns));
            const auto [owned, values] = customer_bills::owned_by_sql("b", {id, 99});
            QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bills b WHERE " + owned, values), qint64(owns));
            QCOMPARE(db->customer_sales_stats(id)["count"].toLongLong(), qint64(owns));
            QCOMPARE(db->list_receivables({.customer_id = id}).size(), qsizetype(owns));
        }
        // The receivables list names the owner, and shows its current name.
        const QList<QVariantMap> listed = db->list_receivables();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0]["customer_id"].isNull() ? QVariant() : QVariant(listed[0]["customer_id"].toLongLong()), owner);
        QCOMPARE(listed[0]["bill_customer_name"].toString(), name);
    }

    // A new bill's customer is the one its name would own it by.
    void new_bills_take_the_owner_of_their_name()
    {
        db->with_conn([](Connection& c) { c.execute("INSERT INTO customers (id, name) VALUES (5, '甲'), (3, '甲'), (4, '')"); });
        const qint64 named = save_bill(*db, "2026-11-01", "甲", {line("货", "", 1, 1)});
        const qint64 walk_in = save_bill(*db, "2026-11-01", "", {line("货", "", 1, 1)});
        QCOMPARE(count_of(*db, "SELECT customer_id FROM bills WHERE id = ?", {named}), 3);
        QVERIFY(query_value(db->db_file, "SELECT customer_id FROM bills WHERE id = ?", {walk_in}).isNull());
    }
};

VNK_TEST_MAIN(TestCustomerBills)
#include "tst_customer_bills.moc"
