#include "text/text_parser.h"

#include <QRegularExpression>

#include "text/regions.h"
#include "text/text_util.h"

namespace {

const QString NAME = QStringLiteral("name");
const QString CONTACT = QStringLiteral("contact");
const QString PHONE = QStringLiteral("phone");
const QString ADDRESS = QStringLiteral("address");
const QString BANK_NAME = QStringLiteral("bank_name");
const QString BANK_ACCOUNT = QStringLiteral("bank_account");
const QString TAX_ID = QStringLiteral("tax_id");

const QString BANK_HINT = QStringLiteral("银行");
const QStringList ADDRESS_HINTS = {QStringLiteral("省"), QStringLiteral("市"), QStringLiteral("区"),
                                   QStringLiteral("县"), QStringLiteral("路"), QStringLiteral("街")};

// "\d" is any Unicode decimal digit (full-width ones too); every literal, range and the hyphen stay
// ASCII. Phone numbers and account numbers must stand apart from other digits: eleven digits in
// the middle of an account number are no mobile number, and a run of 20 digits is no account.
const QRegularExpression& tax_id_pattern()
{
    static const QRegularExpression re(QStringLiteral("[A-Z0-9]{15,20}"));
    return re;
}
// Accounts are written whole or in groups with single spaces or hyphens between them
// ("6222 0210 0100 1234 567"); the digits alone must number 16 to 19 (a card's), or 12 to 22
// where a bank or an account is named on the line or the line before (a company's account at
// some banks is shorter or longer than a card's).
const QRegularExpression& account_pattern()
{
    static const QRegularExpression re(
        QStringLiteral("(?<!\\d)(?:\\d{12,22}|\\d{3,6}(?:[ -]\\d{2,6}){1,5})(?!\\d)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
constexpr int CARD_DIGITS_MIN = 16, CARD_DIGITS_MAX = 19;
constexpr int ACCOUNT_DIGITS_MIN = 12, ACCOUNT_DIGITS_MAX = 22;
// Mobiles whole or as 3-4-4 groups, landlines with the area code cut off by a hyphen, or in groups.
// A grouped number may not run on into another group of digits. A landline may carry an
// extension ("转 123", "分机 8", "ext 12", "x12", "-123"), kept with it (group "ext").
const QRegularExpression& phone_pattern()
{
    static const QString ext = QStringLiteral("(?<ext>(?:\\s*(?:转|分机|[Ee][Xx][Tt]\\.?|[Xx])\\s*|-)\\d{1,6}(?!\\d))?");
    static const QRegularExpression re(
        QStringLiteral("(?<!\\d)(?:1[3-9]\\d{9}(?!\\d)|1[3-9]\\d[ -]\\d{4}[ -]\\d{4}(?!\\d)(?![ -]\\d)"
                       "|(?|(?<main>0\\d{2,3}-\\d{7,8})(?!\\d)%1"
                       "|(?<main>0\\d{2,3}[ -]\\d{3,4}[ -]\\d{4}|0\\d{2,3} \\d{7,8})(?!\\d)%1(?![ -]\\d)))")
            .arg(ext),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString digits_only(const QString& text)
{
    QString out;
    for (const QChar c : text)
        if (c.isDigit())
            out += c;
    return out;
}

struct Found {
    qsizetype start = -1;
    qsizetype end = -1;
    QString text;   // as stored: accounts without their spaces, phones in one form
    bool found() const { return start >= 0; }
};

// Whether a run of this many digits is an account number: a card's length anywhere, a
// company account's where a bank or an account is named beside it.
bool account_length(qsizetype digits, bool beside_bank)
{
    return beside_bank ? digits >= ACCOUNT_DIGITS_MIN && digits <= ACCOUNT_DIGITS_MAX
                       : digits >= CARD_DIGITS_MIN && digits <= CARD_DIGITS_MAX;
}

// The first account number of a text: its span and its digits.
Found find_account(const QString& text, bool beside_bank = false)
{
    auto it = account_pattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString digits = digits_only(m.captured());
        if (account_length(digits.size(), beside_bank))
            return {m.capturedStart(), m.capturedEnd(), digits};
    }
    return {};
}

// The first phone number of a text, accounts aside: a mobile as its eleven digits, a landline as
// area code, "-" and number. A number written without groups is kept as written.
Found find_phone(const QString& text, bool beside_bank = false)
{
    QString masked = text;
    for (Found a = find_account(masked, beside_bank); a.found(); a = find_account(masked, beside_bank))
        masked.replace(a.start, a.end - a.start, QString(a.end - a.start, QLatin1Char('#')));
    const QRegularExpressionMatch m = phone_pattern().match(masked);
    if (!m.hasMatch())
        return {};
    const QString written = m.captured(QStringLiteral("main")).isEmpty() ? m.captured() : m.captured(QStringLiteral("main"));
    QString stored = written;
    if (written.contains(QLatin1Char(' ')) || written.count(QLatin1Char('-')) > 1) {
        const QString digits = digits_only(written);
        const qsizetype area = written.indexOf(QRegularExpression(QStringLiteral("[ -]")));
        stored = digits.startsWith(QLatin1Char('0')) ? digits.left(area) + QLatin1Char('-') + digits.mid(area) : digits;
    }
    // An extension stays with its number: "-123" as written, a word before it after a blank.
    const QString ext = strip_ws(m.captured(QStringLiteral("ext")));
    if (!ext.isEmpty())
        stored += ext.startsWith(QLatin1Char('-')) ? ext : QLatin1Char(' ') + ext;
    return {m.capturedStart(), m.capturedEnd(), stored};
}

const QStringList& keywords_of(const QString& field)
{
    for (const auto& [key, words] : TextParser::keyword_mappings())
        if (key == field)
            return words;
    static const QStringList none;
    return none;
}

bool holds_any(const QString& text, const QStringList& words)
{
    for (const QString& w : words)
        if (text.contains(w))
            return true;
    return false;
}

// The field a label belongs to: the one with a keyword equal to it, else the first in table order
// with a keyword inside it; empty when none.
QString field_of_label(const QString& label)
{
    for (const auto& [key, words] : TextParser::keyword_mappings())
        if (words.contains(label))
            return key;
    for (const auto& [key, words] : TextParser::keyword_mappings())
        if (holds_any(label, words))
            return key;
    return QString();
}

QStringList split_lines(const QString& text)
{
    QStringList lines;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const QString line = strip_ws(piece);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// Trims white space and the list punctuation left where a part was cut out of a value.
QString trim_joint(const QString& text)
{
    static const QString punctuation = QStringLiteral(",，;；、/");
    QString t = strip_ws(text);
    while (!t.isEmpty() && punctuation.contains(t.back()))
        t = strip_ws(t.chopped(1));
    while (!t.isEmpty() && punctuation.contains(t.front()))
        t = strip_ws(t.mid(1));
    return t;
}

void fill(QVariantMap& info, const QString& key, const QString& value)
{
    if (info.value(key).toString().isEmpty() && !value.isEmpty())
        info.insert(key, value);
}

// A label such as "地址、电话" names the address and the phone at once (the layout of invoicing
// details): the phone number goes to the phone, the rest of the value to the address. A value in
// which no phone number can be found is taken as the address whole.
void fill_address_and_phone(QVariantMap& info, const QString& value)
{
    const Found phone = find_phone(value);
    if (!phone.found()) {
        fill(info, ADDRESS, value);
        return;
    }
    fill(info, PHONE, phone.text);
    const QString before = trim_joint(value.left(phone.start));
    const QString after = trim_joint(value.mid(phone.end));
    fill(info, ADDRESS, before.isEmpty() || after.isEmpty() ? before + after : before + QLatin1Char(' ') + after);
}

bool names_address_and_phone(const QString& label)
{
    return holds_any(label, keywords_of(PHONE)) && holds_any(label, keywords_of(ADDRESS));
}

struct Labelled {
    QString label;
    QString value;
};

bool is_keyword(const QString& word)
{
    for (const auto& [key, words] : TextParser::keyword_mappings())
        if (words.contains(word))
            return true;
    return false;
}

// The punctuation that ends one labelled value before the next label.
const QString VALUE_BREAKS = QStringLiteral("，,;；、");

// A value ends where a separator is followed by a label and what that label names: the label of
// the phone, the account or the tax id and its number ("收件人：李四，电话13800000000": the contact
// is 李四, the phone 13800000000), or the label of the address and a place the region reader
// knows ("收件人：李四，地址江苏省苏州市…"). Ordinary words inside an address or a name
// ("电话亭旁", "地址不详") stay in it.
QList<Labelled> split_at_labels(const QList<Labelled>& parts)
{
    static const QList<std::pair<QString, QString>> labels = [] {
        QList<std::pair<QString, QString>> out;
        for (const QString& field : {PHONE, BANK_ACCOUNT, TAX_ID, ADDRESS})
            for (const QString& word : keywords_of(field))
                out.append({word, field});
        return out;
    }();
    const auto names_its_field = [](const QString& field, const QString& rest) {
        if (rest.isEmpty())
            return false;
        if (field != ADDRESS)
            return rest.front().isDigit();
        const Region r = region_of(rest);
        return !r.province.isEmpty() || !r.city.isEmpty();
    };
    QList<Labelled> out;
    for (Labelled part : parts) {
        for (qsizetype i = 0; i < part.value.size(); ++i) {
            const QChar c = part.value[i];
            if (!VALUE_BREAKS.contains(c) && !is_white_space(c.unicode()))
                continue;
            qsizetype start = i + 1;
            while (start < part.value.size() && is_white_space(part.value[start].unicode()))
                ++start;
            const std::pair<QString, QString>* label = nullptr;
            for (const auto& entry : labels)
                if ((!label || entry.first.size() > label->first.size())
                    && QStringView(part.value).mid(start).startsWith(entry.first))
                    label = &entry;
            if (!label)
                continue;
            const QString rest = strip_ws(part.value.mid(start + label->first.size()));
            if (!names_its_field(label->second, rest))
                continue;
            out.append({part.label, trim_joint(part.value.left(i))});
            part = {label->first, rest};
            i = -1;
        }
        out.append(part);
    }
    return out;
}

// The labelled parts of a line. With colons, the text before the first is a label, and a later
// colon starts another part when the word in front of it names a field ("收货人：王某 电话：…");
// any other colon belongs to the value. Without colons, the line is cut at its first white space,
// and a later word that is itself a label starts another part ("联系人 王某 电话 138…").
QList<Labelled> labelled_parts(const QString& line)
{
    QList<Labelled> parts;
    QList<qsizetype> colons;
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line[i] == QLatin1Char(':') || line[i] == QChar(u'：'))
            colons << i;
    if (colons.isEmpty()) {
        QStringList words;
        QString word;
        for (char32_t c : to_u32(line)) {
            if (is_white_space(c)) {
                if (!word.isEmpty())
                    words << word;
                word.clear();
            } else {
                word += QString::fromUcs4(&c, 1);
            }
        }
        if (!word.isEmpty())
            words << word;
        if (words.size() < 2)
            return {};
        parts.append({words[0], QString()});
        QStringList value;
        for (qsizetype i = 1; i < words.size(); ++i) {
            if (is_keyword(words[i])) {
                parts.last().value = value.join(QLatin1Char(' '));
                parts.append({words[i], QString()});
                value.clear();
            } else {
                value << words[i];
            }
        }
        parts.last().value = value.join(QLatin1Char(' '));
        return split_at_labels(parts);
    }
    QString label = strip_ws(line.left(colons[0]));
    qsizetype start = colons[0] + 1;
    for (qsizetype k = 1; k < colons.size(); ++k) {
        const QString segment = line.mid(start, colons[k] - start);
        const auto word_start = [&](qsizetype end) {
            while (end > 0 && !is_white_space(segment[end - 1].unicode()) && !VALUE_BREAKS.contains(segment[end - 1]))
                --end;
            return end;
        };
        qsizetype cut = word_start(segment.size());
        // "张三、电话：" ends the contact at 、; a label naming two fields ("地址、电话：") stays one
        // label while each word joined by 、 is a label word itself.
        while (cut > 0 && segment[cut - 1] == QChar(u'、')) {
            const qsizetype before = word_start(cut - 1);
            if (!is_keyword(segment.mid(before, cut - 1 - before)))
                break;
            cut = before;
        }
        const QString candidate = strip_ws(segment.mid(cut));
        if (candidate.isEmpty() || field_of_label(candidate).isEmpty())
            continue;
        parts.append({label, trim_joint(segment.left(cut))});
        label = candidate;
        start = colons[k] + 1;
    }
    parts.append({label, strip_ws(line.mid(start))});
    return split_at_labels(parts);
}

// A labelled value that also holds a number of another field ("开户行：某某银行 6222 …",
// "收货人：王某 13800000000"): the number goes to its field, the rest stays the value.
QString take_number(QVariantMap& info, const QString& value, const QString& key, const Found& number)
{
    if (!number.found())
        return value;
    fill(info, key, number.text);
    const QString before = trim_joint(value.left(number.start));
    const QString after = trim_joint(value.mid(number.end));
    return before.isEmpty() || after.isEmpty() ? before + after : before + QLatin1Char(' ') + after;
}

// Words of a label that announces a person's details without naming a field.
const QStringList LIST_LABEL_WORDS = {QStringLiteral("信息"), QStringLiteral("资料"), QStringLiteral("收货"),
                                      QStringLiteral("收件"), QStringLiteral("发货"), QStringLiteral("客户")};

// A person's name without the role written in brackets beside it ("王某(采购)", "（经理）王某"
// give "王某"); a name that is nothing but brackets stays as it is.
QString without_role(const QString& name)
{
    static const QRegularExpression role(
        QStringLiteral("^\\s*[（(【\\[][^（()）【】\\[\\]]{1,12}[）)】\\]]|[（(【\\[][^（()）【】\\[\\]]{1,12}[）)】\\]]\\s*$"));
    QString bare = name;
    for (int i = 0; i < 2; ++i)
        bare = strip_ws(QString(bare).remove(role));
    return bare.isEmpty() ? name : bare;
}

// Whether a value of its own reads as an address: a place the region reader knows, or the words
// of an address around more than a name's length.
bool reads_as_address(const QString& value)
{
    const Region r = region_of(value);
    return !r.province.isEmpty() || !r.city.isEmpty() || (holds_any(value, ADDRESS_HINTS) && cp_length(value) > 5);
}

// Separators of a list whose pieces may hold a slash of their own ("2/3楼"): tried only when
// the common ones cut nothing.
const QString SLASH_BREAKS = QStringLiteral("/／");

QStringList list_pieces(const QString& value, const QString& breaks)
{
    QStringList pieces;
    QString piece;
    for (const QChar c : value) {
        if (breaks.contains(c)) {
            pieces << strip_ws(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces << strip_ws(piece);
    pieces.removeAll(QString());
    return pieces;
}

// Whether a piece of an unlabelled list reads as a person's name: short, without digits, not a
// shop's or a company's name.
bool reads_as_person(const QString& piece)
{
    static const QStringList not_a_person = {QStringLiteral("公司"), QStringLiteral("店"), QStringLiteral("厂"),
                                             QStringLiteral("行"), QStringLiteral("部"), QStringLiteral("中心")};
    return cp_length(piece) <= 6 && std::none_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.isDigit(); })
           && !holds_any(piece, not_a_person);
}

// A list of values separated by commas or slashes ("收货信息：王某，138…，江苏省苏州市…", "联系人 张三 /
// 138… / 广东省…", or a line shared without any label "张三，139…，浙江省 杭州市…"): each value is read
// by its kind, as a line of its own would be: the phone number, the address (its pieces
// joined), and a name, which goes to the company under a label of the company's name and to the
// contact otherwise (`unlabelled`: only a name that reads as a person's). A piece that holds a
// phone number beside other words is cut around it, so that a missing comma ("张三 139…，浙江省…")
// splits alike. False, and nothing filled, unless the list holds a phone number as a value of
// its own: an address or a name with a comma inside stays whole.
bool take_value_list(QVariantMap& info, const QString& field, const QString& value, bool unlabelled = false)
{
    QString joint;
    QStringList pieces = list_pieces(value, VALUE_BREAKS);
    if (pieces.size() < 2) {
        pieces = list_pieces(value, VALUE_BREAKS + SLASH_BREAKS);
        joint = QStringLiteral("/");
    }
    if (pieces.size() < 2)
        return false;
    const auto phone_of = [](const QString& p) {
        const Found phone = find_phone(p);
        return phone.found() && trim_joint(p.left(phone.start) + p.mid(phone.end)).isEmpty() ? phone : Found{};
    };
    QStringList cut;
    for (const QString& p : std::as_const(pieces)) {
        const Found phone = find_phone(p);
        if (!phone.found()) {
            cut << p;
            continue;
        }
        for (const QString& part : {trim_joint(p.left(phone.start)), p.mid(phone.start, phone.end - phone.start),
                                    trim_joint(p.mid(phone.end))})
            if (!part.isEmpty())
                cut << part;
    }
    pieces = cut;
    if (std::none_of(pieces.cbegin(), pieces.cend(), [&](const QString& p) { return phone_of(p).found(); }))
        return false;
    QStringList address;
    QStringList names;
    for (const QString& p : std::as_const(pieces)) {
        if (const Found phone = phone_of(p); phone.found())
            fill(info, PHONE, phone.text);
        else if (reads_as_address(p))
            address << p;
        else if (!unlabelled || reads_as_person(p))
            names << p;
    }
    if (!address.isEmpty())
        fill(info, ADDRESS, address.join(joint));
    if (!names.isEmpty())
        fill(info, field == NAME ? NAME : CONTACT, field == NAME ? names.first() : without_role(names.first()));
    return true;
}

// Whether a line says what any of its values is: a label of a field, or one that announces a
// person's details, with a colon or standing first.
bool has_label(const QString& line)
{
    if (line.contains(QLatin1Char(':')) || line.contains(QChar(u'：')))
        return true;
    for (const auto& [label, value] : labelled_parts(line))
        if (!field_of_label(label).isEmpty() || holds_any(label, LIST_LABEL_WORDS))
            return true;
    return false;
}

void label_pass(const QStringList& lines, QVariantMap& info)
{
    for (const QString& line : lines) {
        // A line shared as it is, without any label ("张三，139…，浙江省 杭州市 …"), is read as a
        // list of its kinds.
        if (!has_label(line) && take_value_list(info, CONTACT, line, true))
            continue;
        for (const auto& [label, value] : labelled_parts(line)) {
            const QString field = field_of_label(label);
            // A label of a name or an address, or one that announces the details of a person
            // ("收货信息", "客户资料"), may introduce a list.
            if (((field.isEmpty() && holds_any(label, LIST_LABEL_WORDS)) || field == NAME || field == CONTACT
                 || field == ADDRESS)
                && take_value_list(info, field, value))
                continue;
            if (field.isEmpty())
                continue;
            if (field == PHONE && !keywords_of(PHONE).contains(label) && names_address_and_phone(label)) {
                if (!value.isEmpty())
                    fill_address_and_phone(info, value);
                continue;
            }
            if (field == PHONE) {
                const Found phone = find_phone(value);
                fill(info, PHONE, phone.found() ? phone.text : value);
            } else if (field == BANK_ACCOUNT) {
                const Found account = find_account(value, true);
                fill(info, BANK_ACCOUNT, account.found() ? account.text : value);
            } else if (field == BANK_NAME) {
                fill(info, BANK_NAME, take_number(info, value, BANK_ACCOUNT, find_account(value, true)));
            } else if (field == CONTACT) {
                fill(info, CONTACT, without_role(take_number(info, value, PHONE, find_phone(value))));
            } else {
                fill(info, field, value);
            }
        }
    }
}

// The account numbers a line holds (each a separate run of digits of an account's length, groups
// joined).
QStringList account_numbers(const QString& line, bool beside_bank)
{
    QStringList out;
    auto it = account_pattern().globalMatch(line);
    while (it.hasNext()) {
        const QString digits = digits_only(it.next().captured());
        if (account_length(digits.size(), beside_bank))
            out.append(digits);
    }
    return out;
}

bool names_a_bank(const QString& line)
{
    return line.contains(BANK_HINT) || holds_any(line, keywords_of(BANK_NAME)) || holds_any(line, keywords_of(BANK_ACCOUNT));
}

// The tax id of a line: a line that speaks of a bank or an account gives none, a line that names
// the tax id gives the first stretch of the pattern, any other line the first stretch that is not
// a bank account number, and beside a bank line (`beside_bank`) never a stretch of digits alone.
QString tax_id_in(const QString& line, const QString& known_account, bool beside_bank)
{
    if (names_a_bank(line))
        return QString();
    if (holds_any(line, keywords_of(TAX_ID)))
        return tax_id_pattern().match(line).captured();
    QStringList accounts;
    auto it = tax_id_pattern().globalMatch(line);
    bool accounts_read = false;
    while (it.hasNext()) {
        const QString m = it.next().captured();
        if (!accounts_read) {
            accounts = account_numbers(line, beside_bank);
            accounts_read = true;
        }
        if (m == known_account || accounts.contains(m))
            continue;
        if (beside_bank && std::all_of(m.cbegin(), m.cend(), [](QChar c) { return c.isDigit(); }))
            continue;
        return m;
    }
    return QString();
}

void pattern_pass(const QStringList& lines, QVariantMap& info)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // A bank or an account named on the line or the line before.
        const bool beside_bank = names_a_bank(line) || (i > 0 && names_a_bank(lines[i - 1]));
        if (info.value(TAX_ID).toString().isEmpty())
            fill(info, TAX_ID, tax_id_in(line, info.value(BANK_ACCOUNT).toString(), beside_bank));
        if (info.value(BANK_ACCOUNT).toString().isEmpty() && !holds_any(line, keywords_of(TAX_ID)))
            fill(info, BANK_ACCOUNT, find_account(line, beside_bank).text);
        if (info.value(PHONE).toString().isEmpty())
            fill(info, PHONE, find_phone(line, beside_bank).text);
    }
}

// The text after the first ":" of a line, else after its first "：", else the whole line; trimmed.
QString value_after_colon(const QString& line)
{
    for (const QChar colon : {QChar(u':'), QChar(u'：')}) {
        const qsizetype at = line.indexOf(colon);
        if (at >= 0)
            return strip_ws(line.mid(at + 1));
    }
    return strip_ws(line);
}

// Whether a line is labelled for a field other than the bank's name: "银行账号：…" names no bank.
bool labels_a_field(const QString& line)
{
    for (const auto& [label, value] : labelled_parts(line)) {
        const QString field = field_of_label(label);
        if (!field.isEmpty() && field != BANK_NAME)
            return true;
    }
    return false;
}

// A line read as an address, without a label of a person's details in front ("收货信息：…").
QString without_list_label(const QString& line)
{
    for (const auto& [label, value] : labelled_parts(line))
        if (holds_any(label, LIST_LABEL_WORDS) && !value.isEmpty())
            return value;
    return line;
}

void hint_pass(const QStringList& lines, QVariantMap& info)
{
    QStringList other_keywords;
    for (const auto& [key, words] : TextParser::keyword_mappings())
        if (key != ADDRESS)
            other_keywords += words;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.contains(BANK_HINT) && info.value(BANK_NAME).toString().isEmpty() && !labels_a_field(line)) {
            // The bank's name without an account written after it on the same line.
            const Found account = find_account(line, true);
            info.insert(BANK_NAME, account.found() ? trim_joint(line.left(account.start)) : line);
            if (i + 1 < lines.size() && info.value(BANK_ACCOUNT).toString().isEmpty()
                && holds_any(lines[i + 1], keywords_of(BANK_ACCOUNT)))
                fill(info, BANK_ACCOUNT, value_after_colon(lines[i + 1]));
        }
        if (info.value(ADDRESS).toString().isEmpty() && holds_any(line, ADDRESS_HINTS)
            && !holds_any(line, other_keywords))
            info.insert(ADDRESS, without_list_label(line));
    }
}

}  // namespace

const QStringList& TextParser::field_keys()
{
    static const QStringList keys = {NAME, CONTACT, PHONE, ADDRESS, BANK_NAME, BANK_ACCOUNT, TAX_ID};
    return keys;
}

const QList<std::pair<QString, QStringList>>& TextParser::keyword_mappings()
{
    static const QList<std::pair<QString, QStringList>> table = {
        // 户名 is the account holder on a bank slip: the company itself.
        {NAME, {"名称", "公司名称", "单位名称", "企业名称", "公司", "单位", "户名"}},
        {CONTACT, {"联系人", "负责人", "经办人", "联系", "收货人", "收件人"}},
        {PHONE, {"电话", "手机", "联系方式", "联系电话", "手机号码", "电话号码", "联系号码", "号码"}},
        {ADDRESS, {"地址", "单位地址", "公司地址", "详细地址", "住所", "所在地"}},
        {BANK_NAME, {"开户银行", "开户行", "银行名称", "银行"}},
        {BANK_ACCOUNT, {"账号", "银行账号", "账户", "银行账户", "账户号码"}},
        {TAX_ID, {"税号", "纳税人识别号", "税务登记号", "纳税识别号", "统一社会信用代码"}},
    };
    return table;
}

std::optional<QVariantMap> TextParser::parse_contact_info(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QStringList lines = split_lines(text);
    QVariantMap info;
    for (const QString& key : field_keys())
        info.insert(key, QString());
    label_pass(lines, info);
    pattern_pass(lines, info);
    hint_pass(lines, info);
    for (const QString& key : field_keys())
        if (!info.value(key).toString().isEmpty())
            return info;
    return std::nullopt;
}
