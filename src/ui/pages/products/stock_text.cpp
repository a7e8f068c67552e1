/*
 * Holds the quantity, identity and time rules behind stock counts. Differences are judged on the
 * rounded change rather than the raw one, and count text either parses to a finite number or
 * yields no value.
 */
#include "ui/pages/products/stock_text.h"

#include <QDateTime>
#include <cmath>
#include <limits>

#include "base/money.h"
#include "text/text_util.h"

namespace stock {

double stock_change(double counted, double system) { return qty_change(counted, system); }

bool stock_differs(double counted, double system) { return std::fabs(stock_change(counted, system)) >= SAME_STOCK; }

bool same_product(const QString& counted_name, const QString& counted_model, const QString& name, const QString& model)
{
    // An empty code is no evidence: two differently named products without codes do not match.
    return name == counted_name || (!model.isEmpty() && model == counted_model);
}

QString signed_qty_text(double value)
{
    const QString text = qty_text(value);
    return text.startsWith(QLatin1Char('-')) ? text : QLatin1Char('+') + text;
}

QString local_time_text(const QString& created_at_utc)
{
    // Cutting to 19 characters drops anything after the seconds, such as a fraction.
    const QDateTime read = QDateTime::fromString(created_at_utc.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!read.isValid())
        return created_at_utc.left(16);
    // The parsed value is taken as local time, so its date and time are relabelled as UTC
    // unshifted. At UTC+8, 20:30 then shows as 04:30 the next day.
    const QDateTime utc(read.date(), read.time(), Qt::UTC);
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace stock

namespace stock_take {

std::optional<double> _parse_number(const QString& text)
{
    // Commas as people write them: "1,200" is a thousand and two hundred, "12,5" twelve and a
    // half; "1,2,3" is no count.
    const std::optional<QString> s = without_number_commas(strip_ws(text));
    if (!s || s->isEmpty())
        return std::nullopt;
    // NaN as the fallback keeps unreadable text apart from a real count of 0.
    const double value = to_num(QVariant(*s), std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

QString _fmt(double value) { return qty_text(value); }

}  // namespace stock_take
