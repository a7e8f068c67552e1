// The one payment rule of sales bills and purchase orders: the clamp, the cents, and the two
// records giving the same figures under their own status words.
#include <QtTest>
#include <cmath>
#include <limits>

#include "base/money.h"
#include "records/bill.h"
#include "records/purchase.h"
#include "records/settlement.h"
#include "support/money_ties.h"
#include "support/test_env.h"

class TestSettlement : public QObject {
    Q_OBJECT

    // The rule and both records' forms of it.
    static void check(double total, double paid, double paid_kept, double unpaid)
    {
        const Payment p = payment_figures(total, paid);
        QCOMPARE(p.paid, paid_kept);
        QCOMPARE(p.unpaid, unpaid);
        QCOMPARE(p.settled, unpaid <= 0);
        const Bill::Settlement b = Bill::settlement(total, paid);
        QCOMPARE(b.received, paid_kept);
        QCOMPARE(b.unpaid, unpaid);
        QCOMPARE(b.status, unpaid <= 0 ? Bill::STATUS_SETTLED : Bill::STATUS_UNSETTLED);
        const Purchase::Settlement o = Purchase::settlement(total, paid);
        QCOMPARE(o.paid, paid_kept);
        QCOMPARE(o.unpaid, unpaid);
        QCOMPARE(o.status, unpaid <= 0 ? Purchase::STATUS_SETTLED : Purchase::STATUS_UNSETTLED);
    }

private slots:
    void figures_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("paid");
        QTest::addColumn<double>("paid_kept");
        QTest::addColumn<double>("unpaid");
        QTest::newRow("part paid") << 100.0 << 30.0 << 30.0 << 70.0;
        QTest::newRow("paid in full") << 100.0 << 100.0 << 100.0 << 0.0;
        QTest::newRow("more than the total") << 100.0 << 150.0 << 100.0 << 0.0;
        QTest::newRow("negative") << 100.0 << -5.0 << 0.0 << 100.0;
        QTest::newRow("a fraction of a cent") << 100.0 << 30.004 << 30.0 << 70.0;
        QTest::newRow("not a number") << 100.0 << nan << 0.0 << 100.0;
        QTest::newRow("infinite") << 100.0 << inf << 100.0 << 0.0;
        QTest::newRow("total 0") << 0.0 << 20.0 << 0.0 << 0.0;
        QTest::newRow("negative total") << -5.0 << 3.0 << 0.0 << 0.0;
        QTest::newRow("half up under the total") << 100.0 << 99.995 << 100.0 << 0.0;
        // A total handed over with more than cents: it is taken at its cents first, so a cent
        // still owed is never lost between a received amount rounded up and a total left as is.
        QTest::newRow("total 1.125 less 1.115") << 1.125 << 1.115 << 1.12 << 0.01;
        QTest::newRow("total 0.145 less 0.135") << 0.145 << 0.135 << 0.14 << 0.01;
        QTest::newRow("total 2.675 paid whole") << 2.675 << 2.675 << 2.68 << 0.0;
    }
    void figures()
    {
        QFETCH(double, total);
        QFETCH(double, paid);
        QFETCH(double, paid_kept);
        QFETCH(double, unpaid);
        check(total, paid, paid_kept, unpaid);
    }

    // Amounts at which the money rule and ties to even part: paid against a total of 10, and a
    // total of that amount with nothing paid, by the money rule both ways.
    void ties_data() { vnk_test::money_tie_rows(); }
    void ties()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        if (amount > 0) {
            check(10.0, amount, cents, round2(10.0 - cents));
            check(amount, 0.0, 0.0, cents);
            check(amount, amount, cents, 0.0);
        } else {
            check(10.0, amount, 0.0, 10.0);
            check(amount, 0.0, 0.0, 0.0);
        }
    }

    // The records settle themselves by the same rule.
    void records_follow_the_rule_data() { vnk_test::money_tie_rows(true); }
    void records_follow_the_rule()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        Bill bill({.items = {ContractItem{.name = QStringLiteral("阀门"), .price = 10, .quantity = 1}}});
        bill.settle(amount);
        QCOMPARE(bill.received, cents);
        QCOMPARE(bill.unpaid, round2(10.0 - cents));
        QCOMPARE(bill.status, Bill::STATUS_UNSETTLED);
        const Purchase order({.paid = amount, .total_amount = 10});
        QCOMPARE(*order.paid, cents);
        QCOMPARE(order.unpaid, round2(10.0 - cents));
        const Purchase whole({.paid = amount, .total_amount = amount});
        QCOMPARE(*whole.total_amount, cents);
        QCOMPARE(*whole.paid, cents);
        QCOMPARE(whole.unpaid, 0.0);
        QCOMPARE(whole.status, Purchase::STATUS_SETTLED);
    }
};

VNK_TEST_MAIN(TestSettlement)
#include "tst_settlement.moc"
