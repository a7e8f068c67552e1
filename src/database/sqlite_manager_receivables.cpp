// The receivables list: bills with money still owed, oldest first, with the current company,
// region and customer name of each.
#include <QHash>
#include <QRegularExpression>

#include "database/sqlite_manager.h"
#include "database/sqlite_manager_p.h"
#include "utils/clock.h"
#include "services/receivable_stats.h"

namespace {

// A region condition on the bill's customer (joined as c): UNCLASSIFIED asks for an empty or
// unknown value, anything else for exactly that value. `column` is a fixed column name.
void add_region(QString& sql, QVariantList& params, const QString& column, const QString& value)
{
    if (value.isEmpty())
        return;
    if (value == UNCLASSIFIED) {
        sql += QStringLiteral(" AND COALESCE(c.%1, '') = ''").arg(column);
    } else {
        sql += QStringLiteral(" AND c.%1 = ?").arg(column);
        params << value;
    }
}

// The calendar date a bill's date text starts with: "2026-09-05", "2026/9/5" or "2026.09.05",
// with or without a time after it. Null when it starts otherwise.
QDate leading_date(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{4})([-/.])(\\d{1,2})\\2(\\d{1,2})(?!\\d)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return {};
    return QDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

// Whether a bill is at least `min_days` old on `today`. `days` is its age by the page's rule,
// which also reads the compact and week forms of a date.
bool old_enough(const QString& date, int days, const QDate& today, int min_days)
{
    const QDate d = leading_date(date);
    if (d.isValid())
        return d.daysTo(today) >= min_days;
    return days >= min_days;
}

}  // namespace

QList<QVariantMap> SQLiteManager::list_receivables(const ReceivableFilter& filter) const
{
    // The current company and customer come in by id, so a renamed customer or a changed
    // region shows at once; a bill whose customer is gone keeps the name printed on it.
    QString sql = QStringLiteral(
        "SELECT b.id, b.number, b.bill_date, b.customer_name, b.customer_phone, b.total_amount, b.received, "
        "b.unpaid, b.pay_method, b.status, b.remark, b.company_id, b.customer_id, co.name AS company_name, "
        "c.province, c.city, c.name AS current_name "
        "FROM bills b LEFT JOIN companies co ON co.id = b.company_id LEFT JOIN customers c ON c.id = b.customer_id "
        "WHERE b.unpaid > 0");
    QVariantList params;
    if (filter.company_id) {
        // A shop has a handful of companies: the company's whole history is far more than the
        // unpaid bills, so the filter is applied inside the receivables index ("+": not by the
        // company index).
        sql += QStringLiteral(" AND +b.company_id = ?");
        params << *filter.company_id;
    }
    if (filter.customer_id) {
        sql += QStringLiteral(" AND b.customer_id = ?");
        params << *filter.customer_id;
    }
    add_region(sql, params, QStringLiteral("province"), filter.province);
    add_region(sql, params, QStringLiteral("city"), filter.city);
    if (!filter.keyword.isEmpty()) {
        sql += QStringLiteral(" AND (b.customer_name LIKE ? OR b.number LIKE ? OR b.remark LIKE ? OR "
                              "b.customer_id IN (SELECT id FROM customers WHERE name LIKE ?))");
        const QString pattern = like_pattern(filter.keyword);
        params << pattern << pattern << pattern << pattern;
    }
    // The age filter compares dates read from the text, after the query: a bill typed as
    // "2026/9/5" or stored with its time would sort wrongly against a cut-off text. The limit
    // then applies to what passes it.
    const bool by_age = filter.min_days > 0;
    sql += QStringLiteral(" ORDER BY b.bill_date, b.id");
    if (!by_age)
        add_limit(sql, params, filter.limit);
    const qint64 limit = by_age && filter.limit ? *filter.limit : 0;

    return with_conn([&](Connection& c) {
        QList<QVariantMap> out;
        QHash<QString, int> ages;
        const QDate today = clock_today();
        Statement st = c.prepare(sql);
        st.bind_all(params);
        while (st.step()) {
            QVariantMap row;
            for (int col = 0; col < 13; ++col)
                row.insert(st.column_name(col), st.value(col));
            const QString bill_name = st.text(3);
            const QString current_name = st.text(16);
            row.insert(QStringLiteral("company_name"), st.text(13));
            row.insert(QStringLiteral("province"), st.text(14));
            row.insert(QStringLiteral("city"), st.text(15));
            row.insert(QStringLiteral("bill_customer_name"), bill_name);
            if (!current_name.isEmpty())
                row.insert(QStringLiteral("customer_name"), current_name);
            const QString date = st.text(2);
            auto age = ages.constFind(date);
            if (age == ages.constEnd())
                age = ages.insert(date, age_days(date, today));
            if (by_age && !old_enough(date, *age, today, filter.min_days))
                continue;
            row.insert(QStringLiteral("days"), *age);
            out.append(row);
            if (limit > 0 && out.size() >= limit)
                break;
        }
        return out;
    });
}
