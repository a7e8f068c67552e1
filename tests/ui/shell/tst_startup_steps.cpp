// The start-up routine's own steps where things go wrong: a damaged data file stops start-up
// with a box that names the file and the newest snapshot, and a main window that cannot be built
// (whatever was thrown) closes the splash, says so in Chinese and ends start-up.
#include <QFuture>
#include <QLabel>
#include <QProcess>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/trade_fixture.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/help/eula_text.h"
#include "ui/shell/startup_steps.h"

namespace {

// Gives a file the modification time `seconds` ago.
void set_age(const QString& path, int seconds)
{
    // ReadWrite keeps the contents, where WriteOnly alone would truncate the file. The file must
    // be open for setFileTime to work.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

// Bytes that are no database at all, as a disk fault or a wrong copy leaves them.
QByteArray random_bytes(int n)
{
    QByteArray out(n, '\0');
    // A xorshift generator with a fixed start value gives the same bytes on each run, so a failure
    // can be repeated. The start value must not be zero, or every byte would stay zero.
    quint32 x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

// Copies of the box's texts, since the box itself may be gone by the time the test compares them.
struct ShownBox {
    QString title;
    QString text;
    QString detail;
};

// Reads and closes the next modal message box as soon as it is up.
void close_next_box(ShownBox& seen)
{
    // The timer fires once an event loop runs, which is the box's own loop while the caller is
    // blocked in it. Call this before the code that opens the box, and keep `seen` alive until
    // then, as it is captured by reference.
    QTimer::singleShot(0, [&seen] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        seen = {box->windowTitle(), box->text(), box->detailedText()};
        // Ends the box's modal loop, so that the blocked call under test can return.
        box->done(0);
    });
}

}  // namespace

// Runs the start-up steps against a data folder that init builds anew for each case, with a
// settings file and a database holding one customer. The damage cases overwrite that database and
// read the reported box through ScriptedPrompt, while the other build failures open a real message
// box that close_next_box reads and closes. The sweep is tested twice: as a function on files of
// chosen ages, and by starting the real program on the data folder.
class TestStartupSteps : public QObject {
    Q_OBJECT

    QString data_;
    QString backups_;
    QString db_;

private slots:
    void init()
    {
        data_ = vnk_test::make_data_folder();
        // Comes after the folder is made, so that the paths looked up from here on belong to this
        // case and not to the one before.
        reset_runtime_paths_for_tests();
        backups_ = vnk_test::make_temp_dir("backups");
        // Snapshots taken without a folder argument go to the folder named here, and the damage
        // box must name the same one.
        vnk_test::write_file(data_ + "/config/settings.ini", QStringLiteral("[backup]\ndir=%1\n").arg(backups_).toUtf8());
        db_ = vnk_test::db_path_of(data_);
        // The manager is local to init and is destroyed before the test removes or overwrites the
        // database file.
        SQLiteManager store(data_);
        vnk_test::add_customer(store, QStringLiteral("张三五金"));
    }
    void cleanup()
    {
        // The environment variable and the resolved paths belong to the whole process and would
        // otherwise carry over into the next case.
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    void a_sound_or_missing_file_passes()
    {
        ScriptedPrompt p;
        QVERIFY(ensure_database_readable());
        // A missing database is not damage: the check passes without a box.
        QVERIFY(QFile::remove(db_));
        QVERIFY(ensure_database_readable());
        QVERIFY(!QFileInfo::exists(db_));   // the gate creates nothing
        QVERIFY(p.asked().isEmpty());
    }

    void a_damaged_file_stops_start_up_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("snapshot");
        QTest::newRow("random bytes, with a snapshot") << "random" << true;
        QTest::newRow("random bytes, no snapshot yet") << "random" << false;
        QTest::newRow("table list destroyed") << "pages" << true;
    }
    void a_damaged_file_stops_start_up()
    {
        QFETCH(QString, damage);
        QFETCH(bool, snapshot);
        std::optional<SnapshotItem> newest;
        // The snapshot has to be taken while the database is still sound. It is the only one in
        // the new backup folder, so first() is also the newest.
        if (snapshot) {
            QVERIFY(BackupService().create_snapshot().has_value());
            newest = BackupService().list_items().first();
        }
        QByteArray bytes = vnk_test::read_file(db_);
        // A SQLite file begins with a 100-byte header. Random bytes throughout destroy it, and
        // SQLite reports that the file is not a database. The other damage keeps bytes 0 to 99 and
        // replaces 100 to 3999, so the file still looks like SQLite but its table list is
        // malformed. Both keep the file's size.
        if (damage == "random")
            bytes = random_bytes(bytes.size());
        else
            bytes.replace(100, 3900, random_bytes(3900));   // the header stays, the first page goes
        QFile f(db_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();

        ScriptedPrompt p;
        vnk_test::ExpectedWarnings expected({"数据文件损坏"});
        QVERIFY(!ensure_database_readable());
        QCOMPARE(vnk_test::read_file(db_), bytes);   // nothing was written to it
        QCOMPARE(p.asked().size(), 1);
        const ScriptedPrompt::Asked box = p.asked().first();
        QCOMPARE(box.title, QStringLiteral("数据文件已损坏"));
        QCOMPARE(box.icon, Prompt::Icon::Critical);
        QVERIFY2(box.text.startsWith(QStringLiteral("数据文件已经损坏，程序读不出里面的内容，所以没有继续启动。")),
                 qPrintable(box.text));
        QVERIFY(box.text.contains(QStringLiteral("损坏的文件：") + QDir::toNativeSeparators(db_)));
        QVERIFY(box.text.contains(QStringLiteral("备份都放在：") + QDir::toNativeSeparators(backups_)));
        // With a snapshot, the box gives its time, its path on the next line and the way to
        // restore it. Without one, it says that no snapshot with a database exists yet.
        if (newest) {
            QVERIFY(box.text.contains(QStringLiteral("最近的一份备份：%1\n%2")
                                          .arg(newest->created_at, QDir::toNativeSeparators(newest->path))));
            QVERIFY(box.text.contains(QStringLiteral("恢复办法")));
        } else {
            QVERIFY(box.text.contains(QStringLiteral("备份文件夹里还没有带数据库的备份。")));
        }
        // The database's own words are in the log, not in the box.
        QCOMPARE(expected.count("数据文件损坏", QtCriticalMsg), 1);
        // Exactly one report is expected, and the box must end with its path. The size check also
        // makes first() valid below.
        const QStringList logs = QDir(data_ + "/logs").entryList({"startup_error_*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QVERIFY(box.text.endsWith(QStringLiteral("技术细节已记录到：")
                                  + QDir::toNativeSeparators(data_ + "/logs/" + logs.first())));
        const QString report = QString::fromUtf8(vnk_test::read_file(data_ + "/logs/" + logs.first()));
        // SQLite's own wording differs with the damage, so this also shows that each row reached
        // the failure it was meant to.
        QVERIFY2(report.contains(damage == "random" ? "file is not a database" : "malformed"), qPrintable(report));
        QVERIFY(!box.text.contains("malformed") && !box.text.contains("not a database"));
    }

    void damage_found_while_the_window_is_built()
    {
        QLabel splash("splash");
        splash.show();
        ScriptedPrompt p;
        vnk_test::ExpectedWarnings expected({"数据文件损坏"});
        // Damage that surfaces only while the window is built gets the same box title as the check
        // before it. 26 is SQLite's code for a file that is not a database, 11 the one for a
        // malformed database.
        QVERIFY(!build_or_report([] { throw SqlError(26, 26, "file is not a database"); }, &splash));
        QVERIFY(splash.isHidden());
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked().first().title, QStringLiteral("数据文件已损坏"));
        // also when another error carries it as its cause
        QVERIFY(is_damaged_database_error(std::make_exception_ptr(SqlError(11, 11, "database disk image is malformed"))));
        try {
            try {
                throw SqlError(11, 11, "database disk image is malformed");
            } catch (...) {
                // Called inside the handler, where the SqlError is still the current exception.
                // The outer handler then receives the prefixed error, and the damage must be
                // recognised through it.
                rethrow_with_prefix(QStringLiteral("读取客户失败："));
            }
        } catch (...) {
            QVERIFY(is_damaged_database_error(std::current_exception()));
        }
        // A locked database is a passing state, not damage, and must not lead to advice to restore
        // a snapshot.
        QVERIFY(!is_damaged_database_error(std::make_exception_ptr(SqlError(5, 5, "database is locked"))));
        // A thrown value that is no standard exception must give a plain false.
        QVERIFY(!is_damaged_database_error(std::make_exception_ptr(42)));
    }

    // A UserError puts its own message under the heading line. A thrown int carries no message, so
    // a general sentence takes its place.
    void any_other_failure_closes_the_splash_and_says_so_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("an error of the program") << 0 << "主窗口创建失败:\n客户页加载失败";
        QTest::newRow("something that is no standard error") << 1 << "主窗口创建失败:\n发生了无法识别的错误";
    }
    void any_other_failure_closes_the_splash_and_says_so()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QLabel splash("splash");
        // Stay-on-top like the real splash: left visible, such a window could cover the message
        // box.
        splash.setWindowFlag(Qt::WindowStaysOnTopHint);
        splash.show();
        ShownBox seen;
        // Must be set up first, because build_or_report does not return until the box is closed.
        close_next_box(seen);
        const bool built = build_or_report(
            [kind] {
                if (kind == 0)
                    throw UserError(QStringLiteral("客户页加载失败"));
                throw 42;
            },
            &splash);
        QVERIFY(!built);
        QVERIFY(splash.isHidden());
        QCOMPARE(seen.title, QStringLiteral("Varnook 启动失败"));
        QCOMPARE(seen.text, text);
        // The details name the type thrown, which for the int is the only trace of what happened.
        QVERIFY2(seen.detail.contains(kind == 0 ? "UserError: 客户页加载失败" : "int"), qPrintable(seen.detail));
    }

    // Working files that writes cut short by a killed process left: those from before this
    // process locked the folder go, by the folder's clock; without a lock file only long idle ones.
    void leftovers_of_killed_writes_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("lock_age");   // seconds before now the lock was taken
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QStringList>("kept");
        const QStringList old{"data/.AbC123.vnk.db.tmp", "config/.QwErTy.settings.ini.tmp"};
        // The lock is 60 seconds old. The files aged 120 and 3600 seconds are older and go, while
        // the one aged 30 was written after the lock and stays. notes.tmp is old enough but lacks
        // the leading dot and six-character part of a working file's name, so it stays in each
        // row.
        QTest::newRow("locked a minute ago")
            << true << 60 << old << QStringList{"data/.Fresh1.x.pdf.tmp", "data/notes.tmp"};
        // With a lock taken just now, the file aged 30 seconds also comes from before it and goes.
        QTest::newRow("locked just now") << true << 0 << (old + QStringList{"data/.Fresh1.x.pdf.tmp"})
                                         << QStringList{"data/notes.tmp"};
        // Without a lock there is no start time to compare with: the file idle for 3600 seconds
        // goes, the one idle for 120 stays.
        QTest::newRow("no lock file") << false << 0 << QStringList{"config/.QwErTy.settings.ini.tmp"}
                                      << QStringList{"data/.AbC123.vnk.db.tmp", "data/.Fresh1.x.pdf.tmp", "data/notes.tmp"};
    }
    void leftovers_of_killed_writes()
    {
        QFETCH(bool, locked);
        QFETCH(int, lock_age);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, kept);
        const QString base = vnk_test::make_temp_dir("sweep");
        const QList<std::pair<QString, int>> planted{{"data/.AbC123.vnk.db.tmp", 120},
                                                     {"config/.QwErTy.settings.ini.tmp", 3600},
                                                     {"data/.Fresh1.x.pdf.tmp", 30},
                                                     {"data/notes.tmp", 3600}};
        for (const auto& [name, age] : planted) {
            vnk_test::write_file(base + '/' + name, "half written");
            // Set after writing, since the write itself stamps the file with the current time.
            set_age(base + '/' + name, age);
        }
        if (locked) {
            vnk_test::write_file(base + "/.vnk.lock", "1\nvarnook\n");
            // The lock file's modification time stands for the moment the lock was taken.
            set_age(base + "/.vnk.lock", lock_age);
        }
        QFuture<int> sweep = start_leftover_sweep(base);
        sweep.waitForFinished();
        // The sweep runs in the background and returns how many files it removed, so a match here
        // means nothing beyond the expected ones was counted.
        QCOMPARE(sweep.result(), gone.size());
        for (const QString& name : gone)
            QVERIFY2(!QFileInfo::exists(base + '/' + name), qPrintable(name));
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(base + '/' + name), qPrintable(name));
    }

    // The real program clears them when it starts on a data folder.
    void the_program_sweeps_at_start()
    {
        // Records the current agreement version as accepted, so that the program does not stop to
        // ask for it.
        vnk_test::write_file(data_ + "/app.ini", QByteArray("[eula]\nversion=") + EULA_VERSION + "\naccepted_at=2026-01-01T00:00:00\n");
        const QString leftover = data_ + "/.Kill9x.vnk.db.tmp";
        const QString deeper = data_ + "/config/.Kill9y.settings.ini.tmp";
        const QString other = data_ + "/config/mine.tmp";
        // No ages are set here: the files are written before the program starts and takes its
        // lock, which is enough to make them leftovers. mine.tmp lacks the working-file name and
        // must survive.
        for (const QString& path : {leftover, deeper, other})
            vnk_test::write_file(path, QByteArray(4096, 'x'));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set only in the child's environment, so that the program opens this case's folder.
        env.insert("VNK_HOME", data_);
        program.setProcessEnvironment(env);
        program.start(vnk_test::bin_dir() + QStringLiteral("/varnook"), {});
        QVERIFY(program.waitForStarted());
        // Polls for up to 30 seconds, because the sweep happens at some point after the process
        // has started.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(leftover) && !QFileInfo::exists(deeper), 30000);
        QVERIFY(QFileInfo::exists(other));
        // The program would go on running by itself. Waiting for its end keeps it from using the
        // data folder after the test.
        program.kill();
        QVERIFY(program.waitForFinished(10000));
    }

    // On success the splash is left visible, so closing it remains the caller's task.
    void a_window_that_builds_passes()
    {
        QLabel splash("splash");
        splash.show();
        bool ran = false;
        QVERIFY(build_or_report([&] { ran = true; }, &splash));
        QVERIFY(ran);
        QVERIFY(splash.isVisible());
    }
};

VNK_WIDGET_TEST_MAIN(TestStartupSteps)
#include "tst_startup_steps.moc"
