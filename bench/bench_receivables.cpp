// The receivables page on a large shop (300,000 bills of which about 100,000 unpaid): its first
// fill, a re-entry with unchanged data, a filter change, a search, a view change, and the longest
// stall of the GUI thread during each; then a statement of 500 bills, the ledger of every unpaid
// bill and the export of all data, with their times and memory.
// Usage: bench_receivables [folder [page]]: a folder holding a store built earlier is reused;
// "page" measures the page alone.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "common/stall_watch.h"
#include "database/reads/receivable_query.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "documents/data_export.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/drawing/statement_renderer.h"
#include "platform/memory_guard.h"
#include "platform/runtime_paths.h"
#include "support_ui/page_probes.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/theme/styles.h"

class ReceivableBench {
public:
    explicit ReceivableBench(ReceivableTab& page) : page_(page) {}

    // Wall time of a refresh until its rows are shown, and the longest GUI stall meanwhile; the
    // CPU time of all threads of the process over the refresh goes to last_cpu_ms (on a shared,
    // busy machine the wall times wait for cores; the CPU time is the work itself).
    std::pair<double, double> refresh(bool force)
    {
        QEventLoop loop;
        QObject::connect(&page_, &ReceivableTab::data_loaded, &loop, &QEventLoop::quit);
        watch_.reset();
        const double cpu_before = process_cpu_ms();
        QElapsedTimer t;
        t.start();
        page_.refresh(force);
        loop.exec();
        last_cpu_ms = process_cpu_ms() - cpu_before;
        return {bench::ms_since(t), watch_.longest()};
    }
    static double process_cpu_ms()
    {
        timespec c{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c);
        return c.tv_sec * 1e3 + c.tv_nsec / 1e6;
    }
    double last_cpu_ms = 0;
    // Runs one change and waits for the figures and rows it shows (a large shop's are worked out
    // on a worker and shown when they land): the wall time to them, and the longest stall of
    // the GUI thread meanwhile (the change itself and the showing).
    std::pair<double, double> change(const std::function<void()>& make)
    {
        watch_.reset();
        QElapsedTimer t;
        t.start();
        make();
        while (vnk_test::probe(page_)._fill_watcher)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double ms = bench::ms_since(t);
        QCoreApplication::processEvents();
        return {ms, watch_.longest()};
    }
    std::pair<double, double> choose_company(int index)
    {
        return change([&] { vnk_test::probe(page_).company_combo->setCurrentIndex(index); });
    }
    // Filter changes in the customer view, as an owner makes them: each seller company, each
    // province and each age in turn, back to "all" between them. The longest GUI stall of each
    // change, and the time to what it shows.
    std::pair<std::vector<double>, std::vector<double>> customer_view_filter_changes(int count)
    {
        std::vector<double> stalls, walls;
        QComboBox* combos[] = {vnk_test::probe(page_).company_combo, vnk_test::probe(page_).province_combo, vnk_test::probe(page_).age_combo};
        for (int i = 0; static_cast<int>(stalls.size()) < count; ++i) {
            QComboBox* combo = combos[i % 3];
            const int choices = combo->count();
            const int target = combo->currentIndex() == 0 ? 1 + (i / 3) % std::max(1, choices - 1) : 0;
            if (target >= choices)
                continue;
            const auto [wall, stall] = change([&] { combo->setCurrentIndex(target); });
            stalls.push_back(stall);
            walls.push_back(wall);
        }
        for (QComboBox* combo : combos)
            change([&] { combo->setCurrentIndex(0); });
        return {stalls, walls};
    }
    // One keystroke (it only restarts the pause), then the search when the pause ends: the
    // keystroke's time, and the search's time to its rows with its longest GUI stall.
    std::tuple<double, double, double> keystroke(const QString& text)
    {
        QElapsedTimer t;
        t.start();
        vnk_test::probe(page_).search_input->setText(text);
        const double key = bench::ms_since(t);
        vnk_test::probe(page_)._search_timer->stop();
        const auto [wall, stall] = change([&] { vnk_test::probe(page_)._apply_and_fill(); });
        return {key, wall, stall};
    }
    std::pair<double, double> view(const QString& label)
    {
        return change([&] { vnk_test::probe(page_).view_combo->setCurrentIndex(vnk_test::probe(page_).view_combo->findText(label)); });
    }
    // The three steps of one recomputation, each timed on its own (wall and CPU of this thread).
    void steps(const char* what)
    {
        const auto step = [](const std::function<void()>& f) {
            timespec c0{}, c1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
            QElapsedTimer t;
            t.start();
            f();
            const double wall = bench::ms_since(t);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
            return std::pair<double, double>{wall, (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6};
        };
        const auto filter = step([&] { vnk_test::probe(page_).filtered = vnk_test::probe(page_)._filter_rows(); });
        const auto stats = step([&] { vnk_test::probe(page_)._update_stats(); });
        const auto fill = step([&] { vnk_test::probe(page_)._fill_table(); });
        std::printf("  %-50s filter %5.1f ms (cpu %5.1f), figures %5.1f (cpu %5.1f), table %5.1f (cpu %5.1f)\n", what,
                    filter.first, filter.second, stats.first, stats.second, fill.first, fill.second);
    }
    qsizetype rows() const { return vnk_test::probe(page_).rows.size(); }
    qsizetype filtered() const { return vnk_test::probe(page_).filtered.size(); }
    const receivable_stats::Rows& all() const { return vnk_test::probe(page_).rows; }

private:
    ReceivableTab& page_;
    bench::StallWatch watch_;
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path() + QStringLiteral("/store");
    qputenv("VNK_HOME", folder.toUtf8());
    set_resource_base_dir_for_tests(QCoreApplication::applicationDirPath() + "/../bin");
    set_clock_for_tests(QDateTime(QDate(2025, 12, 31), QTime(17, 0)));

    if (!QFileInfo::exists(folder + QStringLiteral("/data/vnk.db"))) {
        bench::LargeStoreOptions options;
        options.old_unpaid_share = 0.32;   // about a third of all bills still owed
        const bench::LargeStore store = bench::make_large_store(folder, options);
        std::printf("built the store in %.1f s\n", store.build_ms / 1000.0);
    }
    SQLiteManager& db = get_shared_manager();
    std::printf("bills %lld, of them unpaid %lld; file %.1f MiB\n\n", db.count_rows("bills"),
                db.with_conn([](Connection& c) { return c.scalar("SELECT COUNT(*) FROM bills WHERE unpaid > 0").toLongLong(); }),
                QFileInfo(db.db_file).size() / 1048576.0);
    app.setStyleSheet(get_global_qss("light", 10));

    // The parts of a read, one after the other on this thread.
    {
        QElapsedTimer t;
        t.start();
        const QList<QVariantMap> dicts = db.list_receivables();
        const double read_ms = bench::ms_since(t);
        t.restart();
        const receivable_stats::Rows from_dicts = receivable_stats::rows_from_dicts(dicts);
        const double convert_ms = bench::ms_since(t);
        t.restart();
        const receivable_stats::Rows rows = receivable_stats::read_rows(db, ReceivableFilter{});
        const double direct_ms = bench::ms_since(t);
        std::printf("%-52s %9.1f ms (%lld rows; as maps %.1f ms + %.1f ms)\n", "store read straight into rows", direct_ms,
                    static_cast<long long>(rows.size()), read_ms, convert_ms);
        // The bills' query alone (every row stepped, nothing kept): in one run and in runs.
        std::atomic<qint64> stepped{0};
        t.restart();
        receivable_query::visit(db, ReceivableFilter{}, [&](const Statement&, int, const receivable_query::Current&) {
            stepped.fetch_add(1, std::memory_order_relaxed);
        });
        const double one_ms = bench::ms_since(t);
        t.restart();
        const int runs = receivable_query::visit_in_parts(
            db, ReceivableFilter{}, std::clamp(QThread::idealThreadCount(), 1, 4),
            [&](int, const Statement&, int, const receivable_query::Current&) { stepped.fetch_add(1, std::memory_order_relaxed); });
        std::printf("%-52s %9.1f ms in one run, %.1f ms in %d runs (%lld rows stepped)\n", "the bills' query alone", one_ms,
                    bench::ms_since(t), runs, static_cast<long long>(stepped.load()));
        t.restart();
        const receivable_stats::Summary sum = receivable_stats::summarize(rows);
        const double summary_ms = bench::ms_since(t);
        t.restart();
        const qsizetype groups = receivable_stats::group_rows(rows, QStringLiteral("customer")).size();
        const double group_ms = bench::ms_since(t);
        std::printf("%-52s %9.1f ms (store read) + %.1f ms (rows) + %.1f ms (summary) + %.1f ms (%lld customer groups)\n\n",
                    "the parts of a read", read_ms, convert_ms, summary_ms, group_ms, static_cast<long long>(groups));
        Q_UNUSED(sum);
    }
    // What the parts above read and let go of is the bench's own: the heap gives it back before
    // the page is measured.
    return_free_memory();
    std::printf("%-52s %9.1f MiB\n\n", "memory before the page is built (resident)", bench::rss_mib());

    ReceivableTab page;
    page.resize(1280, 760);
    page.show();
    ReceivableBench b(page);

    const auto [first_ms, first_stall] = b.refresh(false);
    std::printf("%-52s %9.1f ms  (longest GUI stall %6.1f ms; cpu %6.1f ms) [%lld rows]\n",
                "first fill (read off the GUI thread)", first_ms, first_stall, b.last_cpu_ms,
                static_cast<long long>(b.rows()));
    for (int i = 0; i < 3; ++i) {
        const auto [ms, stall] = b.refresh(false);
        std::printf("%-52s %9.1f ms  (longest GUI stall %6.1f ms; cpu %6.1f ms)\n", "re-entry, fingerprint unchanged", ms,
                    stall, b.last_cpu_ms);
    }
    for (int i = 0; i < 3; ++i) {
        const auto [forced_ms, forced_stall] = b.refresh(true);
        std::printf("%-52s %9.1f ms  (longest GUI stall %6.1f ms; cpu %6.1f ms)\n", "forced refresh (刷新)", forced_ms,
                    forced_stall, b.last_cpu_ms);
    }

    const auto filter_change = [&](const char* what, int company) {
        const auto [ms, stall] = b.choose_company(company);
        std::printf("%-52s %9.1f ms to its rows (longest GUI stall %5.1f ms) [%lld bills]\n", what, ms, stall,
                    static_cast<long long>(b.filtered()));
    };
    const auto view_change = [&](const char* what, const char* label) {
        const auto [ms, stall] = b.view(QString::fromUtf8(label));
        std::printf("%-52s %9.1f ms to its rows (longest GUI stall %5.1f ms)\n", what, ms, stall);
    };
    for (int i = 1; i < vnk_test::probe(page).company_combo->count(); ++i)
        filter_change("filter change: one seller company (customer view)", i);
    filter_change("filter change: all companies again", 0);
    b.steps("its steps, customer view (all on one thread)");
    {
        const auto [stalls, walls] = b.customer_view_filter_changes(60);
        std::printf("%-52s p50 %6.1f ms, p95 %6.1f ms, max %6.1f ms (%zu changes)\n",
                    "filter changes, customer view: longest GUI stall", bench::percentile(stalls, 50),
                    bench::percentile(stalls, 95), *std::max_element(stalls.begin(), stalls.end()), stalls.size());
        std::printf("%-52s p50 %6.1f ms, p95 %6.1f ms, max %6.1f ms\n", "  and the time to its rows",
                    bench::percentile(walls, 50), bench::percentile(walls, 95), *std::max_element(walls.begin(), walls.end()));
    }
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        QList<receivable_stats::GroupRow> g = receivable_stats::group_rows(b.all(), QStringLiteral("customer"));
        const double group_ms = bench::ms_since(t);
        t.restart();
        RowList rows = make_rows(g);
        const double rows_ms = bench::ms_since(t);
        t.restart();
        rows.clear();
        g.clear();
        std::printf("  group_rows %.1f ms, make_rows %.1f ms, freeing %.1f ms\n", group_ms, rows_ms, bench::ms_since(t));
    }
    for (const char* text : {"宁", "宁波", "浙江 宁"}) {
        const auto [key, apply, stall] = b.keystroke(QString::fromUtf8(text));
        std::printf("%-52s %9.3f ms; search after the pause %7.1f ms (longest GUI stall %5.1f ms) [%lld bills]\n",
                    "keystroke", key, apply, stall, static_cast<long long>(b.filtered()));
    }
    b.keystroke(QString());
    view_change("view change: by bill (all unpaid bills)", "按单据");
    filter_change("filter change in the bill view", vnk_test::probe(page).company_combo->count() - 1);
    b.steps("its steps, bill view (all on one thread)");
    vnk_test::probe(page).table->sortByColumn(7, Qt::DescendingOrder);
    filter_change("filter change in the bill view, sorted by amount", 0);
    view_change("view change: by province and city", "按省市");
    view_change("view change: by company", "按公司");
    view_change("view change: by customer", "按客户");
    std::printf("%-52s %9.1f MiB\n", "memory after the page is filled (resident)", bench::rss_mib());
    {
        // The page gives back what its reads left over once it has settled.
        QEventLoop settle;
        QTimer::singleShot(1500, &settle, &QEventLoop::quit);
        settle.exec();
        QThreadPool::globalInstance()->waitForDone();
    }
    std::printf("%-52s %9.1f MiB (target 400)\n\n", "memory once the page has settled (resident)", bench::rss_mib());
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QStringLiteral("page"))
        return 0;

    // A statement of 500 bills, drawn on the GUI thread as the page draws it.
    {
        QList<QVariantMap> records;
        for (qsizetype i = 0; i < 500 && i < b.all().size(); ++i)
            records << b.all()[i]->to_dict();
        pdf_fonts::register_fonts();
        const double before = bench::rss_mib();
        QElapsedTimer t;
        t.start();
        const QString path = statement_renderer::render_statement_pdf(QStringLiteral("宁波永立五金"), records, {},
                                                                     temp.path() + QStringLiteral("/statement-500.pdf"));
        std::printf("%-52s %9.1f ms  (%d pages, %.0f KiB; resident +%.1f MiB)\n", "statement of 500 bills", bench::ms_since(t),
                    static_cast<int>(statement_renderer::page_layout(records.size()).size()), QFileInfo(path).size() / 1024.0,
                    bench::rss_mib() - before);
    }
    // The ledger of every unpaid bill.
    {
        QElapsedTimer t;
        t.start();
        const QString path = data_export::export_ledger(receivable_stats::dicts_from_rows(b.all()),
                                                        temp.path() + QStringLiteral("/ledger.xlsx"));
        std::printf("%-52s %9.1f ms  (%.1f MiB)\n", "ledger of every unpaid bill", bench::ms_since(t),
                    QFileInfo(path).size() / 1048576.0);
    }
    // All data, on a worker thread in the program; here on this one.
    {
        const double before = bench::peak_rss_mib();
        QElapsedTimer t;
        t.start();
        const QString path = data_export::export_all(db, temp.path() + QStringLiteral("/all.xlsx"));
        std::printf("%-52s %9.1f ms  (%.1f MiB; peak resident %.0f MiB, before it %.0f MiB)\n", "export of all data",
                    bench::ms_since(t), QFileInfo(path).size() / 1048576.0, bench::peak_rss_mib(), before);
    }
    return 0;
}
