/*
 * Checks how the program finds its data folder, lays it out and copies old data into a new place.
 * The order under test is VNK_HOME, then the pointer file, then the folder beside the program or
 * the old per-user one. The resolver keeps its result, source, pending issue and pending migration
 * for the whole process, so init prepares the environment before it resets that state, and a reset
 * inside a test stands for a new program start. File errors are injected through a hook that
 * returns an errno, or 0 to let the operation proceed. The migration tests compare snapshots of
 * whole trees to show that the old folder keeps its contents.
 */
#include <QtTest>
#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_layer.h"
#include "platform/platform.h"
#include "platform/runtime_paths.h"
#include "support/file_helpers.h"
#include "support/test_env.h"

using vnk_test::FaultGuard;
using vnk_test::read_file;
using vnk_test::write_file;

namespace {
// A real SQLite database at <dir>/data/vnk.db with `rows` rows.
void make_db(const QString& dir, int rows = 3)
{
    QDir().mkpath(dir + "/data");
    sqlite3* db = nullptr;
    // A failed check in a helper returns from the helper only; the test is marked failed, but the
    // calling slot carries on.
    QCOMPARE(sqlite3_open(QFile::encodeName(dir + "/data/vnk.db").constData(), &db), SQLITE_OK);
    // One transaction around all inserts keeps 3000 rows fast. The index, the text width and the
    // row count shape the file's pages, which the damaged case of migration_failures relies on.
    QCOMPARE(sqlite3_exec(db, "create table t(x text); create index ti on t(x); begin;", nullptr, nullptr, nullptr),
             SQLITE_OK);
    for (int i = 0; i < rows; ++i) {
        // Row 7 becomes v00007v00007v00007: the number padded to five digits, then the whole
        // repeated three times.
        const QByteArray sql = QStringLiteral("insert into t values('%1')").arg(QString("v%1").arg(i, 5, 10, QChar('0')).repeated(3)).toUtf8();
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    }
    QCOMPARE(sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Every file below `root` (relative path → contents).
QMap<QString, QByteArray> snapshot_tree(const QString& root)
{
    // The map sorts by path, so two snapshots compare equal whatever order the file system lists
    // files in. Empty folders don't show up in it.
    QMap<QString, QByteArray> out;
    // Without the Hidden flag a lost dot file would go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out.insert(QDir(root).relativeFilePath(p), read_file(p));
    }
    return out;
}

// Turns the outcome into text that can be compared: the error's code, or an empty string when
// nothing was thrown. Exceptions of other types pass through to the test.
QString code_of(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const DataDirError& e) {
        return e.code();
    }
    return QString();
}
}  // namespace

// A fake machine: the program folder <root>/apps/VNKQuote, the per-user application folder
// <root>/appdata (APPDATA), and a system temporary folder <root>/systmp (TMPDIR).
class TestRuntimePaths : public QObject {
    Q_OBJECT

    QString root, prog, appdata, systmp, sibling, legacy;
    QByteArray saved_tmpdir;

    // Reads the pointer back at once, so a later mismatch points at the resolution and not at the
    // file.
    void write_pointer_file(const QString& dir)
    {
        QVERIFY(write_data_pointer(dir));
        QCOMPARE(read_data_pointer(), dir);
    }

private slots:
    void init()
    {
        root = vnk_test::make_temp_dir("machine");
        prog = root + "/apps/VNKQuote";
        appdata = root + "/appdata";
        systmp = root + "/systmp";
        // The default place for data: next to the program folder, not in it.
        sibling = root + "/apps/VNKData";
        // The per-user folder of old installs. The pointer file location.json is kept here too.
        legacy = appdata + "/VNKQuote";
        QDir().mkpath(prog);
        QDir().mkpath(systmp);
        saved_tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", systmp.toUtf8());
        qputenv("APPDATA", appdata.toUtf8());
        set_resource_base_dir_for_tests(std::nullopt);   // resources found as the program finds them
        qunsetenv("VNK_HOME");
        set_program_dir_for_tests(prog);
        // Most tests here look at the packaged order; the ones for a development run switch this
        // off themselves.
        set_frozen_for_tests(true);
        // Comes last, so that nothing resolved under an earlier environment is reused.
        reset_runtime_paths_for_tests();
    }

    void cleanup()
    {
        // Some tests change the working directory into their own folders; this steps out again.
        QDir::setCurrent(vnk_test::temp_root());
        set_file_fault_hook({});
        if (saved_tmpdir.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved_tmpdir);
        qunsetenv("APPDATA");
        qunsetenv("VNK_HOME");
        set_program_dir_for_tests({});
        set_frozen_for_tests(std::nullopt);
        // Undoes the cleared override from init, so resources are looked up beside the test
        // program again.
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
        reset_runtime_paths_for_tests();
    }

    // --- resolution order ---------------------------------------------------------------

    void resolution_data()
    {
        QTest::addColumn<QString>("sibling_state");   // none / empty / data
        QTest::addColumn<QString>("legacy_state");    // none / empty / data
        QTest::addColumn<QString>("pointer");         // "" / "empty" / "gone" / "file" / "inside" / "unc" / "unc-gone"
        QTest::addColumn<QString>("want_source");
        QTest::addColumn<QString>("want_code");
        QTest::addColumn<bool>("want_migration");
        QTest::addColumn<bool>("sibling_after");

        QTest::newRow("new install creates sibling") << "none" << "none" << "" << "created" << "" << false << true;
        // The source is migrate and the base is already the sibling path, but the folder must not
        // exist until the move is made.
        QTest::newRow("old data only: migrate, nothing created") << "none" << "data" << "" << "migrate" << "" << true << false;
        QTest::newRow("empty sibling, old data: migration waits") << "empty" << "data" << "" << "sibling" << "" << true << true;
        // A sibling with its own database wins, so the old data can't be copied over it.
        QTest::newRow("both hold data: no migration") << "data" << "data" << "" << "sibling" << "" << false << true;
        QTest::newRow("sibling with data") << "data" << "none" << "" << "sibling" << "" << false << true;
        QTest::newRow("empty legacy is no data") << "empty" << "empty" << "" << "sibling" << "" << false << true;
        // A pointer is an explicit choice: the folder counts even without a database, and data in
        // the sibling or legacy folder doesn't matter.
        QTest::newRow("pointer to empty folder accepted") << "data" << "data" << "empty" << "pointer" << "" << false << true;
        QTest::newRow("pointer gone: missing, nothing created") << "none" << "none" << "gone" << "" << "missing" << false << false;
        QTest::newRow("pointer names a file: missing") << "none" << "none" << "file" << "" << "missing" << false << false;
        QTest::newRow("pointer inside program folder") << "none" << "none" << "inside" << "" << "inside_program" << false << false;
        QTest::newRow("pointer to reachable share") << "none" << "none" << "unc" << "" << "network" << false << false;
        // Unlike the row above, this share doesn't exist, and for a pointer the missing folder is
        // reported before the network rule.
        QTest::newRow("pointer to unreachable share") << "none" << "none" << "unc-gone" << "" << "missing" << false << false;
    }

    void resolution()
    {
        QFETCH(QString, sibling_state);
        QFETCH(QString, legacy_state);
        QFETCH(QString, pointer);
        QFETCH(QString, want_source);
        QFETCH(QString, want_code);
        QFETCH(bool, want_migration);
        QFETCH(bool, sibling_after);

        if (sibling_state != "none")
            QDir().mkpath(sibling);
        if (sibling_state == "data")
            make_db(sibling);
        if (legacy_state != "none")
            QDir().mkpath(legacy);
        if (legacy_state == "data")
            make_db(legacy);

        QString pointer_dir;
        if (pointer == "empty") {
            pointer_dir = root + "/elsewhere";
            QDir().mkpath(pointer_dir);
        } else if (pointer == "gone") {
            pointer_dir = root + "/unplugged/VNKData";
        } else if (pointer == "file") {
            pointer_dir = root + "/plain.txt";
            write_file(pointer_dir, "x");
        } else if (pointer == "inside") {
            pointer_dir = prog + "/data";
            QDir().mkpath(pointer_dir);
        } else if (pointer == "unc") {
            QDir().mkpath(root + "/share");
            // root already begins with a slash, so the result looks like //tmp/x/share. Linux
            // opens it as an ordinary path, while the spelling counts as a share.
            pointer_dir = "/" + root + "/share";   // two leading slashes, reachable here
        } else if (pointer == "unc-gone") {
            pointer_dir = "//no-such-server/share";
        }
        // Writing the pointer also creates the legacy folder that holds it, even in rows where
        // legacy_state is none. With no database in it, that folder still isn't old data.
        if (!pointer_dir.isEmpty())
            write_pointer_file(pointer_dir);

        QString base;
        QString code;
        try {
            base = get_writable_base_dir();
        } catch (const DataDirError& e) {
            code = e.code();
            // In this table the pointer is the one source of errors, so the reported path must be
            // exactly what it names.
            QCOMPARE(e.path(), pointer_dir);
            QVERIFY(pending_issue().has_value());
            QCOMPARE(pending_issue()->code(), code);
        }
        QCOMPARE(code, want_code);
        // Failed rows expect an empty source, so an error must not leave a half-made choice
        // behind.
        QCOMPARE(resolved_source(), want_source);
        QCOMPARE(pending_migration().has_value(), want_migration);
        if (want_migration) {
            QCOMPARE(pending_migration()->legacy, legacy);
            QCOMPARE(pending_migration()->target, sibling);
        }
        QCOMPARE(QFileInfo(sibling).isDir(), sibling_after);
        // Every other successful source in this table, migrate included, returns the sibling path.
        if (want_source == "pointer")
            QCOMPARE(base, pointer_dir);
        else if (!want_source.isEmpty())
            QCOMPARE(base, sibling);
        // a resolution never writes the pointer back
        if (pointer_dir.isEmpty())
            QCOMPARE(read_data_pointer(), QString());
        // no write probe is left behind
        if (!base.isEmpty())
            QCOMPARE(QDir(base).entryList({".vnk_write_test*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    void error_messages()
    {
        const QString gone = root + "/移动硬盘/VNKData";
        write_pointer_file(gone);
        try {
            get_writable_base_dir();
            QFAIL("no error");
        } catch (const DataDirError& e) {
            QCOMPARE(e.message(), "找不到数据目录：\n" + gone
                                      + "\n\n可能是移动硬盘没有插上，或者这个文件夹被改名、搬走了。\n"
                                        "数据还在原处时，点「重新定位」选中它就能继续用。");
            // what() has to carry the same text in UTF-8, for callers that catch only
            // std::exception.
            QCOMPARE(QString::fromUtf8(e.what()), e.message());
        }
        // Looking for a missing folder must not create it, nor the parent that stands for the
        // unplugged drive.
        QVERIFY(!QFileInfo::exists(root + "/移动硬盘"));

        // VNK_HOME comes before the pointer, which still names the missing folder. The code
        // changes from missing to inside_program without a reset.
        qputenv("VNK_HOME", prog.toUtf8());
        try {
            get_writable_base_dir();
            QFAIL("no error");
        } catch (const DataDirError& e) {
            QCOMPARE(e.code(), QString("inside_program"));
            QCOMPARE(e.message(), "数据目录不能放在程序目录里面：\n" + prog
                                      + "\n\n程序目录（VNKQuote）在升级或卸载时会被整体替换，数据放在里面就有被一起删掉的风险。"
                                        "请把它放到程序目录之外，推荐与程序目录同级的 VNKData。");
        }
    }

    // --- environment override -------------------------------------------------------------

    void env_override_data()
    {
        QTest::addColumn<bool>("frozen");
        QTest::addColumn<QString>("env");    // "$P" = program folder, "$R" = machine root
        QTest::addColumn<QString>("want_code");
        QTest::addColumn<QString>("want_source");

        QTest::newRow("packaged: program folder itself") << true << "$P" << "inside_program" << "";
        QTest::newRow("packaged: below program folder") << true << "$P/sub/data" << "inside_program" << "";
        // The server doesn't exist, yet the code is network and not missing: for the variable the
        // share rule needs no look at the disk.
        QTest::newRow("packaged: share, no existence test") << true << "//srv/share/VNKData" << "network" << "";
        QTest::newRow("packaged: plain folder") << true << "$R/portable" << "" << "env";
        QTest::newRow("packaged: relative parts folded") << true << "$R/a/../portable" << "" << "env";
        // The same folder that is refused in packaged mode is accepted in a development run.
        QTest::newRow("development: program folder allowed") << false << "$P" << "" << "env";
        QTest::newRow("empty value counts as unset") << true << "" << "" << "created";
    }

    void env_override()
    {
        QFETCH(bool, frozen);
        QFETCH(QString, env);
        QFETCH(QString, want_code);
        QFETCH(QString, want_source);
        set_frozen_for_tests(frozen);
        // The rows hold placeholders because Qt calls the data function before init, when prog and
        // root are not yet set for the row.
        env.replace("$P", prog).replace("$R", root);
        qputenv("VNK_HOME", env.toUtf8());
        QString base;
        // base is assigned only if the call returns, so it stays empty in the rows that expect an
        // error.
        QCOMPARE(code_of([&] { base = get_writable_base_dir(); }), want_code);
        QCOMPARE(resolved_source(), want_source);
        if (want_source == "env") {
            // The result is the cleaned path: a/../portable below the root comes back as portable.
            QCOMPARE(base, QDir::cleanPath(env));
            QVERIFY(QFileInfo(base).isDir());   // the probe creates it
        }
    }

    void env_change_resolves_again_and_keeps_notices()
    {
        const QString synced = root + "/Users/me/OneDrive/VNKData";
        qputenv("VNK_HOME", synced.toUtf8());
        QCOMPARE(get_writable_base_dir(), synced);
        QVERIFY(!retry_resolution().has_value());   // the same path checked twice: one notice
        const QString plain = root + "/plain";
        // No reset is called here: a changed variable alone must make the next call resolve again.
        qputenv("VNK_HOME", plain.toUtf8());
        QCOMPARE(get_writable_base_dir(), plain);
        // The notice belongs to the first folder and has to survive the switch to the second until
        // someone collects it.
        const QStringList notices = pop_notices();
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices[0].startsWith("当前数据目录在 OneDrive 同步范围内。"));
        // Collecting the notices empties the queue, so each is shown once.
        QCOMPARE(pop_notices(), QStringList());
        // an unset variable falls back to the packaged order
        qunsetenv("VNK_HOME");
        QCOMPARE(get_writable_base_dir(), sibling);
        QCOMPARE(resolved_source(), QString("created"));
    }

    void sync_hints_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("marker");   // "" none, "onedrive" the OneDrive text, else the marker
        QTest::newRow("onedrive any case") << "C:/Users/a/ONEDRIVE - 公司/VNKData" << "onedrive";
        // Dropbox comes first in the path, so the order of the checks decides and not the position
        // in the text.
        QTest::newRow("onedrive wins over dropbox") << "/home/a/Dropbox/OneDrive/x" << "onedrive";
        QTest::newRow("dropbox") << "/home/a/Dropbox/VNKData" << "dropbox";
        QTest::newRow("jianguoyun") << "D:/我的坚果云/VNKData" << "坚果云";
        QTest::newRow("nutstore") << "/home/a/NutStore Files/x" << "nutstore";
        QTest::newRow("googledrive written together") << "/home/a/GoogleDrive/x" << "googledrive";
        // The marker is matched as written, so the blank between the two words keeps this path
        // from matching.
        QTest::newRow("google drive apart") << "/home/a/Google Drive/x" << "";
        QTest::newRow("baidu") << "D:/百度网盘/同步/x" << "百度网盘";
        QTest::newRow("local") << "D:/VNKData" << "";
    }

    void sync_hints()
    {
        QFETCH(QString, path);
        QFETCH(QString, marker);
        const QString hint = sync_hint(path);
        // The hint names the marker in lower case even where the path has capitals, as in the
        // dropbox row.
        if (marker.isEmpty())
            QCOMPARE(hint, QString());
        else if (marker == "onedrive")
            QCOMPARE(hint, QString("当前数据目录在 OneDrive 同步范围内。数据库文件被同步工具多端同时改写会损坏，"
                                   "建议把软件装到本地盘（如 D:\\VNKQuote）。"));
        else
            QCOMPARE(hint, "当前数据目录在「" + marker + "」同步范围内。数据库文件被同步工具多端同时改写会损坏，建议换到本地盘。");
    }

    void not_writable_reports_folder_and_system_error()
    {
        qputenv("VNK_HOME", (root + "/readonly").toUtf8());
        {
            // Only the write probe fails, picked out by its file name; other operations go
            // through. The guard lives in this block so that the second half runs without injected
            // faults.
            FaultGuard g([](FileOp op, const QString& p) {
                return op == FileOp::Write && QFileInfo(p).fileName().startsWith(".vnk_write_test") ? EACCES : 0;
            });
            try {
                get_writable_base_dir();
                QFAIL("no error");
            } catch (const DataDirError& e) {
                QCOMPARE(e.code(), QString("not_writable"));
                QCOMPARE(e.path(), root + "/readonly");
                QVERIFY(e.message().startsWith("这个位置写不进去：\n" + root + "/readonly\n\n"));
                // The system's own reason must be part of the message, so the expected text is
                // built from the same errno.
                QVERIFY2(e.message().contains(QString::fromLocal8Bit(strerror(EACCES))), qPrintable(e.message()));
                QVERIFY(e.message().endsWith("\n\n请换一个当前用户有权限的位置（例如 D:\\VNKData）。"));
            }
        }
        // a file standing where the folder must go, without injected faults
        write_file(root + "/blocked", "x");
        // A folder can't be made below a plain file, so this fails in the real file system, even
        // for root.
        qputenv("VNK_HOME", (root + "/blocked/VNKData").toUtf8());
        QCOMPARE(code_of([] { get_writable_base_dir(); }), QString("not_writable"));
        // the failure is not cached: the next call resolves again
        QFile::remove(root + "/blocked");
        QCOMPARE(get_writable_base_dir(), root + "/blocked/VNKData");
        // A successful resolution also clears the issue that the failed one had recorded.
        QVERIFY(!pending_issue().has_value());
    }

    void retry_after_drive_plugged_in()
    {
        const QString drive = root + "/usb/VNKData";
        write_pointer_file(drive);
        QCOMPARE(code_of([] { get_writable_base_dir(); }), QString("missing"));
        // retry_resolution returns the issue that is still there, and no value once the folder is
        // found.
        QVERIFY(retry_resolution().has_value());
        QDir().mkpath(drive);
        QVERIFY(!retry_resolution().has_value());
        QCOMPARE(resolved_source(), QString("pointer"));
        // The retry already stored its result, so this call and the source above agree.
        QCOMPARE(get_writable_base_dir(), drive);
        QVERIFY(!pending_issue().has_value());
    }

    void pointer_file_rules()
    {
        const QString file = legacy + "/location.json";
        QCOMPARE(read_data_pointer(), QString());   // no file
        QVERIFY(write_data_pointer(root + "/数据"));
        const QJsonObject obj = QJsonDocument::fromJson(read_file(file)).object();
        QCOMPARE(obj.value("data_dir").toString(), root + "/数据");
        QVERIFY(!QFile::exists(file + ".tmp"));
        // Text that isn't JSON, a list in place of an object, an object without the key, and a
        // cut-off file with a byte order mark all read as no pointer, not as an error.
        for (const QByteArray& junk : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("{\"other\": 1}"),
                                       QByteArray("\xef\xbb\xbf{")}) {
            write_file(file, junk);
            QCOMPARE(read_data_pointer(), QString());
        }
        // Unknown keys are ignored, so a file with additional entries can still be read.
        write_file(file, "{\"data_dir\": \"/x/y\", \"more\": true}");
        QCOMPARE(read_data_pointer(), QString("/x/y"));
    }

    void adopting_a_folder()
    {
        // Old data and no sibling, so the test starts with a migration pending that adopting a
        // folder must clear.
        make_db(legacy);
        QCOMPARE(get_writable_base_dir(), sibling);
        QCOMPARE(resolved_source(), QString("migrate"));
        QVERIFY(pending_migration());

        // the pointer cannot be written: the folder is adopted for this run all the same
        const QString chosen = root + "/chosen";
        QDir().mkpath(chosen);
        {
            // EROFS makes every write fail as on a read-only disk.
            FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Write ? EROFS : 0; });
            // Expected twice because the warning comes twice: once from the direct call and once
            // from use_data_dir, which tries to write the pointer itself. Each ignoreMessage
            // covers one message, and an expected one that doesn't come fails the test.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("写入数据位置指针失败"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("写入数据位置指针失败"));
            QVERIFY(!write_data_pointer(chosen));
            use_data_dir(chosen, "migrated");
        }
        QCOMPARE(get_writable_base_dir(), chosen);
        QCOMPARE(resolved_source(), QString("migrated"));
        QVERIFY(!pending_migration());
        // The choice lived in memory alone; no partly written pointer is left on disk.
        QCOMPARE(read_data_pointer(), QString());

        // Unlike the adoption above, this can write the pointer, so the choice lasts beyond this
        // run.
        fallback_to_legacy(legacy);
        QCOMPARE(get_writable_base_dir(), legacy);
        QCOMPARE(resolved_source(), QString("legacy"));
        QCOMPARE(read_data_pointer(), legacy);
        // the next start goes straight to the pointer, with no migration pending
        reset_runtime_paths_for_tests();
        // The legacy folder holds data and the sibling is missing, which would mean a migration
        // without the pointer; the pointer is looked at first.
        QCOMPARE(get_writable_base_dir(), legacy);
        QCOMPARE(resolved_source(), QString("pointer"));
        QVERIFY(!pending_migration());
    }

    void program_in_temporary_folder_uses_legacy()
    {
        // systmp is the TMPDIR of this test, so the program appears to run from the system's
        // temporary folder.
        const QString unpacked = systmp + "/_MEI1234";
        QDir().mkpath(unpacked);
        set_program_dir_for_tests(unpacked);
        // An empty path means that no folder beside the program is offered; the sibling would lie
        // in the temporary folder as well.
        QCOMPARE(default_data_dir(), QString());
        QCOMPARE(get_writable_base_dir(), legacy);
        QCOMPARE(resolved_source(), QString("legacy"));
        QVERIFY(QFileInfo(legacy).isDir());
        // Resolving creates the folder and nothing in it: no layout, no pointer and no leftover
        // write probe.
        QVERIFY(QDir(legacy).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    void development_run_uses_project_root()
    {
        set_frozen_for_tests(false);
        // The fake program folder has to go too, so that the search works from the real test
        // executable.
        set_program_dir_for_tests({});
        const QString base = get_writable_base_dir();
        QCOMPARE(resolved_source(), QString("source"));
        // A source file at its known place shows that the folder found is the project root.
        QVERIFY(QFileInfo(base + "/src/platform/runtime_paths.h").isFile());
        QCOMPARE(get_resource_base_dir(), base);
        // Switching the mode is enough: packaged resources sit beside the executable, while a
        // development run takes them from the project root.
        set_frozen_for_tests(true);
        QCOMPARE(get_resource_base_dir(), executable_dir());
    }

    void folders_of_the_user()
    {
        QCOMPARE(get_user_data_dir(), appdata + "/VNKQuote");
        QCOMPARE(get_user_data_dir("Other"), appdata + "/Other");
        QCOMPARE(get_legacy_data_dir(), appdata + "/VNKQuote");
        qunsetenv("APPDATA");
        // Without APPDATA the same folder layout is built below the home folder.
        QCOMPARE(get_user_data_dir(), QDir::homePath() + "/AppData/Roaming/VNKQuote");
        // The default data folder follows the program folder, so the missing APPDATA makes no
        // difference to it.
        QCOMPARE(default_data_dir(), sibling);
        QCOMPARE(get_frozen_dir(), prog);
    }

    void containment_data()
    {
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("inside");
        QTest::newRow("same") << "$R/a" << "$R/a" << true;
        QTest::newRow("same with slash") << "$R/a/" << "$R/a" << true;
        QTest::newRow("below") << "$R/a/b/c" << "$R/a" << true;
        // A plain text comparison would accept this one, since ab starts with a; the match has to
        // end at a path separator.
        QTest::newRow("name prefix is not inside") << "$R/ab" << "$R/a" << false;
        QTest::newRow("above") << "$R" << "$R/a" << false;
        QTest::newRow("dot-dot out") << "$R/a/../b" << "$R/a" << false;
        // The link resolves to a, so the child is a/x. That works although x itself doesn't exist.
        QTest::newRow("through a link") << "$R/link/x" << "$R/a" << true;
        // Names are compared with their case, as on a Linux file system.
        QTest::newRow("case differs") << "$R/A/x" << "$R/a" << false;
    }

    void containment()
    {
        QFETCH(QString, child);
        QFETCH(QString, parent);
        QFETCH(bool, inside);
        // The folders and the link must exist on disk for links to be resolved; the other names in
        // the rows need not.
        QDir().mkpath(root + "/a/b");
        QFile::link(root + "/a", root + "/link");
        // replace changes the fetched copy in place and returns it, so both arguments are full
        // paths by the time of the call.
        QCOMPARE(is_inside(child.replace("$R", root), parent.replace("$R", root)), inside);
    }

    // --- layout ----------------------------------------------------------------------------

    void layout_and_notice()
    {
        const QString base = ensure_writable_layout();
        QCOMPARE(base, sibling);
        QStringList subs = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        subs.sort();
        // This is the full set: fonts and logos are not part of the layout. The list is sorted
        // first, so the check doesn't depend on the order of creation.
        QCOMPARE(subs, (QStringList{"config", "data", "logs", "output", "seals", "templates"}));
        const QString notice = base + "/!!数据勿删.txt";
        const QString text = QString::fromUtf8(read_file(notice));
        QCOMPARE(text, data_notice_text());
        // Fixes the number of line ends, so adding or dropping a line in the notice means changing
        // this number.
        QCOMPARE(text.count('\n'), 14);
        QVERIFY(text.contains("  templates\\ 单据模板\n"));
        QVERIFY(text.startsWith("这个目录是「Varnook」的全部业务数据"));

        // An existing notice is left alone whatever it says; only a missing one is written, as the
        // next step shows.
        write_file(notice, "my own words");
        ensure_writable_layout();
        QCOMPARE(read_file(notice), QByteArray("my own words"));
        QFile::remove(notice);
        ensure_writable_layout();
        QCOMPARE(QString::fromUtf8(read_file(notice)), data_notice_text());

        // a failed notice write is only logged
        QFile::remove(notice);
        {
            // Every write fails here, the resolver's write probe included. The call still succeeds
            // because the base folder was resolved earlier and isn't probed again.
            FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Write ? ENOSPC : 0; });
            QCOMPARE(ensure_writable_layout(), base);
        }
        QVERIFY(!QFile::exists(notice));
        // The temporary file that would have become the notice must not be left behind either.
        QVERIFY(!QFile::exists(notice + ".tmp"));

        // a layout folder that cannot be created is an error for the caller
        QDir(base + "/seals").removeRecursively();
        // A plain file under the folder's name makes it impossible to create. The error is a
        // FileError and not a DataDirError, since the data folder itself is fine.
        write_file(base + "/seals", "file in the way");
        QVERIFY_THROWS_EXCEPTION(FileError, ensure_writable_layout());
    }

    void migration_pending_blocks_layout()
    {
        make_db(legacy);
        try {
            ensure_writable_layout();
            QFAIL("no error");
        } catch (const DataDirError& e) {
            QCOMPARE(e.code(), QString("migration_pending"));
            QCOMPARE(e.path(), sibling);
            QCOMPARE(e.message(), "旧数据还没有迁移到新位置：\n" + legacy + "\n→ " + sibling);
        }
        // The refusal comes before anything is created. A half-built sibling would otherwise stand
        // where the migration is to go.
        QVERIFY(!QFileInfo::exists(sibling));
        // seals and logos are made on demand, even now
        QCOMPARE(get_seals_dir(), sibling + "/seals");
        QCOMPARE(get_logos_dir(), sibling + "/logos");
        QVERIFY(QFileInfo(sibling + "/logos").isDir());
        // Making the two folders must not pull in the rest of the layout while the old data is
        // still waiting.
        QVERIFY(!QFileInfo::exists(sibling + "/data"));
        QVERIFY(!QFileInfo::exists(sibling + "/!!数据勿删.txt"));
    }

    void working_directory()
    {
        // Resolves the folder, builds the layout and changes into it, so one call is enough at
        // startup.
        QCOMPARE(set_working_directory(), sibling);
        QCOMPARE(QDir::currentPath(), sibling);
        QVERIFY(QFileInfo(sibling + "/config").isDir());

        reset_runtime_paths_for_tests();
        // The pointer names a folder that doesn't exist, so no data folder can be had.
        write_pointer_file(root + "/gone");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^数据目录暂不可用，工作目录退到临时目录：找不到数据目录："));
        const QString wd = set_working_directory();
        // The fallback is the private folder for this user below TMPDIR, named from a fixed prefix
        // and the effective user id.
        QCOMPARE(wd, systmp + "/VNKQuote-startup-" + QString::number(::geteuid()));
        QCOMPARE(QDir::currentPath(), wd);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(wd).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
        // The fallback doesn't hide the problem: the issue stays recorded for whoever has to
        // report it.
        QVERIFY(pending_issue());
        QCOMPARE(pending_issue()->code(), QString("missing"));
    }

    void font_fallback_dirs()
    {
        const QStringList dirs = get_font_fallback_dirs();
        // The order is the search order: the program's own fonts come before those in the data
        // folder.
        QCOMPARE(dirs, (QStringList{prog + "/resources/fonts", prog + "/fonts", sibling + "/fonts"}));
        // Listing a folder must not create it.
        QVERIFY(!QFileInfo::exists(prog + "/fonts"));
        // both candidates in one folder: listed once
        qputenv("VNK_HOME", prog.toUtf8());
        // Packaged mode would refuse the program folder as data folder. In a development run, with
        // the src folder and CMakeLists.txt made below, program and data folder are the same
        // place.
        set_frozen_for_tests(false);
        set_program_dir_for_tests(prog);
        QDir().mkpath(prog + "/src");
        write_file(prog + "/CMakeLists.txt", "");
        QCOMPARE(get_font_fallback_dirs(), (QStringList{prog + "/resources/fonts", prog + "/fonts"}));
    }

    // --- migration -------------------------------------------------------------------------

    void migration_copies_and_verifies()
    {
        const QString old_dir = root + "/old";
        const QString new_dir = root + "/new";
        make_db(old_dir);
        write_file(old_dir + "/config/settings.ini", "[General]\n");
        write_file(old_dir + "/output/客户甲/合同.pdf", "pdf");
        write_file(old_dir + "/.hidden", "h");
        write_file(old_dir + "/a.txt", "new a");
        // Left over from an earlier move; it must be neither copied nor reported to the callback.
        write_file(old_dir + "/数据已迁移.txt", "older note");
        // Owner-only rights with the execute bit are unlike what a newly created file gets, so a
        // copy that dropped them would be noticed.
        QFile::setPermissions(old_dir + "/a.txt", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFileInfo a(old_dir + "/a.txt");
        const QDateTime when = QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9));
        {
            // The file has to be open to set its time, and this comes after the content is written
            // because a later write would change the time again.
            QFile f(old_dir + "/a.txt");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
        }
        // the new folder already holds files: an extra one stays, one of the same name is replaced
        write_file(new_dir + "/keep.me", "mine");
        write_file(new_dir + "/a.txt", "stale a");
        // The target already has a config folder, so copying has to merge into it and not replace
        // it.
        write_file(new_dir + "/config/local.ini", "merged into");
        // Taken after all the preparation, so any difference found later comes from the migration.
        const QMap<QString, QByteArray> before = snapshot_tree(old_dir);

        QStringList seen;
        const Result r = migrate_data(old_dir, new_dir, [&](const QString& name) { seen << name; });
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QString());
        // The callback gets one name per top-level entry, in sorted order with the hidden file
        // included, and not one per file.
        QCOMPARE(seen, (QStringList{".hidden", "a.txt", "config", "data", "output"}));

        QCOMPARE(read_file(new_dir + "/a.txt"), QByteArray("new a"));
        QCOMPARE(read_file(new_dir + "/keep.me"), QByteArray("mine"));
        QCOMPARE(read_file(new_dir + "/config/local.ini"), QByteArray("merged into"));
        QCOMPARE(read_file(new_dir + "/output/客户甲/合同.pdf"), QByteArray("pdf"));
        QVERIFY(!QFile::exists(new_dir + "/数据已迁移.txt"));
        QCOMPARE(QFileInfo(new_dir + "/a.txt").lastModified(), when);
        QCOMPARE(QFileInfo(new_dir + "/a.txt").permissions(), QFileInfo(old_dir + "/a.txt").permissions());
        // A file that was private to its owner must not become readable to others through the
        // copy.
        QCOMPARE(int(QFileInfo(new_dir + "/a.txt").permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);
        QVERIFY(looks_like_data_dir(new_dir));

        // the old folder is unchanged apart from the note
        QMap<QString, QByteArray> after = snapshot_tree(old_dir);
        // take() removes the note from the map while reading it. The older note is removed from
        // the first snapshot too, so the remaining files can be compared one to one.
        const QString note = QString::fromUtf8(after.take("数据已迁移.txt"));
        QMap<QString, QByteArray> before_no_note = before;
        before_no_note.remove("数据已迁移.txt");
        QCOMPARE(after, before_no_note);
        const QStringList lines = note.split('\n');
        // Seven lines mean six line ends, which fits the check below that the text doesn't end
        // with one.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QString("Varnook · 数据已迁移"));
        QCOMPARE(lines[2], "本目录里的数据已完整复制到：" + new_dir);
        QCOMPARE(lines[6], QString("旧目录里如果有 output / backups，也已一并复制过去。"));
        QVERIFY(!note.endsWith('\n'));

        // a folder holding the note of an earlier move can be moved again into an empty folder
        // (the note is not copied and so not counted); without a callback nothing is called
        const Result again = migrate_data(old_dir, root + "/third");
        QVERIFY2(again.ok, qPrintable(again.message));
        // The snapshot held six files: the database, the settings, the PDF, .hidden, a.txt and the
        // old note. Five of them arrive.
        QCOMPARE(snapshot_tree(root + "/third").size(), before.size() - 1);
    }

    void migration_failures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("target");   // relative to the old folder's parent; "$OLD/x" for inside
        QTest::addColumn<QString>("want");     // message prefix
        QTest::addColumn<bool>("target_created");

        QTest::newRow("old folder missing") << "none" << "new" << "旧数据目录不存在：$OLD" << false;
        QTest::newRow("target is the old folder") << "db" << "$OLD" << "新位置不能放在旧目录里面" << false;
        QTest::newRow("target inside the old folder") << "db" << "$OLD/sub" << "新位置不能放在旧目录里面" << false;
        // The database is looked for in the new folder after copying, so this failure leaves a
        // finished copy behind.
        QTest::newRow("no database: copied, then refused") << "nodb" << "new" << "新位置里没有找到数据库，迁移中止" << true;
        // Here the self-check can't run at all, so the message carries SQLite's error. In the next
        // row it runs and reports damage, which has its own wording.
        QTest::newRow("junk database") << "junk" << "new" << "数据库自检出错：file is not a database" << true;
        QTest::newRow("damaged database") << "damaged" << "new" << "数据库自检未通过：*** in database main ***" << true;
    }

    void migration_failures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, target);
        QFETCH(QString, want);
        QFETCH(bool, target_created);
        const QString old_dir = root + "/old";
        if (setup == "db")
            make_db(old_dir);
        // Makes the old folder exist with something to copy, so these rows get past the check for
        // a missing folder.
        if (setup == "nodb" || setup == "junk" || setup == "damaged")
            write_file(old_dir + "/config/settings.ini", "x");
        if (setup == "junk")
            write_file(old_dir + "/data/vnk.db", QByteArray(4096, 'j'));
        if (setup == "damaged") {
            // 3000 rows make the file long enough for page 5 to exist and be in use.
            make_db(old_dir, 3000);
            QFile f(old_dir + "/data/vnk.db");
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Pages count from 1, so with 4096-byte pages page 5 starts at byte 16384, and the two
            // bytes after its first one hold the offset of the first free block. Writing 65535
            // there points outside the page. The file header on page 1 stays intact, so the
            // database still opens and only the self-check finds the damage.
            QVERIFY(f.seek(4 * 4096 + 1));   // first free block of page 5
            f.write("\xff\xff", 2);
        }
        const QMap<QString, QByteArray> before = snapshot_tree(old_dir);
        const QString new_dir = target.startsWith("$OLD") ? QString(target).replace("$OLD", old_dir) : root + "/" + target;
        const Result r = migrate_data(old_dir, new_dir);
        QVERIFY(!r.ok);
        QVERIFY2(r.message.startsWith(QString(want).replace("$OLD", old_dir)), qPrintable(r.message));
        // When the target is the old folder itself it exists already, which must not count as
        // created.
        QCOMPARE(QFileInfo::exists(new_dir) && new_dir != old_dir, target_created);
        QCOMPARE(snapshot_tree(old_dir), before);   // no note, nothing changed
        if (setup == "nodb")
            QCOMPARE(read_file(new_dir + "/config/settings.ini"), QByteArray("x"));   // the copy stays
    }

    void migration_copy_errors()
    {
        const QString old_dir = root + "/old";
        make_db(old_dir);
        write_file(old_dir + "/seals/a.png", "a");
        write_file(old_dir + "/seals/b.png", "b");
        write_file(old_dir + "/seals/c.png", "c");
        // The names matter because entries are copied in sorted order: data, seals, top.txt,
        // zz.txt. That shows how far a failed run got.
        write_file(old_dir + "/top.txt", "t");
        write_file(old_dir + "/zz.txt", "z");
        {
            // one file inside a folder fails: the rest of that folder is still copied, then the
            // folder's failures are reported together and later entries are not reached
            FaultGuard g([](FileOp op, const QString& p) { return op == FileOp::Copy && p.endsWith("/b.png") ? EIO : 0; });
            const Result r = migrate_data(old_dir, root + "/n1");
            QVERIFY(!r.ok);
            QVERIFY2(r.message.startsWith("复制「」失败："), qPrintable(r.message));
            // The text after the prefix names the file that failed within the folder.
            QVERIFY(r.message.contains("b.png"));
            QVERIFY(QFile::exists(root + "/n1/seals/a.png"));
            QVERIFY(QFile::exists(root + "/n1/seals/c.png"));
            QVERIFY(!QFile::exists(root + "/n1/top.txt"));
        }
        {
            FaultGuard g([](FileOp op, const QString& p) { return op == FileOp::Copy && p.endsWith("/top.txt") ? EIO : 0; });
            const Result r = migrate_data(old_dir, root + "/n2");
            // For a single top-level file the message names its full path and repeats the text of
            // the error itself.
            QCOMPARE(r.message, "复制「" + old_dir + "/top.txt」失败：" + FileError(EIO, "copy", old_dir + "/top.txt").what());
            // The copy stops at the failed entry, so what sorts after it isn't reached.
            QVERIFY(!QFile::exists(root + "/n2/zz.txt"));
        }
        // a pipe is refused instead of blocking the copy
        QVERIFY(::mkfifo(QFile::encodeName(old_dir + "/seals/pipe").constData(), 0600) == 0);
        const Result r = migrate_data(old_dir, root + "/n3");
        QVERIFY(!r.ok);
        QVERIFY(r.message.contains("pipe"));
        // Removed again, so the next case fails because of its own link and not because of the
        // pipe.
        QFile::remove(old_dir + "/seals/pipe");
        // a link that points back up does not copy forever
        QVERIFY(QFile::link(old_dir, old_dir + "/seals/loop"));
        // Following the link would lead through seals/loop/seals/loop without end, so the copy has
        // to notice that it is back in a folder it came from.
        const Result loop = migrate_data(old_dir, root + "/n4");
        QVERIFY(!loop.ok);
        QVERIFY(loop.message.contains("链接指回上层目录"));
        // the callback's own error reaches the caller
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 migrate_data(old_dir, root + "/n5", [](const QString&) { throw std::runtime_error("stop"); }));
        // a new folder that cannot be created raises
        write_file(root + "/blocked", "x");
        // This is thrown, while a failed copy comes back as a Result. The old folder still holds
        // the looping link, but the target can't be created and that ends the call first.
        QVERIFY_THROWS_EXCEPTION(FileError, migrate_data(old_dir, root + "/blocked/new"));
    }
};

VNK_TEST_MAIN(TestRuntimePaths)
#include "tst_runtime_paths.moc"
