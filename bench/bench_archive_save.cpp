// A save while the archive folder ("单据" for bills, "采购单" for purchase orders) holds many
// files and was changed from outside since it was last read (a restore, files deleted by hand):
// the numbers of the files there must be known before the number is taken. For each round a file
// is put into the folder by hand, then one bill (or order) is saved through its page as "仅保存"
// (or "保存采购单") does; printed are the whole save by the wall clock and the longest time the
// window's thread went without serving its event loop meanwhile (one frame is 16 ms). The
// progress box is the program's own widget box.
//   bench_archive_save [files] [rounds]   (100,000 files, 5 rounds by default)
// Runs headless (offscreen) unless a platform is given.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "common/bench_util.h"
#include "common/stall_watch.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/bill_service.h"
#include "services/bills/purchase_service.h"
#include "support_ui/page_probes.h"
#include "ui/kit/widget_prompt.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/purchases/purchase_tab.h"

namespace {

// The program's own progress box; every question answered "no" (the typed line stays out of the
// catalogue), every message only kept.
class QuietWidgetPrompt : public WidgetPrompt {
public:
    QStringList messages;
    void message(QObject*, Icon, const QString& title, const QString& text) override { messages << title + ": " + text; }
    void message_with_detail(QObject*, Icon, const QString& title, const QString& text, const QString&) override
    {
        messages << title + ": " + text;
    }
    bool confirm(QObject*, Icon, const QString&, const QString&, const QString&, const QString&, bool) override
    {
        return false;
    }
    bool confirm_with_detail(QObject*, Icon, const QString&, const QString&, const QString&, const QString&,
                             const QString&, bool) override
    {
        return false;
    }
};

// `files` empty PDFs named as the archive names them, of numbers no store holds.
void fill(const QString& folder, const QString& prefix, int files)
{
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        QFile f(QDir(folder).filePath(QStringLiteral("%1%2-%3_老客户.pdf").arg(prefix).arg(20200101 + i % 28).arg(i, 5, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(f.fileName()));
    }
}

void measure(const char* what, int rounds, const QString& folder, const std::function<void(int round)>& save)
{
    const auto from_outside = [&](int r) {
        // A change the program did not make: a file copied in by hand. The reading of the round
        // before has ended.
        archive_numbers::wait_for_reads();
        QFile outside(QDir(folder).filePath(QStringLiteral("手工放入_%1.pdf").arg(r)));
        if (!outside.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(outside.fileName()));
    };
    bench::measure_saves(what, rounds, from_outside, save);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int files = argc > 1 ? std::max(0, QString::fromLocal8Bit(argv[1]).toInt()) : 100000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 5;
    QApplication app(argc, argv);
    QuietWidgetPrompt quiet;
    set_prompt(&quiet);
    QTemporaryDir dir;
    qputenv("VNK_HOME", dir.filePath(QStringLiteral("shop")).toUtf8());
    SQLiteManager& store = get_shared_manager();

    BillTab bills;
    bills.resize(1366, 768);
    bills.show();
    const QString bill_folder = vnk_test::probe(bills).service->output_dir();
    fill(bill_folder, QStringLiteral("KD"), files);
    std::printf("%d files in %s\n", files, qPrintable(bill_folder));
    // The folder as the page found it when it was entered.
    vnk_test::probe(bills).service->next_number(BillService::today());
    archive_numbers::wait_for_reads();
    measure("bill saved after the archive changed", rounds, bill_folder, [&](int r) {
        vnk_test::probe(bills)._append_item(ContractItem{.name = QStringLiteral("测量货品"), .price = 12.5, .quantity = 2});
        vnk_test::probe(bills).customer_input->setText(QStringLiteral("测量客户%1").arg(r));
        bills.save_bill(QStringLiteral("none"));
    });
    bills.hide();

    PurchaseTab purchases;
    purchases.resize(1366, 768);
    purchases.show();
    const QString order_folder = PurchaseService(&store).output_dir();
    fill(order_folder, QStringLiteral("CG"), files);
    std::printf("%d files in %s\n", files, qPrintable(order_folder));
    vnk_test::probe(purchases).service->next_number(BillService::today());
    archive_numbers::wait_for_reads();
    measure("purchase order saved after the archive changed", rounds, order_folder, [&](int r) {
        vnk_test::probe(purchases).items = {PurchaseItem({.name = QStringLiteral("测量进货%1").arg(r), .quantity = 3})};
        vnk_test::probe(purchases)._fill_items();
        purchases.save_purchase();
    });
    for (const QString& m : quiet.messages)
        std::printf("told: %s\n", qPrintable(m));
    set_prompt(nullptr);
    return 0;
}
