/*
 * Builds typed cell values through static factories and turns them back into variants, text, dates
 * and comparison results. A type tag decides which storage counts: numbers, booleans and dates
 * share one double, while text, error codes and formulas share one string. Dates are held as
 * spreadsheet serials, so to_serial and from_serial must stay exact inverses for real calendar
 * days.
 */
#include "xlsx/xlsx_value.h"

#include "text/text_util.h"

#include <cmath>

XlsxValue XlsxValue::number(double v)
{
    XlsxValue x;
    x.type_ = Type::Number;
    x.number_ = v;
    return x;
}

// The value is stored as a double, and the flag only makes to_variant and to_string give it back
// as a whole number.
XlsxValue XlsxValue::integer(qint64 v)
{
    XlsxValue x;
    x.type_ = Type::Number;
    x.number_ = static_cast<double>(v);
    x.integer_ = true;
    return x;
}

XlsxValue XlsxValue::text(const QString& s)
{
    XlsxValue x;
    x.type_ = Type::Text;
    x.text_ = s;
    return x;
}

XlsxValue XlsxValue::text(QString&& s)
{
    XlsxValue x;
    x.type_ = Type::Text;
    x.text_ = std::move(s);
    return x;
}

XlsxValue XlsxValue::boolean(bool b)
{
    XlsxValue x;
    x.type_ = Type::Bool;
    x.number_ = b ? 1 : 0;
    return x;
}

XlsxValue XlsxValue::error(const QString& code)
{
    XlsxValue x;
    x.type_ = Type::Error;
    x.text_ = code;
    return x;
}

XlsxValue XlsxValue::formula(const QString& text) { return formula(text, XlsxValue()); }

// The stored text always starts with an equals sign: "SUM(A1)" becomes "=SUM(A1)", and "=SUM(A1)"
// stays as it is.
XlsxValue XlsxValue::formula(const QString& text, const XlsxValue& cached)
{
    XlsxValue x;
    x.type_ = Type::Formula;
    x.text_ = text.startsWith(u'=') ? text : u'=' + text;
    // A cached result is never itself a formula, so comparing two formulas goes at most one level
    // deep. Copies of the value share the cached object.
    if (!cached.is_empty() && cached.type_ != Type::Formula)
        x.cached_ = std::make_shared<XlsxValue>(cached);
    return x;
}

XlsxValue XlsxValue::date(const QDateTime& local)
{
    XlsxValue x;
    x.type_ = Type::Date;
    x.number_ = to_serial(local);
    return x;
}

namespace {
bool is_character_type(int type)
{
    return type == QMetaType::Char || type == QMetaType::SChar || type == QMetaType::UChar;
}
}  // namespace

XlsxValue XlsxValue::from_variant(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    const int type = v.typeId();
    if (type == QMetaType::Bool)
        return boolean(v.toBool());
    switch (number_type(type)) {
    case NumberType::Floating:
        return number(v.toDouble());
    case NumberType::Signed:
    case NumberType::Unsigned:
        // The character types are written as the character they hold and an unsigned long long
        // as its digits, both as text; every other integer as a whole number.
        if (!is_character_type(type) && type != QMetaType::ULongLong)
            return integer(v.toLongLong());
        break;
    case NumberType::None:
        break;
    }
    switch (type) {
    case QMetaType::QDate:
        // A plain date becomes a date value at the start of its day, as dates have no type of
        // their own here.
        return date(v.toDate().startOfDay());
    case QMetaType::QDateTime:
        return date(v.toDateTime());
    default:
        return text(v.toString());
    }
}

XlsxValue XlsxValue::cached() const { return cached_ ? *cached_ : XlsxValue(); }

// Plain numbers are accepted too and read as serials; other types give an invalid QDateTime.
QDateTime XlsxValue::to_datetime() const
{
    if (type_ != Type::Date && type_ != Type::Number)
        return {};
    return from_serial(number_);
}

QVariant XlsxValue::to_variant() const
{
    switch (type_) {
    case Type::Empty:
        return {};
    case Type::Number:
        // The bound lies just under 2^63 (about 9.22e18), beyond which the cast to qint64 would be
        // undefined.
        if (integer_ && std::fabs(number_) < 9.2e18)
            return QVariant(static_cast<qint64>(number_));
        return QVariant(number_);
    case Type::Bool:
        return QVariant(number_ != 0);
    case Type::Date:
        return QVariant(to_datetime());
    // A formula yields its own text, not its cached result.
    case Type::Text:
    case Type::Error:
    case Type::Formula:
        return QVariant(text_);
    }
    return {};
}

QString XlsxValue::to_string() const
{
    switch (type_) {
    case Type::Empty:
        return {};
    case Type::Number:
        if (integer_ && std::fabs(number_) < 9.2e18)
            return number_text(static_cast<qint64>(number_));
        return number_text(number_);
    case Type::Bool:
        return number_ != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Date: {
        const QDateTime dt = to_datetime();
        // Serial 45356 prints as "2024-03-05", and 45356.5 as "2024-03-05 12:00:00".
        return dt.time() == QTime(0, 0) ? dt.date().toString(Qt::ISODate)
                                        : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    default:
        return text_;
    }
}

// The integer flag is ignored, so integer(3) equals number(3.0), but a date never equals a number
// with the same serial.
bool XlsxValue::operator==(const XlsxValue& o) const
{
    if (type_ != o.type_)
        return false;
    switch (type_) {
    case Type::Empty:
        return true;
    case Type::Number:
    case Type::Bool:
    case Type::Date:
        return number_ == o.number_;
    case Type::Formula:
        return text_ == o.text_ && cached() == o.cached();
    default:
        return text_ == o.text_;
    }
}

namespace {
// Counting from 30 December 1899 makes 1 March 1900 serial 61, which already allows for the
// phantom leap day.
const QDate EPOCH_1900(1899, 12, 30);
const QDate EPOCH_1904(1904, 1, 1);
}  // namespace

double XlsxValue::to_serial(const QDateTime& local, bool date1904)
{
    // A serial carries no time zone, so the local wall-clock time is what gets stored.
    const QDateTime dt = local.toLocalTime();
    const QDate d = dt.date();
    double days = date1904 ? EPOCH_1904.daysTo(d) : EPOCH_1900.daysTo(d);
    // The 1900 system counts a 29 February 1900 that never was: serials before 1 March 1900
    // are one lower.
    if (!date1904 && d < QDate(1900, 3, 1))
        days -= 1;
    const double secs = dt.time().msecsSinceStartOfDay() / 1000.0;
    return days + secs / 86400.0;
}

QDateTime XlsxValue::from_serial(double serial, bool date1904)
{
    // Serial 2958465 is 31 December 9999 in the 1900 system, so times within that day still pass.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return {};
    double whole = std::floor(serial);
    qint64 ms = std::llround((serial - whole) * 86400000.0);
    // Rounding can reach a full day: 0.999999999 gives 86400000 ms, which QTime cannot hold, so it
    // carries into the next day.
    if (ms >= 86400000) {
        whole += 1;
        ms -= 86400000;
    }
    QDate d;
    if (date1904) {
        d = EPOCH_1904.addDays(static_cast<qint64>(whole));
    } else {
        // Reverses the shift in to_serial: 59 becomes 60 and gives 28 February 1900. Serial 60,
        // the phantom day, gives 1 March, the same as 61.
        qint64 days = static_cast<qint64>(whole);
        if (days < 61)
            days += 1;  // before the phantom 29 February 1900
        d = EPOCH_1900.addDays(days);
    }
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::LocalTime);
}
