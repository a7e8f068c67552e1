// Sales bills in the store: numbers, saving with lines and stock, deletion, the list and its
// count, payments and figures.
#include <QtTest>
#include <limits>
#include <atomic>
#include <thread>

#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/hostile_texts.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using namespace vnk_test;


// Runs the bill side of SQLiteManager against a real database file and checks what it leaves in
// the tables. Most tests build a Bill with the fixture helpers, pass it to the store, then read
// the rows back with plain SQL through db_file, so a fault in the store's own reading cannot hide
// one in its writing. The manager in db is the only state the tests share, and it is set up anew
// around each of them. Tests with a _data partner run once per row of that table. Where a save or
// payment must fail, the tests also compare row counts, stock or stored amounts to show that
// nothing was half written.
class TestSqliteManagerBills : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

private slots:
    // Qt Test calls init() before and cleanup() after each test function and, for data-driven
    // tests, each data row. A row therefore cannot count on bills saved by the row before it.
    void init() { db = begin_trade_test(); }
    void cleanup() { end_trade_test(db); }

    // ---- numbering ---------------------------------------------------------------------------

    void next_number_skips_stored_numbers()
    {
        // Hand-edited history: the computed number exists in another spelling of the day.
        put_number(*db, "bills", "KD20261019-003", "2026-10-19");
        // The sequence is read as a number, not as text: 0004 counts as 4, so the highest of 3 and
        // 4 gives 5, written with the usual three digits as 005.
        put_number(*db, "bills", "KD20261019-0004", "2026-10-19");
        QCOMPARE(db->next_bill_number("2026-10-19"), QString("KD20261019-005"));
        QVERIFY(db->bill_number_exists("KD20261019-003"));
        // Compared as numbers are stored: blanks and hidden characters do not make another number,
        // nor do letter case and leading zeros of the sequence.
        QVERIFY(db->bill_number_exists("KD20261019-003 "));
        // U+202E is the invisible right-to-left override and the tab is trailing blank space; both
        // must be dropped before the comparison, or a pasted number would pass as a new one.
        QVERIFY(db->bill_number_exists(QStringLiteral("\u202EKD20261019-003\t")));
        QVERIFY(db->bill_number_exists("kd20261019-003"));
        QVERIFY(db->bill_number_exists("KD20261019-3"));
        QVERIFY(db->bill_number_exists("KD20261019-004"));
        // The negative case: without it, a check that answered yes to everything would pass the
        // lines above.
        QVERIFY(!db->bill_number_exists("KD20261019-006"));
    }

    // ---- saving --------------------------------------------------------------------------------

    void save_writes_bill_lines_and_moves()
    {
        // The starting stock matters for the checks below: 10 bolts lose 3 and 2 and end at 5, and
        // 5 nuts lose 4 and end at 1.
        const qint64 bolt = add_product(*db, "螺栓", "M8", 10);
        const qint64 nut = add_product(*db, "螺母", "N8", 5);
        const qint64 cust = add_customer(*db, "张三五金");
        add_company(*db, "甲公司");
        // The default company is added second on purpose, so the flag has to win over the lower id
        // of the company added before it.
        const qint64 home = add_company(*db, "本公司", 1);
        // Arguments of line() are name, model, price, quantity and, if chosen, the product id. The
        // amounts are 2.5 × 3 = 7.5, 2.5 × 2 = 5, 0.5 × 4 = 2 and 7 × 1 = 7, which make the 21.5
        // expected as total and, with nothing paid yet, as unpaid.
        Bill b = bill("2026-10-19", "张三五金",
                      {line("螺栓", "M8", 2.5, 3, bolt), line("螺栓", "M8", 2.5, 2, bolt), line("螺母", "N8", 0.5, 4),
                       line("手写配件", "", 7, 1)},
                      "KD20261019-001");
        const qint64 id = db->create_bill(b);
        // create_bill writes the new id back into the Bill it was given; callers may rely on b.id
        // after a save that succeeded.
        QCOMPARE(b.id, std::optional<qint64>(id));

        const auto row = query_rows(db->db_file, "SELECT * FROM bills WHERE id = ?", {id}).first();
        QCOMPARE(row["number"].toString(), QString("KD20261019-001"));
        QCOMPARE(row["total_amount"].toDouble(), 21.5);
        QCOMPARE(row["unpaid"].toDouble(), 21.5);
        QCOMPARE(row["status"].toString(), QString("未结清"));
        QCOMPARE(row["company_id"].toLongLong(), home);
        QCOMPARE(row["customer_id"].toLongLong(), cust);

        const auto lines = query_rows(db->db_file, "SELECT * FROM bill_items WHERE bill_id = ? ORDER BY line_no", {id});
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0]["line_no"].toInt(), 0);
        QCOMPARE(lines[3]["line_no"].toInt(), 3);
        QCOMPARE(lines[1]["amount"].toDouble(), 5.0);
        // Lines keep the product id they were given: a line typed without choosing a product
        // stays without one, even where its name finds a product to take the stock from.
        QCOMPARE(lines[0]["product_id"].toLongLong(), bolt);
        QVERIFY(lines[2]["product_id"].isNull());
        QVERIFY(lines[3]["product_id"].isNull());
        // The nut line has no product id of its own, yet its stock move must point at the nut: the
        // store finds the product for the move and leaves the line as typed.
        QCOMPARE(query_value(db->db_file, "SELECT product_id FROM stock_moves WHERE ref_id = ? AND product_name = '螺母'",
                             {id})
                     .toLongLong(),
                 nut);
        // Date and customer are repeated on each line, so lines can be searched without joining
        // their bill; a change to the save has to fill these copies too.
        for (const auto& l : lines) {
            QCOMPARE(l["bill_date"].toString(), QString("2026-10-19"));
            QCOMPARE(l["customer_id"].toLongLong(), cust);
            QCOMPARE(l["customer_name"].toString(), QString("张三五金"));
        }
        // The same product twice: two moves, each on the balance before it.
        const auto moves = db->list_stock_moves(bolt);
        // Moves are listed newest first, so moves[1] is the first line (10 - 3 = 7) and moves[0]
        // the second (7 - 2 = 5). Two moves that both started from 10 would show 7 and 8.
        QCOMPARE(moves.size(), 2);
        QCOMPARE(moves[1]["balance_after"].toDouble(), 7.0);
        QCOMPARE(moves[0]["balance_after"].toDouble(), 5.0);
        QCOMPARE(moves[0]["remark"].toString(), QString("销售出库"));
        QCOMPARE(moves[0]["ref_type"].toString(), QString("bill"));
        QCOMPARE(moves[0]["ref_id"].toLongLong(), id);
        QCOMPARE(moves[0]["ref_number"].toString(), QString("KD20261019-001"));
        QCOMPARE(stock_of(*db, nut), 1.0);
    }

    void company_and_customer_resolution_data()
    {
        QTest::addColumn<QStringList>("companies");   // "name:is_default"
        QTest::addColumn<QStringList>("customers");
        QTest::addColumn<QString>("bill_customer");
        QTest::addColumn<int>("company");    // index into companies, -1 null
        QTest::addColumn<int>("customer");   // index into customers, -1 null
        QTest::newRow("nothing stored") << QStringList{} << QStringList{} << "甲" << -1 << -1;
        QTest::newRow("the default company") << QStringList{"A:0", "B:1", "C:0"} << QStringList{} << "" << 1 << -1;
        QTest::newRow("no default: the lowest id") << QStringList{"A:0", "B:0"} << QStringList{} << "" << 0 << -1;
        QTest::newRow("two customers of that name: the lower id") << QStringList{} << QStringList{"乙", "甲", "甲"} << "甲"
                                                                  << -1 << 1;
        // The customer name is stored without end blanks, so a blank typed after it changes nothing.
        QTest::newRow("a name with an extra space is the name") << QStringList{} << QStringList{"甲"} << "甲 " << -1
                                                                << 0;
        QTest::newRow("a name with another character matches none") << QStringList{} << QStringList{"甲"} << "甲乙"
                                                                     << -1 << -1;
    }
    // Saves a bill without giving company or customer ids, so the store has to find both by itself
    // from what the row put in the tables.
    void company_and_customer_resolution()
    {
        QFETCH(QStringList, companies);
        QFETCH(QStringList, customers);
        QFETCH(QString, bill_customer);
        QFETCH(int, company);
        QFETCH(int, customer);
        QList<qint64> company_ids, customer_ids;
        // Each entry is split at the colon: "B:1" adds company B with the default flag set. The
        // ids are collected in order, so the expected column can name a company by its index
        // without knowing its id.
        for (const QString& c : companies)
            company_ids << add_company(*db, c.section(':', 0, 0), c.section(':', 1).toInt());
        for (const QString& c : customers)
            customer_ids << add_customer(*db, c);
        Bill b = bill("2026-10-19", {}, {line("货", "", 1, 1)});
        b.customer_name = bill_customer;   // as typed, untrimmed
        const qint64 id = db->create_bill(b);
        const auto row = query_rows(db->db_file, "SELECT company_id, customer_id FROM bills WHERE id = ?", {id}).first();
        // Compared as variants and not through toLongLong(), which would turn a null into 0 and
        // hide the difference between no company and company 0.
        QCOMPARE(row["company_id"], company < 0 ? QVariant() : QVariant(company_ids[company]));
        QCOMPARE(row["customer_id"], customer < 0 ? QVariant() : QVariant(customer_ids[customer]));
    }

    // Ids passed by the caller go into the row as they are, with no lookup and no check that they
    // exist: neither 0 nor 77 belongs to a stored record here. The default company and the
    // customer of that name are added so that a wrongly made lookup would find something. A
    // company id of 0 counts as given; only an absent value asks the store to look.
    void given_ids_are_kept()
    {
        add_company(*db, "本公司", 1);
        add_customer(*db, "甲");
        Bill b = bill("2026-10-19", "甲", {line("货", "", 1, 1)});
        const qint64 id = db->create_bill(b, 0, 77);
        const auto row = query_rows(db->db_file, "SELECT company_id, customer_id FROM bills WHERE id = ?", {id}).first();
        QCOMPARE(row["company_id"].toLongLong(), 0);
        QCOMPARE(row["customer_id"].toLongLong(), 77);
    }

    // Whatever road a bill comes by, its number and customer are stored in the one form documents
    // print and searches find, and the number is known as taken in whatever form it is typed.
    void hostile_numbers_and_customers_data() { hostile_text_rows(QStringLiteral("KD20261019-007")); }
    // One text serves as both number and customer name, so each row checks the cleaning of both
    // fields. Four places must agree on the cleaned form: the caller's Bill, the bills row, the
    // copy on the line, and the search by keyword.
    void hostile_numbers_and_customers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Bill b = bill("2026-10-19", {}, {line("货", "", 1, 1)}, typed);
        b.customer_name = typed;
        const qint64 id = db->create_bill(b);
        QCOMPARE(b.number, stored);
        QCOMPARE(b.customer_name, stored);
        const auto row = query_rows(db->db_file, "SELECT number, customer_name FROM bills WHERE id = ?", {id}).first();
        QCOMPARE(row["number"].toString(), stored);
        QCOMPARE(row["customer_name"].toString(), stored);
        QCOMPARE(query_value(db->db_file, "SELECT customer_name FROM bill_items WHERE bill_id = ?", {id}).toString(),
                 stored);
        // Asked with the raw text, not the cleaned one: the check has to clean its argument the
        // same way as the save does.
        QVERIFY(db->bill_number_exists(typed));
        QCOMPARE(db->load_bills({}, {}, stored).size(), 1);
    }

    // 40 characters after cleaning are stored; 41 are refused before anything is written.
    void a_number_too_long_is_refused()
    {
        // These characters take three bytes each in UTF-8, so forty of them pass only if the limit
        // counts characters and not bytes.
        const QString forty = QString(40, QChar(0x5355));
        // The raw text is 43 characters long: the override mark, a blank, the forty, and a tab.
        // That it is accepted shows that the length is measured after cleaning.
        Bill b = bill("2026-10-19", "甲", {line("货", "", 1, 1)}, QStringLiteral("\u202E ") + forty + QStringLiteral("\t"));
        db->create_bill(b);
        QCOMPARE(b.number, forty);
        Bill longer = bill("2026-10-19", "甲", {line("货", "", 1, 1)}, forty + QLatin1Char('1'));
        QVERIFY_THROWS_EXCEPTION(UserError, db->create_bill(longer));
        // Only the first bill and its single line are there; the refused one left neither a bill
        // nor a line.
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bills"), 1);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bill_items"), 1);
    }

    // An empty number asks the store to draw one inside the save. With 004 already stored the bill
    // gets 005, and the caller reads it from b.number afterwards.
    void a_bill_without_number_is_numbered_in_its_save()
    {
        put_number(*db, "bills", "KD20261019-004", "2026-10-19");
        Bill b = bill("2026-10-19", "甲", {line("货", "", 1, 1)});
        db->create_bill(b);
        QCOMPARE(b.number, QString("KD20261019-005"));
        QVERIFY(db->bill_number_exists("KD20261019-005"));
    }

    // A number once given to a sale is never given to another: not after that bill was deleted,
    // not in another case or with other leading zeros, not on a file of an older release, and
    // not when a file of it is known elsewhere.
    void numbers_given_stay_used_data()
    {
        QTest::addColumn<QString>("deleted");     // stored, then its bill deleted ("" none)
        QTest::addColumn<QString>("typed");       // then tried as a typed number
        QTest::addColumn<bool>("upgraded");       // the bills were stored before numbers were recorded
        QTest::addColumn<QString>("elsewhere");   // a number a file elsewhere holds
        QTest::addColumn<QString>("next");
        QTest::newRow("the newest deleted") << "KD20261019-003" << "KD20261019-003" << false << "" << "KD20261019-004";
        QTest::newRow("deleted, typed in lower case") << "KD20261019-003" << "kd20261019-003" << false << ""
                                                     << "KD20261019-004";
        QTest::newRow("deleted, typed with a fourth digit") << "KD20261019-003" << "KD20261019-0003" << false << ""
                                                           << "KD20261019-004";
        QTest::newRow("deleted on an upgraded file") << "KD20261019-003" << "KD20261019-03" << true << ""
                                                    << "KD20261019-004";
        // A number of another pattern is remembered too, and a-007 counts as A-7 again. It does
        // not belong to the series of the day, so the next number follows 002 and stays 003.
        QTest::newRow("a typed number deleted") << "A-7" << "a-007" << false << "" << "KD20261019-003";
        QTest::newRow("stored, typed in lower case") << "" << "kd20261019-002" << false << "" << "KD20261019-003";
        // Nothing in the database holds 003 here; only the callback knows it, and the proposal
        // must step over it to 004.
        QTest::newRow("a file of the next number") << "" << "KD20261019-003" << false << "KD20261019-003"
                                                  << "KD20261019-004";
    }
    void numbers_given_stay_used()
    {
        QFETCH(QString, deleted);
        QFETCH(QString, typed);
        QFETCH(bool, upgraded);
        QFETCH(QString, elsewhere);
        QFETCH(QString, next);
        const QString date = QStringLiteral("2026-10-19");
        // Two bills are always stored first, so the day's series stands at 002 before a row adds
        // or deletes anything.
        for (const char* n : {"KD20261019-001", "KD20261019-002"})
            save_bill(*db, date, "甲", {line("货", "", 1, 1)}, QString::fromLatin1(n));
        std::optional<qint64> gone;
        if (!deleted.isEmpty())
            gone = save_bill(*db, date, "乙", {line("货", "", 1, 1)}, deleted);
        if (upgraded) {
            // What an older release left: the bills, no record of the numbers they were given.
            db->with_conn([](Connection& c) {
                // The migrations row goes together with the table, so that the reopened store sees
                // this step as still to be done and records the numbers of the bills it finds.
                c.exec(QStringLiteral("DROP TABLE document_numbers"));
                c.exec(QStringLiteral("DELETE FROM migrations WHERE key = 'document_numbers'"));
            });
            // The new manager is constructed before the assignment releases the old one, so for a
            // moment two managers are open on the same directory.
            db = std::make_unique<SQLiteManager>(db->base_dir);
        }
        // The deletion has to come after the reopening. On an upgraded file the bill must still be
        // there when its number is recorded; if it were deleted first, nothing would be left to
        // tell that 003 was ever given.
        if (gone)
            QVERIFY(db->delete_bill(*gone));
        // The same callback goes to the proposal and to both saves below, so all three judge a
        // number by the same knowledge.
        const NumberTakenElsewhere known = [&](const QString& n) { return n == elsewhere; };
        QCOMPARE(db->next_bill_number(date, known), next);
        // bill_number_exists is not given the callback and answers from the database, so a number
        // known only elsewhere is excused here. The save below does get the callback and must
        // refuse it.
        QVERIFY(db->bill_number_exists(typed) || typed == elsewhere);
        Bill again = bill(date, "丙", {line("货", "", 1, 1)}, typed);
        QVERIFY_THROWS_EXCEPTION(NumberTaken, db->create_bill(again, std::nullopt, std::nullopt, std::nullopt, known));
        // The id is set only by a save that succeeded, so a caller can tell from it whether the
        // bill was stored.
        QVERIFY(!again.id);
        // Drawn in the save, the number is the next one.
        Bill drawn = bill(date, "丙", {line("货", "", 1, 1)});
        db->create_bill(drawn, std::nullopt, std::nullopt, std::nullopt, known);
        // Still the number proposed before the refused save: a failed attempt must not use one up.
        QCOMPARE(drawn.number, next);
    }

    // The first bill takes 2 of 10 bolts and leaves 8. The second wants 3 more under the same
    // number; were its stock move kept when the bill is refused, the stock would read 5.
    void a_stored_number_fails_and_leaves_no_trace()
    {
        const qint64 p = add_product(*db, "螺栓", "M8", 10);
        save_bill(*db, "2026-10-19", "甲", {line("螺栓", "M8", 1, 2, p)}, "KD20261019-001");
        const qint64 bills = count_of(*db, "SELECT COUNT(*) FROM bills");
        const qint64 lines = count_of(*db, "SELECT COUNT(*) FROM bill_items");
        const qint64 moves = count_of(*db, "SELECT COUNT(*) FROM stock_moves");
        Bill again = bill("2026-10-19", "乙", {line("螺栓", "M8", 1, 3, p)}, "KD20261019-001");
        try {
            db->create_bill(again);
            QFAIL("a second bill took a stored number");
        } catch (const SqlError& e) {
            // Callers tell a taken number from other database errors by this flag, and the message
            // has to name the column so that it is clear which unique value clashed.
            QVERIFY(e.unique_violation());
            QVERIFY(e.message().toLower().contains("number"));
        }
        QVERIFY(!again.id);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bills"), bills);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bill_items"), lines);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM stock_moves"), moves);
        QCOMPARE(stock_of(*db, p), 8.0);
    }

    // The first line is valid and only the second is not. A save that wrote line by line without
    // undoing its work would leave a bill or a move behind, or a stock of 9.
    void a_quantity_that_is_not_a_number_fails_the_save()
    {
        const qint64 p = add_product(*db, "螺栓", "M8", 10);
        Bill b = bill("2026-10-19", "甲", {line("螺栓", "M8", 1, 1, p), line("螺栓", "M8", 1, 1, p)});
        b.items[1].quantity = QStringLiteral("三个");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db->create_bill(b));
        QVERIFY(!b.id);
        // The caller's Bill stays unnumbered as well, so it can be corrected and saved again
        // without carrying a number that was never stored.
        QVERIFY(b.number.isEmpty());
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bills"), 0);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM stock_moves"), 0);
        QCOMPARE(stock_of(*db, p), 10.0);
    }

    void concurrent_saves_never_share_a_number()
    {
        // Several threads save at once through the one manager: bills left without number are
        // numbered inside their own write transaction; bills numbered beforehand, as a page
        // proposes, may collide, and then the unique index refuses the second one whole.
        const qint64 p = add_product(*db, "螺栓", "M8", 1000);
        constexpr int THREADS = 4;
        constexpr int EACH = 8;
        // The workers only count and the main thread checks after the join. The counters are
        // atomic because all threads raise them at the same time.
        std::atomic<int> saved{0}, refused{0}, other_errors{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < EACH; ++i) {
                    Bill b = bill("2026-10-19", QStringLiteral("客户%1").arg(t), {line("螺栓", "M8", 1, 1, p)});
                    try {
                        // Odd threads ask for a number and save in two separate calls, so another
                        // thread can take that number in between. Even threads leave it empty and
                        // must never be refused.
                        if (t % 2 == 1)
                            b.number = db->next_bill_number(b.bill_date);
                        db->create_bill(b);
                        ++saved;
                    } catch (const SqlError& e) {
                        (e.unique_violation() ? refused : other_errors)++;
                    } catch (...) {
                        // An exception that leaves a thread's function ends the whole program, so
                        // whatever else is thrown is caught and counted here.
                        ++other_errors;
                    }
                }
            });
        // Join before any check: a failing QCOMPARE returns from the function at once, and
        // destroying a thread that is still joinable ends the program.
        for (auto& w : workers)
            w.join();
        QCOMPARE(other_errors.load(), 0);
        QCOMPARE(saved.load() + refused.load(), THREADS * EACH);
        // Two of the four threads leave the numbering to the store, so 2 × 8 = 16 of the 32 saves
        // have to succeed however the threads are scheduled.
        QVERIFY(saved.load() >= THREADS * EACH / 2);   // every bill numbered by the store is saved
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bills"), qint64(saved.load()));
        QCOMPARE(count_of(*db, "SELECT COUNT(DISTINCT number) FROM bills"), qint64(saved.load()));
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bill_items"), qint64(saved.load()));
        // Each saved bill takes one bolt, so with 20 saved the stock must be 980. A lost update or
        // a move kept from a refused bill would show here.
        QCOMPARE(stock_of(*db, p), 1000.0 - saved.load());
        // The store's numbers run without gaps from 001.
        const auto numbers = query_rows(db->db_file, "SELECT number FROM bills ORDER BY number");
        // Sorting as text gives the order of the sequence, because at most 32 bills share one date
        // and a width of three digits. Refused saves must leave no holes: index 0 is 001, index 1
        // is 002 and so on.
        for (int i = 0; i < numbers.size(); ++i)
            QCOMPARE(numbers[i]["number"].toString(), QStringLiteral("KD20261019-%1").arg(i + 1, 3, 10, QChar('0')));
    }

    // ---- deletion ------------------------------------------------------------------------------

    void delete_returns_stock_and_the_moves_add_up_to_zero()
    {
        const qint64 a = add_product(*db, "螺栓", "M8", 10);
        const qint64 b = add_product(*db, "螺母", "N8", 6);
        // The nut line has no product id and is matched by name and model. The last line matches
        // no product, so it is billed but moves no stock.
        const qint64 id = save_bill(*db, "2026-10-19", "甲",
                                    {line("螺栓", "M8", 1, 3, a), line("螺栓", "M8", 1, 2, a),
                                     line("螺母", "N8", 1, 1.5), line("无此商品", "", 1, 9)});
        QCOMPARE(stock_of(*db, a), 5.0);
        QCOMPARE(stock_of(*db, b), 4.5);
        // The product is renamed and another takes its old name: the stock goes back to the
        // product it was taken from.
        db->with_conn([&](Connection& c) { c.execute("UPDATE products SET name = '螺母(新)', model = 'N8-2' WHERE id = ?", {b}); });
        // Now a different product answers to the nut's old name and model. A return that looked
        // the product up again by name would raise this one to 51.5 and leave the real nut at 4.5.
        const qint64 impostor = add_product(*db, "螺母", "N8", 50);

        QVERIFY(db->delete_bill(id));
        QCOMPARE(stock_of(*db, a), 10.0);
        QCOMPARE(stock_of(*db, b), 6.0);
        QCOMPARE(stock_of(*db, impostor), 50.0);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bills WHERE id = ?", {id}), 0);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bill_items WHERE bill_id = ?", {id}), 0);
        for (const qint64 p : {a, b}) {
            // Quantities of moves are signed: -3 and -2 for the bolt are balanced by what the
            // deletion puts back. The sum is rounded because adding doubles may leave a tiny
            // remainder.
            QCOMPARE(query_value(db->db_file, "SELECT ROUND(SUM(quantity), 6) FROM stock_moves WHERE product_id = ?", {p})
                         .toDouble(),
                     0.0);
            // The newest move comes first, which after the deletion is the one that returned the
            // stock. It carries the number of the deleted bill, so the history can still be
            // followed once the bill is gone.
            const auto back = db->list_stock_moves(p).first();
            QCOMPARE(back["kind"].toString(), QString("in"));
            QCOMPARE(back["remark"].toString(), QString("删除单据冲回"));
            QCOMPARE(back["ref_number"].toString(), query_value(db->db_file, "SELECT ref_number FROM stock_moves WHERE "
                                                                             "product_id = ? ORDER BY id LIMIT 1",
                                                                {p})
                                                        .toString());
        }
        // A second deletion finds nothing and moves nothing.
        const qint64 moves = count_of(*db, "SELECT COUNT(*) FROM stock_moves");
        QVERIFY(!db->delete_bill(id));
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM stock_moves"), moves);
    }

    // The line is inserted with plain SQL and belongs to no bill. The call reports false because
    // there was no bill to delete, but it still clears away the lines kept under that id.
    void delete_of_a_missing_bill_removes_stray_lines_only()
    {
        db->with_conn([](Connection& c) {
            c.execute("INSERT INTO bill_items (bill_id, name, quantity) VALUES (404, '孤儿', 1)");
        });
        QVERIFY(!db->delete_bill(404));
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM bill_items"), 0);
    }

    // ---- list and count ------------------------------------------------------------------------

    void list_and_count_agree_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("numbers");   // newest first
        // C and D share a date, and D was saved later, so it comes first.
        QTest::newRow("everything") << "" << "" << "" << QStringList{"D", "C", "B", "A"};
        QTest::newRow("bounds are inclusive") << "2026-10-02" << "2026-10-03" << "" << QStringList{"D", "C", "B"};
        QTest::newRow("no lower bound") << "" << "2026-10-02" << "" << QStringList{"B", "A"};
        QTest::newRow("customer name") << "" << "" << "五金" << QStringList{"B", "A"};
        QTest::newRow("letters without case") << "" << "" << "abc" << QStringList{"C"};
        // Both lines of C have this model. A search that joined the lines without removing
        // duplicates would list C twice and also spoil the count.
        QTest::newRow("a line's model, listed once") << "" << "" << "M12" << QStringList{"C"};
        QTest::newRow("remark") << "" << "" << "加急" << QStringList{"D"};
        QTest::newRow("number") << "" << "" << "-00D" << QStringList{"D"};
        // The keyword goes into the pattern unescaped, so % and _ keep their SQL LIKE meaning: in
        // the next row M_2 finds M12.
        QTest::newRow("percent matches everything") << "" << "" << "%" << QStringList{"D", "C", "B", "A"};
        QTest::newRow("underscore is one character") << "" << "" << "M_2" << QStringList{"C"};
        QTest::newRow("the keyword is not trimmed") << "" << "" << " 五金" << QStringList{};
        QTest::newRow("a quote is just a character") << "" << "" << "'" << QStringList{};
        QTest::newRow("keyword and dates") << "2026-10-02" << "" << "五金" << QStringList{"B"};
    }
    // Runs the same filter through load_bills and count_bills. Whoever changes the conditions of
    // one has to change the other, or the count shown would no longer fit the list.
    void list_and_count_agree()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, keyword);
        QFETCH(QStringList, numbers);
        save_bill(*db, "2026-10-01", "张三五金", {line("螺栓", "M8", 1, 1)}, "KD-00A");
        save_bill(*db, "2026-10-02", "李四五金", {line("螺栓", "M8", 1, 1)}, "KD-00B");
        save_bill(*db, "2026-10-03", "ABC商行", {line("螺栓", "M12", 1, 1), line("垫片", "M12", 1, 1)}, "KD-00C");
        // Built by hand and not with save_bill, because the remark has to be set before the bill
        // is written.
        Bill d = bill("2026-10-03", "王五", {line("扳手", "", 1, 1)}, "KD-00D");
        d.remark = "加急";
        db->create_bill(d);

        const auto rows = db->load_bills(start, end, keyword);
        QStringList got;
        // Position 5 of KD-00A is its last letter, which is all the rows above name.
        for (const auto& r : rows)
            got << r["number"].toString().mid(5);
        QCOMPARE(got, numbers);
        QCOMPARE(db->count_bills(start, end, keyword), qint64(rows.size()));
        for (const auto& r : rows)
            QVERIFY(r.contains("items"));
    }

    // Three bills with two lines each and then one without lines, all of one date, so the order
    // rests on the id alone.
    void list_limit_and_lines()
    {
        const qint64 p = add_product(*db, "螺栓", "M8", 100);
        for (int i = 0; i < 3; ++i)
            save_bill(*db, "2026-10-05", "甲", {line("螺栓", "M8", 1, 1, p), line("螺母", "", 2, 2)});
        save_bill(*db, "2026-10-05", "乙", {});
        // A limit of 0 means no limit, just as an absent one does; it does not mean an empty list.
        QCOMPARE(db->load_bills({}, {}, {}, 0).size(), 4);
        QCOMPARE(db->load_bills({}, {}, {}, std::nullopt).size(), 4);
        // The last argument set to false leaves the lines out, and the key "items" is then missing
        // altogether, not an empty list. Code that reads the rows can tell the two apart.
        const auto newest = db->load_bills({}, {}, {}, 2, false);
        QCOMPARE(newest.size(), 2);
        QVERIFY(!newest[0].contains("items"));
        QVERIFY(newest[0]["id"].toLongLong() > newest[1]["id"].toLongLong());   // same date: higher id first
        const auto with = db->load_bills();
        // By default the key is there even for a bill without lines, and holds an empty list.
        QCOMPARE(with[0]["items"].toList().size(), 0);   // the bill without lines
        const auto items = with[1]["items"].toList();
        QCOMPARE(items.size(), 2);
        const QVariantMap first = items[0].toMap();
        // The number of keys is fixed on purpose: a field added to or dropped from the line maps
        // fails here and has to be a deliberate change.
        QCOMPARE(first.keys().size(), 8);
        QCOMPARE(first["name"].toString(), QString("螺栓"));
        QCOMPARE(first["product_id"].toLongLong(), p);
        // A line saved without a product gives an empty variant, so it cannot be mistaken for
        // product id 0.
        QCOMPARE(items[1].toMap()["product_id"], QVariant());
        QCOMPARE(items[1].toMap()["amount"].toDouble(), 4.0);
        // Every column of the row comes along.
        for (const char* column : {"customer_phone", "created_at", "company_id", "customer_id", "pay_method"})
            QVERIFY2(with[1].contains(column), column);
    }

    void lines_are_attached_in_slices()
    {
        // More bills than one slice of bound values: every bill gets exactly its own lines.
        db->with_conn([](Connection& c) {
            // Written with plain SQL in one go, which avoids 2000 full saves and allows the NULL
            // model and unit that the checks below need.
            for (int b = 1; b <= 2000; ++b) {
                c.execute("INSERT INTO bills (id, number, bill_date) VALUES (?, ?, '2026-10-01')",
                          {b, QStringLiteral("KD-%1").arg(b)});
                // The number of lines is b % 3, written from the last to the first: bill 5 gets
                // 5/1 and then 5/0, bill 6 gets none. The right order can then come only from
                // line_no, not from the order of insertion.
                for (int l = (b % 3) - 1; l >= 0; --l)   // lines stored out of order
                    c.execute("INSERT INTO bill_items (bill_id, line_no, name, model, unit) VALUES (?, ?, ?, NULL, NULL)",
                              {b, l, QStringLiteral("%1/%2").arg(b).arg(l)});
            }
        });
        const auto rows = db->load_bills();
        // Called without arguments, the list must return all the bills; a default limit below 2000
        // would fail here.
        QCOMPARE(rows.size(), 2000);
        for (const auto& r : rows) {
            const qint64 b = r["id"].toLongLong();
            const auto items = r["items"].toList();
            QCOMPARE(items.size(), int(b % 3));
            for (int l = 0; l < items.size(); ++l) {
                // The name holds the bill's id and the line's position, so a line attached to the
                // wrong bill or in the wrong place is seen at once.
                QCOMPARE(items[l].toMap()["name"].toString(), QStringLiteral("%1/%2").arg(b).arg(l));
                // NULL in the table comes out as an empty string, so readers of the map need no
                // separate case for it.
                QCOMPARE(items[l].toMap()["model"], QVariant(QString()));
                QCOMPARE(items[l].toMap()["unit"], QVariant(QString()));
            }
        }
    }

    void one_bill()
    {
        const qint64 id = save_bill(*db, "2026-10-05", "甲", {line("螺栓", "M8", 1.5, 2), line("螺母", "", 1, 1)});
        const auto b = db->get_bill(id);
        QVERIFY(b);
        // The number was drawn from the bill's own date, not from today's.
        QCOMPARE((*b)["number"].toString(), QString("KD20261005-001"));
        QCOMPARE((*b)["items"].toList().size(), 2);
        QCOMPARE((*b)["items"].toList()[0].toMap()["amount"].toDouble(), 3.0);
        QVERIFY(!db->get_bill(id + 1));
        // The record rebuilt from the map keeps the stored figures.
        const Bill rebuilt = Bill::from_record(*b);
        // 1.5 × 2 = 3 and 1 × 1 = 1 give 4, and the total has to survive the way from the record
        // into a Bill.
        QCOMPARE(rebuilt.total_amount, 4.0);
        QCOMPARE(rebuilt.items.size(), 2);
    }

    void last_price_data()
    {
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QVariant>("price");
        QTest::newRow("the later date wins") << "甲" << "螺栓" << "M8" << QVariant(3.0);
        QTest::newRow("surrounding blanks are trimmed") << " 甲 " << " 螺栓" << "M8 " << QVariant(3.0);
        QTest::newRow("same date: the higher id") << "乙" << "螺栓" << "M8" << QVariant(2.2);
        // The model is part of the key even when empty: it matches only lines without a model and
        // is not taken as "any model".
        QTest::newRow("an empty model is a model") << "甲" << "螺母" << "" << QVariant(0.5);
        QTest::newRow("no such sale") << "甲" << "螺栓" << "M10" << QVariant();
        QTest::newRow("empty customer") << "" << "螺栓" << "M8" << QVariant();
        QTest::newRow("empty product") << "甲" << "  " << "M8" << QVariant();
        QTest::newRow("case counts") << "甲" << "螺栓" << "m8" << QVariant();
    }
    // The sale at 3.0 is saved before the one at 2.5 but has the later date, so for 甲 the date has
    // to win over the id. 乙 has two sales on one date, where the later saved one, at 2.2, decides.
    void last_price()
    {
        QFETCH(QString, customer);
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(QVariant, price);
        save_bill(*db, "2026-10-01", "甲", {line("螺栓", "M8", 2.0, 1), line("螺母", "", 0.5, 1)});
        save_bill(*db, "2026-10-03", "甲", {line("螺栓", "M8", 3.0, 1)});
        save_bill(*db, "2026-10-02", "甲", {line("螺栓", "M8", 2.5, 1)});
        save_bill(*db, "2026-10-02", "乙", {line("螺栓", "M8", 2.1, 1)});
        save_bill(*db, "2026-10-02", "乙", {line("螺栓", "M8", 2.2, 1)});
        const auto got = db->last_item_price(customer, name, model);
        // No earlier sale is an absent value and not a price of 0, so a caller can tell "never
        // sold" from "given away".
        QCOMPARE(got ? QVariant(*got) : QVariant(), price);
    }

    // ---- payments and figures --------------------------------------------------------------------

    void settle_data()
    {
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("received");
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("unpaid");
        QTest::addColumn<QString>("status");
        // What is stored never exceeds the total: 150 received on a bill of 100 is kept as 100,
        // with nothing left unpaid.
        QTest::newRow("more than the total") << 100.0 << 150.0 << 100.0 << 0.0 << "已结清";
        QTest::newRow("part") << 100.0 << 30.0 << 30.0 << 70.0 << "未结清";
        QTest::newRow("rounded to cents") << 100.0 << 30.004 << 30.0 << 70.0 << "未结清";
        // 30.005 has no exact double, so the rounding has to allow for that to reach 30.01; unpaid
        // is then 100 - 30.01 = 69.99.
        QTest::newRow("half a cent up") << 100.0 << 30.005 << 30.01 << 69.99 << "未结清";
        // A bill of 0 owes nothing, so it counts as settled, and the 50 received is cut down to 0.
        QTest::newRow("a total of 0") << 0.0 << 50.0 << 0.0 << 0.0 << "已结清";
    }
    void settle()
    {
        QFETCH(double, total);
        QFETCH(double, received);
        QFETCH(double, stored);
        QFETCH(double, unpaid);
        QFETCH(QString, status);
        // One line with quantity 1 at the price of the row makes the bill's total equal to that
        // price.
        const qint64 id = save_bill(*db, "2026-10-01", "甲", {line("货", "", total, 1)});
        QVERIFY(db->settle_bill(id, received));
        const auto row = query_rows(db->db_file, "SELECT * FROM bills WHERE id = ?", {id}).first();
        QCOMPARE(row["received"].toDouble(), stored);
        QCOMPARE(row["unpaid"].toDouble(), unpaid);
        QCOMPARE(row["status"].toString(), status);
    }

    // An amount below zero or not finite is refused before anything is written: clamped to 0 it
    // would wipe what was paid.
    void settle_refuses_an_impossible_amount_data()
    {
        QTest::addColumn<double>("received");
        QTest::newRow("below zero") << -5.0;
        // NaN needs its own row: each ordered comparison with it is false, so a plain test for
        // "below zero" lets it through.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
        QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity();
    }
    void settle_refuses_an_impossible_amount()
    {
        QFETCH(double, received);
        const qint64 id = save_bill(*db, "2026-10-01", "甲", {line("货", "", 100, 1)});
        // 30 is paid first so that there is something to lose; on an unpaid bill a wrongly stored
        // 0 would go unnoticed.
        QVERIFY(db->settle_bill(id, 30));
        QVERIFY_THROWS_EXCEPTION(UserError, db->settle_bill(id, received, "现金"));
        const auto row = query_rows(db->db_file, "SELECT * FROM bills WHERE id = ?", {id}).first();
        QCOMPARE(row["received"].toDouble(), 30.0);
        QCOMPARE(row["unpaid"].toDouble(), 70.0);
        // The refused call asked for 现金, so finding the method a new bill starts with shows that
        // not even this field was written.
        QCOMPARE(row["pay_method"].toString(), QString("微信"));
    }

    // A payment asked for on what the payer saw is written only while the bill still holds it:
    // another payment or an edit in between makes the store refuse, and nothing is lost.
    void settle_checks_what_was_seen_data()
    {
        QTest::addColumn<double>("seen_total");
        QTest::addColumn<double>("seen_received");
        QTest::addColumn<bool>("written");
        QTest::newRow("unchanged") << 100.0 << 20.0 << true;
        // Both sides are compared in cents: 100.001 and 20.004 round to the stored 100.00 and
        // 20.00.
        QTest::newRow("unchanged to the cent") << 100.001 << 20.004 << true;
        QTest::newRow("paid elsewhere meanwhile") << 100.0 << 0.0 << false;
        QTest::newRow("total edited meanwhile") << 90.0 << 20.0 << false;
    }
    // The bill stands at a total of 100 with 20 received. The caller passes what it saw, and the
    // payment goes through only if both figures still match.
    void settle_checks_what_was_seen()
    {
        QFETCH(double, seen_total);
        QFETCH(double, seen_received);
        QFETCH(bool, written);
        const qint64 id = save_bill(*db, "2026-10-01", "甲", {line("货", "", 100, 1)});
        QVERIFY(db->settle_bill(id, 20));
        const SQLiteManager::SettleSeen seen{seen_total, seen_received};
        if (written) {
            QVERIFY(db->settle_bill(id, 50, "现金", seen));
        } else {
            try {
                db->settle_bill(id, 50, "现金", seen);
                QFAIL("the payment was written over a changed bill");
            } catch (const UserError& e) {
                QVERIFY2(e.message().contains(QString::fromUtf8("已有变动")), qPrintable(e.message()));
                // The message has to state the amount now stored, so the payer learns what changed
                // and can decide anew.
                QVERIFY(e.message().contains(QString::fromUtf8("20.00")));
            }
        }
        // The amount given is the new sum received, not an addition: 50 after 20 is stored as 50,
        // not 70. After a refusal the 20 is still there.
        QCOMPARE(query_value(db->db_file, "SELECT received FROM bills WHERE id = ?", {id}).toDouble(), written ? 50.0 : 20.0);
    }

    void settle_is_cumulative_and_keeps_the_method()
    {
        const qint64 id = save_bill(*db, "2026-10-01", "甲", {line("货", "", 100, 1)});
        // Reads the file afresh at each call, so the checks see what was stored at that moment.
        const auto method = [&] {
            return query_value(db->db_file, "SELECT pay_method FROM bills WHERE id = ?", {id}).toString();
        };
        QCOMPARE(method(), QString("微信"));
        QVERIFY(db->settle_bill(id, 30, "现金"));
        QCOMPARE(method(), QString("现金"));
        // With no method given the stored one stays. An empty text, as in the later call with 50,
        // changes the amount and the status as usual.
        QVERIFY(db->settle_bill(id, 100));
        QCOMPARE(method(), QString("现金"));
        QCOMPARE(query_value(db->db_file, "SELECT status FROM bills WHERE id = ?", {id}).toString(), QString("已结清"));
        // A lower amount turns a settled bill back.
        QVERIFY(db->settle_bill(id, 50, ""));
        QCOMPARE(query_value(db->db_file, "SELECT status FROM bills WHERE id = ?", {id}).toString(), QString("未结清"));
        QCOMPARE(query_value(db->db_file, "SELECT received FROM bills WHERE id = ?", {id}).toDouble(), 50.0);
        // A bill that does not exist is reported by false, not by an exception.
        QVERIFY(!db->settle_bill(id + 1, 10));
    }

    void figures_of_a_range()
    {
        // In SQL the sum over no rows is NULL. The summary has to turn it into zeros of the right
        // type, as the comparison with typed variants demands.
        const QVariantMap empty = db->bill_summary("2026-01-01", "2026-12-31");
        QCOMPARE(empty["count"], QVariant(qint64(0)));
        QCOMPARE(empty["total"], QVariant(0.0));
        QCOMPARE(empty["unsettled"], QVariant(qint64(0)));
        const qint64 a = save_bill(*db, "2026-10-01", "甲", {line("货", "", 100, 1)});
        save_bill(*db, "2026-10-31", "乙", {line("货", "", 20.5, 1)});
        save_bill(*db, "2026-11-01", "丙", {line("货", "", 7, 1)});
        db->settle_bill(a, 100);
        const QVariantMap s = db->bill_summary("2026-10-01", "2026-10-31");
        // The bills on the first and the last day of October both count and the one of 1 November
        // does not: 100 + 20.5 = 120.5. Only the first was paid, so 20.5 remains open on one bill.
        QCOMPARE(s["count"].toLongLong(), 2);
        QCOMPARE(s["total"].toDouble(), 120.5);
        QCOMPARE(s["received"].toDouble(), 100.0);
        QCOMPARE(s["unpaid"].toDouble(), 20.5);
        QCOMPARE(s["unsettled"].toLongLong(), 1);
        // Both bounds always apply as text: an empty end date is before every date.
        QCOMPARE(db->bill_summary("2026-10-01", "")["count"].toLongLong(), 0);
    }
};

// A class with Q_OBJECT that is defined in a .cpp file needs the output of moc included after it,
// so the include below has to stay at the end and keep the name of this source file.
VNK_TEST_MAIN(TestSqliteManagerBills)
#include "tst_sqlite_manager_bills.moc"
