// The indexes the trade pages rely on on a large file: each operation's statements are recorded
// as they run and planned again by the database, so a lost or unusable index shows as a failed
// row here rather than as a slow page at a customer's.
#include <QtTest>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "services/shop/receivable_stats.h"
#include "support/db_fixture.h"
#include "support/sql_trace.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using namespace vnk_test;

// Runs store operations on a small store and checks how SQLite would plan the statements they
// issue. Each row of plans_data names an operation, text that picks its statement out, and text
// the plan must or must not hold; plans() runs the operation under a StatementLog, then has
// query_plan explain each statement found. The rows share the one store that initTestCase fills,
// so what one row writes is there for the rows after it, and the checks look at plans rather than
// at figures. The last test works on a data folder of its own and checks that opening an older
// file rebuilds its indexes and records that step once.
class TestSqliteManagerQueryPlans : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;
    qint64 bolt = 0;

private slots:
    void initTestCase()
    {
        // With today fixed at 31 October 2026, the October bills, the purchase and the expense lie
        // in the past whatever day the test runs.
        set_clock_for_tests(QDateTime(QDate(2026, 10, 31), QTime(10, 0)));
        db = make_empty_store();
        bolt = add_product(*db, "螺栓", "M8", 100, "2.00");
        const qint64 cust = add_customer(*db, "张三", "浙江省", "杭州市");
        add_company(*db, "本公司", 1);
        // i % 28 + 1 keeps the day valid: i = 0 gives 2026-10-01, i = 27 gives 2026-10-28, and i =
        // 28 and 29 come round to the 1st and 2nd, so two dates hold two bills. One line of each
        // bill carries the product id and the other has none, so both kinds of line are stored.
        for (int i = 0; i < 30; ++i)
            save_bill(*db, QStringLiteral("2026-10-%1").arg(i % 28 + 1, 2, 10, QChar('0')), "张三",
                      {line("螺栓", "M8", 2.5, 1, bolt), line("手写件", "", 1, 1)});
        Purchase p = purchase("2026-10-05", {purchase_line("螺栓", 5, bolt)});
        db->create_purchase(p);
        db->add_expense("2026-10-05", "房租", 100);
        Q_UNUSED(cust);
    }
    void cleanupTestCase()
    {
        // The store goes first, so that whatever it does while closing still runs under the fixed
        // date.
        db.reset();
        set_clock_for_tests({});
    }

    void plans_data()
    {
        // The operation must match a branch in plans(), or the row ends in QFAIL. Rows may share
        // an operation and pick different statements out of the same run, as the bill and bill
        // line rows of load_bills_newest do.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("statement");   // parts that pick the statement out of those run
        QTest::addColumn<QStringList>("plan");        // parts that must appear in its plan
        // Parts that must not appear; "SCAN x" stands for the whole step: a read of all of table x.
        QTest::addColumn<QStringList>("never");

        // A plan names a table by its alias where the statement gives one, hence both bills and b,
        // bill_items and i. These entries are compared with whole steps, so "SCAN bills USING
        // COVERING INDEX ..." is still allowed.
        const QStringList no_scan{"SCAN bills", "SCAN b", "SCAN bill_items", "SCAN i"};
        QTest::newRow("bill figures") << "bill_summary" << QStringList{"FROM bills WHERE bill_date >="}
                                      << QStringList{"COVERING INDEX idx_bills_summary"} << no_scan;
        QTest::newRow("bill count of a range") << "count_bills_range" << QStringList{"SELECT COUNT(*) FROM bills"}
                                               << QStringList{"idx_bills_summary"} << no_scan;
        // The index has to deliver the bills already in order. With a temporary B-tree SQLite
        // would have to read and sort the bills before handing over the first of the 20 asked for.
        QTest::newRow("newest bills") << "load_bills_newest" << QStringList{"SELECT * FROM bills", "ORDER BY"}
                                      << QStringList{"idx_bills_summary"} << QStringList{"USE TEMP B-TREE FOR ORDER BY"};
        QTest::newRow("bill lines") << "load_bills_newest" << QStringList{"FROM bill_items WHERE bill_id IN"}
                                    << QStringList{"idx_bill_items_bill"} << no_scan;
        // Without a suffix, "USE TEMP B-TREE" rules out sorting, grouping and DISTINCT alike.
        // COVERING means the price comes from the index itself, with no lookup in the table for
        // each entry.
        QTest::newRow("last price") << "last_item_price" << QStringList{"i.price"}
                                    << QStringList{"COVERING INDEX idx_bill_items_name"}
                                    << QStringList{"USE TEMP B-TREE", "SCAN i"};
        // Reading the whole name index passes here, since that step reads "SCAN bill_items USING
        // COVERING INDEX ..."; a read of the table itself does not.
        QTest::newRow("bill search by a line's name") << "count_bills_keyword" << QStringList{"SELECT COUNT(*) FROM bills"}
                                                      << QStringList{"COVERING INDEX idx_bill_items_name"}
                                                      << QStringList{"SCAN bill_items"};
        // sqlite_autoindex_bills_1 is the name SQLite gives the index it makes for a UNIQUE or
        // PRIMARY KEY constraint. The row therefore depends on the table's definition, not on a
        // CREATE INDEX, and a change of its constraints can rename the index.
        QTest::newRow("bill number of a day") << "next_bill_number" << QStringList{"SELECT number FROM bills"}
                                              << QStringList{"sqlite_autoindex_bills_1"} << no_scan;
        // The operation saves a line without a product id, which makes the store look the product
        // up by name. SQLite uses an index on an expression just where the statement writes the
        // same expression, so changing TRIM(name) on one side alone would lose it.
        QTest::newRow("typed line matched to a product") << "create_bill" << QStringList{"TRIM(name)"}
                                                         << QStringList{"idx_products_trim_name"}
                                                         << QStringList{"SCAN products"};
        QTest::newRow("bill deletion finds its moves") << "delete_bill" << QStringList{"FROM stock_moves WHERE ref_type"}
                                                       << QStringList{"idx_stock_moves_ref"}
                                                       << QStringList{"SCAN stock_moves"};
        QTest::newRow("receivables") << "receivables" << QStringList{"WHERE b.unpaid > 0"}
                                     << QStringList{"COVERING INDEX idx_bills_receivable"}
                                     << QStringList{"USE TEMP B-TREE"};
        QTest::newRow("receivables of a company") << "receivables_company" << QStringList{"WHERE b.unpaid > 0"}
                                                  << QStringList{"COVERING INDEX idx_bills_receivable"}
                                                  << QStringList{"USE TEMP B-TREE"};
        QTest::newRow("receivables of a customer") << "receivables_customer" << QStringList{"WHERE b.unpaid > 0"}
                                                   << QStringList{"idx_bills_customer"} << no_scan;
        QTest::newRow("receivables by keyword") << "receivables_keyword" << QStringList{"WHERE b.unpaid > 0"}
                                                << QStringList{"idx_bills_receivable",
                                                               "COVERING INDEX idx_customers_name"}
                                                << QStringList{"USE TEMP B-TREE"};
        // The space after idx_bills_customer matters: without it the text would also match
        // idx_bills_customer_name, and one index could satisfy both parts. The plan has to show
        // the two indexes in steps of their own, not joined as a MULTI-INDEX OR.
        QTest::newRow("customer statistics") << "customer_stats" << QStringList{"MIN(bill_date)"}
                                             << QStringList{"COVERING INDEX idx_bills_customer ",
                                                            "COVERING INDEX idx_bills_customer_name"}
                                             << QStringList{"SCAN bills", "MULTI-INDEX OR"};
        QTest::newRow("customer statistics by month") << "customer_stats" << QStringList{"substr(bill_date, 1, 7)"}
                                                      << QStringList{"COVERING INDEX idx_bills_customer "}
                                                      << QStringList{"SCAN bills"};
        // Here the full read is wanted: the ranking needs every line, and going through an index
        // would add a lookup for each. "INDEX" is matched anywhere in the plan, so a step that
        // uses one of any kind fails the row.
        QTest::newRow("ranking: every line in one pass") << "profit_ranking" << QStringList{"bill_id FROM bill_items"}
                                                         << QStringList{"SCAN bill_items"}
                                                         << QStringList{"USE TEMP B-TREE", "INDEX"};
        // Any covering index will do, since the statement asks for nothing but the ids.
        QTest::newRow("ranking: which bills exist") << "profit_ranking" << QStringList{"SELECT id FROM bills"}
                                                    << QStringList{"COVERING INDEX"} << no_scan;
        QTest::newRow("ranking: cost prices") << "profit_ranking" << QStringList{"CAST(cost_price AS REAL) FROM products WHERE cost_price"}
                                              << QStringList{"COVERING INDEX idx_products_cost"} << QStringList{};
        QTest::newRow("ranking: cost by name") << "profit_ranking" << QStringList{"WHERE name = ? AND model = ?"}
                                               << QStringList{"COVERING INDEX idx_products_name_model"}
                                               << QStringList{"SCAN products"};
        // A search by INTEGER PRIMARY KEY means seq is the table's rowid, so the read starts just
        // after the last entry known and its cost follows the number of new entries, not the
        // length of the log.
        QTest::newRow("ranking: the bills changed since") << "profit_ranking_patch"
                                                          << QStringList{"FROM sales_log WHERE seq >"}
                                                          << QStringList{"INTEGER PRIMARY KEY"} << QStringList{"SCAN sales_log"};
        QTest::newRow("ranking: the lines of a changed bill") << "profit_ranking_patch"
                                                              << QStringList{"FROM bill_items WHERE bill_id = ?"}
                                                              << QStringList{"idx_bill_items_bill"}
                                                              << QStringList{"SCAN bill_items", "USE TEMP B-TREE"};
        QTest::newRow("ranking: the cost of a product sold the first time")
            << "profit_ranking_patch" << QStringList{"FROM products WHERE id = ? AND cost_price"}
            << QStringList{"INTEGER PRIMARY KEY"} << QStringList{"SCAN products"};
        QTest::newRow("purchase figures") << "purchase_summary" << QStringList{"FROM purchases WHERE purchase_date"}
                                          << QStringList{"COVERING INDEX idx_purchases_summary"}
                                          << QStringList{"SCAN purchases"};
        QTest::newRow("purchase deletion finds its moves") << "delete_purchase"
                                                           << QStringList{"FROM stock_moves WHERE ref_type"}
                                                           << QStringList{"idx_stock_moves_ref"}
                                                           << QStringList{"SCAN stock_moves"};
        QTest::newRow("expense figures") << "expense_summary" << QStringList{"FROM expenses WHERE expense_date"}
                                         << QStringList{"idx_expenses_date"} << QStringList{"SCAN expenses"};
    }
    void plans()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, statement);
        QFETCH(QStringList, plan);
        QFETCH(QStringList, never);
        // The log has to exist before the operation runs, as matching() picks from what it
        // recorded. Statements of the preparing calls below, such as the save before a deletion,
        // land in it too, so a row's text must be specific enough to tell them apart.
        StatementLog log;
        if (operation == "bill_summary")
            db->bill_summary("2026-10-01", "2026-10-31");
        else if (operation == "count_bills_range")
            db->count_bills("2026-10-01", "2026-10-31");
        else if (operation == "count_bills_keyword")
            db->count_bills({}, {}, "M8");
        else if (operation == "load_bills_newest")
            db->load_bills({}, {}, {}, 20);
        else if (operation == "last_item_price")
            db->last_item_price("张三", "螺栓", "M8");
        else if (operation == "next_bill_number")
            db->next_bill_number("2026-10-05");
        else if (operation == "create_bill")
            save_bill(*db, "2026-10-30", "张三", {line("螺栓", "M8", 1, 1)});
        else if (operation == "delete_bill")
            db->delete_bill(save_bill(*db, "2026-10-30", "张三", {line("螺栓", "M8", 1, 1, bolt)}));
        else if (operation == "receivables")
            db->list_receivables();
        else if (operation == "receivables_company")
            db->list_receivables({.company_id = 1});
        else if (operation == "receivables_customer")
            db->list_receivables({.customer_id = 1});
        else if (operation == "receivables_keyword")
            db->list_receivables({.keyword = "张"});
        else if (operation == "customer_stats")
            db->customer_sales_stats(1, "张三");
        else if (operation == "profit_ranking") {
            // A change of the schema: the ranking reads every line anew.
            db->with_conn([](Connection& c) { c.exec("CREATE TABLE plan_probe (a); DROP TABLE plan_probe"); });
            db->profit_ranking("2026-10-01", "2026-10-31", "product");
        } else if (operation == "profit_ranking_patch") {
            // A new bill of goods not sold before: the ranking reads that bill's lines alone.
            db->profit_ranking("2026-10-01", "2026-10-31", "product");
            // The counter lives on between rows: the three patch rows run in one process on one
            // store, so each needs goods of a new name. A name used again would already have been
            // sold, and the lookup of its cost might not run.
            static int nuts = 0;
            const QString name = QStringLiteral("螺母%1").arg(++nuts);
            const qint64 nut = add_product(*db, name, QString(), 10, "0.5");
            save_bill(*db, "2026-10-30", "张三", {line(name, "", 1, 1, nut)});
            // The ranking before the sale gives this one a result to build on; the new bill is the
            // difference it has to read.
            db->profit_ranking("2026-10-01", "2026-10-31", "product");
        }
        else if (operation == "purchase_summary")
            db->purchase_summary("2026-10-01", "2026-10-31");
        else if (operation == "delete_purchase") {
            Purchase p = purchase("2026-10-06", {purchase_line("螺栓", 1, bolt)});
            db->delete_purchase(db->create_purchase(p));
        } else if (operation == "expense_summary")
            db->expense_summary("2026-10-01", "2026-10-31");
        else
            QFAIL("unknown operation");

        const QStringList found = log.matching(statement);
        // Without this check a reworded statement would match nothing, the loop below would have
        // no turns and the row would pass untested.
        QVERIFY2(!found.isEmpty(), qPrintable("no statement with " + statement.join(" & ")));
        for (const QString& sql : found) {
            const QStringList lines = query_plan(db->db_file, sql);
            const QString steps = lines.join(" | ");
            const QString why = QStringLiteral("%1\n  plan: %2").arg(sql, steps);
            // Required parts are looked for in the joined steps, so each may stand in any step and
            // in any order, but every statement found must show them all.
            for (const QString& part : plan)
                QVERIFY2(steps.contains(part), qPrintable(why));
            // A "SCAN x" part must equal a whole step. A substring test would turn down "SCAN
            // bills USING COVERING INDEX idx_bills_summary" because of "SCAN bills", although that
            // step reads the index.
            for (const QString& part : never) {
                if (part.startsWith("SCAN "))
                    QVERIFY2(!lines.contains(part), qPrintable(why));
                else
                    QVERIFY2(!steps.contains(part), qPrintable(why));
            }
        }
    }

    void an_older_file_gets_the_indexes_once()
    {
        // A file from before: the narrow indexes, the step not yet recorded.
        const QString folder = make_data_folder();
        QString file;
        {
            // The store is opened to create the file with its tables, and closed at the end of
            // this block before the file is altered from outside.
            SQLiteManager first(folder);
            file = first.db_file;
        }
        // Deleting the key makes the step look as if it had not run. Two indexes return under
        // their own names with fewer columns and two are missing, so a step that went by names
        // alone would leave the narrow ones in place.
        run_sql(file, "DELETE FROM migrations WHERE key = 'trade_store_indexes';"
                      "DROP INDEX idx_bills_receivable; CREATE INDEX idx_bills_receivable ON bills(bill_date, id) "
                      "WHERE unpaid > 0;"
                      "DROP INDEX idx_bills_customer; CREATE INDEX idx_bills_customer ON bills(customer_id);"
                      "DROP INDEX idx_products_cost; DROP INDEX idx_stock_moves_ref;");
        // sqlite_master keeps the text of each CREATE INDEX, which is how the columns can be
        // checked and not just the name.
        const auto definition = [&](const char* name) {
            return query_value(file, "SELECT sql FROM sqlite_master WHERE name = ?", {QString::fromLatin1(name)})
                .toString();
        };
        // Opening the store is what carries out the step. A failed check in this lambda leaves the
        // lambda alone, so the test is marked as failed but its later lines still run.
        const auto reopen_and_check = [&] {
            SQLiteManager again(folder);
            // The narrow form ends in "id) WHERE", so this text can be there only if the index was
            // built anew with customer_id as its last column.
            QVERIFY(definition("idx_bills_receivable").contains("customer_id) WHERE unpaid > 0"));
            QVERIFY(definition("idx_bills_customer").contains("(customer_id, bill_date, total_amount, received, unpaid)"));
            QVERIFY(!definition("idx_products_cost").isEmpty());
            QVERIFY(!definition("idx_stock_moves_ref").isEmpty());
            QCOMPARE(query_value(file, "SELECT COUNT(*) FROM migrations WHERE key = 'trade_store_indexes'").toInt(), 1);
        };
        reopen_and_check();
        // Taken after the first reopening, this list shows whether the second one adds or drops an
        // index; the lambda checks the definitions and the single migration row again.
        const QStringList indexes = index_names(file);
        reopen_and_check();   // nothing more the second time
        QCOMPARE(index_names(file), indexes);
    }
};

VNK_TEST_MAIN(TestSqliteManagerQueryPlans)
#include "tst_sqlite_manager_query_plans.moc"
