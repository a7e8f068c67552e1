// Purchasing page figures, measured through the page itself over a shop with 15,000 purchase
// orders (45,000 lines) beside its sales:
//  (1) the page built and shown with the whole history listed and painted, a page entry, and the
//      history read again with its first page painted (target 100 ms);
//  (2) every keystroke of a history search, typed one character at a time, until the table has
//      painted its rows (target 100 ms per keystroke);
//  (3) the save of a 10-line order to the store (target 50 ms), and the page's whole "保存采购单"
//      (store, toast, fresh editor, history listed again).
// Runs headless (offscreen) unless a platform is given.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "database/store/sqlite_manager.h"
#include "support_ui/page_probes.h"
#include "ui/pages/purchases/purchase_tab.h"

namespace {


// Paints the table now, as the event loop would after the change.
void paint(QTableView* view)
{
    view->viewport()->repaint();
    QCoreApplication::processEvents();
}

Purchase ten_lines(const QList<Product>& products, int n)
{
    QList<PurchaseItem> items;
    for (int i = 0; i < 10; ++i) {
        const Product& p = products.at((n * 10 + i) % products.size());
        items << PurchaseItem({.name = p.name, .model = p.model, .unit = p.unit, .quantity = 5 + i,
                               .product_id = p.id});
    }
    return Purchase({.supplier_name = QStringLiteral("华丰五金"),
                     .purchase_date = QStringLiteral("2025-12-31"),
                     .items = items});
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QElapsedTimer build;
    build.start();
    bench::LargeStoreOptions options;
    options.products = 20000;
    options.customers = 2000;
    options.bills = 30000;
    options.lines = 60000;
    const bench::LargeStore store = bench::make_large_store(dir.filePath(QStringLiteral("shop")), options);
    bench::print_row("store built (15,000 purchase orders)", bench::ms_since(build), "ms");
    qputenv("VNK_HOME", store.data_dir.toUtf8());
    set_clock_for_tests(QDateTime(QDate(2025, 12, 31), QTime(10, 0)));
    SQLiteManager& db = get_shared_manager();

    // (1) First show.
    QElapsedTimer t;
    t.start();
    auto page = std::make_unique<PurchaseTab>();
    page->resize(1440, 900);
    page->show();
    while (!vnk_test::probe(page)._read_once)   // the first read runs from the event loop
        QCoreApplication::processEvents();
    paint(vnk_test::probe(page).history_table);
    std::printf("(1) first show\n");
    bench::print_row("    built, shown, history listed and painted", bench::ms_since(t), "ms");
    bench::print_row("    orders listed", double(vnk_test::probe(page).history_model->rowCount()), "");
    std::vector<double> entries;
    for (int i = 0; i < 10; ++i) {
        t.restart();
        page->refresh_data();
        paint(vnk_test::probe(page).history_table);
        entries.push_back(bench::ms_since(t));
    }
    bench::print_percentiles("    page entry (refresh_data)", entries);
    std::vector<double> history_reads;
    for (int i = 0; i < 10; ++i) {
        t.restart();
        page->reload_history();
        paint(vnk_test::probe(page).history_table);
        history_reads.push_back(bench::ms_since(t));
    }
    bench::print_percentiles("    history read and first page painted", history_reads);
    std::vector<double> store_reads;
    for (int i = 0; i < 10; ++i) {
        t.restart();
        const QList<PurchaseRow> rows = db.list_purchase_rows();
        store_reads.push_back(bench::ms_since(t));
    }
    bench::print_percentiles("    of which the store's read", store_reads);

    // (2) Keystrokes of a history search.
    std::vector<double> keys;
    const QStringList queries = {vnk_test::probe(page).history.value(4711)->number,
                                 vnk_test::probe(page).history.value(90)->supplier_name,
                                 QStringLiteral("CG2023")};
    for (const QString& q : queries) {
        vnk_test::probe(page).search_input->clear();
        paint(vnk_test::probe(page).history_table);
        for (int i = 1; i <= q.size(); ++i) {
            t.restart();
            vnk_test::probe(page).search_input->setText(q.left(i));
            paint(vnk_test::probe(page).history_table);
            keys.push_back(bench::ms_since(t));
        }
    }
    std::printf("(2) history search, per keystroke (%d keystrokes)\n", int(keys.size()));
    bench::print_percentiles("    keystroke", keys);
    vnk_test::probe(page).search_input->clear();

    // (3) Saving a 10-line order.
    const QList<Product> products = db.load_products();
    std::vector<double> saves;
    for (int n = 0; n < 30; ++n) {
        Purchase order = ten_lines(products, n);
        t.restart();
        db.create_purchase(order);
        saves.push_back(bench::ms_since(t));
    }
    std::printf("(3) saving a 10-line order\n");
    bench::print_percentiles("    to the store", saves);
    std::vector<double> page_saves;
    for (int n = 0; n < 10; ++n) {
        const Purchase order = ten_lines(products, 100 + n);
        vnk_test::probe(page).items = order.items;
        vnk_test::probe(page)._fill_items();
        t.restart();
        page->save_purchase();
        paint(vnk_test::probe(page).history_table);
        page_saves.push_back(bench::ms_since(t));
    }
    bench::print_percentiles("    through the page (saved, listed again)", page_saves);
    return 0;
}
