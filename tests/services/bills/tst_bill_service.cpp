/*
 * Runs a BillService against a real, empty store and checks the numbers it gives, how it retries
 * failed saves, how it takes payments, its lists and the sentences it shows the user. init()
 * builds store and service anew and fixes the clock at 2026-11-14, so drawn numbers can be written
 * into the tables as KD20261114-001 and so on. Two replaceable functions of the service carry the
 * failure tests: create_bill_ is the attempt to store, which a test can make fail or let a rival
 * overtake, and sleep_ is the pause between attempts, which is recorded in waits_. The tests then
 * compare the bill in memory, the rows in the store and the recorded waits.
 */
#include <QtTest>
#include <deque>
#include <sqlite3.h>
#include <stdexcept>

#include "base/clock.h"
#include "base/errors.h"
#include "base/money.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "services/bills/bill_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/hostile_texts.h"
#include "support/money_ties.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "text/text_util.h"
#include <cerrno>

using vnk_test::line;

namespace {

// SQLite's own wording for a taken number. It is also what NumberTaken for bills has to say in
// what(): retries() compares the text of the last failure with the error that leaves save().
const QString TAKEN = QStringLiteral("UNIQUE constraint failed: bills.number");

// One scripted failure of a store attempt: an SQLite error with its primary and extended code
// as SQLite reports them, the store's refusal of a taken number, or another error.
struct Failure {
    // Decides which type script() throws. The code goes into an Sql failure alone; the text of a
    // Taken one is not thrown, it is there to be compared.
    enum Kind { Sql, Taken, Other } kind = Sql;
    int code = SQLITE_BUSY;
    QString text;
    int extended = 0;   // 0: the primary code
};

// With extended left at 0, script() reports the primary code as the extended one too.
Failure sql(int code, const QString& text, int extended = 0) { return {Failure::Sql, code, text, extended}; }

// One line of 2 at 12.5, so the total is 25.00, the figure the tests below count on. The default
// date is the day init() sets the clock to, and an empty number asks for one to be drawn.
Bill new_bill(const QString& number = {}, const QString& date = QStringLiteral("2026-11-14"))
{
    return vnk_test::bill(date, QStringLiteral("五金店"), {line(QStringLiteral("扳手"), {}, 12.5, 2)}, number);
}

}  // namespace

// Lets lists of Failure travel through a test table as a column. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure)

class TestBillService : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db_;
    // Works on the bare pointer of db_, so it must go first. Members are destroyed in reverse
    // order of declaration, which is why it is declared after db_.
    std::unique_ptr<BillService> service_;
    QList<int> waits_;

    // Counts the rows in the store itself and not through the service, so a failed save that left
    // a row behind would show.
    qint64 bills() const { return vnk_test::count_of(*db_, QStringLiteral("SELECT COUNT(*) FROM bills")); }

    // Store attempts fail with the scripted errors first, then reach the real store.
    void script(std::deque<Failure> failures)
    {
        // The list is copied into the lambda, and `mutable` lets each call take one failure off
        // that copy. What is left carries over to the next attempt of the same save.
        service_->create_bill_ = [this, failures](Bill& bill) mutable -> qint64 {
            if (failures.empty())
                return db_->create_bill(bill);
            // Copied before pop_front(), which destroys the element that front() refers to.
            const Failure f = failures.front();
            failures.pop_front();
            if (f.kind == Failure::Other)
                throw std::runtime_error(f.text.toStdString());
            // The store's own refusal, a type apart from SqlError. save() answers it with a new
            // number, where a lock is retried under the same one.
            if (f.kind == Failure::Taken)
                throw NumberTaken(QStringLiteral("bills"));
            throw SqlError(f.code, f.extended ? f.extended : f.code, f.text);
        };
    }

private slots:
    // Qt Test calls this before each test function and before each row of a data table, so no row
    // sees bills or waits of another.
    void init()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 11, 14), QTime(9, 30)));
        db_ = vnk_test::make_empty_store();
        // This store is set for the whole program, not for one service. Setting it here also
        // replaces the failing one that default_company() leaves behind. The lambdas look at db_
        // when called, so they work on the store of the current test.
        set_company_store([this] { return db_->load_companies(); },
                          [this](QList<Company>& c) { return db_->save_companies(c); });
        service_ = std::make_unique<BillService>(db_.get());
        waits_.clear();
        // Records the wait and returns at once. Really sleeping through ten locks would take 50 +
        // 100 + ... + 500 = 2750 ms.
        service_->sleep_ = [this](int ms) { waits_ << ms; };
    }
    void cleanup()
    {
        // The service goes before the store it points to.
        service_.reset();
        db_.reset();
        set_clock_for_tests({});
    }

    // Numbers are counted per day: with 999 stored for 11-14 the next one grows to four digits,
    // 1000, while 12-01 still starts at 001.
    void dates()
    {
        QCOMPARE(BillService::today(), QStringLiteral("2026-11-14"));
        QCOMPARE(BillService::month_range(), std::make_pair(QStringLiteral("2026-11-01"), QStringLiteral("2026-11-14")));
        QCOMPARE(service_->next_number(), QStringLiteral("KD20261114-001"));
        vnk_test::put_number(*db_, QStringLiteral("bills"), QStringLiteral("KD20261114-999"), QStringLiteral("2026-11-14"));
        QCOMPARE(service_->next_number(QStringLiteral("2026-11-14")), QStringLiteral("KD20261114-1000"));
        QCOMPARE(service_->next_number(QStringLiteral("2026-12-01")), QStringLiteral("KD20261201-001"));
    }

    void refuses_a_bill_without_lines()
    {
        Bill bill = vnk_test::bill(QString(), QStringLiteral("五金店"), {});
        try {
            service_->save(bill);
            QFAIL("a bill without lines was stored");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("单据里还没有商品，先加一件再保存"));
        }
        // A successful save fills in date, number and id. Finding them empty shows that the
        // refusal comes before the caller's bill is touched.
        QVERIFY(bill.bill_date.isEmpty());
        QVERIFY(bill.number.isEmpty());
        QVERIFY(!bill.id);
        QCOMPARE(bills(), 0);
    }

    // Typed and empty numbers, empty dates, and saving one object twice.
    void numbering_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("stored_before");   // a number already stored
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("adjusted");
        QTest::newRow("empty number") << "" << "2026-11-14" << "" << "KD20261114-001" << false;
        QTest::newRow("empty date is today") << "" << "" << "" << "KD20261114-001" << false;
        QTest::newRow("earlier date, its own number") << "" << "2026-11-01" << "" << "KD20261101-001" << false;
        QTest::newRow("after 999") << "" << "2026-11-14" << "KD20261114-999" << "KD20261114-1000" << false;
        QTest::newRow("typed and free") << "A-7" << "2026-11-14" << "" << "A-7" << false;
        // A-7 is taken, so the bill gets the first number drawn for its day. It is marked adjusted
        // because it came with a number of its own, which an empty one did not.
        QTest::newRow("typed and taken") << "A-7" << "2026-11-14" << "A-7" << "KD20261114-001" << true;
        // The new number follows the date of the bill, 11-14, and not the 11-01 written in the
        // number that was typed.
        QTest::newRow("taken, drawn for the bill's date") << "KD20261101-001" << "2026-11-14" << "KD20261101-001"
                                                          << "KD20261114-001" << true;
    }
    void numbering()
    {
        QFETCH(QString, typed);
        QFETCH(QString, date);
        QFETCH(QString, stored_before);
        QFETCH(QString, number);
        QFETCH(bool, adjusted);
        if (!stored_before.isEmpty())
            vnk_test::put_number(*db_, QStringLiteral("bills"), stored_before, QStringLiteral("2026-11-01"));
        Bill bill = new_bill(typed, date);
        // Preset to the opposite of the expected value, so a save that left the flag alone would
        // fail the check below.
        bill.number_adjusted = !adjusted;   // save starts every call afresh
        Bill& saved = service_->save(bill);
        QCOMPARE(&saved, &bill);
        QCOMPARE(bill.number, number);
        QCOMPARE(bill.number_adjusted, adjusted);
        QCOMPARE(bill.bill_date, date.isEmpty() ? QStringLiteral("2026-11-14") : date);
        QVERIFY(bill.id);
        // Read back from the store, so number, total (2 × 12.5 = 25.0) and line are checked as
        // written and not just as left in memory.
        const std::optional<Bill> stored = service_->get(*bill.id);
        QVERIFY(stored);
        QCOMPARE(stored->number, number);
        QCOMPARE(stored->total_amount, 25.0);
        QCOMPARE(stored->items.size(), 1);
        // A typed number that is already stored is noticed before the first attempt. Had it been
        // found by a collision in the store, a wait of 20 would stand here.
        QVERIFY(waits_.isEmpty());
    }

    // save() always adds a bill, also for an object that has an id. The second time the object
    // carries 001 from the first save, which now counts as a typed number that is taken: it
    // becomes 002 and is marked adjusted.
    void saving_twice_stores_two_bills()
    {
        Bill bill = new_bill();
        service_->save(bill);
        const qint64 first = *bill.id;
        service_->save(bill);
        QVERIFY(*bill.id != first);
        QCOMPARE(bill.number, QStringLiteral("KD20261114-002"));
        QVERIFY(bill.number_adjusted);
        QCOMPARE(bills(), 2);
    }

    // The store's errors by kind and text → retried under a new number, retried under the same
    // number, or passed on at once; the waits grow with the attempt.
    void retries_data()
    {
        QTest::addColumn<QList<Failure>>("failures");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<QString>("number");   // of the bill afterwards
        QTest::addColumn<bool>("adjusted");
        const Failure taken{Failure::Taken, SQLITE_CONSTRAINT, TAKEN};
        const Failure locked = sql(SQLITE_BUSY, QStringLiteral("database is locked"));
        // The store draws an empty number under its write lock, so a bill numbered there is
        // never "adjusted": it carried no number of its own.
        QTest::newRow("number taken once") << QList<Failure>{taken} << true << QList<int>{20} << "KD20261114-001" << false;
        // A lock waits 50 ms times the number of the attempt: 50 after the first, 100 after the
        // second, and the third attempt stores.
        QTest::newRow("locked twice") << QList<Failure>{locked, locked} << true << QList<int>{50, 100}
                                      << "KD20261114-001" << false;
        QTest::newRow("busy in capitals") << QList<Failure>{sql(SQLITE_BUSY, QStringLiteral("DATABASE BUSY"))} << true
                                          << QList<int>{50} << "KD20261114-001" << false;
        QTest::newRow("readonly") << QList<Failure>{sql(SQLITE_READONLY, QStringLiteral("attempt to write a readonly database"))}
                                  << true << QList<int>{50} << "KD20261114-001" << false;
        // The extended code differs from the primary one here, and the save is still retried as
        // for any read-only error.
        QTest::newRow("read-only") << QList<Failure>{sql(SQLITE_READONLY, QStringLiteral("attempt to write a readonly database"),
                                                         SQLITE_READONLY_RECOVERY)}
                                   << true << QList<int>{50} << "KD20261114-001" << false;
        // The kind is told by the error's code, never by its words.
        QTest::newRow("words of a lock, other code") << QList<Failure>{sql(SQLITE_IOERR, QStringLiteral("volume is Read-Only, database is locked"))}
                                                     << false << QList<int>{} << "" << false;
        // The same words as a real collision, but thrown as an SqlError. It is passed on at once,
        // without a wait and without a new number.
        QTest::newRow("unique constraint on the number, not the store's refusal")
            << QList<Failure>{sql(SQLITE_CONSTRAINT, TAKEN, SQLITE_CONSTRAINT_UNIQUE)} << false << QList<int>{} << "" << false;
        // SQLite reports a locked table with a code other than SQLITE_BUSY; both are retried with
        // the same wait.
        QTest::newRow("locked table") << QList<Failure>{sql(SQLITE_LOCKED, QStringLiteral("database table is locked"),
                                                            SQLITE_LOCKED_SHAREDCACHE)}
                                      << true << QList<int>{50} << "KD20261114-001" << false;
        // Both kinds of failure share one count of attempts. The collision is attempt 1 and waits
        // 20 × 1, the lock is attempt 2 and waits 50 × 2 = 100, not 50.
        QTest::newRow("collision then lock") << QList<Failure>{taken, locked} << true << QList<int>{20, 100}
                                             << "KD20261114-001" << false;
        QTest::newRow("other constraint") << QList<Failure>{sql(SQLITE_CONSTRAINT, QStringLiteral("NOT NULL constraint failed: bills.bill_date"),
                                                                SQLITE_CONSTRAINT_NOTNULL)}
                                          << false << QList<int>{} << "" << false;
        QTest::newRow("disk I/O error") << QList<Failure>{sql(SQLITE_IOERR, QStringLiteral("disk I/O error"))} << false
                                        << QList<int>{} << "" << false;
        // The text speaks of a lock, but an error that does not come from the database is passed
        // on without a retry.
        QTest::newRow("not a database error") << QList<Failure>{{Failure::Other, 0, QStringLiteral("locked out")}}
                                              << false << QList<int>{} << "" << false;
        QList<int> collision_waits;
        QList<int> lock_waits;
        // Ten entries for ten attempts: a wait follows the tenth failure too, 200 ms for a
        // collision and 500 ms for a lock, before save() gives up.
        for (int k = 1; k <= 10; ++k) {
            collision_waits << 20 * k;
            lock_waits << 50 * k;
        }
        // A failed save leaves a number that was to be drawn empty.
        QTest::newRow("ten collisions") << QList<Failure>(10, taken) << false << collision_waits << ""
                                        << false;
        // An eleventh attempt would find the script used up and store the bill, so this row and
        // the one above also hold the limit at ten.
        QTest::newRow("ten locks") << QList<Failure>(10, locked) << false << lock_waits << "" << false;
    }
    void retries()
    {
        QFETCH(QList<Failure>, failures);
        QFETCH(bool, stored);
        QFETCH(QList<int>, waits);
        QFETCH(QString, number);
        QFETCH(bool, adjusted);
        script(std::deque<Failure>(failures.begin(), failures.end()));
        Bill bill = new_bill();
        if (stored) {
            service_->save(bill);
            QVERIFY(bill.id);
            QCOMPARE(bills(), 1);
        } else {
            // The warning belongs to a save that used up its attempts, not to an error passed on
            // at once. It has to be announced before the save, and Qt Test fails the row if it
            // does not come.
            if (failures.size() == BillService::CREATE_ATTEMPTS)
                QTest::ignoreMessage(QtWarningMsg, "bill not stored after 10 attempts");
            try {
                service_->save(bill);
                QFAIL("the save should have failed");
            } catch (const std::exception& e) {
                // The last error leaves save() with its text unchanged, so the page can still tell
                // its kind through failure_text().
                QCOMPARE(QString::fromUtf8(e.what()), failures.last().text);
            }
            QVERIFY(!bill.id);
            QCOMPARE(bills(), 0);
        }
        QCOMPARE(waits_, waits);
        QCOMPARE(bill.number, number);
        QCOMPARE(bill.number_adjusted, adjusted);
        QCOMPARE(bill.total_amount, 25.0);
    }

    // A second writer stores between the check of the number and the store's transaction: a
    // number to be drawn is drawn under the write lock and never collides; a typed number the
    // other writer took meanwhile is replaced by one drawn there.
    void second_writer_takes_the_number_data()
    {
        // In the first row the rival draws 001 and this bill 002, without a collision. In the
        // second the rival takes A-7: this bill collides, waits 20 ms and draws 001, as no drawn
        // number of that day is stored yet.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("adjusted");
        QTest::addColumn<QList<int>>("waits");
        QTest::newRow("drawn") << "" << "KD20261114-002" << false << QList<int>{};
        QTest::newRow("typed") << "A-7" << "KD20261114-001" << true << QList<int>{20};
    }
    void second_writer_takes_the_number()
    {
        QFETCH(QString, typed);
        QFETCH(QString, number);
        QFETCH(bool, adjusted);
        QFETCH(QList<int>, waits);
        // A second manager on the same folder stands for the other program.
        SQLiteManager other(db_->base_dir);
        bool raced = false;
        service_->create_bill_ = [&](Bill& bill) {
            // The rival stores once, just before the first attempt and with the number this bill
            // carries at that moment. Without the flag it would store again ahead of the retry,
            // and the counts below would not hold.
            if (!raced) {
                raced = true;
                Bill rival = new_bill(bill.number);
                other.create_bill(rival);
            }
            return db_->create_bill(bill);
        };
        Bill bill = new_bill(typed);
        service_->save(bill);
        QCOMPARE(bill.number, number);
        QCOMPARE(bill.number_adjusted, adjusted);
        QCOMPARE(waits_, waits);
        QCOMPARE(bills(), 2);
        QCOMPARE(vnk_test::count_of(*db_, QStringLiteral("SELECT COUNT(DISTINCT number) FROM bills")), 2);
    }

    // The number is limited where it is stored; 40 characters (not UTF-16 units) pass.
    void number_length_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("stored");
        QTest::newRow("40 letters") << QString(40, QLatin1Char('A')) << true;
        // Each of these characters takes two UTF-16 units, so the QString has a size of 80 and
        // still passes.
        QTest::newRow("40 beyond the BMP") << QString::fromUcs4(std::u32string(40, U'\U00020000').c_str()) << true;
        QTest::newRow("41 letters") << QString(41, QLatin1Char('A')) << false;
        QTest::newRow("300 characters") << QString(300, QChar(0x5355)) << false;
        // 44 characters as typed. Four of them go when the text is cleaned, which must happen
        // before the length is measured.
        QTest::newRow("40 letters once the hidden ones go")
            << QStringLiteral("\u202E ") + QString(40, QLatin1Char('A')) + QStringLiteral("\u200B\t") << true;
    }
    void number_length()
    {
        QFETCH(QString, number);
        QFETCH(bool, stored);
        Bill bill = new_bill(number);
        try {
            service_->save(bill);
            // Reached when save() did not refuse, so a number that is too long and was stored
            // fails here.
            QVERIFY(stored);
            QCOMPARE(bill.number, clean_record_text(number));
        } catch (const UserError& e) {
            QVERIFY(!stored);
            QCOMPARE(e.message(), QStringLiteral("单号太长了：最多 40 个字，请改短后再保存"));
            QVERIFY(!bill.id);
            QCOMPARE(bills(), 0);
        }
    }

    // The service keeps the number and customer in their stored form before it asks whether the
    // number is taken: a typed number that differs from a stored one only in what cannot be seen
    // is taken, and the bill is numbered anew.
    void hostile_numbers_and_customers_data() { vnk_test::hostile_text_rows(QStringLiteral("KD20261114-007")); }
    // The first save stores the cleaned text and keeps it as the bill's own number. The second
    // types the same hostile text, finds the cleaned form taken and gets a drawn number.
    void hostile_numbers_and_customers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Bill bill = new_bill(typed);
        bill.customer_name = typed;
        service_->save(bill);
        QCOMPARE(bill.number, stored);
        QCOMPARE(bill.customer_name, stored);
        QVERIFY(!bill.number_adjusted);
        const std::optional<Bill> back = service_->get(*bill.id);
        QCOMPARE(back->number, stored);
        QCOMPARE(back->customer_name, stored);
        QCOMPARE(service_->list_bills({}, {}, stored).size(), 1);

        // Asked before the second save, which uses the number up. next_number() reserves nothing,
        // so save() draws the very same one.
        const QString next = service_->next_number(QStringLiteral("2026-11-14"));
        Bill again = new_bill(typed);
        service_->save(again);
        QVERIFY(again.number_adjusted);
        QCOMPARE(again.number, next);
    }

    // What a failed save, export or merge tells the user: Chinese, never SQLite's or the file
    // layer's English.
    void failure_texts_data()
    {
        // 0 store, 1 file, 2 other, 3 own sentence, 4 taken number, 5 nested, 6 and 7 store with the
        // system's error (no room, read-only)
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("number taken") << 4 << SQLITE_CONSTRAINT << QString() << "单号已被别的单据占用，请换一个单号再保存";
        QTest::newRow("number taken, in a sentence") << 5 << SQLITE_CONSTRAINT << QString()
                                                     << "单号已被别的单据占用，请换一个单号再保存";
        // Only the store's refusal tells a taken number; the words of an error do not.
        QTest::newRow("a constraint naming the number") << 0 << SQLITE_CONSTRAINT << TAKEN << "数据库读写失败（详见日志）";
        QTest::newRow("locked") << 0 << SQLITE_BUSY << "database is locked" << "数据库正被其他程序占用，请稍后再试";
        const QString read_only = "数据文件夹是只读的，数据库写不进去：请检查数据文件夹的权限（或磁盘是否写保护），改成可以写入后再试";
        const QString full = "磁盘空间不足，数据库写不进去：请清理数据文件夹所在磁盘上不用的文件（或清空回收站）后再试";
        QTest::newRow("read-only") << 0 << SQLITE_READONLY << "attempt to write a readonly database" << read_only;
        QTest::newRow("disk full") << 0 << SQLITE_FULL << "database or disk is full" << full;
        // The system's error behind another code: a log that cannot grow, a folder that makes no
        // log beside the database.
        QTest::newRow("log cannot grow") << 6 << SQLITE_IOERR << "disk I/O error" << full;
        QTest::newRow("folder takes no log") << 7 << SQLITE_CANTOPEN << "unable to open database file" << read_only;
        // Same code and text as the row "log cannot grow", but without a system error behind it,
        // so there is no cause to name and the sentence points to the log.
        QTest::newRow("other store error") << 0 << SQLITE_IOERR << "disk I/O error" << "数据库读写失败（详见日志）";
        // A file error names the path. A missing permission has a sentence of its own, other codes
        // such as this one get the general one.
        QTest::newRow("name too long") << 1 << ENAMETOOLONG << "/o/单据/x.pdf" << "文件读写失败：/o/单据/x.pdf（详见日志）";
        QTest::newRow("no permission") << 1 << EACCES << "/o/单据/x.pdf" << "没有写入权限：/o/单据/x.pdf";
        QTest::newRow("anything else") << 2 << 0 << "bad_alloc" << "出现意外错误（详见日志）";
        QTest::newRow("own sentence") << 3 << 0 << "单据里还没有商品，先加一件再保存" << "单据里还没有商品，先加一件再保存";
    }
    void failure_texts()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // Throws the error for real and catches it by reference, as a page would. A copy as
        // std::exception would lose the type and the nested error that failure_text() looks at.
        const auto shown_for = [&]() -> QString {
            try {
                switch (kind) {
                case 0: throw SqlError(code, code, text);
                case 1: throw FileError(code, QStringLiteral("rename"), text);
                case 2: throw std::runtime_error(text.toStdString());
                case 3: throw UserError(text);
                // Another table than bills, yet the sentence shown is the same.
                case 4: throw NumberTaken(QStringLiteral("purchases"));
                case 6:
                case 7: {
                    SqlError error(code, code, text);
                    error.set_os_error(kind == 6 ? ENOSPC : EROFS);
                    throw error;
                }
                // Kind 5. throw_with_nested() picks up the exception being handled, so it has to
                // be called inside the catch block. The NumberTaken within decides the sentence,
                // not the text of the outer UserError.
                default:
                    try {
                        throw NumberTaken(QStringLiteral("bills"));
                    } catch (...) {
                        std::throw_with_nested(UserError(QStringLiteral("保存失败")));
                    }
                }
            } catch (const std::exception& e) {
                return BillService::failure_text(e);
            }
        };
        QCOMPARE(shown_for(), shown);
    }

    // A database another program holds locked throughout, through the service's own store
    // call: every attempt fails busy and the save ends with that error for the page to explain.
    void locked_database_fails_busy()
    {
        Connection holder = Connection::open(db_->db_file);
        // Holds the write lock from a connection of its own until the rollback below, so none of
        // the attempts can store.
        holder.begin_write();
        QTest::ignoreMessage(QtWarningMsg, "bill not stored after 10 attempts");
        Bill bill = new_bill();
        try {
            service_->save(bill);
            QFAIL("stored against a held lock");
        } catch (const SqlError& e) {
            QVERIFY(e.busy());
            QCOMPARE(BillService::failure_text(e), QStringLiteral("数据库正被其他程序占用，请稍后再试"));
        }
        holder.rollback();
        // One wait for each failed attempt shows that save() went through all its attempts before
        // it passed the error on.
        QCOMPARE(waits_.size(), BillService::CREATE_ATTEMPTS);
        QCOMPARE(bills(), 0);
    }

    // A real lock: another connection holds the write lock; the first attempt meets SQLite's own
    // "database is locked" after a short busy time-out, the retry after the lock is gone stores.
    void real_lock_is_waited_out()
    {
        Connection holder = Connection::open(db_->db_file);
        holder.begin_write();
        bool first = true;
        service_->create_bill_ = [&](Bill& bill) -> qint64 {
            // The first attempt goes through a connection of its own whose time-out is cut to 50
            // ms, so that SQLite reports the lock quickly. execute() is expected to throw, which
            // ends the attempt there.
            if (first) {
                first = false;
                Connection attempt = Connection::open(db_->db_file);
                sqlite3_busy_timeout(attempt.handle(), 50);
                attempt.execute(QStringLiteral("INSERT INTO bills (number, bill_date) VALUES (?, ?)"),
                                {bill.number, bill.bill_date});
                // QFAIL contains a plain `return;`, which a lambda returning qint64 cannot have,
                // so the failure is reported by the function behind it.
                QTest::qFail("the write lock was not held", __FILE__, __LINE__);
            }
            return db_->create_bill(bill);
        };
        // The lock is given up during the wait, which puts its end exactly between the two
        // attempts without a second thread.
        service_->sleep_ = [&](int ms) {
            waits_ << ms;
            holder.rollback();
        };
        Bill bill = new_bill();
        service_->save(bill);
        QCOMPARE(waits_, QList<int>{50});
        QCOMPARE(bill.number, QStringLiteral("KD20261114-001"));
        QVERIFY(!bill.number_adjusted);
        QCOMPARE(bills(), 1);
    }

    void settling_and_deleting()
    {
        Bill bill = new_bill();   // total 25.00
        service_->save(bill);
        const Bill opened = bill;   // the bill as a payment dialog showed it
        // 150 is paid on a bill of 25.00: the amount received is cut to the total and the bill is
        // settled.
        QVERIFY(service_->settle(opened, 150, QStringLiteral("现金")));
        std::optional<Bill> stored = service_->get(*bill.id);
        QCOMPARE(stored->received, 25.0);
        QCOMPARE(stored->status, Bill::STATUS_SETTLED);
        QCOMPARE(stored->pay_method, QStringLiteral("现金"));
        // A negative amount is refused and changes nothing; 0 takes the payment back.
        QVERIFY_THROWS_EXCEPTION(UserError, service_->settle(*stored, -5));
        QCOMPARE(service_->get(*bill.id)->received, 25.0);
        QVERIFY(service_->settle(*stored, 0));
        // A payment against the bill as it was before that change is refused, in Chinese.
        try {
            // `stored` was read while 25.0 was received, and the store now holds 0. settle()
            // compares the bill it is given with the stored one and refuses when they differ.
            service_->settle(*stored, 10);
            QFAIL("a payment against a changed bill was written");
        } catch (const UserError& e) {
            QVERIFY2(e.message().contains(QString::fromUtf8("已有变动")), qPrintable(e.message()));
        }
        stored = service_->get(*bill.id);
        QCOMPARE(stored->received, 0.0);
        QCOMPARE(stored->unpaid, 25.0);
        QCOMPARE(stored->status, Bill::STATUS_UNSETTLED);
        // Taking the payment back leaves the pay method as it was.
        QCOMPARE(stored->pay_method, QStringLiteral("现金"));
        // A bill whose id is not in the store, or that has no id, gives false and not an
        // exception.
        Bill gone = *stored;
        gone.id = *bill.id + 100;
        QVERIFY(!service_->settle(gone, 1));
        gone.id.reset();
        QVERIFY(!service_->settle(gone, 1));
        QVERIFY(!service_->get(*bill.id + 100));
        QVERIFY(!service_->delete_bill(*bill.id + 100));
        QVERIFY(service_->delete_bill(*bill.id));
        QCOMPARE(bills(), 0);
    }

    // A payment at an amount where the money rule and ties to even part is stored at its cents
    // by the rule the records show (Bill::settlement); a negative one is refused.
    void payments_to_the_cent_data() { vnk_test::money_tie_rows(); }
    void payments_to_the_cent()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        Bill bill = new_bill();   // total 25.00
        service_->save(bill);
        // The table also holds negative amounts. They are refused, and nothing further is checked
        // for their rows.
        if (amount < 0) {
            QVERIFY_THROWS_EXCEPTION(UserError, service_->settle(bill, amount));
            return;
        }
        QVERIFY(service_->settle(bill, amount));
        const std::optional<Bill> stored = service_->get(*bill.id);
        const Bill::Settlement rule = Bill::settlement(25.0, amount);
        QCOMPARE(stored->received, cents);
        // Checked against the table and against Bill::settlement, so what is stored and what the
        // records show cannot drift apart unnoticed.
        QCOMPARE(stored->received, rule.received);
        QCOMPARE(stored->unpaid, round2(25.0 - cents));
        QCOMPARE(stored->unpaid, rule.unpaid);
        QCOMPARE(stored->status, Bill::STATUS_UNSETTLED);
    }

    void lists_and_totals()
    {
        for (const QString& date : {QStringLiteral("2026-10-31"), QStringLiteral("2026-11-01"),
                                    QStringLiteral("2026-11-01"), QStringLiteral("2026-11-02")}) {
            Bill bill = new_bill({}, date);
            service_->save(bill);
        }
        // The last argument leaves out the lines; the total is still there because it is stored
        // with the bill.
        const QList<Bill> light = service_->list_bills({}, {}, {}, std::nullopt, false);
        QCOMPARE(light.size(), 4);
        QVERIFY(light.first().items.isEmpty());
        QCOMPARE(light.first().total_amount, 25.0);
        QCOMPARE(light.first().bill_date, QStringLiteral("2026-11-02"));
        // A limit of 0 means no limit: the four bills are listed.
        QCOMPARE(service_->list_bills({}, {}, {}, 0).size(), 4);
        QCOMPARE(service_->list_bills({}, {}, {}, 2).size(), 2);
        QCOMPARE(service_->list_bills(QStringLiteral("2026-11-01")).first().items.size(), 1);
        // Both ends of the range count, so the same day twice finds the two bills of that day.
        QCOMPARE(service_->count_bills(QStringLiteral("2026-11-01"), QStringLiteral("2026-11-01")), 2);
        QCOMPARE(service_->count_bills({}, {}, QStringLiteral("扳手")), 4);

        // On the first of the month the month is that day alone.
        set_clock_for_tests(QDateTime(QDate(2026, 11, 1), QTime(18, 0)));
        // The range is 11-01 to 11-01: two bills of 25.0 make 50.0, and the bill of 11-02 stays
        // out.
        const QVariantMap month = service_->month_summary();
        QCOMPARE(month.value(QStringLiteral("count")).toInt(), 2);
        QCOMPARE(month.value(QStringLiteral("total")).toDouble(), 50.0);
        QCOMPARE(service_->today_summary().value(QStringLiteral("count")).toInt(), 2);
        set_clock_for_tests(QDateTime(QDate(2026, 11, 20), QTime(8, 0)));
        const QVariantMap none = service_->today_summary();
        QCOMPARE(none.value(QStringLiteral("count")).toInt(), 0);
        QCOMPARE(none.value(QStringLiteral("total")).toDouble(), 0.0);
        QCOMPARE(none.value(QStringLiteral("unsettled")).toInt(), 0);
        QCOMPARE(service_->summary(QStringLiteral("2026-10-01"), QStringLiteral("2026-11-30"))
                     .value(QStringLiteral("unsettled")).toInt(), 4);

        // The last price needs both the customer and the item; with either of them empty there is
        // no answer.
        QCOMPARE(service_->last_price_for(QStringLiteral("五金店"), QStringLiteral("扳手")), std::optional<double>(12.5));
        QCOMPARE(service_->last_price_for(QString(), QStringLiteral("扳手")), std::nullopt);
        QCOMPARE(service_->last_price_for(QStringLiteral("五金店"), QString()), std::nullopt);
    }

    void default_company()
    {
        QVERIFY(!service_->default_company());
        vnk_test::add_company(*db_, QStringLiteral("甲公司"));
        vnk_test::add_company(*db_, QStringLiteral("乙公司"), 1);
        // The second company, added with 1, is chosen although the other one was added before it.
        QCOMPARE(service_->default_company()->name, QStringLiteral("乙公司"));
        // A company store that fails to read must not reach the caller: default_company() logs the
        // error as critical and answers as if there were no company.
        set_company_store([]() -> QList<Company> { throw SqlError(SQLITE_CORRUPT, SQLITE_CORRUPT, "database disk image is malformed"); },
                          [](QList<Company>&) { return false; });
        vnk_test::ignore_critical("读取公司信息出错: database disk image is malformed");
        QVERIFY(!service_->default_company());
    }
};

VNK_TEST_MAIN(TestBillService)
#include "tst_bill_service.moc"
