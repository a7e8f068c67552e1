// Snapshot and restore of a large shop (300,000 bills, 2,000 product pictures, about 330 MiB),
// each measured side by side with "cp -a" of the same data folder: every round copies the folder
// with cp -a, then runs the operation, and the ratios are taken pair by pair. The figures are
// the medians over the rounds. The operation's time includes the flushes it makes itself, so
// that its copy survives a power cut; it is set against cp -a alone (which leaves its data in
// the cache) and against cp -a followed by sync (which flushes everything on the machine).
//
// Usage: bench_backup [folder] [rounds] [--reuse] [--restore-only|--snapshot-only]   (default: a
// fresh folder under the system temporary folder, 3 rounds; --reuse keeps a store made by an
// earlier run in that folder; --restore-only measures the two plain restores alone, from one
// snapshot; --snapshot-only the first snapshot alone). BENCH_CHECKERS=n in the environment fixes
// the connections of the database's quick check instead of the machine's own count.
//        bench_backup folder 1 --reuse --op unchanged|restore
//   runs one operation on the store of an earlier run and flushes the disk, for timing the whole
//   process beside another command (cp -a of the data folder): "unchanged" takes a snapshot after
//   an earlier one, "restore" restores the newest snapshot.
// Each snapshot and restore logs where its time went (the end of each step, ms since its start);
// the bench prints those lines under the series they belong to, with the load of the machine
// after each round.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <map>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "common/bench_util.h"
#include "common/bill_store_sql.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"

namespace {

// Bytes this process has caused to be written to storage so far (/proc/self/io).
qint64 written_bytes()
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    return 0;
}

double mib(qint64 bytes) { return bytes / 1048576.0; }

// The restore timelines logged while each series ran, by series name.
std::map<std::string, std::vector<QString>> g_timelines;
std::string g_running;
QtMessageHandler g_previous_handler = nullptr;

void keep_timelines(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg && (text.startsWith(QLatin1String("restore timeline: "))
                                 || text.startsWith(QLatin1String("snapshot timeline: ")) || text.startsWith(QLatin1String("quick check parts: ")))) {
        g_timelines[g_running].push_back(text);
        return;
    }
    if (type != QtDebugMsg && g_previous_handler)
        g_previous_handler(type, context, text);
}

struct Cost {
    double ms = 0;          // the work alone
    double synced_ms = 0;   // the work and a sync of the whole machine after it
    qint64 bytes = 0;
};

Cost measure(const std::function<void()>& f)
{
    ::sync();
    const qint64 before = written_bytes();
    QElapsedTimer t;
    t.start();
    f();
    const double ms = bench::ms_since(t);
    ::sync();
    return {ms, bench::ms_since(t), written_bytes() - before};
}

// The measurements of one operation over the rounds, each beside its own cp -a.
struct Series {
    std::vector<double> ms;
    std::vector<double> cp_ms;
    std::vector<double> cp_sync_ms;
    std::vector<double> ratio;        // against cp -a
    std::vector<double> ratio_sync;   // against cp -a followed by sync
    std::vector<double> bytes;
};

void print_series(const char* name, const Series& s, const char* target)
{
    std::printf("%-40s %8.0f ms  (cp -a %6.0f ms, +sync %6.0f ms)  x%.2f cp -a [x%.2f..x%.2f]  x%.2f cp -a+sync  "
                "%7.1f MiB written  %s\n",
                name, bench::percentile(s.ms, 50), bench::percentile(s.cp_ms, 50), bench::percentile(s.cp_sync_ms, 50),
                bench::percentile(s.ratio, 50), bench::percentile(s.ratio, 0), bench::percentile(s.ratio, 100),
                bench::percentile(s.ratio_sync, 50), bench::percentile(s.bytes, 50) / 1048576.0, target);
    std::fflush(stdout);
}

// Drops the file from the page cache, as after a restart or a long time: the next read comes
// from the disk.
void evict(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    ::fdatasync(f.handle());
    ::posix_fadvise(f.handle(), 0, 0, POSIX_FADV_DONTNEED);
}

// The snapshot's manifest as written before its background check recorded a result.
void forget_check(const QString& snap)
{
    QFile f(snap + QStringLiteral("/manifest.json"));
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray text = f.readAll();
    f.close();
    const qsizetype at = text.indexOf(",\n  \"integrity\"");
    if (at < 0)
        return;
    text = text.left(at) + "\n}";
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}

// A large shop in `data`: the bill store, 2,000 pictures, 200 documents and settings that send
// snapshots to `backups`. Returns the rows and the picture bytes.
std::pair<qint64, qint64> make_store(const QString& data, const QString& backups)
{
    { SQLiteManager manager(data); }
    const qint64 rows = bench::fill_bill_store(data + QStringLiteral("/data/vnk.db"));
    QRandomGenerator rng(7);
    qint64 picture_bytes = 0;
    for (int i = 0; i < 2000; ++i) {
        const QString dir = data + QStringLiteral("/data/images/products/%1").arg(i % 20);
        QDir().mkpath(dir);
        QByteArray bytes(30000 + static_cast<int>(rng.bounded(40000)), Qt::Uninitialized);
        rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QFile f(dir + QStringLiteral("/p%1.jpg").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        picture_bytes += bytes.size();
    }
    for (int i = 0; i < 200; ++i) {
        const QString dir = data + QStringLiteral("/output/客户%1").arg(i % 40);
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/合同%1.pdf").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(20000, 'p'));
    }
    QFile settings(data + QStringLiteral("/config/settings.ini"));
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral("[General]\noutput_dir = output\n\n[backup]\ndir = %1\nkeep = 30\n\n").arg(backups).toUtf8());
    return {rows, picture_bytes};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    const bool reuse = argc > 3 && QByteArray(argv[3]) == "--reuse";
    const QString data = root + QStringLiteral("/VNKData");
    const QString backups = root + QStringLiteral("/backups");
    const bool one_op = argc > 5 && QByteArray(argv[4]) == "--op";
    const bool restore_only = argc > 4 && QByteArray(argv[4]) == "--restore-only";
    const bool snapshot_only = argc > 4 && QByteArray(argv[4]) == "--snapshot-only";
    if (const int checkers = qEnvironmentVariableIntValue("BENCH_CHECKERS"); checkers > 0)
        backup_detail::set_quick_check_connections(checkers);
    if (!one_op)
        QDir(backups).removeRecursively();
    qputenv("VNK_HOME", data.toUtf8());
    qputenv("QT_LOGGING_RULES", "*.info=false\nsrc.services.backup_service.debug=true");
    g_previous_handler = qInstallMessageHandler(keep_timelines);
    QElapsedTimer gen;
    gen.start();
    qint64 rows = 0;
    qint64 picture_bytes = 0;
    if (!reuse || !QFileInfo::exists(data + QStringLiteral("/data/vnk.db"))) {
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        reset_runtime_paths_for_tests();
        const auto [made_rows, made_bytes] = make_store(data, backups);
        rows = made_rows;
        picture_bytes = made_bytes;
    }
    reset_runtime_paths_for_tests();
    if (!one_op) {
        std::printf("targets are against cp -a alone; quick check on %d connections, %d processors\n",
                    backup_detail::quick_check_connections(), QThread::idealThreadCount());
    std::printf("store: %lld rows, database %.1f MiB, pictures %.1f MiB, data folder %.1f MiB (made in %.1f s); %d rounds\n",
                    static_cast<long long>(rows), mib(QFileInfo(data + QStringLiteral("/data/vnk.db")).size()),
                    mib(picture_bytes), mib(disk_usage(data)), gen.elapsed() / 1000.0, rounds);
        std::fflush(stdout);
    }

    if (argc > 5 && QByteArray(argv[4]) == "--op") {
        BackupService service;
        const QByteArray op = argv[5];
        if (op == "unchanged") {
            if (service.list_items(backups).isEmpty())
                service.create_snapshot(backups, std::nullopt, std::nullopt, 2);
            service.create_snapshot(backups, std::nullopt, std::nullopt, 2);
        } else if (op == "restore") {
            const QList<SnapshotItem> items = service.list_items(backups);
            if (items.isEmpty())
                return 1;
            service.restore(items.first(), {false, std::nullopt});
        }
        ::sync();
        return 0;
    }

    const QString copy = root + QStringLiteral("/cp-copy");
    BackupService service;
    int second = 0;
    const auto tick = [&] { set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0)).addSecs(second++)); };
    std::vector<double> check_ms;
    // The full check the service runs in the background after each snapshot, outside the
    // measured time.
    const auto settle = [&] {
        QElapsedTimer t;
        t.start();
        wait_for_snapshot_checks();
        check_ms.push_back(bench::ms_since(t));
    };
    std::map<std::string, Series> series;
    // `prepare` runs between the two, outside the measured time.
    const auto pair = [&](const std::string& name, const std::function<void()>& op, const std::function<void()>& prepare = {}) {
        QDir(copy).removeRecursively();
        const Cost cp = measure([&] { QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), data, copy}); });
        QDir(copy).removeRecursively();
        if (prepare)
            prepare();
        tick();
        g_running = name;
        const Cost c = measure(op);
        g_running.clear();
        Series& s = series[name];
        s.ms.push_back(c.ms);
        s.cp_ms.push_back(cp.ms);
        s.cp_sync_ms.push_back(cp.synced_ms);
        s.ratio.push_back(c.ms / cp.ms);
        s.ratio_sync.push_back(c.ms / cp.synced_ms);
        s.bytes.push_back(static_cast<double>(c.bytes));
    };

    if (restore_only) {
        QDir(backups).removeRecursively();
        tick();
        SnapshotItem item;
        item.path = service.create_snapshot().value_or(QString());
        settle();
        for (int round = 0; round < rounds; ++round) {
            pair("restore", [&] { service.restore(item, {false, std::nullopt}); });
            settle();
            pair("restore (snapshot not yet checked)", [&] { service.restore(item, {false, std::nullopt}); },
                 [&] { forget_check(item.path); });
            settle();
            pair("restore (database not in the cache)", [&] { service.restore(item, {false, std::nullopt}); },
                 [&] { evict(item.path + QStringLiteral("/vnk.db")); });
            settle();
        }
        print_series("restore", series["restore"], "target <= x3");
        print_series("restore (snapshot not yet checked)", series["restore (snapshot not yet checked)"], "target <= x3");
        print_series("restore (database not in the cache)",
                     series["restore (database not in the cache)"], "");
    }
    for (int round = 0; round < (restore_only ? 0 : rounds); ++round) {
        QDir(backups).removeRecursively();
        QString first;
        pair("snapshot (first)", [&] { first = service.create_snapshot().value_or(QString()); });
        settle();
        if (snapshot_only) {
            std::printf("round %d done, load %s\n", round + 1, qUtf8Printable(bench::load_average()));
            std::fflush(stdout);
            continue;
        }
        pair("snapshot (nothing changed since)", [&] { service.create_snapshot(); });
        settle();
        SnapshotItem item;
        item.path = first;
        pair("restore", [&] { service.restore(item, {false, std::nullopt}); });
        settle();
        pair("restore (snapshot not yet checked)", [&] { service.restore(item, {false, std::nullopt}); },
             [&] { forget_check(first); });
        settle();
        pair("restore with the safety snapshot", [&] { service.restore(item, {true, backups}); });
        settle();
        pair("restore (all 2,000 pictures missing)", [&] { service.restore(item, {false, std::nullopt}); },
             [&] { QDir(data + QStringLiteral("/data/images/products")).removeRecursively(); });
        std::printf("round %d done, load %s\n", round + 1, qUtf8Printable(bench::load_average()));
        std::fflush(stdout);
    }

    if (snapshot_only)
        print_series("snapshot (first)", series["snapshot (first)"], "target <= x3");
    if (!restore_only && !snapshot_only) {
        print_series("snapshot (first)", series["snapshot (first)"], "target <= x3");
        print_series("snapshot (nothing changed since)", series["snapshot (nothing changed since)"], "target <= x1.5");
        print_series("restore", series["restore"], "target <= x3");
        print_series("restore (snapshot not yet checked)", series["restore (snapshot not yet checked)"], "target <= x3");
        print_series("restore with the safety snapshot", series["restore with the safety snapshot"], "");
        print_series("restore (all 2,000 pictures missing)", series["restore (all 2,000 pictures missing)"], "");
    }
    std::printf("background full check of a snapshot (median) %8.0f ms\n", bench::percentile(check_ms, 50));
    std::printf("where the time of each restore went (ms since its start, a line a round):\n");
    for (const auto& [name, lines] : g_timelines) {
        std::printf("  %s\n", name.c_str());
        for (const QString& line : lines)
            std::printf("    %s\n", qUtf8Printable(line));
    }
    for (const char* check : {"integrity_check", "quick_check"}) {
        if ((restore_only || snapshot_only) && QByteArray(check) == "integrity_check")
            continue;
        Connection c = Connection::open(data + QStringLiteral("/data/vnk.db"), Connection::Mode::ReadOnly);
        QElapsedTimer t;
        t.start();
        c.scalar(QStringLiteral("PRAGMA ") + QLatin1String(check));
        std::printf("  %-16s of the database, default cache %8.0f ms\n", check, bench::ms_since(t));
    }
    {
        // The whole-file quick check as the restore ran it before, and the split one, taken in
        // turns.
        const QString db = data + QStringLiteral("/data/vnk.db");
        const int connections = backup_detail::quick_check_connections();
        std::vector<double> whole;
        std::vector<double> split;
        QString verdict;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            backup_detail::quick_check_file(db, 1);
            whole.push_back(bench::ms_since(t));
            t.restart();
            g_running = "the split quick check alone";
            verdict = backup_detail::quick_check_file(db, connections);
            g_running.clear();
            split.push_back(bench::ms_since(t));
        }
        std::printf("  quick check of the whole file on one connection (median of 5) %8.0f ms\n", bench::percentile(whole, 50));
        std::printf("  quick check split over %d connections and the page count      %8.0f ms (%s)\n", connections,
                    bench::percentile(split, 50), qUtf8Printable(verdict));
        for (const QString& line : g_timelines["the split quick check alone"])
            std::printf("    %s\n", qUtf8Printable(line));
    }
    std::printf("backup folder: %.1f MiB for %lld snapshots (shared copies counted once)\n", mib(service.total_usage()),
                static_cast<long long>(service.list_items().size()));
    std::printf("peak memory: %.1f MiB\n", bench::peak_rss_mib());
    return 0;
}
