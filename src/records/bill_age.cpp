/*
 * Turns stored bill dates into an age in days and loosely typed values into whole day counts.
 * age_days() cuts the date text to its first ten characters, has read_iso_date() parse them and
 * counts up to today, giving 0 for whatever yields no date. whole_days() is stricter: it gives 0
 * for what counts_as_missing() accepts, but throws std::invalid_argument for a value it cannot
 * read.
 */
#include "records/bill_age.h"

#include <QDate>
#include <cmath>
#include <stdexcept>

#include "base/clock.h"
#include "text/text_util.h"

namespace {

// Checks the range first, so callers may ask beyond the end of the text. It guards number_at(),
// whose toInt() would also accept a sign, as in "+5".
bool ascii_digits(const QString& s, qsizetype from, qsizetype count)
{
    if (from + count > s.size())
        return false;
    for (qsizetype i = from; i < from + count; ++i)
        if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9'))
            return false;
    return true;
}

int number_at(const QString& s, qsizetype from, qsizetype count) { return s.mid(from, count).toInt(); }

// Monday of ISO week 1 of `year` is the Monday of the week holding 4 January.
QDate iso_week_date(int year, int week, int weekday)
{
    const QDate jan4(year, 1, 4);
    if (!jan4.isValid() || weekday < 1 || weekday > 7 || week < 1)
        return {};
    // 28 December always lies in the last ISO week, so this is 52 or 53.
    const int weeks_in_year = QDate(year, 12, 28).weekNumber();
    if (week > weeks_in_year)
        return {};
    // For 2024-W10-2, 4 January is a Thursday, so week 1 starts on 1 January; 63 + 1 days later is
    // 5 March.
    return jan4.addDays(1 - jan4.dayOfWeek()).addDays(qint64(week - 1) * 7 + (weekday - 1));
}

// The ISO 8601 date forms a bill date may take: calendar dates with or without hyphens and week
// dates ("2024-W10-2", "2024W102", "2024-W10", "2024W10"); hyphens used throughout or not at all.
QDate read_iso_date(const QString& s)
{
    const qsizetype n = s.size();
    if ((n != 7 && n != 8 && n != 10) || !ascii_digits(s, 0, 4))
        return {};
    const int year = number_at(s, 0, 4);
    const bool hyphens = s[4] == QLatin1Char('-');
    qsizetype pos = hyphens ? 5 : 4;
    if (pos < n && s[pos] == QLatin1Char('W')) {
        ++pos;
        if (!ascii_digits(s, pos, 2))
            return {};
        const int week = number_at(s, pos, 2);
        pos += 2;
        // A week without a weekday stands for its Monday.
        int weekday = 1;
        if (pos < n) {
            if ((s[pos] == QLatin1Char('-')) != hyphens)
                return {};
            pos += hyphens ? 1 : 0;
            if (!ascii_digits(s, pos, 1) || pos + 1 != n)
                return {};
            weekday = number_at(s, pos, 1);
        }
        return iso_week_date(year, week, weekday);
    }
    // Also turns away "2024-03", whose length of 7 passed the first check.
    if (n != (hyphens ? 10 : 8) || !ascii_digits(s, pos, 2))
        return {};
    const int month = number_at(s, pos, 2);
    pos += 2;
    if ((s[pos] == QLatin1Char('-')) != hyphens)
        return {};
    pos += hyphens ? 1 : 0;
    if (!ascii_digits(s, pos, 2))
        return {};
    return QDate(year, month, number_at(s, pos, 2));
}

}  // namespace

bool counts_as_missing(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return true;
    // Only empty text is missing: "0" goes on to be parsed.
    if (v.typeId() == QMetaType::QString)
        return v.toString().isEmpty();
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && d == 0.0;
}

int age_days(const QVariant& bill_date, const std::optional<QDate>& today)
{
    if (!bill_date.isValid() || bill_date.isNull())
        return 0;
    const QString head = cp_mid(value_text(bill_date), 0, 10);
    if (head.isEmpty())
        return 0;
    const QDate date = read_iso_date(head);
    if (!date.isValid())
        return 0;
    const qint64 days = date.daysTo(today.value_or(clock_today()));
    // A date after today counts as 0, never as a negative age.
    return days > 0 ? static_cast<int>(days) : 0;
}

int whole_days(const QVariant& v)
{
    if (counts_as_missing(v))
        return 0;
    bool ok = false;
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        // Text must be a whole number, so "3.5" throws, while the number 3.5 is cut to 3 below.
        const qint64 whole = strip_ws(v.toString()).toLongLong(&ok);
        if (ok)
            return static_cast<int>(whole);
    } else {
        const double d = v.toDouble(&ok);
        if (ok && std::isfinite(d))
            return static_cast<int>(std::trunc(d));
    }
    throw std::invalid_argument(QStringLiteral("账龄不是整数：%1").arg(value_text(v)).toStdString());
}
