// Start-up time: from process start to a built, shown and usable main window, with a data folder
// of a large shop (100,000 products, 20,000 customers, 300,000 sales bills with their lines,
// purchases and expenses) and, for comparison, an empty one. The program runs with
// VNK_STARTUP_BENCH=1, which skips the splash screen's minimum time and the start-up dialogs and
// quits once the window is up. Target: 300 ms with the large shop. Then, in one more run per
// folder, the first entry of each page (built on entry) up to its first paint.
//
//   bench_startup [runs [program]]    the figures (9 runs by default; another build of the
//                                     program, e.g. an older one, for comparison)
//   bench_startup --make-store DIR    only lays out the large shop in DIR (for looking at it)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "common/bench_util.h"
#include "common/large_store.h"
#include "platform/runtime_paths.h"
#include "ui/dialogs/help/eula_text.h"

namespace {

struct Run {
    double wall_ms = -1;     // spawn to the "usable" line, as the parent sees it
    double usable_ms = -1;   // the program's own clock, from main
    double built_ms = -1;
    double cpu_ms = -1;      // CPU time the program used up to then (load-independent)
    QList<std::pair<QString, double>> stages;   // step name, ms from main() at its end
    QList<std::pair<QString, double>> entries;  // page key, ms of its first entry
    QHash<QString, double> builds;              // page key, ms of building it within that entry
};

constexpr double TARGET_MS = 300;

void accept_agreement(const QString& data)
{
    QFile ini(data + "/app.ini");
    if (ini.open(QIODevice::WriteOnly))
        ini.write(QByteArray("[eula]\nversion=") + EULA_VERSION + "\naccepted_at=2026-01-01T00:00:00\n");
}

Run run_once(const QString& program, const QString& data, const QString& home, bool pages = false)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VNK_HOME", data);
    env.insert("VNK_STARTUP_BENCH", pages ? "pages" : "1");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    Run r;
    QByteArray out;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(50);
        out += p.readAllStandardOutput();
        if (r.wall_ms < 0 && out.contains("main_window_usable_ms="))
            r.wall_ms = bench::ms_since(t);
        if (p.state() == QProcess::NotRunning && p.bytesAvailable() == 0)
            break;
        if (t.elapsed() > 60000) {
            p.kill();
            break;
        }
    }
    p.waitForFinished(5000);
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("main_window_usable_ms="))
            r.usable_ms = line.mid(22).toDouble();
        if (line.startsWith("main_window_usable_cpu_ms="))
            r.cpu_ms = line.mid(26).toDouble();
        if (line.startsWith("main_window_built_ms="))
            r.built_ms = line.mid(21).toDouble();
        if (line.startsWith("page_build ")) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3)
                r.builds.insert(QString::fromUtf8(parts[1]), parts[2].toDouble());
        }
        if (line.startsWith("stage ") || line.startsWith("page_entry ")) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3)
                (line.startsWith("stage ") ? r.stages : r.entries).append({QString::fromUtf8(parts[1]), parts[2].toDouble()});
        }
    }
    return r;
}

void report(const char* name, const QString& program, const QString& data, const QString& home, int runs)
{
    run_once(program, data, home);   // warm-up: file cache, fonts, a new database's first layout
    std::vector<double> wall, usable, built, cpu;
    QList<std::pair<QString, std::vector<double>>> stages;
    for (int i = 0; i < runs; ++i) {
        const Run r = run_once(program, data, home);
        if (r.wall_ms < 0) {
            std::printf("%s: the program did not report a usable window\n", name);
            return;
        }
        wall.push_back(r.wall_ms);
        usable.push_back(r.usable_ms);
        built.push_back(r.built_ms);
        cpu.push_back(r.cpu_ms);
        for (qsizetype k = 0; k < r.stages.size(); ++k) {
            if (stages.size() <= k)
                stages.append({r.stages[k].first, {}});
            stages[k].second.push_back(r.stages[k].second);
        }
    }
    std::printf("%s (%d runs, load average %s)\n", name, runs, qPrintable(bench::load_average()));
    std::printf("%-48s %12.2f ms   (target %.0f ms)\n", "  main() to usable window (own clock), median",
                bench::percentile(usable, 50), TARGET_MS);
    bench::print_row("  process start to usable window, median", bench::percentile(wall, 50), "ms");
    bench::print_row("  process start to usable window, p90", bench::percentile(wall, 90), "ms");
    bench::print_row("  CPU time used up to the usable window, median", bench::percentile(cpu, 50), "ms");
    for (const auto& [stage, values] : stages)
        bench::print_row(qPrintable(QStringLiteral("    step done: ") + stage), bench::percentile(values, 50), "ms");
    bench::print_row("  main() to window built (own clock), median", bench::percentile(built, 50), "ms");

    // Each page's first entry up to its first paint, in navigation order, in one more run; the
    // building of the page (and of the pages it needs) is part of it. The rest is the page's own
    // first reading of its data on entry.
    const Run entries = run_once(program, data, home, true);
    if (!entries.entries.isEmpty())
        std::printf("  first entry of each page, one run:          entry ms   of it building ms\n");
    for (const auto& [key, ms] : entries.entries)
        std::printf("    %-40s %10.1f %12.1f\n", qPrintable(key), ms, entries.builds.value(key));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--make-store") {
        const QString dir = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
        qputenv("VNK_HOME", dir.toUtf8());
        bench::make_large_store(dir);
        accept_agreement(dir);
        return 0;
    }
    const QString program = argc > 2 ? QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath()
                                     : QDir(QCoreApplication::applicationDirPath() + "/../bin").absoluteFilePath("varnook");
    if (!QFileInfo::exists(program)) {
        std::printf("program not found: %s\n", qPrintable(program));
        return 1;
    }
    QTemporaryDir root;
    const QString home = root.path() + "/home";
    QDir().mkpath(home + "/config");
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString large = root.path() + "/large/VNKData";
    qputenv("VNK_HOME", large.toUtf8());   // the store's own look-ups stay in the bench's folder
    const bench::LargeStoreOptions shop;
    const bench::LargeStore store = bench::make_large_store(large, shop);
    accept_agreement(large);
    std::printf("large store: %d products, %d customers, %d bills, built in %.0f s\n", shop.products, shop.customers,
                shop.bills, store.build_ms / 1000.0);

    const QString empty = root.path() + "/empty/VNKData";
    QDir().mkpath(empty);
    accept_agreement(empty);

    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 9;
    report("large store", program, large, home, runs);
    report("new data folder", program, empty, home, runs);
    return 0;
}
