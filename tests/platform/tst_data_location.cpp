/*
 * Runs the data-folder code against a throwaway machine tree: how the folder is resolved, what the
 * start-up gate asks or refuses, how candidates are searched for, and how data is migrated or
 * relocated. A test lays out folders, pointer and environment, queues answers in a ScriptedPrompt,
 * calls the gate or the move, then checks the boxes shown and the state left on disk. Resolved
 * paths and folder locks are process-wide, so init() and cleanup() reset them around each test.
 * Tests that need a rival process start this same executable again; main() picks the child role
 * from an environment variable before any test runs.
 */
#include <QProcess>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <sqlite3.h>

#include "platform/data_location.h"
#include "platform/file_layer.h"
#include "platform/platform.h"
#include "platform/runtime_paths.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"

using vnk_test::FaultGuard;
using vnk_test::read_file;
using vnk_test::write_file;
namespace dl = data_location_detail;

namespace {
// A real SQLite database at <dir>/data/vnk.db with `rows` rows in table t.
void make_db(const QString& dir, int rows = 3)
{
    QDir().mkpath(dir + "/data");
    sqlite3* db = nullptr;
    // QCOMPARE returns only from this helper when it fails: the test is marked failed, but the
    // calling slot carries on with whatever was built so far.
    QCOMPARE(sqlite3_open(QFile::encodeName(dir + "/data/vnk.db").constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "create table t(x text)", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < rows; ++i)
        sqlite3_exec(db, "insert into t values('row')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Returns -1 when the file cannot be opened or has no table t, so a broken copy is never mistaken
// for an empty table. Opening read-only also means a missing file is reported instead of being
// created.
int count_rows(const QString& db_path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(db_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, "select count(*) from t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
    // The statement must be finalized before the close, since sqlite3_close refuses while a
    // statement is open. Finalizing null, as after a failed prepare, does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// A second process that takes the lock of a data folder and keeps it until its input closes.
struct LockHolder {
    QProcess process;
    // True only if the child reports the lock as taken. A child that answers "busy" and one that
    // prints nothing within ten seconds both give false, so a test can use false as "refused".
    bool start(const QString& base)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable both selects the child role in main() and carries the folder to lock, so no
        // command-line arguments are needed.
        env.insert("VNK_LOCK_CHILD", base);
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), {});
        if (!process.waitForReadyRead(10000))
            return false;
        return process.readAll().startsWith("locked");
    }
    ~LockHolder()
    {
        // End of input stops the child's read loop, so it exits and gives up the lock. Waiting for
        // that keeps a later step from meeting a lock whose owner is still shutting down.
        process.closeWriteChannel();
        process.waitForFinished(5000);
    }
};

// A program started on a data folder: it resolves the folder (write probe included) `rounds`
// times, as start-up resolves it more than once, then passes the start-up gate, and holds what
// it got until its input closes. Its line on output: "ready", "refused: <box titles>" or
// "died: <message>".
struct RacingStart {
    QProcess process;
    // Returns without waiting for the child, so several can be launched before the first one is
    // listened to.
    void start(const QString& base, int rounds)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The round count doubles as the switch that makes main() take the gate role.
        env.insert("VNK_GATE_CHILD", QString::number(rounds));
        env.insert("VNK_GATE_HOME", base);   // the test environment clears VNK_HOME
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), {});
    }
    QByteArray line()
    {
        // Loops because output may arrive in pieces. It stops at a full line, when the child ends,
        // or after 20 seconds without new output; in the last two cases the result may be empty,
        // which then fails the caller's comparison.
        while (!process.canReadLine() && process.waitForReadyRead(20000)) {
        }
        return process.readLine().trimmed();
    }
    ~RacingStart()
    {
        // The child keeps its lock until its input ends, so a winner stays the owner while the
        // other answers are being read and lets go only here.
        process.closeWriteChannel();
        process.waitForFinished(10000);
    }
};
}  // namespace

// A fake machine: the program folder <root>/apps/VNKQuote, "VNKData" beside it, the per-user
// application folder <root>/appdata (APPDATA) and the system temporary folder <root>/systmp.
class TestDataLocation : public QObject {
    Q_OBJECT

    QString root, prog, sibling, appdata, legacy;

    // Puts kind and title into one string per box, so a single list comparison checks which boxes
    // appeared, of what kind and in what order.
    QStringList titles(const ScriptedPrompt& p)
    {
        QStringList out;
        for (const auto& a : p.asked())
            out.append(a.kind + ":" + a.title);
        return out;
    }

private slots:
    void init()
    {
        root = vnk_test::make_temp_dir("machine");
        prog = root + "/apps/VNKQuote";
        sibling = root + "/apps/VNKData";
        appdata = root + "/appdata";
        legacy = appdata + "/VNKQuote";
        QDir().mkpath(prog);
        QDir().mkpath(root + "/systmp");
        // Temporary folders made by the code under test land inside the fake machine, where a test
        // can recognise them by the <root>/systmp prefix.
        qputenv("TMPDIR", (root + "/systmp").toUtf8());
        qputenv("APPDATA", appdata.toUtf8());
        // A leftover VNK_HOME would decide the folder by itself and bypass the pointer, sibling
        // and legacy cases.
        qunsetenv("VNK_HOME");
        set_program_dir_for_tests(prog);
        set_frozen_for_tests(true);
        // Forgets the folder resolved by an earlier test, so the next call works it out again from
        // the paths set above.
        reset_runtime_paths_for_tests();
        dl::release_all_for_tests();
    }
    // Runs after a failed test too, so tests may set VNK_HOME or leave locks held without undoing
    // it themselves. HOME is not restored here; tests that change it put it back.
    void cleanup()
    {
        dl::release_all_for_tests();
        set_file_fault_hook({});
        qputenv("TMPDIR", vnk_test::system_temp().toUtf8());
        qunsetenv("APPDATA");
        qunsetenv("VNK_HOME");
        set_program_dir_for_tests({});
        set_frozen_for_tests(std::nullopt);
        reset_runtime_paths_for_tests();
    }

    // --- the gate ------------------------------------------------------------------------

    void quiet_start_shows_nothing()
    {
        make_db(sibling);
        ScriptedPrompt p;
        QVERIFY(ensure_ready());
        QCOMPARE(p.asked().size(), 0);
        QVERIFY(QFileInfo(sibling + "/.vnk.lock").isFile());
        QCOMPARE(describe_current(), QDir::toNativeSeparators(sibling) + "\n（与程序同级）");
    }

    void notices_one_box_each_in_order()
    {
        const QString one = root + "/OneDrive/d";
        const QString two = root + "/Dropbox/d";
        qputenv("VNK_HOME", one.toUtf8());
        // Resolving the first folder before a prompt exists leaves its notice waiting. VNK_HOME
        // then changes, and the gate has to show the waiting notice first and the one for the
        // second folder after it.
        get_writable_base_dir();
        qputenv("VNK_HOME", two.toUtf8());
        ScriptedPrompt p;
        QVERIFY(ensure_ready());
        QCOMPARE(titles(p), QStringList({"message:数据位置提醒", "message:数据位置提醒"}));
        QVERIFY(p.asked()[0].text.contains("OneDrive"));
        // The path says "Dropbox" and contains() is case-sensitive, so this matches the lower-case
        // name given in the notice, not the path.
        QVERIFY(p.asked()[1].text.contains("dropbox"));
    }

    void second_process_is_refused()
    {
        make_db(sibling);
        LockHolder other;
        QVERIFY(other.start(sibling));
        // The lock is kept however old its file is: only a dead owner makes it stale.
        QFile lock(sibling + "/.vnk.lock");
        // setFileTime works only on an open file, hence the open before the time is moved an hour
        // back.
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        lock.close();

        ScriptedPrompt p;
        QVERIFY(!ensure_ready());
        QCOMPARE(titles(p), QStringList({"message:程序已经在运行"}));
        QCOMPARE(p.asked().first().icon, Prompt::Icon::Information);
        QCOMPARE(p.asked().first().text,
                 QStringLiteral("「Varnook」已经打开了，请不要重复启动。\n\n如果窗口找不到，按 Alt+Tab 切换一下；\n"
                                "也可以在任务栏图标上点右键关闭后再重新打开。\n\n（同一份数据同时被两个窗口改写会损坏数据库）"));

        // Another data folder starts normally while the first is held.
        const QString other_folder = root + "/elsewhere";
        // Changing VNK_HOME is enough to move to another folder: the gate picks it up without a
        // reset of the resolved paths.
        qputenv("VNK_HOME", other_folder.toUtf8());
        QVERIFY(ensure_ready());

        // Once the holder is gone, the folder is free again.
        other.process.closeWriteChannel();
        // The lock belongs to the child until it has really exited, so acquiring before this wait
        // could still be refused.
        QVERIFY(other.process.waitForFinished(5000));
        QVERIFY(acquire_single_instance(sibling));
    }

    // Programs started at the same moment on one data folder (a double click): each probes the
    // folder with a file of its own, so exactly one opens and every other gets the "already
    // running" answer; none takes another's probe for a folder it cannot write.
    void simultaneous_starts_end_in_the_single_instance_answer()
    {
        const QString shared = root + "/shop/VNKData";
        make_db(shared);
        RacingStart starts[3];
        // With 50 rounds in each of three children, at least 150 folder resolutions overlap, which
        // gives colliding probes many chances to show up.
        for (RacingStart& s : starts)
            s.start(shared, 50);
        // Each child reports "waiting" before it touches the folder. Only when all three have done
        // so is "go" sent, so process start-up time does not spread the starts apart.
        for (RacingStart& s : starts)
            QCOMPARE(s.line(), QByteArray("waiting"));
        for (RacingStart& s : starts)
            s.process.write("go\n");
        // QProcess buffers writes and no event loop is running here, so the waits push "go" out to
        // the children.
        for (RacingStart& s : starts)
            QVERIFY(s.process.waitForBytesWritten(5000));
        QByteArrayList answers;
        for (RacingStart& s : starts)
            answers << s.line();
        // Which child wins is left to chance. Sorting puts "ready" before "refused" ('a' before
        // 'f' at the third letter), so the expected list is fixed.
        std::sort(answers.begin(), answers.end());
        QCOMPARE(answers, QByteArrayList({"ready", "refused: 程序已经在运行", "refused: 程序已经在运行"}));
        QCOMPARE(QDir(shared).entryList({".vnk_write_test*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    void lock_facility_failure_goes_on()
    {
        // "plain" is a regular file, so no folder can exist below it and no lock file can be made
        // there. That must not keep the user out: the answer is still true, with a warning logged.
        write_file(root + "/plain", "x");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("单实例锁不可用，跳过"));
        QVERIFY(acquire_single_instance(root + "/plain/sub"));
    }

    void migration_outcomes_data()
    {
        QTest::addColumn<bool>("good");
        QTest::newRow("copy succeeds") << true;
        QTest::newRow("copy fails") << false;
    }
    void migration_outcomes()
    {
        QFETCH(bool, good);
        // The good row has a real database with three rows. The bad row has 4096 bytes of 'j', a
        // file of plausible size that is no SQLite database, so the migration's own check has to
        // reject it.
        if (good)
            make_db(legacy);
        else
            write_file(legacy + "/data/vnk.db", QByteArray(4096, 'j'));
        ScriptedPrompt p;
        // The expected message has to be registered before the gate runs, because the gate is what
        // logs it.
        if (!good)
            vnk_test::ignore_critical(QRegularExpression("^数据迁移失败：数据库自检出错："));
        QVERIFY(ensure_ready());
        QCOMPARE(p.asked().size(), 2);
        QCOMPARE(p.asked()[0].kind, QStringLiteral("progress"));
        QCOMPARE(p.asked()[0].title, QStringLiteral("首次启动：迁移数据"));
        if (good) {
            QCOMPARE(p.asked()[1].title, QStringLiteral("数据已迁移"));
            QCOMPARE(resolved_source(), QStringLiteral("migrated"));
            QVERIFY(describe_current().endsWith("（已从旧版本迁移）"));
            QCOMPARE(count_rows(sibling + "/data/vnk.db"), 3);
            QVERIFY(QFileInfo(sibling + "/.vnk.lock").isFile());
            // The next start follows the pointer.
            dl::release_all_for_tests();
            // Together with the lock release this stands in for a new process. Nothing in memory
            // says where the data is, so the folder must come from the pointer, and the label
            // changes from "migrated" to "last used".
            reset_runtime_paths_for_tests();
            QCOMPARE(get_writable_base_dir(), sibling);
            QVERIFY(describe_current().endsWith("（上次使用的位置）"));
        } else {
            QCOMPARE(p.asked()[1].title, QStringLiteral("数据迁移未完成"));
            QCOMPARE(p.asked()[1].icon, Prompt::Icon::Warning);
            QVERIFY(p.asked()[1].text.startsWith("自动迁移没有成功：\n数据库自检出错："));
            QVERIFY(p.asked()[1].text.contains("数据一个字都没动：\n" + QDir::toNativeSeparators(legacy)));
            QCOMPARE(resolved_source(), QStringLiteral("legacy"));
            // The old folder is remembered after a failed migration and is also the one that gets
            // locked, so the session runs on the untouched data.
            QCOMPARE(read_data_pointer(), legacy);
            QCOMPARE(read_file(legacy + "/data/vnk.db"), QByteArray(4096, 'j'));
            QVERIFY(QFileInfo(legacy + "/.vnk.lock").isFile());
        }
    }

    void migration_target_held_by_another_process()
    {
        make_db(legacy);
        // The target exists but holds no data, so the other process can lock it while the
        // migration still has a reason to use it.
        QDir().mkpath(sibling);
        LockHolder other;
        QVERIFY(other.start(sibling));
        ScriptedPrompt p;
        QVERIFY(!ensure_ready());
        // No progress box comes before the refusal: the target's lock is tried before copying
        // starts.
        QCOMPARE(titles(p), QStringList({"message:程序已经在运行"}));
        QVERIFY(!QFileInfo::exists(sibling + "/data"));   // nothing copied
    }

    void missing_folder_with_one_candidate()
    {
        make_db(sibling);
        QVERIFY(write_data_pointer(root + "/gone/VNKData"));
        ScriptedPrompt p;
        // The list offers paths with native separators, so the answer has to be spelled the same
        // way.
        p.answer(QDir::toNativeSeparators(sibling));
        QVERIFY(ensure_ready());
        QCOMPARE(titles(p), QStringList({"choose_item:找到几个数据目录"}));
        QCOMPARE(p.asked().first().buttons, QStringList({QDir::toNativeSeparators(sibling)}));
        QCOMPARE(get_writable_base_dir(), sibling);
        // Choosing a candidate replaces the stale pointer, so the next start does not ask again.
        QCOMPARE(read_data_pointer(), sibling);
        QVERIFY(!QFileInfo::exists(root + "/gone"));
    }

    void missing_folder_is_never_replaced()
    {
        const QString gone = root + "/usb/VNKData";
        QVERIFY(write_data_pointer(gone));
        // What start-up does before the gate: the working directory falls back to a private
        // temporary folder instead of laying out a data folder anywhere.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^数据目录暂不可用，工作目录退到临时目录：找不到数据目录："));
        const QString cwd = set_working_directory();
        QVERIFY(cwd.startsWith(root + "/systmp/"));

        ScriptedPrompt p;
        // An answer to a "choose" box is the index of a button: 0 locates a folder, 1 searches, 2
        // quits.
        p.answer(2);   // 退出
        QVERIFY(!ensure_ready());
        QCOMPARE(titles(p), QStringList({"choose:数据目录需要处理"}));
        QCOMPARE(p.asked().first().icon, Prompt::Icon::Critical);
        QCOMPARE(p.asked().first().buttons, QStringList({"重新定位…", "自动搜索…", "退出"}));
        QVERIFY(p.asked().first().text.startsWith("找不到数据目录：\n"));
        QCOMPARE(read_data_pointer(), gone);
        // Quitting leaves the problem open and the pointer as it was, so the folder can be found
        // again once it is back, for example when a drive is plugged in.
        QVERIFY(pending_issue().has_value());
        QVERIFY(!QFileInfo::exists(root + "/usb"));
        QVERIFY(!QFileInfo::exists(sibling));
        // Looks through the whole fake machine, so a database laid out in an unexpected place,
        // including the temporary working folder, is caught as well.
        QDirIterator it(root, {"vnk.db"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(!it.hasNext());
    }

    void search_finds_nothing_then_quit()
    {
        QVERIFY(write_data_pointer(root + "/usb/VNKData"));
        // Points the home folder at a path that does not exist in the fake machine, so nothing in
        // the real home can turn up as a candidate.
        qputenv("HOME", (root + "/home").toUtf8());
        ScriptedPrompt p;
        p.answer(1);   // 自动搜索…
        p.answer(2);   // 退出
        QVERIFY(!ensure_ready());
        QCOMPARE(titles(p), QStringList({"choose:数据目录需要处理", "progress:搜索数据目录", "message:没有找到",
                                         "choose:数据目录需要处理"}));
        // A search without result returns to the same issue with the same text, not to a new or
        // altered one.
        QCOMPARE(p.asked()[3].text, p.asked()[0].text);
        QVERIFY(p.asked()[2].text.startsWith("没有在本机找到带数据库的 VNKData 文件夹。"));
        // cleanup() leaves HOME alone, so the test restores it.
        qputenv("HOME", (vnk_test::temp_root() + "/home").toUtf8());
    }

    void search_finds_folder_in_home()
    {
        QVERIFY(write_data_pointer(root + "/usb/VNKData"));
        const QString home = root + "/home";
        // The database sits one level below the home folder, under a non-ASCII name, so the path
        // must survive the search, the list and the answer unchanged.
        make_db(home + "/备份/VNKData");
        qputenv("HOME", home.toUtf8());
        ScriptedPrompt p;
        p.answer(1);
        p.answer(QDir::toNativeSeparators(home + "/备份/VNKData"));
        QVERIFY(ensure_ready());
        QCOMPARE(get_writable_base_dir(), home + "/备份/VNKData");
        qputenv("HOME", (vnk_test::temp_root() + "/home").toUtf8());
    }

    void locate_without_data_asks_again()
    {
        QVERIFY(write_data_pointer(root + "/usb/VNKData"));
        const QString empty = root + "/empty";
        QDir().mkpath(empty);
        ScriptedPrompt p;
        p.answer(0);       // 重新定位…
        p.answer(empty);   // chooser
        p.answer(true);    // 这里没有数据: choose again
        p.answer(empty);
        p.answer(false);   // back to the issue box
        p.answer(2);       // 退出
        QVERIFY(!ensure_ready());
        QCOMPARE(titles(p), QStringList({"choose:数据目录需要处理",
                                         "pick_folder:请选择数据目录（里面有 data 文件夹和 vnk.db）",
                                         "confirm:这里没有数据", "pick_folder:请选择数据目录（里面有 data 文件夹和 vnk.db）",
                                         "confirm:这里没有数据", "choose:数据目录需要处理"}));
        // Both choosers open at the parent of the missing folder.
        QCOMPARE(p.asked()[1].text, root + "/usb");
        QCOMPARE(p.asked()[3].text, root + "/usb");
        QVERIFY(p.asked()[2].text.startsWith("选中的文件夹里没有找到 data\\vnk.db：\n"));
        // The buttons say what they do, and the text names each by the name it shows.
        QCOMPARE(p.asked()[2].buttons, QStringList({"重新选择", "返回"}));
        // Captures the button name quoted in the text and compares it with the real caption, so
        // renaming a button without changing the text fails here.
        const QRegularExpressionMatch again = QRegularExpression("请点「(.+)」再往下选一层").match(p.asked()[2].text);
        QVERIFY(again.hasMatch());
        QCOMPARE(again.captured(1), p.asked()[2].buttons.first());
        const QRegularExpressionMatch back = QRegularExpression("请点「(.+)」回到上一步").match(p.asked()[2].text);
        QVERIFY(back.hasMatch());
        QCOMPARE(back.captured(1), p.asked()[2].buttons.last());
    }

    void located_folder_not_writable_shows_new_issue()
    {
        QVERIFY(write_data_pointer(root + "/usb/VNKData"));
        const QString found = root + "/found";
        make_db(found);
        // Only the write probe inside the chosen folder fails, with EACCES. The folder does hold a
        // database, so it passes the "has data" check and is turned down for being unwritable,
        // which replaces the first issue with a new one.
        FaultGuard g([&](FileOp op, const QString& path) {
            return op == FileOp::Write && path.startsWith(found) && QFileInfo(path).fileName().startsWith(".vnk_write_test") ? EACCES : 0;
        });
        ScriptedPrompt p;
        p.answer(0);
        p.answer(found);
        p.answer(2);
        QVERIFY(!ensure_ready());
        QCOMPARE(p.asked().size(), 3);
        QVERIFY(p.asked()[2].text.startsWith("这个位置写不进去：\n"));
    }

    void located_folder_is_adopted()
    {
        QVERIFY(write_data_pointer(root + "/usb/VNKData"));
        const QString found = root + "/found";
        make_db(found);
        ScriptedPrompt p;
        p.answer(0);
        p.answer(found);
        QVERIFY(ensure_ready());
        QCOMPARE(get_writable_base_dir(), found);
        QCOMPARE(read_data_pointer(), found);
        QVERIFY(QFileInfo(found + "/.vnk.lock").isFile());
    }

    // --- the search --------------------------------------------------------------------

    void scan_dedupes_by_case_and_stops_at_limit()
    {
        // Three databases give two results: the two paths that differ only in the case of "Shop"
        // count as one. The test does not fix which of them is kept, only that the folder directly
        // under <root> comes first.
        make_db(root + "/Shop/VNKData");
        make_db(root + "/shop/VNKData");
        make_db(root + "/VNKData");
        const QStringList found = scan_candidates();
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.first(), root + "/VNKData");

        // A root with more than 400 entries: only the first 400 in listing order are looked at.
        const QString big = vnk_test::make_temp_dir("big");
        for (int i = 0; i < 450; ++i)
            QDir().mkpath(big + QStringLiteral("/d%1").arg(i));
        QStringList order;
        // Records the file system's own unsorted order, since the limit counts entries in that
        // order and names such as d399 say nothing about position.
        QDirIterator it(big, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext())
            order.append(it.next());
        set_program_dir_for_tests(big + "/d0/prog");   // parent: big/d0, grandparent: big
        // order[399] is the 400th entry, the last one looked at; order[400] is the 401st and must
        // be missed. Adding VNKData inside existing folders leaves the number of entries in the
        // big folder unchanged.
        make_db(order[399] + "/VNKData");
        make_db(order[400] + "/VNKData");
        const QStringList in_big = scan_candidates();
        QCOMPARE(in_big, QStringList({order[399] + "/VNKData"}));
    }

    void describe_labels_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("label");
        QTest::newRow("pointer") << "pointer" << "上次使用的位置";
        QTest::newRow("created") << "created" << "本次自动创建";
        QTest::newRow("legacy") << "legacy" << "旧版用户目录";
        QTest::newRow("env") << "env" << "由 VNK_HOME 指定";
        QTest::newRow("source") << "source" << "源码目录";
        // A source without a label is shown as it is, while an empty one gets a general wording,
        // so the brackets are never empty.
        QTest::newRow("no label") << "migrate" << "migrate";
        QTest::newRow("empty") << "" << "已记录";
    }
    void describe_labels()
    {
        QFETCH(QString, source);
        QFETCH(QString, label);
        use_data_dir(root + "/d", source);
        QCOMPARE(describe_current(), QDir::toNativeSeparators(root + "/d") + "\n（" + label + "）");
    }

    // --- relocation --------------------------------------------------------------------

    void relocation_refusals_data()
    {
        // QtTest calls this data function before init() has made the folders for a row, so paths
        // are written as $CUR and $ROOT and filled in by the test itself.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString nested = "新位置不能和当前位置互相包含，请另选一个文件夹。";
        QTest::newRow("same folder") << "$CUR" << "位置不合适" << nested;
        QTest::newRow("inside") << "$CUR/sub" << "位置不合适" << nested;
        QTest::newRow("containing") << "$ROOT/apps" << "位置不合适" << nested;
        QTest::newRow("network") << "//srv/share/d" << "位置不合适" << "数据目录不能放在网络共享上，请选本机硬盘。";
        QTest::newRow("program folder") << "$ROOT/apps/VNKQuote/d" << "位置不合适"
                                        << "数据目录不能放在程序目录里面——升级或卸载会连数据一起删掉。";
        QTest::newRow("holds data") << "$ROOT/full" << "目标里已经有数据" << "这个文件夹里已经有一份数据：\n$ROOT/full\n\n为避免覆盖，请另建一个空文件夹再选。";
        // An empty text means that the wording of the box is not compared in this row.
        QTest::newRow("not confirmed") << "$ROOT/new" << "确认迁移" << "";
    }
    void relocation_refusals()
    {
        QFETCH(QString, target);
        QFETCH(QString, title);
        QFETCH(QString, text);
        make_db(sibling);
        make_db(root + "/full");
        QDir().mkpath(root + "/new");
        ScriptedPrompt p;
        // Settles the current folder without showing a box, which is why asked()[0] below is
        // already the folder chooser.
        QVERIFY(ensure_ready());
        target.replace("$CUR", sibling).replace("$ROOT", root);
        p.answer(target);
        // Only this row gets as far as the confirmation. The others are refused before it and must
        // not leave an unused answer in the queue.
        if (title == "确认迁移")
            p.answer(false);
        QVERIFY(!change_location(nullptr));
        QCOMPARE(p.asked()[0].title, QStringLiteral("选择新的数据目录（建议新建一个空文件夹）"));
        QCOMPARE(p.asked()[0].text, root + "/apps");
        QCOMPARE(p.asked()[1].title, title);
        if (!text.isEmpty())
            QCOMPARE(p.asked()[1].text, QString(text).replace("$ROOT", root));
        // One chooser and one box: a refusal ends the attempt and does not open the chooser again.
        QCOMPARE(p.asked().size(), 2);
        QVERIFY(!QFileInfo::exists(root + "/new/data"));
        QCOMPARE(get_writable_base_dir(), sibling);
        QVERIFY(!data_folder_relocated());
    }

    // While VNK_HOME decides the data folder, the next start would use it again whatever the
    // move did: the move is refused with the reason and what to do instead, and nothing is
    // copied or remembered.
    void relocation_refused_while_vnk_home_decides()
    {
        const QString home = root + "/portable/VNKData";
        make_db(home);
        qputenv("VNK_HOME", home.toUtf8());
        ScriptedPrompt p;
        QVERIFY(ensure_ready());
        QCOMPARE(get_writable_base_dir(), home);
        QVERIFY(!change_location(nullptr));
        // The refusal comes before the folder chooser, so no answer is queued.
        QCOMPARE(titles(p), QStringList({"message:数据位置"}));
        QVERIFY2(p.asked()[0].text.startsWith("现在的数据目录是环境变量 VNK_HOME 指定的：\n" + QDir::toNativeSeparators(home)),
                 qPrintable(p.asked()[0].text));
        QVERIFY(p.asked()[0].text.contains("下次启动时 VNK_HOME 仍会用这个文件夹"));
        QCOMPARE(p.asked()[0].icon, Prompt::Icon::Warning);
        QVERIFY(read_data_pointer().isEmpty());
        QVERIFY(!data_folder_relocated());
        QCOMPARE(get_writable_base_dir(), home);
    }

    void relocation_of_a_live_database()
    {
        make_db(sibling, 5);
        ScriptedPrompt p;
        QVERIFY(ensure_ready());
        // The program's own connection: write-ahead log, last rows not yet in the main file.
        sqlite3* live = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(sibling + "/data/vnk.db").constData(), &live), SQLITE_OK);
        // With automatic checkpoints off, the two new rows stay in the log. Copying vnk.db alone
        // would carry over 5 rows; the expected total is 5 + 2 = 7.
        QCOMPARE(sqlite3_exec(live, "pragma journal_mode=wal; pragma wal_autocheckpoint=0; "
                                    "insert into t values('in the log'); insert into t values('in the log');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        // Confirms the set-up: with an empty log the test would no longer show that logged rows
        // are carried over.
        QVERIFY(QFileInfo(sibling + "/data/vnk.db-wal").size() > 0);

        const QString target = root + "/moved";
        QDir().mkpath(target);
        p.answer(target);
        p.answer(true);
        QVERIFY(change_location(nullptr));
        QCOMPARE(titles(p), QStringList({"pick_folder:选择新的数据目录（建议新建一个空文件夹）", "confirm:确认迁移",
                                         "progress:迁移数据", "message:迁移完成"}));
        QVERIFY(p.asked()[3].text.startsWith("数据已复制到：\n" + QDir::toNativeSeparators(target)));

        // Every row made it, the log was not copied byte by byte, the lock moved with the data.
        QCOMPARE(count_rows(target + "/data/vnk.db"), 7);
        // size() is 0 for a missing file too, so both outcomes pass.
        QCOMPARE(QFileInfo(target + "/data/vnk.db-wal").size(), 0);   // opening may create an empty one
        QCOMPARE(read_data_pointer(), target);
        QCOMPARE(get_writable_base_dir(), target);
        QVERIFY(data_folder_relocated());
        {
            LockHolder second;
            QVERIFY(!second.start(target));   // a second program on the new folder is refused
        }
        {
            LockHolder second;
            QVERIFY(!second.start(sibling));   // and on the old one while this process lives
        }
        // The old copy takes no more writes from this process.
        sqlite3_busy_timeout(live, 50);
        QCOMPARE(sqlite3_exec(live, "insert into t values('too late')", nullptr, nullptr, nullptr), SQLITE_BUSY);
        sqlite3_close(live);
    }

    void relocation_copy_failure_changes_nothing()
    {
        make_db(sibling);
        ScriptedPrompt p;
        QVERIFY(ensure_ready());
        const QString target = root + "/moved";
        QDir().mkpath(target);
        // The confirmation is given and the target is fine; only copying the database file fails,
        // as on a full disk. This reaches the rollback after the locks have been taken.
        FaultGuard g([](FileOp op, const QString& path) {
            return op == FileOp::Copy && path.endsWith("/vnk.db") ? ENOSPC : 0;
        });
        p.answer(target);
        p.answer(true);
        QVERIFY(!change_location(nullptr));
        QCOMPARE(p.asked().last().title, QStringLiteral("迁移失败"));
        QVERIFY(p.asked().last().text.startsWith("没有迁移成功：\n"));
        QVERIFY(p.asked().last().text.endsWith("\n\n数据仍在原位置，未做任何改动。"));
        QCOMPARE(get_writable_base_dir(), sibling);
        // The folder beside the program was in use without a pointer, so going back to the old
        // state means that there is still none.
        QVERIFY(read_data_pointer().isEmpty());
        QVERIFY(!data_folder_relocated());
        QVERIFY(!QFileInfo::exists(target + "/.vnk.lock"));   // the new folder is free again
        // The old database takes writes again.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(sibling + "/data/vnk.db").constData(), &db), SQLITE_OK);
        // A write lock left over from the failed move would make this insert return SQLITE_BUSY.
        QCOMPARE(sqlite3_exec(db, "insert into t values('after')", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
};

// One executable has three roles: lock holder, racing start or test runner. The environment is
// prepared first in each, and the child roles return before a test object exists, so a child never
// runs the tests itself.
int main(int argc, char** argv)
{
    vnk_test::prepare_environment();
    if (qEnvironmentVariableIsSet("VNK_LOCK_CHILD")) {
        // The second process of the lock tests: takes the lock, says so, holds it until its
        // input closes.
        QCoreApplication app(argc, argv);
        const bool locked = acquire_single_instance(qEnvironmentVariable("VNK_LOCK_CHILD"));
        std::printf(locked ? "locked\n" : "busy\n");
        // Output to a pipe is buffered. Without the flush the parent would wait for a line while
        // this process waits for its input to close.
        std::fflush(stdout);
        char buf[64];
        // fread returns 0 at end of input, so this blocks until the parent closes the channel or
        // is gone.
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        return 0;
    }
    if (qEnvironmentVariableIsSet("VNK_GATE_CHILD")) {
        // A program of the simultaneous-start test: resolves and passes the gate on "go".
        qputenv("VNK_HOME", qgetenv("VNK_GATE_HOME"));
        QGuiApplication app(argc, argv);
        // Has no answers queued; it records the boxes so their titles can be reported to the
        // parent.
        ScriptedPrompt prompt;
        const auto say = [](const QString& text) {
            std::printf("%s\n", text.toUtf8().constData());
            std::fflush(stdout);
        };
        say("waiting");
        char buf[64];
        // Null means that the parent closed the channel without sending "go", so the child leaves
        // without touching the folder.
        if (!std::fgets(buf, sizeof buf, stdin))
            return 1;
        try {
            for (int i = qEnvironmentVariableIntValue("VNK_GATE_CHILD"); i > 0; --i) {
                // Without the reset, later rounds could reuse the folder already resolved and
                // would not probe it again.
                reset_runtime_paths_for_tests();
                get_writable_base_dir();
            }
            const bool ready = ensure_ready();
            QStringList titles;
            for (const auto& asked : prompt.asked())
                titles << asked.title;
            say(ready ? QStringLiteral("ready") : QStringLiteral("refused: ") + titles.join(QLatin1Char(',')));
        } catch (const std::exception& e) {
            // The parent reads exactly one line as the answer, so line breaks inside the message
            // become spaces.
            say(QStringLiteral("died: ") + error_message(e).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        }
        // Keeps the process alive, and with it the lock if it was won, until the parent has read
        // every answer.
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        return 0;
    }
    QGuiApplication app(argc, argv);
    TestDataLocation tc;
    // Sets what QTEST_MAIN would normally set, the source location used to find test data, since
    // main() is written by hand here.
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}
#include "tst_data_location.moc"
