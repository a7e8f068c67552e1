// The upgrade data guard: the inventory of a data folder, the marker and snapshot before an
// upgrade, and the self-check on the first start after it (an upgrade simulated end to end).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <optional>

#include "base/clock.h"
#include "base/version.h"
#include "database/store/sqlite_db.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/data_guard.h"
#include "support/backup_fixture.h"
#include "support/test_env.h"

using namespace update;

namespace {
// Runs the data guard against real folders on disk, with SQLite files and JSON records made for
// each test. The upgrade tests share one path: the fixture fills a data folder,
// pre_update_backup() writes a snapshot and a marker, the test damages something, and
// verify_after_update() reads the marker back and compares. init() points the home folder and a
// frozen clock at known values, so time stamps and whole reports can be compared as exact text.
// The helpers below set up files and tables and read the results. Fault hook, clock, environment
// variable and runtime paths are process-wide, so cleanup() puts them back after each test.
void write(const QString& path, const QByteArray& data)
{
    // QFile::open() does not create parent folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // WriteOnly empties an existing file. A failed open or a short write aborts the whole run, so
    // no test goes on with half its set-up.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A file that cannot be opened, broken JSON and a top-level list all give an empty object. A
// caller expecting an empty value therefore needs another check that the file was there.
QJsonObject read_json(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Commits only if the statement left a transaction open. The connection stays with the caller,
// which lets a test keep it open after the row is committed.
void sql_on(Connection& conn, const QString& text)
{
    conn.exec(text);
    if (conn.in_transaction())
        conn.commit();
}

// The connection lives for this call only, so the database is not held open by the test when the
// guard looks at it.
void sql(const QString& db, const QString& text)
{
    Connection conn = Connection::open(db);
    sql_on(conn, text);
}

QString query_journal_mode(const QString& db)
{
    Connection conn = Connection::open(db);
    return conn.scalar("PRAGMA journal_mode").toString();
}

QJsonObject parse(const char* text) { return QJsonDocument::fromJson(text).object(); }

// Hidden names are included and the list comes sorted by name, so two calls can be compared
// directly. A stray "-wal", "-shm" or temporary file shows up as an extra entry.
QStringList entries(const QString& dir) { return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

}  // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of a
// data-driven one, so rows do not see each other's files.
class TestDataGuard : public QObject {
    Q_OBJECT

    QString home_;
    // Derived from home_ in init(). A test that moves home_ must set this again, as
    // database_counts() does.
    QString db_;

private slots:
    void init()
    {
        home_ = vnk_test::fresh_data_folder();
        db_ = home_ + "/data/vnk.db";
        // The frozen time appears as "2026-11-09 09:05:07" in the records and as "20261109_090507"
        // in the report's restore steps.
        set_clock_for_tests(QDateTime(QDate(2026, 11, 9), QTime(9, 5, 7)));
    }
    // Runs after a failed check too, since QVERIFY and QCOMPARE just return from the test
    // function. A fault hook left behind would otherwise break the file writes of later tests.
    void cleanup()
    {
        set_file_fault_hook({});
        set_clock_for_tests({});
        qunsetenv("VNK_HOME");
        // Comes after the variable is removed, so that paths worked out from the old home are not
        // kept.
        reset_runtime_paths_for_tests();
    }

    void inventory_of_folders_and_files()
    {
        write(home_ + "/seals/a.png", "12345");
        write(home_ + "/seals/b.png", "123");
        // Files in subfolders count too: 5 + 3 + 1 bytes make the size 9, and the count is 3
        // because the folder "old" itself is not counted.
        write(home_ + "/seals/old/c.png", "1");
        QDir().mkpath(home_ + "/logos");
        // rmdir() removes only an empty folder, and it has to go before a plain file can take the
        // same name.
        QDir(home_).rmdir("templates");
        write(home_ + "/templates", "a file where a folder belongs");
        // A folder that is absent must read the same as one whose place is taken by a file: not
        // existing, count 0, size 0.
        QDir(home_ + "/output").removeRecursively();
        write(home_ + "/config/company.json", "{}");
        QFile::remove(home_ + "/config/settings.ini");
        write(home_ + "/app.ini", "[update]\n");
        QFile ini(home_ + "/app.ini");
        // ReadWrite keeps the content, where WriteOnly would cut the file to nothing and the size
        // of 9 bytes checked below would be 0. The file must be open for setFileTime() to work.
        QVERIFY(ini.open(QIODevice::ReadWrite));
        QVERIFY(ini.setFileTime(QDateTime::fromMSecsSinceEpoch(1700000059900LL), QFileDevice::FileModificationTime));
        ini.close();

        const QJsonObject inv = inventory();
        QCOMPARE(inv.value("at").toString(), QStringLiteral("2026-11-09 09:05:07"));
        QCOMPARE(inv.value("version").toString(), get_version());
        QCOMPARE(inv.value("seals").toObject(), parse(R"({"exists": true, "count": 3, "size": 9})"));
        QCOMPARE(inv.value("logos").toObject(), parse(R"({"exists": true, "count": 0, "size": 0})"));
        QCOMPARE(inv.value("templates").toObject(), parse(R"({"exists": false, "count": 0, "size": 0})"));
        QCOMPARE(inv.value("output").toObject(), parse(R"({"exists": false, "count": 0, "size": 0})"));
        const QJsonObject files = inv.value("files").toObject();
        // keys() is sorted, so this checks which files are listed and not their order. The deleted
        // settings.ini still has its entry.
        QCOMPARE(files.keys(), QStringList({"app.ini", "config/company.json", "config/settings.ini"}));
        QCOMPARE(files.value("app.ini").toObject().value("mtime").toInteger(), 1700000059);   // cut, not rounded
        QCOMPARE(files.value("app.ini").toObject().value("size").toInteger(), 9);
        QCOMPARE(files.value("config/company.json").toObject().value("exists").toBool(), true);
        // Comparing the whole object shows that a missing file carries neither size nor time.
        QCOMPARE(files.value("config/settings.ini").toObject(), parse(R"({"exists": false})"));
        // Written in the stored order: the record's own, then each part's.
        const QByteArray text = json_text(inv);
        // The order is checked in the text because QJsonObject sorts its keys and would hide it.
        // The seals/logos and templates/output checks are the telling ones, as sorting by name
        // would reverse both.
        QVERIFY(text.indexOf("\"at\"") < text.indexOf("\"version\""));
        QVERIFY(text.indexOf("\"db\"") < text.indexOf("\"files\""));
        QVERIFY(text.indexOf("\"files\"") < text.indexOf("\"seals\""));
        QVERIFY(text.indexOf("\"seals\"") < text.indexOf("\"logos\""));
        QVERIFY(text.indexOf("\"templates\"") < text.indexOf("\"output\""));
    }

    void database_counts_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("folder");   // where the data folder lies, below the temp root
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("counts");   // expected JSON
        QTest::newRow("missing") << "none" << "" << false << "{}";
        // null and 0 differ: the dropped bills table cannot be read and gives null, while
        // documents is readable and empty.
        QTest::newRow("no bills table") << "no-bills" << "" << true
                                        << R"({"customers": 3, "products": 4, "bills": null, "documents": 0})";
        // The file is there, so exists stays true, but none of the four tables can be counted.
        QTest::newRow("not a database") << "garbage" << "" << true
                                        << R"({"customers": null, "products": null, "bills": null, "documents": null})";
        QTest::newRow("closed cleanly") << "filled" << "" << true
                                        << R"({"customers": 3, "products": 4, "bills": 5, "documents": 0})";
        // "#" and "%" have special meaning in a SQLite URI file name, so a path put into one
        // unescaped would lead to another file.
        QTest::newRow("odd characters in the path") << "filled" << "店#1 100%" << true
                                                    << R"({"customers": 3, "products": 4, "bills": 5, "documents": 0})";
        // Another program has it open, a row still in its log: counted.
        QTest::newRow("rows in the log") << "in-log" << "" << true
                                         << R"({"customers": 4, "products": 4, "bills": 5, "documents": 0})";
    }
    void database_counts()
    {
        QFETCH(QString, setup);
        QFETCH(QString, folder);
        QFETCH(bool, exists);
        QFETCH(QString, counts);
        // Moves the data folder away from the one init() made. The variable is set before the
        // paths are reset, so that the next lookup finds the new home.
        if (!folder.isEmpty()) {
            home_ = vnk_test::make_temp_dir() + "/" + folder;
            QDir().mkpath(home_);
            qputenv("VNK_HOME", home_.toUtf8());
            reset_runtime_paths_for_tests();
            QDir().mkpath(home_ + "/data");
            db_ = home_ + "/data/vnk.db";
        }
        if (setup == "garbage") {
            write(db_, QByteArray(4096, 'x'));
        } else if (setup != "none") {
            // The fixture supplies 3 customers, 4 products and 5 bills, the numbers the rows
            // expect.
            vnk_test::fill_store(home_, home_ + "/backups");
            if (setup == "no-bills")
                sql(db_, "DROP TABLE bills");
            // Guards the last check of this test: a reader can leave log and shared-memory files
            // behind only if the database is in write-ahead-log mode.
            QCOMPARE(query_journal_mode(db_), QString("wal"));
        } else {
            QFile::remove(db_);
        }
        // Declared out here so the connection outlives the block below. Closing the last
        // connection would move the log into the database and delete it, and the case would test
        // nothing.
        std::optional<Connection> other;
        if (setup == "in-log") {
            other = Connection::open(db_);
            // Stops SQLite from copying the log into the main file by itself, so the committed row
            // stays in the log: 3 customers in the file plus this one make the expected 4.
            other->exec("PRAGMA wal_autocheckpoint=0");
            sql_on(*other, "INSERT INTO customers (name) VALUES ('还在日志里')");
            QVERIFY(QFileInfo(db_ + "-wal").size() > 0);
        }
        // Taken after the other connection is open, so its own log and shared-memory files are
        // part of the list and do not count as created by the inventory.
        const QStringList before = entries(home_ + "/data");
        const QJsonObject db = inventory().value("db").toObject();
        QCOMPARE(db.value("exists").toBool(), exists);
        QCOMPARE(db.value("counts").toObject(), QJsonDocument::fromJson(counts.toUtf8()).object());
        // Looked at, nothing created: not even the log and shared memory of a database in
        // write-ahead-log mode (the file was closed cleanly).
        QCOMPARE(entries(home_ + "/data"), before);
    }

    void json_writing()
    {
        const QString target = home_ + "/sub/dir/record.json";
        // QJsonObject holds these keys sorted, with "backup" first, so the order expected below
        // must come from the writer. The key "zzz", out of alphabetical step with nothing, simply
        // ends up last. The folders sub/dir do not exist yet and must be made by the call.
        _write_json(target, QJsonObject{{"backup", "印章\n\"x\""}, {"target_version", ""}, {"before", QJsonObject{}},
                                        {"issues", QJsonArray{}}, {"ok", true}, {"zzz", 1}});
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Pins the format to the byte: two-space indent, Chinese text left readable, line break
        // and quotes escaped, empty list and object on one line, no line break at the end.
        QCOMPARE(QString::fromUtf8(f.readAll()),
                 QStringLiteral("{\n  \"target_version\": \"\",\n  \"ok\": true,\n  \"backup\": \"印章\\n\\\"x\\\"\",\n"
                                "  \"issues\": [],\n  \"before\": {},\n  \"zzz\": 1\n}"));
        // Closed before the next write, since Windows does not let a file be replaced while it is
        // held open like this.
        f.close();
        // A failed write leaves the old file and no temporary.
        set_file_fault_hook([](FileOp op, const QString&) { return op == FileOp::Write ? ENOSPC : 0; });
        QVERIFY_THROWS_EXCEPTION(FileError, _write_json(target, QJsonObject{{"ok", false}}));
        set_file_fault_hook({});
        // The first write stored true and the failed one carried false, so true means the old
        // content survived.
        QCOMPARE(read_json(target).value("ok").toBool(), true);
        QCOMPARE(entries(home_ + "/sub/dir"), QStringList({"record.json"}));
    }

    void snapshot_and_marker()
    {
        vnk_test::fill_store(home_, home_ + "/configured-backups");
        const std::optional<QString> snap = pre_update_backup("2.0.28");
        QVERIFY(snap);
        QCOMPARE(QFileInfo(*snap).absolutePath(), home_ + "/backups");   // never the configured folder
        // Accepts the database at the top of the snapshot or deeper in it, so the test does not
        // fix the snapshot's inner layout.
        QVERIFY(QFileInfo::exists(*snap + "/vnk.db") || !vnk_test::find_names(*snap, "vnk.db").isEmpty());
        QVERIFY(vnk_test::find_names(*snap, "p1.jpg").isEmpty());      // no product pictures
        QVERIFY(vnk_test::find_names(*snap, "合同0.pdf").isEmpty());   // no documents
        QVERIFY(!QFileInfo::exists(home_ + "/configured-backups"));

        QFile f(marker_path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // Compared as raw text, since parsing would lose the key order. The backup path varies
        // from run to run, so the match stops at its opening quote.
        QVERIFY(text.startsWith("{\n  \"target_version\": \"2.0.28\",\n  \"created_at\": \"2026-11-09 09:05:07\",\n"
                                "  \"backup\": \""));
        QVERIFY(text.indexOf("\"backup\"") < text.indexOf("\"before\""));
        const QJsonObject marker = QJsonDocument::fromJson(text).object();
        QCOMPARE(marker.value("backup").toString(), *snap);
        // The inventory inside the marker is the one from before the upgrade; 5 is the fixture's
        // number of bills.
        QCOMPARE(marker.value("before").toObject().value("db").toObject().value("counts").toObject().value("bills").toInt(), 5);

        // A second call replaces the marker, which names the second snapshot; a folder given is used.
        set_clock_for_tests(clock_now().addSecs(5));
        const std::optional<QString> second = pre_update_backup("2.0.29", home_ + "/elsewhere");
        QVERIFY(second && *second != *snap);
        QCOMPARE(QFileInfo(*second).absolutePath(), home_ + "/elsewhere");
        QCOMPARE(read_json(marker_path()).value("backup").toString(), *second);
        QCOMPARE(read_json(marker_path()).value("target_version").toString(), QStringLiteral("2.0.29"));
    }

    void failed_snapshot_still_leaves_the_marker()
    {
        vnk_test::fill_store(home_, home_ + "/backups");
        // A plain file at this path keeps the backup folder from being created, which makes the
        // snapshot fail without a fault hook.
        write(home_ + "/backups", "a file where the folder goes");
        vnk_test::ExpectedWarnings expected({"备份失败"});
        QVERIFY(!pre_update_backup("2.0.28"));
        QVERIFY(expected.count("备份失败") >= 1);
        // read_json() would give the same empty text for a missing marker. The check that follows
        // settles it, because verify_after_update() returns nothing when there is no marker.
        QCOMPARE(read_json(marker_path()).value("backup").toString(), QString());
        const std::optional<UpdateCheck> check = verify_after_update("2.0.28");
        QVERIFY(check && check->ok);

        // Without a snapshot, a failed check sends the user to the settings' snapshots.
        UpdateCheck failed{false, "2.0.27", "2.0.28", "", "", {"业务数据库 vnk.db 不见了"}, {}, {}};
        // With no backup path, step 2 asks for the latest snapshot before the upgrade. With one,
        // it names the snapshot's time, as upgrade_end_to_end() expects.
        QVERIFY(format_check(failed).contains("\n2. 选中升级之前最近的一个备份，点「恢复」；\n"));
    }

    // An upgrade simulated from end to end: marker and snapshot, something happens to the data,
    // the new version starts and checks.
    void upgrade_end_to_end_data()
    {
        QTest::addColumn<QString>("accident");
        QTest::addColumn<QStringList>("issues");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("nothing happened") << "none" << QStringList() << QStringList();
        // Growth is normal and must stay silent, both for table rows and for files in a folder.
        QTest::newRow("more data") << "more" << QStringList() << QStringList();
        QTest::newRow("customers emptied") << "empty-customers" << QStringList({"数据表 customers 从 3 条变成 0 条"})
                                           << QStringList();
        QTest::newRow("table gone") << "drop-bills" << QStringList({"数据表 bills 读不出来（升级前有 5 条）"})
                                    << QStringList();
        // Gives a single issue: the tables that went with the database are not listed one by one.
        QTest::newRow("database gone") << "no-db" << QStringList({"业务数据库 vnk.db 不见了"}) << QStringList();
        // Lost seals are a warning and not an issue, so the check still passes and the report adds
        // a note to the success text.
        QTest::newRow("seals gone") << "no-seals" << QStringList() << QStringList({"印章数量从 2 个变成 0 个"});
        QTest::newRow("company file gone")
            << "no-company" << QStringList()
            << QStringList({"配置文件 config/company.json 不在了（相关设置可能回到默认值）"});
    }
    void upgrade_end_to_end()
    {
        QFETCH(QString, accident);
        QFETCH(QStringList, issues);
        QFETCH(QStringList, warnings);
        vnk_test::fill_store(home_, home_ + "/backups");
        // Has to run before the accident, because its inventory is what the check compares with.
        const std::optional<QString> snap = pre_update_backup("2.0.28");
        QVERIFY(snap);

        // Each branch does one kind of damage; "none" matches no branch and leaves the data as it
        // was.
        if (accident == "more")
            sql(db_, "INSERT INTO customers (name) VALUES ('新客户')");
        else if (accident == "empty-customers")
            sql(db_, "DELETE FROM customers");
        else if (accident == "drop-bills")
            sql(db_, "DROP TABLE bills");
        else if (accident == "no-db")
            QFile::remove(db_);
        else if (accident == "no-seals")
            QDir(home_ + "/seals").removeRecursively();
        else if (accident == "no-company")
            QFile::remove(home_ + "/config/company.json");
        // The "more" case also adds a third seal to the fixture's two, so growth is covered for
        // folders as well as tables.
        if (accident == "more")
            write(home_ + "/seals/new.png", "new");

        // Ten minutes later, 09:05:07 becomes 09:15:07. This tells the time of the check apart
        // from the time of the snapshot, which the restore steps must still show as 090507.
        set_clock_for_tests(clock_now().addSecs(600));
        const std::optional<UpdateCheck> check = verify_after_update("2.0.28");
        QVERIFY(check);
        QCOMPARE(check->issues, issues);
        QCOMPARE(check->warnings, warnings);
        // Warnings alone leave ok true; one issue makes it false.
        QCOMPARE(check->ok, issues.isEmpty());
        // The older version comes from the inventory in the marker, which recorded the running
        // program's version. The newer one is the argument of verify_after_update().
        QCOMPARE(check->before_version, get_version());
        QCOMPARE(check->after_version, QStringLiteral("2.0.28"));
        QCOMPARE(check->backup, *snap);
        QCOMPARE(check->checked_at, QStringLiteral("2026-11-09 09:15:07"));

        const QString report = format_check(*check);
        const QString success = "已从 v" + get_version() + " 升级到 v2.0.28，数据检查通过。";
        // The report has three shapes: plain success, success with notes, and a problem with
        // restore steps. These rows never mix issues and warnings.
        if (issues.isEmpty() && warnings.isEmpty())
            QCOMPARE(report, success);
        else if (issues.isEmpty())
            QCOMPARE(report, success + "\n\n另外注意到：\n· " + warnings.join("\n· "));
        else
            QCOMPARE(report, "升级后数据自检发现问题：\n· " + issues.join("\n· ")
                                 + "\n\n请先不要继续录入。按下面的顺序处理：\n1. 打开「设置 → 数据与备份 → 备份和恢复」，点「恢复备份…」；"
                                   "\n2. 选中备份时间为「20261109_090507（升级前）」的那一行，点「恢复」；"
                                   "\n3. 恢复完成后，确认客户与单据数量正常；\n4. 联系售后说明情况，不要自行重装或删库。"
                                   "\n升级前的备份在：" + *snap);

        // The marker is consumed; the result stays on record; the next start finds nothing.
        QVERIFY(!QFileInfo::exists(marker_path()));
        const QJsonObject stored = read_json(last_check_path());
        QCOMPARE(stored.value("ok").toBool(), check->ok);
        QCOMPARE(stored.value("issues").toArray().size(), issues.size());
        // Fails if a key is added to the stored record or dropped from it, so a change of its
        // format has to be made here too.
        QCOMPARE(stored.keys().size(), 7);
        QVERIFY(!verify_after_update("2.0.28"));
    }

    // Start-up takes the inventory before anything makes a database. A database the upgrade lost
    // is then reported gone, although start-up has made a new one by the time the window checks;
    // with the database still there, or no marker, start-up is told nothing is lost.
    void inventory_taken_before_start_up_makes_a_database_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("lose_database");
        QTest::addColumn<QStringList>("issues");
        QTest::newRow("database lost") << true << true << QStringList({"业务数据库 vnk.db 不见了"});
        QTest::newRow("database kept") << true << false << QStringList();
        // The database is missing here as well, but without a marker there is no earlier state to
        // compare with, so nothing is reported.
        QTest::newRow("no upgrade") << false << true << QStringList();
    }
    void inventory_taken_before_start_up_makes_a_database()
    {
        QFETCH(bool, marker);
        QFETCH(bool, lose_database);
        QFETCH(QStringList, issues);
        vnk_test::fill_store(home_, home_ + "/configured-backups");
        if (marker)
            QVERIFY(pre_update_backup("2.0.28"));
        if (lose_database)
            QFile::remove(db_);
        // Must come before the next statement puts a new database in place. It is true only when a
        // marker exists and the database is gone.
        QCOMPARE(take_inventory_before_database(), marker && lose_database);
        // What start-up does next: the store makes a new database.
        sql(db_, "CREATE TABLE IF NOT EXISTS customers (id INTEGER PRIMARY KEY, name TEXT)");
        // An inventory taken only now would find the new, empty customers table and report 3 rows
        // turned into 0. Expecting "database gone" proves that the earlier inventory is used. In
        // the kept case the CREATE statement changes nothing.
        const std::optional<UpdateCheck> check = verify_after_update();
        QCOMPARE(check.has_value(), marker);
        if (check)
            QCOMPARE(check->issues, issues);
    }

    // A marker that holds no usable record is removed, so the failure does not return at every start.
    void unusable_marker_data()
    {
        // A byte column, because the row with the lone 0xFF byte is not valid UTF-8 and could not
        // pass through a QString unchanged.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("broken JSON") << QByteArray("{\"before\": ");
        QTest::newRow("not UTF-8") << QByteArray("{\"backup\": \"\xFF\"}");
        QTest::newRow("a list") << QByteArray("[1, 2]");
        // This row and the next are valid JSON objects with the wrong type inside, at two depths.
        // Such a marker is refused, while one that lacks "before" altogether is accepted in
        // no_marker_and_empty_marker().
        QTest::newRow("before is text") << QByteArray(R"({"before": "yesterday"})");
        QTest::newRow("db is a number") << QByteArray(R"({"before": {"db": 5}})");
    }
    void unusable_marker()
    {
        QFETCH(QByteArray, content);
        write(marker_path(), content);
        QVERIFY(!verify_after_update());
        QVERIFY(!QFileInfo::exists(marker_path()));
        // A refused marker leaves no result on record, so it cannot be taken for a check that was
        // made.
        QVERIFY(!QFileInfo::exists(last_check_path()));
    }

    void no_marker_and_empty_marker()
    {
        QVERIFY(!verify_after_update());
        QVERIFY(!QFileInfo::exists(last_check_path()));
        // A marker without an inventory: nothing to compare, the older version is unknown.
        write(marker_path(), R"({"target_version": "2.0.28"})");
        const std::optional<UpdateCheck> check = verify_after_update("2.0.28");
        QVERIFY(check && check->ok);
        // The words for "old version" stand where the number would be, directly after the "v".
        QCOMPARE(format_check(*check), QStringLiteral("已从 v旧版本 升级到 v2.0.28，数据检查通过。"));
    }

    // These rows feed _compare() with handwritten inventories, which reaches combinations that are
    // awkward to set up on disk.
    void comparison_rules_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("issues");
        QTest::addColumn<QStringList>("warnings");
        // A table that could not be read before the upgrade cannot have been lost by it.
        QTest::newRow("null before is never reported")
            << QByteArray(R"({"db": {"exists": true, "counts": {"bills": null}}})")
            << QByteArray(R"({"db": {"exists": true, "counts": {}}})") << QStringList() << QStringList();
        // A table absent from the later counts is treated as unreadable, which is worded
        // differently from one that is readable and has dropped to 0.
        QTest::newRow("missing after")
            << QByteArray(R"({"db": {"exists": true, "counts": {"customers": 120, "bills": 35}}})")
            << QByteArray(R"({"db": {"exists": true, "counts": {"customers": 0}}})")
            << QStringList({"数据表 customers 从 120 条变成 0 条", "数据表 bills 读不出来（升级前有 35 条）"}) << QStringList();
        QTest::newRow("database gone hides the tables")
            << QByteArray(R"({"db": {"exists": true, "counts": {"customers": 120}}})")
            << QByteArray(R"({"db": {"exists": false, "counts": {}}})") << QStringList({"业务数据库 vnk.db 不见了"})
            << QStringList();
        // Nothing could be lost in either folder: seals held 0 files, and logos did not exist, so
        // its count of 3 is ignored.
        QTest::newRow("empty or missing folders before")
            << QByteArray(R"({"seals": {"exists": true, "count": 0}, "logos": {"exists": false, "count": 3}})")
            << QByteArray(R"({})") << QStringList() << QStringList();
        // Output comes first in the input, yet seals is reported first, so the order is the
        // comparison's own. Seals is absent afterwards and counts as 0, and a partial loss, 9 to
        // 2, is reported too.
        QTest::newRow("folders in their order")
            << QByteArray(R"({"output": {"exists": true, "count": 9}, "seals": {"exists": true, "count": 3}})")
            << QByteArray(R"({"output": {"exists": true, "count": 2}})") << QStringList()
            << QStringList({"印章数量从 3 个变成 0 个", "已生成的单据文件数量从 9 个变成 2 个"});
        // app.ini was already missing and stays silent; settings.ini went from present to missing
        // and is named.
        QTest::newRow("a file missing before is not reported")
            << QByteArray(R"({"files": {"app.ini": {"exists": false}, "config/settings.ini": {"exists": true}}})")
            << QByteArray(R"({"files": {"config/settings.ini": {"exists": false}}})") << QStringList()
            << QStringList({"配置文件 config/settings.ini 不在了（相关设置可能回到默认值）"});
    }
    void comparison_rules()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, issues);
        QFETCH(QStringList, warnings);
        // The result is a pair with the issues first and the warnings second. Both have the same
        // type, so swapping the names would still compile.
        const auto [found_issues, found_warnings] =
            _compare(QJsonDocument::fromJson(before).object(), QJsonDocument::fromJson(after).object());
        QCOMPARE(found_issues, issues);
        QCOMPARE(found_warnings, warnings);
    }
};

// The include after this line is needed because a Q_OBJECT class declared in a .cpp file has its
// generated code in the matching .moc file.
VNK_TEST_MAIN(TestDataGuard)
#include "tst_data_guard.moc"
