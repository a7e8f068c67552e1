// The workbench on a large shop (100,000 products, 20,000 customers, 300,000 bills and 5,000
// contract files in the document index): the page's construction (with its one-time scan of the
// output folder), a forced refresh, and the automatic tick that runs every 10 s on the GUI thread
// while the page is shown (target: at most 50 ms per tick).
// Usage: bench_workbench [folder [shots]]: a folder holding a store built earlier is reused;
// "shots" also saves the page in each theme at 1366x768 and 1920x1080 into <folder>/shots.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/bench_util.h"
#include "common/large_store.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "services/shop/onboarding.h"
#include "support_ui/page_probes.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

namespace {

constexpr int DOCUMENTS = 5000;

// Contract workbooks and PDFs, 50 customers' folders, registered as the generation does.
void add_documents(const QString& data_dir)
{
    const QString output = QDir(data_dir).filePath("output");
    const QDateTime start(QDate(2025, 1, 1), QTime(9, 0));
    for (int i = 0; i < DOCUMENTS; ++i) {
        const QString folder = QDir(output).filePath(QString("客户%1").arg(i % 50));
        QDir().mkpath(folder);
        const QString path =
            QDir(folder).filePath(QString("客户%1_鑫达五金_%2_合同.%3").arg(i % 50).arg(i).arg(i % 2 ? "pdf" : "xlsx"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            continue;
        f.write("x");
        f.flush();
        f.setFileTime(start.addSecs(600LL * i), QFileDevice::FileModificationTime);
    }
    get_shared_manager().scan_documents(output, QStringLiteral("contract"), true);
}

std::vector<double> timed(int runs, const std::function<void()>& f)
{
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        out.push_back(bench::ms_since(t));
    }
    return out;
}

void print_runs(const char* name, const std::vector<double>& runs)
{
    std::printf("%-48s median %8.2f ms   p95 %8.2f ms   max %8.2f ms\n", name, bench::percentile(runs, 50),
                bench::percentile(runs, 95), bench::percentile(runs, 100));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // The screenshots save their theme: into a settings folder of the bench's own.
    QTemporaryDir settings_home;
    qputenv("XDG_CONFIG_HOME", settings_home.path().toUtf8());
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const bool shots = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("shots");
    const bool reuse = QFileInfo::exists(QDir(dir).filePath("data/vnk.db"));
    qputenv("VNK_HOME", dir.toUtf8());
    set_resource_base_dir_for_tests(QFileInfo(QCoreApplication::applicationDirPath() + "/../bin").absoluteFilePath());

    if (!reuse) {
        bench::LargeStoreOptions options;
        options.bills = 300000;
        const bench::LargeStore store = bench::make_large_store(dir, options);
        bench::print_row("build the large store", store.build_ms / 1000.0, "s");
    }
    SQLiteManager& manager = get_shared_manager();
    if (manager.count_documents(QStringLiteral("contract")) < DOCUMENTS) {
        QElapsedTimer t;
        t.start();
        add_documents(dir);
        bench::print_row("write and index the contract files", bench::ms_since(t) / 1000.0, "s");
    }
    std::printf("store: %lld products, %lld customers, %lld bills, %lld contract files\n",
                static_cast<long long>(manager.count_rows(QStringLiteral("products"))),
                static_cast<long long>(manager.count_rows(QStringLiteral("customers"))),
                static_cast<long long>(manager.count_bills()),
                static_cast<long long>(manager.count_documents(QStringLiteral("contract"))));
    app.setStyleSheet(get_global_qss(QStringLiteral("light"), 10));

    QElapsedTimer t;
    t.start();
    DashboardTab page;
    bench::print_row("construction (one-time scan of 5,000 files)", bench::ms_since(t), "ms");
    page.resize(1366, 700);
    page.show();
    QCoreApplication::processEvents();

    print_runs("forced refresh (entry, F5)", timed(20, [&] { page.refresh(); }));
    // A tick: started on the GUI thread, read on a worker, applied on the GUI thread. The GUI
    // thread's share is the start and the apply.
    print_runs("tick, start to applied (wall)", timed(30, [&] {
                   QEventLoop loop;
                   QObject::connect(&page, &DashboardTab::tick_applied, &loop, &QEventLoop::quit);
                   vnk_test::probe(page)._auto_refresh();
                   loop.exec();
               }));
    std::vector<double> starts;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        vnk_test::probe(page)._auto_refresh();
        starts.push_back(bench::ms_since(t));
        vnk_test::probe(page)._tick.settle();
        QCoreApplication::processEvents();
    }
    print_runs("tick, GUI thread: start", starts);
    print_runs("tick, worker: reading", timed(30, [&] { DashboardTab::read_tick(&manager, QDate::currentDate()); }));
    const DashboardTab::TickData same = DashboardTab::read_tick(&manager, QDate::currentDate());
    print_runs("tick, GUI thread: apply, nothing changed", timed(30, [&] { vnk_test::probe(page)._apply_tick(same); }));
    // A tick that finds a newer file rebuilds the list.
    int n = 0;
    const QString newest = QDir(dir).filePath("output/客户0/newest.pdf");
    std::vector<double> changed;
    for (int i = 0; i < 20; ++i) {
        QFile f(newest);
        if (f.open(QIODevice::WriteOnly))
            f.write("x");
        f.flush();
        f.setFileTime(QDateTime(QDate(2030, 1, 1), QTime(0, 0)).addSecs(++n), QFileDevice::FileModificationTime);
        f.close();
        manager.index_document(newest, QStringLiteral("contract"));
        const DashboardTab::TickData data = DashboardTab::read_tick(&manager, QDate::currentDate());
        QElapsedTimer t;
        t.start();
        vnk_test::probe(page)._apply_tick(data);
        changed.push_back(bench::ms_since(t));
    }
    print_runs("tick, GUI thread: apply, list changed", changed);
    // The worst case on the GUI thread: a slow start and a rebuilding apply in the same tick.
    const double gui_p95 = bench::percentile(starts, 95) + bench::percentile(changed, 95);

    // What one tick is made of.
    print_runs("  count_rows(products)", timed(20, [&] { manager.count_rows(QStringLiteral("products")); }));
    print_runs("  count_documents(contract, xlsx)",
               timed(20, [&] { manager.count_documents(QStringLiteral("contract"), QString(), QStringLiteral("xlsx")); }));
    print_runs("  list_documents(contract, mtime, 10)", timed(20, [&] {
                   manager.list_documents(QStringLiteral("contract"), std::nullopt, QString(), QStringLiteral("mtime"), 10);
               }));
    print_runs("  load_companies", timed(20, [&] { manager.load_companies(); }));
    print_runs("  next_action", timed(20, [&] { onboarding::next_action(); }));
    std::printf("target: a tick at most 50 ms on the GUI thread (start + apply): %s (p95 %.2f ms)\n",
                gui_p95 <= 50.0 ? "met" : "NOT met", gui_p95);

    if (shots) {
        const QString out = QDir(dir).filePath("shots");
        QDir().mkpath(out);
        ThemeManager themes(&app, 10);
        for (const QString& theme : theme_names()) {
            themes.apply_theme(theme, true);
            page.apply_card_theme(theme);
            page.refresh_icons();
            for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
                page.resize(size);
                QCoreApplication::processEvents();
                page.grab().save(QDir(out).filePath(QString("workbench_large_%1_%2.png").arg(theme).arg(size.width())));
            }
        }
        std::printf("screenshots in %s\n", qPrintable(out));
    }
    return 0;
}
