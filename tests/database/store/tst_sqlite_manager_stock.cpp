/*
 * Exercises the stock ledger of a SQLite-backed manager: signed quantities go in as moves, and the
 * tests compare the product's stock with the rows and running balances left behind. Moves are
 * built by hand, from bill lines, from the reversal of a bill or from a counted stock, then
 * written inside a with_conn call or by the manager's own methods. A fresh data folder and a fixed
 * clock are set up before a test and dropped after it. The teardown also checks that stock and
 * ledger agree, so a test has to leave the two consistent.
 */
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/stock_invariant.h"
#include "support/test_env.h"
#include "text/text_util.h"

using vnk_test::query_rows;
using vnk_test::query_value;

namespace {

// product_id and quantity are inserted last, so they win over the same keys in extra. Quantity is
// a QVariant so that a test can hand the writer text or an empty value as well as a number.
QVariantMap move(qint64 product_id, const QVariant& quantity, QVariantMap extra = {})
{
    extra.insert("product_id", product_id);
    extra.insert("quantity", quantity);
    return extra;
}

// An invalid QVariant as product_id stands for a line not yet tied to a product, which leaves name
// and model to find it by.
QVariantMap line(const QVariant& product_id, const QString& name, const QString& model, double qty)
{
    return {{"product_id", product_id}, {"name", name}, {"model", model}, {"quantity", qty}};
}

}  // namespace

class TestSqliteManagerStock : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

    // Inserts by plain SQL, past the manager's product methods: the stock goes in exactly as given
    // and no ledger row is written. The opening stock is therefore known only to the test.
    qint64 add_product(const QString& name, const QString& model, double stock)
    {
        return db->with_conn([&](Connection& c) {
            c.execute("INSERT INTO products (name, model, stock) VALUES (?, ?, ?)", {name, model, stock});
            return c.last_insert_id();
        });
    }
    double stock_of(qint64 id) { return query_value(db->db_file, "SELECT stock FROM products WHERE id = ?", {id}).toDouble(); }
    // The whole list is written within a single with_conn call, so later moves see the balances
    // left by earlier ones and an exception undoes them together. Returns the number of moves
    // written, which can be smaller than the list.
    int apply(const QList<QVariantMap>& moves)
    {
        return db->with_conn([&](Connection& c) { return SQLiteManager::_apply_stock_moves(c, moves); });
    }

private slots:
    void init()
    {
        // Moves without a date of their own take it from this clock; the expected move_date
        // 2026-03-09 in the count tests depends on it.
        set_clock_for_tests(QDateTime(QDate(2026, 3, 9), QTime(10, 0)));
        db = std::make_unique<SQLiteManager>(vnk_test::make_data_folder());
        // Starts from an empty product table, so that load_products().first() and lookups by name
        // or model can only meet products the test added.
        db->with_conn([](Connection& c) { c.execute("DELETE FROM products"); });
    }
    void cleanup()
    {
        // db is still null if init failed before creating the manager. The check needs the
        // database path held by the manager, so it has to come before the reset.
        if (db)
            VNK_VERIFY_STOCK_INVARIANT(db->db_file);
        db.reset();
        set_clock_for_tests({});
    }

    void writer_balances_data()
    {
        QTest::addColumn<double>("stock");
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<double>("balance");
        QTest::addColumn<double>("stored_quantity");
        // -0.3334 is stored as -0.333, and the balance follows from the rounded quantity: 1 -
        // 0.333 = 0.667, not 0.6666 rounded afterwards.
        QTest::newRow("quantity and balance to three decimals") << 1.0 << QVariant(-0.3334) << 0.667 << -0.333;
        // Stock may go negative: 1 - 4 = -3 is written as it is, neither refused nor cut off at 0.
        QTest::newRow("selling more than stock") << 1.0 << QVariant(-4) << -3.0 << -4.0;
        QTest::newRow("numeric text") << 2.5 << QVariant(" 1.5 ") << 4.0 << 1.5;
        // 0.0625 is exact in binary, so it lies truly halfway between 0.062 and 0.063; the tie
        // goes to the even last digit, 2.
        QTest::newRow("exact tie to even") << 0.0 << QVariant(0.0625) << 0.062 << 0.062;
        // 0.0004 rounds to 0.000. A stored_quantity of 0 in this table means that no ledger row is
        // expected at all.
        QTest::newRow("a fraction that rounds away moves nothing") << 3.0 << QVariant(0.0004) << 3.0 << 0.0;
    }
    void writer_balances()
    {
        QFETCH(double, stock);
        QFETCH(QVariant, quantity);
        QFETCH(double, balance);
        QFETCH(double, stored_quantity);
        const qint64 id = add_product("螺丝", "M8", stock);
        // The writer's return value must agree with the ledger: 0 for a quantity that rounds to
        // nothing, otherwise 1.
        QCOMPARE(apply({move(id, quantity)}), stored_quantity == 0.0 ? 0 : 1);
        QCOMPARE(stock_of(id), balance);
        const auto rows = db->list_stock_moves(id);
        QCOMPARE(rows.size(), stored_quantity == 0.0 ? 0 : 1);
        // Without a row there is nothing further to compare, and rows[0] would be out of range.
        if (rows.isEmpty())
            return;
        QCOMPARE(rows[0].value("quantity").toDouble(), stored_quantity);
        QCOMPARE(rows[0].value("balance_after").toDouble(), balance);
        // a move without its own texts takes the writer's defaults and the product's name
        QCOMPARE(rows[0].value("kind").toString(), QString("adjust"));
        QCOMPARE(rows[0].value("ref_type").toString(), QString("manual"));
        // A manual move belongs to no document, so its ref_id stays null rather than becoming 0.
        QVERIFY(rows[0].value("ref_id").isNull());
        QCOMPARE(rows[0].value("product_name").toString(), QString("螺丝"));
    }

    void writer_skips_and_chains()
    {
        const qint64 a = add_product("甲", "", 10);
        // The sign of the quantity alone decides the direction: this move is of kind "out" but
        // adds 2. The balance runs 10 + 2 = 12, then 12 - 3 = 9, and the four entries between are
        // passed over without an error.
        const int written = apply({move(a, 2.0, {{"kind", "out"}}),
                                   move(0, 5.0),                       // no product
                                   move(a, 0.0),                       // nothing to move
                                   move(a, "", {}),                    // empty quantity counts as 0
                                   move(999, -1.0),                    // product deleted
                                   move(a, -3.0, {{"product_name", "甲（行名）"}})});
        QCOMPARE(written, 2);
        QCOMPARE(stock_of(a), 9.0);
        const auto rows = db->list_stock_moves(a);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value("balance_after").toDouble(), 9.0);   // newest first, built on the first
        QCOMPARE(rows[1].value("balance_after").toDouble(), 12.0);
        QCOMPARE(rows[0].value("product_name").toString(), QString("甲（行名）"));
    }

    void writer_error_rolls_back_the_whole_operation()
    {
        const qint64 a = add_product("甲", "", 10);
        // The expense and the first move are valid and come before the text that cannot be read as
        // a number. The exception leaves with_conn, which must take back both of them, not just
        // the failing move.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db->with_conn([&](Connection& c) {
            c.execute("INSERT INTO expenses (expense_date, amount) VALUES ('2026-03-09', 5)");
            SQLiteManager::_apply_stock_moves(c, {move(a, -1.0), move(a, "three")});
        }));
        QCOMPARE(stock_of(a), 10.0);
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM stock_moves").toInt(), 0);
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM expenses").toInt(), 0);
    }

    void sale_lines_become_moves()
    {
        const qint64 low = add_product("扳手", "B-1", 5);
        // Two products now answer to the same trimmed name and model; the match must settle on the
        // lower id.
        add_product(" 扳手 ", "B-1 ", 5);   // same after trimming, higher id
        const qint64 other = add_product("钳子", "", 5);
        // The list is not const because _bill_stock_moves writes the matched product_id back into
        // its lines.
        QList<QVariantMap> items = {line(QVariant(), " 扳手", "B-1", 2),   // matched by name and model
                                    line(other, "钳子", "", 1),
                                    line(QVariant(), "", "", 4),          // nothing to match
                                    line(QVariant(), "无此商品", "", 1),
                                    line(other, "钳子", "", 0)};
        // This call only builds the moves; stock changes when apply writes them below. Of five
        // lines two remain: the blank line, the unknown product and the line with quantity 0 yield
        // no move.
        const auto moves = db->_bill_stock_moves(7, "KD20260309-001", "2026-03-09", items);
        QCOMPARE(moves.size(), 2);
        QCOMPARE(moves[0].value("product_id").toLongLong(), low);
        // A sold quantity is positive on the bill line and negative in the move.
        QCOMPARE(moves[0].value("quantity").toDouble(), -2.0);
        QCOMPARE(moves[0].value("kind").toString(), QString("out"));
        QCOMPARE(moves[0].value("remark").toString(), QString("销售出库"));
        QCOMPARE(moves[0].value("ref_type").toString(), QString("bill"));
        QCOMPARE(moves[0].value("ref_id").toLongLong(), qint64(7));
        QCOMPARE(moves[0].value("ref_number").toString(), QString("KD20260309-001"));
        QCOMPARE(moves[0].value("move_date").toString(), QString("2026-03-09"));
        // the line now carries the product it was matched to, for the stored bill line
        QCOMPARE(items[0].value("product_id").toLongLong(), low);
        QVERIFY(items[2].value("product_id").isNull());
        QCOMPARE(apply(moves), 2);
        QCOMPARE(stock_of(low), 3.0);
    }

    void deletion_reverses_on_the_products_that_moved()
    {
        const qint64 a = add_product("垫片", "D-8", 10);
        const qint64 b = add_product("螺母", "", 10);
        // The first line has no id and is matched by name and model; the other two sell the same
        // product twice, 2 + 1 = 3.
        QList<QVariantMap> items = {line(QVariant(), "垫片", "D-8", 3), line(b, "螺母", "", 2), line(b, "螺母", "", 1)};
        apply(db->_bill_stock_moves(41, "KD20260309-002", "2026-03-09", items));
        QCOMPARE(stock_of(a), 7.0);
        QCOMPARE(stock_of(b), 7.0);
        // meanwhile the sold product is renamed and another one takes its old name and code
        db->with_conn([&](Connection& c) {
            c.execute("UPDATE products SET name = '垫片（旧）', model = 'D-8-OLD' WHERE id = ?", {a});
            c.execute("INSERT INTO products (name, model, stock) VALUES ('垫片', 'D-8', 50)");
        });
        const qint64 impostor = query_value(db->db_file, "SELECT id FROM products WHERE model = 'D-8'").toLongLong();
        // Building the reversal and applying it share one connection, so what is read from the
        // ledger and what is written back belong to the same transaction. The bill is identified
        // by "bill" and 41; the lines themselves are not passed in again.
        const auto reverse = [&] {
            return db->with_conn([&](Connection& c) {
                return SQLiteManager::_apply_stock_moves(
                    c, SQLiteManager::_reversal_moves(c, "bill", 41, "in", "删除单据冲回", "KD20260309-002", "2026-03-09"));
            });
        };
        // Three bill lines come back as two moves, one per product: 3 for a, and 2 + 1 = 3 for b.
        QCOMPARE(reverse(), 2);
        QCOMPARE(stock_of(a), 10.0);
        QCOMPARE(stock_of(b), 10.0);
        // The product now holding the old name and model keeps its 50, which shows that the
        // reversal goes by the product ids in the ledger and does not match names again.
        QCOMPARE(stock_of(impostor), 50.0);
        const auto back = db->list_stock_moves(a).first();
        QCOMPARE(back.value("kind").toString(), QString("in"));
        QCOMPARE(back.value("quantity").toDouble(), 3.0);
        QCOMPARE(back.value("remark").toString(), QString("删除单据冲回"));
        // The reversing move is filed under the same bill as the sale, so a's moves for bill 41
        // now add up to -3 + 3 = 0. That is why a second reversal has nothing to write.
        QCOMPARE(back.value("ref_id").toLongLong(), qint64(41));
        // reversing again finds nothing left to undo
        QCOMPARE(reverse(), 0);
        QCOMPARE(stock_of(b), 10.0);
    }

    void reversal_skips_deleted_products()
    {
        const qint64 a = add_product("甲", "", 10);
        const qint64 b = add_product("乙", "", 10);
        QList<QVariantMap> items = {line(a, "甲", "", 1), line(b, "乙", "", 4)};
        apply(db->_bill_stock_moves(5, "KD-005", "2026-03-01", items));
        // The product goes but its sale stays in the ledger, so the reversal meets an id without a
        // product. It must still return b's 4 pieces and count just that one move.
        db->with_conn([&](Connection& c) { c.execute("DELETE FROM products WHERE id = ?", {a}); });
        const int n = db->with_conn([&](Connection& c) {
            return SQLiteManager::_apply_stock_moves(c, SQLiteManager::_reversal_moves(c, "bill", 5, "in", "删除单据冲回", "KD-005", "2026-03-01"));
        });
        QCOMPARE(n, 1);
        QCOMPARE(stock_of(b), 10.0);
    }

    void counted_corrections_data()
    {
        QTest::addColumn<QVariant>("new_stock");
        QTest::addColumn<double>("stock");       // afterwards
        QTest::addColumn<int>("moves");
        QTest::addColumn<double>("quantity");    // of the move
        // 5.0004 rounds to 5.000, equal to the stock of 5, so no move is written.
        QTest::newRow("below the ledger's precision") << QVariant(5.0004) << 5.0 << 0 << 0.0;
        // 5.0006 rounds to 5.001; the move is the difference to the old stock, 5.001 - 5 = 0.001.
        QTest::newRow("just above it: the count is kept to three decimals") << QVariant(5.0006) << 5.001 << 1 << 0.001;
        // An invalid QVariant is taken as a count of zero, not as "not counted", so the full stock
        // of 5 is booked out.
        QTest::newRow("none counts as 0") << QVariant() << 0.0 << 1 << -5.0;
        QTest::newRow("numeric text") << QVariant("12") << 12.0 << 1 << 7.0;
    }
    void counted_corrections()
    {
        QFETCH(QVariant, new_stock);
        QFETCH(double, stock);
        QFETCH(int, moves);
        QFETCH(double, quantity);
        const qint64 id = add_product("卷尺", "", 5);
        // The result is true even when the count changes nothing, as in the first row; it tells
        // that the product was found, not that a move was written.
        QVERIFY(db->adjust_product_stock(id, new_stock));
        QCOMPARE(stock_of(id), stock);
        const auto rows = db->list_stock_moves(id);
        QCOMPARE(rows.size(), moves);
        if (moves) {
            QCOMPARE(rows[0].value("quantity").toDouble(), quantity);
            QCOMPARE(rows[0].value("balance_after").toDouble(), stock);
            QCOMPARE(rows[0].value("remark").toString(), QString("手工盘点调整"));
            QCOMPARE(rows[0].value("move_date").toString(), QString("2026-03-09"));
            QCOMPARE(rows[0].value("ref_number").toString(), QString());
        }
    }

    void counted_correction_refusals()
    {
        // An unknown product is reported by the return value, while a count that is no number
        // throws. Neither leaves a ledger row, as the total of one at the end shows.
        QVERIFY(!db->adjust_product_stock(12345, 3));
        const qint64 id = add_product("卷尺", "", 5);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db->adjust_product_stock(id, "many"));
        QVERIFY(db->adjust_product_stock(id, 8, "批量盘点 2026-03-09"));
        QCOMPARE(db->list_stock_moves(id).first().value("remark").toString(), QString("批量盘点 2026-03-09"));
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM stock_moves").toInt(), 1);
    }

    // With a check of the product counted: the stored id, name and code are handed to it in the
    // write; a product it refuses (another under the id since) keeps its stock and gets no move.
    void counted_corrections_checked_against_the_product_counted()
    {
        const qint64 a = add_product("卷尺", "JC-5", 5);
        const qint64 b = add_product("胶带", "", 3);
        QList<QVariantMap> handed;
        // Builds a check that accepts a single product and records the row it was given. The id is
        // captured by value because the inner lambda outlives this call's parameter; handed is
        // captured by reference, so it must outlive the check.
        const auto only = [&](qint64 id) {
            return [&handed, id](const QVariantMap& row) {
                handed << row;
                return row.value("id").toLongLong() == id;
            };
        };
        // A refusal by the check gives the same false as a product that does not exist.
        QVERIFY(!db->adjust_product_stock(a, 9, "手工盘点调整", only(b)));
        QCOMPARE(handed, (QList<QVariantMap>{{{"id", a}, {"name", "卷尺"}, {"model", "JC-5"}}}));
        QCOMPARE(stock_of(a), 5.0);
        using Outcome = SQLiteManager::CountOutcome;
        handed.clear();
        // In a batch a refused product is reported as Missing and does not stop the others: a
        // stays at 5 while b goes from 3 to 4.
        QCOMPARE(db->adjust_products_stock({{a, 9}, {b, 4}}, "批量盘点 2026-03-09", only(b)),
                 (QList<Outcome>{Outcome::Missing, Outcome::Adjusted}));
        QCOMPARE(handed.size(), 2);
        QCOMPARE(stock_of(a), 5.0);
        QCOMPARE(stock_of(b), 4.0);
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM stock_moves").toInt(), 1);
        QVERIFY(db->adjust_product_stock(a, 9, "手工盘点调整", only(a)));
        QCOMPARE(stock_of(a), 9.0);
    }

    // A stock take writes all its corrections in one transaction, each like a single correction.
    void stock_take_batch()
    {
        using Outcome = SQLiteManager::CountOutcome;
        const qint64 a = add_product("扳手", "", 10);
        const qint64 b = add_product("卷尺", "", 5);
        const qint64 c = add_product("胶带", "", 7);
        // Outcomes come back in the order of the input, one per entry, so a caller can pair them
        // by position. The unknown id in second place does not abort the batch.
        const QList<Outcome> outcomes = db->adjust_products_stock(
            {{a, 12.5}, {987654, 3}, {b, 5.0004}, {c, 0}}, "批量盘点 2026-03-09");
        QCOMPARE(outcomes, (QList<Outcome>{Outcome::Adjusted, Outcome::Missing, Outcome::Unchanged, Outcome::Adjusted}));
        QCOMPARE(stock_of(a), 12.5);
        QCOMPARE(stock_of(b), 5.0);
        QCOMPARE(stock_of(c), 0.0);
        // Ordered by id, the rows come in the order written, the opposite of list_stock_moves,
        // which puts the newest first.
        const auto rows = query_rows(db->db_file, "SELECT product_id, quantity, balance_after, kind, ref_type, remark, "
                                                  "move_date FROM stock_moves ORDER BY id");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value("product_id").toLongLong(), a);
        QCOMPARE(rows[0].value("quantity").toDouble(), 2.5);
        QCOMPARE(rows[1].value("quantity").toDouble(), -7.0);
        QCOMPARE(rows[1].value("balance_after").toDouble(), 0.0);
        for (const QVariantMap& r : rows) {
            QCOMPARE(r.value("kind").toString(), QString("adjust"));
            QCOMPARE(r.value("ref_type").toString(), QString("manual"));
            QCOMPARE(r.value("remark").toString(), QString("批量盘点 2026-03-09"));
            QCOMPARE(r.value("move_date").toString(), QString("2026-03-09"));
        }
        QCOMPARE(db->adjust_products_stock({}, "批量盘点 2026-03-09"), QList<Outcome>());
    }

    // A failure on the last product leaves the ones before it untouched too: old or new, never half.
    void stock_take_batch_failure_keeps_everything()
    {
        const qint64 a = add_product("扳手", "", 10);
        const qint64 b = add_product("卷尺", "", 5);
        db->with_conn([&](Connection& c) {
            // The id is put into the text because SQLite does not allow bound parameters inside a
            // trigger. The trigger refuses moves of b alone, so the correction of a, first in the
            // list, meets no obstacle of its own.
            c.exec(QString("CREATE TRIGGER refuse BEFORE INSERT ON stock_moves WHEN NEW.product_id = %1 "
                           "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END").arg(b));
        });
        QVERIFY_THROWS_EXCEPTION(SqlError, db->adjust_products_stock({{a, 20}, {b, 1}}, "批量盘点 2026-03-09"));
        QCOMPARE(stock_of(a), 10.0);
        QCOMPARE(stock_of(b), 5.0);
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM stock_moves").toInt(), 0);
    }

    void ledger_listing()
    {
        const qint64 a = add_product("甲", "", 0);
        const qint64 b = add_product("乙", "", 0);
        apply({move(a, 1.0), move(b, 2.0), move(a, 3.0)});
        QCOMPARE(db->list_stock_moves().size(), 3);
        // Product id 0 means no filter, the same as leaving the argument out.
        QCOMPARE(db->list_stock_moves(0).size(), 3);
        QCOMPARE(db->list_stock_moves(a).size(), 2);
        // A limit of 0 means no limit, not an empty result.
        QCOMPARE(db->list_stock_moves(a, 0).size(), 2);
        const auto newest = db->list_stock_moves(std::nullopt, 1);
        QCOMPARE(newest.size(), 1);
        QCOMPARE(newest[0].value("quantity").toDouble(), 3.0);
        QCOMPARE(db->list_stock_moves(424242), QList<QVariantMap>());
    }

    // One quantity rule for every writer: the stock, each move and each balance are kept to three
    // decimals, so the stock equals its opening figure plus its moves to the last digit.
    void quantity_rule_data()
    {
        QTest::addColumn<double>("opening");
        QTest::addColumn<QStringList>("steps");   // "<writer> <quantity>"
        QTest::addColumn<double>("stock");
        QTest::addColumn<QList<double>>("moves");   // oldest first
        // The counts round to 10.001, 10.001, 10.002, 10.002 and 10.003. The second and fourth
        // equal the stock already kept, so five counts give three moves of 0.001.
        QTest::newRow("five stock takes 10.0006 … 10.0030")
            << 10.0 << QStringList{"take 10.0006", "take 10.0012", "take 10.0018", "take 10.0024", "take 10.0030"}
            << 10.003 << QList<double>{0.001, 0.001, 0.001};
        // Rounded counts are 5.001, 5.001 and 5.000: one step up, nothing, one step down.
        QTest::newRow("single corrections of four decimals")
            << 5.0 << QStringList{"count 5.0006", "count 5.0009", "count 4.9996"} << 5.0 << QList<double>{0.001, -0.001};
        // Rounding happens per move: 1 - 0.333 - 0.333 = 0.334. Rounding only the final sum, 1 -
        // 0.6668, would give 0.333.
        QTest::newRow("a sale of a long fraction") << 1.0 << QStringList{"move -0.3334", "move -0.3334"} << 0.334
                                                   << QList<double>{-0.333, -0.333};
        // Adding 0.1 ten times in plain doubles ends just below 1; rounding the balance after a
        // move keeps such errors from piling up.
        QTest::newRow("ten moves of 0.1 make exactly 1") << 0.0 << QStringList(10, "move 0.1") << 1.0
                                                         << QList<double>(10, 0.1);
        // 12.3456 and 12.3459 both round to 12.346, so the second edit writes nothing. The last
        // move is 7.000 - 12.346 = -5.346.
        QTest::newRow("product page edits") << 10.0 << QStringList{"edit 12.3456", "edit 12.3459", "edit 7.0001"} << 7.0
                                            << QList<double>{2.346, -5.346};
        // 7.0004 rounds to the stock already there; then 7.9996 becomes 8.000 and 8.25049 becomes
        // 8.250, giving moves of 1 and 0.25.
        QTest::newRow("full-list saves") << 7.0 << QStringList{"save 7.0004", "save 7.9996", "save 8.25049"} << 8.25
                                         << QList<double>{1.0, 0.25};
        // The opening stock is itself kept as 2.000. One move makes 3.000, and a count of 3.0004
        // then finds no difference.
        QTest::newRow("an opening stock of four decimals") << 2.0004 << QStringList{"move 1", "count 3.0004"} << 3.0
                                                           << QList<double>{1.0};
    }
    // Splits a step at its space into writer and quantity and sends it down that writer's path.
    // Any word other than take, count, move or edit falls through to the full-list save.
    void quantity_rule()
    {
        QFETCH(double, opening);
        QFETCH(QStringList, steps);
        QFETCH(double, stock);
        QFETCH(QList<double>, moves);
        Product p;
        p.name = "卷尺";
        p.stock = opening;
        // Goes through insert_product rather than add_product because the rounding of the opening
        // stock is under test here; the plain SQL helper would store 2.0004 unrounded.
        const qint64 id = db->insert_product(p);
        const double opening_kept = stock_of(id);
        QCOMPARE(opening_kept, round_qty(opening));
        for (const QString& step : steps) {
            const QString writer = step.section(' ', 0, 0);
            const double value = step.section(' ', 1).toDouble();
            if (writer == "take") {
                db->adjust_products_stock({{id, value}}, "批量盘点 2026-03-09");
            } else if (writer == "count") {
                QVERIFY(db->adjust_product_stock(id, value));
            } else if (writer == "move") {
                apply({move(id, value)});
            } else if (writer == "edit") {
                Product edited = db->load_products().first();
                edited.stock = value;
                QVERIFY(db->update_product(edited));
            } else {
                QList<Product> all = db->load_products();
                all.first().stock = value;
                all.first().stored_stock.reset();   // a list from outside: compared with the stored stock
                QVERIFY(db->save_products(all));
            }
        }
        QCOMPARE(stock_of(id), stock);
        QList<double> written;
        const auto rows = query_rows(db->db_file, "SELECT quantity, balance_after FROM stock_moves ORDER BY id");
        for (const QVariantMap& r : rows)
            written << r.value("quantity").toDouble();
        QCOMPARE(written, moves);
        // The last balance must equal the stock; with no moves, the opening stock takes its place.
        QCOMPARE(rows.isEmpty() ? opening_kept : rows.last().value("balance_after").toDouble(), stock);
        // The opening stock is passed in so that the check can also catch an error before the
        // first move; the ledger alone does not record where the product started.
        VNK_VERIFY_STOCK_INVARIANT(db->db_file, QHash<qint64, double>{{id, opening_kept}});
    }

    // Checks the checker: stock is changed behind the ledger's back by plain SQL, and the
    // violation text must be non-empty exactly when stock and ledger disagree.
    void invariant_catches_a_silent_change()
    {
        const qint64 a = add_product("甲", "", 4);
        apply({move(a, 1.0)});
        VNK_VERIFY_STOCK_INVARIANT(db->db_file, QHash<qint64, double>{{a, 4.0}});
        // The ledger ends at 4 + 1 = 5, so a stock of 9 has no move to explain it.
        db->with_conn([&](Connection& c) { c.execute("UPDATE products SET stock = 9 WHERE id = ?", {a}); });
        QVERIFY(!vnk_test::stock_invariant_violation(db->db_file).isEmpty());
        const qint64 b = add_product("乙", "", 4);
        // With a back at 5 the check passes again, although b has no moves at all: a product
        // without ledger rows is no violation by itself.
        db->with_conn([&](Connection& c) { c.execute("UPDATE products SET stock = 5 WHERE id = ?", {a}); });
        QVERIFY(vnk_test::stock_invariant_violation(db->db_file).isEmpty());
        db->with_conn([&](Connection& c) { c.execute("UPDATE products SET stock = 1 WHERE id = ?", {b}); });
        // b has no moves, so its change from 4 to 1 shows up against the opening figure given
        // here.
        QVERIFY(!vnk_test::stock_invariant_violation(db->db_file, {{b, 4.0}}).isEmpty());
        db->with_conn([&](Connection& c) { c.execute("UPDATE products SET stock = 4 WHERE id = ?", {b}); });
        // A stock that drifted below the ledger's precision is caught too.
        db->with_conn([&](Connection& c) { c.execute("UPDATE products SET stock = 5.0004 WHERE id = ?", {a}); });
        QVERIFY(!vnk_test::stock_invariant_violation(db->db_file).isEmpty());
        // Puts the stock back to the ledger's 5, since cleanup runs the same check on this
        // database once more.
        db->with_conn([&](Connection& c) { c.execute("UPDATE products SET stock = 5 WHERE id = ?", {a}); });
    }
};

VNK_TEST_MAIN(TestSqliteManagerStock)
#include "tst_sqlite_manager_stock.moc"
