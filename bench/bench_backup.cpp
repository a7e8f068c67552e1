// Snapshot and restore of a large shop (300,000 bills, 2,000 product pictures): wall time and
// bytes written, next to a plain "cp -a" of the same data folder.
//
// Usage: bench_backup [folder]   (default: a fresh folder under the system temporary folder)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "common/bench_util.h"
#include "common/bill_store_sql.h"
#include "database/sqlite_db.h"
#include "database/sqlite_manager.h"
#include "services/backup_service.h"
#include "utils/clock.h"
#include "utils/runtime_paths.h"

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

struct Cost {
    double ms = 0;
    qint64 bytes = 0;
};

template <typename F>
Cost measure(F&& f)
{
    ::sync();
    const qint64 before = written_bytes();
    QElapsedTimer t;
    t.start();
    f();
    ::sync();   // count the data that reached the disk, as a copy that must survive a power cut
    return {bench::ms_since(t), written_bytes() - before};
}

void row(const char* name, const Cost& c, const Cost& reference)
{
    std::printf("%-44s %10.0f ms %10.1f MiB   x%.2f time  x%.2f bytes\n", name, c.ms, mib(c.bytes),
                reference.ms > 0 ? c.ms / reference.ms : 0.0,
                reference.bytes > 0 ? double(c.bytes) / double(reference.bytes) : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const QString data = root + QStringLiteral("/VNKData");
    const QString backups = root + QStringLiteral("/backups");
    QDir(data).removeRecursively();
    QDir(backups).removeRecursively();
    QDir().mkpath(data);
    qputenv("VNK_HOME", data.toUtf8());
    qputenv("QT_LOGGING_RULES", "*.info=false");
    reset_runtime_paths_for_tests();

    QElapsedTimer gen;
    gen.start();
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
    settings.close();
    std::printf("store: %lld rows, database %.1f MiB, pictures %.1f MiB, data folder %.1f MiB (made in %.1f s)\n",
                static_cast<long long>(rows), mib(QFileInfo(data + QStringLiteral("/data/vnk.db")).size()),
                mib(picture_bytes), mib(disk_usage(data)), gen.elapsed() / 1000.0);

    const QString copy = root + QStringLiteral("/cp-copy");
    const Cost cp = measure([&] { QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), data, copy}); });
    row("cp -a of the data folder", cp, cp);
    QDir(copy).removeRecursively();

    BackupService service;
    QString first;
    set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0)));
    row("snapshot (first)", measure([&] { first = service.create_snapshot().value_or(QString()); }), cp);
    set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 1)));
    row("snapshot (nothing changed since)", measure([&] { service.create_snapshot(); }), cp);
    for (const char* check : {"integrity_check", "quick_check"}) {
        Connection c = Connection::open(first + QStringLiteral("/vnk.db"), Connection::Mode::ReadOnly);
        c.exec(QStringLiteral("PRAGMA cache_size=%1").arg(SQLiteManager::_memory_profile().cache_size));
        QElapsedTimer t;
        t.start();
        c.scalar(QStringLiteral("PRAGMA ") + QLatin1String(check));
        std::printf("  of which the copy's %-24s %10.0f ms\n", check, bench::ms_since(t));
    }
    std::printf("backup folder: %.1f MiB for 2 snapshots (hard-linked copies counted once)\n", mib(service.total_usage()));

    SnapshotItem item;
    item.path = first;
    set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 2)));
    row("restore (no safety snapshot)", measure([&] { service.restore(item, {false, std::nullopt}); }), cp);
    set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 3)));
    row("restore (with safety snapshot)", measure([&] { service.restore(item, {true, backups}); }), cp);
    const QString lost = data + QStringLiteral("/data/images/products");
    QDir(lost).removeRecursively();
    set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 4)));
    row("restore (all 2,000 pictures missing)", measure([&] { service.restore(item, {false, std::nullopt}); }), cp);
    std::printf("peak memory: %.1f MiB\n", bench::peak_rss_mib());
    return 0;
}
