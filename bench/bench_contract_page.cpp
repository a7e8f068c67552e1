// The contract page as the user runs it: 30 lines picked from the catalogue, the seal on, the
// built-in layout; the time from pressing generate to the page hearing that the PDF is done and
// indexed (the worker, the workbook, the PDF, the seal, the index, the queued hand-back), median
// of several runs. The page itself stays responsive meanwhile: the longest gap between two turns
// of its event loop during a generation is printed too.
//
// Usage: bench_contract_page [runs]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "base/prompt.h"
#include "common/bench_util.h"
#include "database/store/sqlite_manager.h"
#include "pdf/drawing/pdf_fonts.h"
#include "platform/runtime_paths.h"
#include "support_ui/page_probes.h"
#include "ui/lists/table_model.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/shell/page_links.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("VNK_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    set_resource_base_dir_for_tests(QStringLiteral(VNK_BENCH_RUNTIME_DIR));
    pdf_fonts::register_fonts();

    QImage seal(400, 400, QImage::Format_ARGB32);
    seal.fill(Qt::transparent);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            if ((x - 200) * (x - 200) + (y - 200) * (y - 200) < 190 * 190)
                seal.setPixelColor(x, y, QColor(220, 30, 30));
    seal.save(get_seals_dir() + QStringLiteral("/seal.png"));

    SQLiteManager& store = get_shared_manager();
    QList<Company> companies{Company{.name = QStringLiteral("华南五金贸易有限公司"), .is_default = true,
                                     .seal_image = QStringLiteral("seal.png")}};
    store.save_companies(companies);
    QList<Customer> customers{Customer{.name = QStringLiteral("东方建材总店")}};
    store.insert_customers(customers);
    QList<Product> products;
    for (int i = 1; i <= 30; ++i)
        products << Product({.name = QStringLiteral("不锈钢六角螺栓%1号").arg(i), .model = QStringLiteral("M%1X80").arg(i),
                             .unit = QStringLiteral("个"), .price = 12.5 + i, .weight = 0.05});
    store.save_products(products);

    CustomerTab customer_tab;
    ContractTab page;
    page_links::link_customers(&page, &customer_tab);
    vnk_test::probe(page).settings->setValue(QStringLiteral("open_folder_after_generate"), false);
    vnk_test::probe(page).seal_check()->setChecked(true);
    vnk_test::probe(page).seal_preview_check()->setChecked(false);
    vnk_test::probe(page).image_pdf_check()->setChecked(false);
    page.resize(1500, 900);
    page.show();
    while (vnk_test::probe(page)._product_read.running())   // the catalogue comes from a worker
        QCoreApplication::processEvents();

    std::vector<double> times;
    double longest_gap = 0;
    for (int run = 0; run <= runs; ++run) {   // run 0 warms fonts, database and log up
        vnk_test::probe(page).customer_combo->lineEdit()->setText(QStringLiteral("东方建材总店"));
        for (int r = 0; r < vnk_test::probe(page).product_model->rowCount(); ++r)
            vnk_test::probe(page).add_to_contract(vnk_test::probe(page).product_model->index(r, 0));
        bool done = false;
        QObject::connect(&page, &ContractTab::document_generated, &page, [&done] { done = true; },
                         Qt::SingleShotConnection);
        QElapsedTimer t;
        t.start();
        if (!page.generate_contract()) {
            std::fprintf(stderr, "generation refused\n");
            return 1;
        }
        QElapsedTimer tick;
        tick.start();
        while (!done) {
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (run > 0)
                longest_gap = std::max(longest_gap, double(tick.nsecsElapsed()) / 1e6);
            tick.restart();
        }
        if (run > 0)
            times.push_back(bench::ms_since(t));
    }
    const qint64 indexed = store.count_documents(QStringLiteral("contract"), QString(), QStringLiteral("pdf"));
    if (indexed != runs + 1) {
        std::fprintf(stderr, "expected %d indexed PDFs, found %lld\n", runs + 1, indexed);
        return 1;
    }
    bench::print_row("contract page, 30 lines, seal, built-in: generate to indexed, median",
                     bench::percentile(times, 50), "ms");
    bench::print_row("longest event-loop gap on the page while generating", longest_gap, "ms");
    bench::print_row("peak memory", bench::peak_rss_mib(), "MiB");
    return 0;
}
