#pragma once
// Which sales bills belong to a customer the shop sees: the one rule behind every figure of a
// customer (the sales statistics, the delete question, the receivables groups, counts and
// drill-down, the statement's customer list and the statement itself).
//
// A bill belongs to the customer it was stored with while that customer exists. A bill whose
// customer is gone (deleted, and perhaps added again under the same name) or that never had one
// belongs to the customer a new bill under its printed name would be given now: the stored
// customer of exactly that name with the lowest id, as the bill save and the migration that gave
// old bills their ids choose. A bill whose name no stored customer has, or whose name is empty
// (a walk-in sale), belongs to no customer and is known by its printed name alone. A debt is so
// counted once, under one customer, and a customer deleted and added again keeps every debt.
// A rename moves none: before a customer's name changes, the store gives the bills taken by
// either name their owner's id (keep_bill_owners).
//
//   const auto [sql, params] = customer_bills::bills_of(id, "bill_date, unpaid");   // SQL
//   customer_bills::Owners owners;  owners.add(id, name);  owners.owner(stored_id, printed_name);
//
// The rule is written twice, for the database (SQL over a bill row) and for reads that hold the
// customers in memory (Owners); the store's tests hold the two to the same answers.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <optional>
#include <utility>

namespace customer_bills {

// SQL: the id of the customer the bill row under alias `b` belongs to, or NULL.
QString owner_sql(const QString& b);
// SQL: the condition that the bill row under alias `b` belongs to one of `ids` (none: false),
// with its bound values. It first narrows the bills by the indexes on their customer id and name.
std::pair<QString, QVariantList> owned_by_sql(const QString& b, const QList<qint64>& ids);
// A row source of `columns` (of table bills) holding exactly the bills of customer `id`, for
// "SELECT ... FROM (source)", with its bound values: two disjoint parts, the bills stored with
// the customer and the bills it takes by name, each read from its own index.
std::pair<QString, QVariantList> bills_of(qint64 id, const QString& columns);
// SQL: the customer a bill printed with `name` (a bound value, bound once) is given now.
QString customer_of_name_sql();

// The rule over customers held in memory.
class Owners {
public:
    // A stored customer.
    void add(qint64 id, const QString& name);
    // The customer a bill stored with `stored_id` (none: without one) and printed with `name`
    // belongs to; none when it belongs to no stored customer.
    std::optional<qint64> owner(const std::optional<qint64>& stored_id, const QString& name) const
    {
        return owner_lazy(stored_id, [&] { return name; });
    }
    // The same, the printed name asked of `name()` only when the stored customer is gone.
    template <class Name>
    std::optional<qint64> owner_lazy(const std::optional<qint64>& stored_id, Name&& name) const
    {
        if (stored_id && ids_.contains(*stored_id))
            return stored_id;
        return of_name(name());
    }

private:
    std::optional<qint64> of_name(const QString& name) const;

    QHash<qint64, bool> ids_;          // every stored customer
    QHash<QString, qint64> by_name_;   // lowest id of each non-empty name
};

}  // namespace customer_bills
