#pragma once
#include <QVariant>
#include <QStringList>
#include <QVariantMap>
#include <initializer_list>
#include <optional>

#include "text/text_util.h"

// Small helpers shared by the records for reading the dynamically typed values that database
// rows and workbook cells deliver (null, text, integer, real, flag), and the stored form of a
// document number.

// True for a missing value: an invalid or null variant.
bool is_absent(const QVariant& value);

// Truth of a value as the stored data mean it: absent, false, a numeric zero and the empty text
// are false; everything else is true.
bool truthy(const QVariant& value);

// A row id: absent stays absent; anything else is read as an integer.
std::optional<qint64> optional_id(const QVariant& value);

// An optional id or amount as a mapping value: absent becomes a null variant.
QVariant optional_value(const std::optional<qint64>& value);
QVariant optional_value(const std::optional<double>& value);

// A text field of a record and its mapping key; records whose mapping is mostly text list their
// fields once in such a table and share the loops below.
template <typename Record>
struct TextField {
    const char* key;
    QString Record::*member;
};

template <typename Record, std::size_t N>
QStringList field_keys(const TextField<Record> (&fields)[N])
{
    QStringList keys;
    for (const auto& f : fields)
        keys << QString::fromLatin1(f.key);
    return keys;
}

template <typename Record, std::size_t N>
void put_text_fields(QVariantMap& out, const Record& record, const TextField<Record> (&fields)[N])
{
    for (const auto& f : fields)
        out.insert(QString::fromLatin1(f.key), record.*(f.member));
}

// Each field takes the text form of the value under its key (null or missing: the empty text).
template <typename Record, std::size_t N>
void take_text_fields(Record& record, const QVariantMap& data, const TextField<Record> (&fields)[N])
{
    for (const auto& f : fields)
        record.*(f.member) = value_text(data.value(QString::fromLatin1(f.key)));
}

// The largest line amount and total a sales bill holds: the most a payment box takes, so every
// bill can be received in full; exact with two decimals.
inline constexpr double MAX_DOCUMENT_AMOUNT = 99999999.0;

// The longest sales bill or purchase order number, in characters (after clean_record_text).
inline constexpr int MAX_DOCUMENT_NUMBER_CHARS = 40;
// A typed sales bill or purchase order number in the form it is stored in: clean_record_text of
// it. Raises UserError "单号太长了：最多 40 个字，请改短后再保存" when that is longer than
// MAX_DOCUMENT_NUMBER_CHARS: a number cut short would name another document.
QString document_number(const QString& typed);
// What tells one document number from another: the stored form (clean_record_text) in one
// Unicode form (compatibility forms such as full-width letters, digits and hyphen folded, then
// composed), case-folded, without combining marks left over, every dash a hyphen, every decimal
// digit of any script in ASCII, and the run of digits that ends it (its sequence) without leading
// zeros. "kd20261114-0001", "ＫＤ２０２６１１１４－００１" and "KD20261114-001" share a key, so
// none is given out once another was; "" for a number that is empty in its stored form.
QString document_number_key(const QString& number);

// A mapping of `keys` to `values`, given in the same order (the record's fixed key order).
QVariantMap zip_dict(const QStringList& keys, std::initializer_list<QVariant> values);
