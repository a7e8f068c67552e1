// Read-only figures over the sales bills: one customer's sales history and the profit ranking
// of customers or products. The history's sums are rounded plainly (to the nearest, binary ties
// to even); the ranking's money figures, shown beside the summary's, by the money rule round2.
#include <QSet>

#include "base/errors.h"
#include "base/money.h"
#include "database/reads/customer_bills.h"
#include "database/store/ranking_lines.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"

// ---- customer sales statistics ---------------------------------------------------------------

std::pair<QString, QVariantList> SQLiteManager::_customer_filter(std::optional<qint64> customer_id,
                                                                 const QString& customer_name)
{
    const QString columns = QStringLiteral("bill_date, total_amount, received, unpaid");
    // A stored customer's bills are those the one rule of customer_bills gives it: its own, and
    // those of a customer gone since (or of none) printed with its name. The name passed adds
    // nothing then: the rule reads the customer's stored name.
    if (customer_id)
        return customer_bills::bills_of(*customer_id, columns);
    const QString all = QStringLiteral("SELECT %1 FROM bills").arg(columns);
    if (!customer_name.isEmpty())
        return {all + QStringLiteral(" WHERE customer_name = ?"), {customer_name}};
    return {all, {}};
}

QVariantMap SQLiteManager::customer_sales_stats(std::optional<qint64> customer_id,
                                                const QString& customer_name) const
{
    const auto [source, params] = _customer_filter(customer_id, customer_name);
    return with_conn([&](Connection& c) {
        QVariantMap out;
        {
            Statement st = c.prepare(QStringLiteral("SELECT COUNT(*), SUM(total_amount), SUM(received), "
                                                    "SUM(unpaid), MIN(bill_date), MAX(bill_date) FROM (%1)")
                                         .arg(source));
            st.bind_all(params);
            st.step();
            out.insert(QStringLiteral("count"), st.int64(0));
            out.insert(QStringLiteral("total"), plain_round(st.value(1), 2));
            out.insert(QStringLiteral("received"), plain_round(st.value(2), 2));
            out.insert(QStringLiteral("unpaid"), plain_round(st.value(3), 2));
            out.insert(QStringLiteral("first_date"), st.text(4));
            out.insert(QStringLiteral("last_date"), st.text(5));
        }
        // Months and years group on the date's leading characters; bills without a date count
        // in the totals above but in no period.
        const auto periods = [&](int width, bool with_unpaid) {
            QVariantList list;
            Statement st = c.prepare(
                QStringLiteral("SELECT substr(bill_date, 1, %1) AS period, COUNT(*), SUM(total_amount), "
                               "SUM(received), SUM(unpaid) FROM (%2) WHERE bill_date IS NOT NULL "
                               "AND bill_date <> '' GROUP BY period ORDER BY period")
                    .arg(width)
                    .arg(source));
            st.bind_all(params);
            while (st.step()) {
                QVariantMap row{{QStringLiteral("period"), st.text(0)},
                                {QStringLiteral("count"), st.int64(1)},
                                {QStringLiteral("total"), plain_round(st.value(2), 2)},
                                {QStringLiteral("received"), plain_round(st.value(3), 2)}};
                if (with_unpaid)
                    row.insert(QStringLiteral("unpaid"), plain_round(st.value(4), 2));
                list << row;
            }
            return list;
        };
        out.insert(QStringLiteral("monthly"), periods(7, false));
        out.insert(QStringLiteral("yearly"), periods(4, true));
        return out;
    });
}

SQLiteManager::Unpaid SQLiteManager::unpaid_of_customers(const QList<Customer>& customers) const
{
    // The bills the customers own by the one rule (customer_bills), each counted once: a record
    // not stored yet owns none.
    constexpr qsizetype CHUNK = 300;   // each id is bound three times, well inside SQLite's bound values
    QList<qint64> ids;
    QSet<qint64> seen;
    for (const Customer& customer : customers)
        if (customer.id && !seen.contains(*customer.id)) {
            seen.insert(*customer.id);
            ids << *customer.id;
        }
    Unpaid out;
    return with_conn([&](Connection& c) {
        for (qsizetype from = 0; from < ids.size(); from += CHUNK) {
            const auto [owned, params] = customer_bills::owned_by_sql(QStringLiteral("b"), ids.mid(from, CHUNK));
            Statement st = c.prepare(
                QStringLiteral("SELECT COUNT(*), SUM(b.unpaid) FROM bills b WHERE b.unpaid > 0 AND %1").arg(owned));
            st.bind_all(params);
            st.step();
            out.bills += st.int64(0);
            out.amount = round2(out.amount + round2(st.real(1)));
        }
        return out;
    });
}

// ---- profit ranking ----------------------------------------------------------------------------

QVariantMap SQLiteManager::profit_ranking(const QString& start_date, const QString& end_date, const QString& by,
                                          int limit) const
{
    const bool by_customer = by == QStringLiteral("customer");
    if (!by_customer && by != QStringLiteral("product"))
        throw UserError(QStringLiteral("by 只能是 customer 或 product，收到 '%1'").arg(by));
    // The lines are summed per group in memory from the copy of the sales lines, which is read
    // again only after a change to what the ranking depends on. By customer, each bill counts for
    // the customer it belongs to (customer_bills), as in the statistics and the receivables.
    const std::shared_ptr<const ranking_lines::Snapshot> lines = ranking_cache_->current(*this);
    if (!by_customer)
        return ranking_lines::rank(*lines, start_date, end_date, false, limit);
    const ranking_lines::Customers customers =
        with_conn([](Connection& c) { return ranking_lines::Customers::read(c); });
    return ranking_lines::rank(*lines, start_date, end_date, true, limit, &customers);
}
