// The purchasing page's line dialog ("添加明细") at a shop with 100,000 products and 15,000 purchase
// orders, measured through the page: from the click until the dialog is on screen and painted
//  (1) after entering the page, the user taking a second before the click (target 100 ms);
//  (2) the next opening, nothing changed in between;
//  (3) after saving an order, again a second before the click (target 100 ms);
//  (4) at once after entering the page, without that second (the lists may still be reading);
// and the longest time the window could not answer while the page was entered and idle.
// Runs headless (offscreen) unless a platform is given.

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

#include "base/clock.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "common/stall_watch.h"
#include "database/store/sqlite_manager.h"
#include "support_ui/page_probes.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/pages/purchases/purchase_tab.h"

namespace {

// The time from a click on "添加明细" until the dialog has been shown and painted; the dialog is
// then closed unanswered.
class OpenClock : public QObject {
public:
    double open(PurchaseTab& page)
    {
        shown_ms_ = -1;
        qApp->installEventFilter(this);
        clock_.start();
        page.add_item();
        qApp->removeEventFilter(this);
        return shown_ms_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && shown_ms_ < 0)
            if (auto* dialog = qobject_cast<PurchaseItemDialog*>(watched)) {
                shown_ms_ = 0;
                // Runs once the events queued with the showing (the first paint) are handled.
                QTimer::singleShot(0, dialog, [this, dialog] {
                    shown_ms_ = bench::ms_since(clock_);
                    dialog->reject();
                });
            }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer clock_;
    double shown_ms_ = -1;
};

// The user's pause before the next click: the event loop runs meanwhile.
void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Purchase one_line(const Product& p)
{
    return Purchase({.supplier_name = QStringLiteral("华丰五金"),
                     .purchase_date = QStringLiteral("2025-12-31"),
                     .items = {PurchaseItem({.name = p.name, .model = p.model, .unit = p.unit, .quantity = 3,
                                             .product_id = p.id})}});
}

// The headless platform says at every dialog that it cannot pass size hints on.
void quiet_platform(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("does not support")))
        return;
    std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet_platform);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QElapsedTimer build;
    build.start();
    // Few sales: the purchase orders and the catalogue are what the dialog reads.
    const bench::LargeStore store = bench::make_large_store(
        dir.filePath(QStringLiteral("shop")), {.products = 100000, .customers = 2000, .bills = 3000, .lines = 6000});
    bench::print_row("store built (100,000 products, 15,000 orders)", bench::ms_since(build), "ms");
    qputenv("VNK_HOME", store.data_dir.toUtf8());
    set_clock_for_tests(QDateTime(QDate(2025, 12, 31), QTime(10, 0)));
    const QList<Product> products = get_shared_manager().load_products();

    auto page = std::make_unique<PurchaseTab>();
    page->resize(1326, 640);
    page->show();
    while (!vnk_test::probe(page)._read_once)
        QCoreApplication::processEvents();
    pause(1500);

    OpenClock clock;
    bench::StallWatch stalls;
    constexpr int RUNS = 5;
    std::vector<double> after_entry, again, after_save, at_once, entry_stall, entry_call;
    for (int i = 0; i < RUNS; ++i) {
        stalls.reset();
        QElapsedTimer call;
        call.start();
        page->refresh_data();
        entry_call.push_back(bench::ms_since(call));
        pause(1000);
        entry_stall.push_back(stalls.longest());
        after_entry.push_back(clock.open(*page));
        again.push_back(clock.open(*page));

        vnk_test::probe(page).items = one_line(products.at((i * 7919) % products.size())).items;
        vnk_test::probe(page)._fill_items();
        page->save_purchase();
        pause(1000);
        after_save.push_back(clock.open(*page));

        page->refresh_data();
        at_once.push_back(clock.open(*page));
        pause(1500);
    }
    std::printf("line dialog, click to painted (%d runs each)\n", RUNS);
    bench::print_percentiles("(1) after entering the page", after_entry);
    bench::print_percentiles("(2) the next opening", again);
    bench::print_percentiles("(3) after saving an order", after_save);
    bench::print_percentiles("(4) at once after entering", at_once);
    bench::print_percentiles("longest stall: entry and a second idle", entry_stall);
    bench::print_percentiles("    of which the entry itself (refresh_data)", entry_call);

    // Where a read of the lists goes (on the worker).
    std::vector<double> load, lookup, bought;
    for (int i = 0; i < RUNS; ++i) {
        QElapsedTimer t;
        t.start();
        const QList<Product> all = get_shared_manager().load_products();
        load.push_back(bench::ms_since(t));
        t.restart();
        const auto made = PurchaseItemLookup::of_products(all);
        lookup.push_back(bench::ms_since(t));
        t.restart();
        const QList<QVariantMap> names = get_shared_manager().purchase_product_names();
        bought.push_back(bench::ms_since(t));
    }
    std::printf("a read of the lists, on the worker\n");
    bench::print_row("    the catalogue read (p50)", bench::percentile(load, 50), "ms");
    bench::print_row("    its lookup made (p50)", bench::percentile(lookup, 50), "ms");
    bench::print_row("    the names bought before (p50)", bench::percentile(bought, 50), "ms");
    return 0;
}
