#include "utils/text/text_parser.h"

#include <QRegularExpression>

#include "utils/settings/config_manager.h"
#include "utils/text/text_util.h"

namespace {

const QString NAME = QStringLiteral("name");
const QString CONTACT = QStringLiteral("contact");
const QString PHONE = QStringLiteral("phone");
const QString ADDRESS = QStringLiteral("address");
const QString BANK_NAME = QStringLiteral("bank_name");
const QString BANK_ACCOUNT = QStringLiteral("bank_account");
const QString TAX_ID = QStringLiteral("tax_id");

// Tried in this order; a line is cut at the first of these that it holds anywhere.
const QStringList SEPARATORS = {QStringLiteral(":"), QStringLiteral("："), QStringLiteral(" "),
                                QStringLiteral("\u3000")};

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
const QRegularExpression& account_pattern()
{
    static const QRegularExpression re(QStringLiteral("(?<!\\d)\\d{16,19}(?!\\d)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression& phone_pattern()
{
    static const QRegularExpression re(QStringLiteral("(?<!\\d)(?:1[3-9]\\d{9}|0\\d{2,3}-\\d{7,8})(?!\\d)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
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
    const QRegularExpressionMatch m = phone_pattern().match(value);
    if (!m.hasMatch()) {
        fill(info, ADDRESS, value);
        return;
    }
    fill(info, PHONE, m.captured());
    const QString before = trim_joint(value.left(m.capturedStart()));
    const QString after = trim_joint(value.mid(m.capturedEnd()));
    fill(info, ADDRESS, before.isEmpty() || after.isEmpty() ? before + after : before + QLatin1Char(' ') + after);
}

bool names_address_and_phone(const QString& label)
{
    return holds_any(label, keywords_of(PHONE)) && holds_any(label, keywords_of(ADDRESS));
}

void label_pass(const QStringList& lines, QVariantMap& info)
{
    for (const QString& line : lines) {
        QString sep;
        for (const QString& s : SEPARATORS) {
            if (line.contains(s)) {
                sep = s;
                break;
            }
        }
        if (sep.isEmpty())
            continue;
        const qsizetype at = line.indexOf(sep);
        const QString label = strip_ws(line.left(at));
        const QString value = strip_ws(line.mid(at + sep.size()));
        const QString field = field_of_label(label);
        if (field.isEmpty())
            continue;
        if (field == PHONE && !keywords_of(PHONE).contains(label) && names_address_and_phone(label)) {
            if (!value.isEmpty())
                fill_address_and_phone(info, value);
            continue;
        }
        fill(info, field, value);
    }
}

// The account numbers a line holds (each a separate run of 16 to 19 digits).
QStringList account_numbers(const QString& line)
{
    QStringList out;
    auto it = account_pattern().globalMatch(line);
    while (it.hasNext())
        out.append(it.next().captured());
    return out;
}

// The tax id of a line: a line that speaks of a bank or an account gives none, a line that names
// the tax id gives the first stretch of the pattern, any other line the first stretch that is not
// a bank account number.
QString tax_id_in(const QString& line, const QString& known_account)
{
    if (holds_any(line, keywords_of(BANK_NAME)) || holds_any(line, keywords_of(BANK_ACCOUNT)))
        return QString();
    if (holds_any(line, keywords_of(TAX_ID)))
        return tax_id_pattern().match(line).captured();
    QStringList accounts;
    auto it = tax_id_pattern().globalMatch(line);
    bool accounts_read = false;
    while (it.hasNext()) {
        const QString m = it.next().captured();
        if (!accounts_read) {
            accounts = account_numbers(line);
            accounts_read = true;
        }
        if (m == known_account || accounts.contains(m))
            continue;
        return m;
    }
    return QString();
}

void pattern_pass(const QStringList& lines, QVariantMap& info)
{
    for (const QString& line : lines) {
        if (info.value(TAX_ID).toString().isEmpty())
            fill(info, TAX_ID, tax_id_in(line, info.value(BANK_ACCOUNT).toString()));
        if (info.value(BANK_ACCOUNT).toString().isEmpty() && !holds_any(line, keywords_of(TAX_ID)))
            fill(info, BANK_ACCOUNT, account_pattern().match(line).captured());
        if (info.value(PHONE).toString().isEmpty())
            fill(info, PHONE, phone_pattern().match(line).captured());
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

void hint_pass(const QStringList& lines, QVariantMap& info)
{
    QStringList other_keywords;
    for (const auto& [key, words] : TextParser::keyword_mappings())
        if (key != ADDRESS)
            other_keywords += words;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.contains(BANK_HINT) && info.value(BANK_NAME).toString().isEmpty()) {
            info.insert(BANK_NAME, line);
            if (i + 1 < lines.size() && info.value(BANK_ACCOUNT).toString().isEmpty()
                && holds_any(lines[i + 1], keywords_of(BANK_ACCOUNT)))
                fill(info, BANK_ACCOUNT, value_after_colon(lines[i + 1]));
        }
        if (info.value(ADDRESS).toString().isEmpty() && holds_any(line, ADDRESS_HINTS)
            && !holds_any(line, other_keywords))
            info.insert(ADDRESS, line);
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
        {NAME, {"名称", "公司名称", "单位名称", "企业名称", "公司", "单位"}},
        {CONTACT, {"联系人", "负责人", "经办人", "联系"}},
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

void install_contact_parser() { set_contact_parser(&TextParser::parse_contact_info); }
