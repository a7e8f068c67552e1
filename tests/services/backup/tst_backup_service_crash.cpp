// A snapshot or a restore cut off at any moment (power cut, task manager) must leave a sound
// database, list only whole snapshots, and leave the data wholly old or wholly restored once the
// program starts again. This program starts itself as the worker and kills it (SIGKILL) at file
// operations swept from the first to the last, and at random moments.
//
// CTest runs every STRIDE-th file operation of each sweep; VNK_FULL_CRASH_SWEEP=1 runs every one.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <optional>
#include <cstdio>

#include "base/clock.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "settings/settings_ini.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/test_env.h"

using namespace vnk_test;

namespace {

constexpr const char SNAPSHOT_FLAG[] = "--snapshot-worker";
constexpr const char RESTORE_FLAG[] = "--restore-worker";
constexpr const char RECOVER_FLAG[] = "--recover-worker";
constexpr int STRIDE = 3;
constexpr int TIMED_RUNS = 20;

int sweep_stride() { return qgetenv("VNK_FULL_CRASH_SWEEP") == "1" ? 1 : STRIDE; }

std::atomic<int> g_ops{0};

// The worker: kills itself at file operation `kill_at` (0: never), optionally refuses the first
// rename onto the live database (the restore then rolls back), and reports how many operations
// it made. Arguments: flag, data folder, target, kill point, safety folder, refuse rename.
int run_worker(const QStringList& args)
{
    const QString folder = args.value(2);
    const int kill_at = args.value(4).toInt();
    const bool refuse_rename = args.value(6) == QLatin1String("1");
    qputenv("VNK_HOME", folder.toUtf8());
    std::atomic<bool> refused{false};
    set_file_fault_hook([kill_at, refuse_rename, &refused](FileOp op, const QString& path) {
        if (++g_ops == kill_at)
            std::raise(SIGKILL);
        if (refuse_rename && op == FileOp::Rename && path.endsWith(QLatin1String("/data/vnk.db")) && !refused.exchange(true))
            return EBUSY;
        return 0;
    });
    std::printf("go\n");
    std::fflush(stdout);
    try {
        if (args.value(1) == QLatin1String(RECOVER_FLAG)) {
            recover_interrupted_restore(folder);
        } else if (args.value(1) == QLatin1String(SNAPSHOT_FLAG)) {
            BackupService().create_snapshot(args.value(3));
        } else {
            SnapshotItem item;
            item.path = args.value(3);
            try {
                BackupService().restore(item, {true, args.value(5)});
            } catch (const UserError& e) {
                if (!refuse_rename)
                    throw;
            }
        }
        wait_for_snapshot_checks();
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        std::fflush(stdout);
        return 3;
    }
    std::printf("ops %d\n", g_ops.load());
    std::fflush(stdout);
    return 0;
}

struct WorkerRun {
    bool started = false;
    bool killed = false;
    int exit_code = -1;
    int ops = -1;       // file operations of a run to the end
    int micros = 0;     // how long the work took, from the worker's "go"
    QString output;

    // What went wrong with the worker itself, empty when nothing did.
    QString fault() const
    {
        if (!started)
            return QStringLiteral("the worker did not start: ") + output;
        if (output.contains(QLatin1String("failed:")))
            return QStringLiteral("the worker failed: ") + output;
        if (!killed && (exit_code != 0 || ops < 0))
            return QStringLiteral("the worker ended with code %1: ").arg(exit_code) + output;
        return {};
    }
};

// One worker run; kill_at > 0 kills it at that file operation, kill_after_us >= 0 kills it that
// long after it said it began.
WorkerRun run_child(const QStringList& args, int kill_at, int kill_after_us = -1, bool refuse_rename = false)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_LOGGING_RULES", "*.info=false;*.warning=false");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList(args.mid(0, 3)) << QString::number(kill_at) << args.value(3)
                                            << QString(refuse_rename ? "1" : "0"));
    WorkerRun result;
    if (!child.waitForStarted(10000))
        return result;
    QElapsedTimer t;
    t.start();
    while (!child.canReadLine() && t.elapsed() < 10000)
        if (!child.waitForReadyRead(100) && child.state() != QProcess::Running)
            break;
    t.start();
    result.output = QString::fromUtf8(child.readLine());
    result.started = result.output.startsWith(QLatin1String("go"));
    if (kill_after_us >= 0 && result.started) {
        QThread::usleep(static_cast<unsigned long>(kill_after_us));
        child.kill();
    }
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    result.micros = static_cast<int>(t.nsecsElapsed() / 1000);
    result.output += QString::fromUtf8(child.readAllStandardOutput()) + QString::fromUtf8(child.readAllStandardError());
    result.killed = child.exitStatus() == QProcess::CrashExit;
    result.exit_code = child.exitCode();
    const qsizetype at = result.output.indexOf(QLatin1String("ops "));
    result.ops = at < 0 ? -1 : result.output.mid(at + 4).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    return result;
}

// Every listed snapshot is whole: its manifest is there and says what the folder holds.
QString listing_fault(const QString& backups)
{
    for (const SnapshotItem& it : BackupService().list_items(backups)) {
        if (!QFileInfo(it.path + "/manifest.json").isFile())
            return it.path + ": no manifest";
        if (!it.has_db || query_value(it.path + "/vnk.db", "PRAGMA integrity_check").toString() != "ok")
            return it.path + ": database missing or damaged";
        if (query_value(it.path + "/vnk.db", "SELECT COUNT(*) FROM customers").toInt() != 3)
            return it.path + ": customers missing";
        if (it.images != tree_hashes(it.path + "/images/products").size() || it.outputs != tree_hashes(it.path + "/output").size())
            return it.path + ": mirrored files missing";
        if (it.config != QStringList{"company.json", "settings.ini"} || it.seals < 2 || it.templates != 1)
            return it.path + ": state files missing";
    }
    return {};
}

// Everything a restore touches in a data folder: the database's rows, the settings it takes
// over, and every file of the configuration, seal, logo, template, picture and output folders.
using Fingerprint = QMap<QString, QByteArray>;

void add_tree(Fingerprint& fp, const QString& dir, const QString& prefix, bool replace)
{
    const QMap<QString, QByteArray> files = tree_hashes(dir);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (replace || !fp.contains(prefix + it.key()))
            fp.insert(prefix + it.key(), it.value());
}

Fingerprint fingerprint(const QString& folder)
{
    Fingerprint fp;
    fp.insert("<tables>", table_dump(folder + "/data/vnk.db"));
    fp.insert("config/settings.ini", file_hash(folder + "/config/settings.ini"));
    fp.insert("config/company.json", file_hash(folder + "/config/company.json"));
    for (const char* dir : {"seals", "logos", "templates", "data/images/products", "output"})
        add_tree(fp, folder + "/" + dir, QString(dir) + "/", true);
    return fp;
}

// What a whole restore of `snap` makes of a folder whose fingerprint is `old`: the state data of
// the snapshot (seals, logos and templates only the folder has stay), pictures and documents only
// added where none stands. `settings`: the merged settings file that restore makes (the same
// each time, both snapshots holding the same keys).
Fingerprint restored(const Fingerprint& old, const QString& snap, const QByteArray& settings)
{
    Fingerprint fp = old;
    fp.insert("<tables>", table_dump(snap + "/vnk.db"));
    fp.insert("config/settings.ini", settings);
    fp.insert("config/company.json", file_hash(snap + "/config/company.json"));
    for (const char* dir : {"seals", "logos", "templates"})
        add_tree(fp, snap + "/" + dir, QString(dir) + "/", true);
    add_tree(fp, snap + "/images/products", "data/images/products/", false);
    add_tree(fp, snap + "/output", "output/", false);
    return fp;
}

QString differences(const Fingerprint& a, const Fingerprint& b)
{
    QStringList out;
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        if (b.value(it.key()) != it.value())
            out << it.key();
    for (auto it = b.cbegin(); it != b.cend(); ++it)
        if (!a.contains(it.key()))
            out << it.key();
    return out.join(", ");
}

}  // namespace

class TestBackupServiceCrash : public QObject {
    Q_OBJECT

    QString folder_;
    QString backups_;

    // Pictures and documents a restore must add back: gone from the live folder before each run.
    void lose_accumulated_files()
    {
        QDir(folder_ + "/data/images/products/sub").removeRecursively();
        QDir(folder_ + "/output/客户甲").removeRecursively();
    }

private slots:
    void initTestCase()
    {
        folder_ = fresh_data_folder();
        backups_ = make_temp_dir("backups");
        fill_store(folder_, backups_, 0);
    }

    void killed_snapshots_are_never_listed()
    {
        QRandomGenerator rng(20260316);
        const QStringList args{SNAPSHOT_FLAG, folder_, backups_};
        const WorkerRun full = run_child(args, 0);
        QVERIFY2(full.fault().isEmpty(), qPrintable(full.fault()));
        QVERIFY(full.ops > 10);
        qInfo("a snapshot makes %d file operations; killed at every %d-th", full.ops, sweep_stride());
        const QByteArray tables = table_dump(folder_ + "/data/vnk.db");
        const auto check = [&](const WorkerRun& run, const QString& what) {
            QVERIFY2(run.fault().isEmpty(), qPrintable(what + ": " + run.fault()));
            QCOMPARE(query_value(folder_ + "/data/vnk.db", "PRAGMA integrity_check").toString(), QString("ok"));
            const QString fault = listing_fault(backups_);
            QVERIFY2(fault.isEmpty(), qPrintable(what + ": " + fault));
        };
        // every file operation, the background check's record of its result included
        for (int at = 1; at <= full.ops; at += sweep_stride()) {
            check(run_child(args, at), QString("killed at operation %1").arg(at));
            if (QTest::currentTestFailed())
                return;
        }
        for (int run = 0; run < TIMED_RUNS; ++run) {
            check(run_child(args, 0, static_cast<int>(rng.bounded(static_cast<quint32>(full.micros)))),
                  QString("killed at moment %1").arg(run));
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(table_dump(folder_ + "/data/vnk.db"), tables);
        // work folders of killed snapshots go with the next one that is taken
        QVERIFY(BackupService().create_snapshot(backups_));
        wait_for_snapshot_checks();
        QCOMPARE(find_names(backups_, ".partial-") + find_names(backups_, ".deleting-"), QStringList());
    }

    void killed_restores_are_all_or_nothing()
    {
        const QString sources = make_temp_dir("sources");
        const QString safety = make_temp_dir("safety");
        fill_store(folder_, backups_, 0);
        write_file(folder_ + "/data/images/products/sub/only_a.jpg", "a");
        write_file(folder_ + "/seals/旧章.png", "old seal");
        const QString snap_a = *BackupService().create_snapshot(sources);
        fill_store(folder_, backups_, 1);
        QFile::remove(folder_ + "/data/images/products/sub/only_a.jpg");
        QFile::remove(folder_ + "/seals/旧章.png");
        write_file(folder_ + "/data/images/products/sub/deeper/only_b.jpg", "b");
        // A second snapshot name, one second on, without waiting for it.
        set_clock_for_tests(QDateTime::currentDateTime().addSecs(1));
        const QString snap_b = *BackupService().create_snapshot(sources);
        set_clock_for_tests(QDateTime());
        wait_for_snapshot_checks();
        const QStringList snaps{snap_a, snap_b};

        // a full run each way, to count the file operations
        int most = 0;
        QHash<QString, QByteArray> settings;
        for (const QString& target : {snap_a, snap_b}) {
            lose_accumulated_files();
            Fingerprint expected = restored(fingerprint(folder_), target, {});
            const WorkerRun full = run_child({RESTORE_FLAG, folder_, target, safety}, 0);
            QVERIFY2(full.fault().isEmpty(), qPrintable(full.fault()));
            settings.insert(target, file_hash(folder_ + "/config/settings.ini"));
            const QString shop = SettingsIni::parse(QString::fromUtf8(read_file(folder_ + "/config/settings.ini")))
                                     .get("General", "shop")
                                     .value_or(QString());
            QCOMPARE(shop, QString(target == snap_a ? "小店0" : "小店1"));
            expected.insert("config/settings.ini", settings.value(target));
            QCOMPARE(fingerprint(folder_), expected);
            most = std::max(most, full.ops);
        }
        QVERIFY(most > 20);
        qInfo("a restore makes up to %d file operations; killed at every %d-th", most, sweep_stride());
        QString current = snap_b;

        QRandomGenerator rng(20260317);
        int finished = 0;
        int undone = 0;
        int recovered = 0;
        // One run: kill the restore (at a file operation, at a moment, or while it rolls back a
        // refused rename), sometimes kill the recovery at the next start too, then start again.
        const auto run = [&](const QString& what, int kill_at, int kill_after_us, bool refuse_rename, int kill_recovery_at) {
            const QString target = current == snap_a ? snap_b : snap_a;
            lose_accumulated_files();
            const Fingerprint old = fingerprint(folder_);
            const Fingerprint whole = restored(old, target, settings.value(target));
            const WorkerRun worker = run_child({RESTORE_FLAG, folder_, target, safety}, kill_at, kill_after_us, refuse_rename);
            QVERIFY2(worker.fault().isEmpty(), qPrintable(what + ": " + worker.fault()));
            if (kill_recovery_at > 0) {
                const WorkerRun recovery = run_child({RECOVER_FLAG, folder_, QString()}, kill_recovery_at);
                QVERIFY2(recovery.fault().isEmpty(), qPrintable(what + ", recovery: " + recovery.fault()));
            }
            // what the next start of the program does first (and says so in the log)
            vnk_test::ExpectedWarnings recovery({"上次恢复"});
            recovered += recover_interrupted_restore(folder_) ? 1 : 0;
            QCOMPARE(query_value(folder_ + "/data/vnk.db", "PRAGMA integrity_check").toString(), QString("ok"));
            const Fingerprint now = fingerprint(folder_);
            if (now == whole) {
                ++finished;
                current = target;
            } else {
                QVERIFY2(now == old, qPrintable(QString("%1 left the data mixed: %2 differ from the old state, %3 from the restored one")
                                                    .arg(what, differences(now, old), differences(now, whole))));
                ++undone;
            }
            QVERIFY2(find_names(folder_, ".vnk-restore-").isEmpty(), qPrintable(what + ": " + find_names(folder_, ".vnk-restore-").join(",")));
            QVERIFY2(find_names(folder_, "restore_pending").isEmpty(), qPrintable(what + ": " + find_names(folder_, "restore_pending").join(",")));
            const QString fault = listing_fault(safety);
            QVERIFY2(fault.isEmpty(), qPrintable(what + ": " + fault));
        };

        for (int at = 1; at <= most; at += sweep_stride()) {
            // every few kill points the recovery itself is cut off once
            run(QString("killed at operation %1").arg(at), at, -1, false, at % 7 == 0 ? 1 + at % 5 : 0);
            if (QTest::currentTestFailed())
                return;
        }
        const int swept_finished = finished;
        // a refused rename in the commit rolls back; killed at every step of that
        for (int at = most - 30; at <= most + 10; at += sweep_stride()) {
            run(QString("rolling back, killed at operation %1").arg(at), at, -1, true, 0);
            if (QTest::currentTestFailed())
                return;
        }
        QElapsedTimer t;
        t.start();
        lose_accumulated_files();
        const WorkerRun timing = run_child({RESTORE_FLAG, folder_, current == snap_a ? snap_b : snap_a, safety}, 0);
        QVERIFY2(timing.fault().isEmpty(), qPrintable(timing.fault()));
        current = current == snap_a ? snap_b : snap_a;
        for (int i = 0; i < TIMED_RUNS; ++i) {
            run(QString("killed at moment %1").arg(i), 0, static_cast<int>(rng.bounded(static_cast<quint32>(timing.micros))), false, 0);
            if (QTest::currentTestFailed())
                return;
        }
        // the sweep cut runs at every stage: before the commit, and after it (finished at restart)
        QVERIFY(swept_finished > 3);
        QVERIFY(undone > 3);
        QVERIFY(recovered > 3);
        qInfo("%d runs finished, %d undone, %d recovered at start", finished, undone, recovered);
    }

    // A restore killed at any file operation, then its data folder copied (cp -a, or cp -r, which
    // keeps no file times), moved (mv), or copied away and back to the same path (cp -a, cp -r) before
    // the program starts again, as a shop does when it changes disks or computers: the folder
    // settles where it is opened, wholly old or wholly restored (never mixed, never unsettled),
    // with nothing set aside that nobody changed, also with seals and templates the snapshot puts
    // back unchanged and with the recovery itself killed now and then; a folder copied from is
    // left as it was, and settles on its own, the same way, when it is opened. A kill that leaves
    // the restore committed or rolling back is tried in every way; one before, in one of them.
    void killed_restores_settle_where_the_folder_is_copied_or_moved()
    {
        // Last of the tests: the process's data folder is this one from here on.
        const QString home = fresh_data_folder();
        const QString elsewhere = make_temp_dir("elsewhere") + "/新位置";
        const QString stash = make_temp_dir("stash") + "/中断时";
        const QString away = make_temp_dir("away") + "/拷走";
        const QString sources = make_temp_dir("sources");
        const QString safety = make_temp_dir("safety");
        // Equal in both snapshots and in the live folder throughout, times included.
        write_file(home + "/seals/固定章.png", "a seal that never changes");
        write_file(home + "/templates/固定模板.xlsx", "a template that never changes");
        fill_store(home, backups_, 0);
        const QString snap_a = *BackupService().create_snapshot(sources);
        fill_store(home, backups_, 1);
        set_clock_for_tests(QDateTime::currentDateTime().addSecs(1));
        const QString snap_b = *BackupService().create_snapshot(sources);
        set_clock_for_tests(QDateTime());
        wait_for_snapshot_checks();

        // The settings each restore makes, and the file operations of the longest.
        QHash<QString, QByteArray> settings;
        int most = 0;
        for (const QString& target : {snap_a, snap_b}) {
            const WorkerRun full = run_child({RESTORE_FLAG, home, target, safety}, 0);
            QVERIFY2(full.fault().isEmpty(), qPrintable(full.fault()));
            settings.insert(target, file_hash(home + "/config/settings.ini"));
            most = std::max(most, full.ops);
        }
        const auto cp = [](const char* how, const QString& from, const QString& to) {
            return QProcess::execute("cp", {how, from, to}) == 0;
        };
        struct Way {
            const char* name;
            const char* tool;   // "-a", "-r" or none (mv)
            bool back;          // copied away and back to the same path
        };
        const Way ways[] = {{"copied (cp -a)", "-a", false},
                            {"copied (cp -r, times not kept)", "-r", false},
                            {"moved", nullptr, false},
                            {"copied away and back (cp -a)", "-a", true},
                            {"copied away and back (cp -r)", "-r", true}};
        QHash<QString, int> finished;
        QHash<QString, int> undone;
        QString current = snap_b;
        int run_number = 0;
        for (int at = 1; at <= most; at += sweep_stride()) {
            const QString target = current == snap_a ? snap_b : snap_a;
            const Fingerprint old = fingerprint(home);
            const Fingerprint whole = restored(old, target, settings.value(target));
            QVERIFY2(whole != old, qPrintable(QString("killed at operation %1: nothing to restore").arg(at)));
            const WorkerRun worker = run_child({RESTORE_FLAG, home, target, safety}, at);
            QVERIFY2(worker.fault().isEmpty(), qPrintable(QString("killed at operation %1: ").arg(at) + worker.fault()));
            // The folder as the kill left it, for each way it is tried in.
            const QString state = QJsonDocument::fromJson(read_file(home + "/data/restore_pending.json")).object().value("state").toString();
            QVERIFY(cp("-a", home, stash));
            const bool settling = state == "commit" || state == "rollback" || state == "done";
            std::optional<bool> settled_new;
            const Way* only = settling ? nullptr : &ways[run_number % std::size(ways)];
            for (const Way& way : ways) {
                if (only && &way != only)
                    continue;
                const QString what = QString("killed at operation %1 (%2), then %3").arg(at).arg(state.isEmpty() ? "no journal" : state, way.name);
                if (!QFileInfo::exists(home))
                    QVERIFY(cp("-a", stash, home));
                QString opened = home;
                if (way.back) {
                    QVERIFY(cp(way.tool, home, away));
                    QVERIFY(QDir(home).removeRecursively());
                    QVERIFY(cp(way.tool, away, home));
                    QVERIFY(QDir(away).removeRecursively());
                } else {
                    opened = elsewhere;
                    QVERIFY(way.tool ? cp(way.tool, home, elsewhere) : QDir().rename(home, elsewhere));
                }
                const bool copied = way.tool && !way.back;
                const QMap<QString, QByteArray> left_behind = copied ? tree_hashes(home) : QMap<QString, QByteArray>();
                if (++run_number % 5 == 4) {
                    const WorkerRun recovery = run_child({RECOVER_FLAG, opened, QString()}, 1 + at % 4);
                    QVERIFY2(recovery.fault().isEmpty(), qPrintable(what + ", recovery: " + recovery.fault()));
                }
                {
                    ExpectedWarnings recovery({"上次恢复"});
                    recover_interrupted_restore(opened);
                }
                QVERIFY2(!restore_unsettled(opened), qPrintable(what + ": the folder did not settle"));
                QCOMPARE(query_value(opened + "/data/vnk.db", "PRAGMA integrity_check").toString(), QString("ok"));
                const Fingerprint now = fingerprint(opened);
                const bool all_new = now == whole;
                QVERIFY2(all_new || now == old, qPrintable(QString("%1 left the data mixed: %2 differ from the old state, %3 from the restored one")
                                                              .arg(what, differences(now, old), differences(now, whole))));
                QVERIFY2(!settled_new || *settled_new == all_new, qPrintable(what + ": settled otherwise than in another way"));
                settled_new = all_new;
                QVERIFY2(find_names(opened, ".vnk-restore-").isEmpty() && find_names(opened, "restore_pending").isEmpty(),
                         qPrintable(what + ": leftovers"));
                QVERIFY2(find_names(opened, "恢复中断期间的改动").isEmpty(), qPrintable(what + ": an unchanged file set aside as changed"));
                if (copied) {
                    QVERIFY2(tree_hashes(home) == left_behind, qPrintable(what + ": the folder copied from was touched"));
                    // It settles where it is, the same way.
                    ExpectedWarnings recovery({"上次恢复"});
                    recover_interrupted_restore(home);
                    QVERIFY(!restore_unsettled(home));
                    QVERIFY2(fingerprint(home) == now, qPrintable(what + ": the two folders settled differently"));
                    QVERIFY(QDir(elsewhere).removeRecursively());
                } else if (opened != home) {
                    QVERIFY(QDir().rename(elsewhere, home));
                }
                ++(all_new ? finished : undone)[way.name];
                if (QTest::currentTestFailed())
                    return;
                // The next way starts again from the folder the kill left.
                if (!only && &way != &ways[std::size(ways) - 1])
                    QVERIFY(QDir(home).removeRecursively());
            }
            QVERIFY(QDir(stash).removeRecursively());
            if (*settled_new)
                current = target;
        }
        for (const Way& way : ways) {
            qInfo("%s: %d runs finished, %d undone", way.name, finished.value(way.name), undone.value(way.name));
            // every way met the commit and the stages before it
            QVERIFY2(finished.value(way.name) > 2 && undone.value(way.name) > 2, way.name);
        }
    }
};

int main(int argc, char** argv)
{
    if (argc >= 5
        && (qstrcmp(argv[1], SNAPSHOT_FLAG) == 0 || qstrcmp(argv[1], RESTORE_FLAG) == 0 || qstrcmp(argv[1], RECOVER_FLAG) == 0)) {
        QCoreApplication app(argc, argv);
        return run_worker(app.arguments());
    }
    vnk_test::prepare_environment();
    QGuiApplication app(argc, argv);
    TestBackupServiceCrash tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}

#include "tst_backup_service_crash.moc"
