#pragma once
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <memory>

// The value of one cell.
//
// Dates are spreadsheet serial numbers shown through a date number format. The engine reads
// and writes them as local wall-clock times (QDateTime in Qt::LocalTime) because a workbook
// stores no time zone; the 1900 date system is written, and a workbook saved with the 1904
// system is read correctly.
class XlsxValue {
public:
    enum class Type { Empty, Number, Text, Bool, Error, Formula, Date };

    XlsxValue() = default;
    static XlsxValue number(double v);
    static XlsxValue integer(qint64 v);
    // Always a text cell, also when the text begins with "=".
    static XlsxValue text(const QString& s);
    // Takes the text over (a temporary's text is not shared and let go again).
    static XlsxValue text(QString&& s);
    static XlsxValue boolean(bool b);
    static XlsxValue error(const QString& code);  // "#DIV/0!", "#REF!", ...
    // A formula, with or without its leading "=". `cached` is the result the model reports
    // until the workbook is saved (a number, text, bool or error; Empty when unknown); saving
    // replaces it with the engine's own result, or none when the engine cannot compute it.
    static XlsxValue formula(const QString& text);
    static XlsxValue formula(const QString& text, const XlsxValue& cached);
    static XlsxValue date(const QDateTime& local);
    // From a record value: null → Empty, integers → integer, doubles → number, bool, QString → text,
    // QDate/QDateTime → date.
    static XlsxValue from_variant(const QVariant& v);

    Type type() const { return type_; }
    bool is_empty() const { return type_ == Type::Empty; }
    bool is_number() const { return type_ == Type::Number; }
    bool is_text() const { return type_ == Type::Text; }
    bool is_formula() const { return type_ == Type::Formula; }
    // Number (also the serial of a date); 0 for other types.
    double to_number() const { return number_; }
    // True for a number written without fraction or exponent ("50", not "50.0").
    bool is_integer() const { return integer_; }
    bool to_bool() const { return type_ == Type::Bool && number_ != 0; }
    // Text of a Text cell, the code of an Error, or the formula text (with "=").
    const QString& text_value() const { return text_; }
    QString formula_text() const { return type_ == Type::Formula ? text_ : QString(); }
    // The cached result of a formula (Empty when none).
    XlsxValue cached() const;
    bool is_array_formula() const { return array_; }
    QDateTime to_datetime() const;

    // Plain value for records: text, qint64 for integers, double, bool, QDateTime for dates,
    // the formula text for formulas, an invalid QVariant for empty cells.
    QVariant to_variant() const;
    // Display text: numbers in the program's text form, formulas as their text.
    QString to_string() const;

    bool operator==(const XlsxValue& o) const;

    // Serial number of a local date/time, and back (1900 system unless date1904).
    static double to_serial(const QDateTime& local, bool date1904 = false);
    static QDateTime from_serial(double serial, bool date1904 = false);

private:
    friend class XlsxSheet;
    Type type_ = Type::Empty;
    bool integer_ = false;
    bool array_ = false;
    double number_ = 0;
    QString text_;
    std::shared_ptr<XlsxValue> cached_;
};
