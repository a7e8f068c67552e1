/*
 * Tests how the lines of a bill become rows of bill_items. The first tests call two static helpers
 * directly, without a database: one builds rows from line maps, the other reads the older JSON
 * text. The last test joins both steps by opening a store three times on one old database file,
 * where each start moves lines, clears orphans and drops the JSON column once no unmoved lines
 * remain.
 */
#include <QtTest>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

using vnk_test::query_rows;
using vnk_test::query_value;
using vnk_test::run_sql;

namespace {

// Bills of a release that kept their lines as JSON text in bills.items_json (the file:
// json_bill_lines.db), one of them already split, and an orphan line.
const char* const JSON_LINES_ROWS =
    "INSERT INTO customers (id, name) VALUES (3, '甲公司');"
    "INSERT INTO bills (id, number, bill_date, customer_name, items_json) VALUES"
    " (1, 'KD20230101-001', '2023-01-01', '甲公司',"
    "  '[{\"name\":\"螺丝\",\"model\":\"M8\",\"unit\":\"个\",\"price\":2.5,\"quantity\":3,\"weight\":\"1.5kg\",\"product_id\":12},"
    "    {\"name\":\"垫片\",\"price\":\"4\",\"quantity\":\"2\",\"amount\":7.9,\"weight\":0.2}, \"stray\"]'),"
    " (2, 'KD20230101-002', '2023-01-01', '乙', '[{\"name\":\"已拆分\",\"quantity\":1}]'),"
    " (3, 'KD20230102-001', '2023-01-02', '丙', '[5, 6]'),"
    " (4, 'KD20230102-002', '2023-01-02', '丁', '[]');"
    "INSERT INTO bill_items (bill_id, line_no, name, quantity) VALUES (2, 0, '已拆分', 1), (99, 0, '孤儿', 1);";

}  // namespace

class TestSqliteManagerBillLines : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a line as entered, then the price, quantity, amount and weight expected in
    // storage. An amount is computed from price and quantity only if it is missing or empty.
    void line_values_data()
    {
        QTest::addColumn<QVariantMap>("line");
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("weight");
        QTest::newRow("amount computed") << QVariantMap{{"price", 2.5}, {"quantity", 3}} << 2.5 << 3.0 << 7.5 << 0.0;
        // A stored 0 counts as given, so it is not replaced by 5 * 2 = 10.
        QTest::newRow("stored zero amount stays")
            << QVariantMap{{"price", 5}, {"quantity", 2}, {"amount", 0}} << 5.0 << 2.0 << 0.0 << 0.0;
        QTest::newRow("empty amount computed")
            << QVariantMap{{"price", 5}, {"quantity", 2}, {"amount", ""}} << 5.0 << 2.0 << 10.0 << 0.0;
        // The text is read as a number and kept at 12.345, neither rounded to two decimals nor
        // replaced by 10.
        QTest::newRow("text amount kept unrounded")
            << QVariantMap{{"price", 5}, {"quantity", 2}, {"amount", "12.345"}} << 5.0 << 2.0 << 12.345 << 0.0;
        // Spaces around a number are ignored: " 3.5 " reads as 3.5, and 3.5 * 2 gives 7.
        QTest::newRow("numbers as text")
            << QVariantMap{{"price", " 3.5 "}, {"quantity", "2"}, {"weight", "0.25"}} << 3.5 << 2.0 << 7.0 << 0.25;
        QTest::newRow("words read as 0")
            << QVariantMap{{"price", "贵"}, {"quantity", "abc"}} << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("nothing given") << QVariantMap{} << 0.0 << 0.0 << 0.0 << 0.0;
        // The text is refused as a whole; its leading 1.5 is not used.
        QTest::newRow("weight that is not a number reads 0")
            << QVariantMap{{"price", 1}, {"quantity", 1}, {"weight", "1.5kg"}} << 1.0 << 1.0 << 1.0 << 0.0;
    }
    void line_values()
    {
        QFETCH(QVariantMap, line);
        QFETCH(double, price);
        QFETCH(double, quantity);
        QFETCH(double, amount);
        QFETCH(double, weight);
        vnk_test::ExpectedWarnings damaged_weight({"的重量不是数字"});   // a row of the table warns
        const auto rows = SQLiteManager::_item_rows(8, {line}, "2026-03-01", QVariant(), "甲");
        QCOMPARE(rows.size(), 1);
        // The values are read by position, so a change in column order breaks these checks: 6 is
        // price, 7 quantity, 8 amount and 9 weight.
        QCOMPARE(rows[0].size(), 13);
        QCOMPARE(rows[0][6].toDouble(), price);
        QCOMPARE(rows[0][7].toDouble(), quantity);
        QCOMPARE(rows[0][8].toDouble(), amount);
        QCOMPARE(rows[0][9].toDouble(), weight);
    }

    // Position 0 holds the bill id and 1 the line number, counted from 0. Positions 10 to 12
    // repeat the bill's date, customer id and customer name on each row.
    void rows_carry_position_and_header()
    {
        const QList<QVariantMap> lines = {{{"name", "甲"}, {"product_id", 4}, {"unit", "个"}},
                                          {{"name", 0}, {"model", ""}},
                                          {{"name", "丙"}, {"model", "C-1"}}};
        // The bill id is given as text and must come out as the number 17. Text that is no number,
        // such as "x" below, is refused with an exception.
        const auto rows = SQLiteManager::_item_rows("17", lines, "2026-03-02", 9, "乙公司");
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows[i][0].toLongLong(), qint64(17));
            QCOMPARE(rows[i][1].toInt(), i);
            QCOMPARE(rows[i][10].toString(), QString("2026-03-02"));
            QCOMPARE(rows[i][11].toLongLong(), qint64(9));
            QCOMPARE(rows[i][12].toString(), QString("乙公司"));
        }
        QCOMPARE(rows[0][2].toLongLong(), qint64(4));
        // A line without a product gets null and not 0, so it cannot be taken for a link to a
        // product with id 0.
        QVERIFY(rows[1][2].isNull());
        QCOMPARE(rows[1][3].toString(), QString());   // a falsy name is stored as ""
        QCOMPARE(rows[2][4].toString(), QString("C-1"));
        QCOMPARE(SQLiteManager::_item_rows(1, {}, "", QVariant(), "").size(), 0);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SQLiteManager::_item_rows("x", lines, "", QVariant(), ""));
    }

    void legacy_line_text_data()
    {
        QTest::addColumn<QVariant>("raw");
        QTest::addColumn<int>("lines");
        // An empty object still counts as a line, while the bare 5 is dropped, which leaves 2.
        QTest::newRow("objects kept, others dropped") << QVariant("[{}, 5, {\"name\": \"a\"}]") << 2;
        QTest::newRow("empty text") << QVariant("") << 0;
        QTest::newRow("none") << QVariant() << 0;
        QTest::newRow("not an array") << QVariant("{\"name\": \"a\"}") << 0;
        // Damaged text gives an empty list and no exception.
        QTest::newRow("damaged") << QVariant("[{\"name\": ") << 0;
        QTest::newRow("not text") << QVariant(5) << 0;
    }
    void legacy_line_text()
    {
        QFETCH(QVariant, raw);
        QFETCH(int, lines);
        QCOMPARE(SQLiteManager::_parse_items_json(raw).size(), lines);
    }

    void json_lines_move_into_rows()
    {
        const QString folder = vnk_test::make_data_folder();
        const QString file = vnk_test::db_path_of(folder);
        vnk_test::copy_fixture_database("json_bill_lines.db", file);
        run_sql(file, JSON_LINES_ROWS);
        vnk_test::LogCapture log;
        {
            SQLiteManager db(folder);   // a damaged weight must not stop the start
        }
        const auto lines = query_rows(file, "SELECT * FROM bill_items WHERE bill_id = 1 ORDER BY line_no");
        // The JSON holds three entries, but "stray" is not an object, so two rows remain.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].value("name").toString(), QString("螺丝"));
        QCOMPARE(lines[0].value("product_id").toLongLong(), qint64(12));
        // No amount was stored, so it is 2.5 * 3 = 7.5. The second line keeps its stored 7.9,
        // although 4 * 2 would give 8.
        QCOMPARE(lines[0].value("amount").toDouble(), 7.5);
        QCOMPARE(lines[0].value("weight").toDouble(), 0.0);
        QCOMPARE(lines[0].value("bill_date").toString(), QString("2023-01-01"));
        // The old bill held only the customer's name. Id 3 comes from the customer of that name,
        // so the bill must be given its customer before its lines are copied.
        QCOMPARE(lines[0].value("customer_id").toLongLong(), qint64(3));   // back-filled bill customer copied
        QCOMPARE(lines[0].value("customer_name").toString(), QString("甲公司"));
        QCOMPARE(lines[1].value("line_no").toInt(), 1);
        QCOMPARE(lines[1].value("amount").toDouble(), 7.9);
        QCOMPARE(lines[1].value("weight").toDouble(), 0.2);
        QVERIFY(log.has(QtWarningMsg, "单据 1 第 1 行的重量不是数字（1.5kg），按 0 保存"));
        // a bill that already had rows gets none added
        QCOMPARE(query_value(file, "SELECT COUNT(*) FROM bill_items WHERE bill_id = 2").toInt(), 1);
        // the orphan row is gone
        QCOMPARE(query_value(file, "SELECT COUNT(*) FROM bill_items WHERE bill_id = 99").toInt(), 0);
        // The total of 4 is the two rows inserted by hand plus the two just moved from bill 1, so
        // orphans are cleared after the move.
        QVERIFY(log.has(QtInfoMsg, "清理孤儿明细 1 行（清理前共 4 行）"));
        // bill 3's text holds no line: its JSON stays, and the drop waits
        QVERIFY(log.has(QtWarningMsg, "[迁移] 还有 1 张单据的明细没进 bill_items，本次不删 items_json"));
        QVERIFY(vnk_test::column_names(file, "bills").contains("items_json"));
        // The key must stay absent while the drop waits, so that a later start tries again.
        QCOMPARE(query_value(file, "SELECT COUNT(*) FROM migrations WHERE key = 'bill_items_drop_json'").toInt(), 0);
        QCOMPARE(query_value(file, "SELECT items_json FROM bills WHERE id = 3").toString(), QString("[5, 6]"));

        // the same at the next start; once bill 3 is cleared, the column goes
        {
            // A capture of its own makes sure the warning comes from this second start and not
            // from the first.
            vnk_test::LogCapture again;
            SQLiteManager db(folder);
            QVERIFY(again.has(QtWarningMsg, "本次不删 items_json"));
            QCOMPARE(query_value(file, "SELECT COUNT(*) FROM bill_items WHERE bill_id = 1").toInt(), 2);
        }
        // An empty array holds nothing that could be lost, so bill 3 no longer holds back the
        // drop. Bill 4 had the same text from the start and was not counted in the warning.
        run_sql(file, "UPDATE bills SET items_json = '[]' WHERE id = 3");
        SQLiteManager db(folder);
        QVERIFY(!vnk_test::column_names(file, "bills").contains("items_json"));
        QCOMPARE(query_value(file, "SELECT COUNT(*) FROM migrations WHERE key = 'bill_items_drop_json'").toInt(), 1);
        // Two rows of bill 1 and one of bill 2 are left, so dropping the column loses and repeats
        // no line.
        QCOMPARE(query_value(file, "SELECT COUNT(*) FROM bill_items").toInt(), 3);
    }
};

VNK_TEST_MAIN(TestSqliteManagerBillLines)
#include "tst_sqlite_manager_bill_lines.moc"
