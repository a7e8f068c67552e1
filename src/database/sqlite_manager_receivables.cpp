// The receivables list: bills with money still owed, oldest first, with the current company,
// region and customer name of each.
#include <QHash>
#include <QRegularExpression>

#include "database/receivable_query.h"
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
    using namespace receivable_query;
    ReceivableRecord record;
    receivable_query::visit(*this, filter, [&](const Statement& st, int days) {
        record.id = st.value(ID);
        record.number = st.value(NUMBER);
        record.bill_date = st.value(BILL_DATE);
        record.customer_phone = st.value(CUSTOMER_PHONE);
        record.total_amount = st.value(TOTAL_AMOUNT);
        record.received = st.value(RECEIVED);
        record.unpaid = st.value(UNPAID);
        record.pay_method = st.value(PAY_METHOD);
        record.status = st.value(STATUS);
        record.remark = st.value(REMARK);
        record.company_id = st.value(COMPANY_ID);
        record.customer_id = st.value(CUSTOMER_ID);
        record.company_name = st.text(COMPANY_NAME);
        record.province = st.text(PROVINCE);
        record.city = st.text(CITY);
        record.bill_customer_name = st.text(BILL_CUSTOMER_NAME);
        const QString current_name = st.text(CURRENT_NAME);
        record.customer_name = current_name.isEmpty() ? st.value(BILL_CUSTOMER_NAME) : QVariant(current_name);
        record.days = days;
        visit(record);
    });
}

void receivable_query::visit(const SQLiteManager& manager, const ReceivableFilter& filter,
                             const std::function<void(const Statement&, int)>& visit)
{
    // The current company and customer come in by id, so a renamed customer or a changed
    // region shows at once; a bill whose customer is gone keeps the name printed on it. The
    // columns are those of receivable_query::Column, in its order.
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

    manager.with_conn([&](Connection& c) {
        // Ages by the stored bytes of the date: a shop's bills share a few thousand dates, and
        // each is read as a date once.
        struct Age {
            int days = 0;
            bool old_enough = true;
        };
        QHash<QByteArray, Age> ages;
        const QDate today = clock_today();
        Statement st = c.prepare(sql);
        st.bind_all(params);
        qint64 handed = 0;
        while (st.step()) {
            const std::string_view bytes = st.text_bytes(receivable_query::BILL_DATE);
            const QByteArray stored = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
            auto age = ages.constFind(stored);
            if (age == ages.constEnd()) {
                const QString date = QString::fromUtf8(stored);
                Age a;
                a.days = age_days(date, today);
                a.old_enough = !by_age || old_enough(date, a.days, today, filter.min_days);
                age = ages.insert(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), a);
            }
            if (!age->old_enough)
                continue;
            visit(st, age->days);
            if (limit > 0 && ++handed >= limit)
                break;
        }
    });
}
