// Month-end merges from the history pages, measured through the pages themselves: 100 sales bills
// selected in the bill page's history and merged with "合并出单", then 100 purchase orders on the
// purchasing page. For each: the whole merge by the wall clock, and the longest time the window's
// thread went without serving its event loop meanwhile (what the user feels as a frozen window;
// one frame is 16 ms). The progress box is the program's own widget box.
//   bench_page_merge [documents]
// Runs headless (offscreen) unless a platform is given.

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <memory>

#include "base/clock.h"
#include "common/bench_util.h"
#include "common/stall_watch.h"
#include "database/store/sqlite_manager.h"
#include "pdf/drawing/pdf_fonts.h"
#include "platform/runtime_paths.h"
#include "records/bill.h"
#include "records/purchase.h"
#include "services/bills/bill_service.h"
#include "support_ui/page_probes.h"
#include "ui/kit/widget_prompt.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/purchases/purchase_tab.h"

namespace {

// Takes the page's "open the merged file" instead of a viewer.
class Opener : public QObject {
    Q_OBJECT
public:
    int opened = 0;
public slots:
    void open(const QUrl&) { ++opened; }
};

QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void select_all_rows(QTableView* view)
{
    view->clearSelection();
    for (int r = 0; r < view->model()->rowCount(); ++r)
        view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Clicks `merge` and lets the window's loop run until `opener` took the merged file.
void measure(const char* what, QPushButton* merge, const Opener& opener)
{
    const int before = opener.opened;
    bench::StallWatch watch;
    QCoreApplication::processEvents();
    watch.reset();
    QElapsedTimer wall;
    wall.start();
    merge->click();
    while (opener.opened == before)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double ms = bench::ms_since(wall);
    const double stall = watch.longest();
    std::printf("%s\n", what);
    bench::print_row("  whole merge", ms, "ms");
    bench::print_row("  longest stall of the window", stall, "ms");
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int n = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 100;
    QTemporaryDir data;
    qputenv("VNK_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    set_resource_base_dir_for_tests(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    pdf_fonts::register_fonts();
    install_widget_prompt();
    Opener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    set_clock_for_tests(QDateTime(QDate(2026, 11, 30), QTime(18, 0)));

    SQLiteManager& store = get_shared_manager();
    BillService service(&store);
    for (int i = 0; i < n; ++i) {
        Bill::Args args;
        args.bill_date = QStringLiteral("2026-11-%1").arg(1 + i % 30, 2, 10, QLatin1Char('0'));
        args.customer_name = QStringLiteral("鑫达五金店%1").arg(i % 12);
        for (int k = 1; k <= 6; ++k)
            args.items << ContractItem{.name = QStringLiteral("不锈钢六角螺栓 M%1×80").arg(k), .model = QStringLiteral("SUS-%1").arg(k),
                                       .unit = QStringLiteral("盒"), .price = 12.5 + k, .quantity = double(k)};
        Bill bill(args);
        service.save(bill);
        Purchase order({.supplier_name = QStringLiteral("华丰五金"),
                        .purchase_date = args.bill_date,
                        .items = {PurchaseItem({.name = QStringLiteral("临时调货阀门"), .unit = QStringLiteral("只"), .quantity = 3})},
                        .total_amount = QVariant(100.0 + i)});
        store.create_purchase(order);
    }

    {
        BillTab page;
        page.resize(1440, 900);
        page.show();
        while (!vnk_test::probe(page)._loaded_once || vnk_test::probe(page)._catalogue_read.running())
            QCoreApplication::processEvents();
        vnk_test::probe(page).range_combo->setCurrentText(QStringLiteral("本月"));
        QCoreApplication::processEvents();
        select_all_rows(vnk_test::probe(page).history_table);
        measure(qPrintable(QStringLiteral("%1 sales bills merged on the bill page").arg(vnk_test::probe(page).history_model->rowCount())),
                button(&page, QStringLiteral("合并出单")), opener);
    }
    {
        PurchaseTab page;
        page.resize(1440, 900);
        page.show();
        while (!vnk_test::probe(page)._read_once)
            QCoreApplication::processEvents();
        select_all_rows(vnk_test::probe(page).history_table);
        measure(qPrintable(QStringLiteral("%1 purchase orders merged on the purchasing page").arg(vnk_test::probe(page).history_model->rowCount())),
                vnk_test::probe(page).merge_button, opener);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return 0;
}

#include "bench_page_merge.moc"
