// Read-only figures of the trade store and the expense ledger: a customer's sales history,
// expenses and their summary, and the profit ranking of customers and products.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cstdio>
#include <random>

#include "base/errors.h"
#include "database/store/ranking_lines.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/money_ties.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "text/text_util.h"

using namespace vnk_test;

namespace {

// One row for bill_items. The tests fill it by position, as in {{}, "货", "", 1, 100}, so the field
// order is part of how it is used: quantity and amount are both doubles, and swapping them would
// still compile while changing every figure. product_id and model are variants so that a line can
// go without a value.
struct Line {
    QVariant product_id;
    QString name;
    QVariant model;
    double quantity;
    // The money of the whole line, not a price per piece: a line of 10 bolts with amount 50 sells
    // at 5 each, while its cost is the product's cost price times 10.
    double amount;
};

// A bill and its lines as stored rows, written directly so that every odd shape of older files
// can be made (lines without product, products gone, lines without bill).
void put_bill(SQLiteManager& db, qint64 id, const QString& date, const QVariant& customer_id,
              const QString& customer_name, const QList<Line>& lines, double received = 0, bool with_row = true)
{
    // The rows go in through the store's own connection, so the tests that tell the program's
    // commits from a second program's count this helper among the program's own. Changes meant to
    // come from outside use run_sql or the sqlite3 shell instead.
    db.with_conn([&](Connection& c) {
        // The bill's total is summed from its lines so that the statistics, which read bills, and
        // the ranking, which reads lines, agree. What is not received is stored as unpaid: lines
        // of 100 with 40 received leave 60.
        double total = 0;
        for (const Line& l : lines)
            total += l.amount;
        // With with_row false the lines still carry the bill's id but no such bill exists, the
        // shape left when a bill is gone and its lines are not. The ranking has to leave such
        // lines out.
        if (with_row)
            c.execute("INSERT INTO bills (id, number, bill_date, customer_id, customer_name, total_amount, received, "
                      "unpaid) VALUES (?,?,?,?,?,?,?,?)",
                      {id, QStringLiteral("KD-%1").arg(id), date, customer_id, customer_name, total, received,
                       total - received});
        int no = 0;
        // Date and customer are repeated on each line, because the ranking takes a line's period
        // from the line itself. A test that needs a line to differ from its bill updates the line
        // afterwards.
        for (const Line& l : lines)
            c.execute("INSERT INTO bill_items (bill_id, line_no, product_id, name, model, quantity, amount, bill_date, "
                      "customer_id, customer_name) VALUES (?,?,?,?,?,?,?,?,?,?)",
                      {id, no++, l.product_id, l.name, l.model, l.quantity, l.amount, date, customer_id,
                       customer_name});
    });
}

// Looks a ranking row up by label and model together, since two groups may share a label. The
// model left out is a null string, which compares equal to the empty text of a group without
// model.
QVariantMap row_labelled(const QVariantMap& ranking, const QString& label, const QString& model = {})
{
    for (const QVariant& r : ranking["rows"].toList())
        if (r.toMap()["label"].toString() == label && r.toMap()["model"].toString() == model)
            return r.toMap();
    // No match gives an empty map, whose fields then read as 0 or empty text.
    return {};
}

}  // namespace

// Two kinds of checks share one store per test. The first compare figures with sums worked out by
// hand; the later ones change the data in some way and compare the ranking made from the store's
// kept copy with fresh_ranking, often also watching the cache's counters of full reads and patches
// to see how the copy was brought up to date.
class TestSqliteManagerStatistics : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

    // The ranking over a copy of the lines read afresh: the reference for the copy the store keeps.
    QVariantMap fresh_ranking(const QString& start, const QString& end, const QString& by, int limit = 50) const
    {
        // The explicit BEGIN puts all reads of the snapshot into one transaction, so they show one
        // state of the file even if another connection commits between them. The limit must allow
        // for the same rows as the profit_ranking call it is compared with, or the two results
        // differ in length. Any grouping but "customer" counts as product here.
        return db->with_conn([&](Connection& c) {
            c.exec("BEGIN");
            return ranking_lines::rank(*ranking_lines::Snapshot::read(c), start, end, by == "customer", limit);
        });
    }

private slots:
    // QtTest calls this before each data row too, not just before each function. Every row
    // therefore starts with no bills and an unused ranking cache, and the first product added gets
    // id 1, which several SQL statements below name directly.
    void init() { db = make_empty_store(); }
    void cleanup() { db.reset(); }

    // ---- customer sales statistics --------------------------------------------------------------

    void customer_statistics_data()
    {
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<double>("total");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        // The bills the customer owns: its own, and those of the name that kept no id or the id of
        // a customer deleted since (the name added again), which go to the lowest id of the name,
        // never those of another stored customer of that name. The stored name decides, not the
        // name passed.
        QTest::newRow("id and name: the id's bills and unlinked bills of the name") << QVariant(1) << "甲" << qint64(5)
                                                                                  << 205.0 << "" << "2025-01-02";
        // Same 205 as the row above although no name is passed: customer 1 is stored as 甲, and
        // that name brings in bill 3 (20, no id) and bill 6 (30, of the missing id 7) beside its
        // own 100, 50 and 5.
        QTest::newRow("id only: the stored name still counts") << QVariant(1) << "" << qint64(5) << 205.0 << ""
                                                                << "2025-01-02";
        // Without an id the printed name alone selects: 100 + 50 + 20 + 999 + 30 = 1199. Bill 5 is
        // left out because it was printed as 甲旧名, and so the first date is no longer the empty
        // one.
        QTest::newRow("name only, whatever the id") << QVariant() << "甲" << qint64(5) << 1199.0 << "2024-03-05"
                                                    << "2025-01-02";
        // All six bills, 1199 + 5 = 1204. The first date is empty because bill 5 has none and
        // empty text sorts before any date.
        QTest::newRow("neither: every bill") << QVariant() << "" << qint64(6) << 1204.0 << "" << "2025-01-02";
        // The unlinked bills of 甲 are counted once, for the first 甲.
        QTest::newRow("the other customer of the name: its own bills") << QVariant(2) << "甲" << qint64(1) << 999.0
                                                                       << "2024-04-01" << "2024-04-01";
        // Bill 6 carries id 7, yet the answer is nothing: no customer 7 is stored, and the bill
        // already counts for customer 1. Counting it here as well would put one bill into two
        // histories.
        QTest::newRow("a customer deleted since owns nothing") << QVariant(7) << "甲" << qint64(0) << 0.0 << "" << "";
        QTest::newRow("a customer without bills") << QVariant(99) << "无名" << qint64(0) << 0.0 << "" << "";
        // A leading space is enough to match no bill; the name is not trimmed before the
        // comparison.
        QTest::newRow("the name is compared as given") << QVariant() << " 甲" << qint64(0) << 0.0 << "" << "";
    }
    void customer_statistics()
    {
        QFETCH(QVariant, id);
        QFETCH(QString, name);
        QFETCH(qint64, count);
        QFETCH(double, total);
        QFETCH(QString, first);
        QFETCH(QString, last);
        put_bill(*db, 1, "2024-03-05", 1, "甲", {{{}, "货", "", 1, 100}}, 40);
        put_bill(*db, 2, "2024-03-28", 1, "甲", {{{}, "货", "", 1, 50}}, 50);
        put_bill(*db, 3, "2025-01-02", {}, "甲", {{{}, "货", "", 1, 20}});
        put_bill(*db, 4, "2024-04-01", 2, "甲", {{{}, "货", "", 1, 999}});   // another customer of that name
        put_bill(*db, 5, "", 1, "甲旧名", {{{}, "货", "", 1, 5}});            // no date: in no period
        put_bill(*db, 6, "2024-12-01", 7, "甲", {{{}, "货", "", 1, 30}});    // of a 甲 deleted since
        // Customers 1 and 2 are stored and 7 is not, which is what makes bill 6 a bill without
        // owner. Both share one name, so the rule of the lowest id decides who gets bills 3 and 6.
        db->with_conn([](Connection& c) { c.execute("INSERT INTO customers (id, name) VALUES (1, '甲'), (2, '甲')"); });
        // An invalid variant becomes nullopt, which asks for a search by name or for every bill.
        // Turning it into the number 0 would ask for a customer with id 0 instead.
        const QVariantMap s = db->customer_sales_stats(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt,
                                                       name);
        QCOMPARE(s["count"].toLongLong(), count);
        QCOMPARE(s["total"].toDouble(), total);
        QCOMPARE(s["first_date"].toString(), first);
        QCOMPARE(s["last_date"].toString(), last);
        // A customer without bills gets empty period lists, not lists holding an entry of zeros.
        if (count == 0) {
            QCOMPARE(s["received"].toDouble(), 0.0);
            QCOMPARE(s["monthly"].toList().size(), 0);
            QCOMPARE(s["yearly"].toList().size(), 0);
        }
    }

    // The unpaid bills of customers about to be deleted, as their statistics count them.
    void unpaid_of_customers()
    {
        db->with_conn([](Connection& c) {
            c.execute("INSERT INTO customers (id, name) VALUES (1, '甲'), (2, '甲'), (3, '乙'), (4, '丙')");
        });
        put_bill(*db, 1, "2024-03-05", 1, "甲", {{{}, "货", "", 1, 100}}, 40);      // 60 owed
        put_bill(*db, 2, "2024-03-28", 1, "甲", {{{}, "货", "", 1, 50}}, 50);       // settled
        put_bill(*db, 3, "2025-01-02", {}, "甲", {{{}, "货", "", 1, 20.25}});        // no id: by name
        put_bill(*db, 4, "2024-04-01", 2, "甲", {{{}, "货", "", 1, 999}});          // the other 甲
        put_bill(*db, 5, "2024-05-01", 9, "乙", {{{}, "货", "", 1, 0.5}});          // a deleted 乙's
        put_bill(*db, 6, "2024-05-02", 3, "乙", {{{}, "货", "", 1, 235024.39}});
        // Turns the result into a pair of bill count and amount, so that one comparison checks
        // both and a failure in either shows.
        const auto unpaid = [&](const QList<Customer>& customers) {
            const SQLiteManager::Unpaid u = db->unpaid_of_customers(customers);
            return std::pair<qint64, double>(u.bills, u.amount);
        };
        // Bill 1 owes 60 and bill 3, linked by the name, 20.25: two bills, 80.25. Bill 2 is paid
        // in full and so is not counted among the bills either.
        QCOMPARE(unpaid({Customer{.name = "甲", .id = 1}}), (std::pair<qint64, double>(2, 80.25)));
        QCOMPARE(unpaid({Customer{.name = "甲", .id = 2}}), (std::pair<qint64, double>(1, 999.0)));
        // With both namesakes in the list, bill 3 could be reached through either. Taking it once
        // gives 80.25 + 999 = 1079.25 over three bills.
        QCOMPARE(unpaid({Customer{.name = "甲", .id = 1}, Customer{.name = "甲", .id = 2}}),
                 (std::pair<qint64, double>(3, 1079.25)));   // each bill once
        // The customer has no id here, and the name alone does not claim the two bills printed as
        // 乙. The next check passes id 3 and gets both of them.
        QCOMPARE(unpaid({Customer{.name = "乙"}}), (std::pair<qint64, double>(0, 0.0)));   // not stored: owns none
        // The two bills of 乙 owe 0.5 + 235024.39 = 235024.89, and 甲 adds 80.25, together
        // 235105.14. The 0.5 sits on a bill of the missing id 9 and goes to the stored 乙.
        QCOMPARE(unpaid({Customer{.name = "乙", .id = 3}, Customer{.name = "甲", .id = 1}}),
                 (std::pair<qint64, double>(4, 235105.14)));
        QCOMPARE(unpaid({Customer{.name = "丙", .id = 4}}), (std::pair<qint64, double>(0, 0.0)));
        // An empty list means no customers, not all of them.
        QCOMPARE(unpaid({}), (std::pair<qint64, double>(0, 0.0)));
    }

    void customer_periods()
    {
        db->with_conn([](Connection& c) { c.execute("INSERT INTO customers (id, name) VALUES (1, '甲')"); });
        put_bill(*db, 1, "2024-03-05", 1, "甲", {{{}, "货", "", 1, 100}}, 40);
        put_bill(*db, 2, "2024-03-28", 1, "甲", {{{}, "货", "", 1, 50}}, 50);
        // Carries no customer id but counts for customer 1 through the name. Its 20.125 lies
        // exactly between two cents, which makes the rounding visible in the yearly, monthly and
        // overall figures.
        put_bill(*db, 3, "2025-01-02", {}, "甲", {{{}, "货", "", 1, 20.125}});
        // A bill without date belongs to the customer's overall sums but to no month or year. It
        // is why unpaid comes to 60 + 20.125 + 5 = 85.125 while the periods below hold just the
        // other three bills.
        put_bill(*db, 5, "", 1, "甲", {{{}, "货", "", 1, 5}});
        const QVariantMap s = db->customer_sales_stats(1, "甲");
        QCOMPARE(s["received"].toDouble(), 90.0);
        QCOMPARE(s["unpaid"].toDouble(), 85.12);   // 85.125 rounds to even
        const auto monthly = s["monthly"].toList();
        // March 2024 with two bills and January 2025 with one, in rising order; months without
        // bills get no entry.
        QCOMPARE(monthly.size(), 2);
        QCOMPARE(monthly[0].toMap()["period"].toString(), QString("2024-03"));
        QCOMPARE(monthly[0].toMap()["count"].toLongLong(), 2);
        QCOMPARE(monthly[0].toMap()["total"].toDouble(), 150.0);
        QCOMPARE(monthly[0].toMap()["received"].toDouble(), 90.0);
        // The amount still owed is given per year but left out of the monthly entries.
        QVERIFY(!monthly[0].toMap().contains("unpaid"));
        // 20.125 becomes 20.12, the even neighbour. The expenses and the ranking round the same
        // kind of tie upwards, so the two rules must not be merged.
        QCOMPARE(monthly[1].toMap()["total"].toDouble(), 20.12);
        const auto yearly = s["yearly"].toList();
        QCOMPARE(yearly.size(), 2);
        QCOMPARE(yearly[0].toMap()["period"].toString(), QString("2024"));
        // 150 sold less 90 received in 2024.
        QCOMPARE(yearly[0].toMap()["unpaid"].toDouble(), 60.0);
        QCOMPARE(yearly[1].toMap()["period"].toString(), QString("2025"));
    }

    // ---- expenses ------------------------------------------------------------------------------

    void expense_amounts_data()
    {
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<QString>("category");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("stored_category");
        // The sign is removed before the check that an amount is above zero, so -50 is accepted
        // and stored as 50 where it would otherwise be refused.
        QTest::newRow("a minus sign is dropped") << QVariant(-50) << "房租" << 50.0 << "房租";
        QTest::newRow("half a cent rounds up") << QVariant(0.005) << "工资" << 0.01 << "工资";
        // Text is taken as a number and rounded to cents like any other amount: "12.345" is stored
        // as 12.35.
        QTest::newRow("text") << QVariant("12.345") << "水电燃气" << 12.35 << "水电燃气";
        // A category outside the known ones is filed under 其他, not refused, and the text given is
        // not kept. The same holds for no category at all.
        QTest::newRow("an unknown category") << QVariant(8) << "租金" << 8.0 << "其他";
        QTest::newRow("no category") << QVariant(8) << "" << 8.0 << "其他";
    }
    void expense_amounts()
    {
        QFETCH(QVariant, amount);
        QFETCH(QString, category);
        QFETCH(double, stored);
        QFETCH(QString, stored_category);
        const qint64 id = db->add_expense("2026-10-01", category, amount, QString());
        // Reads the row from the file itself, so the check covers what was stored rather than what
        // the call was given.
        const auto row = query_rows(db->db_file, "SELECT * FROM expenses WHERE id = ?", {id}).first();
        QCOMPARE(row["amount"].toDouble(), stored);
        QCOMPARE(row["category"].toString(), stored_category);
        // Compared as variants on purpose: a null remark must be stored as empty text, and
        // toString() would make NULL and empty text look alike.
        QCOMPARE(row["remark"], QVariant(QString("")));
        QCOMPARE(row["expense_date"].toString(), QString("2026-10-01"));
    }

    void refused_expenses_data()
    {
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<bool>("user_error");
        QTest::newRow("zero") << QVariant(0) << true;
        // 0.004 rounds to 0.00 and is then refused like a plain zero, while 0.005 in the table
        // above becomes 0.01 and is accepted. The check for zero therefore has to follow the
        // rounding.
        QTest::newRow("below a cent") << QVariant(0.004) << true;
        QTest::newRow("null") << QVariant() << true;
        QTest::newRow("empty text") << QVariant("") << true;
        // Two kinds of refusal: a missing or empty amount counts as zero and brings a message for
        // the user, while text that is no number raises std::invalid_argument.
        QTest::newRow("not a number") << QVariant("十元") << false;
    }
    void refused_expenses()
    {
        QFETCH(QVariant, amount);
        QFETCH(bool, user_error);
        try {
            db->add_expense("2026-10-01", "办公", amount);
            QFAIL("stored");
        } catch (const UserError& e) {
            QVERIFY(user_error);
            QCOMPARE(e.message(), QString("费用金额必须大于 0"));
        } catch (const std::invalid_argument&) {
            QVERIFY(!user_error);
        }
        // A refusal of either kind must leave the table empty.
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM expenses").toInt(), 0);
    }

    void expense_list_and_deletion()
    {
        const qint64 a = db->add_expense("2026-10-01", "房租", 3000);
        const qint64 b = db->add_expense("2026-10-05", "办公", 20, "纸");
        const qint64 c = db->add_expense("2026-10-05", "运费", 35);
        db->add_expense("2026-11-01", "工资", 5000);
        const auto ids = [](const QList<QVariantMap>& rows) {
            QList<qint64> out;
            for (const auto& r : rows)
                out << r["id"].toLongLong();
            return out;
        };
        // The latest date comes first, and within a day the highest id: c and b share 5 October, c
        // was added later, and a is from the 1st. The November expense lies outside the range.
        QCOMPARE(ids(db->load_expenses("2026-10-01", "2026-10-31")), (QList<qint64>{c, b, a}));
        QCOMPARE(db->load_expenses().size(), 4);
        // A limit of 0 stands for no limit, so all four rows come back.
        QCOMPARE(db->load_expenses({}, {}, 0).size(), 4);
        QCOMPARE(db->load_expenses({}, {}, 1).size(), 1);
        // A start without an end leaves the range open upwards and includes the start day itself:
        // b, c and the November expense.
        QCOMPARE(db->load_expenses("2026-10-05").size(), 3);
        QVERIFY(db->load_expenses().first().contains("created_at"));
        QVERIFY(db->delete_expense(b));
        // The second deletion finds no row and answers false, without an error.
        QVERIFY(!db->delete_expense(b));
        QCOMPARE(db->load_expenses().size(), 3);
    }

    void expense_summary()
    {
        const QVariantMap none = db->expense_summary("2026-10-01", "2026-10-31");
        // A period without expenses still gives a total and a count of zero and an empty list, so
        // callers need no special case for it.
        QCOMPARE(none["total"].toDouble(), 0.0);
        QCOMPARE(none["count"].toLongLong(), 0);
        QCOMPARE(none["by_category"].toList().size(), 0);
        db->add_expense("2026-10-01", "房租", 3000);
        // add_expense rounds before storing, so 0.125 goes in as 0.13. With 0.25 the category
        // comes to 0.38; rounding the tie to even would have given 0.12 and 0.37.
        db->add_expense("2026-10-02", "运费", 0.125);
        db->add_expense("2026-10-03", "运费", 0.25);
        db->add_expense("2026-10-04", "其他", 40);
        db->add_expense("2026-11-04", "工资", 9000);
        // A category left empty by an older version is "其他" too.
        db->with_conn([](Connection& c) {
            c.execute("INSERT INTO expenses (expense_date, category, amount) VALUES ('2026-10-09', '', 100)");
        });
        const QVariantMap s = db->expense_summary("2026-10-01", "2026-10-31");
        QCOMPARE(s["count"].toLongLong(), 5);
        // 3000 + 0.13 + 0.25 + 40 + 100 = 3140.38 over five expenses, the directly inserted one
        // included and November's left out.
        QCOMPARE(s["total"].toDouble(), 3140.38);
        const auto cats = s["by_category"].toList();
        // The row with the empty category merges with the 40 already under 其他, making 140 and no
        // fourth entry. The entries run from the largest amount to the smallest.
        QCOMPARE(cats.size(), 3);
        QCOMPARE(cats[0].toMap()["category"].toString(), QString("房租"));
        QCOMPARE(cats[1].toMap()["category"].toString(), QString("其他"));
        QCOMPARE(cats[1].toMap()["amount"].toDouble(), 140.0);
        QCOMPARE(cats[2].toMap()["amount"].toDouble(), 0.38);
    }

    // The ranking's and the expense summary's money at amounts where the money rule and ties to
    // even part: the cents the summary page and a spreadsheet show.
    void ranking_and_expenses_to_the_cent_data() { vnk_test::money_tie_rows(true); }
    void ranking_and_expenses_to_the_cent()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        // The cost price is the same figure as the sale and the quantity is 1, so cost and amount
        // must round alike and the profit must be exactly 0. If the two sides rounded a tie
        // differently, a stray cent of profit would show.
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, number_text(amount));
        put_bill(*db, 1, "2026-10-05", {}, "张三", {{bolt, "螺栓", "M8", 1, amount}});
        const QVariantMap r = db->profit_ranking("2026-10-01", "2026-10-31", "customer", 20);
        QCOMPARE(r["total_amount"].toDouble(), cents);
        QCOMPARE(r["total_cost"].toDouble(), cents);
        QCOMPARE(r["total_profit"].toDouble(), 0.0);
        // value(0) gives an empty variant for an empty list, so a missing row fails the comparison
        // below and does not index past the end.
        const QVariantMap row = r["rows"].toList().value(0).toMap();
        QCOMPARE(row["amount"].toDouble(), cents);
        QCOMPARE(row["cost"].toDouble(), cents);
        // Inserted directly because add_expense would round the amount on the way in and leave the
        // summary nothing to round.
        db->with_conn([&](Connection& c) {
            c.execute("INSERT INTO expenses (expense_date, category, amount) VALUES ('2026-10-09', '运费', ?)", {amount});
        });
        const QVariantMap e = db->expense_summary("2026-10-01", "2026-10-31");
        QCOMPARE(e["total"].toDouble(), cents);
        QCOMPARE(e["by_category"].toList().value(0).toMap()["amount"].toDouble(), cents);
    }

    // ---- profit ranking ------------------------------------------------------------------------

    void ranking_figures()
    {
        // No customer is stored in this test, so the labels come from what the bills were printed
        // with. The products differ in how a cost is found: by the line's own product, or by name
        // and model where the product is gone or was never linked.
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        const qint64 nut = add_product(*db, "螺母", "", 0, "0.00");
        add_product(*db, "螺母", "", 0, "3.00");    // same name and model, with a cost: not used
        add_product(*db, "垫片", "W8", 0, "1.5");   // takes over for a deleted product
        const qint64 clip = add_product(*db, "卡扣", "K1", 0, "2.5");
        put_bill(*db, 1, "2026-10-05", 7, "张三", {{bolt, "螺栓", "M8", 10, 50}, {nut, "螺母", "", 4, 8}});
        put_bill(*db, 2, "2026-10-06", 7, "张三", {{999, "垫片", "W8", 2, 10}});
        // No product id, but name and model match the bolt, so its cost of 2.00 is used. The
        // spaces around the customer's name disappear in the label.
        put_bill(*db, 3, "2026-10-07", {}, " 李四 ", {{{}, "螺栓", "M8", 1, 6}});
        put_bill(*db, 4, "2026-10-08", 8, "", {{clip, "卡扣", "K1", 0.25, 1}});
        put_bill(*db, 5, "2026-10-09", {}, "", {{{}, "", "", 1, 0}});
        // Negative quantity and amount reduce the sums: 张三 sells 58, not 68, and the bolts cost 4
        // less.
        put_bill(*db, 6, "2026-10-31", 7, "张三", {{bolt, "螺栓", "M8", -2, -10}});
        put_bill(*db, 7, "2026-11-01", 7, "张三", {{bolt, "螺栓", "M8", 100, 500}});                // out of range
        put_bill(*db, 404, "2026-10-10", 7, "张三", {{bolt, "螺栓", "M8", 9, 90}}, 0, false);        // bill gone

        const QVariantMap c = db->profit_ranking("2026-10-01", "2026-10-31", "customer", 20);
        QCOMPARE(c["count"].toLongLong(), 4);
        // 50 + 8 + 10 + 6 + 1 + 0 - 10 = 65. Bill 7 lies in November and the lines of 404 have no
        // bill, so their 500 and 90 are left out.
        QCOMPARE(c["total_amount"].toDouble(), 65.0);
        QCOMPARE(c["total_cost"].toDouble(), 21.63);   // 21.625 by the money rule, as a spreadsheet rounds
        // The profit is the difference of the rounded figures, 65.00 - 21.63 = 43.37. Rounding the
        // exact 43.375 on its own would give 43.38, and the three columns would no longer add up.
        QCOMPARE(c["total_profit"].toDouble(), 43.37);
        // The sales whose cost counts as missing: the 8 for nuts, whose cost price is 0. The empty
        // line of bill 5 has no cost either but adds nothing.
        QCOMPARE(c["missing_cost"].toDouble(), 8.0);
        const auto rows = c["rows"].toList();
        QStringList labels;
        for (const auto& r : rows)
            labels << r.toMap()["label"].toString();
        QCOMPARE(labels, (QStringList{"张三", "李四", "客户 #8", "未记录客户"}));
        const QVariantMap zhang = rows[0].toMap();
        QCOMPARE(zhang["quantity"].toDouble(), 14.0);
        QCOMPARE(zhang["amount"].toDouble(), 58.0);
        QCOMPARE(zhang["cost"].toDouble(), 19.0);
        QCOMPARE(zhang["profit"].toDouble(), 39.0);
        QCOMPARE(zhang["bills"].toLongLong(), 3);
        // 39 of 58 is 67.24 percent, given to one decimal. The cost behind it is 10 x 2 for bolts,
        // 2 x 1.5 for washers and -2 x 2 for the negative line, 19 in all.
        QCOMPARE(zhang["rate"].toDouble(), 67.2);
        QCOMPARE(zhang["model"].toString(), QString());
        const QVariantMap eight = rows[2].toMap();
        QCOMPARE(eight["cost"].toDouble(), 0.63);   // 0.625 by the money rule, never to even (0.62)
        QCOMPARE(eight["profit"].toDouble(), 0.37);
        QCOMPARE(eight["rate"].toDouble(), 37.0);
        QCOMPARE(rows[3].toMap()["rate"], QVariant());   // no sales amount, no margin

        const QVariantMap p = db->profit_ranking("2026-10-01", "2026-10-31", "product", 20);
        // Six groups: the linked bolts, the nuts, the washers, the bolt typed without product, the
        // clip and the line with no name at all.
        QCOMPARE(p["count"].toLongLong(), 6);
        QCOMPARE(p["total_amount"].toDouble(), 65.0);
        QCOMPARE(p["missing_cost"].toDouble(), 8.0);
        // The linked bolts gather bills 1 and 6: quantity 10 - 2 = 8, amount 50 - 10 = 40, cost 8
        // x 2 = 16, so the margin is 24 of 40, or 60 percent.
        const QVariantMap linked = p["rows"].toList()[0].toMap();
        QCOMPARE(linked["label"].toString(), QString("螺栓"));
        QCOMPARE(linked["quantity"].toDouble(), 8.0);
        QCOMPARE(linked["cost"].toDouble(), 16.0);
        QCOMPARE(linked["bills"].toLongLong(), 2);
        QCOMPARE(linked["rate"].toDouble(), 60.0);
        QCOMPARE(row_labelled(p, "垫片", "W8")["cost"].toDouble(), 3.0);     // the namesake's cost
        QCOMPARE(row_labelled(p, "螺母")["rate"].toDouble(), 100.0);         // cost 0 where the product says 0
        QCOMPARE(row_labelled(p, "未记录商品")["amount"].toDouble(), 0.0);
        int bolts = 0;   // the typed line without product is its own group
        for (const auto& r : p["rows"].toList())
            bolts += r.toMap()["label"].toString() == "螺栓";
        QCOMPARE(bolts, 2);
    }

    void ranking_labels_and_keys()
    {
        // The amounts 30, 20 and 10 fix the order of the rows, so the checks can go by position.
        // Product 5 is not stored and the printed name is blank, which leaves the id as the label.
        put_bill(*db, 1, "2026-10-05", 7, "", {{5, "  ", "M1 ", 1, 30}});
        put_bill(*db, 2, "2026-10-05", 7, "张三 ", {{{}, "", "", 1, 20}});
        put_bill(*db, 3, "2026-10-05", 7, "张三", {{{}, " 扳手 ", " X ", 1, 10}});
        const auto customers = db->profit_ranking("2026-10-01", "2026-10-31")["rows"].toList();
        QCOMPARE(customers.size(), 3);   // one id under three names: three groups
        QCOMPARE(customers[0].toMap()["label"].toString(), QString("客户 #7"));
        // "张三 " and "张三" show the same label but stay two groups: the trimming is for display,
        // while the grouping uses the name as stored.
        QCOMPARE(customers[1].toMap()["label"].toString(), QString("张三"));
        QCOMPARE(customers[2].toMap()["label"].toString(), QString("张三"));
        const auto products = db->profit_ranking("2026-10-01", "2026-10-31", "product")["rows"].toList();
        QCOMPARE(products[0].toMap()["label"].toString(), QString("商品 #5"));
        // The model keeps its spaces, unlike the label beside it.
        QCOMPARE(products[0].toMap()["model"].toString(), QString("M1 "));
        QCOMPARE(products[1].toMap()["label"].toString(), QString("未记录商品"));
        QCOMPARE(products[2].toMap()["label"].toString(), QString("扳手"));
        QCOMPARE(products[2].toMap()["model"].toString(), QString(" X "));
    }

    // By customer, each bill counts for the customer it belongs to by the one rule the statistics
    // and the receivables follow (customer_bills), under that customer's current name. Customers
    // as "id name"; bills as "customer id (or -), printed name, amount"; the rows as "label amount
    // bills", largest first.
    void ranking_by_whom_the_bills_belong_to_data()
    {
        QTest::addColumn<QStringList>("customers");
        QTest::addColumn<QStringList>("bills");
        QTest::addColumn<QStringList>("rows");
        // Customer 1 is gone and customer 2 has its name, so the 100 of the old id joins the 50 of
        // the new one.
        QTest::newRow("deleted and added again under the same name: one row")
            << QStringList{"2 回头客"} << QStringList{"1,回头客,100", "2,回头客,50"} << QStringList{"回头客 150 2"};
        QTest::newRow("renamed: one row under the current name")
            << QStringList{"3 新名"} << QStringList{"3,旧名,40", "3,新名,60"} << QStringList{"新名 100 2"};
        // The sign - stands for a bill without customer id; the test turns it into a null value.
        QTest::newRow("of no id, the name's customer")
            << QStringList{"2 回头客"} << QStringList{"-,回头客,5", "2,回头客,50"} << QStringList{"回头客 55 2"};
        // The bills of a customer gone go to the lowest id of the name, never to another namesake.
        QTest::newRow("two stored namesakes keep their own rows")
            << QStringList{"4 甲", "5 甲"} << QStringList{"5,甲,30", "9,甲,20", "4,甲,1"}
            << QStringList{"甲 30 1", "甲 21 2"};
        // With no stored customer of the name, ids stop mattering: the bill of id 6 and the bill
        // without id fall together, 10 + 5 = 15.
        QTest::newRow("a customer gone with no namesake: by the printed name")
            << QStringList{} << QStringList{"6,乙,10", "-,乙,5"} << QStringList{"乙 15 2"};
        // The printed " 丙" does not match the stored 丙, so the bill of the missing id 1 is not
        // handed to customer 2. Two rows result, and they look alike because labels are trimmed.
        QTest::newRow("names are compared as printed")
            << QStringList{"2 丙"} << QStringList{"1, 丙,10", "2,丙,5"} << QStringList{"丙 10 1", "丙 5 1"};
        // With neither a stored customer nor a printed name, the id is all that tells bills apart,
        // and a bill without even that goes to the group of unrecorded customers.
        QTest::newRow("printed without a name, no customer: apart by id")
            << QStringList{} << QStringList{"8,,7", "-,,3"} << QStringList{"客户 #8 7 1", "未记录客户 3 1"};
        // The current name decides even when it is empty: 旧名 on the first bill is not used, and
        // both bills come under the id, 7 + 2 = 9.
        QTest::newRow("a stored customer without a name: by its id")
            << QStringList{"8 "} << QStringList{"8,旧名,7", "8,,2"} << QStringList{"客户 #8 9 2"};
    }
    void ranking_by_whom_the_bills_belong_to()
    {
        QFETCH(QStringList, customers);
        QFETCH(QStringList, bills);
        QFETCH(QStringList, rows);
        qint64 id = 0;
        for (const QString& bill : bills) {
            // The split keeps empty fields and spaces. "8,,7" gives an empty name in the middle
            // and "1, 丙,10" keeps the space before the name, and both rows depend on that.
            const QStringList f = bill.split(QLatin1Char(','));
            put_bill(*db, ++id, "2026-10-05", f[0] == "-" ? QVariant() : QVariant(f[0].toLongLong()), f[1],
                     {{{}, "货", "", 1, f[2].toDouble()}});
        }
        // The part before the first space is the id and the rest is the name, so "8 " yields
        // customer 8 with an empty name.
        db->with_conn([&](Connection& c) {
            for (const QString& customer : customers)
                c.execute("INSERT INTO customers (id, name) VALUES (?, ?)",
                          {customer.section(QLatin1Char(' '), 0, 0).toLongLong(), customer.section(QLatin1Char(' '), 1)});
        });
        const QVariantMap r = db->profit_ranking("2026-10-01", "2026-10-31", "customer", 20);
        QStringList got;
        for (const QVariant& row : r["rows"].toList())
            got << QStringLiteral("%1 %2 %3")
                       .arg(row.toMap()["label"].toString())
                       .arg(row.toMap()["amount"].toDouble())
                       .arg(row.toMap()["bills"].toLongLong());
        QCOMPARE(got, rows);
        // The limit of 20 is above the number of rows in each case, so the count of groups and the
        // rows listed must agree.
        QCOMPARE(r["count"].toLongLong(), rows.size());
    }

    void ranking_limit_and_totals()
    {
        // Amounts of 1 to 80, one customer each, sum to 80 x 81 / 2 = 3240. The goods match no
        // product, so the whole sum also counts as sales of missing cost.
        for (int i = 1; i <= 80; ++i)
            put_bill(*db, i, "2026-10-05", i, QStringLiteral("客户%1").arg(i), {{{}, "货", "", 1, double(i)}});
        const QVariantMap r = db->profit_ranking("2026-10-01", "2026-10-31", "customer", 50);
        QCOMPARE(r["rows"].toList().size(), 50);
        // Count and totals cover all 80 customers although 50 rows are listed; the limit cuts the
        // list after the sums are made. The rows kept are the largest, 80 down to 31.
        QCOMPARE(r["count"].toLongLong(), 80);
        QCOMPARE(r["total_amount"].toDouble(), 3240.0);
        QCOMPARE(r["missing_cost"].toDouble(), 3240.0);
        QCOMPARE(r["rows"].toList()[0].toMap()["amount"].toDouble(), 80.0);
        QCOMPARE(r["rows"].toList()[49].toMap()["amount"].toDouble(), 31.0);
        // A limit of 0 or below still gives a row, not an empty list. All 80 bills sell the same
        // typed goods, which form a single group by product.
        for (const int limit : {0, -3})
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", "product", limit)["rows"].toList().size(), 1);
        const QVariantMap empty = db->profit_ranking("2025-01-01", "2025-12-31");
        QCOMPARE(empty["rows"].toList().size(), 0);
        for (const char* key : {"count", "total_amount", "total_cost", "total_profit", "missing_cost"})
            QCOMPARE(empty[key].toDouble(), 0.0);
    }

    void ranking_dates_compare_as_text()
    {
        // Odd dates of older files: compared as the database compares text, a bill of two dates
        // counted once per group.
        put_bill(*db, 1, "2026-10-5", 7, "甲", {{{}, "货", "", 1, 1}});      // after "2026-10-31" as text
        put_bill(*db, 2, "2026-10-05", 7, "甲", {{{}, "货", "", 1, 2}});
        put_bill(*db, 3, "", 7, "甲", {{{}, "货", "", 1, 4}});                // no date: in no range
        put_bill(*db, 4, "2026-10-06", 7, "甲", {{{}, "货", "", 1, 8}, {{}, "货", "", 1, 16}});
        // Moves one of bill 4's two lines to another day, so a bill has lines of two dates, and
        // adds a line whose bill 999 does not exist.
        db->with_conn([](Connection& c) {
            c.execute("UPDATE bill_items SET bill_date = '2026-10-20' WHERE bill_id = 4 AND amount = 16");
            c.execute("INSERT INTO bill_items (bill_id, name, model, quantity, amount, bill_date, customer_id, "
                      "customer_name) VALUES (999, '货', '', 1, 32, '2026-10-07', 7, '甲')");   // no such bill
        });
        const QVariantMap r = db->profit_ranking("2026-10-01", "2026-10-31");
        // 2 from bill 2 and 8 + 16 from bill 4, 26 in all. "2026-10-5" sorts after "2026-10-31"
        // because 5 is greater than 3 at the ninth character, and the 32 has no bill.
        QCOMPARE(r["total_amount"].toDouble(), 26.0);
        QCOMPARE(r["rows"].toList().value(0).toMap()["bills"].toLongLong(), 2);
        // Both ends of a range belong to it. The other line of bill 4 now has its own date, so 8
        // is counted and 16 is not.
        QCOMPARE(db->profit_ranking("2026-10-06", "2026-10-06")["total_amount"].toDouble(), 8.0);
        QCOMPARE(db->profit_ranking("2026-10-31", "2026-10-01")["count"].toLongLong(), 0);   // reversed: nothing
        QCOMPARE(db->profit_ranking("", "")["total_amount"].toDouble(), 4.0);                 // the empty date is text too
        // The tilde sorts after digits, so this range takes in every date here, the empty one
        // included: 1 + 2 + 4 + 8 + 16 = 31. The tests below use the same pair to mean everything.
        QCOMPARE(db->profit_ranking("", "~")["total_amount"].toDouble(), 31.0);
    }

    // The copy of the lines follows each change that can alter a figure: the lines of the bills
    // a change touched read again, every line costed again after a change to products, every
    // line read again after a change of the schema, kept otherwise. Each row changes the store
    // one way and names the figures that follow.
    void ranking_copy_follows_changes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("how");   // kept, costed, patched or read
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("cost");
        // The state each row starts from: 50 for bolts and 20 for washers make 70, and the costs
        // are 10 x 2 + 2 x 3 = 26.
        QTest::newRow("nothing") << "" << "kept" << 70.0 << 26.0;
        QTest::newRow("a payment on a bill") << "UPDATE bills SET received = 10, unpaid = 40 WHERE id = 1" << "kept"
                                             << 70.0 << 26.0;
        QTest::newRow("a stock count") << "UPDATE products SET stock = 99" << "kept" << 70.0 << 26.0;
        QTest::newRow("a line's unit and price") << "UPDATE bill_items SET unit = '箱', price = 3" << "kept" << 70.0
                                                 << 26.0;
        // Writing a value over itself must not count as a change, so the copy is neither patched
        // nor read.
        QTest::newRow("a line set to what it holds") << "UPDATE bill_items SET amount = amount" << "kept" << 70.0
                                                     << 26.0;
        QTest::newRow("an expense") << "INSERT INTO expenses (expense_date, category, amount) VALUES "
                                       "('2026-10-05', '房租', 5)"
                                    << "kept" << 70.0 << 26.0;
        // Product changes cost the lines again without reading them.
        QTest::newRow("a cost price") << "UPDATE products SET cost_price = '3' WHERE name = '螺栓'" << "costed" << 70.0
                                      << 36.0;
        // One bolt more on bill 2: 5 more in sales and 2 more in cost.
        QTest::newRow("a new line") << "INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, "
                                       "bill_date, customer_id, customer_name) VALUES (2, 1, '螺栓', '', 1, 5, "
                                       "'2026-10-06', 7, '张三')"
                                    << "patched" << 75.0 << 28.0;
        QTest::newRow("a line's amount") << "UPDATE bill_items SET amount = 60 WHERE amount = 50" << "patched" << 80.0
                                         << 26.0;
        QTest::newRow("a line's date") << "UPDATE bill_items SET bill_date = '2026-11-01' WHERE bill_id = 2" << "patched"
                                       << 50.0 << 20.0;
        QTest::newRow("a line deleted") << "DELETE FROM bill_items WHERE bill_id = 2" << "patched" << 50.0 << 20.0;
        // The lines stay in their table, but without their bill they no longer count, so the
        // result equals that of deleting the lines: 50 and 20.
        QTest::newRow("a bill deleted, its lines left") << "DELETE FROM bills WHERE id = 2" << "patched" << 50.0 << 20.0;
        // The washer adds 4 at a cost of 3. The handwritten goods add 6 and no cost, as nothing
        // matches them, giving 80 and 29. Product, customer and goods are all new to the copy,
        // which must still be patched.
        QTest::newRow("a new bill of new goods for a new customer")
            << "INSERT INTO bills (id, number, bill_date) VALUES (3, 'KD-3', '2026-10-07');"
               "INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, bill_date, customer_id, "
               "customer_name) VALUES (3, 3, '垫片', 'W8', 1, 4, '2026-10-07', 9, '王五'), "
               "(3, NULL, '手写货', 'X', 1, 6, '2026-10-07', 9, '王五')"
            << "patched" << 80.0 << 29.0;
        // The line keeps pointing at the deleted product 1, so name and model lead to product 2 at
        // 0.5: 10 x 0.5 + 6 = 11.
        QTest::newRow("a product deleted: its namesake's cost") << "DELETE FROM products WHERE id = 1" << "costed"
                                                               << 70.0 << 11.0;
        QTest::newRow("the namesake renamed too: no cost") << "DELETE FROM products WHERE id = 1; "
                                                              "UPDATE products SET model = 'M9' WHERE id = 2"
                                                           << "costed" << 70.0 << 6.0;
        // Two kinds of change between two rankings: the sales rise by 10 and the bolts cost 10 x 3
        // + 6 = 36. This has to end in a single patch and no full read.
        QTest::newRow("lines and costs at once") << "UPDATE bill_items SET amount = 60 WHERE amount = 50;"
                                                    "UPDATE products SET cost_price = '3' WHERE name = '螺栓'"
                                                 << "patched" << 80.0 << 36.0;
        // The table ends under its old name with its old data, but the schema was changed twice,
        // and a changed schema means the copy can no longer be relied on.
        QTest::newRow("a table renamed back") << "ALTER TABLE products RENAME TO p2; ALTER TABLE p2 RENAME TO products"
                                              << "read" << 70.0 << 26.0;
    }
    void ranking_copy_follows_changes()
    {
        QFETCH(QString, change);
        QFETCH(QString, how);
        QFETCH(double, amount);
        QFETCH(double, cost);
        const qint64 bolt = add_product(*db, "螺栓", "", 0, "2.00");   // id 1
        add_product(*db, "垫片", "", 0, "0.5");                         // id 2: the bolt's namesake below
        add_product(*db, "垫片", "W8", 0, "9");                         // id 3
        put_bill(*db, 1, "2026-10-05", 7, "张三", {{bolt, "螺栓", "", 10, 50}});
        put_bill(*db, 2, "2026-10-06", 8, "李四", {{3, "垫片", "W8", 2, 20}});
        db->with_conn([](Connection& c) { c.execute("UPDATE products SET name = '螺栓' WHERE id = 2"); });
        // Bolt: 10 x 2 = 20 (once the bolt is gone, its namesake's 0.5); the washer: 2 x 9 = 18.
        const QVariantMap first = db->profit_ranking("2026-10-01", "2026-10-31", "product");
        QCOMPARE(first["total_cost"].toDouble(), 38.0);
        // Brings the washers to 2 x 3 = 6 and the total cost to 26. The copy thus already follows
        // a cost change before the counters are noted.
        db->with_conn([](Connection& c) { c.execute("UPDATE products SET cost_price = '3' WHERE id = 3"); });
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", "customer")["total_cost"].toDouble(), 26.0);

        // Noted after the first rankings, so the differences below count what the row's change
        // alone caused.
        const int reads = db->ranking_cache().reads(), patches = db->ranking_cache().patches();
        if (!change.isEmpty())
            run_sql(db->db_file, change);
        const QVariantMap r = db->profit_ranking("2026-10-01", "2026-10-31", "product");
        // The counters tell full reads and patches apart, but costing again moves neither; for
        // rows marked "costed" the cost figure below shows that it took place.
        QCOMPARE(db->ranking_cache().reads() - reads, how == "read" ? 1 : 0);
        QCOMPARE(db->ranking_cache().patches() - patches, how == "patched" ? 1 : 0);
        QCOMPARE(r["total_amount"].toDouble(), amount);
        QCOMPARE(r["total_cost"].toDouble(), cost);
        QCOMPARE(r, fresh_ranking("2026-10-01", "2026-10-31", "product", 20));
        db->profit_ranking("2026-01-01", "2026-12-31", "customer");   // another range, the same copy
        QCOMPARE(db->ranking_cache().reads() - reads, how == "read" ? 1 : 0);
        QCOMPARE(db->ranking_cache().patches() - patches, how == "patched" ? 1 : 0);
    }

    void ranking_copy_follows_a_file_put_in_place()
    {
        // A restore renames another file into place: a copy of this one with other lines, whose
        // change log stands where this one's does.
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        put_bill(*db, 1, "2026-10-05", 7, "张三", {{bolt, "螺栓", "M8", 10, 50}});
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 50.0);
        const QString other = db->db_file + ".other";
        // VACUUM INTO writes a complete second database with the same schema and the same log
        // entries, while the first stays in use.
        run_sql(db->db_file, QStringLiteral("VACUUM INTO '%1'").arg(other));
        // The change of amount is logged in the other file as well, so its last entry is removed
        // again. The lines then differ while the log gives no sign of it.
        run_sql(other, "UPDATE bill_items SET amount = 70; DELETE FROM sales_log WHERE seq = "
                       "(SELECT MAX(seq) FROM sales_log)");
        const auto state = [](const QString& file) {
            return query_rows(file, "SELECT products, log_floor, (SELECT MAX(seq) FROM sales_log) AS latest "
                                    "FROM sales_changes");
        };
        // Makes sure of the premise: counter, floor and latest number agree, so nothing in the log
        // can reveal the exchange, and the ranking must notice the file itself.
        QCOMPARE(state(other), state(db->db_file));
        QVERIFY(QFile::remove(db->db_file));
        QVERIFY(QFile::rename(other, db->db_file));
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 70.0);
    }

    // The copy goes on only with the very file it followed. Another file in its place (here a copy
    // taken earlier, written over this one by a second program: the same inode, schema and log
    // numbers, and the log grown past what the copy took in), or a second program writing with
    // its triggers switched off (nothing logged), has it read every line again.
    void ranking_copy_is_dropped_unless_the_file_is_the_one_followed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("an earlier copy written over the file") << "copy over";
        QTest::newRow("bills written with the triggers off") << "triggers off";
        QTest::newRow("lines and a cost changed with the triggers off") << "triggers off, changes";
        // The program's own commits after the other program's hide none of them.
        QTest::newRow("triggers off, then one own expense") << "triggers off, changes, own expense";
        QTest::newRow("triggers off, then own writes of every kind") << "triggers off, changes, own writes";
    }
    void ranking_copy_is_dropped_unless_the_file_is_the_one_followed()
    {
        QFETCH(QString, how);
        // .dbconfig enable_trigger is a command of the shell and acts on the shell's own
        // connection, so these cases need the real program.
        if (QStandardPaths::findExecutable("sqlite3").isEmpty())
            QSKIP("the sqlite3 shell (Debian package sqlite3) is missing: no second program to write with");
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        for (int b = 1; b <= 5; ++b)
            put_bill(*db, b, "2026-10-05", b, QStringLiteral("客户%1").arg(b), {{bolt, "螺栓", "M8", 1, 10}});
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["count"].toLongLong(), 5);
        const QString earlier = db->db_file + ".earlier";
        if (how == "copy over") {
            // Commits may still sit in the write-ahead log. TRUNCATE moves them into the main file
            // and empties the log, so copying the main file alone gets everything.
            query_value(db->db_file, "PRAGMA wal_checkpoint(TRUNCATE)");
            QVERIFY(QFile::copy(db->db_file, earlier));
            // 25 bills the earlier copy has not, followed by the copy.
            for (int b = 6; b <= 30; ++b)
                put_bill(*db, b, "2026-10-06", 100 + b, QStringLiteral("新客户%1").arg(b), {{bolt, "螺栓", "M8", 1, 10}});
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["count"].toLongLong(), 30);
            query_value(db->db_file, "PRAGMA wal_checkpoint(TRUNCATE)");
            // cp writes into the existing file and keeps its inode, unlike a rename. The store's
            // connection stays open on the same file, whose content has gone back to 5 bills.
            QCOMPARE(QProcess::execute("cp", {earlier, db->db_file}), 0);
            // More bills in the file now in place than the copy took in, in its own numbers.
            for (int b = 31; b <= 70; ++b)
                put_bill(*db, b, "2026-10-07", 1 + b % 5, QStringLiteral("客户%1").arg(1 + b % 5), {{bolt, "螺栓", "M8", 1, 10}});
        } else if (how == "triggers off") {
            QString sql = ".dbconfig enable_trigger off\n";
            // A hundred bills with one line each, none of them logged. Nothing but the file's own
            // state can tell the store that they exist.
            for (int b = 6; b <= 105; ++b)
                sql += QStringLiteral("INSERT INTO bills (id, number, bill_date) VALUES (%1, 'KD-%1', '2026-10-08');"
                                      "INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, bill_date, "
                                      "customer_id, customer_name) VALUES (%1, %2, '螺栓', 'M8', 1, 10, '2026-10-08', %1, '外来%1');\n")
                           .arg(b)
                           .arg(bolt);
            QVERIFY(run_sql_in_shell(db->db_file, sql));
            // Checks that the shell really wrote its rows: 5 from before and 100 new.
            QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM bills").toInt(), 105);
        } else {
            QVERIFY(run_sql_in_shell(db->db_file, ".dbconfig enable_trigger off\n"
                                                  "UPDATE bill_items SET amount = 70 WHERE bill_id = 1;"
                                                  "UPDATE products SET cost_price = '9' WHERE id = 1"));
        }
        // These writes come after the foreign ones and are logged normally. If the store took the
        // file as its own again after them, the unlogged changes would stay hidden in the copy.
        if (how.endsWith("own expense")) {
            db->add_expense("2026-10-09", "房租", 100, "");
        } else if (how.endsWith("own writes")) {
            db->add_expense("2026-10-09", "房租", 100, "");
            put_bill(*db, 200, "2026-10-09", 2, "客户2", {{bolt, "螺栓", "M8", 2, 30}});
            add_product(*db, "垫片", "D1", 0, "0.50");
        }
        // The limit of 200 is above the number of customers in every case, so no row is cut off
        // and each difference shows.
        for (const char* by : {"customer", "product"})
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", by, 200), fresh_ranking("2026-10-01", "2026-10-31", by, 200));
        // And still after a snapshot of the data (the log checkpointed into the file, a copy of
        // it made) and a ranking of another range.
        query_value(db->db_file, "PRAGMA wal_checkpoint(TRUNCATE)");
        // Run on the store's own connection, as a snapshot of the data would be. Together with the
        // checkpoint it touches the file without changing a line, which must not make a stale copy
        // look current.
        db->with_conn([&](Connection& c) { c.exec("VACUUM INTO '" + db->db_file + ".snapshot'"); });
        db->profit_ranking("2026-01-01", "2026-12-31", "customer", 5);
        for (const char* by : {"customer", "product"})
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", by, 200), fresh_ranking("2026-10-01", "2026-10-31", by, 200));
    }

    // Commits of the program itself are told from another program's however many of each come
    // between two rankings: the copy is brought up to date from the log, not read again.
    void ranking_copy_patched_after_own_commits()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        put_bill(*db, 1, "2026-10-05", 1, "客户1", {{bolt, "螺栓", "M8", 1, 10}});
        db->profit_ranking("2026-10-01", "2026-10-31");
        // Taken after the first ranking, so the one full read that creates the copy is not
        // counted.
        const int reads = db->ranking_cache().reads();
        for (int round = 0; round < 3; ++round) {
            for (int b = 0; b < 3; ++b)
                put_bill(*db, 10 + round * 3 + b, "2026-10-06", 2, "客户2", {{bolt, "螺栓", "M8", 1, 5}});
            // A commit that logs nothing for the ranking. It mixes with the three bills of each
            // round, so the number of own commits and the number of logged changes differ.
            db->add_expense("2026-10-09", "房租", 100, "");
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31"), fresh_ranking("2026-10-01", "2026-10-31", "customer"));
        }
        QCOMPARE(db->ranking_cache().reads(), reads);
    }

    // Restores of the program: the file each one puts in place is another than the one followed,
    // whatever inode it gets; its log is set up as the program's own.
    void ranking_after_restores_in_a_row()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        put_bill(*db, 1, "2026-10-05", 1, "客户1", {{bolt, "螺栓", "M8", 1, 10}});
        QVERIFY(db->profit_ranking("2026-10-01", "2026-10-31")["count"].toLongLong() == 1);
        const QString backups = make_temp_dir("backups");
        // The store's files copied and put in place as a restore does: beside, then renamed over
        // (the restore through the backup service is tested with the service).
        QStringList copies;
        for (int round = 0; round < 2; ++round) {
            // Without the checkpoint the copied main file could lack the latest bills, which may
            // still be in the write-ahead log.
            query_value(db->db_file, "PRAGMA wal_checkpoint(TRUNCATE)");
            copies << backups + QStringLiteral("/%1.db").arg(round);
            QVERIFY(QFile::copy(db->db_file, copies.last()));
            // Round 0 adds bills 2 to 25 and round 1 bills 102 to 125, each after its copy was
            // made. The first copy therefore holds one bill and the second 25, and both are behind
            // the store when put in place.
            for (int b = 2; b <= 25; ++b)
                put_bill(*db, 100 * round + b, "2026-10-06", 100 * round + b, QStringLiteral("客户%1").arg(100 * round + b),
                         {{bolt, "螺栓", "M8", 1, 10}});
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", "customer", 200),
                     fresh_ranking("2026-10-01", "2026-10-31", "customer", 200));
        }
        for (const QString& copy : std::as_const(copies)) {
            const QString staged = db->db_file + ".staged";
            QVERIFY(QFile::copy(copy, staged));
            {
                // The block closes this connection before the file is moved. The log is prepared
                // on the staged file, so the file arrives with one of its own.
                Connection c = Connection::open(staged);
                ranking_lines::ensure_change_log(c);
                c.commit();
            }
            query_value(db->db_file, "PRAGMA wal_checkpoint(TRUNCATE)");
            // The side files belong to the database being replaced. Left behind, they could be
            // applied to the new file of the same name.
            QFile::remove(db->db_file + "-wal");
            QFile::remove(db->db_file + "-shm");
            // std::rename replaces an existing file in one step, which QFile::rename refuses to
            // do.
            QCOMPARE(std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(db->db_file).constData()), 0);
            // A write of the program's own before the first ranking, so the new file's log already
            // moves on by the time the copy is compared with it.
            put_bill(*db, 900, "2026-10-09", 900, "客户900", {{bolt, "螺栓", "M8", 1, 10}});
            for (const char* by : {"customer", "product"})
                QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", by, 200), fresh_ranking("2026-10-01", "2026-10-31", by, 200));
            db->with_conn([](Connection& c) { c.execute("DELETE FROM bills WHERE id = 900"); });
        }
    }

    // The log stays short however long the program runs, and a copy that keeps up with it is
    // brought up to date from it all along, never read again.
    void change_log_trimmed_while_running()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        put_bill(*db, 1, "2026-10-05", 1, "客户1", {{bolt, "螺栓", "M8", 1, 10}});
        db->profit_ranking("2026-10-01", "2026-10-31");
        const int reads = db->ranking_cache().reads(), patches = db->ranking_cache().patches();
        qint64 next = 2;
        // Twelve rounds put in 12,000 lines, enough to pass the length at which the log is cut,
        // while the ranking after each round keeps the copy close behind.
        for (int round = 0; round < 12; ++round) {
            QList<Line> lines;
            for (int i = 0; i < 1000; ++i)
                lines.append({bolt, "螺栓", "M8", 1, double(i % 7)});
            put_bill(*db, next++, "2026-10-06", round, QStringLiteral("客户%1").arg(round), lines);
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", "customer", 50),
                     fresh_ranking("2026-10-01", "2026-10-31", "customer", 50));
        }
        QCOMPARE(db->ranking_cache().reads(), reads);
        // One patch for each of the twelve rankings and, by the check above, no full read: the
        // trimming must not remove entries that a copy following closely still needs.
        QCOMPARE(db->ranking_cache().patches(), patches + 12);
        // The bound is 8192 + 2048 = 10240 entries. With an entry for each of the 12,000 lines, an
        // untrimmed log would be longer.
        QVERIFY2(query_value(db->db_file, "SELECT COUNT(*) FROM sales_log").toInt() <= 8192 + 2048,
                 qPrintable(query_value(db->db_file, "SELECT COUNT(*) FROM sales_log").toString()));
        // A copy far behind the log reads everything again, and is right.
        for (int round = 0; round < 11; ++round) {
            // Eleven rounds of 1000 lines with no ranking between them. That is more than the log
            // holds, so entries the copy has not taken in are already gone.
            QList<Line> lines;
            for (int i = 0; i < 1000; ++i)
                lines.append({{}, "手写", "", 1, 1});
            put_bill(*db, next++, "2026-10-07", 50, "客户50", lines);
        }
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", "product", 50), fresh_ranking("2026-10-01", "2026-10-31", "product", 50));
        // One full read for all eleven rounds: the gap in the log is noticed, and the remaining
        // entries are not applied to an outdated copy.
        QCOMPARE(db->ranking_cache().reads(), reads + 1);
    }

    // An earlier build opening the file in between makes its own log again and puts its triggers
    // in the place of this build's of the same names: every write it makes still goes through
    // (none of this build's other triggers writes where that build reads), and this build, opening
    // the file again, follows it as before.
    void an_earlier_build_opening_the_file_between()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        put_bill(*db, 1, "2026-10-05", 1, "客户1", {{bolt, "螺栓", "M8", 1, 10}});
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["count"].toLongLong(), 1);
        // What that build makes on open: its log, and its triggers under the shared names.
        QString earlier = "CREATE TABLE sales_change_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, bill_id INTEGER);";
        for (const char* name : {"items_insert", "items_delete", "items_update", "items_conflict_insert",
                                 "items_conflict_update", "bills_insert", "bills_delete", "bills_update",
                                 "bills_conflict_insert", "bills_conflict_update", "products_insert", "products_delete",
                                 "products_update"}) {
            // The table comes from the trigger's name: items_... belongs to bill_items, otherwise
            // the part before the first underscore is the table, bills or products.
            const QString table = QString(name).startsWith("items") ? "bill_items" : QString(name).section('_', 0, 0);
            // The earlier triggers note that something changed without saying which bill, and
            // write into their own table, not into sales_log.
            const QString body = table == "products" ? "UPDATE sales_changes SET products = products + 1 WHERE id = 1;"
                                                     : "INSERT INTO sales_change_log (bill_id) VALUES (NULL);";
            // DROP TRIGGER without IF EXISTS fails if a name is unknown, so the list must match
            // the triggers the store makes.
            earlier += QStringLiteral("DROP TRIGGER trg_sales_log_%1; CREATE TRIGGER trg_sales_log_%1 AFTER %2 ON %3 BEGIN %4 END;")
                           .arg(name, QString(name).contains("insert") ? "INSERT" : QString(name).contains("delete") ? "DELETE" : "UPDATE",
                                table, body);
        }
        run_sql(db->db_file, earlier);
        // Its writes, every form of them.
        run_sql(db->db_file, "INSERT INTO products (name, model, cost_price) VALUES ('垫片', 'W8', '1');"
                             "INSERT OR REPLACE INTO products (name, model, cost_price) VALUES ('新垫片', 'W8', '2');"
                             "UPDATE products SET model = 'W9', cost_price = '3' WHERE model = 'W8';"
                             "INSERT INTO bills (id, number, bill_date) VALUES (2, 'KD-2', '2026-10-06');"
                             "INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, bill_date, customer_id, "
                             "customer_name) VALUES (2, 1, '螺栓', 'M8', 2, 30, '2026-10-06', 2, '客户2');"
                             "UPDATE bill_items SET amount = 40 WHERE bill_id = 2; DELETE FROM bills WHERE id = 1;");
        // A second store on the same folder while the first stays open. Opening it is what sets
        // the log up again.
        SQLiteManager again(db->base_dir);
        // The earlier build's table is gone after the opening; no row found gives an invalid
        // variant.
        QVERIFY(!query_value(db->db_file, "SELECT 1 FROM sqlite_master WHERE name = 'sales_change_log'").isValid());
        for (const char* by : {"customer", "product"})
            QCOMPARE(again.profit_ranking("2026-10-01", "2026-10-31", by, 50), fresh_ranking("2026-10-01", "2026-10-31", by, 50));
        put_bill(again, 3, "2026-10-07", 3, "客户3", {{bolt, "螺栓", "M8", 1, 5}});
        QCOMPARE(again.profit_ranking("2026-10-01", "2026-10-31", "customer", 50), fresh_ranking("2026-10-01", "2026-10-31", "customer", 50));
        // The bill added through the reopened store was taken from the log, so the new triggers
        // work and the copy does not depend on full reads.
        QVERIFY(again.ranking_cache().patches() >= 1);
    }

    // What an earlier build or a second program left in place of the log is made anew on open;
    // the entries of the earlier run are dropped, and a copy made before reads everything again.
    void a_log_of_another_shape_is_made_anew_data()
    {
        QTest::addColumn<QString>("left");
        // Each row damages one part: the counter, the log, both, or a trigger. The last one adds a
        // trigger of another name that would fail or count in vain if it were left in place.
        QTest::newRow("a counter of another shape")
            << "DROP TABLE sales_changes; CREATE TABLE sales_changes (id INTEGER PRIMARY KEY, n INTEGER)";
        QTest::newRow("a log of another shape") << "DROP TABLE sales_log; CREATE TABLE sales_log (x)";
        QTest::newRow("no log at all") << "DROP TABLE sales_log; DROP TABLE sales_changes";
        QTest::newRow("a trigger with another body")
            << "DROP TRIGGER trg_sales_log_items_insert; CREATE TRIGGER trg_sales_log_items_insert AFTER INSERT ON "
               "bill_items BEGIN SELECT 1; END";
        QTest::newRow("a counter and triggers of an earlier build")
            << "DROP TABLE sales_changes; CREATE TABLE sales_changes (id INTEGER PRIMARY KEY CHECK (id = 1), lines "
               "INTEGER NOT NULL DEFAULT 0, products INTEGER NOT NULL DEFAULT 0); INSERT INTO sales_changes (id) "
               "VALUES (1); CREATE TRIGGER trg_sales_changes_bill_items_insert AFTER INSERT ON bill_items BEGIN "
               "UPDATE sales_changes SET lines = lines + 1 WHERE id = 1; END";
    }
    void a_log_of_another_shape_is_made_anew()
    {
        QFETCH(QString, left);
        put_bill(*db, 1, "2026-10-05", 7, "张三", {{{}, "货", "", 1, 50}});
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 50.0);
        {
            // While the log is incomplete the store warns, and the guard names that warning as
            // expected. It ends with the block, before the store is opened again and the log is
            // whole.
            ExpectedWarnings incomplete({"触发器不完整"});
            run_sql(db->db_file, left);
            // The copy made before: the schema changed, so it reads everything (and trusts nothing
            // while the log is not as the store makes it).
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 50.0);
        }
        SQLiteManager again(db->base_dir);
        // Triggers under the old prefix must go too, not just those under names the store uses
        // now.
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'trg_sales_changes_%'")
                     .toLongLong(),
                 0);
        // The first bill was logged before the damage. An empty log shows that numbering starts
        // over and old entries are not carried along.
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM sales_log").toLongLong(), 0);
        put_bill(again, 2, "2026-10-06", 7, "张三", {{{}, "货", "", 1, 20}});
        QCOMPARE(again.profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 70.0);
        // The first ranking of the new store has made its copy by now, so the next bill must
        // arrive as exactly one patch.
        const int patches = again.ranking_cache().patches();
        put_bill(again, 3, "2026-10-07", 7, "张三", {{{}, "货", "", 1, 5}});
        QCOMPARE(again.profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 75.0);
        QCOMPARE(again.ranking_cache().patches(), patches + 1);
        // The first store's copy was made before the log was started over: it reads everything.
        put_bill(*db, 4, "2026-10-08", 7, "张三", {{{}, "货", "", 1, 1}});
        // 50 + 20 + 5 + 1 = 76. Two of these bills were written through the other store, after the
        // log this copy had followed was replaced.
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 76.0);
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31"), fresh_ranking("2026-10-01", "2026-10-31", "customer", 20));
    }

    // Every form a statement may take, by this program or by a second one on the folder (the
    // sqlite3 shell: recursive triggers off, so a REPLACE removes the rows in its way without a
    // delete trigger): the copy gives what a fresh read of the lines gives.
    void ranking_copy_sees_every_statement_form_data()
    {
        QTest::addColumn<QString>("statement");
        // rowid is another name for an integer primary key, so the id changes although the
        // statement does not mention it. The lines of bill 2 are then left without a bill and
        // their 20 drops out.
        QTest::newRow("a bill's id changed naming rowid") << "UPDATE bills SET rowid = 900 WHERE id = 2";
        // Works both ways at once: the lines of bill 2 lose their bill, and the lines already
        // stored under 901 gain one, so 20 leaves the ranking and 30 enters it.
        QTest::newRow("a bill's id changed to that of left lines") << "UPDATE bills SET rowid = 901 WHERE id = 2";
        QTest::newRow("a product's id changed naming rowid") << "UPDATE products SET rowid = 77 WHERE id = 1";
        // The new bill takes the number but gets a new id, so the old bill's lines stay behind
        // without a bill.
        QTest::newRow("a REPLACE on a bill number removes that bill")
            << "INSERT OR REPLACE INTO bills (number, bill_date) VALUES ('KD-2', '2026-10-06')";
        // The id is the same, so the lines of bill 2 count as before once the new row stands in
        // place of the old.
        QTest::newRow("a REPLACE on a bill id removes that bill")
            << "REPLACE INTO bills (id, number, bill_date) VALUES (2, 'KD-20', '2026-10-06')";
        QTest::newRow("a REPLACE on a line id removes that line")
            << "INSERT OR REPLACE INTO bill_items (id, bill_id, name, model, quantity, amount, bill_date, "
               "customer_id, customer_name) VALUES ((SELECT id FROM bill_items WHERE bill_id = 2), 1, '货', '', 1, 3, "
               "'2026-10-05', 7, '张三')";
        QTest::newRow("a line's id changed") << "UPDATE bill_items SET id = 500 WHERE id = (SELECT MIN(id) FROM bill_items WHERE bill_id = 1)";
        // Bill 1 has two lines and both are given the same id. The first pushes out the line of
        // bill 2, the second pushes out the first, and one line is left of three.
        QTest::newRow("a line's id taken over from another line")
            << "UPDATE OR REPLACE bill_items SET id = (SELECT id FROM bill_items WHERE bill_id = 2) WHERE bill_id = 1";
        QTest::newRow("a bill's number taken over from another bill")
            << "UPDATE OR REPLACE bills SET number = 'KD-2' WHERE id = 1";
        // The new product shares the model W8 with product 3, which is removed, and the washer
        // lines lose the cost of 9 that came from it.
        QTest::newRow("a REPLACE on a merchant code removes that product")
            << "INSERT OR REPLACE INTO products (name, model, cost_price) VALUES ('别的', 'W8', '4')";
        QTest::newRow("with recursive triggers on")
            << "PRAGMA recursive_triggers = ON; INSERT OR REPLACE INTO bills (number, bill_date) VALUES ('KD-1', "
               "'2026-10-05')";
        // The insert meets an existing id and becomes an update, so the amount ends at 99 and not
        // at the 1 given in the insert.
        QTest::newRow("an upsert") << "INSERT INTO bill_items (id, bill_id, amount) VALUES ((SELECT id FROM bill_items "
                                      "WHERE bill_id = 2), 2, 1) ON CONFLICT (id) DO UPDATE SET amount = 99";
        // The update is not logged because its trigger is gone. The changed schema is the sign
        // that the log can no longer be relied on.
        QTest::newRow("a trigger dropped, then what it saw")
            << "DROP TRIGGER trg_sales_log_items_update; UPDATE bill_items SET amount = 99 WHERE bill_id = 2";
        QTest::newRow("a unique index the log cannot see, then a REPLACE on it")
            << "UPDATE bills SET remark = 'r' || id; CREATE UNIQUE INDEX u ON bills(remark);"
               "INSERT OR REPLACE INTO bills (number, bill_date, remark) VALUES ('KD-9', '2026-10-05', 'r2')";
    }
    void ranking_copy_sees_every_statement_form()
    {
        QFETCH(QString, statement);
        const qint64 bolt = add_product(*db, "螺栓", "", 0, "2.00");   // id 1
        add_product(*db, "螺栓", "B", 0, "0.5");
        add_product(*db, "垫片", "W8", 0, "9");                         // id 3
        put_bill(*db, 1, "2026-10-05", 7, "张三", {{bolt, "螺栓", "", 10, 50}, {{}, "货", "", 2, 4}});
        put_bill(*db, 2, "2026-10-06", 8, "李四", {{3, "垫片", "W8", 2, 20}});
        put_bill(*db, 901, "2026-10-07", 9, "王五", {{3, "垫片", "W8", 1, 30}}, 0, false);   // lines without bill
        // Makes the copy before the statement runs; without it the ranking below would be a first
        // read and would show nothing about following changes.
        QCOMPARE(db->profit_ranking("", "~", "product", 50), fresh_ranking("", "~", "product"));
        // Some rows drop a trigger or add a unique index and so bring the store's warning about
        // incomplete triggers.
        ExpectedWarnings incomplete({"触发器不完整"});
        QVERIFY(run_sql_in_shell(db->db_file, statement));
        for (const char* by : {"customer", "product"})
            QCOMPARE(db->profit_ranking("", "~", by, 50), fresh_ranking("", "~", by));
        // And the next change after it.
        QVERIFY(run_sql_in_shell(db->db_file, "UPDATE bill_items SET amount = amount + 1"));
        for (const char* by : {"customer", "product"})
            QCOMPARE(db->profit_ranking("", "~", by, 50), fresh_ranking("", "~", by));
    }

    // Seeded random changes through the store, through plain SQL on another connection and
    // through a second program: after each one the ranking from the copy equals the ranking of
    // a fresh read of the lines, for every range and grouping checked.
    void ranking_copy_equals_a_fresh_read_after_random_changes()
    {
        // A fixed seed makes a failing step come up again on the next run with the same standard
        // library.
        std::mt19937 rng(20260318);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // 0 to 400 days from the start of 2026 reach into February 2027, so each of the ranges
        // below has bills and the narrow ones leave many out.
        const auto date = [&] { return QDate(2026, 1, 1).addDays(pick(0, 400)).toString("yyyy-MM-dd"); };
        // Every fourth product has a cost of 0, and names repeat after nine while models do not,
        // so missing costs and shared names both occur.
        for (int p = 1; p <= 12; ++p)
            add_product(*db, QStringLiteral("货%1").arg(p % 9), QStringLiteral("M%1").arg(p), 0,
                        p % 4 == 0 ? QStringLiteral("0") : QString::number(pick(1, 900) / 100.0));
        // Every third bill has a line without product id, which makes its cost depend on name and
        // model.
        for (int b = 1; b <= 40; ++b)
            save_bill(*db, date(), QStringLiteral("客户%1").arg(pick(1, 6)),
                      {line(QStringLiteral("货%1").arg(b % 9), QStringLiteral("M%1").arg(b % 12 + 1), pick(1, 999) / 10.0,
                            pick(1, 9), b % 3 ? std::optional<qint64>(b % 12 + 1) : std::nullopt)});
        const QList<std::pair<QString, QString>> ranges{{"", "~"}, {"2026-01-01", "2026-12-31"},
                                                        {"2026-03-01", "2026-03-31"}, {"2027-01-01", "2027-02-04"}};
        // A random row of a table, by position among its ids.
        const auto some = [&](const QString& table) {
            const QList<QVariantMap> ids = query_rows(db->db_file, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
            // An empty table gives id 1; the statement built with it then simply matches no row.
            return ids.isEmpty() ? qint64(1) : ids.at(pick(0, int(ids.size()) - 1)).value("id").toLongLong();
        };
        // The statements plain SQL and the second program take, one drawn at a time.
        const auto statement = [&]() -> QString {
            const qint64 bill = some("bills"), item = some("bill_items"), product = some("products");
            switch (pick(0, 16)) {
            case 0: return QStringLiteral("UPDATE bill_items SET amount = %1, quantity = %2 WHERE id = %3")
                        .arg(pick(1, 9999) / 100.0).arg(pick(1, 20)).arg(item);
            case 1: return QStringLiteral("UPDATE bill_items SET bill_date = '%1' WHERE bill_id = %2").arg(date()).arg(bill);
            case 2: return QStringLiteral("UPDATE bill_items SET customer_id = %1, customer_name = '客户%1' WHERE id = %2")
                        .arg(pick(1, 8)).arg(item);
            case 3: return QStringLiteral("UPDATE bill_items SET product_id = %1 WHERE id = %2").arg(product).arg(item);
            case 4: return QStringLiteral("DELETE FROM bill_items WHERE id = %1").arg(item);
            case 5: return QStringLiteral("DELETE FROM bills WHERE id = %1").arg(bill);
            // One time in four the line is put under an id 1000 higher, where usually no bill
            // exists. The next case can move a bill to such an id and bring those lines back into
            // the ranking.
            case 6: return QStringLiteral("INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, "
                                          "bill_date, customer_id, customer_name) VALUES (%1, %2, '货1', 'M2', 1, %3, "
                                          "'%4', 3, '客户3')")
                        .arg(pick(0, 3) ? bill : bill + 1000).arg(product).arg(pick(1, 999)).arg(date());
            case 7: return QStringLiteral("UPDATE bills SET rowid = %1 WHERE id = %2").arg(pick(0, 1) ? bill + 1000 : bill + 500).arg(bill);
            case 8: return QStringLiteral("UPDATE products SET rowid = %1 WHERE id = %2").arg(product + 100).arg(product);
            case 9: return QStringLiteral("INSERT OR REPLACE INTO bills (number, bill_date) SELECT number, bill_date "
                                          "FROM bills WHERE id = %1").arg(bill);
            case 10: return QStringLiteral("INSERT OR REPLACE INTO bill_items (id, bill_id, name, model, quantity, amount, "
                                           "bill_date, customer_id, customer_name) VALUES (%1, %2, '货3', '', 2, %3, '%4', "
                                           "4, '客户4')")
                         .arg(item).arg(bill).arg(pick(1, 999)).arg(date());
            // Both ids are drawn apart and may be the same, in which case nothing changes;
            // otherwise one line takes the other's id and removes it.
            case 11: return QStringLiteral("UPDATE OR REPLACE bill_items SET id = %1 WHERE id = %2").arg(item).arg(some("bill_items"));
            case 12: return QStringLiteral("UPDATE OR REPLACE bills SET number = (SELECT number FROM bills WHERE id = %1) "
                                           "WHERE id = %2").arg(bill).arg(some("bills"));
            case 13: return QStringLiteral("UPDATE products SET cost_price = '%1' WHERE id = %2").arg(pick(0, 900) / 100.0).arg(product);
            case 14: return QStringLiteral("INSERT OR REPLACE INTO products (name, model, cost_price) VALUES ('货%1', 'M%2', '%3')")
                         .arg(pick(0, 8)).arg(pick(1, 14)).arg(pick(0, 900) / 100.0);
            case 15: return QStringLiteral("UPDATE bill_items SET id = id + 10000 WHERE id = %1").arg(item);
            default: return QStringLiteral("UPDATE bills SET received = total_amount WHERE id = %1").arg(bill);
            }
        };
        QStringList stale;
        for (int step = 0; step < 300; ++step) {
            QString what;
            // Out of ten draws three go to the store's own operations, five to plain SQL on
            // another connection and two to the shell.
            const int way = pick(0, 9);
            // The try block is the body of this if, so its catch covers the store's operations
            // alone and the else branch still belongs to the if.
            if (way <= 2) try {   // the store's own operations
                const int op = pick(0, 3);
                if (op == 0) {
                    what = "store: a new bill";
                    save_bill(*db, date(), QStringLiteral("客户%1").arg(pick(1, 6)),
                              {line("货2", "M3", pick(1, 999) / 10.0, pick(1, 5), 3),
                               line(QStringLiteral("手写%1").arg(pick(1, 3)), "", 9.5, 1)});
                } else if (op == 1) {
                    what = "store: a bill deleted";
                    db->delete_bill(some("bills"));
                } else if (op == 2) {
                    what = "store: a payment";
                    db->settle_bill(some("bills"), pick(0, 50));
                } else {
                    what = "store: a product's cost";
                    QList<Product> products = db->load_products();
                    if (!products.isEmpty()) {
                        Product p = products.at(pick(0, int(products.size()) - 1));
                        p.cost_price = QString::number(pick(0, 500) / 10.0, 'f', 2);
                        db->update_product(p);
                    }
                }
            } catch (const std::exception&) {
                continue;   // refused by the store (a product changed meanwhile): nothing changed
            } else if (way <= 7) {
                what = "sql: " + statement();
                try {
                    // Skips the five characters of the prefix, which is there for the failure
                    // message.
                    run_sql(db->db_file, what.mid(5));
                } catch (const std::exception&) {
                    continue;   // a statement the schema refuses (a constraint): nothing changed
                }
            } else {
                what = "second program: " + statement();
                // Takes everything after the first colon and space. A statement the schema refuses
                // is allowed to fail here, and the comparison below runs all the same.
                run_sql_in_shell(db->db_file, what.section(": ", 1), /*may_fail=*/true);
            }
            // The kept copy (as profit_ranking takes it) against one read afresh, over each range.
            const auto kept = db->ranking_cache().current(*db);
            // Nothing writes between the two, so both describe the same data. Ranking from the
            // snapshots directly lets one pair serve all eight combinations of range and grouping.
            const auto fresh = db->with_conn([](Connection& c) {
                c.exec("BEGIN");
                return ranking_lines::Snapshot::read(c);
            });
            for (const auto& [start, end] : ranges)
                for (const bool by_customer : {true, false})
                    if (ranking_lines::rank(*kept, start, end, by_customer, 50) !=
                        ranking_lines::rank(*fresh, start, end, by_customer, 50))
                        stale << QStringLiteral("step %1 (%2): %3 %4..%5")
                                     .arg(step)
                                     .arg(what, by_customer ? "customer" : "product", start, end);
        }
        // Differences are gathered over all 300 steps and the first eight shown, each with its
        // step and statement; the earliest one points to the change that was missed.
        QVERIFY2(stale.isEmpty(), qPrintable(stale.mid(0, 8).join("\n")));
        // Reading everything again at every step would pass the comparison as well. This shows
        // that the copy was in fact patched most of the way through the test's logged changes,
        // more than 100 times.
        QVERIFY(db->ranking_cache().patches() > 100);
    }

    // A second program writing while rankings are read and the program writes too: the copy,
    // followed meanwhile, ends equal to a fresh read.
    void ranking_copy_follows_a_second_program_writing_meanwhile()
    {
        add_product(*db, "货", "M1", 0, "1.5");
        for (int b = 1; b <= 30; ++b)
            put_bill(*db, b, QStringLiteral("2026-10-%1").arg(b % 28 + 1, 2, 10, QLatin1Char('0')), b % 5, "客",
                     {{1, "货", "M1", 1, double(b)}});
        // Half of it with the triggers off: nothing of that half is logged.
        QString script = ".timeout 10000\n";
        // 300 transactions, the odd ones with the triggers off. Each raises the lines of one bill,
        // replaces or adds a bill by number and gives it a line, for which last_insert_rowid()
        // supplies the new id.
        for (int i = 0; i < 300; ++i) {
            script += i % 2 ? QStringLiteral(".dbconfig enable_trigger off\n") : QStringLiteral(".dbconfig enable_trigger on\n");
            script += QStringLiteral("BEGIN; UPDATE bill_items SET amount = amount + 1 WHERE bill_id = %1; "
                                     "INSERT OR REPLACE INTO bills (number, bill_date) VALUES ('KD-%2', '2026-10-03'); "
                                     "INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, bill_date, "
                                     "customer_id, customer_name) VALUES (last_insert_rowid(), 1, '货', 'M1', 1, 2, "
                                     "'2026-10-03', 1, '客'); COMMIT;\n")
                          .arg(i % 30 + 1)
                          .arg(i % 40 + 1);
        }
        QProcess writer;
        // With -bail the shell stops at the first error and returns a failure, so the exit code
        // below covers the whole script.
        writer.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), db->db_file});
        QVERIFY(writer.waitForStarted());
        writer.write(script.toUtf8());
        // Closes the shell's input; it would otherwise wait for more commands and the loop below
        // would not end.
        writer.closeWriteChannel();
        // Also decides what each round writes: an expense on odd rounds, a bill on even ones. The
        // bill ids count down from 1000000000, while the shell's new bills get ids above the
        // highest present, so the two do not meet.
        int rankings = 0;
        while (writer.state() != QProcess::NotRunning) {
            // Commits of the program's own between them, of lines and of other records.
            if (rankings % 2)
                db->add_expense("2026-10-09", "房租", 100, "");
            else
                put_bill(*db, 1000000000 - rankings, "2026-10-04", 3, "客", {{1, "货", "M1", 1, 3}});
            db->profit_ranking("2026-10-01", "2026-10-31", "customer", 50);
            ++rankings;
            // Waits a millisecond at most and lets QProcess notice that the shell has ended, which
            // is what changes the state the loop tests.
            writer.waitForFinished(1);
        }
        QCOMPARE(writer.exitCode(), 0);
        QCOMPARE(writer.readAllStandardError(), QByteArray());
        // At least two rankings ran while the shell was at work; with fewer, the test would say
        // little about writing meanwhile.
        QVERIFY(rankings > 1);
        // A last commit of the program's own after the shell has finished. It must not cover up
        // changes made with the triggers off that the copy has yet to take in.
        db->add_expense("2026-10-09", "房租", 100, "");
        for (const char* by : {"customer", "product"})
            QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", by, 50), fresh_ranking("2026-10-01", "2026-10-31", by));
    }

    void ranking_refuses_other_groupings()
    {
        try {
            db->profit_ranking("2026-10-01", "2026-10-31", "region");
            QFAIL("accepted");
        } catch (const UserError& e) {
            // The message repeats the value it was given. An unknown grouping is refused rather
            // than treated as one of the two known ones.
            QCOMPARE(e.message(), QString("by 只能是 customer 或 product，收到 'region'"));
        }
    }
};

VNK_TEST_MAIN(TestSqliteManagerStatistics)
#include "tst_sqlite_manager_statistics.moc"
