// List page search figures, measured through the list page itself (BaseCrudTab with the
// customer and product search fields), not only through the search rules:
//  (1) the search texts of 30,000 customers from cold, as the page's warm-up builds them: the
//      first time in the process (the converter's tables and the heap are paged in then) and
//      for a reloaded list (new record objects, nothing cached); and a first letter search over
//      cold records (which goes to the search thread);
//  (2) one keystroke's search over 100,000 products through the page's search path (both
//      stages, the result handed to the table model, the counts, the repaint of the visible
//      rows), as p50 / p95 / max over typed queries; also the GUI thread's share of a keystroke
//      right after the list is read, while its texts are cold (a long list's search then waits
//      for the index a worker makes) and the time to its result;
//  (3) the memory of the cached search texts of 100,000 products, and of the page's rows; the
//      resident size while typing, right after the last keystroke and after the page's pause
//      in the searching.
// The products are stored and read back through the store, as the product page reads them.
// BENCH_DETAIL=1 prints the time, rows and resident size of every keystroke; "bench_list_search customers" stops after (1);
// "bench_list_search products 1000000" runs (2) and (3) alone over that many products.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/bench_util.h"
#include "common/record_gen.h"
#include "database/store/sqlite_manager.h"
#include "support_ui/page_probes.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/lists/row_block.h"
#include "ui/pages/products/product_tab.h"

namespace {

const RecordSearch<Customer> CUSTOMER_SEARCH{
    .SEARCH_FIELDS = {&Customer::name, &Customer::contact, &Customer::phone, &Customer::province, &Customer::city,
                      &Customer::address, &Customer::bank_name, &Customer::bank_account, &Customer::tax_id},
    .PINYIN_FIELDS = {&Customer::name, person_name(&Customer::contact)}};

// The product page's own fields.
const RecordSearch<Product>& PRODUCT_SEARCH = ProductTab::SEARCH;

class BenchTab : public BaseCrudTab {
public:
    explicit BenchTab(CrudTabSettings s) : BaseCrudTab(std::move(s)) { build(); }

    // Runs one request for `text` as the end of the typing pause does.
    void request(const QString& text)
    {
        const QSignalBlocker block(search_input);
        search_input->setText(text);
        _do_search();
    }
    // Runs the warm-up to its end, step by step as its timer would.
    void warm_all()
    {
        const QSignalBlocker block(search_input);
        search_input->clear();   // the warm-up yields while the box holds text
        start_search_warmup();
        while (_warm_timer && _warm_timer->isActive()) {
            _warm_timer->stop();
            _warm_batch();
        }
        // Then the index over the warm texts, step by step as well; a long list's is made on a
        // worker, waited for here.
        while (_index_timer && _index_timer->isActive()) {
            _index_timer->stop();
            _index_step();
        }
        // The window's thread sleeps meanwhile, as the program's event loop does (a loop that
        // polls would take a processor from the workers on two cores).
        while (_index_build)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
};

CrudTabSettings customer_settings()
{
    CrudTabSettings s;
    s.ITEM_LABEL = QStringLiteral("客户");
    s.COLUMNS = {Column{.header = QString(), .role = ROLE_CHECK, .width = 44},
                 Column{.header = "客户名称", .getter = by<Customer>(&Customer::name)},
                 Column{.header = "联系人", .getter = by<Customer>(&Customer::contact)},
                 Column{.header = "电话", .getter = by<Customer>(&Customer::phone)},
                 Column{.header = "地址", .getter = by<Customer>(&Customer::address)}};
    s.REGION_FILTER = true;
    s.RECORDS = RecordAccess::of(CUSTOMER_SEARCH);
    return s;
}

CrudTabSettings product_settings()
{
    CrudTabSettings s;
    s.ITEM_LABEL = QStringLiteral("产品");
    s.COLUMNS = {Column{.header = QString(), .role = ROLE_CHECK, .width = 44},
                 Column{.header = "名称", .getter = by<Product>(&Product::name)},
                 Column{.header = "商家编码", .getter = by<Product>(&Product::model)},
                 Column{.header = "单位", .getter = by<Product>(&Product::unit)},
                 Column{.header = "批发价", .getter = by<Product>(&Product::price), .align = ALIGN_RIGHT},
                 Column{.header = "库存", .getter = by<Product>(&Product::stock), .align = ALIGN_RIGHT}};
    s.RECORDS = RecordAccess::of(PRODUCT_SEARCH);
    return s;
}

size_t heap_in_use()
{
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// The heap's growth from `before` to `after` in MiB; negative when the heap shrank (the warm-up
// lets go of the records' own texts once the index holds them).
double heap_growth_mib(size_t before, size_t after)
{
    return (static_cast<double>(after) - static_cast<double>(before)) / 1048576.0;
}

// Until the search's rows are shown (by the search thread, or by the index when it lands first).
void wait_for_rows(BenchTab& page)
{
    while (vnk_test::probe(page)._search_thread || vnk_test::probe(page)._search_waits_for_index) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    QCoreApplication::processEvents();
}

void wait_for_thread(BenchTab& page)
{
    while (vnk_test::probe(page)._search_thread || vnk_test::probe(page).running_search_threads() > 0 || vnk_test::probe(page)._index_build) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    QCoreApplication::processEvents();
}

// One labelled figure for a run over `n` products ("keystroke, 100,000 products, ...").
void print_n(const char* what, int n, double value, const char* unit)
{
    const QString label = QString::fromUtf8(what).arg(QLocale(QLocale::English).toString(n));
    bench::print_row(label.toUtf8().constData(), value, unit);
}

// `n` product records as the product page holds them: stored in the bench's data folder, read
// back by the store's read (which hands repeated texts such as units and prices over as one
// shared text) and kept in one block, as the page keeps them; new record objects on every call.
// BENCH_GENERATED=1 takes the generated records as they are instead.
bool generated_rows() { return qEnvironmentVariableIsSet("BENCH_GENERATED"); }

void store_products(int n)
{
    if (generated_rows())
        return;
    QList<Product> made = bench::make_products(n);
    get_shared_manager().save_products(made);
}

RowList product_rows(int n)
{
    if (generated_rows())
        return make_rows(bench::make_products(n));
    return rows_in_one_block(get_shared_manager().load_products());
}

// (2) and (3) over `n` products: cold keystrokes (100,000 and fewer only: each needs a fresh
// list), the warm-up, the memory, and typed keystrokes over warm texts.
void run_products(int n)
{
    BenchTab page(product_settings());
    page.resize(1200, 700);
    page.show();
    QElapsedTimer stored;
    stored.start();
    store_products(n);
    malloc_trim(0);
    print_n("    %1 products stored (set-up)", n, bench::ms_since(stored), "ms");
    const double rss_start = bench::rss_mib();
    const size_t heap_rows_before = heap_in_use();
    vnk_test::probe(page).items = product_rows(n);
    const size_t heap_rows_after = heap_in_use();
    vnk_test::probe(page)._set_search_result(vnk_test::probe(page).items);
    QCoreApplication::processEvents();
    const double rss_rows = bench::rss_mib();

    // While cold: the GUI thread's share of each keystroke (stage one, the estimate, handing
    // the letters to the thread) and the time to the result.
    if (n <= 100000) {
        std::vector<double> gui, total, indexed;
        for (const QString& q : {QStringLiteral("bxg"), QStringLiteral("不锈钢 m8"), QStringLiteral("shuiguan")}) {
            QElapsedTimer t;
            t.start();
            page.request(q);
            gui.push_back(bench::ms_since(t));
            wait_for_rows(page);
            total.push_back(bench::ms_since(t));
            wait_for_thread(page);
            indexed.push_back(bench::ms_since(t));
            // Start cold again for the next query.
            vnk_test::probe(page).items = product_rows(n);
            vnk_test::probe(page)._set_search_result(vnk_test::probe(page).items);
        }
        print_n("(2) cold keystroke, %1 products, GUI thread, max", n, bench::percentile(gui, 100), "ms");
        bench::print_row("    cold keystroke, to its rows, max", bench::percentile(total, 100), "ms");
        bench::print_row("    cold keystroke, to the index (made on a worker), max", bench::percentile(indexed, 100), "ms");
    }

    const size_t heap_before = heap_in_use();
    QElapsedTimer warm;
    warm.start();
    page.warm_all();
    print_n("    warm-up and index, %1 products", n, bench::ms_since(warm), "ms");
    const size_t heap_after = heap_in_use();

    // (3) Memory.
    size_t bytes = 0;
    for (const RowObject& r : vnk_test::probe(page).items)
        if (const SearchTextRef t = search_cache_of(r).get())
            bytes += t->allocated_bytes();
    print_n("(3) cached search texts, %1 products", n, bytes / 1048576.0, "MiB");
    bench::print_row("(3) heap growth while the warm-up built them", heap_growth_mib(heap_before, heap_after), "MiB");
    bench::print_row("    the page's records with their rows", heap_growth_mib(heap_rows_before, heap_rows_after), "MiB");
    bench::print_row("    resident before the records", rss_start, "MiB");
    bench::print_row("    resident with the records", rss_rows, "MiB");
    bench::print_row("    resident after the warm-up", bench::rss_mib(), "MiB");
    bench::print_row("    heap in use after the warm-up", heap_in_use() / 1048576.0, "MiB");
    bench::print_row("    free heap the allocator holds after the warm-up", mallinfo2().fordblks / 1048576.0, "MiB");
    bench::print_row("    search index", vnk_test::probe(page)._index.memory_bytes() / 1048576.0, "MiB");

    // (2) Typing over warm texts: every prefix of each query is one keystroke.
    std::vector<double> search_ms, paint_ms;
    qsizetype total_hits = 0;
    double rss_typing_max = 0;
    for (const QString& q : bench::product_queries()) {
        for (qsizetype k = 1; k <= q.size(); ++k) {
            QElapsedTimer t;
            t.start();
            page.request(q.left(k));
            search_ms.push_back(bench::ms_since(t));
            QCoreApplication::processEvents();   // the table repaints its visible rows
            paint_ms.push_back(bench::ms_since(t));
            total_hits += vnk_test::probe(page).filtered_items.size();
            const double rss_now = bench::rss_mib();   // outside the timed part
            rss_typing_max = std::max(rss_typing_max, rss_now);
            if (vnk_test::probe(page)._search_thread)
                std::printf("      (went to the thread: %s)\n", q.left(k).toUtf8().constData());
            if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
                std::printf("      %8.2f ms %8.2f ms %8lld %8.1f MiB  %s\n", search_ms.back(), paint_ms.back(),
                            static_cast<long long>(vnk_test::probe(page).filtered_items.size()), rss_now,
                            q.left(k).toUtf8().constData());
        }
    }
    const double rss_typed = bench::rss_mib();
    print_n("(2) keystroke, %1 products, search+table, p50", n, bench::percentile(search_ms, 50), "ms");
    print_n("(2) keystroke, %1 products, search+table, p95", n, bench::percentile(search_ms, 95), "ms");
    print_n("(2) keystroke, %1 products, search+table, max", n, bench::percentile(search_ms, 100), "ms");
    bench::print_row("(2) keystroke with repaint, p50", bench::percentile(paint_ms, 50), "ms");
    bench::print_row("(2) keystroke with repaint, p95", bench::percentile(paint_ms, 95), "ms");
    bench::print_row("(2) keystroke with repaint, max", bench::percentile(paint_ms, 100), "ms");
    bench::print_row("    keystrokes measured", double(search_ms.size()), "");
    bench::print_row("    records listed over all keystrokes", double(total_hits), "");
    bench::print_row("(3) resident right after the last keystroke", rss_typed, "MiB");
    bench::print_row("    resident while typing, max", rss_typing_max, "MiB");
    for (const QString& q : {QStringLiteral("tongqiufa dn25"), QStringLiteral("hf 304"), QStringLiteral("bxg")}) {
        page.request(q);
        std::printf("    \"%s\" lists %lld products\n", q.toUtf8().constData(),
                    static_cast<long long>(vnk_test::probe(page).model->rowCount()));
    }
    bench::print_row("    resident at the end", bench::rss_mib(), "MiB");
    bench::print_row("    peak resident size", bench::peak_rss_mib(), "MiB");
    bench::print_row("    heap in use at the end", heap_in_use() / 1048576.0, "MiB");
    bench::print_row("    free heap the allocator holds at the end", mallinfo2().fordblks / 1048576.0, "MiB");
    // The user stops typing: the page gives the free heap back after its pause.
    while (vnk_test::probe(page)._release_timer && vnk_test::probe(page)._release_timer->isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    bench::print_row("    resident after the page's pause in the searching", bench::rss_mib(), "MiB");
    // The time that release takes on the GUI thread, after another round of typing.
    for (const QString& q : bench::product_queries())
        page.request(q);
    QElapsedTimer trim;
    trim.start();
    vnk_test::probe(page)._release_idle_memory();
    bench::print_row("    the release after a pause, GUI thread", bench::ms_since(trim), "ms");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The pages open the shared database: give them a data folder of their own.
    QTemporaryDir data;
    qputenv("VNK_HOME", data.path().toUtf8());

    // (1) Customers, cold ("bench_list_search products N" skips them).
    if (app.arguments().value(1) != QLatin1String("products")) {
        BenchTab page(customer_settings());
        page.resize(1200, 700);
        page.show();
        vnk_test::probe(page).items = make_rows(bench::make_customers(30000));
        vnk_test::probe(page)._set_search_result(vnk_test::probe(page).items);
        QElapsedTimer t;
        t.start();
        page.warm_all();
        bench::print_row("(1) warm-up, 30,000 cold customers, first in process", bench::ms_since(t), "ms");

        // The same list reloaded (new record objects, nothing cached) and searched by letters
        // at once, before any warm-up step.
        vnk_test::probe(page).items = make_rows(bench::make_customers(30000));
        vnk_test::probe(page)._set_search_result(vnk_test::probe(page).items);
        t.restart();
        page.request(QStringLiteral("kh00007"));
        const double gui = bench::ms_since(t);
        wait_for_thread(page);
        bench::print_row("(1) letter search, 30,000 cold customers, to result", bench::ms_since(t), "ms");
        bench::print_row("    of which on the GUI thread", gui, "ms");
        bench::print_row("    check: \"kh00007\" finds customers", double(vnk_test::probe(page).filtered_items.size()), "");

        std::vector<double> wall;
        for (int run = 0; run < 5; ++run) {
            vnk_test::probe(page).items = make_rows(bench::make_customers(30000));
            vnk_test::probe(page)._set_search_result(vnk_test::probe(page).items);
            t.restart();
            page.warm_all();
            wall.push_back(bench::ms_since(t));
        }
        bench::print_row("(1) warm-up, 30,000 cold customers (a reload), median", bench::percentile(wall, 50), "ms");
    }

    // "bench_list_search customers" stops here.
    if (app.arguments().value(1) == QLatin1String("customers"))
        return 0;
    run_products(app.arguments().value(1) == QLatin1String("products") ? app.arguments().value(2).toInt() : 100000);
    return 0;
}
