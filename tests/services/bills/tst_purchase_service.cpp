// Purchase orders on their way into the store: numbers used before, the retries of a busy
// database, and what passes on at once.
#include <QtTest>
#include <deque>
#include <sqlite3.h>
#include <stdexcept>

#include "base/clock.h"
#include "base/errors.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/bill_service.h"
#include "services/bills/purchase_service.h"
#include "support/file_helpers.h"
#include "support/money_ties.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using vnk_test::purchase;
using vnk_test::purchase_line;

class TestPurchaseService : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db_;
    std::unique_ptr<PurchaseService> service_;
    QList<int> waits_;

    qint64 orders() const { return vnk_test::count_of(*db_, QStringLiteral("SELECT COUNT(*) FROM purchases")); }
    Purchase order(const QString& number = {}) const
    {
        return purchase(QStringLiteral("2026-11-14"), {purchase_line(QStringLiteral("阀门"), 2)}, 100, number);
    }

private slots:
    void init()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 11, 14), QTime(9, 30)));
        db_ = vnk_test::make_empty_store();
        service_ = std::make_unique<PurchaseService>(db_.get());
        waits_.clear();
        service_->sleep_ = [this](int ms) { waits_ << ms; };
    }
    void cleanup()
    {
        archive_numbers::wait_for_reads();
        service_.reset();
        db_.reset();
        set_clock_for_tests({});
    }

    // The errors of the store's attempts: a busy database is tried again after a growing wait,
    // a typed number taken meanwhile is given up for a drawn one, as a bill's is; anything else
    // passes at once.
    void retries_data()
    {
        QTest::addColumn<QList<int>>("codes");   // SQLite codes of the failed attempts; 0: number taken
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<QString>("number");     // the number stored under
        QTest::newRow("locked twice") << QList<int>{SQLITE_BUSY, SQLITE_BUSY} << true << QList<int>{50, 100}
                                      << QStringLiteral("MY-1");
        QTest::newRow("read-only for a moment") << QList<int>{SQLITE_READONLY} << true << QList<int>{50}
                                                << QStringLiteral("MY-1");
        QTest::newRow("number taken meanwhile") << QList<int>{0} << true << QList<int>{20}
                                                << QStringLiteral("CG20261114-001");
        QTest::newRow("disk I/O error") << QList<int>{SQLITE_IOERR} << false << QList<int>{} << QString();
        QTest::newRow("ten locks") << QList<int>(10, SQLITE_BUSY) << false
                                   << QList<int>{50, 100, 150, 200, 250, 300, 350, 400, 450, 500} << QString();
    }
    void retries()
    {
        QFETCH(QList<int>, codes);
        QFETCH(bool, stored);
        QFETCH(QList<int>, waits);
        QFETCH(QString, number);
        std::deque<int> failures(codes.begin(), codes.end());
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
            QCOMPARE(p.number, number);
            QCOMPARE(p.number_adjusted, number != QStringLiteral("MY-1"));
        } else {
            if (codes.size() == store_write::ATTEMPTS)
                QTest::ignoreMessage(QtWarningMsg, "purchase not stored after 10 attempts");
            QVERIFY_THROWS_EXCEPTION(SqlError, service_->save(p));
            QVERIFY(!p.id);
        }
        QCOMPARE(orders(), stored ? 1 : 0);
        QCOMPARE(waits_, waits);
    }

    // A typed number used before (stored, deleted since, or with a file in the archive) is given
    // up for the next free number of the order's date, number_adjusted telling the page, as a
    // bill's is; an empty one is drawn past every number ever given and every order file.
    void numbers_used_before()
    {
        Purchase first = order();
        service_->save(first);
        QCOMPARE(first.number, QStringLiteral("CG20261114-001"));
        QVERIFY(!first.number_adjusted);
        Purchase second = order();
        service_->save(second);
        QVERIFY(db_->delete_purchase(*second.id));
        vnk_test::write_file(service_->output_dir() + QStringLiteral("/20261114_CG20261114-003_华丰.pdf"),
                             QByteArrayLiteral("%PDF-1.4"));
        const QStringList drawn_numbers = {QStringLiteral("CG20261114-004"), QStringLiteral("CG20261114-005"),
                                           QStringLiteral("CG20261114-006")};
        const QStringList typed_numbers = {QStringLiteral("cg20261114-1"), QStringLiteral("CG20261114-0002"),
                                           QStringLiteral("CG20261114-003")};
        for (qsizetype i = 0; i < typed_numbers.size(); ++i) {
            Purchase again = order(typed_numbers[i]);
            service_->save(again);
            QVERIFY(again.id);
            QCOMPARE(again.number, drawn_numbers[i]);
            QVERIFY(again.number_adjusted);
        }
        Purchase typed_free = order(QStringLiteral("MY-7"));
        service_->save(typed_free);
        QCOMPARE(typed_free.number, QStringLiteral("MY-7"));
        QVERIFY(!typed_free.number_adjusted);
        QCOMPARE(service_->next_number(QStringLiteral("2026-11-14")), QStringLiteral("CG20261114-007"));
        QCOMPARE(orders(), 5);
    }

    // What the purchase page tells of a failure: the trade pages' words, its own for a number.
    void failures_in_the_orders_words()
    {
        QCOMPARE(PurchaseService::failure_text(NumberTaken(QStringLiteral("purchases"))),
                 QStringLiteral("采购单号已被别的采购单占用，请换一个单号再保存"));
        QCOMPARE(BillService::failure_text(NumberTaken(QStringLiteral("bills"))),
                 QStringLiteral("单号已被别的单据占用，请换一个单号再保存"));
        for (const auto& [error, text] : std::vector<std::pair<SqlError, QString>>{
                 {SqlError(SQLITE_BUSY, SQLITE_BUSY, QStringLiteral("locked")), QStringLiteral("数据库正被其他程序占用，请稍后再试")},
                 {SqlError(SQLITE_FULL, SQLITE_FULL, QStringLiteral("full")), QStringLiteral("磁盘空间不足，数据库写不进去：请清理数据文件夹所在磁盘上不用的文件（或清空回收站）后再试")}}) {
            QCOMPARE(PurchaseService::failure_text(error), text);
            QCOMPARE(BillService::failure_text(error), text);
        }
        QCOMPARE(PurchaseService::failure_text(UserError(QStringLiteral("先添加采购明细"))), QStringLiteral("先添加采购明细"));
    }

    // The supplier's amount and a payment at amounts where the money rule and ties to even part:
    // stored at their cents by the rule the records show, the payment checked against the order
    // as listed; a negative payment is refused, nothing written.
    void amounts_and_payments_to_the_cent_data() { vnk_test::money_tie_rows(); }
    void amounts_and_payments_to_the_cent()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        Purchase p = order();   // amount 100
        p.paid = 0.0;
        p.recalc();
        service_->save(p);
        const auto listed = [&] {
            for (const PurchaseRow& r : db_->list_purchase_rows())
                if (r.id == *p.id)
                    return r;
            return PurchaseRow{};
        };
        if (amount < 0) {
            QVERIFY_THROWS_EXCEPTION(UserError, service_->settle(listed(), amount));
            QVERIFY(!service_->set_amount(*p.id, amount));
            QCOMPARE(listed().paid, 0.0);
            QCOMPARE(*listed().total_amount, 100.0);
            return;
        }
        QVERIFY(service_->settle(listed(), amount));
        QCOMPARE(listed().paid, cents);
        QCOMPARE(listed().unpaid, round2(100.0 - cents));
        QCOMPARE(listed().status, Purchase::STATUS_UNSETTLED);
        QCOMPARE(PurchaseService::after_payment(listed(), amount).paid, round2(cents + amount));
        // The amount lowered to the payment's: paid in full, by the same cents.
        QVERIFY(service_->set_amount(*p.id, amount));
        QCOMPARE(*listed().total_amount, cents);
        QCOMPARE(listed().paid, cents);
        QCOMPARE(listed().unpaid, 0.0);
        QCOMPARE(listed().status, Purchase::STATUS_SETTLED);
        // A payment against the order as it was before that change is refused.
        PurchaseRow before = listed();
        before.total_amount = 100.0;
        QVERIFY_THROWS_EXCEPTION(UserError, service_->settle(before, 1));
    }

    void an_order_without_lines_is_refused()
    {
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
