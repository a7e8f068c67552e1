// The background watcher: its gate and schedule under a fixed clock, what it reports, and that
// closing never waits for a hanging server nor destroys a running check.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "base/clock.h"
#include "base/version.h"
#include "platform/runtime_paths.h"
#include "settings/app_settings.h"
#include "support/test_env.h"
#include "update/update_endpoints.h"
#include "update/update_prefs.h"
#include "update/update_watcher.h"

#include "manifest_server.h"

using namespace update;

namespace {
const QDateTime START(QDate(2026, 11, 9), QTime(10, 0));

double seconds(const QDateTime& t) { return double(t.toSecsSinceEpoch()); }
}  // namespace

class TestUpdateWatcher : public QObject {
    Q_OBJECT

    QString program_dir_;

    void write_manifest(const QByteArray& body)
    {
        QFile f(QDir(program_dir_).filePath("update.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body);
    }
    // Waits for the watcher's check to end (its outcome signals are queued to this thread).
    static void finish(UpdateWatcher& w, QSignalSpy& outcome)
    {
        QTRY_VERIFY_WITH_TIMEOUT(outcome.count() == 1, 20000);
        QTRY_VERIFY(!w.current_thread() || w.current_thread()->isFinished());
    }

private slots:
    void init()
    {
        qputenv("VNK_HOME", vnk_test::make_temp_dir(QStringLiteral("data")).toUtf8());
        reset_runtime_paths_for_tests();
        program_dir_ = vnk_test::make_temp_dir(QStringLiteral("program"));
        set_resource_base_dir_for_tests(program_dir_);
        set_clock_for_tests(START);
    }
    void cleanup()
    {
        set_endpoint();
        set_timeout_for_tests(0);
        set_clock_for_tests({});
        set_resource_base_dir_for_tests(std::nullopt);
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    void gate_data()
    {
        QTest::addColumn<bool>("switch_on");
        QTest::addColumn<int>("last_hours_ago");   // -1: never checked
        QTest::addColumn<bool>("allowed");
        QTest::newRow("first run") << true << -1 << true;
        QTest::newRow("23 hours ago") << true << 23 << false;
        QTest::newRow("24 hours ago") << true << 24 << true;
        QTest::newRow("clock set back") << true << -48 << true;
        QTest::newRow("switched off") << false << -1 << false;
    }
    void gate()
    {
        QFETCH(bool, switch_on);
        QFETCH(int, last_hours_ago);
        QFETCH(bool, allowed);
        set_auto_check_enabled(switch_on);
        if (last_hours_ago != -1)
            set_last_check_at(seconds(START.addSecs(-3600LL * last_hours_ago)));
        UpdateWatcher w;
        QCOMPARE(w._allowed(), allowed);
    }

    void schedule_with_a_fixed_clock()
    {
        write_manifest(R"({"version": "0.0.1"})");
        set_last_check_at(seconds(START.addSecs(-23 * 3600)));
        UpdateWatcher w;
        QVERIFY(!w.first_timer().isActive() && !w.tick_timer().isActive());
        w.start();
        QVERIFY(w.first_timer().isActive() && w.first_timer().isSingleShot());
        QCOMPARE(w.first_timer().interval(), 3000);
        QVERIFY(w.tick_timer().isActive() && !w.tick_timer().isSingleShot());
        QCOMPARE(w.tick_timer().interval(), 6 * 3600 * 1000);

        // The start-up attempt: 23 hours after the last one, nothing is read.
        w.maybe_check();
        QVERIFY(!w.current_thread());
        QCOMPARE(last_check_at(), seconds(START.addSecs(-23 * 3600)));

        // The first wake-up, 6 hours later: due, recorded before the request goes out.
        set_clock_for_tests(START.addSecs(6 * 3600));
        QSignalSpy checked(&w, &UpdateWatcher::checked);
        w.maybe_check();
        QVERIFY(w.current_thread());
        QCOMPARE(last_check_at(), seconds(START.addSecs(6 * 3600)));
        finish(w, checked);

        // The next wake-up within the day does nothing.
        set_clock_for_tests(START.addSecs(12 * 3600));
        w.maybe_check();
        QVERIFY(!w.current_thread() || w.current_thread()->isFinished());
        QCOMPARE(checked.count(), 1);
        QCOMPARE(last_check_at(), seconds(START.addSecs(6 * 3600)));
        w.stop();
        QVERIFY(!w.first_timer().isActive() && !w.tick_timer().isActive());
    }

    void switched_off_reads_nothing()
    {
        write_manifest(R"({"version": "99.0"})");
        set_auto_check_enabled(false);
        UpdateWatcher w;
        QSignalSpy checked(&w, &UpdateWatcher::checked);
        w.start();
        w.maybe_check();
        QVERIFY(!w.current_thread());
        QVERIFY(!app_settings()->contains(KEY_LAST));
        w.stop();
    }

    // What a successful check reports: `checked` always, `found` only for a newer version that
    // the user did not skip, after `checked` and with the same record.
    void outcome_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("skipped");
        QTest::addColumn<bool>("found");
        QTest::newRow("running version") << QString::fromUtf8(VERSION) << "" << false;
        QTest::newRow("older") << "0.0.1" << "" << false;
        QTest::newRow("newer, skipped") << "99.0.0" << "99.0.0" << false;
        QTest::newRow("newer, another skipped") << "99.0.0" << "98.0.0" << true;
    }
    void outcome()
    {
        QFETCH(QString, latest);
        QFETCH(QString, skipped);
        QFETCH(bool, found);
        write_manifest("{\"version\": \"" + latest.toUtf8() + "\", \"notes\": \"说明\"}");
        set_skip_version(skipped);
        UpdateWatcher w;
        QStringList order;
        QList<UpdateInfo> infos;
        connect(&w, &UpdateWatcher::checked, this, [&](const UpdateInfo& i) { order << "checked"; infos << i; });
        connect(&w, &UpdateWatcher::found, this, [&](const UpdateInfo& i) { order << "found"; infos << i; });
        QSignalSpy checked(&w, &UpdateWatcher::checked);
        w.maybe_check();
        finish(w, checked);
        QCOMPARE(order, found ? QStringList({"checked", "found"}) : QStringList({"checked"}));
        QCOMPARE(infos.first().latest, latest);
        QCOMPARE(infos.first().notes, QStringLiteral("说明"));
        QCOMPARE(infos.first(), infos.last());
    }

    void failure_stays_silent()
    {
        // Nothing configured: no local manifest, no address.
        UpdateWatcher w;
        vnk_test::ExpectedWarnings log;
        QSignalSpy failed(&w, &UpdateWatcher::failed);
        QSignalSpy checked(&w, &UpdateWatcher::checked);
        w.maybe_check();
        finish(w, failed);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("尚未配置更新地址"));
        QCOMPARE(checked.count(), 0);
        QCOMPARE(log.count("自动检查更新失败（已静默）: 尚未配置更新地址", QtInfoMsg), 1);
        QVERIFY(log.messages().isEmpty());   // no warning, nothing for the user
        // Nothing could be read, so no check ran and none is recorded: the dialog says "从未检查".
        QVERIFY(!app_settings()->contains(KEY_LAST));
        QCOMPARE(format_last_check(last_check_at()), QStringLiteral("从未检查"));

        // A manifest that can be read: that attempt is recorded, also when it fails.
        write_manifest("not json");
        QSignalSpy failed_again(&w, &UpdateWatcher::failed);
        w.maybe_check();
        finish(w, failed_again);
        QCOMPARE(last_check_at(), seconds(START));
    }

    // A server that drips a byte every 0.2 s is given up within the check's one time-out, and
    // the next due wake-up checks again.
    void dripping_server_does_not_hold_the_watcher()
    {
        ManifestServer server;
        QVERIFY(server.running());
        set_endpoint(server.url("/drip"));
        set_timeout_for_tests(600);
        UpdateWatcher w;
        QSignalSpy failed(&w, &UpdateWatcher::failed);
        w.check_now();
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() == 1, 3000);
        set_timeout_for_tests(0);
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("连不上更新服务器：等待超时")));
        QTRY_VERIFY(!w.current_thread() || w.current_thread()->isFinished());
        set_clock_for_tests(START.addSecs(24 * 3600));
        QVERIFY(w._allowed());
    }

    void hanging_request_and_stop()
    {
        ManifestServer server;
        QVERIFY(server.running());
        set_endpoint(server.url("/silent"));
        UpdateWatcher w;
        w.start();
        w.check_now();
        QPointer<UpdateCheckThread> thread = w.current_thread();
        QVERIFY(thread && thread->isRunning());

        // While it runs, neither the gate nor a direct call starts another or records a time.
        set_clock_for_tests(START.addSecs(48 * 3600));
        QVERIFY(!w._allowed());
        w.check_now();
        w.maybe_check();
        QCOMPARE(w.current_thread(), thread.data());
        QCOMPARE(last_check_at(), seconds(START));

        QElapsedTimer took;
        took.start();
        w.stop();
        qInfo("stop() during a hanging request returned after %lld ms", took.elapsed());
        // The interruption ended the request: stop did not just give up waiting.
        QVERIFY(!thread || thread->isFinished());
        QVERIFY(!w.tick_timer().isActive());
    }

    void destroyed_while_a_check_hangs()
    {
        ManifestServer server;
        QVERIFY(server.running());
        set_endpoint(server.url("/silent"));
        QPointer<UpdateCheckThread> thread;
        {
            UpdateWatcher w;
            w.check_now();
            thread = w.current_thread();
            QVERIFY(thread && thread->isRunning());
        }   // a running QThread destroyed would abort the process
        QVERIFY(!thread);
    }
};

VNK_TEST_MAIN(TestUpdateWatcher)
#include "tst_update_watcher.moc"
