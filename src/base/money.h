#pragma once
#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>
#include <type_traits>

// The one money rule of the program. Amounts are rounded to cents half away from zero on the
// decimal text of the number, exactly as a spreadsheet's ROUND(x, 2) does, so that every figure
// on screen equals the workbook's own formulas. A double is read as a spreadsheet reads it: its
// shortest text that reads back to the same double (the digits a person typed), cut to 15
// significant digits where it is longer (the noise of a product such as 0.145 × 3). Callers round at every level of a chain (line, subtotal, fee, total), never once at
// the end. All functions are pure and may be called from any thread.

// Raised by round2/fmt for an amount whose cents need more than 28 significant digits
// (magnitude 10^26 or more after rounding). Such a value is refused, not turned into 0.
class InvalidOperation : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

// Rounds to cents half away from zero on the decimal text of the value:
// - a double: its shortest round-trip text (2.675 → 2.68, 1.005 → 1.01, −2.675 → −2.68), at
//   15 significant digits when that text is longer (0.145 * 3 → 0.435 → 0.44);
// - an integer: its digits; a text: the text itself (white space at both ends ignored,
//   underscores dropped, any Unicode decimal digit counts, an exponent allowed);
// - null, a flag, any other kind, text that is not a number, NaN or an infinity: 0.0.
// A negative value that rounds to zero stays negative zero. Throws InvalidOperation from 10^26 on.
double round2(const QVariant& value);
double round2(double value);
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
double round2(T value)
{
    return round2(QVariant::fromValue(static_cast<qint64>(value)));
}
// A flag is never an amount; pass it as a QVariant to get the 0.0 the rule gives it.
double round2(bool) = delete;

// Whether an amount holds more than two decimals, beyond what binary arithmetic leaves behind
// (12.345 does; 0.1 + 0.2 and 12.30 do not): the figure round2 would change.
bool beyond_cents(double value);

// The two-decimal text of round2(value), then `unit` unchanged. No thousands separator, no
// currency sign; negative zero is written "-0.00". Pages add "¥" and separators themselves.
QString fmt(const QVariant& value, const QString& unit = QString());
QString fmt(double value, const QString& unit = QString());
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
QString fmt(T value, const QString& unit = QString())
{
    return fmt(QVariant::fromValue(static_cast<qint64>(value)), unit);
}
QString fmt(bool, const QString& = QString()) = delete;

// The amount as the pages show money to the user: "¥", then fmt's text with "," between groups
// of three digits (1234.5 → "¥1,234.50", −5 → "¥-5.00", 2.675 → "¥2.68", −0.004 → "¥0.00").
// Throws as round2 does.
QString money_text(double value);
// The same without "¥" ("1,234.50"), of any value round2 reads (numeric text included).
QString grouped_money(const QVariant& value);

// The amount as the list pages show it (receivables, purchases): "¥", then printed_money's text
// (0.125 gives ¥0.13, 2.675 gives ¥2.68, −1234.5 gives ¥-1,234.50). Null, "" and 0 give ¥0.00;
// numeric text is read; other text raises std::invalid_argument.
QString page_money(const QVariant& value);
// The amount as documents print it, without "¥": grouped_money of the value read as to_num
// reads it ("1,234.50", 1.005 gives "1.01"); anything that is not a finite number gives "0.00".
// Throws as round2 does.
QString printed_money(const QVariant& value);

// Reads a value as a double without rounding. Text: optional sign, digits with an optional
// ASCII full stop, an optional exponent, or inf/infinity/nan in any case; white space at both
// ends, one underscore between two digits and any Unicode decimal digit are accepted. A flag
// gives 1.0 or 0.0, an integer its nearest double, a double itself. NaN and infinities pass
// through (round2 turns them into 0). What cannot be read gives `default_value`.
double to_num(const QVariant& value, double default_value = 0.0);
// The same, handing back `default_value` itself (of whatever kind, null included) on failure.
QVariant to_num(const QVariant& value, const QVariant& default_value);

// What a user typed as a number (a table cell, like the money and quantity boxes): read as
// to_num reads text, its commas first as without_number_commas reads them (12,5 is twelve and a
// half, 1,200 a thousand and two hundred). None for anything else, infinities and NaN included;
// `commas_unclear`, when given, says whether the text was refused only for its commas (1,2,3).
std::optional<double> typed_number(const QString& text, bool* commas_unclear = nullptr);
