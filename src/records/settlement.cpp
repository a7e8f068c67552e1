#include "records/settlement.h"

#include <algorithm>
#include <cmath>

#include "base/money.h"

Payment payment_figures(double total, double paid)
{
    const double owed = std::max(round2(total), 0.0);
    // NaN fails both comparisons and so counts as nothing paid.
    const double kept = paid > 0 ? std::min(paid, owed) : 0.0;
    Payment p;
    p.paid = round2(kept);
    p.unpaid = round2(std::max(owed - p.paid, 0.0));
    p.settled = p.unpaid <= 0;
    return p;
}
