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

QVariantMap ReceivableRecord::to_map() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("number"), number},
            {QStringLiteral("bill_date"), bill_date},
            {QStringLiteral("customer_name"), customer_name},
            {QStringLiteral("customer_phone"), customer_phone},
            {QStringLiteral("total_amount"), total_amount},
            {QStringLiteral("received"), received},
            {QStringLiteral("unpaid"), unpaid},
            {QStringLiteral("pay_method"), pay_method},
            {QStringLiteral("status"), status},
            {QStringLiteral("remark"), remark},
            {QStringLiteral("company_id"), company_id},
            {QStringLiteral("customer_id"), customer_id},
            {QStringLiteral("company_name"), company_name},
            {QStringLiteral("province"), province},
            {QStringLiteral("city"), city},
            {QStringLiteral("bill_customer_name"), bill_customer_name},
            {QStringLiteral("days"), days}};
}

QList<QVariantMap> SQLiteManager::list_receivables(const ReceivableFilter& filter) const
{
    QList<QVariantMap> out;
    visit_receivables(filter, [&](const ReceivableRecord& record) { out.append(record.to_map()); });
    return out;
}

void SQLiteManager::visit_receivables(const ReceivableFilter& filter,
                                      const std::function<void(const ReceivableRecord&)>& visit) const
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

    with_conn([&](Connection& c) {
        QHash<QString, int> ages;
        const QDate today = clock_today();
        Statement st = c.prepare(sql);
        st.bind_all(params);
        ReceivableRecord record;
        qint64 handed = 0;
        while (st.step()) {
            const QString date = st.text(2);
            auto age = ages.constFind(date);
            if (age == ages.constEnd())
                age = ages.insert(date, age_days(date, today));
            if (by_age && !old_enough(date, *age, today, filter.min_days))
                continue;
            record.id = st.value(0);
            record.number = st.value(1);
            record.bill_date = st.value(2);
            record.customer_phone = st.value(4);
            record.total_amount = st.value(5);
            record.received = st.value(6);
            record.unpaid = st.value(7);
            record.pay_method = st.value(8);
            record.status = st.value(9);
            record.remark = st.value(10);
            record.company_id = st.value(11);
            record.customer_id = st.value(12);
            record.company_name = st.text(13);
            record.province = st.text(14);
            record.city = st.text(15);
            record.bill_customer_name = st.text(3);
            const QString current_name = st.text(16);
            record.customer_name = current_name.isEmpty() ? st.value(3) : QVariant(current_name);
            record.days = *age;
            visit(record);
            if (limit > 0 && ++handed >= limit)
                break;
        }
    });
}
