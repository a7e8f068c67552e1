#pragma once
// What a spreadsheet shows for a number in a cell of a given number format, for the checks of
// what a workbook prints: a figure whose format hides its cents, one too wide for its column.
//
//   const auto shown = xlsx_number_format::show(149594.24, QStringLiteral("#,##0"));   // "149,594"
//   if (xlsx_number_format::text_width(shown.text) > room) ...                          // "###"
//
// The codes shop workbooks use are drawn as a spreadsheet draws them: General, the digit
// placeholders 0 # ? with thousands separators and decimals, percent, scaling commas,
// scientific notation, literal texts ("¥", "元", "[$¥-804]", \x, _x), sections for negative
// numbers and zero, conditions, colours, fill characters and Chinese numerals ([DBNum1]-[DBNum3],
// the amount in capitals). Dates and times are reported as
// such (they show no figure); fractions are drawn as General. Numbers are rounded as
// spreadsheets round them: the value taken to 15 significant digits, that decimal rounded half
// away from zero. Pure functions, safe from any thread; text that is no format reads as General.
#include <QString>

namespace xlsx_number_format {

struct Shown {
    QString text;               // what the cell shows, as wide as it needs
    bool date_or_time = false;  // the format shows a date or a time, not the number
};

// The text of `value` under `code` ("" or "General": General). A General cell shortens its
// decimals to fit `general_room` (the column's width in digits); other formats never shorten.
Shown show(double value, const QString& code, double general_room = 11);

// Whether a format code shows a date or a time (its first section decides): date and time
// codes outside quotes, escapes and brackets, or an elapsed time ([h], [mm]); never General, a
// scientific "E+", a colour or a [DBNum] numeral form.
bool is_date(const QString& code);

// The width of a text in the digits of the font it is drawn in: a digit, a letter or "¥" 1, a
// full stop, comma or space 1/2, a Chinese character 2.
double text_width(const QString& text);

// The number a shown text reads as ("149,594" 149594, "¥1,234.50" 1234.5, "(12.00)" -12,
// "12%" 12, "-" 0, "壹拾肆万玖仟伍佰玖拾肆点贰肆元" 149594.24, "负壹兆零壹" -1000000000001); false
// when it holds no number.
bool read_shown(const QString& text, double* value);

}  // namespace xlsx_number_format
