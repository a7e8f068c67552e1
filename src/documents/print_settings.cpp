/*
 * Reads, limits, stores and words the print preferences, driven by the DEFAULTS table: its keys
 * decide what load() reads and save() writes, and the type of each default picks the conversion.
 * Limits are applied on reading only, so a value that save() stored out of range is corrected by
 * the next load(). A mapping handed to describe() is worded as given, without those limits.
 */
#include "documents/print_settings.h"

#include <QLoggingCategory>
#include <QSettings>
#include <algorithm>
#include <climits>
#include <cmath>

#include "base/money.h"
#include "records/record_util.h"
#include "settings/app_settings.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcPrintSettings, "print_settings")

namespace print_settings {
namespace {

QString stored_key(const QString& key) { return SECTION + QLatin1Char('/') + key; }

// An INI store hands a saved flag back as text, so texts are matched against a list: " Yes " is
// true, "false", "2" and "" are false.
bool read_flag(const QVariant& raw)
{
    if (raw.typeId() == QMetaType::QString) {
        static const QStringList yes = {QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("yes"),
                                        QStringLiteral("on")};
        return yes.contains(strip_ws(raw.toString()).toLower());
    }
    return truthy(raw);
}

std::optional<double> read_real(const QVariant& raw)
{
    if (raw.typeId() == QMetaType::Bool)
        return raw.toBool() ? 1.0 : 0.0;
    // The invalid fallback keeps "no number" apart from a real 0, so the caller can take its
    // default.
    const QVariant number = to_num(raw, QVariant());
    if (!number.isValid())
        return std::nullopt;
    return number.toDouble();
}

}  // namespace

QVariant default_of(const QString& key)
{
    for (const auto& [name, value] : DEFAULTS) {
        if (name == key)
            return value;
    }
    return {};
}

std::optional<qint64> whole_number(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double v = value.toDouble();
        if (!std::isfinite(v))
            return std::nullopt;
        // Casting a double beyond qint64's range is undefined, so the cut comes just below 2^63
        // (about 9.223e18).
        if (std::fabs(v) >= 9.2e18)
            return v < 0 ? -LLONG_MAX : LLONG_MAX;
        return static_cast<qint64>(std::trunc(v));
    }
    case QMetaType::QString: {
        const std::u32string text = to_u32(strip_ws(value.toString()));
        std::size_t at = 0;
        bool negative = false;
        if (at < text.size() && (text[at] == U'+' || text[at] == U'-'))
            negative = text[at++] == U'-';
        // Blank text or a lone sign is no number.
        if (at == text.size())
            return std::nullopt;
        qint64 result = 0;
        bool previous_digit = false;
        for (; at < text.size(); ++at) {
            const char32_t c = text[at];
            // One underscore may stand between two digits ("1_000").
            if (c == U'_' && previous_digit && at + 1 < text.size() && digit_value(text[at + 1]) >= 0) {
                previous_digit = false;
                continue;
            }
            // An underscore that failed the test above, as in "_1", "1__0" or "1_", ends here as
            // no number.
            const int digit = digit_value(c);
            if (digit < 0)
                return std::nullopt;
            // Tested before multiplying, so nothing overflows: 922337203685477580 followed by 7
            // gives exactly LLONG_MAX, followed by 8 it sticks there. The result never goes beyond
            // LLONG_MAX, which keeps the negation below in range.
            result = result > (LLONG_MAX - digit) / 10 ? LLONG_MAX : result * 10 + digit;
            previous_digit = true;
        }
        return negative ? -result : result;
    }
    default:
        return std::nullopt;
    }
}

QVariantMap load()
{
    const std::unique_ptr<QSettings> store = app_settings();
    QVariantMap result;
    for (const auto& [key, fallback] : DEFAULTS) {
        const QVariant raw = store->value(stored_key(key), fallback);
        switch (fallback.typeId()) {
        case QMetaType::Bool:
            result.insert(key, read_flag(raw));
            break;
        case QMetaType::Int:
            // Limited as qint64 before narrowing, so a huge number becomes 99 instead of wrapping.
            // "0" gives 1, "250" gives 99, and "2.5" as text is no whole number and gives the
            // default.
            result.insert(key, static_cast<int>(std::clamp<qint64>(whole_number(raw).value_or(fallback.toInt()),
                                                                   1, 99)));
            break;
        case QMetaType::Double: {
            const double margin = read_real(raw).value_or(fallback.toDouble());
            // std::clamp would pass NaN through, hence the test first.
            result.insert(key, std::isnan(margin) ? 0.0 : std::clamp(margin, 0.0, 30.0));
            break;
        }
        default:
            result.insert(key, raw.isNull() ? QString() : value_text(raw));
            break;
        }
    }
    const QString page_size = result.value(QStringLiteral("page_size")).toString();
    if (page_size != QLatin1String("a5") && page_size != QLatin1String("a4") && page_size != QLatin1String("auto"))
        result.insert(QStringLiteral("page_size"), default_of(QStringLiteral("page_size")));
    return result;
}

void save(const QVariantMap& values)
{
    const std::unique_ptr<QSettings> store = app_settings();
    // Walking DEFAULTS rather than `values` keeps unknown keys out of the store.
    for (const auto& entry : DEFAULTS) {
        if (values.contains(entry.first))
            store->setValue(stored_key(entry.first), values.value(entry.first));
    }
    // Writing may be put off until sync(), so status() is asked after it; a failure is only logged
    // and the caller is not told.
    store->sync();
    if (store->status() != QSettings::NoError)
        qCWarning(lcPrintSettings) << "print preferences may not have been written:" << store->status();
}

QString describe(const std::optional<QVariantMap>& given)
{
    const QVariantMap values = (!given || given->isEmpty()) ? load() : *given;
    QStringList parts;

    const QString printer = value_text(values.value(QStringLiteral("printer")));
    parts << (printer.isEmpty() ? QStringLiteral("系统默认打印机") : printer);

    const QString page_key = value_text(values.value(QStringLiteral("page_size")));
    // A missing or unknown paper key keeps this first label, A5, matching the fallback in load().
    QString label = PAGE_SIZES.front().second;
    for (const auto& [key, text] : PAGE_SIZES) {
        if (key == page_key)
            label = text;
    }
    // Cuts the remark in full-width brackets: "A5（单据默认）" becomes "A5", and a label without one
    // stays whole.
    parts << label.section(QStringLiteral("（"), 0, 0);

    const QVariant copies = values.value(QStringLiteral("copies"), 1);
    parts << value_text(copies) + QStringLiteral(" 份");

    const QVariant margin = values.value(QStringLiteral("margin_mm"));
    // Zero means the printer's own margins and is not mentioned; format 'g' writes 5.0 as "5" and
    // 2.5 as "2.5".
    if (!is_absent(margin) && margin.toDouble() != 0.0)
        parts << QStringLiteral("边距 ") + QString::number(margin.toDouble(), 'g', 6) + QStringLiteral("mm");

    if (truthy(values.value(QStringLiteral("skip_dialog"))))
        parts << QStringLiteral("不弹对话框");
    return parts.join(QStringLiteral(" · "));
}

}  // namespace print_settings
