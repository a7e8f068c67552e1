// A snapshot or a restore cut off at any moment (power cut, task manager) must leave a sound
// database, list only whole snapshots, and never leave the state data half old and half restored.
// This program starts itself as the worker and kills it (SIGKILL) at random points: at a random
// file operation, or at a random moment.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "services/backup_service.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "utils/file_layer.h"
#include "utils/runtime_paths.h"
#include "utils/settings_ini.h"

using namespace vnk_test;

namespace {

constexpr const char SNAPSHOT_FLAG[] = "--snapshot-worker";
constexpr const char RESTORE_FLAG[] = "--restore-worker";
constexpr int RUNS = 100;

std::atomic<int> g_ops{0};

// The worker: kills itself at file operation `kill_at` (0: never) and reports how many it made.
int run_worker(const QStringList& args)
{
    const QString folder = args.value(2);
    const int kill_at = args.value(4).toInt();
    qputenv("VNK_HOME", folder.toUtf8());
    set_file_fault_hook([kill_at](FileOp, const QString&) {
        if (++g_ops == kill_at)
            std::raise(SIGKILL);
        return 0;
    });
    std::printf("go\n");
    std::fflush(stdout);
    try {
        BackupService service;
        if (args.value(1) == QLatin1String(SNAPSHOT_FLAG)) {
            service.create_snapshot(args.value(3));
        } else {
            SnapshotItem item;
            item.path = args.value(3);
            service.restore(item, {true, args.value(5)});
        }
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 3;
    }
    std::printf("ops %d\n", g_ops.load());
    std::fflush(stdout);
    return 0;
}

struct WorkerRun {
    int ops = 0;        // file operations of a run to the end
    int micros = 0;     // how long the work took, from the worker's "go"
};

// One worker run; kill_at > 0 kills it at that file operation, kill_after_us >= 0 kills it that
// long after it said it began.
WorkerRun run_child(const QStringList& args, int kill_at, int kill_after_us)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_LOGGING_RULES", "*.info=false");
    child.setProcessEnvironment(env);
    // flag, data folder, target folder, kill point, then the safety snapshot folder of a restore
    child.start(QCoreApplication::applicationFilePath(),
                QStringList(args.mid(0, 3)) << QString::number(kill_at) << args.mid(3));
    WorkerRun result;
    if (!child.waitForStarted(10000) || !child.waitForReadyRead(10000))
        return result;
    QElapsedTimer t;
    t.start();
    if (kill_after_us >= 0) {
        QThread::usleep(static_cast<unsigned long>(kill_after_us));
        child.kill();
    }
    child.waitForFinished(30000);
    result.micros = static_cast<int>(t.nsecsElapsed() / 1000);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    if (out.contains("failed:"))
        qWarning().noquote() << "worker failed:" << out << child.readAllStandardError();
    const qsizetype at = out.indexOf("ops ");
    result.ops = at < 0 ? 0 : out.mid(at + 4).trimmed().toInt();
    return result;
}

// A kill point: at a random file operation (half of them among the last quarter, where the
// files change), or at a random moment of the work.
void run_killed(const QStringList& args, const WorkerRun& full, int run, QRandomGenerator& rng)
{
    const auto pick = [&](int from, int to) { return from + static_cast<int>(rng.bounded(static_cast<quint32>(std::max(1, to - from)))); };
    switch (run % 3) {
    case 0: run_child(args, pick(1, full.ops + 1), -1); break;
    case 1: run_child(args, pick(full.ops * 3 / 4, full.ops + 1), -1); break;
    default: run_child(args, 0, pick(0, full.micros)); break;
    }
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

// Which of the two snapshots the live state data equal as a whole; -1 when they are mixed.
int state_of(const QString& folder, const QStringList& snaps)
{
    const QByteArray tables = table_dump(folder + "/data/vnk.db");
    const QString shop = SettingsIni::parse(QString::fromUtf8(read_file(folder + "/config/settings.ini")))
                             .get("General", "shop")
                             .value_or(QString());
    for (int i = 0; i < snaps.size(); ++i) {
        const QString& s = snaps[i];
        bool same = tables == table_dump(s + "/vnk.db") && shop == QString("小店%1").arg(i);
        for (const char* rel : {"config/company.json", "seals/公章.png", "logos/logo.png", "templates/contract_template.xlsx"})
            same = same && file_hash(folder + "/" + rel) == file_hash(s + "/" + rel);
        if (same)
            return i;
    }
    return -1;
}

}  // namespace

class TestBackupServiceCrash : public QObject {
    Q_OBJECT

    QString folder_;
    QString backups_;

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
        const WorkerRun full = run_child(args, 0, -1);
        QVERIFY(full.ops > 10);
        const QByteArray tables = table_dump(folder_ + "/data/vnk.db");
        for (int run = 0; run < RUNS; ++run) {
            run_killed(args, full, run, rng);
            QCOMPARE(query_value(folder_ + "/data/vnk.db", "PRAGMA integrity_check").toString(), QString("ok"));
            const QString fault = listing_fault(backups_);
            QVERIFY2(fault.isEmpty(), qPrintable(QString("after run %1: %2").arg(run).arg(fault)));
        }
        QCOMPARE(table_dump(folder_ + "/data/vnk.db"), tables);
        // work folders of killed snapshots go with the next one that is taken
        QVERIFY(BackupService().create_snapshot(backups_));
        QCOMPARE(find_names(backups_, ".partial-") + find_names(backups_, ".deleting-"), QStringList());
    }

    void killed_restores_are_all_or_nothing()
    {
        const QString sources = make_temp_dir("sources");
        fill_store(folder_, backups_, 0);
        const QString snap_a = *BackupService().create_snapshot(sources);
        fill_store(folder_, backups_, 1);
        QThread::sleep(1);   // a second snapshot name
        const QString snap_b = *BackupService().create_snapshot(sources);
        const QStringList snaps{snap_a, snap_b};
        const QString safety = make_temp_dir("safety");
        QCOMPARE(state_of(folder_, snaps), 1);

        // a full run, to count its file operations
        const WorkerRun full = run_child({RESTORE_FLAG, folder_, snap_a, safety}, 0, -1);
        QVERIFY(full.ops > 10);
        QCOMPARE(state_of(folder_, snaps), 0);

        QRandomGenerator rng(20260317);
        int current = 0;
        int finished = 0;
        int recovered = 0;
        for (int run = 0; run < RUNS; ++run) {
            const QString target = snaps[1 - current];
            const QStringList args{RESTORE_FLAG, folder_, target, safety};
            run_killed(args, full, run, rng);
            // what the next start of the program does first (and says so in the log)
            vnk_test::ExpectedWarnings recovery({"上次恢复"});
            recovered += recover_interrupted_restore(folder_) ? 1 : 0;
            QCOMPARE(query_value(folder_ + "/data/vnk.db", "PRAGMA integrity_check").toString(), QString("ok"));
            const int now = state_of(folder_, snaps);
            QVERIFY2(now >= 0, qPrintable(QString("run %1 left the state data mixed").arg(run)));
            QVERIFY2(find_names(folder_, ".vnk-restore-").isEmpty(), qPrintable(find_names(folder_, ".vnk-restore-").join(",")));
            QCOMPARE(find_names(folder_, "restore_pending"), QStringList());
            const QString fault = listing_fault(safety);
            QVERIFY2(fault.isEmpty(), qPrintable(QString("after run %1: %2").arg(run).arg(fault)));
            if (now != current)
                ++finished;
            current = now;
        }
        // the runs were cut at every stage: some before the swap, some after
        QVERIFY(finished > 5);
        QVERIFY(finished < RUNS - 5);
        // and some were cut off after they began to change files, and were finished at restart
        QVERIFY(recovered > 5);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 5 && (qstrcmp(argv[1], SNAPSHOT_FLAG) == 0 || qstrcmp(argv[1], RESTORE_FLAG) == 0)) {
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
