/*
 * Checks the whole days that age_days counts from a stored date value to a given day, with zero
 * expected for a later day and for input that is not a real, zero-padded, dashed date.
 */
#include <QtTest>

#include "support/test_env.h"
#include "utils/clock.h"
#include "utils/receivable_stats.h"

class TestReceivableStats : public QObject {
    Q_OBJECT

private slots:
    void age_data()
    {
        QTest::addColumn<QVariant>("date");
        QTest::addColumn<int>("days");
        QTest::newRow("five days") << QVariant("2024-03-05") << 5;
        QTest::newRow("a time of day after the date") << QVariant("2024-03-05 18:30:00") << 5;
        QTest::newRow("today") << QVariant("2024-03-10") << 0;
        QTest::newRow("after today") << QVariant("2024-03-11") << 0;
        // One day to 29 February and ten more to 10 March make 11; a count that missed the leap
        // day would give 10.
        QTest::newRow("across a leap day") << QVariant("2024-02-28") << 11;
        QTest::newRow("empty") << QVariant("") << 0;
        QTest::newRow("null") << QVariant() << 0;
        QTest::newRow("slashes") << QVariant("2024/03/05") << 0;
        QTest::newRow("not a date") << QVariant("2024-02-30") << 0;
        QTest::newRow("one-digit month") << QVariant("2024-3-5") << 0;
    }
    void age()
    {
        QFETCH(QVariant, date);
        QFETCH(int, days);
        QCOMPARE(age_days(date, QDate(2024, 3, 10)), days);
    }

    void age_against_the_local_date()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 10, 31), QTime(23, 59)));
        // With no day passed, the clock set above decides what today is: 1 to 31 October is 30
        // days, and the late hour adds nothing.
        QCOMPARE(age_days("2026-10-01"), 30);
        set_clock_for_tests({});
    }
};

VNK_TEST_MAIN(TestReceivableStats)
#include "tst_receivable_stats.moc"
