// The expense ledger: costs without a document behind them, written down by hand.
#include <QHash>
#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"

// Returns the new row's id. An empty amount reads as 0 and is refused below with a UserError; text
// that is no number fails earlier, in store_number, with invalid_argument.
qint64 SQLiteManager::add_expense(const QString& expense_date, const QString& category, const QVariant& amount,
                                  const QString& remark)
{
    // A cost is entered as what was paid out: a minus sign typed by habit is dropped.
    const double value = round2(std::fabs(store_number(amount)));
    // Tested after rounding to cents, so 0.004 becomes 0 and is refused while "-12.5" is kept as
    // 12.5. The negated form also refuses NaN, for which every comparison is false.
    if (!(value > 0))
        throw UserError(QStringLiteral("费用金额必须大于 0"));
    // An unknown category is filed under the last one, the same entry expense_summary uses for an
    // empty category.
    const QString kind = EXPENSE_CATEGORIES.contains(category) ? category : EXPENSE_CATEGORIES.last();
    return with_conn([&](Connection& c) {
        c.execute(QStringLiteral("INSERT INTO expenses (expense_date, category, amount, remark) VALUES (?,?,?,?)"),
                  {expense_date, kind, value, clean_record_text(remark)});
        return c.last_insert_id();
    });
}

QList<QVariantMap> SQLiteManager::load_expenses(const QString& start_date, const QString& end_date,
                                                std::optional<int> limit) const
{
    QString sql = QStringLiteral("SELECT * FROM expenses WHERE 1=1");
    QVariantList params;
    add_date_bounds(sql, params, QStringLiteral("expense_date"), start_date, end_date);
    // Costs of one day come in reverse order of entry, which also fixes the rows a limit keeps.
    sql += QStringLiteral(" ORDER BY expense_date DESC, id DESC");
    add_limit(sql, params, limit);
    return with_conn([&](Connection& c) { return c.rows(sql, params); });
}

// With `as_seen` the row is deleted only if it is still what the user confirmed. A row already
// gone is no refusal: the delete finds nothing and the answer is false.
bool SQLiteManager::delete_expense(qint64 expense_id, const std::function<bool(const QVariantMap&)>& as_seen)
{
    return with_conn([&](Connection& c) {
        if (as_seen) {
            // locked_row takes the write lock before reading, so the row that is compared is the
            // row that is deleted.
            const auto row = locked_row(c, QStringLiteral("expenses"), QStringLiteral("expense_date, category, amount, remark"),
                                        expense_id);
            if (row && !as_seen(*row))
                throw Refusal(QStringLiteral("费用已变化"), QStringLiteral("这笔费用在确认删除后已有变动，没有删除，请核对后再操作"));
        }
        return c.execute(QStringLiteral("DELETE FROM expenses WHERE id = ?"), {expense_id}) > 0;
    });
}

QVariantMap SQLiteManager::expense_summary(const QString& start_date, const QString& end_date) const
{
    return with_conn([&](Connection& c) {
        // Both bounds are inclusive and, unlike in load_expenses, apply even when empty, so
        // callers should pass two dates.
        Statement st = c.prepare(QStringLiteral(
            "SELECT category, COALESCE(SUM(amount), 0) AS total, COUNT(*) FROM expenses "
            "WHERE expense_date >= ? AND expense_date <= ? GROUP BY category ORDER BY total DESC"));
        st.bind_text(1, start_date).bind_text(2, end_date);
        double total = 0.0;
        qint64 count = 0;
        // A QHash has no order of its own; this list keeps the categories in the sequence they
        // first appear.
        QStringList order;
        QHash<QString, double> sums;
        while (st.step()) {
            QString category = st.text(0);
            if (category.isEmpty())
                category = EXPENSE_CATEGORIES.last();
            const double sum = st.real(1);
            total += sum;
            count += st.int64(2);
            // An empty category is "其他": both groups add up to one entry, so the categories
            // always add up to the total.
            if (!sums.contains(category))
                order << category;
            sums[category] += sum;
        }
        // Largest first again once merged (ties keep the store's order).
        std::stable_sort(order.begin(), order.end(),
                         [&](const QString& a, const QString& b) { return round2(sums.value(a)) > round2(sums.value(b)); });
        QVariantList by_category;
        for (const QString& category : order)
            by_category << QVariantMap{{QStringLiteral("category"), category},
                                       {QStringLiteral("amount"), round2(sums.value(category))}};
        // The total is rounded once, from the unrounded sums.
        return QVariantMap{{QStringLiteral("total"), round2(total)},
                           {QStringLiteral("count"), count},
                           {QStringLiteral("by_category"), by_category}};
    });
}
