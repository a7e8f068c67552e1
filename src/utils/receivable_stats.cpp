/*
 * Turns a bill's date into its age in whole days.
 */
#include "utils/receivable_stats.h"

#include "utils/clock.h"
#include "utils/text_util.h"

int age_days(const QVariant& bill_date, const std::optional<QDate>& today)
{
    if (!bill_date.isValid() || bill_date.isNull())
        return 0;
    const QString head = cp_mid(value_text(bill_date), 0, 10);
    if (head.isEmpty())
        return 0;
    const QDate date = QDate::fromString(head, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return 0;
    // daysTo is negative when the bill lies after today, which the next line turns into 0.
    const qint64 days = date.daysTo(today.value_or(clock_today()));
    return days > 0 ? static_cast<int>(days) : 0;
}
