/*
 * Holds a fixed table of amounts with their cents under two rounding rules and turns it into Qt
 * Test rows.
 */
#include "support/money_ties.h"

#include <QtTest>

namespace vnk_test {

const QList<MoneyTie>& money_ties()
{
    // 0.125 is exact in binary, so ties to even give 0.12; 2.675 is stored slightly below the tie
    // and gives 2.67, while its decimal text gives 2.68.
    static const QList<MoneyTie> ties = {
        {"0.125", 0.125, 0.13, 0.12},
        {"2.675", 2.675, 2.68, 2.67},
        {"1.125", 1.125, 1.13, 1.12},
        {"1.005", 1.005, 1.01, 1.00},
        {"0.015", 0.015, 0.02, 0.01},
        {"below a cent", 0.0002 + 0.0048, 0.01, 0.00},
        {"0.005", 0.005, 0.01, 0.01},
        {"-0.125", -0.125, -0.13, -0.12},
        {"-2.675", -2.675, -2.68, -2.67},
    };
    return ties;
}

void money_tie_rows(bool positive_only)
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("cents");
    QTest::addColumn<double>("tie_to_even");
    for (const MoneyTie& t : money_ties())
        if (!positive_only || t.amount > 0)
            QTest::newRow(t.tag) << t.amount << t.cents << t.tie_to_even;
}

}  // namespace vnk_test
