#include "records/record_util.h"

#include "base/errors.h"
#include "base/money.h"

#include <algorithm>
#include <cmath>

bool is_absent(const QVariant& value) { return !value.isValid() || value.isNull(); }

bool truthy(const QVariant& value)
{
    if (is_absent(value))
        return false;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
        return !value.toString().isEmpty();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    default:
        break;
    }
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    if (ok)
        return n != 0;
    return value.toBool();
}

std::optional<qint64> optional_id(const QVariant& value)
{
    if (is_absent(value))
        return std::nullopt;
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    const double n = to_num(value, std::nan(""));
    if (!std::isfinite(n))
        return std::nullopt;
    return static_cast<qint64>(n);
}

QVariant optional_value(const std::optional<qint64>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

QVariant optional_value(const std::optional<double>& value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariantMap zip_dict(const QStringList& keys, std::initializer_list<QVariant> values)
{
    Q_ASSERT(static_cast<qsizetype>(values.size()) == keys.size());
    QVariantMap out;
    auto value = values.begin();
    for (const QString& key : keys)
        out.insert(key, *value++);
    return out;
}

QString document_number(const QString& typed)
{
    const QString number = clean_record_text(typed);
    if (cp_length(number) > MAX_DOCUMENT_NUMBER_CHARS)
        throw UserError(QStringLiteral("单号太长了：最多 %1 个字，请改短后再保存").arg(MAX_DOCUMENT_NUMBER_CHARS));
    return number;
}

namespace {

// The dashes a keyboard, an input method or a word processor may put where a number has its
// hyphen: one hyphen to the key.
bool is_dash(char32_t c)
{
    return c == U'-' || (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFE58 || c == 0xFE63 || c == 0xFF0D;
}

// What is left of a number to compare: compatibility forms folded (the full-width letters,
// digits and hyphen a Chinese input method types: NFKC), letters case-folded, composed (NFKC
// again: case folding may leave a text uncomposed), marks that compose with nothing dropped (a
// combining mark typed after a digit leaves the number as it reads), every dash a hyphen and every
// decimal digit of any script its ASCII digit.
std::u32string compared_form(const QString& cleaned)
{
    const bool ascii = std::all_of(cleaned.cbegin(), cleaned.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QString folded = ascii ? cleaned.toLower()
                                 : cleaned.normalized(QString::NormalizationForm_KC)
                                       .toCaseFolded()
                                       .normalized(QString::NormalizationForm_KC);
    std::u32string out;
    out.reserve(static_cast<size_t>(folded.size()));
    for (const char32_t c : to_u32(folded)) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            continue;
        if (is_dash(c)) {
            out.push_back(U'-');
            continue;
        }
        const int d = digit_value(c);
        out.push_back(d >= 0 ? char32_t(U'0' + d) : c);
    }
    return out;
}

}  // namespace

QString document_number_key(const QString& number)
{
    const std::u32string folded = compared_form(clean_record_text(number));
    size_t start = folded.size();
    while (start > 0 && folded[start - 1] >= U'0' && folded[start - 1] <= U'9')
        --start;
    // The last digit stays, so "KD-000" keeps a sequence ("kd-0") and never reads as "KD-".
    size_t first = start;
    while (first + 1 < folded.size() && folded[first] == U'0')
        ++first;
    return from_u32(folded.substr(0, start) + folded.substr(first));
}
