#include "database/reads/customer_bills.h"

#include <QStringList>

namespace customer_bills {
namespace {

// "?,?,…" for `n` values.
QString marks(qsizetype n)
{
    QStringList out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out << QStringLiteral("?");
    return out.join(QLatin1Char(','));
}

}  // namespace

QString customer_of_name_sql()
{
    return QStringLiteral("(SELECT MIN(cb_o.id) FROM customers cb_o WHERE cb_o.name = ? AND cb_o.name <> '')");
}

QString owner_sql(const QString& b)
{
    return QStringLiteral("(CASE WHEN EXISTS (SELECT 1 FROM customers cb_l WHERE cb_l.id = %1.customer_id) "
                          "THEN %1.customer_id ELSE (SELECT MIN(cb_n.id) FROM customers cb_n "
                          "WHERE cb_n.name = %1.customer_name AND cb_n.name <> '') END)")
        .arg(b);
}

std::pair<QString, QVariantList> owned_by_sql(const QString& b, const QList<qint64>& ids)
{
    if (ids.isEmpty())
        return {QStringLiteral("0"), {}};
    const QString in = marks(ids.size());
    QVariantList params;
    for (int round = 0; round < 3; ++round)
        for (qint64 id : ids)
            params << id;
    // A bill a customer of `ids` owns carries its id, or its name: the two indexes find every
    // candidate, and the rule itself decides.
    return {QStringLiteral("((%1.customer_id IN (%2) OR %1.customer_name IN (SELECT cb_i.name FROM customers cb_i "
                           "WHERE cb_i.id IN (%2))) AND %3 IN (%2))")
                .arg(b, in, owner_sql(b)),
            params};
}

std::pair<QString, QVariantList> bills_of(qint64 id, const QString& columns)
{
    // The rule for one customer, split by what the bill carries, so each part reads one covering
    // index. Carrying the id: the bill is the customer's exactly while the customer exists.
    // Carrying another id or none: the bill's own customer is gone (or was never set), and the
    // customer takes it when it is the lowest id of the printed name (which is then its own).
    return {QStringLiteral("SELECT %1 FROM bills WHERE customer_id = ? AND EXISTS (SELECT 1 FROM customers cb_l "
                           "WHERE cb_l.id = ?) "
                           "UNION ALL SELECT %1 FROM bills WHERE customer_name = (SELECT cb_c.name FROM customers cb_c "
                           "WHERE cb_c.id = ?) AND customer_name <> '' "
                           "AND NOT EXISTS (SELECT 1 FROM customers cb_l WHERE cb_l.id = +bills.customer_id) "
                           "AND (SELECT MIN(cb_n.id) FROM customers cb_n WHERE cb_n.name = bills.customer_name) = ?")
                .arg(columns),
            {id, id, id, id}};
}

void Owners::add(qint64 id, const QString& name)
{
    ids_.insert(id, true);
    if (name.isEmpty())
        return;
    auto it = by_name_.find(name);
    if (it == by_name_.end())
        by_name_.insert(name, id);
    else if (id < *it)
        *it = id;
}

std::optional<qint64> Owners::of_name(const QString& name) const
{
    if (name.isEmpty())
        return std::nullopt;
    const auto it = by_name_.constFind(name);
    if (it == by_name_.constEnd())
        return std::nullopt;
    return *it;
}

}  // namespace customer_bills
