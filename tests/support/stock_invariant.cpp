#include "support/stock_invariant.h"

#include <cmath>

#include "database/sqlite_db.h"

namespace vnk_test {

namespace {
constexpr double TOLERANCE = 0.0005 + 1e-9;   // half a unit of the ledger's third decimal
}

QString stock_invariant_violation(const QString& db_file, const QHash<qint64, double>& opening)
{
    Connection c = Connection::open(db_file, Connection::Mode::ReadOnly);
    QHash<qint64, double> stock;
    {
        Statement st = c.prepare(QStringLiteral("SELECT id, COALESCE(stock, 0) FROM products"));
        while (st.step())
            stock.insert(st.int64(0), st.real(1));
    }
    QHash<qint64, double> last_balance;
    {
        Statement st = c.prepare(QStringLiteral(
            "SELECT id, product_id, quantity, balance_after FROM stock_moves WHERE product_id IS NOT NULL "
            "ORDER BY product_id, id"));
        while (st.step()) {
            const qint64 move_id = st.int64(0);
            const qint64 pid = st.int64(1);
            const double qty = st.real(2);
            const double balance = st.real(3);
            if (!stock.contains(pid))
                continue;   // moves of deleted products stay as history
            if (qty == 0.0)
                return QStringLiteral("move %1 of product %2 has quantity 0").arg(move_id).arg(pid);
            double before = 0.0;
            bool known = true;
            if (last_balance.contains(pid))
                before = last_balance.value(pid);
            else if (opening.contains(pid))
                before = opening.value(pid);
            else
                known = false;
            if (known && std::fabs(balance - (before + qty)) > TOLERANCE)
                return QStringLiteral("move %1 of product %2: balance %3 is not %4 + %5")
                    .arg(move_id).arg(pid).arg(balance, 0, 'g', 17).arg(before, 0, 'g', 17).arg(qty, 0, 'g', 17);
            last_balance.insert(pid, balance);
        }
    }
    for (auto it = stock.constBegin(); it != stock.constEnd(); ++it) {
        const qint64 pid = it.key();
        if (last_balance.contains(pid)) {
            if (std::fabs(it.value() - last_balance.value(pid)) > TOLERANCE)
                return QStringLiteral("product %1: stock %2 but its last move says %3")
                    .arg(pid).arg(it.value(), 0, 'g', 17).arg(last_balance.value(pid), 0, 'g', 17);
        } else if (opening.contains(pid) && std::fabs(it.value() - opening.value(pid)) > TOLERANCE) {
            return QStringLiteral("product %1: stock moved from %2 to %3 without a move")
                .arg(pid).arg(opening.value(pid), 0, 'g', 17).arg(it.value(), 0, 'g', 17);
        }
    }
    return QString();
}

}  // namespace vnk_test
