#pragma once
// The one rule of a trade document's payment figures, for sales bills and purchase orders alike:
// what a document of a total shows once everything paid (received) so far is registered. The
// records name their status words themselves (Bill::settlement, Purchase::settlement); the clamp
// and the roundings live only here.
//
//   const Payment p = payment_figures(order_total, paid_so_far);
//   row.paid = p.paid;  row.unpaid = p.unpaid;  row.status = p.settled ? PAID : OWED;

struct Payment {
    double paid = 0.0;      // everything paid so far, kept within 0..total, to cents
    double unpaid = 0.0;    // total − paid, never below 0, to cents
    bool settled = false;   // nothing is unpaid
};

// The total to cents (round2) first, so that a total stored with noise never lets a paid amount
// stand above the cents the document shows; then the paid amount kept within 0..total (a total
// of 0 or less keeps nothing, a paid amount that is not a number counts as 0) and brought to cents;
// then unpaid = total − paid, never below 0, to cents. Pure.
Payment payment_figures(double total, double paid);
