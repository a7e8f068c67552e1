#pragma once
// The age of an unpaid sales bill: computed from its date (the store lists every unpaid bill with
// it) and read back from a row that holds it (the receivable figures, the customer statement).
#include <QDate>
#include <QVariant>
#include <optional>

// Age of a bill in whole days up to `today` (the local date of today when none): the first 10
// characters of the date read as an ISO 8601 calendar date ("2024-03-05", the basic "20240305")
// or week date ("2024-W10-2", "2024W102", "2024-W10", "2024W10"). 0 for an empty, null or
// unreadable date and for a date after today; never raises.
int age_days(const QVariant& bill_date, const std::optional<QDate>& today = std::nullopt);

// An age in days as a row holds it: null, "" and 0 give 0, a number is cut toward zero, a text
// must be a whole number. Raises std::invalid_argument for anything else.
int whole_days(const QVariant& value);
// Whether a figure of a row (an amount, an age) reads as 0 whatever else it holds: null, the
// empty text, a number 0.
bool counts_as_missing(const QVariant& value);
