// The summary page on a large shop: the profit ranking read by customer and by product for one
// year and for five years, and the first one after a change; then the page itself: a period
// switch and an entry after a saved bill until its figures are painted, the time until the
// visible ranking arrives from its worker thread, and the longest stall of the GUI thread.
// Usage: bench_summary_page [folder [shape]]: a folder holding a store built earlier is reused.
// shape "store" (default) is the trade store bench's shop: 300,000 bills with 600,000 lines,
// 100,000 products (a tenth without cost, some lines typed by hand), 20,000 customers; shape
// "costed" is 600,000 lines each on one of 20,000 products with a cost, 3,000 customers.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/clock.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "common/stall_watch.h"
#include "database/store/ranking_lines.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "records/bill.h"
#include "support_ui/page_probes.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/theme/styles.h"

namespace {

constexpr int RUNS = 7;

// The median of `runs` calls after one warm-up.
double median_ms(const std::function<void()>& f, int runs = RUNS)
{
    f();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(bench::ms_since(t));
    }
    return bench::percentile(ms, 50);
}

}  // namespace

class SummaryBench {
public:
    explicit SummaryBench(SummaryTab& page) : page_(page) {}

    // From the user's action until the figures are painted (they are read on a worker), then
    // until the ranking of the visible tab is painted; the longest stall of the GUI thread over
    // both.
    struct Switch {
        double painted = 0;
        double compared = 0;
        double ranking = 0;
        double stall = 0;
    };
    Switch choose(int index)
    {
        return measure([&] { vnk_test::probe(page_).period_combo->setCurrentIndex(index); });
    }

    // A bill saved at the counter, then the page entered again as the main window enters it.
    Switch enter_after_save(int serial)
    {
        SQLiteManager& db = vnk_test::probe(page_).manager;
        Bill bill({.bill_date = QStringLiteral("2025-12-31"), .customer_name = QStringLiteral("bench customer"),
                   .items = {ContractItem{.name = QStringLiteral("bench goods %1").arg(serial), .price = 12.5,
                                          .quantity = 2}}});
        db.create_bill(bill);
        page_.hide();
        return measure([&] {
            page_.show();
            page_.refresh();
        });
    }

    // The longest stall while nothing happens on the page for `ms`: what the machine's own load
    // costs the GUI thread, to read the figures above against.
    double idle_stall(int ms)
    {
        QEventLoop idle;
        QTimer::singleShot(ms, &idle, &QEventLoop::quit);
        watch_.reset();
        idle.exec();
        return watch_.longest();
    }

    // The parts of one load, each timed on its own (the range of the current period).
    void steps()
    {
        const auto time = [](const char* what, const std::function<void()>& f) {
            std::printf("  %-46s %8.1f ms\n", what, median_ms(f, 3));
        };
        SQLiteManager& db = vnk_test::probe(page_).manager;
        time("GUI: the commit counter of the watch", [&] { vnk_test::probe(page_)._commit_stamp(); });
        time("worker: the range's figures", [&] { SummaryTabProbe::_read_figures(db, page_.date_range()); });
        SummaryTabProbe::Loaded loaded = SummaryTabProbe::_read_figures(db, page_.date_range());
        time("worker: the two earlier ranges", [&] { SummaryTabProbe::_read_comparison(db, loaded); });
        time("GUI: the figures shown", [&] { vnk_test::probe(page_)._show_figures(loaded); });
        time("GUI: the comparison shown",
             [&] { vnk_test::probe(page_)._fill_compare(loaded, SummaryTabProbe::_metrics_of(loaded.income, loaded.purchase, loaded.expense)); });
        const QVariantMap ranking = db.profit_ranking(page_.date_range().first, page_.date_range().second,
                                                      QStringLiteral("product"), 50);
        time("GUI: a ranking of 50 products shown", [&] { vnk_test::probe(page_)._write_ranking(QStringLiteral("product"), ranking); });
        time("repaint", [&] { page_.repaint(); });
    }

private:
    Switch measure(const std::function<void()>& act)
    {
        Switch out;
        QEventLoop loaded;
        bool ranked = false;
        QElapsedTimer t;
        const auto done = [&] {
            if (!vnk_test::probe(page_)._load.running() && (ranked || !vnk_test::probe(page_)._current_rank_by()))
                loaded.quit();
        };
        QObject::connect(&page_, &SummaryTab::figures_shown, &loaded, [&] {
            page_.repaint();
            out.painted = bench::ms_since(t);
        });
        QObject::connect(&page_, &SummaryTab::figures_loaded, &loaded, [&] {
            page_.repaint();
            out.compared = bench::ms_since(t);
            done();
        });
        QObject::connect(&page_, &SummaryTab::ranking_filled, &loaded, [&] {
            page_.repaint();
            out.ranking = bench::ms_since(t);
            ranked = true;
            done();
        });
        watch_.reset();
        t.start();
        act();
        if (vnk_test::probe(page_)._load.running() || vnk_test::probe(page_)._current_rank_by())
            loaded.exec();
        out.stall = watch_.longest();
        return out;
    }

    SummaryTab& page_;
    bench::StallWatch watch_;
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path() + QStringLiteral("/store");
    const QString shape = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("store");
    qputenv("VNK_HOME", folder.toUtf8());
    set_resource_base_dir_for_tests(QCoreApplication::applicationDirPath() + "/../bin");
    // The figures are read as on the last day of the generated years.
    set_clock_for_tests(QDateTime(QDate(2025, 12, 31), QTime(17, 0)));

    if (!QFileInfo::exists(folder + QStringLiteral("/data/vnk.db"))) {
        bench::LargeStoreOptions options;
        if (shape == QStringLiteral("costed")) {
            options.products = 20000;
            options.customers = 3000;
            options.no_cost_share = 0;
            options.hand_typed_share = 0;
        }
        const bench::LargeStore store = bench::make_large_store(folder, options);
        std::printf("built the store in %.1f s\n", store.build_ms / 1000.0);
    }
    SQLiteManager& db = get_shared_manager();
    std::printf("shape %s: bills %lld, lines %lld, customers %lld, products %lld; file %.1f MiB\n",
                qPrintable(shape), db.count_rows("bills"),
                db.with_conn([](Connection& c) { return c.scalar("SELECT COUNT(*) FROM bill_items").toLongLong(); }),
                db.count_rows("customers"), db.count_rows("products"), QFileInfo(db.db_file).size() / 1048576.0);
    std::printf("each store figure: the median of %d runs after one warm-up\n\n", RUNS);

    const struct {
        const char* label;
        const char* start;
        const char* by;
        double target;
    } cases[] = {{"profit ranking, one year, by customer", "2025-01-01", "customer", 80},
                 {"profit ranking, one year, by product", "2025-01-01", "product", 80},
                 {"profit ranking, five years, by customer", "2021-01-01", "customer", 300},
                 {"profit ranking, five years, by product", "2021-01-01", "product", 300}};
    for (const auto& c : cases) {
        const double ms = median_ms([&] { db.profit_ranking(c.start, "2025-12-31", c.by, 50); });
        std::printf("%-48s %8.1f ms  (target <= %.0f ms)\n", c.label, ms, c.target);
    }
    // After a save the first ranking pays for bringing the store's copy of the lines up to date
    // (on the page's worker thread): a change to a cost prices the lines again, a new bill or a
    // changed line has the lines of its bill read again.
    int serial = 0;
    // The product sold on the most lines: its cost bears on the most of them.
    const qint64 busiest = db.with_conn([](Connection& c) {
        return c.scalar("SELECT product_id FROM bill_items WHERE product_id IS NOT NULL GROUP BY product_id "
                        "ORDER BY COUNT(*) DESC LIMIT 1")
            .toLongLong();
    });
    const struct {
        const char* label;
        const char* target;
        std::function<void()> change;
    } changes[] = {{"one year by customer, first after a cost change", "; target <= 80 ms",
                    [&] {
                        db.with_conn([](Connection& c) {
                            c.execute("UPDATE products SET cost_price = CAST(cost_price + 0.01 AS TEXT) WHERE id = "
                                      "(SELECT MIN(id) FROM products)");
                        });
                    }},
                   {"  the same, the product on the most lines", "; target <= 80 ms",
                    [&] {
                        db.with_conn([&](Connection& c) {
                            c.execute("UPDATE products SET cost_price = CAST(IFNULL(cost_price, 0) + 0.01 AS TEXT) "
                                      "WHERE id = ?",
                                      {busiest});
                        });
                    }},
                   {"  the same, a product renamed", "; target <= 80 ms",
                    [&] {
                        db.with_conn([&](Connection& c) {
                            c.execute("UPDATE products SET name = name || '·' WHERE id = (SELECT MAX(id) FROM products)");
                        });
                    }},
                   {"one year by customer, first after a line change", "",
                    [&] {
                        db.with_conn([](Connection& c) {
                            c.execute("UPDATE bill_items SET amount = amount + 0.01 WHERE id = (SELECT MAX(id) FROM "
                                      "bill_items)");
                        });
                    }},
                   {"one year by customer, first after a new bill", "; target <= 100 ms", [&] {
                        Bill bill({.bill_date = QStringLiteral("2025-12-31"),
                                   .customer_name = QStringLiteral("bench customer"),
                                   .items = {ContractItem{.name = QStringLiteral("bench line %1").arg(++serial),
                                                          .price = 3.5, .quantity = 4}}});
                        db.create_bill(bill);
                    }}};
    for (const auto& change : changes) {
        const int reads = db.ranking_cache().reads();
        std::vector<double> ms;
        for (int i = 0; i < RUNS; ++i) {
            change.change();
            QElapsedTimer t;
            t.start();
            db.profit_ranking("2025-01-01", "2025-12-31", "customer", 50);
            ms.push_back(bench::ms_since(t));
        }
        std::printf("%-48s %8.1f ms  (median of %d; %d full reads of the lines%s)\n", change.label,
                    bench::percentile(ms, 50), RUNS, db.ranking_cache().reads() - reads, change.target);
    }

    app.setStyleSheet(get_global_qss("light", 10));
    SummaryTab page;
    page.resize(1366, 768);
    page.show();   // the first load: "今年"
    SummaryBench bench(page);
    std::printf("\n%-48s %10s %12s %12s %14s\n", "page", "painted", "compared", "ranking", "longest stall");
    const auto row = [](const char* what, const SummaryBench::Switch& s) {
        std::printf("%-48s %7.1f ms %9.1f ms %9.1f ms %11.1f ms  (stall target <= 50 ms)\n", what, s.painted,
                    s.compared, s.ranking, s.stall);
    };
    std::printf("%-48s %7.1f ms\n", "idle for 2 s: longest stall (the machine's share)", bench.idle_stall(2000));
    std::printf("the parts of a load of 今年:\n");
    bench.steps();
    // On the expense tab (no ranking), then with each ranking tab on screen.
    // The first switch to each range also brings its pages into the system's file cache; the
    // median of five round trips is what a shop sees switching back and forth.
    row("今年 -> 去年, expense tab, first time", bench.choose(4));
    row("去年 -> 今年, expense tab, first time", bench.choose(3));
    std::vector<double> there, back, stalls;
    for (int i = 0; i < 5; ++i) {
        const SummaryBench::Switch a = bench.choose(4), b = bench.choose(3);
        there.push_back(a.painted);
        back.push_back(b.painted);
        stalls.push_back(std::max(a.stall, b.stall));
    }
    std::printf("%-48s %7.1f ms  (target <= 100 ms)\n", "今年 -> 去年, expense tab, median of 5",
                bench::percentile(there, 50));
    std::printf("%-48s %7.1f ms  (target <= 100 ms)\n", "去年 -> 今年, expense tab, median of 5",
                bench::percentile(back, 50));
    std::printf("%-48s %7.1f ms  (target <= 50 ms)\n", "今年 <-> 去年, longest stall of the 10 switches",
                *std::max_element(stalls.begin(), stalls.end()));
    vnk_test::probe(page).detail_tabs->blockSignals(true);
    vnk_test::probe(page).detail_tabs->setCurrentIndex(2);
    vnk_test::probe(page).detail_tabs->blockSignals(false);
    row("今年 -> 本季度, customer ranking on screen", bench.choose(2));
    vnk_test::probe(page).detail_tabs->blockSignals(true);
    vnk_test::probe(page).detail_tabs->setCurrentIndex(3);
    vnk_test::probe(page).detail_tabs->blockSignals(false);
    row("本季度 -> 去年, product ranking on screen", bench.choose(4));
    row("去年 -> 今年, product ranking on screen", bench.choose(3));
    for (int i = 0; i < 3; ++i)
        row("entry after a saved bill, product ranking", bench.enter_after_save(i));
    return 0;
}
