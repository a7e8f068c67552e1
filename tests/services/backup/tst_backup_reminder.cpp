// The backup reminder's day count over the settings file of a portable data folder, with the
// clock fixed: each row is a script of changes, questions, restarts and clock moves.
#include <QFileInfo>
#include <QtTest>

#include "base/clock.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_reminder.h"
#include "settings/app_settings.h"
#include "support/test_env.h"

class TestBackupReminder : public QObject {
    Q_OBJECT

    QString data_;

private slots:
    void init()
    {
        data_ = vnk_test::make_temp_dir(QStringLiteral("nudge"));
        qputenv("VNK_HOME", data_.toUtf8());
        reset_runtime_paths_for_tests();
    }
    void cleanup()
    {
        set_clock_for_tests({});
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    // Steps, run in order:
    //   "at 2025-03-05 23:59"       fixes the clock (local time)
    //   "change 3"                  record_change() returns 3
    //   "ask 3 yes" / "ask 2 no"    should_prompt(3) answers true / should_prompt(2) false
    //   "restart"                   the program starts again: nothing kept but the store
    //   "put count abc"             writes a stored value as another program version might
    //   "stored 2025-03-05 3 no"    the store holds this date, count and prompted flag
    void day_count_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("first change of an empty store")
            << QStringList{"at 2025-03-05 09:00", "change 1", "stored 2025-03-05 1 no"};
        QTest::newRow("the third change asks, once a day")
            << QStringList{"at 2025-03-05 09:00", "change 1", "ask 1 no", "change 2", "ask 2 no", "change 3",
                           "ask 3 yes", "change 4", "ask 4 no", "change 5", "ask 5 no", "stored 2025-03-05 5 yes"};
        QTest::newRow("two changes, a restart, one more")
            << QStringList{"at 2025-03-05 09:00", "change 1", "change 2", "restart", "change 3", "ask 3 yes"};
        QTest::newRow("asked before a restart stays asked")
            << QStringList{"at 2025-03-05 09:00", "change 1", "change 2", "change 3", "ask 3 yes", "restart",
                           "change 4", "ask 4 no"};
        QTest::newRow("midnight starts a new count")
            << QStringList{"at 2025-03-05 23:59", "change 1", "change 2", "change 3", "ask 3 yes",
                           "at 2025-03-06 00:00", "change 1", "stored 2025-03-06 1 no", "change 2", "change 3",
                           "ask 3 yes"};
        QTest::newRow("clock set back to an earlier day")
            << QStringList{"at 2025-03-06 10:00", "change 1", "change 2", "at 2025-03-05 10:00", "change 1",
                           "stored 2025-03-05 1 no"};
        QTest::newRow("a stored count that is not a number")
            << QStringList{"at 2025-03-05 09:00", "change 1", "put count abc", "change 1", "change 2"};
        QTest::newRow("a damaged date starts a new day")
            << QStringList{"at 2025-03-05 09:00", "change 1", "change 2", "put date 5.3.2025", "change 1"};
        QTest::newRow("a low count leaves the store alone, even on a new day")
            << QStringList{"at 2025-03-05 09:00", "change 1", "change 2", "at 2025-03-06 08:00", "ask 2 no",
                           "stored 2025-03-05 2 no"};
        QTest::newRow("the date changes between counting and asking")
            << QStringList{"at 2025-03-05 23:59", "change 1", "change 2", "change 3", "at 2025-03-06 00:01",
                           "ask 3 yes", "stored 2025-03-06 0 yes", "change 1", "change 2", "change 3", "ask 3 no"};
    }
    void day_count()
    {
        QFETCH(QStringList, steps);
        for (const QString& step : steps) {
            const QStringList w = step.split(' ');
            const QString& op = w[0];
            if (op == "at") {
                set_clock_for_tests(QDateTime::fromString(w[1] + " " + w[2], "yyyy-MM-dd HH:mm"));
                QVERIFY2(clock_now().isValid(), qPrintable(step));
            } else if (op == "change") {
                QVERIFY2(backup_reminder::record_change() == w[1].toInt(), qPrintable(step));
            } else if (op == "ask") {
                QVERIFY2(backup_reminder::should_prompt(w[1].toInt()) == (w[2] == "yes"), qPrintable(step));
            } else if (op == "restart") {
                reset_runtime_paths_for_tests();
            } else if (op == "put") {
                app_settings()->setValue("backup_nudge/" + w[1], w[2]);
            } else if (op == "stored") {
                const auto s = app_settings();
                QVERIFY2(s->value(backup_reminder::KEY_DATE).toString() == w[1], qPrintable(step));
                QVERIFY2(s->value(backup_reminder::KEY_COUNT).toString() == w[2], qPrintable(step));
                QVERIFY2((s->value(backup_reminder::KEY_PROMPTED).toString() == "true") == (w[3] == "yes"),
                         qPrintable(step));
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        // The store is the data folder's own file, so a moved data folder takes the count along.
        QVERIFY(QFileInfo(data_ + "/app.ini").isFile());
    }
};

VNK_TEST_MAIN(TestBackupReminder)
#include "tst_backup_reminder.moc"
