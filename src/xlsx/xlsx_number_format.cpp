#include "xlsx/xlsx_number_format.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace xlsx_number_format {

namespace {

// |v| as a spreadsheet holds it: 15 significant digits, value = 0.digits × 10^point.
struct Decimal {
    std::string digits;   // no leading zeros; empty for 0
    int point = 0;
};

Decimal decimal_of(double v)
{
    Decimal d;
    v = std::fabs(v);
    if (v == 0 || !std::isfinite(v))
        return d;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.')
            d.digits += c;
    int exponent = 0;
    std::string_view ex = text.substr(e + 1);
    if (!ex.empty() && ex.front() == '+')
        ex.remove_prefix(1);
    std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
    d.point = exponent + 1;
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

// The integer and fraction digits of |v| rounded half away from zero to `decimals` places.
void fixed_digits(double v, int decimals, std::string& int_part, std::string& frac_part)
{
    Decimal d = decimal_of(v);
    const int keep = d.point + decimals;   // digits of `digits` that stay
    if (keep < 0 || d.digits.empty()) {
        int_part = "0";
        frac_part.assign(static_cast<size_t>(decimals), '0');
        return;
    }
    std::string kept = d.digits.substr(0, std::min<size_t>(static_cast<size_t>(keep), d.digits.size()));
    if (static_cast<size_t>(keep) < d.digits.size() && d.digits[static_cast<size_t>(keep)] >= '5') {
        int k = static_cast<int>(kept.size()) - 1;
        while (k >= 0 && kept[static_cast<size_t>(k)] == '9')
            kept[static_cast<size_t>(k--)] = '0';
        if (k < 0) {
            kept.insert(kept.begin(), '1');
            ++d.point;
        } else {
            ++kept[static_cast<size_t>(k)];
        }
    }
    kept.resize(static_cast<size_t>(d.point + decimals), '0');   // pads with zeros
    if (d.point <= 0) {
        int_part = "0";
        frac_part = std::string(static_cast<size_t>(-d.point), '0') + kept;
    } else {
        int_part = kept.substr(0, static_cast<size_t>(d.point));
        frac_part = kept.substr(static_cast<size_t>(d.point));
    }
    frac_part.resize(static_cast<size_t>(decimals), '0');
    const size_t nz = int_part.find_first_not_of('0');
    int_part = nz == std::string::npos ? "0" : int_part.substr(nz);
}

std::string group(const std::string& digits)
{
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// General: integers whole, other numbers with the decimals that fit `room` (at most 15
// significant digits); scientific form for the very large and very small.
QString general(double v, double room)
{
    const bool negative = v < 0;
    const Decimal d = decimal_of(v);
    if (d.digits.empty())
        return QStringLiteral("0");
    if (d.point <= 11 && d.point >= -8) {
        QString t;
        for (int places = std::max(0, static_cast<int>(d.digits.size()) - d.point); places >= 0; --places) {
            std::string i, f;
            fixed_digits(v, places, i, f);
            while (!f.empty() && f.back() == '0')
                f.pop_back();
            t = QString::fromLatin1(((negative ? "-" : "") + i + (f.empty() ? "" : "." + f)).c_str());
            if (text_width(t) <= room)
                return t;
        }
        if (d.point > 0)
            return t;   // the integer part alone: wider than the room, as the cell will show
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 5);
    return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf)).toUpper();
}

struct Section {
    QString prefix, suffix;       // literal texts around the number
    QString int_kinds;            // their kinds, left to right ("#", "0", "?")
    QString frac_kinds;           // the placeholders after the point
    bool point = false;
    bool thousands = false;
    int scale_commas = 0;         // trailing commas: / 1000 each
    int percent = 0;
    bool scientific = false;
    bool exp_plus = false;
    int exp_places = 0;
    bool general = false;
    bool date = false;
    bool has_placeholder = false;
    int numerals = 0;             // [DBNum1] 一二三, [DBNum2] 壹贰叁, [DBNum3] full-width digits
    QString condition_op;         // "<", ">=", ... ; empty: none
    double condition_value = 0;
};

// Letters of date and time codes outside quotes and brackets ("e": the era year).
bool is_date_letter(QChar c)
{
    const QChar l = c.toLower();
    return l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's' || l == u'e';
}

Section parse_section(const QString& code)
{
    Section s;
    bool after_first = false;    // a placeholder was seen: literals go to the suffix
    bool in_exponent = false;
    const auto literal = [&](const QString& t) {
        if (after_first)
            s.suffix += t;
        else
            s.prefix += t;
    };
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"') {
            const qsizetype end = code.indexOf(u'"', i + 1);
            literal(code.mid(i + 1, (end < 0 ? code.size() : end) - i - 1));
            i = end < 0 ? code.size() : end;
        } else if (c == u'\\' && i + 1 < code.size()) {
            literal(QString(code[++i]));
        } else if (c == u'_' && i + 1 < code.size()) {
            ++i;
            literal(QStringLiteral(" "));
        } else if (c == u'*' && i + 1 < code.size()) {
            ++i;   // fill: repeats to the cell's width, takes none of its own
        } else if (c == u'[') {
            const qsizetype end = code.indexOf(u']', i + 1);
            const QString inner = code.mid(i + 1, (end < 0 ? code.size() : end) - i - 1);
            i = end < 0 ? code.size() : end;
            if (inner.startsWith(u'$')) {
                const qsizetype dash = inner.indexOf(u'-');
                literal(inner.mid(1, dash < 0 ? -1 : dash - 1));
            } else if (!inner.isEmpty() && (inner[0] == u'<' || inner[0] == u'>' || inner[0] == u'=')) {
                qsizetype k = 0;
                while (k < inner.size() && (inner[k] == u'<' || inner[k] == u'>' || inner[k] == u'='))
                    ++k;
                s.condition_op = inner.left(k);
                s.condition_value = inner.mid(k).trimmed().toDouble();
            } else if (!inner.isEmpty() && QStringLiteral("hms").contains(inner[0].toLower())
                       && inner.count(inner[0]) == inner.size()) {
                s.date = true;   // [h]:mm elapsed time
            } else if (inner.size() == 6 && inner.startsWith(QStringLiteral("DBNum"), Qt::CaseInsensitive)
                       && inner[5] >= u'1' && inner[5] <= u'3') {
                s.numerals = inner[5].unicode() - u'0';
            }
            // colours ([Red], [Magenta], [Color10]) and other modifiers show nothing
        } else if (code.mid(i, 7).compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0) {
            s.general = true;
            after_first = true;
            i += 6;
        } else if (c == u'0' || c == u'#' || c == u'?') {
            s.has_placeholder = true;
            after_first = true;
            if (in_exponent)
                ++s.exp_places;
            else if (s.point)
                s.frac_kinds += c;
            else {
                s.int_kinds += c;
            }
        } else if (c == u'.' && !s.point && !in_exponent && (after_first || (i + 1 < code.size() && QStringLiteral("0#?").contains(code[i + 1])))) {
            s.point = true;
            after_first = true;
        } else if (c == u',' && s.has_placeholder && !in_exponent
                   && (s.point ? QStringLiteral("0#?").contains(code[i - 1]) : true)) {
            // Between digit placeholders: thousands; after the last one (after the decimals
            // too: "0.00,"): a scale of 1000.
            const QString rest = code.mid(i + 1);
            qsizetype k = 0;
            while (k < rest.size() && rest[k] == u',')
                ++k;
            if (!s.point && k < rest.size() && QStringLiteral("0#?").contains(rest[k])) {
                s.thousands = true;
            } else {
                s.scale_commas += static_cast<int>(k) + 1;
                i += k;
            }
        } else if (c == u'%') {
            ++s.percent;
            literal(QStringLiteral("%"));
        } else if ((c == u'E' || c == u'e') && s.has_placeholder && i + 1 < code.size()
                   && (code[i + 1] == u'+' || code[i + 1] == u'-')) {
            s.scientific = true;
            s.exp_plus = code[i + 1] == u'+';
            in_exponent = true;
            ++i;
        } else if (c == u'@') {
            s.general = true;   // a number in a text format shows as General
            after_first = true;
        } else if (is_date_letter(c) || (c.toUpper() == u'A' && code.mid(i, 3).compare(QStringLiteral("A/P"), Qt::CaseInsensitive) == 0)
                   || code.mid(i, 5).compare(QStringLiteral("AM/PM"), Qt::CaseInsensitive) == 0) {
            s.date = true;
        } else if (c == u'/' && s.has_placeholder) {
            s.general = true;   // a fraction: drawn as General here
        } else {
            literal(QString(c));
        }
    }
    return s;
}

QStringList split_sections(const QString& code)
{
    QStringList out;
    QString cur;
    bool quoted = false, bracket = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'\\' && !quoted && i + 1 < code.size()) {
            cur += c;
            cur += code[++i];
            continue;
        }
        if (c == u'"' && !bracket)
            quoted = !quoted;
        else if (c == u'[' && !quoted)
            bracket = true;
        else if (c == u']' && !quoted)
            bracket = false;
        if (c == u';' && !quoted && !bracket) {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    out << cur;
    return out;
}

bool meets(const Section& s, double v)
{
    const QString& op = s.condition_op;
    const double x = s.condition_value;
    if (op == QLatin1String("<"))
        return v < x;
    if (op == QLatin1String("<="))
        return v <= x;
    if (op == QLatin1String(">"))
        return v > x;
    if (op == QLatin1String(">="))
        return v >= x;
    if (op == QLatin1String("<>"))
        return v != x;
    return v == x;
}

QString number_part(const Section& s, double v, double room)
{
    if (s.general)
        return general(std::fabs(v), room);
    double x = std::fabs(v) * std::pow(100.0, s.percent) / std::pow(1000.0, s.scale_commas);
    const int decimals = static_cast<int>(s.frac_kinds.size());
    std::string int_digits, frac_digits;
    int exponent = 0;
    if (s.scientific && x != 0) {
        const Decimal d = decimal_of(x);
        exponent = d.point - 1;
        x = x / std::pow(10.0, exponent);
        fixed_digits(x, decimals, int_digits, frac_digits);
        if (int_digits.size() > 1) {   // 9.99 rounded up to 10.0
            ++exponent;
            fixed_digits(x / 10, decimals, int_digits, frac_digits);
        }
    } else {
        fixed_digits(x, decimals, int_digits, frac_digits);
    }
    // Integer digits: as many as the value has, at least as many as the placeholders from the
    // first "0" or "?" on ask for ("#.00" shows 0.5 as ".50").
    int required = 0;
    bool spaces = false;
    for (qsizetype k = 0; k < s.int_kinds.size(); ++k)
        if (s.int_kinds[k] != u'#') {
            required = static_cast<int>(s.int_kinds.size() - k);
            spaces = s.int_kinds[k] == u'?';
            break;
        }
    if (int_digits == "0")
        int_digits.clear();
    // Each place padded as its own placeholder asks: "???0" shows zero as "   0".
    while (static_cast<int>(int_digits.size()) < required) {
        const QChar kind = s.int_kinds[s.int_kinds.size() - 1 - static_cast<qsizetype>(int_digits.size())];
        int_digits.insert(int_digits.begin(), kind == u'?' || (kind == u'#' && spaces) ? ' ' : '0');
    }
    if (s.thousands)
        int_digits = group(int_digits);
    // Decimal digits: "#" drops a trailing zero, "?" shows a space for it.
    for (qsizetype k = s.frac_kinds.size() - 1; k >= 0 && !frac_digits.empty(); --k) {
        if (frac_digits[static_cast<size_t>(k)] != '0' || s.frac_kinds[k] == u'0')
            break;
        if (s.frac_kinds[k] == u'#')
            frac_digits.erase(static_cast<size_t>(k));
        else
            frac_digits[static_cast<size_t>(k)] = ' ';
    }
    std::string out = int_digits;
    if (s.point)
        out += "." + frac_digits;
    if (s.scientific) {
        std::string e = std::to_string(std::abs(exponent));
        while (static_cast<int>(e.size()) < s.exp_places)
            e.insert(e.begin(), '0');
        out += std::string("E") + (exponent < 0 ? "-" : s.exp_plus ? "+" : "") + e;
    }
    return QString::fromLatin1(out.c_str());
}

// The whole part of a number ("1005", no leading zeros) in Chinese units with 零 where zeros
// fall between figures: groups of four under 万 and 亿, and from 10^12 on the figures above
// twelve digits counted the same way under 兆 (10^16: 壹万兆), as LibreOffice writes them.
QString chinese_units(const QString& whole, const char16_t* d, const char16_t* u)
{
    const qsizetype n = whole.size();
    if (n > 12) {
        QString low = whole.right(12);
        QString text = chinese_units(whole.left(n - 12), d, u) + QChar(u'兆');
        const bool gap = low.front() == u'0';
        while (!low.isEmpty() && low.front() == u'0')
            low.remove(0, 1);
        if (low.isEmpty())
            return text;
        return text + (gap ? QString(QChar(d[0])) : QString()) + chinese_units(low, d, u);
    }
    QString text;
    bool zero_pending = false;
    for (qsizetype i = 0; i < n; ++i) {
        const int digit = whole[i].digitValue();
        const qsizetype place = n - 1 - i;   // 0: ones
        if (digit == 0) {
            zero_pending = !text.isEmpty();
        } else {
            if (zero_pending)
                text += QChar(d[0]);
            zero_pending = false;
            text += QChar(d[digit]);
            if (place % 4)
                text += QChar(u[place % 4 - 1]);
        }
        if (place % 4 == 0 && place > 0 && !text.isEmpty()) {
            // The group of four ends: 万 or 亿 after it unless the whole group was zero.
            bool group_zero = true;
            for (qsizetype k = std::max<qsizetype>(0, i - 3); k <= i; ++k)
                group_zero = group_zero && whole[k] == u'0';
            if (!group_zero) {
                text += QChar(place == 4 ? u'万' : u'亿');
                zero_pending = false;
            }
        }
    }
    return text;
}

// A number's text ("149594.24", "-1,005") in Chinese numerals as [DBNum1] and [DBNum2] draw it
// (一十四万九千五百九十四．二四, 壹拾肆万玖仟伍佰玖拾肆点贰肆: units and 零 in the whole part, digit
// by digit after the point), or in full-width digits for [DBNum3]. Grouping commas go.
QString chinese_numerals(const QString& number, int kind)
{
    static const char16_t* const digits[] = {u"〇一二三四五六七八九", u"零壹贰叁肆伍陆柒捌玖"};
    static const char16_t* const units[] = {u"十百千", u"拾佰仟"};
    // General's exponent form: the figures before and after the E each in numerals.
    if (const qsizetype e = number.indexOf(u'E'); e > 0 && e + 2 < number.size())
        return chinese_numerals(number.left(e), kind) + number.mid(e, 2) + chinese_numerals(number.mid(e + 2), kind);
    if (kind == 3) {
        QString wide;
        for (QChar c : number)
            wide += c == u'.' ? QChar(u'．') : c == u',' ? QChar(u'，') : c.isDigit() ? QChar(char16_t(u'０' + c.digitValue())) : c;
        return wide;
    }
    QString whole, fraction, out;
    bool after_point = false;
    for (QChar c : number) {
        if (c == u'.')
            after_point = true;
        else if (c.isDigit())
            (after_point ? fraction : whole) += c;
        else if (c != u',')
            out += c;   // a sign or a space the format put there
    }
    if (whole.isEmpty() && fraction.isEmpty() && !after_point)
        return out;   // "#" left no digit to draw
    const char16_t* d = digits[kind == 2 ? 1 : 0];
    const char16_t* u = units[kind == 2 ? 1 : 0];
    while (whole.size() > 1 && whole.front() == u'0')
        whole.remove(0, 1);
    QString text = chinese_units(whole, d, u);
    if (text.isEmpty() && !whole.isEmpty())
        text = QChar(d[0]);   // "0"; "#.00" has no whole digit and draws none ("点伍零")
    if (after_point && !fraction.isEmpty()) {   // "#.##" of a whole number: no bare 点
        text += kind == 2 ? QStringLiteral("点") : QStringLiteral("．");
        for (QChar c : fraction)
            text += QChar(d[c.digitValue()]);
    }
    return out + text;
}

// The value of Chinese numerals as chinese_numerals writes them (units or digit by digit); -1
// when `text` holds none.
double read_chinese(const QString& text)
{
    static const QString small = QStringLiteral("十拾百佰千仟");
    static const QString zeros = QStringLiteral("〇零");
    static const QString low = QStringLiteral("一二三四五六七八九");
    static const QString high = QStringLiteral("壹贰叁肆伍陆柒捌玖");
    const auto digit_of = [&](QChar c) {
        if (zeros.contains(c))
            return 0;
        if (low.contains(c))
            return static_cast<int>(low.indexOf(c)) + 1;
        if (high.contains(c))
            return static_cast<int>(high.indexOf(c)) + 1;
        if (c == u'两')
            return 2;
        return c.isDigit() ? c.digitValue() : -1;
    };
    double trillions = 0, total = 0, section = 0, number = 0;
    QString fraction = QStringLiteral("0.");
    bool any = false, after_point = false, units = false;
    for (QChar c : text) {
        const int digit = digit_of(c);
        if (after_point) {
            if (digit >= 0) {
                fraction += QChar(u'0' + digit);
                any = true;   // "点伍零": no whole digit drawn
            }
            continue;
        }
        if (digit >= 0) {
            number = units ? digit : number * 10 + digit;
            any = true;
        } else if (const qsizetype k = small.indexOf(c); k >= 0) {
            units = any = true;
            section += (number == 0 && k < 2 ? 1 : number) * std::pow(10.0, static_cast<double>(k / 2 + 1));
            number = 0;
        } else if (c == u'万' || c == u'萬') {
            units = any = true;
            section = (section + number) * 1e4;
            number = 0;
        } else if (c == u'亿' || c == u'億') {
            units = any = true;
            total = (total + section + number) * 1e8;
            section = number = 0;
        } else if (c == u'兆') {
            // 10^12, and what stands before it counts as many: 壹拾贰万叁仟兆
            units = any = true;
            trillions = (trillions + total + section + number) * 1e12;
            total = section = number = 0;
        } else if (c == u'点' || c == u'．' || c == u'.') {
            after_point = true;
        }
    }
    // The whole part is exact; the decimals are read as their text reads.
    return any ? (QString::number(trillions + total + section + number, 'f', 0) + fraction.mid(1)).toDouble() : -1;
}

}  // namespace

bool is_date(const QString& code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0)
        return false;
    return parse_section(split_sections(code).first()).date;   // the first section decides
}

Shown show(double value, const QString& code, double general_room)
{
    Shown shown;
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0) {
        shown.text = general(value, general_room);
        return shown;
    }
    const QStringList codes = split_sections(code);
    std::vector<Section> sections;
    for (const QString& c : codes)
        sections.push_back(parse_section(c));
    // Which section draws the value: conditions where given, else positive, negative, zero.
    size_t pick = 0;
    bool minus = false;
    const bool conditional = !sections[0].condition_op.isEmpty() || (sections.size() > 1 && !sections[1].condition_op.isEmpty());
    if (conditional) {
        if (meets(sections[0], value))
            pick = 0;
        else if (sections.size() > 1 && !sections[1].condition_op.isEmpty() && meets(sections[1], value))
            pick = 1;
        else
            pick = sections.size() > 2 ? 2 : sections.size() > 1 && sections[1].condition_op.isEmpty() ? 1 : 0;
        minus = value < 0 && pick == 0 && sections.size() == 1;
    } else if (value < 0 && sections.size() >= 2) {
        pick = 1;
    } else if (value == 0 && sections.size() >= 3) {
        pick = 2;
    } else {
        minus = value < 0;
    }
    const Section& s = sections[pick];
    if (s.date) {
        shown.date_or_time = true;
        return shown;
    }
    if (!s.has_placeholder && !s.general) {
        shown.text = s.prefix + s.suffix;   // a section of text alone ("-" for zero)
        return shown;
    }
    QString number = number_part(s, value, general_room);
    // Drawn in numerals, a minus (the sign or a literal one) right before the figures is a
    // numeral too: 负 in capitals, a full-width minus otherwise. General keeps its "-", and so
    // does a minus before a space or a point ("-点伍").
    const bool numeral_minus = s.numerals && !s.general && !s.scientific && !number.isEmpty() && number[0].isDigit();
    if (s.numerals && !s.scientific)   // a scientific code keeps its digits under a numeral form
        number = chinese_numerals(number, s.numerals);
    // A number rounded to zero shows no minus sign.
    bool zero = true;
    for (QChar c : number)
        zero = zero && !(c.isDigit() && c.digitValue() != 0) && !QStringLiteral("一二三四五六七八九壹贰叁肆伍陆柒捌玖").contains(c);
    QString lead = (minus && !zero ? QStringLiteral("-") : QString()) + s.prefix;
    if (numeral_minus && lead.endsWith(u'-'))
        lead.back() = QChar(s.numerals == 2 ? u'负' : u'－');
    shown.text = lead + number + s.suffix;
    return shown;
}

double text_width(const QString& text)
{
    double w = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'.' || u == u',' || u == u' ' || u == u':' || u == u';' || u == u'\'' || u == u'!' || u == u'|')
            w += 0.5;
        else if (u == u'-' || u == u'(' || u == u')')
            w += 0.6;
        else if (u == u'%')
            w += 1.4;
        else if (u >= 0x2E80 && !(u >= 0xFF61 && u <= 0xFFDC))
            w += 2;   // Chinese characters and full-width forms
        else
            w += 1;
    }
    return w;
}

bool read_shown(const QString& text, double* value)
{
    if (const double chinese = read_chinese(text); chinese >= 0 && !std::any_of(text.begin(), text.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        })) {
        if (value)
            *value = text.contains(u'-') || text.contains(u'负') || text.contains(u'－') || text.contains(u'(') ? -chinese
                                                                                                  : chinese;
        return true;
    }
    QString digits;
    bool negative = false, any = false, dash = false;
    for (QChar c : text) {
        if (c.isDigit()) {
            digits += c;
            any = true;
        } else if (c == u'.' || c == u'E' || c == u'e' || (c == u'+' && any)) {
            digits += c;
        } else if (c == u'-') {
            if (any)
                digits += c;   // the exponent's sign
            else
                negative = dash = true;
        } else if (c == u'(') {
            negative = true;
        }
    }
    if (!any) {
        // Zero in an accounting format shows as a dash.
        if (dash && value)
            *value = 0;
        return dash;
    }
    bool ok = false;
    double v = digits.toDouble(&ok);
    if (!ok)
        return false;
    if (value)
        *value = negative ? -v : v;
    return true;
}

}  // namespace xlsx_number_format
