#pragma once
#include <QList>

// Amounts at which the money rule (round2: half away from zero on the decimal text, as a
// spreadsheet's ROUND) and a rounding of the binary value with ties to even ("%.2f", to_chars,
// round_places) give different cents, for the money paths to be run through:
//
//   void total_data() { vnk_test::money_tie_rows(); }
//   void total() { QFETCH(double, amount); QFETCH(double, cents); ... QCOMPARE(shown, cents); }
namespace vnk_test {

struct MoneyTie {
    const char* tag;
    double amount;       // as stored or typed
    double cents;        // round2 of it
    double tie_to_even;  // what the binary value rounds to, ties to even: the old, wrong figure
};

// 0.125, 2.675, 1.125, 1.005, 0.015, −0.125, −2.675 and an amount below a cent (0.0002 + 0.0048,
// whose double prints as 0.004999999999999999), and 0.005 (which both rules take to 0.01: its
// double lies above the tie) as the edge.
const QList<MoneyTie>& money_ties();
// Adds the columns "amount", "cents" and "tie_to_even" (double) and one row per tie, named after
// its tag; `positive_only` leaves out the negative amounts (figures that are never below 0).
void money_tie_rows(bool positive_only = false);

}  // namespace vnk_test
