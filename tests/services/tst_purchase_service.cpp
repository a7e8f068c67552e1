// Purchase orders on their way into the store: numbers used before, the retries of a busy
// database, and what passes on at once.
#include <QtTest>
#include <deque>
#include <sqlite3.h>
#include <stdexcept>

#include "database/sqlite_manager.h"
#include "services/archive_numbers.h"
#include "services/bill_service.h"
#include "services/purchase_service.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "utils/clock.h"
#include "utils/errors.h"

using vnk_test::purchase;
using vnk_test::purchase_line;

// Each test gets an empty store, a fixed clock and a service whose waiting is replaced by a list.
// The retry test also replaces the service's call into the store, to script its errors.
class TestPurchaseService : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db_;
    // Holds a plain pointer to the store in db_, so it has to be destroyed first.
    std::unique_ptr<PurchaseService> service_;
    // The waits the service asked for, in milliseconds and in order.
    QList<int> waits_;

    qint64 orders() const { return vnk_test::count_of(*db_, QStringLiteral("SELECT COUNT(*) FROM purchases")); }
    // A one-line order dated on the day of the fixed clock. With an empty number the service draws
    // one when saving.
    Purchase order(const QString& number = {}) const
    {
        return purchase(QStringLiteral("2026-11-14"), {purchase_line(QStringLiteral("阀门"), 2)}, 100, number);
    }

private slots:
    // Runs before every test and every data row, so numbering starts from 001 each time and no
    // wait is carried over.
    void init()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 11, 14), QTime(9, 30)));
        db_ = vnk_test::make_empty_store();
        service_ = std::make_unique<PurchaseService>(db_.get());
        waits_.clear();
        // Records the wait instead of sleeping; the row with ten locks would otherwise take 2750
        // ms.
        service_->sleep_ = [this](int ms) { waits_ << ms; };
    }
    void cleanup()
    {
        // The order matters: background reads of the archive finish first, then the service goes,
        // then the store it points to.
        archive_numbers::wait_for_reads();
        service_.reset();
        db_.reset();
        set_clock_for_tests({});
    }

    // The errors of the store's attempts: a busy database is tried again after a growing wait,
    // a typed number taken meanwhile goes back to the user at once, and so does anything else.
    void retries_data()
    {
        QTest::addColumn<QList<int>>("codes");   // SQLite codes of the failed attempts; 0: number taken
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QList<int>>("waits");
        // The wait grows by 50 ms with each failure: 50 after the first, 100 after the second, and
        // the third attempt stores the order.
        QTest::newRow("locked twice") << QList<int>{SQLITE_BUSY, SQLITE_BUSY} << true << QList<int>{50, 100};
        QTest::newRow("read-only for a moment") << QList<int>{SQLITE_READONLY} << true << QList<int>{50};
        QTest::newRow("number taken meanwhile") << QList<int>{0} << false << QList<int>{};
        QTest::newRow("disk I/O error") << QList<int>{SQLITE_IOERR} << false << QList<int>{};
        // All attempts fail, and a wait is recorded after each of them, the tenth included.
        QTest::newRow("ten locks") << QList<int>(10, SQLITE_BUSY) << false
                                   << QList<int>{50, 100, 150, 200, 250, 300, 350, 400, 450, 500};
    }
    void retries()
    {
        QFETCH(QList<int>, codes);
        QFETCH(bool, stored);
        QFETCH(QList<int>, waits);
        std::deque<int> failures(codes.begin(), codes.end());
        // Each attempt uses up one code from the front. When none is left the real store is
        // called, so a row is stored only if the service tries once more than there are codes.
        service_->create_purchase_ = [&](Purchase& p) -> qint64 {
            if (failures.empty())
                return db_->create_purchase(p);
            const int code = failures.front();
            failures.pop_front();
            if (code == 0)
                throw NumberTaken(QStringLiteral("purchases"));
            throw SqlError(code, code, QStringLiteral("scripted"));
        };
        Purchase p = order(QStringLiteral("MY-1"));
        if (stored) {
            service_->save(p);
            QVERIFY(p.id);
            QCOMPARE(p.number, QStringLiteral("MY-1"));
        } else {
            // The warning must be announced before save() runs. It is expected only when every
            // attempt was used up, not when an error passes on at once.
            if (codes.size() == store_write::ATTEMPTS)
                QTest::ignoreMessage(QtWarningMsg, "purchase not stored after 10 attempts");
            // NumberTaken has to be a kind of SqlError for the row with code 0 to pass here.
            QVERIFY_THROWS_EXCEPTION(SqlError, service_->save(p));
            // A failed save leaves the order without an id, so it still counts as unsaved.
            QVERIFY(!p.id);
        }
        QCOMPARE(orders(), stored ? 1 : 0);
        QCOMPARE(waits_, waits);
    }

    // A typed number used before is refused whole (the page keeps the form); an empty one is
    // drawn past every number ever given and every order file in the archive.
    void numbers_used_before()
    {
        Purchase first = order();
        service_->save(first);
        QCOMPARE(first.number, QStringLiteral("CG20261114-001"));
        Purchase second = order();
        service_->save(second);
        // The second order had 002. Deleting it must not free that number.
        QVERIFY(db_->delete_purchase(*second.id));
        vnk_test::write_file(service_->output_dir() + QStringLiteral("/20261114_CG20261114-003_华丰.pdf"),
                             QByteArrayLiteral("%PDF-1.4"));
        // The three are refused for different reasons: the first is 001 despite its lower case and
        // missing zeros, the second is the deleted 002 with an extra zero, and the third is known
        // only from the file in the archive.
        for (const QString& typed : {QStringLiteral("cg20261114-1"), QStringLiteral("CG20261114-0002"),
                                     QStringLiteral("CG20261114-003")}) {
            Purchase again = order(typed);
            try {
                service_->save(again);
                QFAIL(qPrintable(typed + QStringLiteral(" was stored")));
            } catch (const NumberTaken& e) {
                QCOMPARE(BillService::failure_text(e), QStringLiteral("单号已被别的单据占用，请换一个单号再保存"));
            }
            QVERIFY(!again.id);
        }
        // 001 is stored, 002 was deleted and 003 belongs to a file, so 004 is drawn. The preview
        // then gives 005 without storing anything: two orders remain, the first and this one.
        Purchase drawn = order();
        service_->save(drawn);
        QCOMPARE(drawn.number, QStringLiteral("CG20261114-004"));
        QCOMPARE(service_->next_number(QStringLiteral("2026-11-14")), QStringLiteral("CG20261114-005"));
        QCOMPARE(orders(), 2);
    }

    void an_order_without_lines_is_refused()
    {
        // The refusal is a UserError with a text for the user, and it comes before anything is
        // written.
        Purchase empty = purchase(QStringLiteral("2026-11-14"), {}, 100);
        try {
            service_->save(empty);
            QFAIL("an order without lines was stored");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("先添加采购明细"));
        }
        QCOMPARE(orders(), 0);
    }
};

VNK_TEST_MAIN(TestPurchaseService)
#include "tst_purchase_service.moc"
