/*
 * Turns numbers, quantities and typed text into fixed forms for storing, showing and comparing,
 * and reads such text back. Floating numbers are written through std::to_chars, so the process
 * locale has no effect, and round_places reads its rounded digits back with from_chars, so a
 * rounded value agrees with its printed text. Text is mainly handled by code point: to_u32 splits
 * a QString, is_white_space, is_hidden_or_control and digit_value judge single code points, and
 * from_u32 joins the result.
 */
#include "text/text_util.h"

#include <QStringList>

#include <QChar>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdlib>

QString number_text(qint64 value) { return QString::number(value); }

QString fixed_text(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // to_chars with a precision is printf in the "C" locale; 400 digits hold any double.
    char buf[400];
    // The clamp keeps the text inside the buffer: sign, 309 integer digits, point and 60 decimals
    // make 371 characters, so the conversion cannot run out of room.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 60));
    return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf));
}

QString number_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // -0.0 compares equal to 0.0, so only the sign bit tells them apart. The sign is kept here,
    // while qty_text and amount_text drop it.
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits in scientific form: "-d.dddde+XX".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    // atoi accepts the sign and the leading zero of the exponent. 1234.5 arrives as "1.2345e+03",
    // which gives the digits "12345" and exp 3.
    const int exp = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits += c;

    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += ebuf;
    } else if (exp < 0) {
        // The zeros fill the places between the point and the first digit: 0.00125 has exp -3 and
        // digits "125", so two zeros go in front.
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        // The integer part takes exp + 1 digits. 1234.5 is cut after four of them; 50 has only the
        // digit "5" for two places, so one zero and ".0" are added.
        const size_t int_len = static_cast<size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QString::fromLatin1(out.c_str());
}

QString qty_text(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    std::string out(buf, res.ptr);
    // Three decimals guarantee a point in the text, so the loop stops there at the latest and
    // zeros of the integer part stay: "100.000" becomes "100." and then "100".
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    // A small negative value still carries its sign here: -0.0004 is written "-0.000" and trimmed
    // to "-0".
    if (out == "-0" || out.empty())
        out = "0";
    return QString::fromLatin1(out.c_str());
}

double round_qty(double value) { return round_places(value, 3); }

bool beyond_three_decimals(double value)
{
    if (!std::isfinite(value))
        return false;
    // The tolerance grows with the value because the spacing of doubles does. 10.0006 lies 0.0004
    // from 10.001 and is reported; 0.1 + 0.2 misses 0.3 by less than 1e-16 and is not.
    return std::fabs(value - round_qty(value)) > std::max(1e-12, std::fabs(value) * 1e-13);
}

// The outer rounding removes what the binary subtraction leaves behind: 3.001 - 3.0 is not exactly
// the double 0.001.
double qty_change(double after, double before) { return round_qty(round_qty(after) - round_qty(before)); }

std::optional<QString> without_number_commas(QString text)
{
    // One rule for every width: digits of any script, and the full-width comma, point and signs a
    // Chinese input method types, read as their ASCII forms ("１，２００" is "1,200"). Characters
    // that show nothing (a zero-width space or a byte-order mark pasted with the figure) go, as
    // every stored text loses them: "3" is read as the 3 the user sees.
    std::u32string folded = to_u32(text);
    bool changed = false;
    // ASCII control characters are left in place, so a tab inside a number with commas matches
    // neither pattern below and gives none.
    const auto hidden = std::remove_if(folded.begin(), folded.end(),
                                       [](char32_t c) { return c >= 0x80 && is_hidden_or_control(c); });
    if (hidden != folded.end()) {
        folded.erase(hidden, folded.end());
        changed = true;
    }
    for (char32_t& c : folded) {
        if (c < 0x80)
            continue;
        const int d = digit_value(c);
        const char32_t ascii = d >= 0         ? char32_t(U'0' + d)
                               : c == 0xFF0C ? U','
                               : c == 0xFF0E ? U'.'
                               : c == 0xFF0B ? U'+'
                               : c == 0xFF0D ? U'-'
                                              : c;
        changed = changed || ascii != c;
        c = ascii;
    }
    if (changed)
        text = from_u32(folded);
    if (!text.contains(QLatin1Char(',')))
        return text;
    // Thousands: groups of exactly three digits after a first group that does not start with 0.
    static const QRegularExpression thousands(QStringLiteral("^[+-]?[1-9][0-9]{0,2}(,[0-9]{3})+(\\.[0-9]*)?$"));
    // Anything else with one comma between digits and no point: a decimal comma.
    static const QRegularExpression decimal_comma(QStringLiteral("^[+-]?[0-9]+,[0-9]+$"));
    // Thousands must be tried first, as "12,345" fits both patterns. "0,125" and "1234,567" fail
    // this one by their first group and are read as decimal commas.
    if (thousands.match(text).hasMatch())
        return text.remove(QLatin1Char(','));
    if (decimal_comma.match(text).hasMatch())
        return text.replace(QLatin1Char(','), QLatin1Char('.'));
    return std::nullopt;
}

QString amount_text(double value)
{
    if (!std::isfinite(value) || value == 0.0)
        return QStringLiteral("0");
    // The smallest doubles need the longest text, a little over 320 characters, which still fits.
    char buf[400];
    // Fixed notation without a precision gives the shortest text that reads back.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return QString::fromLatin1(buf, res.ptr - buf);
}

QString value_text(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    // Tested on its own because number_type does not count a truth value as a number, and
    // QVariant's own text for it is in lower case.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    switch (number_type(value.typeId())) {
    case NumberType::Signed:
        return number_text(static_cast<qint64>(value.toLongLong()));
    // Not passed through the qint64 overload, which would show values above its maximum as
    // negative.
    case NumberType::Unsigned:
        return QString::number(value.toULongLong());
    case NumberType::Floating:
        return number_text(value.toDouble());
    case NumberType::None:
        break;
    }
    return value.toString();
}

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The range stops before U+200B: the zero-width space is a format character and falls to
        // is_hidden_or_control.
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_decimal_digit(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }

int digit_value(char32_t c) { return is_decimal_digit(c) ? QChar::digitValue(c) : -1; }

QString strip_ws(const QString& s)
{
    // Most texts have nothing to strip; no white space lies outside the BMP, so a surrogate at
    // either end is never white space.
    if (s.isEmpty() || (!is_white_space(s.front().unicode()) && !is_white_space(s.back().unicode())))
        return s;
    const std::u32string u = to_u32(s);
    // Text of white space alone moves b all the way to e, and the result is empty.
    size_t b = 0, e = u.size();
    while (b < e && is_white_space(u[b]))
        ++b;
    while (e > b && is_white_space(u[e - 1]))
        --e;
    if (b == 0 && e == u.size())
        return s;
    return from_u32(u.substr(b, e - b));
}

bool is_hidden_or_control(char32_t c)
{
    if (c > 0x10FFFF)
        return true;
    // Non-characters: U+FDD0..U+FDEF and the last two code points of every plane.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    // to_u32 joins proper pairs beforehand, so a surrogate seen here is an unpaired one.
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString without_hidden(const QString& text)
{
    // Most texts hold none: they come back as they are, without a copy.
    const std::u32string all = to_u32(text);
    if (std::none_of(all.cbegin(), all.cend(), is_hidden_or_control))
        return text;
    std::u32string kept;
    kept.reserve(all.size());
    for (char32_t c : all) {
        if (!is_hidden_or_control(c))
            kept.push_back(c);
    }
    return from_u32(kept);
}

// Hidden characters go first, since one at the end would shield the blank before it: "A1 "
// followed by a zero-width space would otherwise keep its blank. A tab inside the text is removed,
// not turned into a space.
QString clean_record_text(const QString& text) { return strip_ws(without_hidden(text)); }

QString clean_note_text(const QString& text)
{
    QString lines = text;
    // Must come before the lone CR is replaced, or each CR LF would become two line breaks.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList kept = lines.split(QLatin1Char('\n'));
    for (QString& line : kept) {
        // The text is split beforehand because without_hidden also removes line feeds, which are
        // control characters.
        line = without_hidden(line);
        // Blanks at a line's end cannot be seen either.
        qsizetype end = line.size();
        while (end > 0 && is_white_space(line.at(end - 1).unicode()))
            --end;
        line.truncate(end);
    }
    // Line feeds are white space too, so empty lines at the start and end of the note disappear,
    // while those between lines stay.
    return strip_ws(kept.join(QLatin1Char('\n')));
}

QString tax_id_text(const QString& text) { return clean_record_text(half_width(text)); }

bool is_blank(const QString& s)
{
    for (char32_t c : to_u32(s))
        if (!is_white_space(c))
            return false;
    return true;
}

std::u32string to_u32(const QString& s)
{
    std::u32string out;
    out.reserve(static_cast<size_t>(s.size()));
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = s.at(i);
        // An unpaired surrogate is passed on as one element of its own. cp_length uses the same
        // test, so its counts match the positions cp_mid takes.
        if (ch.isHighSurrogate() && i + 1 < n && s.at(i + 1).isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(ch, s.at(i + 1)));
            ++i;
        } else {
            out.push_back(ch.unicode());
        }
    }
    return out;
}

QString from_u32(const std::u32string& s)
{
    // The size is passed explicitly, so a U+0000 inside the text does not end it.
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

qsizetype cp_length(const QString& s)
{
    qsizetype n = 0;
    const qsizetype len = s.size();
    for (qsizetype i = 0; i < len; ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < len && s.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

QString cp_mid(const QString& s, qsizetype pos, qsizetype len)
{
    const std::u32string u = to_u32(s);
    if (pos < 0)
        pos = 0;
    // Needed before substr, which throws for a start beyond the end. A length that reaches too far
    // is simply cut there.
    if (static_cast<size_t>(pos) >= u.size())
        return QString();
    const size_t count = len < 0 ? std::u32string::npos : static_cast<size_t>(len);
    return from_u32(u.substr(static_cast<size_t>(pos), count));
}

std::optional<qint64> integer_value(const QString& text)
{
    const std::u32string s = to_u32(strip_ws(text));
    size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == U'+' || s[0] == U'-')) {
        negative = s[0] == U'-';
        i = 1;
    }
    // Covers empty text as well as a sign with nothing after it.
    if (i >= s.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const int d = digit_value(s[i]);
        // The limit is tested before multiplying, so the sum cannot overflow: after
        // 922337203685477580 a further 7 is accepted and an 8 is refused.
        if (d < 0 || value > (std::numeric_limits<qint64>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

double round_half_even(double v) { return std::nearbyint(v); }

double round_places(double x, int places)
{
    if (!std::isfinite(x))
        return x;
    // to_chars rounds the exact binary value to nearest, ties to even, whatever the C locale.
    char buf[400];
    const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
    double r = 0.0;
    // Reading the digits back gives the double nearest to that decimal; scaling by a power of ten
    // and dividing could land on a neighbour. 2.675 is stored slightly below its decimal form, so
    // two places give 2.67.
    std::from_chars(buf, written.ptr, r);
    // The comparison holds for both zeros, so -0.0004 at three places returns plain 0.0.
    return r == 0.0 ? 0.0 : r;
}

NumberType number_type(int type_id)
{
    switch (type_id) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return NumberType::Signed;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return NumberType::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return NumberType::Floating;
    default:
        return NumberType::None;
    }
}

bool holds_number(const QVariant& v) { return number_type(v.typeId()) != NumberType::None; }

bool counts_as_empty(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return true;
    // Text of blanks alone is not empty here, nor is the text "0".
    if (v.typeId() == QMetaType::QString)
        return v.toString().isEmpty();
    if (v.typeId() == QMetaType::Bool)
        return !v.toBool();
    // NaN differs from 0.0, so it does not count as empty.
    return holds_number(v) && v.toDouble() == 0.0;
}

QString half_width(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        // The full-width block repeats ASCII at a fixed distance: U+FF21 less 0xFEE0 is 0x41, "A".
        // U+3000 lies outside the block and needs its own branch.
        if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(char16_t(u - 0xFEE0));
        else if (u == 0x3000)
            c = QLatin1Char(' ');
    }
    return out;
}
