// Sales bill page figures, measured through the page itself over a shop of 100,000 products and
// 300,000 bills (five years, about 600,000 lines):
//  (1) the page built and shown until its editor is usable, and until the library and today's
//      history are loaded;
//  (2) one keystroke in the library filter (p50, p95; one frame is 16 ms);
//  (3) "仅保存" of a 10-line bill, end to end (store, history row, fresh editor);
//  (4) the history's first page for each range;
//  (5) a history search as it runs after the typing pause (target 100 ms);
//  (6) every keystroke of a history search in "全部", typed one character at a time, until the
//      table has painted its rows (target 100 ms p95, whatever the number of results).
// Runs headless (offscreen) unless a platform is given.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "base/prompt.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/bill_service.h"
#include "support_ui/page_probes.h"
#include "ui/pages/bill/bill_tab.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QElapsedTimer build;
    build.start();
    const bench::LargeStore store = bench::make_large_store(dir.filePath(QStringLiteral("shop")));
    bench::print_row("store built (100,000 products, 300,000 bills)", bench::ms_since(build), "ms");
    qputenv("VNK_HOME", store.data_dir.toUtf8());
    // The last day of the generated years is "today", so the day and month have bills.
    set_clock_for_tests(QDateTime(QDate(2025, 12, 31), QTime(10, 0)));
    get_shared_manager();

    // (1) First show.
    QElapsedTimer t;
    t.start();
    auto page = std::make_unique<BillTab>();
    page->resize(1440, 900);
    page->show();
    const double usable = bench::ms_since(t);   // the editor takes input from here on
    while (vnk_test::probe(page).product_model->rowCount() == 0)
        QCoreApplication::processEvents();
    const double loaded = bench::ms_since(t);
    std::printf("(1) first show\n");
    bench::print_row("    built and shown, editor usable", usable, "ms");
    bench::print_row("    library and today's history loaded", loaded, "ms");
    bench::print_row("    products in the library", double(vnk_test::probe(page).product_model->rowCount()), "");
    bench::print_row("    bills of today listed", double(vnk_test::probe(page)._history.size()), "");

    // (2) Keystrokes in the library filter: names and codes typed one character at a time.
    std::vector<double> keys;
    const QStringList queries = {vnk_test::probe(page)._products.value(4711).name, vnk_test::probe(page)._products.value(90000).model,
                                 vnk_test::probe(page)._products.value(123).name.left(3) + QStringLiteral(" 2"), QStringLiteral("m8 20")};
    for (const QString& q : queries) {
        vnk_test::probe(page).product_search->clear();
        for (const QChar c : q) {
            QElapsedTimer k;
            k.start();
            vnk_test::probe(page).product_search->insert(QString(c));
            QCoreApplication::processEvents();
            keys.push_back(bench::ms_since(k));
        }
    }
    vnk_test::probe(page).product_search->clear();
    std::printf("(2) library filter, %zu keystrokes\n", keys.size());
    bench::print_percentiles("    one keystroke", keys);

    // (3) 仅保存 of a 10-line bill.
    std::vector<double> saves;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 10; ++i) {
            const Product& p = vnk_test::probe(page)._products.value(round * 997 + i * 31);
            ContractItem item;
            item.name = p.name;
            item.model = p.model;
            item.unit = p.unit;
            item.price = p.price;
            vnk_test::probe(page)._append_item(item);
        }
        vnk_test::probe(page).customer_input->setText(QStringLiteral("压测客户%1").arg(round % 3));
        QElapsedTimer s;
        s.start();
        page->save_bill(QStringLiteral("none"));
        QCoreApplication::processEvents();
        saves.push_back(bench::ms_since(s));
    }
    std::printf("(3) 仅保存 of a 10-line bill, 20 bills\n");
    bench::print_percentiles("    one save", saves);
    // The same bills through the bill service alone: what of a save is the store's.
    std::vector<double> stored;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 10; ++i) {
            const Product& p = vnk_test::probe(page)._products.value(round * 991 + i * 37);
            vnk_test::probe(page)._append_item(ContractItem{.name = p.name, .model = p.model, .unit = p.unit, .price = p.price});
        }
        vnk_test::probe(page).customer_input->setText(QStringLiteral("压测客户%1").arg(round % 3));
        Bill bill = vnk_test::probe(page)._build_bill();
        bill.number.clear();   // drawn by the service, as for an empty number field
        page->reset_bill();
        QElapsedTimer s;
        s.start();
        vnk_test::probe(page).service->save(bill);
        stored.push_back(bench::ms_since(s));
    }
    bench::print_percentiles("    the bill service's save alone", stored);

    // (4) History first page per range.
    std::printf("(4) history first page\n");
    for (const QString& range : {QStringLiteral("今天"), QStringLiteral("本月"), QStringLiteral("全部")}) {
        QElapsedTimer h;
        h.start();
        vnk_test::probe(page).range_combo->setCurrentText(range);
        vnk_test::probe(page).reload_history();
        const double ms = bench::ms_since(h);
        bench::print_row(qPrintable(QStringLiteral("    %1 (%2 rows)").arg(range).arg(vnk_test::probe(page)._history.size())), ms, "ms");
    }

    // (5) History search after the pause, under each range, once the search texts are read.
    QElapsedTimer ix;
    ix.start();
    while (!vnk_test::probe(page)._search_index_ready())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("(5) history search (reload after the pause)\n");
    bench::print_row("    further wait for the search texts (read in the background)", bench::ms_since(ix), "ms");
    const QStringList words = {QStringLiteral("压测客户1"), vnk_test::probe(page)._products.value(4711).name.left(4),
                               QStringLiteral("KD2025"), QStringLiteral("没有这个词")};
    for (const QString& range : {QStringLiteral("本月"), QStringLiteral("全部")}) {
        vnk_test::probe(page).range_combo->setCurrentText(range);
        for (const QString& w : words) {
            vnk_test::probe(page).search_input->setText(w);
            QElapsedTimer h;
            h.start();
            vnk_test::probe(page).reload_history();
            const double ms = bench::ms_since(h);
            bench::print_row(qPrintable(QStringLiteral("    %1 \"%2\" (%3 rows)").arg(range, w).arg(vnk_test::probe(page)._history.size())), ms, "ms");
        }
        vnk_test::probe(page).search_input->clear();
    }
    // (6) Keystrokes in the history search over all bills: each one as it runs after the pause,
    //     painted.
    vnk_test::probe(page).range_combo->setCurrentText(QStringLiteral("全部"));
    std::vector<double> strokes;
    qsizetype most = 0;
    const QStringList typed = {QStringLiteral("压测客户1"), vnk_test::probe(page)._products.value(4711).name, QStringLiteral("KD2025 12"),
                               vnk_test::probe(page)._products.value(90000).model, QStringLiteral("客户 1")};
    for (const QString& q : typed) {
        vnk_test::probe(page).search_input->clear();
        for (const QChar c : q) {
            {
                const QSignalBlocker quiet(vnk_test::probe(page).search_input);   // the pause timer is what is measured here
                vnk_test::probe(page).search_input->insert(QString(c));
            }
            QElapsedTimer k;
            k.start();
            vnk_test::probe(page).reload_history(false);   // what the typing pause runs
            vnk_test::probe(page).history_table->viewport()->repaint();
            QCoreApplication::processEvents();
            strokes.push_back(bench::ms_since(k));
            most = std::max(most, vnk_test::probe(page)._history_total.value_or(0));
        }
    }
    vnk_test::probe(page).search_input->clear();
    std::printf("(6) history search keystrokes in 全部, %zu keystrokes (up to %lld results)\n", strokes.size(),
                static_cast<long long>(most));
    bench::print_percentiles("    one keystroke", strokes);
    bench::print_row("peak memory", bench::peak_rss_mib(), "MiB");
    page.reset();
    set_clock_for_tests({});
    return 0;
}
