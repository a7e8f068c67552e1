#include <QtTest>
#include <clocale>

#include "base/clock.h"
#include "platform/crash_log.h"
#include "platform/runtime_paths.h"
#include "platform/startup_env.h"
#include "support/file_helpers.h"
#include "support/test_env.h"

using vnk_test::read_file;
using vnk_test::write_file;

// Crash log files and texts, the debug switch, the text environment and the resource paths.
class TestCrashLog : public QObject {
    Q_OBJECT

    QString root_;
    QString data_;
    QString systmp_;

    QStringList logs_in(const QString& dir)
    {
        return QDir(dir).entryList({QStringLiteral("startup_error_*.log")}, QDir::Files, QDir::Name);
    }

private slots:
    void init()
    {
        root_ = vnk_test::make_temp_dir(QStringLiteral("crash"));
        data_ = root_ + "/VNKData";
        systmp_ = root_ + "/systmp";
        QDir().mkpath(systmp_);
        qputenv("TMPDIR", systmp_.toUtf8());
        qputenv("VNK_HOME", data_.toUtf8());
        reset_runtime_paths_for_tests();
        set_clock_for_tests(QDateTime(QDate(2025, 1, 31), QTime(23, 59, 59)));
    }
    void cleanup()
    {
        set_clock_for_tests({});
        qputenv("TMPDIR", vnk_test::system_temp().toUtf8());
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
        set_debug_sink_for_tests(nullptr);
    }

    // Before the window is up the box says the program cannot start; once it runs, that the
    // step just taken did not finish (the program goes on).
    void box_text_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("with log") << false << "磁盘已满" << "/d/logs/startup_error_1.log" << "Varnook 无法启动"
                                  << "程序遇到问题，无法继续。\n\n磁盘已满\n\n错误详情已记录到：\n/d/logs/startup_error_1.log";
        QTest::newRow("no log") << false << "磁盘已满" << "" << "Varnook 无法启动" << "程序遇到问题，无法继续。\n\n磁盘已满";
        QTest::newRow("empty message") << false << "" << "/x.log" << "Varnook 无法启动"
                                       << "程序遇到问题，无法继续。\n\n\n\n错误详情已记录到：\n/x.log";
        QTest::newRow("running") << true << "磁盘已满" << "/d/logs/startup_error_1.log" << "Varnook 出错了"
                                 << "程序遇到问题，刚才的操作没有完成。\n\n磁盘已满\n\n错误详情已记录到：\n/d/logs/startup_error_1.log";
    }
    void box_text()
    {
        QFETCH(bool, running);
        QFETCH(QString, message);
        QFETCH(QString, log);
        QFETCH(QString, title);
        QFETCH(QString, text);
        mark_program_running(running);
        const auto back = qScopeGuard([] { mark_program_running(false); });
        QCOMPARE(crash_box_text(message, log), text);
        QCOMPARE(crash_box_title(), title);
    }

    void report_layout()
    {
        const QString one = crash_report("std::runtime_error", "first", "  main\n  load()");
        QVERIFY(one.endsWith("  main\n  load()\nstd::runtime_error: first\n"));
        const QString two = crash_report("UserError", "second", "  save()", one);
        QVERIFY(two.startsWith(one));
        QVERIFY(two.contains("another exception occurred"));
        QVERIFY(two.endsWith("UserError: second\n"));
        // The stack is real and named, outermost first: main before the test runner.
        const QString stack = capture_stack();
        QVERIFY(stack.indexOf("main") >= 0);
        QVERIFY(stack.indexOf("main") < stack.indexOf("QTest::qRun"));
    }

    void log_in_data_folder()
    {
        const QString path = write_crash_log(crash_report("E", "boom", "  f()"));
        QCOMPARE(path, data_ + "/logs/startup_error_20250131_235959.log");
        QCOMPARE(read_file(path), QByteArray("Traceback (most recent call last):\n  f()\nE: boom\n"));
        // Laying out the data folder is part of finding the log folder.
        QVERIFY(QFileInfo(data_ + "/config").isDir());
    }

    void same_second_keeps_both_reports()
    {
        const QString first = write_crash_log("first report\n");
        const QString second = write_crash_log("second report\n");
        const QString third = write_crash_log("third report\n");
        QCOMPARE(logs_in(data_ + "/logs"),
                 QStringList({"startup_error_20250131_235959.log", "startup_error_20250131_235959_2.log",
                              "startup_error_20250131_235959_3.log"}));
        QCOMPARE(read_file(first), QByteArray("first report\n"));
        QCOMPARE(read_file(second), QByteArray("second report\n"));
        QCOMPARE(read_file(third), QByteArray("third report\n"));
    }

    void unusable_data_folder_logs_to_private_temp()
    {
        // VNK_HOME below a plain file: the data folder cannot be laid out.
        write_file(root_ + "/plain", "x");
        qputenv("VNK_HOME", (root_ + "/plain/VNKData").toUtf8());
        reset_runtime_paths_for_tests();
        const QString path = write_crash_log("report\n");
        QVERIFY(!path.isEmpty());
        QVERIFY2(path.startsWith(systmp_ + "/"), qPrintable(path));
        QCOMPARE(QFileInfo(path).dir().dirName(), QStringLiteral("logs"));
        QCOMPARE(read_file(path), QByteArray("report\n"));
        // The private folder is closed to other users.
        const QFile::Permissions p = QFileInfo(QFileInfo(QFileInfo(path).path()).path()).permissions();
        QVERIFY(!(p & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup)));
    }

    void blocked_logs_folder()
    {
        // The layout of the data folder includes "logs": a file in its place makes the layout
        // fail, and the report goes to the private temporary folder instead.
        QDir().mkpath(data_);
        write_file(data_ + "/logs", "a file where the folder belongs");
        const QString path = write_crash_log("report\n");
        QVERIFY2(path.startsWith(systmp_ + "/"), qPrintable(path));
        QCOMPARE(read_file(data_ + "/logs"), QByteArray("a file where the folder belongs"));
        // No folder to write to at all: nothing is written, nothing raised.
        write_file(systmp_ + "/VNKQuote-startup-blocked", "x");
        qputenv("TMPDIR", (systmp_ + "/VNKQuote-startup-blocked").toUtf8());
        QCOMPARE(write_crash_log("report\n"), QString());
    }

    void debug_switch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("blank before") << QByteArray(" 1") << false;
        QTest::newRow("blank after") << QByteArray("1 ") << false;
        QTest::newRow("one") << QByteArray("1") << true;
    }
    void debug_switch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        QCOMPARE(debug_flag_from(value), on);
    }

    void resource_and_config_paths()
    {
        QCOMPARE(resource_path("icon.png"), get_resource_base_dir() + "/resources/icon.png");
        QCOMPARE(config_path("settings.ini"), data_ + "/config/settings.ini");
        QVERIFY(QFileInfo(data_ + "/config").isDir());

        QStringList lines;
        set_debug_sink_for_tests([&](const QString& l) { lines.append(l); });
        write_file(root_ + "/plain2", "x");
        qputenv("VNK_HOME", (root_ + "/plain2/d").toUtf8());
        reset_runtime_paths_for_tests();
        QCOMPARE(config_path("settings.ini"), QStringLiteral("settings.ini"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith("Error in config_path: "));
    }

    void encoding_sets_chinese_locale_or_default()
    {
        // Texts in Chinese where the machine has it, else in the user's locale; numbers always
        // with the C library's "C" conventions (no decimal comma in any file).
        setup_encoding();
        const QByteArray texts = std::setlocale(LC_CTYPE, nullptr);
        QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), QByteArray("C"));
        locale_t zh = newlocale(LC_ALL_MASK, "zh_CN.UTF-8", nullptr);
        if (zh) {
            freelocale(zh);
            QCOMPARE(texts, QByteArray("zh_CN.UTF-8"));
        } else {
            QCOMPARE(texts, QByteArray(std::setlocale(LC_CTYPE, "")));
        }
    }
};

VNK_TEST_MAIN(TestCrashLog)
#include "tst_crash_log.moc"
