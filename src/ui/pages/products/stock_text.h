#pragma once
// Texts and comparisons shared by the stock ledger and the stock take: quantities are real
// numbers kept to 3 decimals, so two of them are the same stock when their difference rounds
// to nothing at 3 decimals (the rule of the store's own adjustment).
#include <QString>
#include <optional>

namespace stock {

// Two quantities that differ by less than this (after rounding to 3 decimals) are equal.
inline constexpr double SAME_STOCK = 1e-9;

// The change from `system` to `counted` as the ledger would record it (qty_change: both kept
// to 3 decimals first).
double stock_change(double counted, double system);
// Whether a count moves the stock at all (its rounded change is at least SAME_STOCK).
bool stock_differs(double counted, double system);

// Whether the product stored now under the id of a product counted (`name` and `model` as
// stored) is still the one counted (`counted_name`, `counted_model`): ids come again after a
// restore, which may put another product under one. Renamed, or given another code, it is the
// same product; under another name and another code (or none) it is not.
bool same_product(const QString& counted_name, const QString& counted_model, const QString& name, const QString& model);

// A signed quantity: the quantity text with "+" in front of anything not negative
// (5 → "+5", -2.5 → "-2.5", 0 → "+0", 0.125 → "+0.125").
QString signed_qty_text(double value);

// A stock move's creation time (stored in UTC as "YYYY-MM-DD HH:MM:SS") as local
// "yyyy-MM-dd HH:mm"; a text that is not such a time gives its first 16 characters.
QString local_time_text(const QString& created_at_utc);

}  // namespace stock

namespace stock_take {

// The counted quantity of a count cell: white space at both ends ignored, its commas read by
// without_number_commas ("1,200" a thousand and two hundred, "12,5" twelve and a half, "1,2,3"
// no value); then a decimal number (optional sign, any Unicode decimal
// digits, one "_" between two digits, an ASCII point, an optional exponent). Empty text, any
// other text and values that are not finite give no value.
std::optional<double> _parse_number(const QString& text);
// A quantity as the count table shows it: whole numbers without a point, others with at most
// three decimals (12 → "12", 2.5 → "2.5", 1.23456 → "1.235", 5.0004 → "5").
QString _fmt(double value);

}  // namespace stock_take
