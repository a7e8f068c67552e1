// Read-only figures over the sales bills: one customer's sales history and the profit ranking
// of customers or products. The history's sums are rounded plainly (to the nearest, binary ties
// to even); the ranking's money figures, shown beside the summary's, by the money rule round2.
#include "database/ranking_lines.h"
#include "database/sqlite_manager.h"
#include "database/sqlite_manager_p.h"
#include "utils/errors.h"
#include "utils/money.h"
#include "utils/text/text_util.h"

// ---- customer sales statistics ---------------------------------------------------------------

std::pair<QString, QVariantList> SQLiteManager::_customer_filter(std::optional<qint64> customer_id,
                                                                 const QString& customer_name)
{
    const QString columns = QStringLiteral("SELECT bill_date, total_amount, received, unpaid FROM bills");
    if (customer_id && !customer_name.isEmpty())
        // Bills stored before bills carried the customer id count by name, and so do bills that
        // kept the id of a customer deleted since (the name added again is the same customer to
        // the shop); a bill of another stored customer of the same name never does. Two disjoint
        // parts, each read from its own covering index ("+" keeps the second on the name index,
        // which holds the id).
        return {columns + QStringLiteral(" WHERE customer_id = ? UNION ALL ") + columns +
                    QStringLiteral(" WHERE customer_name = ? AND (+customer_id IS NULL OR (+customer_id <> ? AND "
                                   "+customer_id NOT IN (SELECT id FROM customers)))"),
                {*customer_id, customer_name, *customer_id}};
    if (customer_id)
        return {columns + QStringLiteral(" WHERE customer_id = ?"), {*customer_id}};
    if (!customer_name.isEmpty())
        return {columns + QStringLiteral(" WHERE customer_name = ?"), {customer_name}};
    return {columns, {}};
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
    // The bills the statistics count for each customer, as one set: by id, and by name where the
    // bill kept no id or the id of a customer deleted since.
    constexpr qsizetype CHUNK = 400;   // two values a customer, well inside SQLite's bound values
    Unpaid out;
    return with_conn([&](Connection& c) {
        for (qsizetype from = 0; from < customers.size(); from += CHUNK) {
            const QList<Customer> chunk = customers.mid(from, CHUNK);
            QStringList ids, names;
            QVariantList params;
            for (const Customer& customer : chunk)
                if (customer.id) {
                    ids << QStringLiteral("?");
                    params << *customer.id;
                }
            QVariantList name_params;
            for (const Customer& customer : chunk)
                if (!strip_ws(customer.name).isEmpty()) {
                    names << QStringLiteral("?");
                    name_params << strip_ws(customer.name);
                }
            if (ids.isEmpty() && names.isEmpty())
                continue;
            QStringList parts;
            if (!ids.isEmpty())
                parts << QStringLiteral("customer_id IN (%1)").arg(ids.join(QLatin1Char(',')));
            if (!names.isEmpty())
                parts << QStringLiteral("(customer_name IN (%1) AND (customer_id IS NULL OR customer_id NOT IN "
                                        "(SELECT id FROM customers)))")
                             .arg(names.join(QLatin1Char(',')));
            Statement st = c.prepare(QStringLiteral("SELECT COUNT(*), SUM(unpaid) FROM bills WHERE unpaid > 0 AND (%1)")
                                         .arg(parts.join(QStringLiteral(" OR "))));
            st.bind_all(params + name_params);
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
    // again only after a change to what the ranking depends on.
    return ranking_lines::rank(*ranking_cache_->current(*this), start_date, end_date, by_customer, limit);
}
