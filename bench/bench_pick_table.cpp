// Product pick table figures, for a catalogue of 4,141 and of 100,000 made-up products:
//  (1) filling the model (set_items) and the first paint of the visible rows;
//  (2) fitting the code column to the whole catalogue, which the contract page does on every
//      filtering (so per keystroke) and the bill page on every library load: first call and
//      repeated calls, p50 / p95 / max.
// Runs offscreen; the figures are wall time on this machine.

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include "common/bench_util.h"
#include "common/record_gen.h"
#include "ui/lists/product_pick_table.h"

namespace {

void measure(int n)
{
    const QList<Product> products = bench::make_products(n);
    QList<std::shared_ptr<Product>> shared;
    shared.reserve(products.size());
    for (const Product& p : products)
        shared.append(std::make_shared<Product>(p));
    const RowList rows = rows_of(shared);

    pick_table::PickTable pick = pick_table::build_pick_table();
    std::unique_ptr<QTableView> owner(pick.view);
    pick.view->resize(680, 560);
    pick.view->show();
    QCoreApplication::processEvents();

    std::printf("-- %d products\n", n);
    QElapsedTimer t;
    t.start();
    pick.model->set_items(rows);
    bench::print_row("set_items", bench::ms_since(t), "ms");
    t.restart();
    pick.view->viewport()->repaint();
    bench::print_row("first paint of the visible rows", bench::ms_since(t), "ms");

    t.restart();
    pick_table::fit_code_column(pick.view, rows);
    bench::print_row("fit_code_column, first call", bench::ms_since(t), "ms");
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        t.restart();
        pick_table::fit_code_column(pick.view, rows);
        times.push_back(bench::ms_since(t));
    }
    bench::print_row("fit_code_column p50", bench::percentile(times, 50), "ms");
    bench::print_row("fit_code_column p95", bench::percentile(times, 95), "ms");
    bench::print_row("fit_code_column max", bench::percentile(times, 100), "ms");
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;   // the remembered widths are read from a private settings store
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    measure(4141);
    measure(100000);
    return 0;
}
