// The stock take over a catalogue of 100,000 products: the dialog opened until its table is
// painted, each keystroke of a search typed and deleted (its filter, summary and repaint), a
// few hundred counts typed, and the save of 1,000 counted rows; then the ledger is checked
// (for every product, stock = opening stock + the sum of its moves; the last balance = stock;
// within 1e-9, as every figure is kept to three decimals).
// Usage: bench_stock_take [products]
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/bench_prompt.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "database/store/sqlite_manager.h"
#include "support_ui/page_probes.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/products/stock_take_model.h"
#include "ui/theme/styles.h"

namespace {

void settle() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Waits until the dialog's products are in.
void loaded(const StockTakeDialog& d)
{
    while (d.loading())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// Sets product row `row`'s count as the editor's commit does.
void count(StockTakeDialog& d, int row, double value)
{
    const int v = vnk_test::probe(d).model->view_row(row);
    vnk_test::probe(d).model->setData(vnk_test::probe(d).model->index(v, stock_take::EDITABLE_COLUMN), QString::number(value), Qt::EditRole);
}

QHash<qint64, double> stocks(const SQLiteManager& db)
{
    QHash<qint64, double> out;
    db.with_conn([&](Connection& c) {
        Statement st = c.prepare(QStringLiteral("SELECT id, stock FROM products"));
        while (st.step())
            out.insert(st.int64(0), st.real(1));
    });
    return out;
}

// "" when every product's stock equals its opening stock plus its moves and its last balance.
QString ledger_breach(const SQLiteManager& db, const QHash<qint64, double>& opening)
{
    const QHash<qint64, double> now = stocks(db);
    QString breach;
    db.with_conn([&](Connection& c) {
        Statement st = c.prepare(QStringLiteral(
            "SELECT product_id, SUM(quantity), (SELECT balance_after FROM stock_moves m2 WHERE m2.product_id = "
            "m.product_id ORDER BY id DESC LIMIT 1) FROM stock_moves m GROUP BY product_id"));
        QHash<qint64, double> moved;
        while (st.step()) {
            const qint64 id = st.int64(0);
            moved.insert(id, st.real(1));
            if (std::fabs(st.real(2) - now.value(id)) > 1e-9 && breach.isEmpty())
                breach = QStringLiteral("product %1: last balance %2, stock %3").arg(id).arg(st.real(2)).arg(now.value(id));
        }
        for (auto it = now.begin(); it != now.end() && breach.isEmpty(); ++it)
            if (std::fabs(opening.value(it.key()) + moved.value(it.key()) - it.value()) > 1e-9)
                breach = QStringLiteral("product %1: opening %2 + moves %3 != stock %4")
                             .arg(it.key())
                             .arg(opening.value(it.key()))
                             .arg(moved.value(it.key()))
                             .arg(it.value());
    });
    return breach;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyleSheet(get_global_qss(QStringLiteral("light"), 10));
    const int products = argc > 1 ? QByteArray(argv[1]).toInt() : bench::LARGE_PRODUCTS;
    bench::BenchPrompt prompt;
    set_prompt(&prompt);
    QTemporaryDir data;
    QElapsedTimer t;
    t.start();
    bench::build_large_store(data.path(), products, 0);
    std::printf("stock take over %d products (store built in %.0f ms)\n", products, bench::ms_since(t));
    SQLiteManager db(data.path());
    const QHash<qint64, double> opening = stocks(db);

    // Opened: products read, table filled, shown and painted.
    std::vector<double> opens, reads;
    for (int run = 0; run < 3; ++run) {
        t.restart();
        reads.push_back(-1);
        {
            QElapsedTimer r;
            r.start();
            db.load_products();
            reads.back() = bench::ms_since(r);
        }
        t.restart();
        StockTakeDialog d(db);
        d.resize(1200, 800);
        d.show();
        vnk_test::probe(d).table->viewport()->repaint();
        settle();
        opens.push_back(bench::ms_since(t));
    }
    bench::print_row("dialog shown with its table (median of 3)", bench::percentile(opens, 50), "ms  (target <= 500)");
    bench::print_row("  (the store's full load_products, for comparison)", bench::percentile(reads, 50), "ms");

    StockTakeDialog d(db);
    d.resize(1200, 800);
    d.show();
    settle();
    loaded(d);   // the products are read on a worker: the keystrokes and counts go over them

    // Keystrokes: a search typed one character at a time and deleted again, and the box.
    std::vector<double> keys, filters;
    auto keystroke = [&](const QString& text) {
        t.restart();
        vnk_test::probe(d).search_input->setText(text);
        filters.push_back(bench::ms_since(t));
        vnk_test::probe(d).table->viewport()->repaint();
        settle();
        keys.push_back(bench::ms_since(t));
    };
    for (const QString& word : {QStringLiteral("不锈钢 m8"), QStringLiteral("hf-0"), QStringLiteral("螺丝"),
                                QStringLiteral("xy-12345"), QStringLiteral("盒")}) {
        for (int n = 1; n <= word.size(); ++n)
            keystroke(word.left(n));
        for (int n = word.size() - 1; n >= 0; --n)
            keystroke(word.left(n));
    }
    bench::print_row("filter keystroke p50", bench::percentile(keys, 50), "ms");
    bench::print_row("filter keystroke p95", bench::percentile(keys, 95), "ms  (target <= 16)");
    bench::print_row("filter keystroke max", bench::percentile(keys, 100), "ms");
    bench::print_row("  of which rows chosen and summary, p95", bench::percentile(filters, 95), "ms");

    // A few hundred counts typed (every 331st product), each with its summary refresh.
    std::vector<double> edits;
    for (int row = 0; row < vnk_test::probe(d).model->line_count() && edits.size() < 300; row += 331) {
        t.restart();
        count(d, row, vnk_test::probe(d).model->line(row).system + 1 + row % 7);
        settle();
        edits.push_back(bench::ms_since(t));
    }
    bench::print_row("count typed p95 (difference, summary)", bench::percentile(edits, 95), "ms");
    t.restart();
    vnk_test::probe(d).only_diff_box->setChecked(true);
    settle();
    bench::print_row("only differences ticked", bench::ms_since(t), "ms");
    vnk_test::probe(d).only_diff_box->setChecked(false);
    t.restart();
    d.save();
    bench::print_row(qPrintable(QStringLiteral("saved %1 counted rows").arg(edits.size())), bench::ms_since(t), "ms");
    QString breach = ledger_breach(db, opening);
    std::printf("ledger after the save: %s\n", breach.isEmpty() ? "stock = opening + moves for every product" : qPrintable(breach));

    // 1,000 counted rows in one save.
    StockTakeDialog big(db);
    loaded(big);
    for (int row = 0, n = 0; n < 1000 && row < vnk_test::probe(big).model->line_count(); row += 97, ++n)
        count(big, row, vnk_test::probe(big).model->line(row).system - 1 - row % 5);
    t.restart();
    big.save();
    bench::print_row("saved 1,000 counted rows", bench::ms_since(t), "ms  (target <= 1000)");
    breach = ledger_breach(db, opening);
    std::printf("ledger after the save: %s\n", breach.isEmpty() ? "stock = opening + moves for every product" : qPrintable(breach));
    return breach.isEmpty() ? 0 : 1;
}
