/*
 * Tests the log folder functions against real files in a temporary data folder: size texts,
 * listing, clearing, and the rotation of an open LogFile. init() makes a new folder for each test
 * function and points VNK_HOME at it; cleanup() takes the variable and the resolved paths away
 * again. The log folder itself is not made by init(), so a test that needs files creates it first.
 * Such a test writes files directly or through LogFile, calls list_log_files() or clear_logs(),
 * and compares the returned figures with what is left on disk.
 */
#include <QtTest>
#include <cerrno>
#include <thread>

#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "settings/log_manager.h"
#include "support/file_helpers.h"
#include "support/test_env.h"

using vnk_test::FaultGuard;
using vnk_test::read_file;
using vnk_test::write_file;

class TestLogManager : public QObject {
    Q_OBJECT
    QString home, logs;

private slots:
    void init()
    {
        home = vnk_test::make_temp_dir("data");
        logs = home + "/logs";
        qputenv("VNK_HOME", home.toUtf8());
    }
    void cleanup()
    {
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a KB") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
        // 1280 / 1024 is exactly 1.25, a true tie, and the even digit gives 1.2; 1792 / 1024 is
        // 1.75 and goes up to 1.8. Both rows are needed: rounding half up would break the first,
        // rounding half down the second.
        QTest::newRow("tie goes to even") << qint64(1280) << "1.2 KB";
        QTest::newRow("tie goes to even upward") << qint64(1792) << "1.8 KB";
        QTest::newRow("million") << qint64(1000000) << "976.6 KB";
        // The unit follows from the byte count before rounding: 1048575 / 1024 is 1023.999, which
        // prints as 1024.0 and still keeps KB.
        QTest::newRow("just below a MB stays KB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
        // The qint64 on the first factor makes the whole product 64-bit; as int it would overflow.
        // The result is 5 * 1024 = 5120 GB.
        QTest::newRow("GB is the last unit") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120.0 GB";
    }

    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(format_size(bytes), text);
    }

    void no_log_folder()
    {
        QVERIFY(list_log_files().isEmpty());
        const ClearedLogs r = clear_logs();
        QCOMPARE(r.files, 0);
        QCOMPARE(r.bytes, qint64(0));
        QCOMPARE(get_log_dir(), home + "/logs");
        // Checked last, so that neither listing, clearing nor asking for the path may have created
        // the folder.
        QVERIFY(!QFileInfo::exists(logs));
    }

    void list_and_clear_while_logging()
    {
        QDir().mkpath(logs);
        // Stays open across clear_logs(): this file has to be emptied in place, because the stream
        // goes on writing to it.
        auto engine = LogFile::open(logs + "/excel_handler.log", 1000000, 3);
        QVERIFY(engine->is_open());
        QVERIFY(engine->write("2024-01-01 10:00:00 - ExcelHandler - INFO - first"));
        write_file(logs + "/excel_handler.log.1", QByteArray(300, 'a'));
        write_file(logs + "/excel_handler.log.2", QByteArray(200, 'b'));
        write_file(logs + "/startup_error_20240101_120000.log", "crash");
        write_file(logs + "/notes.txt", "not a log");
        // A folder with a log's name; it must be neither listed nor removed.
        QDir().mkpath(logs + "/old.log");
        make_dirs(home + "/data");
        write_file(home + "/data/vnk.db", "db");
        write_file(home + "/output/a.log", "documents are never touched");

        const QList<LogFileEntry> files = list_log_files();
        QStringList names;
        qint64 total = 0;
        for (const LogFileEntry& e : files) {
            names << e.name;
            total += e.size;
            QCOMPARE(e.path, logs + "/" + e.name);
            QVERIFY(e.mtime > 1.6e9);
        }
        QCOMPARE(names, (QStringList{"excel_handler.log", "excel_handler.log.1", "excel_handler.log.2",
                                     "startup_error_20240101_120000.log"}));
        QCOMPARE(files[0].size, qint64(read_file(logs + "/excel_handler.log").size()));

        const ClearedLogs r = clear_logs();
        // The emptied open log counts like the three removed files, and the bytes are the sizes
        // listed before clearing.
        QCOMPARE(r.files, 4);
        QCOMPARE(r.bytes, total);
        QVERIFY(QFile::exists(logs + "/excel_handler.log"));
        QCOMPARE(QFileInfo(logs + "/excel_handler.log").size(), qint64(0));
        QVERIFY(!QFile::exists(logs + "/excel_handler.log.1"));
        QVERIFY(!QFile::exists(logs + "/excel_handler.log.2"));
        QVERIFY(!QFile::exists(logs + "/startup_error_20240101_120000.log"));
        QVERIFY(QFileInfo(logs + "/old.log").isDir());
        QVERIFY(QFile::exists(logs + "/notes.txt"));
        QVERIFY(QFile::exists(home + "/data/vnk.db"));
        QVERIFY(QFile::exists(home + "/output/a.log"));
        // the engine's next record is the first line of the same file
        QVERIFY(engine->write("second"));
        QCOMPARE(read_file(logs + "/excel_handler.log"), QByteArray("second\n"));
    }

    void only_really_cleared_files_count()
    {
        QDir().mkpath(logs);
        write_file(logs + "/a.log", "aaaa");
        write_file(logs + "/locked.log", "held by another program");
        auto closed = LogFile::open(logs + "/closed.log");
        closed->write("kept");
        closed->close();   // still known, but without an open stream
        auto failing = LogFile::open(logs + "/failing.log");
        failing->write("cannot be emptied");
        write_file(logs + "/z.log", "zz");

        // The hook returns an errno to make an operation fail and 0 to let it through. It is set
        // after the files are written, since a Write fault on failing.log would also hit the
        // setup.
        FaultGuard g([](FileOp op, const QString& p) {
            if (op == FileOp::Remove && p.endsWith("/locked.log"))
                return EBUSY;
            if (op == FileOp::Write && p.endsWith("/failing.log"))
                return EACCES;
            return 0;
        });
        const ClearedLogs r = clear_logs();
        // Only a.log (4 bytes) and z.log (2 bytes) went, hence 2 files and 6 bytes. z.log is last
        // by name, so a pass in name order that gave up at a failure would leave it behind.
        QCOMPARE(r.files, 2);
        QCOMPARE(r.bytes, qint64(6));
        QCOMPARE(read_file(logs + "/locked.log"), QByteArray("held by another program"));
        QCOMPARE(read_file(logs + "/closed.log"), QByteArray("kept\n"));
        QCOMPARE(read_file(logs + "/failing.log"), QByteArray("cannot be emptied\n"));
        QVERIFY(!QFile::exists(logs + "/a.log"));
        QVERIFY(!QFile::exists(logs + "/z.log"));
    }

    void rotation()
    {
        QDir().mkpath(logs);
        // Two records need 32 bytes, more than the limit of 25, so every write after the first
        // rotates. With two old files kept, records 5, 4 and 3 remain and 0 to 2 drop off the end.
        auto f = LogFile::open(logs + "/excel_handler.log", 25, 2);
        for (int i = 0; i < 6; ++i)
            QVERIFY(f->write(QStringLiteral("record-%1-xxxxxx").arg(i)));   // 16 bytes each
        QCOMPARE(read_file(logs + "/excel_handler.log"), QByteArray("record-5-xxxxxx\n"));
        QCOMPARE(read_file(logs + "/excel_handler.log.1"), QByteArray("record-4-xxxxxx\n"));
        QCOMPARE(read_file(logs + "/excel_handler.log.2"), QByteArray("record-3-xxxxxx\n"));
        QVERIFY(!QFile::exists(logs + "/excel_handler.log.3"));
    }

    void clearing_never_cuts_a_record()
    {
        QDir().mkpath(logs);
        auto f = LogFile::open(logs + "/excel_handler.log");
        const QString record = QString("record ").repeated(40);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop)
                f->write(record);
        });
        for (int i = 0; i < 200; ++i)
            clear_logs();
        stop = true;
        // Joined before the checks: a failing QCOMPARE returns from the function, and destroying a
        // thread that is still joinable ends the program.
        writer.join();
        const QList<QByteArray> lines = read_file(logs + "/excel_handler.log").split('\n');
        // split() gives one element more than there are newlines, so the last one is left to the
        // check below. It is empty when the file ends with a whole record, and also when the file
        // is empty.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QCOMPARE(lines[i], record.toUtf8());
        QVERIFY(lines.last().isEmpty());
    }
};

VNK_TEST_MAIN(TestLogManager)
#include "tst_log_manager.moc"
