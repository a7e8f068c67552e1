#pragma once
#include <QHash>
#include <QString>

// The stock rule every store operation must keep: each change of a product's stock writes its
// move in the same transaction, so for every product the ledger's balances chain (each move's
// balance is the previous balance plus its quantity) and the product's stock equals the
// balance of its last move, and its opening stock plus its moves, to the last digit (every
// figure is kept to 3 decimals; compared within 1e-9). The one figure off that grid is the move
// that rounded a stock an earlier release stored with a fourth decimal, by exactly the difference.
namespace vnk_test {

// "" when the database keeps the rule, else a description of the first breach. `opening`
// (product id → stock at creation) also checks products without moves and the first move of
// those it lists; products missing from it start their chain at their first move.
QString stock_invariant_violation(const QString& db_file, const QHash<qint64, double>& opening = {});

}  // namespace vnk_test

// Fails the current test with the breach.
#define VNK_VERIFY_STOCK_INVARIANT(db_file, ...)                                                  \
    do {                                                                                          \
        const QString vnk_breach_ = vnk_test::stock_invariant_violation((db_file), ##__VA_ARGS__); \
        QVERIFY2(vnk_breach_.isEmpty(), qPrintable(vnk_breach_));                                 \
    } while (false)
