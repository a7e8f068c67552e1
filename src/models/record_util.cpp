/*
 * Converts loosely typed record values to and from QVariant and prepares document numbers. Absent
 * values are sorted out first, so the conversions after that see a real value. A document number
 * is cleaned before its length is checked, and its key is built from the cleaned, case-folded
 * text.
 */
#include "models/record_util.h"

#include "utils/errors.h"
#include "utils/money.h"

#include <cmath>

bool is_absent(const QVariant& value) { return !value.isValid() || value.isNull(); }

// A text counts as true unless empty, so "0" is true. Floating values are compared before the
// integer conversion, which would turn 0.4 into 0.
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
    // Integers skip the double, which is exact only up to 2^53.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    const double n = to_num(value, std::nan(""));
    if (!std::isfinite(n))
        return std::nullopt;
    // The cast drops the fraction: 7.9 gives 7.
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
    // Keys and values must match in number, since the iterator below moves on without an end check
    // and release builds drop Q_ASSERT.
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

// "KD-007" folds to "kd-007", the trailing digits start at 3, two zeros are skipped and the key is
// "kd-7". Digits elsewhere stay as they are, and a number without trailing digits is just its
// folded text.
QString document_number_key(const QString& number)
{
    const std::u32string folded = to_u32(clean_record_text(number).toCaseFolded());
    size_t start = folded.size();
    while (start > 0 && digit_value(folded[start - 1]) >= 0)
        --start;
    QString key = from_u32(folded.substr(0, start));
    size_t first = start;
    // The last digit stays, so "KD-000" keeps a sequence ("kd-0") and never reads as "KD-".
    while (first + 1 < folded.size() && digit_value(folded[first]) == 0)
        ++first;
    for (size_t i = first; i < folded.size(); ++i)
        key += QChar(char16_t(u'0' + digit_value(folded[i])));
    return key;
}
