// The receivables list: unpaid bills, oldest first, with the current company, region and
// customer name, and each filter.
#include <QScopeGuard>
#include <QtTest>
#include <mutex>

#include "base/clock.h"
#include "database/reads/receivable_query.h"
#include "database/store/db_users.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "services/shop/receivable_stats.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using namespace vnk_test;

// Checks which unpaid bills the store lists, in what order and with which names, regions and ages,
// and that the other ways of reading them agree: rows read straight from the statement, a read
// split into runs and a cursor stepped on the caller's connection. init() gives each test and data
// row a new store with today fixed at 31 October 2026, so ages can be worked out by hand and no
// test meets another's bills. owed() and mixed_bills() make the bills through the store, and tests
// then often alter rows by direct SQL. same_rows(), read_in_one() and read_in_runs() turn the
// different reads into values that can be compared.
class TestSqliteManagerReceivables : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;
    qint64 home = 0, other = 0;            // companies
    // gone is stored like the other two; a test that needs a deleted customer removes that row
    // itself, some before and some after making the bill.
    qint64 zhang = 0, li = 0, gone = 0;    // customers

    // The bill has one line worth the whole total, so total 50 with received 20 leaves 30 unpaid,
    // and received equal to total gives a settled bill. Company and customer id are passed on as
    // they are; when left out, the store settles them itself, the customer by the name given.
    qint64 owed(const QString& date, const QString& customer, double total, double received = 0,
                const QString& remark = {}, std::optional<qint64> company = std::nullopt,
                std::optional<qint64> customer_id = std::nullopt)
    {
        Bill b = bill(date, customer, {line("货", "", total, 1)});
        b.remark = remark;
        const qint64 id = db->create_bill(b, company, customer_id);
        // Payments go through settle_bill so that the store works out the amounts; with nothing
        // received the call is skipped.
        if (received)
            db->settle_bill(id, received);
        return id;
    }

    // The rows read straight from the statement are those of the listed maps, field for field.
    void same_rows(const ReceivableFilter& f)
    {
        // One route fills the rows from the statement, the other from the maps of
        // list_receivables. Sizes are compared first because the loop indexes both lists by
        // position, which also makes a difference in order a failure.
        const receivable_stats::Rows straight = receivable_stats::read_rows(*db, f);
        const receivable_stats::Rows from_maps = receivable_stats::rows_from_dicts(db->list_receivables(f));
        QCOMPARE(straight.size(), from_maps.size());
        for (qsizetype i = 0; i < straight.size(); ++i)
            QCOMPARE(straight[i]->to_dict(), from_maps[i]->to_dict());
    }

    // Every bill a read hands over: its id, age and current company and customer names.
    struct Seen {
        qint64 id;
        int days;
        QString company;
        QString customer;
        // The defaulted comparison is what lets whole lists of bills be compared with ==, order
        // included.
        bool operator==(const Seen&) const = default;
    };
    static Seen seen(const Statement& st, int days, const receivable_query::Current& current)
    {
        // Either pointer may be null, when the bill has no such company or customer now. Both
        // cases become an empty string, so in a Seen a missing customer looks the same as one
        // without a name.
        return {st.int64(receivable_query::ID), days, current.company_name ? *current.company_name : QString(),
                current.customer ? current.customer->name : QString()};
    }
    QList<Seen> read_in_one(const ReceivableFilter& f)
    {
        QList<Seen> out;
        receivable_query::visit(*db, f, [&](const Statement& st, int days, const receivable_query::Current& current) {
            out << seen(st, days, current);
        });
        return out;
    }
    // The runs of a read in parts, each in the order handed over.
    QList<QList<Seen>> read_in_runs(const ReceivableFilter& f, int parts, int* runs = nullptr)
    {
        // There is one list for each part asked for, so a bill can be put under the number of its
        // run. If fewer runs are read, the lists beyond them stay empty.
        QList<QList<Seen>> out(parts);
        std::mutex lock;
        // The return value is the number of runs really read, which may be smaller than parts;
        // callers check it to know whether the read was split at all.
        const int read = receivable_query::visit_in_parts(
            *db, f, parts,
            [&](int part, const Statement& st, int days, const receivable_query::Current& current) {
                // The row is turned into values before the lock is taken, so runs hold each other
                // up just for the append.
                const Seen s = seen(st, days, current);
                const std::lock_guard hold(lock);
                out[part] << s;
            },
            1);
        if (runs)
            *runs = read;
        return out;
    }
    // Bills written out of date order, several on one date, dates in more than one form.
    void mixed_bills()
    {
        // The 30 bills use each entry three times. 2026-09-01 stands here three times and so gets
        // nine bills, enough for a bound between runs to fall among bills of one date. The list is
        // not sorted, so order of writing and order of date differ.
        const QStringList dates = {"2026-10-02", "2026-09-01", "2026/9/5", "2026-09-01", "2026-10-30 08:00",
                                   "2026-08-15", "2026-09-01", "20260920", "2026-10-02", "2026-07-01"};
        // Totals run from 10 to 39. Every third bill from the first is for 李四建材, the other 20 for
        // 张三五金, and the companies alternate, so each filter keeps some bills and drops others.
        for (int i = 0; i < 30; ++i)
            owed(dates[i % dates.size()], i % 3 ? "张三五金" : "李四建材", 10 + i, 0, {}, i % 2 ? other : home,
                 i % 3 ? zhang : li);
    }

    // The order of the list is kept, so comparing these ids checks the sorting as well as the
    // choice of bills.
    QList<qint64> ids(const ReceivableFilter& f)
    {
        QList<qint64> out;
        for (const auto& r : db->list_receivables(f))
            out << r["id"].toLongLong();
        return out;
    }

private slots:
    void init()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 10, 31), QTime(9, 0)));
        db = make_empty_store();
        // The ids are taken anew each time, as the store before was thrown away with its rows. li
        // has a province but an empty city and gone has no region, which the unclassified filters
        // rely on.
        home = add_company(*db, "本公司", 1);
        other = add_company(*db, "分公司");
        zhang = add_customer(*db, "张三五金", "浙江省", "杭州市");
        li = add_customer(*db, "李四建材", "江苏省", "");
        gone = add_customer(*db, "王五");
    }
    void cleanup()
    {
        // The store is closed while the fixed date still holds, then the date is cleared for the
        // next test.
        db.reset();
        set_clock_for_tests({});
    }

    void rows_and_order()
    {
        // The newest bill is written first, so an order by id would differ from the order by date
        // expected below.
        const qint64 b3 = owed("2026-10-02", "张三五金", 100);
        const qint64 b1 = owed("2026-09-01", "李四建材", 50, 20, "月结", other);
        const qint64 b2 = owed("2026-09-01", "张三五金", 30);
        owed("2026-08-01", "张三五金", 80, 80);   // settled: never listed
        // A bill whose stored status disagrees with its amounts: the amounts decide.
        db->with_conn([&](Connection& c) { c.execute("UPDATE bills SET status = '已结清' WHERE id = ?", {b2}); });
        const auto rows = db->list_receivables();
        // b1 and b2 share 2026-09-01, where the lower id comes first; b3 of 2 October follows. The
        // bill of August is the oldest but fully paid, and so is absent.
        QCOMPARE(ids({}), (QList<qint64>{b1, b2, b3}));
        const QVariantMap r = rows[0];
        QCOMPARE(r["number"].toString(), QString("KD20260901-001"));
        QCOMPARE(r["total_amount"].toDouble(), 50.0);
        QCOMPARE(r["received"].toDouble(), 20.0);
        QCOMPARE(r["unpaid"].toDouble(), 30.0);
        QCOMPARE(r["remark"].toString(), QString("月结"));
        QCOMPARE(r["company_id"].toLongLong(), other);
        QCOMPARE(r["company_name"].toString(), QString("分公司"));
        QCOMPARE(r["customer_id"].toLongLong(), li);
        QCOMPARE(r["province"].toString(), QString("江苏省"));
        QCOMPARE(r["city"].toString(), QString(""));
        // From 1 September to 31 October is 29 days to the end of September and 31 more, 60 in
        // all.
        QCOMPARE(r["days"].toInt(), 60);
        // These fields are checked for being there at all, and the key is the message when one is
        // missing.
        for (const char* key : {"customer_phone", "pay_method", "status", "bill_customer_name", "bill_date"})
            QVERIFY2(r.contains(key), key);
        QCOMPARE(rows[2]["company_name"].toString(), QString("本公司"));
        QCOMPARE(rows[2]["days"].toInt(), 29);
    }

    void current_names_and_regions()
    {
        const qint64 renamed = owed("2026-10-01", "张三五金", 10);
        const qint64 blank = owed("2026-10-02", "李四建材", 10);
        const qint64 deleted = owed("2026-10-03", "王五", 10);
        const qint64 walk_in = owed("2026-10-04", "", 10);
        // No company has the id 99, so the bill refers to one that does not exist and its company
        // name must come out empty.
        const qint64 no_company = owed("2026-10-05", "张三五金", 10, 0, {}, 99);
        // The customers change after the bills are saved, so the name printed on a bill and the
        // name in the customers table now differ.
        db->with_conn([&](Connection& c) {
            c.execute("UPDATE customers SET name = '张三五金（新）' WHERE id = ?", {zhang});
            c.execute("UPDATE customers SET name = '' WHERE id = ?", {li});
            c.execute("DELETE FROM customers WHERE id = ?", {gone});
        });
        QHash<qint64, QVariantMap> by_id;
        for (const auto& r : db->list_receivables())
            by_id.insert(r["id"].toLongLong(), r);
        // The current name wins, while the name printed on the bill stays available in a field of
        // its own.
        QCOMPARE(by_id[renamed]["customer_name"].toString(), QString("张三五金（新）"));
        QCOMPARE(by_id[renamed]["bill_customer_name"].toString(), QString("张三五金"));
        QCOMPARE(by_id[renamed]["city"].toString(), QString("杭州市"));
        // An empty current name does not win: the list falls back to the printed one. The deleted
        // customer below does the same, but has no region left.
        QCOMPARE(by_id[blank]["customer_name"].toString(), QString("李四建材"));
        QCOMPARE(by_id[deleted]["customer_name"].toString(), QString("王五"));
        QCOMPARE(by_id[deleted]["province"].toString(), QString(""));
        QCOMPARE(by_id[walk_in]["customer_id"], QVariant());
        QCOMPARE(by_id[walk_in]["customer_name"].toString(), QString(""));
        QCOMPARE(by_id[no_company]["company_name"].toString(), QString(""));
        same_rows({});
    }

    // A bill stored without a printed name: the listed map and the row read straight agree on
    // every field, whether the customer is gone, has no name now or was never set; the row's
    // mapping has exactly the fields the store lists.
    void missing_printed_names_read_alike()
    {
        const qint64 walk_in = owed("2026-10-01", "", 10);
        const qint64 nameless = owed("2026-10-02", "李四建材", 20, 0, {}, home, li);
        const qint64 deleted = owed("2026-10-03", "王五", 30, 0, {}, other, gone);
        db->with_conn([&](Connection& c) {
            // This clears the printed name on all three bills, so the fallback for a blank or
            // deleted customer finds nothing either and customer_name has to be null.
            c.execute("UPDATE bills SET customer_name = NULL");
            c.execute("UPDATE customers SET name = '' WHERE id = ?", {li});
            c.execute("DELETE FROM customers WHERE id = ?", {gone});
        });
        same_rows({});
        const QList<QVariantMap> listed = db->list_receivables();
        QCOMPARE(listed.size(), 3);
        for (const QVariantMap& r : listed) {
            QVERIFY(r["customer_name"].isNull());
            QVERIFY(r["bill_customer_name"].toString().isEmpty());
        }
        QCOMPARE(ids({}), (QList<qint64>{walk_in, nameless, deleted}));
        // The region still comes from the customer's row although its name is blank; for the
        // deleted customer there is no row to take it from.
        QCOMPARE(listed[1]["province"].toString(), QString("江苏省"));
        QCOMPARE(listed[2]["province"].toString(), QString());
        const receivable_stats::Rows rows = receivable_stats::read_rows(*db, {});
        // QVariantMap keeps its keys sorted, so equal key lists mean exactly the same set of
        // fields.
        QCOMPARE(rows[0]->to_dict().keys(), listed[0].keys());
        QCOMPARE(rows[0]->customer_name, QString());
    }

    void stored_gaps_read_alike()
    {
        const qint64 id = owed("2026-10-01", "张三五金", 10, 0, "备注", home, zhang);
        owed("2026-10-02", "李四建材", 20, 5, {}, other, li);
        db->with_conn([&](Connection& c) {
            // unpaid is left as it was, so the bill stays in the list while the fields around it
            // are NULL and the total was written as text. Both reads must turn these into the same
            // values.
            c.execute("UPDATE bills SET customer_phone = NULL, remark = NULL, pay_method = NULL, received = NULL, "
                      "total_amount = '12.5' WHERE id = ?", {id});
            c.execute("UPDATE companies SET name = '' WHERE id = ?", {other});
            c.execute("UPDATE customers SET province = NULL, city = '  ' WHERE id = ?", {li});
        });
        same_rows({});
        // An amount that is no number fails the read either way.
        db->with_conn([&](Connection& c) { c.execute("UPDATE bills SET unpaid = 'abc' WHERE id = ?", {id}); });
        // SQLite sorts text above numbers, so 'abc' still passes the test for an unpaid amount
        // above 0. The row is therefore read, and turning the amount into a number is what throws.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, receivable_stats::read_rows(*db, {}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, receivable_stats::rows_from_dicts(db->list_receivables()));
    }

    void filters_data()
    {
        // The text before the colon names the field of the filter and the rest is its value.
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("expected");   // indexes of the bills made below
        QTest::newRow("company") << "company:other" << QList<int>{1};
        QTest::newRow("customer") << "customer:li" << QList<int>{1};
        QTest::newRow("province") << "province:浙江省" << QList<int>{0, 4};
        // Bill 2 belongs to the deleted customer, and bills 3 and 5 never had one.
        QTest::newRow("unclassified province: unknown, deleted or no customer") << "province:未分类"
                                                                              << QList<int>{2, 3, 5};
        // Bill 1 joins the three without a customer here: 李四建材 has a province but an empty city.
        QTest::newRow("unclassified city includes an empty city") << "city:未分类" << QList<int>{1, 2, 3, 5};
        QTest::newRow("another province selects none of them") << "province:江西省" << QList<int>{};
        // 新店 stands in the customer's new name and in no name handed to the bills, so a match must
        // come from the customers table.
        QTest::newRow("keyword: the customer's current name") << "keyword:新店" << QList<int>{0, 4};
        QTest::newRow("keyword: the name on the bill") << "keyword:张三" << QList<int>{0, 4};
        QTest::newRow("keyword: number") << "keyword:20261001" << QList<int>{1};
        QTest::newRow("keyword: remark") << "keyword:月结" << QList<int>{3};
        // The underscore works as the LIKE wildcard for any one character, so 李_建 finds 李四建材;
        // taken literally it would find nothing.
        QTest::newRow("keyword wildcards") << "keyword:李_建" << QList<int>{1};
        // 1 October is exactly 30 days before 31 October and is kept; 2 October is 29 days and is
        // not.
        QTest::newRow("30 days: 2026-10-01 and older") << "min_days:30" << QList<int>{0, 1};
        QTest::newRow("0 days adds nothing, a bill dated later included") << "min_days:0"
                                                                           << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("negative days add nothing") << "min_days:-3" << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("no filter at all") << "none:" << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("limit 2: the two oldest") << "limit:2" << QList<int>{0, 1};
        QTest::newRow("limit 0: all") << "limit:0" << QList<int>{0, 1, 2, 3, 4, 5};
    }
    void filters()
    {
        QFETCH(QString, filter);
        QFETCH(QList<int>, expected);
        // The rename and the deletion come before the bills, so the old names would no longer find
        // these customers. That is why the bills below pass the customer id themselves.
        db->with_conn([&](Connection& c) {
            c.execute("UPDATE customers SET name = '张三五金新店' WHERE id = ?", {zhang});
            c.execute("DELETE FROM customers WHERE id = ?", {gone});
        });
        // A braced list is evaluated from left to right, so the ids rise in this order. Bills 2
        // and 3 share a date and depend on that to be listed in the order of their indexes.
        const QList<qint64> made = {
            owed("2026-09-15", "张三五金", 10, 0, {}, std::nullopt, zhang),
            owed("2026-10-01", "李四建材", 10, 0, {}, other, li),
            owed("2026-10-02", "王五", 10, 0, {}, std::nullopt, gone),
            owed("2026-10-02", "", 10, 0, "月结"),
            owed("2026-10-30", "张三五金", 10, 0, {}, std::nullopt, zhang),
            owed("2026-11-05", "", 10),   // dated after today (a bill written ahead)
        };
        owed("2026-09-01", "张三五金", 10, 10);   // settled
        // For "none:" no branch below applies and the filter keeps its defaults, which is the
        // unfiltered list.
        const QString kind = filter.section(':', 0, 0);
        const QString value = filter.section(':', 1);
        ReceivableFilter f;
        if (kind == "company")
            f.company_id = value == "other" ? other : home;
        else if (kind == "customer")
            f.customer_id = li;
        else if (kind == "province")
            f.province = value;
        else if (kind == "city")
            f.city = value;
        else if (kind == "keyword")
            f.keyword = value;
        else if (kind == "min_days")
            f.min_days = value.toInt();
        else if (kind == "limit")
            f.limit = value.toInt();
        // Indexes become ids in the order given, so a row's expected list states the order too.
        QList<qint64> want;
        for (int i : expected)
            want << made[i];
        QCOMPARE(ids(f), want);
        same_rows(f);
    }

    // A read in runs hands over the bills of a read in one: run after run, the same bills in the
    // same order with the same ages and current names, whatever the bounds fall on.
    void runs_read_as_one_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("writes_refused");   // a restore waits to be settled
        QTest::newRow("two runs") << 2 << "none" << false;
        QTest::newRow("three runs") << 3 << "none" << false;
        // The dates are written in seven different ways in mixed_bills(), so 16 runs cannot each
        // start at a date of their own.
        QTest::newRow("more runs than dates") << 16 << "none" << false;
        QTest::newRow("age filter in every run") << 4 << "min_days" << false;
        QTest::newRow("company filter") << 3 << "company" << false;
        QTest::newRow("province filter") << 3 << "province" << false;
        QTest::newRow("writes refused") << 3 << "none" << true;
        QTest::newRow("writes refused, age filter") << 4 << "min_days" << true;
    }
    void runs_read_as_one()
    {
        QFETCH(int, parts);
        QFETCH(QString, filter);
        QFETCH(bool, writes_refused);
        mixed_bills();
        // The rename lets the last check tell a current name from the one printed on the bill.
        db->with_conn([&](Connection& c) { c.execute("UPDATE customers SET name = '张三五金新店' WHERE id = ?", {zhang}); });
        // Reads never take the road writes take: a read holds writers off for an instant also
        // while the store refuses every write.
        set_store_write_block(db->base_dir, writes_refused ? QStringLiteral("恢复还没有处理完") : QString());
        // A failed check returns early from the test, and the guard lifts the block in that case
        // too.
        const auto unblock = qScopeGuard([&] { set_store_write_block(db->base_dir, {}); });
        ReceivableFilter f;
        if (filter == "min_days")
            f.min_days = 30;
        else if (filter == "company")
            f.company_id = other;
        else if (filter == "province")
            f.province = "浙江省";
        int runs = 0;
        const QList<QList<Seen>> parts_read = read_in_runs(f, parts, &runs);
        // A read that fell back to a single run would equal the whole trivially, so the split
        // itself has to be shown first. Fewer runs than asked for are allowed.
        QVERIFY(runs > 1);
        QVERIFY(runs <= parts);
        QList<Seen> joined;
        // Runs are joined by their number, not by which finished first, so the result must already
        // be in order without sorting.
        for (const QList<Seen>& run : parts_read)
            joined += run;
        const QList<Seen> whole = read_in_one(f);
        // Guards against two empty lists passing as equal.
        QVERIFY(!whole.isEmpty());
        QVERIFY(whole == joined);
        QVERIFY(std::any_of(whole.cbegin(), whole.cend(), [](const Seen& s) { return s.customer == "张三五金新店"; }));
    }

    // The read stepped on a connection of the caller's gives the store's list, field for field,
    // and counts what it gives, under each filter and with a renamed and a deleted customer.
    void cursor_gives_the_list_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::newRow("none") << "none";
        QTest::newRow("age") << "min_days";
        QTest::newRow("age and a limit") << "min_days limit";
        QTest::newRow("a limit") << "limit";
        QTest::newRow("company") << "company";
        QTest::newRow("unclassified province") << "province";
        QTest::newRow("keyword") << "keyword";
    }
    void cursor_gives_the_list()
    {
        QFETCH(QString, filter);
        mixed_bills();
        // These two add what mixed_bills() lacks: a bill whose customer is deleted below, and one
        // with a name that no stored customer has. Both count as having no province, which gives
        // the 未分类 filter something to list.
        owed("2026-09-03", "王五", 40, 0, "月结", home, gone);
        owed("2026-09-04", "散客", 25);
        db->with_conn([&](Connection& c) {
            c.execute("UPDATE customers SET name = '张三五金新店' WHERE id = ?", {zhang});
            c.execute("DELETE FROM customers WHERE id = ?", {gone});
        });
        ReceivableFilter f;
        // contains() is used here and for the limit so that the row "min_days limit" sets both.
        if (filter.contains("min_days"))
            f.min_days = 30;
        if (filter.contains("limit"))
            f.limit = 4;
        if (filter == "company")
            f.company_id = other;
        if (filter == "province")
            f.province = "未分类";
        if (filter == "keyword")
            f.keyword = "五金";
        // The store's own list is the measure; the check that it is not empty keeps the comparison
        // from passing on nothing.
        const QList<QVariantMap> listed = db->list_receivables(f);
        QVERIFY(!listed.isEmpty());
        QList<QVariantMap> stepped;
        qint64 counted = -1;
        db->with_conn([&](Connection& c) {
            // The transaction lets the cursor and the count after it see one state of the file, as
            // two separate reads might not.
            c.exec("BEGIN");
            receivable_query::Cursor cursor(c, f);
            // One record is filled again for each bill, so a field left over from the bill before
            // would show up as a difference from the list.
            ReceivableRecord record;
            while (cursor.next()) {
                receivable_query::read_record(record, cursor.row(), cursor.days(), cursor.current());
                stepped << record.to_map();
            }
            // The count has to respect the age filter and the limit as well: with limit 4 it is
            // compared with a list of at most four bills.
            counted = receivable_query::Cursor::count(c, f);
            c.exec("COMMIT");
        });
        QCOMPARE(stepped, listed);
        QCOMPARE(counted, qint64(listed.size()));
    }

    // A limit, or writers not to be held off (another connection writing), read in one run.
    void runs_fall_back_to_one()
    {
        mixed_bills();
        const QList<Seen> whole = read_in_one({});
        int runs = 0;
        // Under a limit no run could tell how many bills those before it gave, so one run reads
        // them all into the first list, and they must be the five oldest.
        QList<QList<Seen>> read = read_in_runs({.limit = 5}, 3, &runs);
        QCOMPARE(runs, 1);
        QVERIFY(read[0] == whole.mid(0, 5));

        // A second connection with an open write transaction stands for another writer at work, so
        // the read cannot hold writers off.
        Connection writer = Connection::open(db->db_file);
        writer.begin_write();
        writer.execute("UPDATE bills SET remark = 'x' WHERE id = (SELECT MIN(id) FROM bills)");
        read = read_in_runs({}, 3, &runs);
        QCOMPARE(runs, 1);
        // The writer has not committed, so its change is not to be seen; the full list still
        // arrives, all of it in the first run.
        QVERIFY(read[0] == whole);
        QVERIFY(read[1].isEmpty());
        writer.rollback();
        // Once the writer has rolled back, the same call is split again, which shows the fallback
        // came from the writer and not from the data.
        read = read_in_runs({}, 3, &runs);
        QCOMPARE(runs, 3);
    }

    // An error in one run (here an unreadable row) stops the read and is raised once every run
    // has stopped, whichever run meets it.
    void an_error_in_a_run_is_raised_data()
    {
        QTest::addColumn<int>("failing");   // index of the bill in the read that fails
        QTest::newRow("in the first run") << 0;
        // mixed_bills() makes 30 unpaid bills, so index 29 is the last in date order and falls in
        // the last run.
        QTest::newRow("in the last run") << 29;
    }
    void an_error_in_a_run_is_raised()
    {
        QFETCH(int, failing);
        mixed_bills();
        // The position is turned into an id through a single read, as a run does not know the
        // place of its bills in the whole list.
        const qint64 bad = read_in_one({})[failing].id;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 receivable_query::visit_in_parts(
                                     *db, {}, 3,
                                     [&](int, const Statement& st, int, const receivable_query::Current&) {
                                         // The id alone decides where the error comes up,
                                         // whichever run reads that bill; the others go on until
                                         // they are stopped.
                                         if (st.int64(receivable_query::ID) == bad)
                                             throw std::invalid_argument("unreadable");
                                     },
                                     1));
        // The store reads on afterwards.
        QCOMPARE(read_in_one({}).size(), 30);
    }

    // The rows made from a read in runs are those of the listed maps, field for field: a store
    // large enough to be read in runs.
    void rows_of_a_large_store()
    {
        db->with_conn([&](Connection& c) {
            c.begin_write();
            // One prepared statement inside one write transaction keeps 12000 inserts quick;
            // creating the bills through the store would do far more work for each.
            Statement st = c.prepare("INSERT INTO bills (number, bill_date, customer_name, total_amount, received, unpaid, "
                                     "company_id, customer_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            // Bills with i divisible by 4 are settled, 3000 of them. The rest mix missing
            // companies, empty printed names and two customers, so the comparison meets gaps as
            // well as full rows.
            for (int i = 0; i < 12000; ++i) {
                st.reset();
                // The month goes from 01 to 09 and the day from 01 to 28, so each date is valid. i
                // = 0 gives 2026-01-01 and i = 1 gives 2026-08-02, so ids do not follow the dates.
                st.bind_all({QStringLiteral("N%1").arg(i), QStringLiteral("2026-%1-%2").arg(1 + (i * 7) % 9, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10, QLatin1Char('0')),
                             i % 5 ? "张三五金" : "", 100.0, i % 4 ? 0.0 : 100.0, i % 4 ? 100.0 : 0.0,
                             i % 2 ? QVariant(other) : QVariant(), i % 3 ? QVariant(zhang) : QVariant(li)});
                st.run();
            }
        });
        same_rows({});
        // 12000 bills less the 3000 settled ones leaves 9000; this also shows that the comparison
        // above was not made on empty lists.
        QCOMPARE(receivable_stats::read_rows(*db, {}).size(), 9000);
    }

    void days_on_the_boundary()
    {
        // 1 October is 30 days back and the 2nd is 29, so the filter's bound runs between these
        // two bills.
        const qint64 thirty = owed("2026-10-01", "张三五金", 10);
        owed("2026-10-02", "张三五金", 10);
        const qint64 future = owed("2026-11-05", "张三五金", 10);
        const auto rows = db->list_receivables({.min_days = 30});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["id"].toLongLong(), thirty);
        QCOMPARE(rows[0]["days"].toInt(), 30);
        // The default list holds the bill dated after today, with 0 days.
        const auto all = db->list_receivables();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all.last()["id"].toLongLong(), future);
        // 5 November lies five days ahead of today, but the age stops at 0 and does not become -5.
        QCOMPARE(all.last()["days"].toInt(), 0);
    }

    // The age filter reads the date a bill's text starts with, whatever its separators or a time
    // after it; today is 2026-10-31, so 30 days old means 2026-10-01 or earlier.
    void age_filter_reads_dates_data()
    {
        QTest::addColumn<QString>("bill_date");
        QTest::addColumn<bool>("kept");
        QTest::newRow("plain, on the day") << "2026-10-01" << true;
        QTest::newRow("plain, a day short") << "2026-10-02" << false;
        // As plain text this sorts after "2026-10-01", and so do the forms with slashes and
        // without separators, since both '/' and digits come after '-'. Comparing text alone would
        // drop these bills although they are old enough.
        QTest::newRow("with a time, on the day") << "2026-10-01 18:30:00" << true;
        QTest::newRow("slashes, on the day") << "2026/10/01" << true;
        QTest::newRow("slashes, a day short") << "2026/10/02" << false;
        QTest::newRow("slashes without leading zeros") << "2026/9/5" << true;
        // 9 October is 22 days back, so the single digit must be read as a day and not compared as
        // a character.
        QTest::newRow("slashes without leading zeros, young") << "2026/10/9" << false;
        QTest::newRow("compact form") << "20261001" << true;
    }
    void age_filter_reads_dates()
    {
        QFETCH(QString, bill_date);
        QFETCH(bool, kept);
        const qint64 id = owed("2026-10-15", "张三五金", 10);
        // The date is written straight into the table, so the filter meets exactly this text
        // whatever create_bill would do with it.
        db->with_conn([&](Connection& c) { c.execute("UPDATE bills SET bill_date = ? WHERE id = ?", {bill_date, id}); });
        QCOMPARE(ids({.min_days = 30}), kept ? QList<qint64>{id} : QList<qint64>{});
    }

    // The limit counts the bills that pass the age filter.
    void age_filter_before_the_limit()
    {
        owed("2026-10-30", "张三五金", 10);   // sorts first as text, too young
        const qint64 old_one = owed("2026-09-01", "张三五金", 10);
        // Sorted as text, the slash puts this bill after 2026-10-30 although its date is earlier.
        db->with_conn([&](Connection& c) { c.execute("UPDATE bills SET bill_date = '2026/09/01' WHERE id = ?", {old_one}); });
        const qint64 older = owed("2026-08-01", "张三五金", 10);
        QCOMPARE(ids({.min_days = 30, .limit = 1}), QList<qint64>{older});
        // The text order is 2026-08-01, 2026-10-30, 2026/09/01. The age filter takes out the
        // middle one, and the two left keep their order.
        QCOMPARE(ids({.min_days = 30}), (QList<qint64>{older, old_one}));
    }
};

VNK_TEST_MAIN(TestSqliteManagerReceivables)
#include "tst_sqlite_manager_receivables.moc"
