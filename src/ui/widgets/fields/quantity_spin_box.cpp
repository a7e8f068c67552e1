/*
 * Turns quantity text into numbers and back, and judges it at every key. validate decides whether
 * typed text may stand, valueFromText reads it, and fixup rewrites unfinished text by passing it
 * through valueFromText and textFromValue. Reading and judging share one comma rule, and the limit
 * of decimals also serves the validator for free-text cells.
 */
#include "ui/widgets/fields/quantity_spin_box.h"

#include <cmath>

#include "base/money.h"
#include "text/text_util.h"

QuantitySpinBox::QuantitySpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    setDecimals(DECIMALS);
    setGroupSeparatorShown(false);
}

QString QuantitySpinBox::textFromValue(double value) const
{
    return qty_text(value);
}

double QuantitySpinBox::valueFromText(const QString& text) const
{
    const std::optional<QString> plain = without_number_commas(strip_ws(text));
    // Commas that cannot be told keep the value already held instead of dropping to the minimum.
    if (!plain)
        return value();
    const double v = to_num(*plain, minimum());
    return std::isfinite(v) ? v : minimum();
}

QValidator::State QuantitySpinBox::validate(QString& text, int&) const
{
    // Commas as people write them: "1,200" is a thousand and two hundred, "12,5" twelve and a
    // half; the text stays as typed, and a comma that cannot be told yet ("1,2,") waits.
    const std::optional<QString> plain = without_number_commas(strip_ws(text));
    if (!plain)
        return QValidator::Intermediate;
    std::u32string s = to_u32(*plain);
    // The sign comes off before the digit loop. In a box whose minimum is zero or more it stays
    // on, and the loop refuses it as no digit.
    const bool negative = !s.empty() && s.front() == U'-' && minimum() < 0;
    if (negative)
        s.erase(0, 1);
    if (s.empty())
        return QValidator::Intermediate;
    int decimals = -1;   // -1: no point yet
    for (char32_t c : s) {
        if (c == U'.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (digit_value(c) < 0)
            return QValidator::Invalid;
        // "2.5004" counts 1, 2, 3 after its point, and the 4 makes four: refused.
        if (decimals >= 0 && ++decimals > DECIMALS)
            return QValidator::Invalid;
    }
    const double magnitude = to_num(QString::fromStdU32String(s), -1.0);
    if (magnitude < 0 || !std::isfinite(magnitude))
        return QValidator::Intermediate;   // a lone "."
    const double v = negative ? -magnitude : magnitude;
    // More digits only move the value further from zero.
    if (v > maximum() || (negative && v < minimum()))
        return QValidator::Invalid;
    // Below the minimum is only unfinished: with a minimum of 10, "1" may still become "12".
    return v < minimum() ? QValidator::Intermediate : QValidator::Acceptable;
}

void QuantitySpinBox::fixup(QString& text) const
{
    text = textFromValue(valueFromText(text));
}

QValidator::State ThreeDecimalsValidator::validate(QString& text, int&) const
{
    const std::u32string s = to_u32(text);
    const size_t point = s.find(U'.');
    if (point == std::u32string::npos)
        return Acceptable;
    int decimals = 0;
    // Counting stops at the first character that is no digit, so "1.250e3" has three decimals and
    // passes.
    for (size_t i = point + 1; i < s.size() && digit_value(s[i]) >= 0; ++i)
        if (++decimals > QuantitySpinBox::DECIMALS)
            return Invalid;
    return Acceptable;
}
