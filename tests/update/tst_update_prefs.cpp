// The automatic-check preferences and the decisions taken from them.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include "base/clock.h"
#include "platform/runtime_paths.h"
#include "settings/app_settings.h"
#include "support/test_env.h"
#include "update/update_prefs.h"

#include "update_test_util.h"

using namespace update;

namespace {
// Reads the text under a key straight from the store, past the typed getters, so a test sees what
// a setter really wrote. A missing key also reads as empty text, so only contains() can tell a key
// stored empty from an absent one.
QString stored(const char* key) { return app_settings()->value(QLatin1String(key)).toString(); }
// Builds the moment from local calendar parts, so the expected wordings hold in whatever time zone
// the tests run.
double local_seconds(int y, int m, int d, int h, int min, int s = 0)
{
    return double(QDateTime(QDate(y, m, d), QTime(h, min, s)).toSecsSinceEpoch());
}
}  // namespace

class TestUpdatePrefs : public QObject {
    Q_OBJECT

    QString home_;

private slots:
    void init()
    {
        // A new folder for each test and each data row keeps one row's settings out of the next.
        // The variable is set before the reset, so that paths looked up afterwards lead to this
        // folder.
        home_ = vnk_test::make_temp_dir(QStringLiteral("data"));
        qputenv("VNK_HOME", home_.toUtf8());
        reset_runtime_paths_for_tests();
    }
    void cleanup()
    {
        // Ends the fixed clock that some tests set; left in place, it would freeze the time for
        // the tests that follow.
        set_clock_for_tests({});
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    void empty_store_and_no_store()
    {
        // The second pass writes values that differ from the defaults into a store that cannot be
        // had. The same checks then prove that such writes are dropped without an error and that
        // the getters fall back.
        for (const bool usable : {true, false}) {
            if (!usable) {
                qputenv("VNK_HOME", "/proc/vnk-no-such-folder");   // app_settings() cannot be had
                reset_runtime_paths_for_tests();
                set_auto_check_enabled(false);
                set_last_check_at(1000);
                set_skip_version("2.0.28");
                set_notified_version("2.0.28");
            }
            QVERIFY(auto_check_enabled());
            QCOMPARE(last_check_at(), 0.0);
            QCOMPARE(skip_version(), QString());
            QCOMPARE(notified_version(), QString());
            // A time of 0 means never checked, so a check is due although 12345 s is far less than
            // the 86400 s of a day.
            QVERIFY(should_auto_check(last_check_at(), 12345));
            QCOMPARE(format_last_check(last_check_at()), QStringLiteral("从未检查"));
        }
    }

    void switch_values_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("TRUE") << QVariant("TRUE") << true;
        QTest::newRow("On") << QVariant("On") << true;
        QTest::newRow("1") << QVariant("1") << true;
        QTest::newRow("yes with blanks") << QVariant(" yes ") << true;
        // Empty text counts as no value and gives the default, on. Blanks alone do count as a
        // value, and one that switches the check off.
        QTest::newRow("empty text") << QVariant("") << true;
        QTest::newRow("blanks only") << QVariant("   ") << false;
        QTest::newRow("false") << QVariant("false") << false;
        QTest::newRow("0") << QVariant("0") << false;
        QTest::newRow("no") << QVariant("no") << false;
        QTest::newRow("off") << QVariant("off") << false;
        QTest::newRow("disabled") << QVariant("disabled") << false;
    }
    void switch_values()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, on);
        // Written past the setter, the way a hand-edited file could hold it; the getter and the
        // bare conversion must agree on the result.
        app_settings()->setValue(KEY_AUTO, value);
        QCOMPARE(auto_check_enabled(), on);
        QCOMPARE(_as_bool(value), on);
    }

    void switch_written_as_boolean()
    {
        // An invalid QVariant stands for a missing key and yields the fallback, which is true
        // unless the caller passes another.
        QCOMPARE(_as_bool(QVariant()), true);
        QCOMPARE(_as_bool(QVariant(), false), false);
        QCOMPARE(_as_bool(QVariant(false)), false);
        set_auto_check_enabled(false);
        QVERIFY(!auto_check_enabled());
        // QSettings objects on one file can share their values in memory, so this read alone does
        // not prove that anything reached the disk. The raw bytes read below do, and they fix the
        // section and key layout too.
        QSettings ini(home_ + "/app.ini", QSettings::IniFormat);
        QCOMPARE(ini.value("update/auto_check").toString(), QStringLiteral("false"));
        QFile file(home_ + "/app.ini");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("[update]\nauto_check=false"));
        set_auto_check_enabled(true);
        QVERIFY(auto_check_enabled());
    }

    void last_check_values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::newRow("not a number") << "abc" << 0.0;
        QTest::newRow("exponent") << "1.5e3" << 1500.0;
        QTest::newRow("empty") << "" << 0.0;
        // Qt parses "nan" and "inf" as valid numbers, so a successful conversion is not enough:
        // the value must also be finite.
        QTest::newRow("not finite") << "nan" << 0.0;
        QTest::newRow("infinite") << "inf" << 0.0;
        QTest::newRow("whole seconds") << "1765000000" << 1765000000.0;
    }
    void last_check_values()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        app_settings()->setValue(KEY_LAST, text);
        QCOMPARE(last_check_at(), seconds);
    }

    void last_check_written_in_whole_seconds()
    {
        set_last_check_at(59.6);
        QCOMPARE(stored(KEY_LAST), QStringLiteral("60"));
        set_last_check_at(59.4);
        QCOMPARE(stored(KEY_LAST), QStringLiteral("59"));
        set_last_check_at(60.5);   // ties to even
        QCOMPARE(stored(KEY_LAST), QStringLiteral("60"));
        // Without an argument the time comes from the program clock with its milliseconds:
        // 1765432100.7 rounds up to 1765432101.
        set_clock_for_tests(QDateTime::fromSecsSinceEpoch(1765432100).addMSecs(700));
        set_last_check_at();
        QCOMPARE(stored(KEY_LAST), QStringLiteral("1765432101"));
    }

    void versions_stored_trimmed()
    {
        set_skip_version("  2.0.28 ");
        QCOMPARE(skip_version(), QStringLiteral("2.0.28"));
        QCOMPARE(stored(KEY_SKIP), QStringLiteral("2.0.28"));
        set_skip_version(QString());
        QCOMPARE(stored(KEY_SKIP), QString());
        QVERIFY(app_settings()->contains(KEY_SKIP));   // stored empty, never removed
        set_notified_version(" 2.0.29\t");
        QCOMPARE(notified_version(), QStringLiteral("2.0.29"));
    }

    void due_data()
    {
        QTest::addColumn<double>("last");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("hours");
        QTest::addColumn<bool>("due");
        // The limit is inclusive: 24 hours are 86400 s, so 86399 s is too soon and 86400 s is due.
        QTest::newRow("one second short") << 1000.0 << 1000.0 + 86399 << 24.0 << false;
        QTest::newRow("exactly a day") << 1000.0 << 1000.0 + 86400 << 24.0 << true;
        // A record later than now is due at once; otherwise a clock set back would block checks
        // until it caught up.
        QTest::newRow("clock set back") << 1000.0 << 999.0 << 24.0 << true;
        QTest::newRow("never checked") << 0.0 << 5.0 << 24.0 << true;
        QTest::newRow("negative record") << -50.0 << 5.0 << 24.0 << true;
        QTest::newRow("hourly interval") << 1000.0 << 4600.0 << 1.0 << true;
        QTest::newRow("hourly, too soon") << 1000.0 << 4599.0 << 1.0 << false;
    }
    void due()
    {
        QFETCH(double, last);
        QFETCH(double, now);
        QFETCH(double, hours);
        QFETCH(bool, due);
        QCOMPARE(should_auto_check(last, now, hours), due);
    }

    void badge_and_toast_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("skipped");
        QTest::addColumn<QString>("notified");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<bool>("toast");
        QTest::newRow("newer, nothing recorded") << "2.0.28" << "" << "" << true << true;
        QTest::newRow("skipped, with blanks") << "2.0.28" << " 2.0.28 " << "" << false << false;
        QTest::newRow("an older version skipped") << "2.0.28" << "2.0.27" << "" << true << true;
        // A skip covers just the version it names: neither an older nor a later skipped version
        // hides 2.0.28.
        QTest::newRow("a later version skipped") << "2.0.28" << "2.0.29" << "" << true << true;
        QTest::newRow("skip compared as text") << "2.0.28" << "v2.0.28" << "" << true << true;
        // The announced version silences the toast alone; the badge stays until the version is
        // skipped or no longer newer.
        QTest::newRow("already announced") << "2.0.28" << "" << "2.0.28" << true << false;
        QTest::newRow("another announced") << "2.0.28" << "" << "2.0.27" << true << true;
        QTest::newRow("skipped, never announced") << "2.0.28" << "2.0.28" << "2.0.27" << false << false;
        QTest::newRow("not newer") << "2.0.27" << "" << "" << false << false;
    }
    void badge_and_toast()
    {
        QFETCH(QString, latest);
        QFETCH(QString, skipped);
        QFETCH(QString, notified);
        QFETCH(bool, badge);
        QFETCH(bool, toast);
        // The first text is the running version, so each row is judged against 2.0.27, and the
        // last row offers that same version.
        const UpdateInfo info = info_of("2.0.27", latest);
        QCOMPARE(needs_badge(info, skipped), badge);
        // needs_toast takes the announced version before the skipped one, the reverse of the
        // columns. Both are strings, so a swap would still compile.
        QCOMPARE(needs_toast(info, notified, skipped), toast);
        QVERIFY(!needs_badge(std::nullopt, skipped));
        QVERIFY(!needs_toast(std::nullopt, notified, skipped));
    }

    void last_check_wording_data()
    {
        QTest::addColumn<double>("when");
        QTest::addColumn<double>("now");
        QTest::addColumn<QString>("text");
        const double noon = local_seconds(2026, 11, 9, 12, 0);
        QTest::newRow("earlier today") << local_seconds(2026, 11, 9, 9, 12) << noon << "今天 09:12";
        // The calendar day decides here, so a moment ten hours ahead still reads as today.
        QTest::newRow("later today") << local_seconds(2026, 11, 9, 22, 5) << noon << "今天 22:05";
        QTest::newRow("last night") << local_seconds(2026, 11, 8, 23, 40) << local_seconds(2026, 11, 9, 8, 0)
                                    << "昨天 23:40";
        // The date is yesterday's, but 36 hours have passed: "昨天" needs the previous date and less
        // than 24 hours, as in the row above with 8 h 20 min.
        QTest::newRow("36 hours") << local_seconds(2026, 11, 8, 8, 0) << local_seconds(2026, 11, 9, 20, 0) << "1 天前";
        QTest::newRow("exactly a day") << noon - 86400 << noon << "1 天前";
        // Whole days are cut off, not rounded: 6.9 gives 6. From 7 days on, the full date is
        // shown.
        QTest::newRow("6.9 days") << noon - 6.9 * 86400 << noon << "6 天前";
        QTest::newRow("exactly a week") << noon - 7 * 86400 << noon << "2026-11-02 12:00";
        QTest::newRow("two days ahead") << noon + 2 * 86400 << noon << "2026-11-11 12:00";
        // Only 20 minutes apart, yet the date changed, so it is yesterday even though the year
        // differs.
        QTest::newRow("across a new year") << local_seconds(2026, 12, 31, 23, 50) << local_seconds(2027, 1, 1, 0, 10)
                                           << "昨天 23:50";
        QTest::newRow("never") << 0.0 << noon << "从未检查";
        QTest::newRow("negative") << -5.0 << noon << "从未检查";
        // 1e300 fits no 64-bit count of seconds, so it is worded like a missing record.
        QTest::newRow("beyond any calendar") << 1e300 << noon << "从未检查";
    }
    void last_check_wording()
    {
        QFETCH(double, when);
        QFETCH(double, now);
        QFETCH(QString, text);
        QCOMPARE(format_last_check(when, now), text);
    }

    void wording_uses_the_program_clock()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 11, 9), QTime(12, 0)));
        // With no second argument, now comes from the program clock; the system clock would give
        // "今天" only on that one date.
        QCOMPARE(format_last_check(local_seconds(2026, 11, 9, 7, 30)), QStringLiteral("今天 07:30"));
    }
};

// The .moc include below is needed because the Q_OBJECT class sits in a .cpp file; without it the
// meta-object code is not linked.
VNK_TEST_MAIN(TestUpdatePrefs)
#include "tst_update_prefs.moc"
