#include "base/money.h"

#include "text/text_util.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Cents may hold at most this many significant digits (28-digit decimal arithmetic).
constexpr std::size_t MAX_CENT_DIGITS = 28;
// Exponents are saturated here while reading; anything this far out is zero or refused anyway.
constexpr long long EXPONENT_LIMIT = 1'000'000'000'000LL;

// Two grammars: the decimal one of round2 (every underscore dropped, NaN may carry digits,
// sNaN accepted) and the double one of to_num (one underscore between two digits).
enum class Syntax { Decimal, Double };

struct NumberParts {
    enum class Kind { Invalid, Finite, Infinity, NaN };
    Kind kind = Kind::Invalid;
    bool negative = false;
    std::string digits;       // coefficient digits, decimal point removed
    long long exponent = 0;   // value = digits × 10^exponent
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_nocase(std::string_view s, std::string_view word)
{
    if (s.size() != word.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_lower(s[i]) != word[i])
            return false;
    return true;
}

bool all_digits(std::string_view s)
{
    for (char c : s)
        if (!is_ascii_digit(c))
            return false;
    return true;
}

NumberParts parse_special(std::string_view s, bool negative, Syntax syntax)
{
    NumberParts p;
    p.negative = negative;
    if (equals_nocase(s, "inf") || equals_nocase(s, "infinity")) {
        p.kind = NumberParts::Kind::Infinity;
    } else if (syntax == Syntax::Double) {
        if (equals_nocase(s, "nan"))
            p.kind = NumberParts::Kind::NaN;
    } else {
        std::string_view rest = s;
        if (!rest.empty() && ascii_lower(rest[0]) == 's')
            rest.remove_prefix(1);
        if (rest.size() >= 3 && equals_nocase(rest.substr(0, 3), "nan") && all_digits(rest.substr(3)))
            p.kind = NumberParts::Kind::NaN;
    }
    return p;
}

// Reads ASCII text (already stripped, digits already ASCII).
NumberParts parse_ascii(std::string_view s, Syntax syntax)
{
    NumberParts p;
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i < s.size() && !is_ascii_digit(s[i]) && s[i] != '.')
        return parse_special(s.substr(i), negative, syntax);

    // An underscore is accepted only between two digits (double syntax; the decimal syntax has
    // removed them all before we get here).
    auto underscore_ok = [&](std::size_t pos) {
        return pos > 0 && pos + 1 < s.size() && is_ascii_digit(s[pos - 1]) && is_ascii_digit(s[pos + 1]);
    };
    auto read_digits = [&](std::string& out) -> bool {
        while (i < s.size()) {
            if (is_ascii_digit(s[i])) {
                out.push_back(s[i]);
            } else if (s[i] == '_' && syntax == Syntax::Double && underscore_ok(i)) {
                // skipped
            } else {
                break;
            }
            ++i;
        }
        return true;
    };

    std::string int_part, frac_part;
    read_digits(int_part);
    if (i < s.size() && s[i] == '.') {
        ++i;
        read_digits(frac_part);
    }
    if (int_part.empty() && frac_part.empty())
        return p;

    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exp_negative = s[i] == '-';
            ++i;
        }
        std::string exp_digits;
        read_digits(exp_digits);
        if (exp_digits.empty())
            return p;
        for (char c : exp_digits) {
            exponent = exponent * 10 + (c - '0');
            if (exponent > EXPONENT_LIMIT)
                exponent = EXPONENT_LIMIT;
        }
        if (exp_negative)
            exponent = -exponent;
    }
    if (i != s.size())
        return p;

    p.kind = NumberParts::Kind::Finite;
    p.negative = negative;
    p.digits = int_part + frac_part;
    p.exponent = exponent - static_cast<long long>(frac_part.size());
    return p;
}

// Text as a person may type it: white space at both ends removed, any Unicode decimal digit
// read as its ASCII digit; for the decimal syntax every underscore is dropped as well.
NumberParts parse_text(const QString& text, Syntax syntax)
{
    const std::u32string u = to_u32(strip_ws(text));
    std::string ascii;
    ascii.reserve(u.size());
    for (char32_t c : u) {
        const int d = digit_value(c);
        if (d >= 0)
            ascii.push_back(static_cast<char>('0' + d));
        else if (c == U'_' && syntax == Syntax::Decimal)
            continue;
        else if (c < 0x80)
            ascii.push_back(static_cast<char>(c));
        else
            return {};
    }
    return parse_ascii(ascii, syntax);
}

// The shortest text that reads back as the same value (to_chars), so rounding sees the digits a
// person typed; for integers their exact digits.
template <typename T>
NumberParts parse_exact_text(T value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return parse_ascii(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), Syntax::Decimal);
}

// Adds one to the last digit of a digit string, carrying through nines ("199" → "200",
// "99" → "100", "" → "1").
void add_one_unit(std::string& digits)
{
    std::size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9')
        digits[--k] = '0';
    if (k == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[k - 1];
}

// Spreadsheets compute with 15 significant digits: a product such as 0.145 × 3 is the double
// 0.43499999999999994, which a spreadsheet sees as 0.435 and ROUND makes 0.44. So the shortest
// text of a double is read at 15 significant digits where it has more, rounded half away from
// zero like every amount. A double a person typed has at most 15 digits and keeps its text.
constexpr std::size_t SPREADSHEET_DIGITS = 15;

NumberParts parse_spreadsheet_text(double value)
{
    NumberParts p = parse_exact_text(value);
    const std::size_t first = p.digits.find_first_not_of('0');
    if (first == std::string::npos)
        return p;
    const std::size_t last = p.digits.find_last_not_of('0');
    if (last - first + 1 <= SPREADSHEET_DIGITS)
        return p;
    std::string coeff = p.digits.substr(first, last - first + 1);
    p.exponent += static_cast<long long>(p.digits.size() - 1 - last);
    const bool round_up = coeff[SPREADSHEET_DIGITS] >= '5';
    p.exponent += static_cast<long long>(coeff.size() - SPREADSHEET_DIGITS);
    coeff.resize(SPREADSHEET_DIGITS);
    if (round_up)
        add_one_unit(coeff);
    p.digits = std::move(coeff);
    return p;
}

double signed_zero(bool negative) { return negative ? -0.0 : 0.0; }

// Quantizes to two decimal places, half away from zero on the magnitude.
double quantize_cents(const NumberParts& p)
{
    if (p.kind != NumberParts::Kind::Finite)
        return 0.0;
    const std::size_t first = p.digits.find_first_not_of('0');
    if (first == std::string::npos)
        return signed_zero(p.negative);
    std::string coeff = p.digits.substr(first);
    const long long n = static_cast<long long>(coeff.size());

    std::string cents;
    if (p.exponent >= -2) {
        const long long total = n + p.exponent + 2;
        if (total > static_cast<long long>(MAX_CENT_DIGITS))
            throw InvalidOperation("amount too large to round to cents");
        cents = coeff + std::string(static_cast<std::size_t>(p.exponent + 2), '0');
    } else {
        const long long drop = -2 - p.exponent;
        bool round_up = false;
        if (drop < n) {
            cents = coeff.substr(0, static_cast<std::size_t>(n - drop));
            round_up = coeff[static_cast<std::size_t>(n - drop)] >= '5';
        } else if (drop == n) {
            round_up = coeff[0] >= '5';
        }
        if (round_up)
            add_one_unit(cents);
        if (cents.empty())
            return signed_zero(p.negative);
        if (cents.size() > MAX_CENT_DIGITS)
            throw InvalidOperation("amount too large to round to cents");
    }

    // "<whole>.<two digits>", read back as the nearest double.
    if (cents.size() < 3)
        cents.insert(0, 3 - cents.size(), '0');
    std::string text = cents.substr(0, cents.size() - 2) + "." + cents.substr(cents.size() - 2);
    double result = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return p.negative ? -result : result;
}

// The nearest double of finite parts; out-of-range magnitudes become infinity or zero.
double parts_to_double(const NumberParts& p)
{
    switch (p.kind) {
    case NumberParts::Kind::Infinity:
        return p.negative ? -HUGE_VAL : HUGE_VAL;
    case NumberParts::Kind::NaN:
        return std::nan("");
    case NumberParts::Kind::Invalid:
        return 0.0;
    case NumberParts::Kind::Finite:
        break;
    }
    const std::size_t first = p.digits.find_first_not_of('0');
    if (first == std::string::npos)
        return signed_zero(p.negative);
    const std::string coeff = p.digits.substr(first);
    const long long magnitude = static_cast<long long>(coeff.size()) + p.exponent;
    double result = 0.0;
    if (magnitude > 400) {
        result = HUGE_VAL;
    } else if (magnitude < -400) {
        result = 0.0;
    } else {
        const std::string text = coeff + "e" + std::to_string(p.exponent);
        const auto res = std::from_chars(text.data(), text.data() + text.size(), result);
        if (res.ec == std::errc::result_out_of_range)
            result = magnitude > 0 ? HUGE_VAL : 0.0;
    }
    return p.negative ? -result : result;
}

std::optional<double> read_number(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    switch (number_type(type)) {
    case NumberType::Floating:
        return value.toDouble();
    case NumberType::Signed:
        return static_cast<double>(value.toLongLong());
    case NumberType::Unsigned:
        return static_cast<double>(value.toULongLong());
    case NumberType::None:
        break;
    }
    if (type == QMetaType::QString) {
        const NumberParts p = parse_text(value.toString(), Syntax::Double);
        if (p.kind == NumberParts::Kind::Invalid)
            return std::nullopt;
        return parts_to_double(p);
    }
    return std::nullopt;
}

QString two_decimals(double r, const QString& unit)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 2);
    return QString::fromLatin1(buf, static_cast<qsizetype>(res.ptr - buf)) + unit;
}

}  // namespace

double round2(double value)
{
    if (!std::isfinite(value))
        return 0.0;
    // From 2^53 on every double is a whole number: its cents are zero and its digits its own,
    // as a spreadsheet's ROUND leaves them. Read at 15 digits it would become another figure
    // (4.1234567890123456e19 rounded on its thousands).
    if (std::fabs(value) >= 0x1p53)
        return quantize_cents(parse_exact_text(value));
    return quantize_cents(parse_spreadsheet_text(value));
}

bool beyond_cents(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 1e15)
        return false;
    const double a = std::fabs(value);
    return std::fabs(value - round2(value)) > 16 * (std::nextafter(a, INFINITY) - a);
}

double round2(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0.0;
    const int type = value.typeId();
    if (type == QMetaType::Double)
        return round2(value.toDouble());
    if (type == QMetaType::Float) {
        const float f = value.toFloat();
        return std::isfinite(f) ? quantize_cents(parse_exact_text(f)) : 0.0;
    }
    if (number_type(type) == NumberType::Signed)
        return quantize_cents(parse_exact_text(value.toLongLong()));
    if (number_type(type) == NumberType::Unsigned)
        return quantize_cents(parse_exact_text(value.toULongLong()));
    if (type == QMetaType::QString)
        return quantize_cents(parse_text(value.toString(), Syntax::Decimal));
    return 0.0;   // flags and every other kind carry no amount
}

QString fmt(const QVariant& value, const QString& unit) { return two_decimals(round2(value), unit); }

QString fmt(double value, const QString& unit) { return two_decimals(round2(value), unit); }

QString grouped_money(const QVariant& value)
{
    double amount = round2(value);
    if (amount == 0)
        amount = 0;   // "0.00", never "-0.00"
    QString text = fmt(amount);
    const qsizetype digits_start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    for (qsizetype i = text.indexOf(QLatin1Char('.')) - 3; i > digits_start; i -= 3)
        text.insert(i, QLatin1Char(','));
    return text;
}

QString money_text(double value) { return QStringLiteral("¥") + grouped_money(value); }

QString printed_money(const QVariant& value)
{
    const QString zero = QStringLiteral("0.00");
    if (!value.isValid() || value.isNull())
        return zero;
    double number = 0.0;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QVariant read = to_num(value, QVariant());
        if (!read.isValid())
            return zero;
        number = read.toDouble();
        break;
    }
    default:
        return zero;
    }
    if (!std::isfinite(number) || number == 0.0)
        return zero;
    return grouped_money(number);
}

QString page_money(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty() && !to_num(value, QVariant()).isValid())
        throw std::invalid_argument(QStringLiteral("金额不是数字：%1").arg(value.toString()).toStdString());
    return QStringLiteral("¥") + printed_money(value);
}

double to_num(const QVariant& value, double default_value)
{
    return read_number(value).value_or(default_value);
}

QVariant to_num(const QVariant& value, const QVariant& default_value)
{
    const auto n = read_number(value);
    return n ? QVariant(*n) : default_value;
}

std::optional<double> typed_number(const QString& text, bool* commas_unclear)
{
    if (commas_unclear)
        *commas_unclear = false;
    const std::optional<QString> plain = without_number_commas(strip_ws(text));
    if (!plain) {
        if (commas_unclear)
            *commas_unclear = true;
        return std::nullopt;
    }
    const QVariant v = to_num(QVariant(*plain), QVariant());
    if (v.isNull() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}
