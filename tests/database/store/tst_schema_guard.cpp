/*
 * Checks how a database file is judged by its schema version before the program uses it, and that
 * judging leaves the file as it was. inspect() yields a version, a status and the creating
 * release; ensure_schema_compatible() lets start-up go on or, for a file that is too new, asks the
 * user and refuses. The tests run both on real files and compare the bytes before and after.
 * Prompts, the folder opener and the log are captured, so the start-up test runs without a
 * desktop.
 */
#include <QtTest>

#include "base/version.h"
#include "database/store/schema_guard.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"

using vnk_test::run_sql;

namespace {

// A missing file, or one that cannot be opened, gives empty bytes. Rows without a database can
// therefore use the same before and after comparison, which also shows that no content appeared.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestSchemaGuard : public QObject {
    Q_OBJECT
private slots:
    // Version 1 is the supported one: 0 is pending, 1 is ok, 2 and 3 are too new. A missing file
    // also reports version 0, so callers have to look at the status to tell it from an old
    // database.
    void inspection_data()
    {
        // "" : no file; "<dir>": a folder; "<noise>": random bytes; "<name>.db": a copy of that file
        // of another release; else SQL run on a new file.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("created_by");
        QTest::newRow("no file") << "" << 0 << "missing" << "";
        QTest::newRow("a folder") << "<dir>" << 0 << "missing" << "";
        QTest::newRow("random bytes") << "<noise>" << 0 << "pending" << "";
        QTest::newRow("older file") << "older_release.db" << 0 << "pending" << "";
        QTest::newRow("current")
            << "CREATE TABLE db_meta (key TEXT PRIMARY KEY, value TEXT); INSERT INTO db_meta VALUES ('app_version', "
               "'2.0.27'); PRAGMA user_version=1;"
            << 1 << "ok" << "2.0.27";
        QTest::newRow("newer")
            << "CREATE TABLE db_meta (key TEXT PRIMARY KEY, value TEXT); INSERT INTO db_meta VALUES ('app_version', "
               "'2.1.0'); PRAGMA user_version=3;"
            << 3 << "too_new" << "2.1.0";
        // The version alone decides the status; without the app_version row the creator is merely
        // empty.
        QTest::newRow("newer without meta row")
            << "CREATE TABLE db_meta (key TEXT PRIMARY KEY, value TEXT); PRAGMA user_version=2;" << 2 << "too_new"
            << "";
    }
    void inspection()
    {
        QFETCH(QString, setup);
        QFETCH(int, version);
        QFETCH(QString, status);
        QFETCH(QString, created_by);
        // characters that mean something in an SQLite URI must not matter
        const QString dir = vnk_test::make_temp_dir() + "/数据 #1?%20";
        // SQLite creates a database file but not the folders above it, so the folder has to exist
        // first.
        QDir().mkpath(dir);
        const QString file = dir + "/vnk.db";
        if (setup == "<dir>") {
            QDir().mkpath(file);
        } else if (setup == "<noise>") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray noise(8192, '\0');
            // A fixed formula gives the same bytes on every run. They begin 0, 138, 25, which is
            // not the header of an SQLite file, so reading the version fails and counts as 0.
            for (int i = 0; i < noise.size(); ++i)
                noise[i] = char((i * 7919) % 251);
            f.write(noise);
        } else if (setup.endsWith(".db")) {
            vnk_test::copy_fixture_database(setup, file);
        } else if (!setup.isEmpty()) {
            run_sql(file, setup);
        }
        const QByteArray before = QFileInfo(file).isFile() ? read_all(file) : QByteArray();
        // Capturing has to begin before inspect(), because the debug line checked below is logged
        // while it reads.
        vnk_test::LogCapture log;
        const SchemaInspection got = inspect(file);
        QCOMPARE(got.db_version, version);
        QCOMPARE(got.status, status);
        QCOMPARE(got.created_by, created_by);
        // The two single-value readers have to agree with inspect() on every row, including 0 and
        // an empty creator for a file that cannot be read.
        QCOMPARE(read_db_version(file), version);
        QCOMPARE(read_created_by(file), created_by);
        if (setup == "<noise>")
            QVERIFY(log.has(QtDebugMsg, "读数据库版本失败（按 0 处理）："));
        if (QFileInfo(file).isFile())
            QCOMPARE(read_all(file), before);   // the probe wrote nothing
        QVERIFY(!QFileInfo::exists(file + "-journal"));
    }

    void probe_of_a_live_database_writes_nothing()
    {
        const QString folder = vnk_test::make_data_folder();
        SQLiteManager db(folder);   // WAL file with every table
        const QByteArray before = read_all(db.db_file);
        // Lists the folder afresh on each call. Hidden files are included, and QDir sorts by name,
        // so two listings can be compared directly.
        const auto files = [&] { return QDir(QFileInfo(db.db_file).path()).entryList(QDir::Files | QDir::Hidden); };
        const QStringList files_before = files();
        // SQLite removes the log when the last connection closes. With it gone, the main file
        // holds all the data and its bytes are a fair baseline.
        QVERIFY(!files_before.contains("vnk.db-wal"));   // closed cleanly
        const SchemaInspection got = inspect(db.db_file);
        QCOMPARE(got.status, QString("ok"));
        QCOMPARE(got.created_by, QString(VERSION));
        QCOMPARE(read_all(db.db_file), before);
        QCOMPARE(files(), files_before);   // no log, no shared memory left beside it
        // while another connection is writing, the probe still answers
        db.with_conn([&](Connection& c) {
            // The read happens inside the callback, while this connection is still in use. In WAL
            // mode a reader is not blocked by a writer and sees the last committed state.
            c.execute("INSERT INTO expenses (expense_date, amount) VALUES ('2026-01-01', 1)");
            QCOMPARE(read_db_version(db.db_file), 1);
        });
    }

    // Button 0 opens the data folder and button 1 quits. No answer lets a database that is too new
    // pass; the answer only settles whether the folder is opened. The other rows pass without a
    // question, even with no database or no usable folder.
    void start_up_gate_data()
    {
        // "" no database; "<unresolvable>" no usable data folder; "<name>.db" a copy of that file of
        // another release; else SQL run on a new file.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QVariant>("answer"); // the button pressed; invalid: box closed
        QTest::addColumn<bool>("passes");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("desktop_opens");   // the file manager opens the folder
        const QString too_new = "written_by_2_1_0.db";
        QTest::newRow("too new: open the data folder") << too_new << QVariant(0) << false << true << true << true;
        QTest::newRow("too new: open, no file manager") << too_new << QVariant(0) << false << true << true << false;
        QTest::newRow("too new: quit") << too_new << QVariant(1) << false << true << false << true;
        QTest::newRow("too new: box closed") << too_new << QVariant() << false << true << false << true;
        QTest::newRow("current") << "PRAGMA user_version=1;" << QVariant() << true << false << false << true;
        QTest::newRow("older") << "unversioned_table.db" << QVariant() << true << false << false << true;
        QTest::newRow("no database yet") << "" << QVariant() << true << false << false << true;
        QTest::newRow("no usable data folder") << "<unresolvable>" << QVariant() << true << false << false << true;
    }
    void start_up_gate()
    {
        QFETCH(QString, setup);
        QFETCH(QVariant, answer);
        QFETCH(bool, passes);
        QFETCH(bool, asked);
        QFETCH(bool, opened);
        QFETCH(bool, desktop_opens);
        const QString folder = vnk_test::make_data_folder();
        const QString file = vnk_test::db_path_of(folder);
        if (setup == "<unresolvable>") {
            QFile not_a_folder(folder + "/a-file");
            QVERIFY(not_a_folder.open(QIODevice::WriteOnly));
            // VNK_HOME now names a regular file, under which no data folder can be created.
            qputenv("VNK_HOME", not_a_folder.fileName().toUtf8());
        }
        else if (setup.endsWith(".db"))
            vnk_test::copy_fixture_database(setup, file);
        else if (!setup.isEmpty())
            run_sql(file, setup);
        const QByteArray before = read_all(file);
        QStringList opened_folders;
        // Replaces the real file manager: it records the folder asked for and reports success or
        // failure as the row says.
        set_schema_gate_folder_opener([&](const QString& f) {
            opened_folders << f;
            return desktop_opens;
        });
        ScriptedPrompt prompt;
        // An invalid answer queues nothing, which stands for a closed box and also suits the rows
        // that expect no question.
        if (answer.isValid())
            prompt.answer(answer);
        vnk_test::LogCapture log;
        QCOMPARE(ensure_schema_compatible(), passes);
        // The opener refers to locals of this function, so it is removed before they go out of
        // scope.
        set_schema_gate_folder_opener({});
        // A folder the desktop could not open is told, with where it is: the program quits next.
        const bool told = opened && !desktop_opens;
        // One question plus one warning when the folder would not open: 2 for the row without a
        // file manager, 1 for quit, 0 for a current database. The question comes first and the
        // warning last, which the checks below rely on.
        QCOMPARE(prompt.asked().size(), (asked ? 1 : 0) + (told ? 1 : 0));
        if (told) {
            const auto& m = prompt.asked().last();
            QCOMPARE(m.kind, QString("message"));
            QCOMPARE(m.icon, Prompt::Icon::Warning);
            QVERIFY2(m.text.contains("打开文件夹失败") && m.text.contains(QDir::toNativeSeparators(folder + "/data")),
                     qPrintable(m.text));
        }
        if (asked) {
            const auto& q = prompt.asked().first();
            QCOMPARE(q.kind, QString("choose"));
            QCOMPARE(q.icon, Prompt::Icon::Critical);
            QCOMPARE(q.title, QString("数据由更新版本创建"));
            QCOMPARE(q.buttons, (QStringList{"打开数据文件夹", "退出"}));
            QCOMPARE(q.text, explain_too_new(2, "2.1.0", file));
            QVERIFY(log.has(QtCriticalMsg, QString("数据库结构版本过新：db=v2 app=1 path=%1").arg(file)));
        }
        // What is opened is the folder holding the database, not the data root above it.
        QCOMPARE(opened_folders, opened ? QStringList{folder + "/data"} : QStringList());
        if (setup == "<unresolvable>")
            QVERIFY(log.has(QtDebugMsg, "数据库版本预检跳过："));
        QCOMPARE(read_all(file), before);   // the gate writes nothing, whatever the answer
    }

    // Without a creator the message drops that clause, and the one-argument form still names
    // version 1 as supported. what() carries the text as UTF-8.
    void error_message()
    {
        QCOMPARE(DatabaseTooNewError(2, 1, QString("/x/vnk.db"), "2.1.0").message(),
                 QString("数据库结构版本为 v2（由 v2.1.0 创建，本程序支持到 v1）"));
        QCOMPARE(QString::fromUtf8(DatabaseTooNewError(2).what()), QString("数据库结构版本为 v2（本程序支持到 v1）"));
    }

    void explanation()
    {
        const QString path = "/home/店/VNKData/data/vnk.db";
        const QStringList with = explain_too_new(2, "2.1.0", path).split('\n');
        QCOMPARE(with.size(), 12);
        QCOMPARE(with[0], QString("这个数据目录里的数据库，是「Varnook」v2.1.0 或更新版本创建的，"));
        QCOMPARE(with[7], QString("· 装回 v2.1.0 或更新版本的安装包，数据可以直接继续用；"));
        QCOMPARE(with[9], QString("  数据库，那样会丢掉升级之后录入的内容。"));
        QCOMPARE(with[2], QString());
        QCOMPARE(with[11], "数据位置：" + QDir::toNativeSeparators(path));
        const QStringList without = explain_too_new(2, "", path).split('\n');
        QCOMPARE(without[0], QString("这个数据目录里的数据库，是「Varnook」比当前版本更新的版本创建的，"));
        QCOMPARE(without[7], QString("· 装回 比当前版本更新的版本的安装包，数据可以直接继续用；"));
        QVERIFY(!explain_too_new(2, "", path).endsWith('\n'));
    }
};

VNK_TEST_MAIN(TestSchemaGuard)
#include "tst_schema_guard.moc"
