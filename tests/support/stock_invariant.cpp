#include "support/stock_invariant.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "database/store/sqlite_db.h"
#include "support/db_fixture.h"
#include "text/text_util.h"

namespace vnk_test {

namespace {

// Every figure is kept to three decimals, so the ledger adds up to the last digit: 1e-9, or the
// floating-point resolution where a figure is so large that its last bits are coarser than that.
bool same(double a, double b)
{
    const double tolerance = std::max(1e-9, 8 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(a), std::fabs(b)));
    return std::fabs(a - b) <= tolerance;
}

// A figure the store wrote has no digits beyond the third decimal.
bool on_grid(double v) { return same(v, round_qty(v)); }

QString violation_in(Connection& c, const QHash<qint64, double>& opening)
{
    QHash<qint64, double> stock;
    {
        Statement st = c.prepare(QStringLiteral("SELECT id, COALESCE(stock, 0) FROM products"));
        while (st.step())
            stock.insert(st.int64(0), st.real(1));
    }
    for (auto it = stock.constBegin(); it != stock.constEnd(); ++it)
        if (!on_grid(it.value()))
            return QStringLiteral("product %1: stock %2 has more than three decimals").arg(it.key()).arg(it.value(), 0, 'g', 17);
    QHash<qint64, double> last_balance;
    // The sum of each product's moves, in thousandths: every figure is on the 3-decimal grid, so
    // the sum is exact however many moves there are.
    QHash<qint64, qint64> moved;
    {
        Statement st = c.prepare(QStringLiteral(
            "SELECT id, product_id, quantity, balance_after, remark FROM stock_moves WHERE product_id IS NOT NULL "
            "ORDER BY product_id, id"));
        while (st.step()) {
            const qint64 move_id = st.int64(0);
            const qint64 pid = st.int64(1);
            const double qty = st.real(2);
            const double balance = st.real(3);
            // The one move below a thousandth: a stock stored with a fourth decimal by an earlier
            // release, rounded onto the grid by exactly the difference.
            const bool rounding = st.text(4).startsWith(QStringLiteral("库存取到三位小数")) && std::fabs(qty) < 0.0005;
            if (!stock.contains(pid))
                continue;   // moves of deleted products stay as history
            if (qty == 0.0)
                return QStringLiteral("move %1 of product %2 has quantity 0").arg(move_id).arg(pid);
            if ((!rounding && !on_grid(qty)) || !on_grid(balance))
                return QStringLiteral("move %1 of product %2: quantity %3 or balance %4 has more than three decimals")
                    .arg(move_id).arg(pid).arg(qty, 0, 'g', 17).arg(balance, 0, 'g', 17);
            moved[pid] += std::llround(qty * 1000);
            double before = 0.0;
            bool known = true;
            if (last_balance.contains(pid))
                before = last_balance.value(pid);
            else if (opening.contains(pid))
                before = opening.value(pid);
            else
                known = false;
            if (known && !same(balance, before + qty))
                return QStringLiteral("move %1 of product %2: balance %3 is not %4 + %5")
                    .arg(move_id).arg(pid).arg(balance, 0, 'g', 17).arg(before, 0, 'g', 17).arg(qty, 0, 'g', 17);
            last_balance.insert(pid, balance);
        }
    }
    for (auto it = stock.constBegin(); it != stock.constEnd(); ++it) {
        const qint64 pid = it.key();
        if (last_balance.contains(pid)) {
            if (!same(it.value(), last_balance.value(pid)))
                return QStringLiteral("product %1: stock %2 but its last move says %3")
                    .arg(pid).arg(it.value(), 0, 'g', 17).arg(last_balance.value(pid), 0, 'g', 17);
            if (opening.contains(pid)
                && std::llround(it.value() * 1000) != std::llround(opening.value(pid) * 1000) + moved.value(pid))
                return QStringLiteral("product %1: stock %2 but opening %3 + moves %4")
                    .arg(pid).arg(it.value(), 0, 'g', 17).arg(opening.value(pid), 0, 'g', 17)
                    .arg(double(moved.value(pid)) / 1000, 0, 'g', 17);
        } else if (opening.contains(pid) && !same(it.value(), opening.value(pid))) {
            return QStringLiteral("product %1: stock moved from %2 to %3 without a move")
                .arg(pid).arg(opening.value(pid), 0, 'g', 17).arg(it.value(), 0, 'g', 17);
        }
    }
    return QString();
}

}  // namespace

QString stock_invariant_violation(const QString& db_file, const QHash<qint64, double>& opening)
{
    QString breach;
    on_waiting_connection(db_file, [&](Connection& c) { breach = violation_in(c, opening); }, true);
    return breach;
}

}  // namespace vnk_test
