#pragma once
#include <QDate>
#include <QString>
#include <QVariant>
#include <optional>

// Figures of the receivables page over the list of unpaid bills. Pure functions: they take
// values and return new ones, never touch the database and keep nothing between calls.

// The label under which a receivable without province or city is shown and filtered.
inline const QString UNCLASSIFIED = QStringLiteral("未分类");

// Age of a bill in whole days up to `today` (the local date of today when none): the first 10
// characters of the date read as "yyyy-MM-dd". 0 for an empty, null or unreadable date and for
// a date after today; never raises.
int age_days(const QVariant& bill_date, const std::optional<QDate>& today = std::nullopt);
