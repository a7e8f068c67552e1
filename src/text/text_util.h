#pragma once
#include <QString>
#include <QVariant>
#include <optional>
#include <string>

// Text rules shared by the whole program. "Characters" are Unicode code points, "white space"
// is every Unicode white-space character (including U+00A0 and U+3000), "digits" are all
// Unicode decimal digits.

// Text form of a number: integers as digits ("50"); doubles in the shortest form that reads
// back, always with a fractional part ("50.0", "0.1"), exponent form only below 1e-4 or from
// 1e16 ("1e-05", "1e+16"); non-finite as "nan", "inf", "-inf".
QString number_text(double value);
QString number_text(qint64 value);
// Text form of a value as records store it: null/invalid → "", text unchanged, integers and
// doubles as number_text, booleans "True"/"False", anything else its QVariant text.
QString value_text(const QVariant& value);
// Quantity text, the one form in which a quantity is shown, edited and printed: the shortest
// decimal form with at most three decimals (the precision quantities are stored with), no
// exponent, no thousands separator (2.5 → "2.5", 3.0 → "3", 0.125 → "0.125", 1234567 →
// "1234567", 1e20 → "100000000000000000000"). Negative zero and non-finite values give "0".
QString qty_text(double value);
// The quantity rule: every stock figure, stock move and balance is kept to three decimals,
// rounded on the exact binary value with ties to even, exactly as qty_text shows it, so that a
// stock equals its opening figure plus its moves to the last digit. Negative zero comes back as
// 0.0, non-finite values unchanged.
double round_qty(double value);
// Whether a quantity holds more than three decimals, beyond what binary arithmetic leaves
// behind (10.0006 does; 0.1 + 0.2 and 2.125 do not): the figure that round_qty would change.
bool beyond_three_decimals(double value);
// The change from `before` to `after` as the ledger books it: both figures kept to three
// decimals first, then their difference (3.0006 after 3 books 0.001, not 0.0006).
double qty_change(double after, double before);
// A typed or imported number's commas as people write them: a comma (also the full-width ，)
// separates thousands only when groups of exactly three digits follow it ("1,200.00",
// "12,345" give "1200.00", "12345"); one comma between digits and no point is a decimal comma
// ("12,50" gives "12.50", "12,5" "12.5"); text without commas comes back as it is. Any other
// comma ("1.234,56", "1,2,3", ",,") gives none: the number cannot be told, and a guess could be
// a hundred times off. The rule holds for every width: digits of any script and the full-width
// comma, point, plus and minus come back in their ASCII forms first ("１，２００" gives "1200",
// "１２,５" "12.5"), and characters that show nothing (beyond ASCII: a zero-width space, a mark
// of direction, a byte-order mark) are left out.
std::optional<QString> without_number_commas(QString text);

// `value` with `decimals` digits after a full stop, exactly as the C library's "%.*f" writes it in
// the "C" locale (the exact binary value rounded, ties to even: 1.25 → "1.2", 0.125 → "0.12"),
// whatever locale the process runs in. Non-finite values give "nan", "inf" or "-inf".
QString fixed_text(double value, int decimals);

// Amount text of a printed document: the shortest decimal that reads back as the same number, in
// plain form (no exponent, no grouping), trailing zeros and point dropped (50.0 → "50", 12.50 →
// "12.5", 1234567.0 → "1234567", 1e-7 → "0.0000001"). Negative zero and non-finite values give
// "0". It does not round: callers round amounts to cents first.
QString amount_text(double value);

bool is_white_space(char32_t c);
bool is_decimal_digit(char32_t c);
// Decimal value of a Unicode digit, -1 for anything else.
int digit_value(char32_t c);

// Removes white space at both ends.
QString strip_ws(const QString& s);

// True for a code point that typed text never needs and that makes a text read other than it is:
// control characters (tabs and line breaks among them), format characters (direction marks and
// overrides such as U+202E, zero-width characters, byte-order marks), line and paragraph
// separators, unpaired surrogates and non-characters.
bool is_hidden_or_control(char32_t c);
// The text without those code points.
QString without_hidden(const QString& text);
// The one form of a document number (sales bill, purchase order, contract) and of a name that
// documents print and lists search (customer, supplier, seller company): without hidden and
// control characters, then white space trimmed at both ends. Typed, imported and stored texts
// take this form; stored texts are compared in it. ("KD-001\u202Efdp.exe " → "KD-001fdp.exe").
QString clean_record_text(const QString& text);
// The same rule for a text of several lines (a supplier's remark): its line breaks kept (CR LF
// and CR become LF), every other hidden or control character removed, blanks at each line's end
// and white space at both ends of the whole trimmed.
QString clean_note_text(const QString& text);
// The text with the full-width forms of ASCII (U+FF01-U+FF5E, what a Chinese input method types
// by default) and the ideographic space U+3000 replaced by their ASCII counterparts: an id typed
// in full width is the same id ("９１３１ＡＢ" → "9131AB").
QString half_width(const QString& text);
// A tax id (of a customer, a supplier or a seller company) in the one form records keep and
// documents print: half_width, then clean_record_text ("９１３３０１００ＭＡ２Ｈ " → "91330100MA2H").
QString tax_id_text(const QString& text);
// True when the text is empty or white space only.
bool is_blank(const QString& s);

// Code point views of a text.
std::u32string to_u32(const QString& s);
QString from_u32(const std::u32string& s);
qsizetype cp_length(const QString& s);
// Substring by code point position and length (len < 0: to the end).
QString cp_mid(const QString& s, qsizetype pos, qsizetype len = -1);

// A decimal integer written as text: white space around it, an optional sign, then any Unicode
// decimal digits; none for anything else ("12px", "1.5", "") and beyond the range of qint64.
std::optional<qint64> integer_value(const QString& text);

// Rounds half to even (outside money).
double round_half_even(double v);
// x rounded to `places` decimals on its exact binary value, an exact tie going to the even digit
// (what a two-decimal formatting of the double reads back as). Not the money rule (round2):
// quantities (round_qty), weights, percentages and the customer's sales history use it; an
// amount of money never does. Negative zero comes back as 0.0, non-finite values unchanged.
double round_places(double x, int places);

// How a value's type holds a number: a signed or an unsigned integer of any width (the three
// character types included: char, signed char, unsigned char), or a floating number. A truth
// value is not a number here; a caller that counts it as one says so. One list of the number
// types for the workbook cells, the store's bound values, the table's sort keys and the money
// readers.
enum class NumberType { None, Signed, Unsigned, Floating };
NumberType number_type(int type_id);
// Whether the value holds a number of any width (not a truth value, not text).
bool holds_number(const QVariant& v);
// Whether a stored value counts as empty: no value, empty text, false, the number zero.
bool counts_as_empty(const QVariant& v);
