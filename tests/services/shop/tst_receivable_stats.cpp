/*
 * Pins down how unpaid bills are aged, sorted into age buckets, summed into card figures and
 * grouped by customer, company, province or city. Bills are written as small maps and turned into
 * rows; the rows then go to the summary or the grouping, and the results are compared whole or by
 * single figures. Table-driven tests pair a slot ending in _data, which lists the cases, with the
 * slot that fetches and checks them. The expected labels and key strings are literal, so a change
 * of wording in the statistics shows up here as well.
 */
#include <QtTest>

#include "base/clock.h"
#include "services/shop/receivable_stats.h"
#include "support/money_ties.h"
#include "support/test_env.h"

using namespace receivable_stats;

namespace {

// Rows as the store lists them, from short mappings (absent fields read as missing).
Rows rows(const QList<QVariantMap>& dicts) { return rows_from_dicts(dicts); }

// Builds one bill with only the fields the summary needs. The amounts, days and id are QVariant so
// that a case can pass a number, text or null in the same place. Left out, days and received are 0
// and the customer has neither id nor name; province, city and company are absent, so such bills
// share one group in those views.
QVariantMap bill(const QVariant& unpaid, const QVariant& days = 0, const QVariant& customer_id = {},
                 const QString& customer = {}, const QVariant& received = 0)
{
    return {{"unpaid", unpaid}, {"days", days}, {"customer_id", customer_id}, {"customer_name", customer},
            {"received", received}};
}

// Keeps the order of the groups, so one list comparison checks both which groups exist and how
// they are sorted.
QStringList group_names(const QList<GroupRow>& groups)
{
    QStringList out;
    for (const GroupRow& g : groups)
        out << g.name;
    return out;
}

}  // namespace

// QtTest runs each private slot as a test, except that a slot named X_data runs before X and fills
// its table. Renaming one of such a pair without the other leaves QFETCH with no data.
class TestReceivableStats : public QObject {
    Q_OBJECT

private slots:
    void age_data()
    {
        // The column is a QVariant so that a null date can be told from an empty string; both must
        // give age 0.
        QTest::addColumn<QVariant>("date");
        QTest::addColumn<int>("days");
        QTest::newRow("five days") << QVariant("2024-03-05") << 5;
        QTest::newRow("a time of day after the date") << QVariant("2024-03-05 18:30:00") << 5;
        QTest::newRow("today") << QVariant("2024-03-10") << 0;
        // A due date one day ahead gives 0, not -1: ages never go below zero here.
        QTest::newRow("after today") << QVariant("2024-03-11") << 0;
        // From the 28th of February to the 10th of March is 1 day to the 29th plus 10 more, so 11;
        // a year without the leap day would give 10.
        QTest::newRow("across a leap day") << QVariant("2024-02-28") << 11;
        QTest::newRow("empty") << QVariant("") << 0;
        QTest::newRow("null") << QVariant() << 0;
        // A date that can't be read counts as age 0 instead of raising an error, unlike unreadable
        // amounts or days in a row.
        QTest::newRow("slashes") << QVariant("2024/03/05") << 0;
        QTest::newRow("not a date") << QVariant("2024-02-30") << 0;
        QTest::newRow("one-digit month") << QVariant("2024-3-5") << 0;
        QTest::newRow("basic form") << QVariant("20240305") << 5;
        // A time of day is accepted after the hyphenated form above, but after the compact form it
        // makes the whole value unreadable.
        QTest::newRow("basic form, a time after it") << QVariant("20240305 12:00") << 0;
        QTest::newRow("hyphens in one place only") << QVariant("2024-0305") << 0;
        // ISO week 10 of 2024 starts on Monday the 4th of March, so day 2 is the 5th and the age
        // is 5. Without a day the Monday itself counts, which gives 6.
        QTest::newRow("week date") << QVariant("2024-W10-2") << 5;
        QTest::newRow("week date, basic") << QVariant("2024W102") << 5;
        QTest::newRow("week without day: its Monday") << QVariant("2024-W10") << 6;
        QTest::newRow("week without day, basic") << QVariant("2024W10") << 6;
        QTest::newRow("week 53 of a year of 52") << QVariant("2023-W53-1") << 0;
        // The last day of this week falls on the 3rd of January 2021. Three years to the same day
        // in 2024 are 1095 days, and 67 more lead to the 10th of March: 1162.
        QTest::newRow("week 53 of a year of 53") << QVariant("2020-W53-7") << 1162;
        QTest::newRow("weekday 8") << QVariant("2024-W10-8") << 0;
        // Unicode digits outside ASCII are not read as digits, even though they look like a valid
        // date.
        QTest::newRow("full-width digits") << QVariant("２０２４-03-05") << 0;
    }
    void age()
    {
        QFETCH(QVariant, date);
        QFETCH(int, days);
        QCOMPARE(age_days(date, QDate(2024, 3, 10)), days);
    }

    void age_against_the_local_date()
    {
        // One minute before midnight on the 31st, a bill of the 1st is 30 days old: the age is the
        // difference of calendar dates. The clock is global to the process, so it is handed back
        // an empty value afterwards to keep the fixed time out of later tests.
        set_clock_for_tests(QDateTime(QDate(2026, 10, 31), QTime(23, 59)));
        QCOMPARE(age_days("2026-10-01"), 30);
        set_clock_for_tests({});
    }

    void buckets_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("label");
        // Each upper bound belongs to its own bucket: 30 is still in the first and 31 opens the
        // second, likewise 60/61 and 90/91. A negative count of days falls into the first bucket.
        const QList<std::pair<int, const char*>> cases = {{-3, "30 天内"},  {0, "30 天内"},  {30, "30 天内"},
                                                          {31, "31-60 天"}, {60, "31-60 天"}, {61, "61-90 天"},
                                                          {90, "61-90 天"}, {91, "90 天以上"}};
        for (const auto& [days, label] : cases)
            QTest::addRow("%d", days) << days << QString::fromUtf8(label);
    }
    void buckets()
    {
        QFETCH(int, days);
        QFETCH(QString, label);
        QCOMPARE(age_bucket(days), label);
        // The cards' bucket figures follow the same rule.
        const Summary s = summarize(rows({bill(1, days, {}, "甲")}));
        QCOMPARE(s.bucket(label).count, 1);
    }

    void summary_of_nothing()
    {
        const Summary s = summarize({});
        // All four buckets are present with zeros even when there are no bills, so a reader of the
        // map needs no check for a missing label.
        QCOMPARE(s.to_dict(), (QVariantMap{{"count", 0},
                                           {"total", 0.0},
                                           {"received", 0.0},
                                           {"customer_count", 0},
                                           {"oldest_days", 0},
                                           {"buckets", QVariantMap{{"30 天内", QVariantMap{{"count", 0}, {"amount", 0.0}}},
                                                                   {"31-60 天", QVariantMap{{"count", 0}, {"amount", 0.0}}},
                                                                   {"61-90 天", QVariantMap{{"count", 0}, {"amount", 0.0}}},
                                                                   {"90 天以上", QVariantMap{{"count", 0}, {"amount", 0.0}}}}}}));
        // QVariantMap sorts by key and so says nothing about display order; this list is what
        // fixes it, from youngest to oldest.
        QCOMPARE(bucket_labels(), (QStringList{"30 天内", "31-60 天", "61-90 天", "90 天以上"}));
    }

    // The figures of the cards: sums rounded once on the exact double (ties to even), buckets by
    // the store's days and left unrounded, customers counted by id or else by stored name.
    void summary_figures()
    {
        // Unpaid adds up as 0.1 + 0.2 + 0 + 12.5 + 1000 = 1012.8: text holding a number is read as
        // one, and a null amount adds nothing while its bill still counts among the 5. The second
        // row repeats id 7 under another name and must not add a customer.
        const Summary s = summarize(rows({
            bill(0.1, 5, 7, "甲", 100),
            bill(0.2, 45, 7, "甲（旧名）", 0.25),
            bill(QVariant(), QVariant(), {}, "乙"),
            bill("12.5", 95, {}, "甲"),
            bill(1000, 61, 0, "乙"),
        }));
        QCOMPARE(s.count, 5);
        QCOMPARE(s.total, 1012.8);
        QCOMPARE(s.received, 100.25);
        QCOMPARE(s.customer_count, 3);   // id 7; "乙" twice without id (0 counts as none); "甲" without id
        QCOMPARE(s.oldest_days, 95);
        QCOMPARE(s.bucket("30 天内").count, 2);   // the null age counts as 0 days
        QCOMPARE(s.bucket("30 天内").amount, 0.1);
        QCOMPARE(s.bucket("31-60 天").amount, 0.2);
        QCOMPARE(s.bucket("61-90 天").count, 1);
        QCOMPARE(s.bucket("90 天以上").amount, 12.5);

        // The id outranks the name, so one name under two ids makes two customers.
        const Summary two_ids = summarize(rows({bill(1, 0, 1, "同名"), bill(1, 0, 2, "同名")}));
        QCOMPARE(two_ids.customer_count, 2);
    }

    void rounding_data()
    {
        QTest::addColumn<QVariantList>("amounts");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("bucket");   // the unrounded bucket amount
        // QCOMPARE allows doubles a tiny relative difference, so this row can't tell the rounded
        // 0.3 from the raw sum. The rows with fractions of a cent are the ones that separate total
        // from bucket amount.
        QTest::newRow("0.1 + 0.2") << QVariantList{0.1, 0.2} << 0.3 << 0.1 + 0.2;
        // The sums by the money rule, as the statements and the ledger beside the page.
        QTest::newRow("negative amounts") << QVariantList{-1.005, 0.5} << -0.51 << -1.005 + 0.5;
        // Shows that rounding comes after adding: each bill alone would round to 0.00, but
        // together they make 0.005 and the total is 0.01.
        QTest::newRow("below a cent, in two bills") << QVariantList{0.0002, 0.0048} << 0.01 << 0.0002 + 0.0048;
        for (const vnk_test::MoneyTie& t : vnk_test::money_ties())
            QTest::newRow(t.tag) << QVariantList{t.amount} << t.cents << t.amount;
    }
    void rounding()
    {
        QFETCH(QVariantList, amounts);
        QFETCH(double, total);
        QFETCH(double, bucket);
        QList<QVariantMap> dicts;
        // The same amount serves as unpaid and received, so one expected total checks both sums.
        // One day of age puts every bill into the first bucket.
        for (const QVariant& a : amounts)
            dicts << bill(a, 1, {}, {}, a);
        const Summary s = summarize(rows(dicts));
        QCOMPARE(s.total, total);
        QCOMPARE(s.received, total);
        QCOMPARE(s.bucket("30 天内").amount, bucket);
        // With no province on any bill they all land in one group, whose total must round exactly
        // as the summary does.
        const QList<GroupRow> g = group_rows(rows(dicts), "province");
        QCOMPARE(g.size(), 1);
        QCOMPARE(g[0].total, total);
    }

    void unreadable_values_fail_the_row()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ReceivableRow::from_dict({{"unpaid", "abc"}}));
        // Days given as text must be a whole number, whereas a numeric 45.9 is cut to 45, not
        // rounded to 46. Blanks around the text are ignored, and an amount may use exponent form.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ReceivableRow::from_dict({{"days", "4.5"}}));
        QCOMPARE(ReceivableRow::from_dict({{"days", 45.9}}).days, 45);
        QCOMPARE(ReceivableRow::from_dict({{"days", " 12 "}}).days, 12);
        QCOMPARE(ReceivableRow::from_dict({{"received", " 1e2 "}}).received, 100.0);
    }

    void groups_data()
    {
        QTest::addColumn<QString>("by");
        QTest::addColumn<QList<QVariantMap>>("expected");   // the group rows, in order
        const QVariantMap base{{"count", 1}, {"received", 0.0}, {"oldest_days", 0}, {"customer_count", 1}};
        // Fills in the common values where a case doesn't state them, so each case shows just what
        // matters. A key missing from both, such as total, stays missing and makes the comparison
        // fail.
        const auto g = [&](QVariantMap m) {
            for (auto it = base.begin(); it != base.end(); ++it)
                if (!m.contains(it.key()))
                    m.insert(it.key(), it.value());
            return m;
        };
        // Sorted by total, then age: id 7 has 100 + 200 = 300; two groups tie at 100 and the one
        // 95 days old precedes the one 10 days old. Keys carry an id: or name: prefix, so an id
        // can't collide with a name. Names lose outer blanks, and an empty one becomes 散客.
        QTest::newRow("customer")
            << "customer"
            << QList<QVariantMap>{
                   g({{"key", "id:7"}, {"name", "甲"}, {"province", "浙江省"}, {"city", ""}, {"count", 2},
                      {"total", 300.0}, {"oldest_days", 40}}),
                   g({{"key", "id:8"}, {"name", "甲"}, {"province", "未分类"}, {"city", ""}, {"total", 100.0},
                      {"oldest_days", 95}}),
                   g({{"key", "name:乙"}, {"name", "乙"}, {"province", "  "}, {"city", ""}, {"total", 100.0},
                      {"oldest_days", 10}}),
                   g({{"key", "name:散客"}, {"name", "散客"}, {"province", "未分类"}, {"city", ""}, {"total", 50.0}}),
               };
        // The group without company adds 100 + 100 + 50 = 250 and holds three customers: id 8, 乙
        // and the unnamed one. Place fields stay empty in this view.
        QTest::newRow("company")
            << "company"
            << QList<QVariantMap>{
                   g({{"key", 3}, {"name", "三号公司"}, {"province", ""}, {"city", ""}, {"count", 2}, {"total", 300.0},
                      {"oldest_days", 40}}),
                   g({{"key", QVariant()}, {"name", "未指定公司"}, {"province", ""}, {"city", ""}, {"count", 3},
                      {"total", 250.0}, {"oldest_days", 95}, {"customer_count", 3}}),
               };
        QTest::newRow("province")
            << "province"
            << QList<QVariantMap>{
                   g({{"key", "浙江省"}, {"name", "浙江省"}, {"province", "浙江省"}, {"city", ""}, {"count", 2},
                      {"total", 300.0}, {"oldest_days", 40}}),
                   g({{"key", "未分类"}, {"name", "未分类"}, {"province", "未分类"}, {"city", ""}, {"count", 3},
                      {"total", 250.0}, {"oldest_days", 95}, {"customer_count", 3}}),
               };
        // The key joins province and city, so the unclassified city of 浙江省 (100) stays apart from
        // the bills that have no province either (250).
        QTest::newRow("city")
            << "city"
            << QList<QVariantMap>{
                   g({{"key", "未分类|未分类"}, {"name", "未分类"}, {"province", "未分类"}, {"city", "未分类"},
                      {"count", 3}, {"total", 250.0}, {"oldest_days", 95}, {"customer_count", 3}}),
                   g({{"key", "浙江省|杭州市"}, {"name", "杭州市"}, {"province", "浙江省"}, {"city", "杭州市"},
                      {"total", 200.0}, {"oldest_days", 40}}),
                   g({{"key", "浙江省|未分类"}, {"name", "未分类"}, {"province", "浙江省"}, {"city", "未分类"},
                      {"total", 100.0}, {"oldest_days", 5}}),
               };
    }
    // Two customers of one name stay apart by id; a province of blanks is unclassified except in
    // the customer view; bills without company (null or 0) form one group with a null key; a
    // later row never renames its group.
    void groups()
    {
        QFETCH(QString, by);
        QFETCH(QList<QVariantMap>, expected);
        // The first two bills share customer, company and province but differ in customer name,
        // company name and city. They merge in three views under the first bill's names, and split
        // in the city view.
        const Rows input = rows({
            {{"unpaid", 100}, {"days", 5}, {"customer_id", 7}, {"customer_name", "甲"}, {"company_id", 3},
             {"company_name", "三号公司"}, {"province", "浙江省"}, {"city", ""}},
            {{"unpaid", 200}, {"days", 40}, {"customer_id", 7}, {"customer_name", "甲改名"}, {"company_id", 3},
             {"company_name", "三号公司 改"}, {"province", "浙江省"}, {"city", "杭州市"}},
            {{"unpaid", 100}, {"days", 95}, {"customer_id", 8}, {"customer_name", " 甲 "}, {"company_id", 0}},
            {{"unpaid", 100}, {"days", 10}, {"customer_name", " 乙 "}, {"province", "  "}},
            {{"unpaid", 50}, {"days", 0}, {"customer_name", ""}},
        });
        const QList<GroupRow> groups = group_rows(input, by);
        QList<QVariantMap> got;
        for (const GroupRow& g : groups)
            got << g.to_dict();
        // Comparing lists makes the order of groups part of the check, not only their contents.
        QCOMPARE(got, expected);
        QCOMPARE(group_rows({}, by).size(), 0);
    }

    // A company without a name is still a company of its own; bills without one are "未指定公司".
    void company_without_name()
    {
        const Rows input = rows({{{"unpaid", 1}, {"company_id", 5}, {"company_name", " "}},
                                 {{"unpaid", 2}, {"company_id", QVariant()}, {"company_name", ""}}});
        // The bills without company come first because 2 is more than 1. The name of blanks counts
        // as empty, and the label is then built from the id.
        QCOMPARE(group_names(group_rows(input, "company")), (QStringList{"未指定公司", "公司 5"}));
    }

    void group_order_and_unknown_dimension()
    {
        // Equal totals: the older first; equal in both: first appearance.
        const Rows input = rows({
            {{"unpaid", 10}, {"days", 1}, {"province", "丙"}},
            {{"unpaid", 10}, {"days", 9}, {"province", "乙"}},
            {{"unpaid", 10}, {"days", 1}, {"province", "甲"}},
            {{"unpaid", 30}, {"days", 0}, {"province", "丁"}},
        });
        // The total decides before age: 丁 leads with 30 although its bill is the newest. 丙 and 甲
        // tie in both, so the sort must be stable to keep their input order.
        QCOMPARE(group_names(group_rows(input, "province")), (QStringList{"丁", "乙", "丙", "甲"}));
        // Dimension names are case-sensitive, and an empty one is refused instead of falling back
        // to a default.
        for (const QString& by : {QStringLiteral("bill"), QStringLiteral("Customer"), QString()}) {
            try {
                group_rows(input, by);
                QFAIL("no error");
            } catch (const std::invalid_argument& e) {
                // The message must repeat the rejected name unchanged, encoded as UTF-8.
                QCOMPARE(QString::fromUtf8(e.what()), "不支持的汇总维度: " + by);
            }
        }
    }
};

// The class is declared in a source file, so its moc code is included below, after the declaration
// it depends on.
VNK_TEST_MAIN(TestReceivableStats)
#include "tst_receivable_stats.moc"
