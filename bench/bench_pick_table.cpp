// Product pick table figures (the product library of the bill and contract pages), for a
// catalogue of 4,141 and of 100,000 made-up products (a count on the command line instead):
//  (1) filling the model (set_items) and the first paint of the visible rows;
//  (2) the column widths: measuring the whole catalogue (done on the worker that reads it) and
//      applying the measure on the GUI thread; fit_code_column over the whole list, repeated;
//  (3) one keystroke in the library's search box: the index built with the catalogue (on the
//      worker, timed here), then each keystroke of typed queries answered, handed to the model
//      and the visible rows repainted, p50 / p95 / max; for the bill page's library (name,
//      code, unit) and the contract page's (pinyin, code pieces).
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
#include "ui/lists/base_crud_tab.h"
#include "ui/lists/library_search.h"
#include "ui/lists/product_pick_table.h"

namespace {

const RecordSearch<Product> BILL_LIBRARY{.SEARCH_FIELDS = {&Product::name, &Product::model, &Product::unit},
                                         .PINYIN_FIELDS = {}};
const RecordSearch<Product> CONTRACT_LIBRARY{.SEARCH_FIELDS = {&Product::name, &Product::model},
                                             .PINYIN_FIELDS = {&Product::name}};

RowList made_rows(int n)
{
    QList<std::shared_ptr<Product>> shared;
    for (const Product& p : bench::make_products(n))
        shared.append(std::make_shared<Product>(p));
    return rows_of(shared);
}

void keystrokes(const char* what, pick_table::PickTable& pick, const RowList& rows, const RecordSearch<Product>& search,
                LibrarySearch::CodePieces pieces)
{
    QElapsedTimer t;
    t.start();
    std::shared_ptr<LibrarySearch> library = LibrarySearch::build(rows, RecordAccess::of(search).search_text_of, pieces);
    bench::print_row((std::string("(3) ") + what + ": index with the catalogue, on the worker").c_str(), bench::ms_since(t),
                     "ms");
    std::vector<double> times;
    for (const QString& q : bench::product_queries()) {
        for (qsizetype k = 1; k <= q.size(); ++k) {
            t.restart();
            pick.model->set_items(library->find(q.left(k)));
            pick.view->viewport()->repaint();
            times.push_back(bench::ms_since(t));
        }
    }
    bench::print_percentiles((std::string("    keystroke with repaint, ") + what).c_str(), times);
    bench::print_row("    index memory", library->memory_bytes() / 1048576.0, "MiB");
}

void measure(int n)
{
    const RowList rows = made_rows(n);
    pick_table::PickTable pick = pick_table::build_pick_table();
    std::unique_ptr<QTableView> owner(pick.view);
    pick.view->resize(680, 560);
    pick.view->show();
    QCoreApplication::processEvents();

    std::printf("-- %d products\n", n);
    QElapsedTimer t;
    t.start();
    pick.model->set_items(rows);
    bench::print_row("(1) set_items", bench::ms_since(t), "ms");
    t.restart();
    pick.view->viewport()->repaint();
    bench::print_row("    first paint of the visible rows", bench::ms_since(t), "ms");

    t.restart();
    const pick_table::CatalogueWidths widths = pick_table::measure_catalogue(pick.view->font(), rows);
    bench::print_row("(2) measuring the catalogue, on the worker", bench::ms_since(t), "ms");
    t.restart();
    pick_table::fit_to_catalogue(pick.view, widths, rows);
    bench::print_row("    applying the measure, GUI thread", bench::ms_since(t), "ms");
    t.restart();
    pick_table::fit_code_column(pick.view, rows);
    bench::print_row("    fit_code_column over the list, first call", bench::ms_since(t), "ms");
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        t.restart();
        pick_table::fit_code_column(pick.view, rows);
        times.push_back(bench::ms_since(t));
    }
    bench::print_percentiles("    fit_code_column over the list, again", times);

    keystrokes("bill library", pick, rows, BILL_LIBRARY, LibrarySearch::CodePieces::Ignored);
    keystrokes("contract library", pick, rows, CONTRACT_LIBRARY, LibrarySearch::CodePieces::Found);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;   // the remembered widths are read from a private settings store
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    if (argc > 1) {
        measure(std::atoi(argv[1]));
        return 0;
    }
    measure(4141);
    measure(100000);
    return 0;
}
