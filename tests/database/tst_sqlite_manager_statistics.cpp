// Read-only figures of the trade store and the expense ledger: a customer's sales history,
// expenses and their summary, and the profit ranking of customers and products.
#include <QtTest>

#include "database/ranking_lines.h"
#include "database/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "utils/errors.h"

using namespace vnk_test;

namespace {

// One bill line in the positional order the braced lists below use: product id, name, model,
// quantity, amount. The product id and the model are QVariant so that {} can store a NULL, which a
// QString or a double member could not express.
struct Line {
    QVariant product_id;
    QString name;
    QVariant model;
    double quantity;
    double amount;
};

// A bill and its lines as stored rows, written directly so that every odd shape of older files
// can be made (lines without product, products gone, lines without bill).
void put_bill(const SQLiteManager& db, qint64 id, const QString& date, const QVariant& customer_id,
              const QString& customer_name, const QList<Line>& lines, double received = 0, bool with_row = true)
{
    // The bill row and its lines are written inside one with_conn call. The bill's total is the
    // sum of its lines and unpaid is what received leaves of it: a line of 100 with 40 received
    // stores 100, 40 and 60. The date and the customer are copied onto each line too, since the
    // ranking tests read lines by their own date.
    db.with_conn([&](Connection& c) {
        double total = 0;
        for (const Line& l : lines)
            total += l.amount;
        // With with_row false only the lines are stored, which makes lines whose bill_id points at
        // no bill.
        if (with_row)
            c.execute("INSERT INTO bills (id, number, bill_date, customer_id, customer_name, total_amount, received, "
                      "unpaid) VALUES (?,?,?,?,?,?,?,?)",
                      {id, QStringLiteral("KD-%1").arg(id), date, customer_id, customer_name, total, received,
                       total - received});
        int no = 0;
        for (const Line& l : lines)
            c.execute("INSERT INTO bill_items (bill_id, line_no, product_id, name, model, quantity, amount, bill_date, "
                      "customer_id, customer_name) VALUES (?,?,?,?,?,?,?,?,?,?)",
                      {id, no++, l.product_id, l.name, l.model, l.quantity, l.amount, date, customer_id,
                       customer_name});
    });
}

QVariantMap row_labelled(const QVariantMap& ranking, const QString& label, const QString& model = {})
{
    for (const QVariant& r : ranking["rows"].toList())
        if (r.toMap()["label"].toString() == label && r.toMap()["model"].toString() == model)
            return r.toMap();
    return {};
}

}  // namespace

// Checks the sales statistics, the expense ledger and the profit ranking against small stores
// whose figures can be worked out by hand. Most tests write rows with put_bill, add_product or
// add_expense, call one figure of the manager and compare the returned map. A slot ending in _data
// supplies the rows for the slot of the same name. The ranking_copy tests also watch how often the
// manager reads the lines again, because it keeps a copy of them between calls.
class TestSqliteManagerStatistics : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

private slots:
    // Qt Test calls init before each test function and again before each data row, so each row
    // starts from an empty store. The tests that write fixed bill ids, or count on the first
    // product having id 1, depend on this.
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
        // Bills 1, 2 and 5 carry id 1 and bill 3 carries only the name: 100 + 50 + 5 + 20 = 175.
        // Bill 4 has the same name but id 2, so it stays out. The first date is empty because bill
        // 5 has an empty date, which sorts before the others.
        QTest::newRow("id and name: the id's bills and unlinked bills of the name") << QVariant(1) << "甲" << qint64(4)
                                                                                  << 175.0 << "" << "2025-01-02";
        // Without a name the unlinked bill 3 drops out: 100 + 50 + 5 = 155, and the last date
        // falls back to bill 2's.
        QTest::newRow("id only") << QVariant(1) << "" << qint64(3) << 155.0 << "" << "2024-03-28";
        // By name alone the id plays no part: 100 + 50 + 20 + 999 = 1169. Bill 5 is under an older
        // name and drops out, so the first date is a real one again.
        QTest::newRow("name only, whatever the id") << QVariant() << "甲" << qint64(4) << 1169.0 << "2024-03-05"
                                                    << "2025-01-02";
        QTest::newRow("neither: every bill") << QVariant() << "" << qint64(5) << 1174.0 << "" << "2025-01-02";
        QTest::newRow("a customer without bills") << QVariant(99) << "无名" << qint64(0) << 0.0 << "" << "";
        // The leading blank is not trimmed before comparing, so no bill matches.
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
        // An invalid QVariant in the data row stands for no id and becomes std::nullopt;
        // converting it straight to a number would ask for customer 0 instead.
        const QVariantMap s = db->customer_sales_stats(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt,
                                                       name);
        QCOMPARE(s["count"].toLongLong(), count);
        QCOMPARE(s["total"].toDouble(), total);
        QCOMPARE(s["first_date"].toString(), first);
        QCOMPARE(s["last_date"].toString(), last);
        // A customer without bills must still get a full answer: zero received and empty period
        // lists.
        if (count == 0) {
            QCOMPARE(s["received"].toDouble(), 0.0);
            QCOMPARE(s["monthly"].toList().size(), 0);
            QCOMPARE(s["yearly"].toList().size(), 0);
        }
    }

    void customer_periods()
    {
        put_bill(*db, 1, "2024-03-05", 1, "甲", {{{}, "货", "", 1, 100}}, 40);
        put_bill(*db, 2, "2024-03-28", 1, "甲", {{{}, "货", "", 1, 50}}, 50);
        put_bill(*db, 3, "2025-01-02", {}, "甲", {{{}, "货", "", 1, 20.125}});
        put_bill(*db, 5, "", 1, "甲", {{{}, "货", "", 1, 5}});
        // The undated bill 5 counts in the overall figures but in no period: 100 + 50 + 20.125 + 5
        // = 175.125, less 90 received, leaves 85.125 unpaid. The fractions .125 are exact in
        // binary, so these are true ties and show which way the rounding goes.
        const QVariantMap s = db->customer_sales_stats(1, "甲");
        QCOMPARE(s["received"].toDouble(), 90.0);
        QCOMPARE(s["unpaid"].toDouble(), 85.12);   // 85.125 rounds to even
        // Periods come oldest first, and the two March bills share one: 100 + 50 = 150, with 40 +
        // 50 = 90 received.
        const auto monthly = s["monthly"].toList();
        QCOMPARE(monthly.size(), 2);
        QCOMPARE(monthly[0].toMap()["period"].toString(), QString("2024-03"));
        QCOMPARE(monthly[0].toMap()["count"].toLongLong(), 2);
        QCOMPARE(monthly[0].toMap()["total"].toDouble(), 150.0);
        QCOMPARE(monthly[0].toMap()["received"].toDouble(), 90.0);
        // Only the yearly rows carry an unpaid figure; for 2024 it is 150 - 90 = 60.
        QVERIFY(!monthly[0].toMap().contains("unpaid"));
        QCOMPARE(monthly[1].toMap()["total"].toDouble(), 20.12);
        const auto yearly = s["yearly"].toList();
        QCOMPARE(yearly.size(), 2);
        QCOMPARE(yearly[0].toMap()["period"].toString(), QString("2024"));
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
        QTest::newRow("a minus sign is dropped") << QVariant(-50) << "房租" << 50.0 << "房租";
        // Expenses round half a cent up, unlike the sales totals above, where 85.125 becomes
        // 85.12.
        QTest::newRow("half a cent rounds up") << QVariant(0.005) << "工资" << 0.01 << "工资";
        QTest::newRow("text") << QVariant("12.345") << "水电燃气" << 12.35 << "水电燃气";
        // A category outside the known ones is not refused but filed under "其他", as an empty one
        // is.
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
        const auto row = query_rows(db->db_file, "SELECT * FROM expenses WHERE id = ?", {id}).first();
        QCOMPARE(row["amount"].toDouble(), stored);
        QCOMPARE(row["category"].toString(), stored_category);
        // A null QString went in as the remark and must be stored as empty text. The QVariants are
        // compared directly because toString() would make a NULL look the same.
        QCOMPARE(row["remark"], QVariant(QString("")));
        QCOMPARE(row["expense_date"].toString(), QString("2026-10-01"));
    }

    void refused_expenses_data()
    {
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<bool>("user_error");
        QTest::newRow("zero") << QVariant(0) << true;
        // 0.004 rounds to 0.00, so the check for an amount above zero has to look at the rounded
        // value.
        QTest::newRow("below a cent") << QVariant(0.004) << true;
        QTest::newRow("null") << QVariant() << true;
        QTest::newRow("empty text") << QVariant("") << true;
        // Text that is no number is refused with std::invalid_argument and not with the UserError
        // the other rows get; the user_error column tells the two apart.
        QTest::newRow("not a number") << QVariant("十元") << false;
    }
    void refused_expenses()
    {
        QFETCH(QVariant, amount);
        QFETCH(bool, user_error);
        try {
            db->add_expense("2026-10-01", "办公", amount);
            // Reached only when add_expense did not throw. QFAIL then ends the test function.
            QFAIL("stored");
        } catch (const UserError& e) {
            QVERIFY(user_error);
            QCOMPARE(e.message(), QString("费用金额必须大于 0"));
        } catch (const std::invalid_argument&) {
            QVERIFY(!user_error);
        }
        // Whichever exception came, the refusal must have left no row behind.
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
        // Newest date first, and within one date the later entry first: c and b are both of
        // October 5, then a. The start date itself is included, and the November wage is out of
        // range.
        QCOMPARE(ids(db->load_expenses("2026-10-01", "2026-10-31")), (QList<qint64>{c, b, a}));
        QCOMPARE(db->load_expenses().size(), 4);
        // A limit of 0 means no limit, not an empty list.
        QCOMPARE(db->load_expenses({}, {}, 0).size(), 4);
        QCOMPARE(db->load_expenses({}, {}, 1).size(), 1);
        // With only a start date the range is open at the end: the two expenses of October 5 and
        // the one of November.
        QCOMPARE(db->load_expenses("2026-10-05").size(), 3);
        QVERIFY(db->load_expenses().first().contains("created_at"));
        QVERIFY(db->delete_expense(b));
        // Deleting the same id again reports false, so the result tells whether a row was really
        // removed.
        QVERIFY(!db->delete_expense(b));
        QCOMPARE(db->load_expenses().size(), 3);
    }

    void expense_summary()
    {
        // An empty ledger must give zeros and an empty list.
        const QVariantMap none = db->expense_summary("2026-10-01", "2026-10-31");
        QCOMPARE(none["total"].toDouble(), 0.0);
        QCOMPARE(none["count"].toLongLong(), 0);
        QCOMPARE(none["by_category"].toList().size(), 0);
        db->add_expense("2026-10-01", "房租", 3000);
        db->add_expense("2026-10-02", "运费", 0.125);
        db->add_expense("2026-10-03", "运费", 0.25);
        db->add_expense("2026-10-04", "其他", 40);
        db->add_expense("2026-11-04", "工资", 9000);
        // A category left empty by an older version is "其他" too.
        db->with_conn([](Connection& c) {
            // Written with SQL because add_expense would replace the empty category before storing
            // it.
            c.execute("INSERT INTO expenses (expense_date, category, amount) VALUES ('2026-10-09', '', 100)");
        });
        const QVariantMap s = db->expense_summary("2026-10-01", "2026-10-31");
        QCOMPARE(s["count"].toLongLong(), 5);
        // 3000 + 0.38 of freight + 40 + 100 = 3140.38; the 9000 of November is outside the range.
        QCOMPARE(s["total"].toDouble(), 3140.38);
        // Categories come largest amount first: 3000, then 140, then 0.38. The row with the empty
        // category joins the 40 under "其他" and does not make a fourth group.
        const auto cats = s["by_category"].toList();
        QCOMPARE(cats.size(), 3);
        QCOMPARE(cats[0].toMap()["category"].toString(), QString("房租"));
        QCOMPARE(cats[1].toMap()["category"].toString(), QString("其他"));
        QCOMPARE(cats[1].toMap()["amount"].toDouble(), 140.0);
        QCOMPARE(cats[2].toMap()["amount"].toDouble(), 0.38);
    }

    // ---- profit ranking ------------------------------------------------------------------------

    void ranking_figures()
    {
        // The products set up the ways a line finds its cost: through its product id, or through
        // name and model when that id is missing or unknown. A cost of 0 on the linked product is
        // taken as it stands, even though a product of the same name has a cost.
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        const qint64 nut = add_product(*db, "螺母", "", 0, "0.00");
        add_product(*db, "螺母", "", 0, "3.00");    // same name and model, with a cost: not used
        add_product(*db, "垫片", "W8", 0, "1.5");   // takes over for a deleted product
        const qint64 clip = add_product(*db, "卡扣", "K1", 0, "2.5");
        put_bill(*db, 1, "2026-10-05", 7, "张三", {{bolt, "螺栓", "M8", 10, 50}, {nut, "螺母", "", 4, 8}});
        // Product 999 does not exist, so the line takes the cost of the product with the same name
        // and model: 2 x 1.5 = 3.
        put_bill(*db, 2, "2026-10-06", 7, "张三", {{999, "垫片", "W8", 2, 10}});
        put_bill(*db, 3, "2026-10-07", {}, " 李四 ", {{{}, "螺栓", "M8", 1, 6}});
        put_bill(*db, 4, "2026-10-08", 8, "", {{clip, "卡扣", "K1", 0.25, 1}});
        put_bill(*db, 5, "2026-10-09", {}, "", {{{}, "", "", 1, 0}});
        // A return: the negative quantity lowers quantity, amount and cost alike. Its date is the
        // last day of the range, which shows that the end date is included.
        put_bill(*db, 6, "2026-10-31", 7, "张三", {{bolt, "螺栓", "M8", -2, -10}});
        put_bill(*db, 7, "2026-11-01", 7, "张三", {{bolt, "螺栓", "M8", 100, 500}});                // out of range
        put_bill(*db, 404, "2026-10-10", 7, "张三", {{bolt, "螺栓", "M8", 9, 90}}, 0, false);        // bill gone

        const QVariantMap c = db->profit_ranking("2026-10-01", "2026-10-31", "customer", 20);
        // Four customers remain once bill 7 is out of range and the lines of the absent bill 404
        // are ignored. The amounts are 58 + 6 + 1 + 0 = 65 and the costs 19 + 2 + 0.625 + 0 =
        // 21.625.
        QCOMPARE(c["count"].toLongLong(), 4);
        QCOMPARE(c["total_amount"].toDouble(), 65.0);
        QCOMPARE(c["total_cost"].toDouble(), 21.62);   // 21.625 rounds to even
        QCOMPARE(c["total_profit"].toDouble(), 43.38);
        // The sales amount of lines without a cost above zero, here the 8 of the nuts. It shows
        // how much of the profit rests on no cost figure.
        QCOMPARE(c["missing_cost"].toDouble(), 8.0);
        const auto rows = c["rows"].toList();
        QStringList labels;
        for (const auto& r : rows)
            labels << r.toMap()["label"].toString();
        // The best customer comes first. The blanks around 李四 are trimmed for the label, a
        // customer with an id but no name is labelled by the id, and one with neither gets the
        // fixed text.
        QCOMPARE(labels, (QStringList{"张三", "李四", "客户 #8", "未记录客户"}));
        const QVariantMap zhang = rows[0].toMap();
        // Bills 1, 2 and 6 together: quantity 10 + 4 + 2 - 2 = 14, amount 50 + 8 + 10 - 10 = 58,
        // cost 20 + 0 + 3 - 4 = 19. The rate is 39 / 58, or 67.2 percent to one decimal.
        QCOMPARE(zhang["quantity"].toDouble(), 14.0);
        QCOMPARE(zhang["amount"].toDouble(), 58.0);
        QCOMPARE(zhang["cost"].toDouble(), 19.0);
        QCOMPARE(zhang["profit"].toDouble(), 39.0);
        QCOMPARE(zhang["bills"].toLongLong(), 3);
        QCOMPARE(zhang["rate"].toDouble(), 67.2);
        QCOMPARE(zhang["model"].toString(), QString());
        const QVariantMap eight = rows[2].toMap();
        QCOMPARE(eight["cost"].toDouble(), 0.62);   // 0.625 rounds to even, where round2 gives 0.63
        QCOMPARE(eight["profit"].toDouble(), 0.38);
        QCOMPARE(eight["rate"].toDouble(), 38.0);
        QCOMPARE(rows[3].toMap()["rate"], QVariant());   // no sales amount, no margin

        const QVariantMap p = db->profit_ranking("2026-10-01", "2026-10-31", "product", 20);
        // The same lines in six groups: the linked bolt, the nut, the washer, the bolt typed
        // without a product, the clip and the line with no product at all. The totals must not
        // depend on the grouping.
        QCOMPARE(p["count"].toLongLong(), 6);
        QCOMPARE(p["total_amount"].toDouble(), 65.0);
        QCOMPARE(p["missing_cost"].toDouble(), 8.0);
        // The linked bolt sums bills 1 and 6: quantity 10 - 2 = 8, cost 8 x 2 = 16, amount 50 - 10
        // = 40, so the rate is 24 / 40 = 60 percent.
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
        // Product 5 does not exist and the name is only blanks, so the label falls back to the
        // product id, as the customer's does for the empty name.
        put_bill(*db, 1, "2026-10-05", 7, "", {{5, "  ", "M1 ", 1, 30}});
        put_bill(*db, 2, "2026-10-05", 7, "张三 ", {{{}, "", "", 1, 20}});
        put_bill(*db, 3, "2026-10-05", 7, "张三", {{{}, " 扳手 ", " X ", 1, 10}});
        const auto customers = db->profit_ranking("2026-10-01", "2026-10-31")["rows"].toList();
        QCOMPARE(customers.size(), 3);   // one id under three names: three groups
        QCOMPARE(customers[0].toMap()["label"].toString(), QString("客户 #7"));
        // "张三 " and "张三" show the same label but stay two groups: names are trimmed for display,
        // not for grouping.
        QCOMPARE(customers[1].toMap()["label"].toString(), QString("张三"));
        QCOMPARE(customers[2].toMap()["label"].toString(), QString("张三"));
        const auto products = db->profit_ranking("2026-10-01", "2026-10-31", "product")["rows"].toList();
        QCOMPARE(products[0].toMap()["label"].toString(), QString("商品 #5"));
        // Unlike the label, the model is returned with its blanks, so a caller that looks a row up
        // by model needs the stored text exactly.
        QCOMPARE(products[0].toMap()["model"].toString(), QString("M1 "));
        QCOMPARE(products[1].toMap()["label"].toString(), QString("未记录商品"));
        QCOMPARE(products[2].toMap()["label"].toString(), QString("扳手"));
        QCOMPARE(products[2].toMap()["model"].toString(), QString(" X "));
    }

    void ranking_limit_and_totals()
    {
        // Bill i belongs to customer i and sells for i, so the amounts run from 1 to 80 and add up
        // to 80 x 81 / 2 = 3240.
        for (int i = 1; i <= 80; ++i)
            put_bill(*db, i, "2026-10-05", i, QStringLiteral("客户%1").arg(i), {{{}, "货", "", 1, double(i)}});
        const QVariantMap r = db->profit_ranking("2026-10-01", "2026-10-31", "customer", 50);
        QCOMPARE(r["rows"].toList().size(), 50);
        // The limit cuts only the rows. The count and the totals still cover all 80 customers, and
        // with no products in the store the whole amount counts as missing a cost.
        QCOMPARE(r["count"].toLongLong(), 80);
        QCOMPARE(r["total_amount"].toDouble(), 3240.0);
        QCOMPARE(r["missing_cost"].toDouble(), 3240.0);
        QCOMPARE(r["rows"].toList()[0].toMap()["amount"].toDouble(), 80.0);
        // The fiftieth row down from 80 is 80 - 49 = 31.
        QCOMPARE(r["rows"].toList()[49].toMap()["amount"].toDouble(), 31.0);
        // All 80 lines name the same typed product, so the product ranking has a single group. A
        // limit of 0 or below must still return that row and not an empty list.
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
        db->with_conn([](Connection& c) {
            // Only the line's own date moves; bill 4 keeps October 6. The ranking goes by the date
            // of the line, so the two lines of this bill can fall into different ranges.
            c.execute("UPDATE bill_items SET bill_date = '2026-10-20' WHERE bill_id = 4 AND amount = 16");
            c.execute("INSERT INTO bill_items (bill_id, name, model, quantity, amount, bill_date, customer_id, "
                      "customer_name) VALUES (999, '货', '', 1, 32, '2026-10-07', 7, '甲')");   // no such bill
        });
        const QVariantMap r = db->profit_ranking("2026-10-01", "2026-10-31");
        // 2 + 8 + 16 = 26, from bills 2 and 4; the 32 of the line without a bill is left out. Bill
        // 4 has lines on two dates but counts as one bill.
        QCOMPARE(r["total_amount"].toDouble(), 26.0);
        QCOMPARE(r["rows"].toList().value(0).toMap()["bills"].toLongLong(), 2);
        // The range of one day takes only the line of 8, because the bill's other line now lies on
        // October 20.
        QCOMPARE(db->profit_ranking("2026-10-06", "2026-10-06")["total_amount"].toDouble(), 8.0);
        QCOMPARE(db->profit_ranking("2026-10-31", "2026-10-01")["count"].toLongLong(), 0);   // reversed: nothing
        QCOMPARE(db->profit_ranking("", "")["total_amount"].toDouble(), 4.0);                 // the empty date is text too
        // "~" sorts after the digits, so this range holds every date, the empty and the odd one
        // included: 1 + 2 + 4 + 8 + 16 = 31.
        QCOMPARE(db->profit_ranking("", "~")["total_amount"].toDouble(), 31.0);
    }

    // The copy of the lines follows each change that can alter a figure: read again after a change
    // to lines or bills, costed again after one to products, kept otherwise. Each row changes the
    // store one way and names the figures that follow.
    void ranking_copy_follows_changes_data()
    {
        // Each row gives the SQL to run, whether the lines must be read again, and the amount and
        // cost expected afterwards. The figures before the change are 70 and 26.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reread");
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("cost");
        QTest::newRow("nothing") << "" << false << 70.0 << 26.0;
        // Payments do not enter the ranking, so an update of received and unpaid must leave the
        // copy alone, although it touches the bills table.
        QTest::newRow("a payment on a bill") << "UPDATE bills SET received = 10, unpaid = 40 WHERE id = 1" << false
                                             << 70.0 << 26.0;
        QTest::newRow("a stock count") << "UPDATE products SET stock = 99" << false << 70.0 << 26.0;
        QTest::newRow("an expense") << "INSERT INTO expenses (expense_date, category, amount) VALUES "
                                       "('2026-10-05', '房租', 5)"
                                    << false << 70.0 << 26.0;
        // Product changes cost the lines again without reading them.
        QTest::newRow("a cost price") << "UPDATE products SET cost_price = '3' WHERE name = '螺栓'" << false << 70.0
                                      << 36.0;
        // One more bolt at cost 2 and price 5: 70 + 5 = 75 and 26 + 2 = 28.
        QTest::newRow("a new line") << "INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, "
                                       "bill_date, customer_id, customer_name) VALUES (2, 1, '螺栓', '', 1, 5, "
                                       "'2026-10-06', 7, '张三')"
                                    << true << 75.0 << 28.0;
        QTest::newRow("a line's amount") << "UPDATE bill_items SET amount = 60 WHERE amount = 50" << true << 80.0
                                         << 26.0;
        QTest::newRow("a line's date") << "UPDATE bill_items SET bill_date = '2026-11-01' WHERE bill_id = 2" << true
                                       << 50.0 << 20.0;
        QTest::newRow("a line deleted") << "DELETE FROM bill_items WHERE bill_id = 2" << true << 50.0 << 20.0;
        // Lines whose bill is gone no longer count, so deleting only the bill has the same effect
        // on the figures as deleting its line, and it needs a new read too.
        QTest::newRow("a bill deleted, its lines left") << "DELETE FROM bills WHERE id = 2" << true << 50.0 << 20.0;
        // Without product 1 the bolt line takes the cost of product 2, which has the same name and
        // model by then: 10 x 0.5 + 6 = 11.
        QTest::newRow("a product deleted: its namesake's cost") << "DELETE FROM products WHERE id = 1" << false << 70.0
                                                               << 11.0;
        // The namesake's model no longer matches the empty model of the line, so the bolts have no
        // cost and only the 6 of the washers is left.
        QTest::newRow("the namesake renamed too: no cost") << "DELETE FROM products WHERE id = 1; "
                                                              "UPDATE products SET model = 'M9' WHERE id = 2"
                                                           << false << 70.0 << 6.0;
        // Renaming there and back leaves the data as it was, yet a read is expected: a change to
        // the tables themselves makes the copy stale whatever the rows hold.
        QTest::newRow("a table renamed back") << "ALTER TABLE products RENAME TO p2; ALTER TABLE p2 RENAME TO products"
                                              << true << 70.0 << 26.0;
    }
    void ranking_copy_follows_changes()
    {
        QFETCH(QString, change);
        QFETCH(bool, reread);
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
        // The washer's cost drops from 9 to 3 after the copy was first made, so the next ranking
        // must give 20 + 2 x 3 = 26. This is the starting point of the data rows.
        db->with_conn([](Connection& c) { c.execute("UPDATE products SET cost_price = '3' WHERE id = 3"); });
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31", "customer")["total_cost"].toDouble(), 26.0);

        // Taken after the two rankings above, so that the differences below count only reads
        // caused by the change under test.
        const int reads = db->ranking_cache().reads();
        // The change goes to the file through run_sql and not through a method of the manager, so
        // the manager has to notice it from the store itself.
        if (!change.isEmpty())
            run_sql(db->db_file, change);
        const QVariantMap r = db->profit_ranking("2026-10-01", "2026-10-31", "product");
        QCOMPARE(db->ranking_cache().reads() - reads, reread ? 1 : 0);
        QCOMPARE(r["total_amount"].toDouble(), amount);
        QCOMPARE(r["total_cost"].toDouble(), cost);
        db->profit_ranking("2026-01-01", "2026-12-31", "customer");   // another range, the same copy
        QCOMPARE(db->ranking_cache().reads() - reads, reread ? 1 : 0);
    }

    void ranking_copy_follows_a_file_put_in_place()
    {
        // A restore renames another file into place: a copy of this one with other lines, whose
        // change counter may well stand where this one's does.
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0, "2.00");
        put_bill(*db, 1, "2026-10-05", 7, "张三", {{bolt, "螺栓", "M8", 10, 50}});
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 50.0);
        const QString other = db->db_file + ".other";
        // VACUUM INTO writes a complete copy of the database to a new file, the change counter
        // included.
        run_sql(db->db_file, QStringLiteral("VACUUM INTO '%1'").arg(other));
        // Updating the one line raises the counter by one through its trigger, and the second
        // statement takes that back. The two files now differ in their lines but not in their
        // counter, which the comparison below confirms before the swap.
        run_sql(other, "UPDATE bill_items SET amount = 70; UPDATE sales_changes SET lines = lines - 1");
        QCOMPARE(query_value(other, "SELECT lines FROM sales_changes").toLongLong(),
                 query_value(db->db_file, "SELECT lines FROM sales_changes").toLongLong());
        // QFile::rename does not overwrite an existing file, so the old store has to go first.
        QVERIFY(QFile::remove(db->db_file));
        QVERIFY(QFile::rename(other, db->db_file));
        // The same manager must now answer 70 from the new file; going by the counter alone it
        // would keep the copy with 50.
        QCOMPARE(db->profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 70.0);
    }

    void a_counter_of_another_shape_is_made_anew()
    {
        // The counter table gets a column n in place of lines, and the insert trigger, under its
        // usual name, writes to n.
        run_sql(db->db_file, "DROP TABLE sales_changes; CREATE TABLE sales_changes (id INTEGER PRIMARY KEY, n INTEGER);"
                             "DROP TRIGGER trg_sales_changes_bill_items_insert;"
                             "CREATE TRIGGER trg_sales_changes_bill_items_insert AFTER INSERT ON bill_items BEGIN "
                             "UPDATE sales_changes SET n = n + 1; END");
        // Opening the store must replace both the table and the trigger. With a new table and the
        // old trigger, each insert into bill_items would fail on the column that is gone.
        SQLiteManager again(db->base_dir);
        put_bill(again, 1, "2026-10-05", 7, "张三", {{{}, "货", "", 1, 50}});
        QCOMPARE(again.profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 50.0);
        // The first ranking has made a copy by now, so 70 appears only if the rebuilt trigger
        // counts this insert.
        put_bill(again, 2, "2026-10-06", 7, "张三", {{{}, "货", "", 1, 20}});
        QCOMPARE(again.profit_ranking("2026-10-01", "2026-10-31")["total_amount"].toDouble(), 70.0);
        // Each put_bill here inserts one bill and one line, so two calls make four inserts, the
        // count expected.
        QCOMPARE(query_value(db->db_file, "SELECT lines FROM sales_changes").toLongLong(), 4);
    }

    // A grouping other than customer or product must end in a UserError that repeats the given
    // value, not in an empty ranking.
    void ranking_refuses_other_groupings()
    {
        try {
            db->profit_ranking("2026-10-01", "2026-10-31", "region");
            QFAIL("accepted");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QString("by 只能是 customer 或 product，收到 'region'"));
        }
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below it.
VNK_TEST_MAIN(TestSqliteManagerStatistics)
#include "tst_sqlite_manager_statistics.moc"
