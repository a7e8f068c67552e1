// Product page figures over a real database in a temporary data folder:
//  (1) the page opened over 100,000 products (load, table, shown and painted), thumbnails
//      included (one product in five has a picture), then a scroll through the list: the GUI
//      thread's time per scroll step while thumbnails are read in the background;
//  (2) imports through the page over that catalogue: a sheet of 1,000 changed rows, one of
//      20,000 new products and one of 10,000 rows half new, three runs each (time to the
//      result, the longest stall of the GUI thread meanwhile, peak memory);
//  (3) an export of 1,000 products with pictures in the simple layout (time, file size).
// Runs headless (offscreen) unless a platform is given.
//   build/bench/bench_products [products] [screenshot folder]
// BENCH_OPEN_ONLY=1 stops after (1).
// With a folder, the page over all products is saved there in each theme at 1366 x 768 and
// 1920 x 1080 once its visible thumbnails arrived.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

#include "common/bench_prompt.h"
#include "common/bench_util.h"
#include "common/stall_watch.h"
#include "database/store/sqlite_manager.h"
#include "products/image_utils.h"
#include "products/product_export.h"
#include "products/product_import.h"
#include "support_ui/page_probes.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme_manager.h"
#include "xlsx/excel_utils.h"

namespace {

const QStringList WORDS = {QStringLiteral("不锈钢花洒"), QStringLiteral("铜角阀"), QStringLiteral("PPR水管"),
                           QStringLiteral("生料带"), QStringLiteral("地漏"), QStringLiteral("软管")};

QList<Product> make_products(int n, const QStringList& pictures, int every)
{
    QList<Product> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        Product p;
        p.name = WORDS[i % WORDS.size()] + QStringLiteral(" %1号").arg(i);
        p.model = QStringLiteral("SKU%1").arg(i, 7, 10, QLatin1Char('0'));
        p.unit = QStringLiteral("个");
        p.price = QStringLiteral("%1.50").arg(i % 900 + 1);
        p.stock = i % 50;
        if (!pictures.isEmpty() && i % every == 0)
            p.image = pictures.at((i / every) % pictures.size());
        out.append(p);
    }
    return out;
}

QStringList stored_pictures(int n, const QString& dir)
{
    QStringList names;
    for (int i = 0; i < n; ++i) {
        QImage img(400, 400, QImage::Format_RGB32);
        img.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
        const QString path = QStringLiteral("%1/p%2.jpg").arg(dir).arg(i);
        img.save(path, "JPG", 85);
        names << image_utils::save_product_image(path);
    }
    return names;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    QTemporaryDir data, work;
    qputenv("VNK_HOME", data.path().toUtf8());
    SQLiteManager& db = get_shared_manager();
    const QStringList pictures = stored_pictures(500, work.path());

    // (1) First show and scrolling.
    {
        QList<Product> list = make_products(count, pictures, 5);
        db.save_products(list);
        std::vector<double> opens, reads, builds;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer t;
            t.start();
            {
                const QList<Product> all = db.load_products();
                reads.push_back(bench::ms_since(t));
            }
            t.restart();
            ProductTab page;
            builds.push_back(bench::ms_since(t));
            page.resize(1366, 768);
            page.show();
            page.grab();
            opens.push_back(bench::ms_since(t));
            if (run < 2)
                continue;
            std::vector<double> steps;
            QScrollBar* bar = vnk_test::probe(page).table->verticalScrollBar();
            for (int i = 0; i < 200; ++i) {
                QElapsedTimer s;
                s.start();
                bar->setValue(bar->value() + bar->pageStep());
                vnk_test::probe(page).table->viewport()->repaint();
                steps.push_back(bench::ms_since(s));
                QCoreApplication::processEvents();
            }
            vnk_test::probe(page).wait_for_thumbnails();
            std::printf("(1) %d products, one in five with a picture (500 distinct)\n", count);
            bench::print_row("    page opened: loaded, table filled, shown and painted (median of 3)",
                             bench::percentile(opens, 50), "ms");
            bench::print_row("    the same, first run", opens.front(), "ms");
            bench::print_row("    of which the store's read of all products alone (median)", bench::percentile(reads, 50), "ms");
            bench::print_row("    the store's read, first run", reads.front(), "ms");
            bench::print_row("    of which the page built, not yet shown: it reads when first shown (median)",
                             bench::percentile(builds, 50), "ms");
            bench::print_row("    scroll by a page with repaint, GUI thread p50", bench::percentile(steps, 50), "ms");
            bench::print_row("    scroll by a page with repaint, GUI thread p95", bench::percentile(steps, 95), "ms");
            bench::print_row("    scroll by a page with repaint, GUI thread max", bench::percentile(steps, 100), "ms");
            bench::print_row("    resident memory", bench::rss_mib(), "MiB");
        }
        if (argc > 2) {
            ThemeManager themes(qApp, 10);
            for (const QString theme : {"light", "dark", "indigo"}) {
                themes.apply_theme(theme);
                clear_icon_cache();
                ProductTab page;
                page.apply_theme(theme);
                for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
                    page.resize(size);
                    page.show();
                    page.grab();
                    vnk_test::probe(page).wait_for_thumbnails();
                    page.grab().save(QStringLiteral("%1/products-%2-%3.png").arg(QString::fromLocal8Bit(argv[2]), theme).arg(size.width()));
                }
            }
            themes.apply_theme("light");
        }
    }

    if (qEnvironmentVariableIsSet("BENCH_OPEN_ONLY"))
        return 0;

    // (2) Sheets imported through the page over the catalogue of (1): 1,000 rows that change
    // products it holds (a price each, the stock of one in ten), 20,000 new products, and
    // 10,000 rows half new and half known. Each import is the page's own (its dialog accepted
    // as a click would), timed from the call to the result; beside it the longest time the GUI
    // thread could not answer meanwhile. Three runs each: the changed rows alternate between
    // two sheets (so each run changes them again); before a run of new rows the products the
    // last run added are deleted and the page reads the catalogue again.
    {
        QList<Product> base = make_products(count, {}, 1);
        db.save_products(base);
        bench::BenchPrompt answers;
        set_prompt(&answers);
        ProductTab page;
        page.resize(1366, 768);
        page.show();
        page.grab();
        bench::StallWatch stalls;
        const auto write_sheet = [&](const QString& name, const QList<Product>& rows) {
            const QString sheet = work.filePath(name);
            ExcelUtils::export_data<Product>(sheet, {},
                                             QStringList{QStringLiteral("规格名称"), QStringLiteral("商家编码"),
                                                         QStringLiteral("单位"), QStringLiteral("批发价(元)"),
                                                         QStringLiteral("库存")},
                                             rows, [](const Product& p) {
                                                 return QVariantList{p.name, p.model, p.unit, p.price, p.stock};
                                             });
            return sheet;
        };
        QStringList changed_sheets;
        for (int version = 0; version < 2; ++version) {
            QList<Product> changed;
            for (int i = 0; i < 1000; ++i) {
                Product p = base.at((i * 97) % count);
                p.price = QStringLiteral("%1.80").arg(i % 700 + 2 + version);
                if (i % 10 == 0 && version == 0)
                    p.stock += 3;
                changed.append(p);
            }
            changed_sheets << write_sheet(QStringLiteral("changed%1.xlsx").arg(version), changed);
        }
        QList<Product> fresh = make_products(20000, {}, 1);
        for (int i = 0; i < fresh.size(); ++i) {
            fresh[i].model = QStringLiteral("NEW%1").arg(i, 6, 10, QLatin1Char('0'));
            fresh[i].name += QStringLiteral(" 新款");
        }
        QList<Product> mixed = make_products(10000, {}, 1);
        for (int i = 0; i < mixed.size(); i += 2) {
            mixed[i].model = QStringLiteral("NEW%1").arg(i, 6, 10, QLatin1Char('0'));
            mixed[i].name += QStringLiteral(" 新款");
        }
        struct Case {
            const char* label;
            QStringList sheets;   // one per run, in turn
        };
        const QList<Case> cases = {
            {"1,000 changed rows", changed_sheets},
            {"20,000 new rows", {write_sheet(QStringLiteral("new.xlsx"), fresh)}},
            {"10,000 rows, half new", {write_sheet(QStringLiteral("mixed.xlsx"), mixed)}}};
        for (const Case& c : cases) {
            std::vector<double> totals, worst;
            QString told;
            qsizetype before = 0;
            const double rss_before = bench::rss_mib();
            for (int run = 0; run < 3; ++run) {
                db.with_conn([](Connection& conn) { conn.execute(QStringLiteral("DELETE FROM products WHERE model LIKE 'NEW%'")); });
                page.load_products();
                // The page's own work after a read (search texts, then the index) is done before
                // the import starts, so the stall figure is the import's.
                QElapsedTimer settle;
                settle.start();
                while (!vnk_test::probe(page)._index.ready() && settle.elapsed() < 60000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                before = vnk_test::probe(page).items.size();
                answers.file = c.sheets.at(run % c.sheets.size());
                answers.messages.clear();
                // The import dialog is accepted as soon as it is up.
                std::function<void()> accept_dialog = [&] {
                    if (auto* d = qobject_cast<ProductImportDialog*>(QApplication::activeModalWidget())) {
                        vnk_test::probe(d).picture_check->setChecked(false);
                        vnk_test::probe(d).ok_button->click();
                        return;
                    }
                    QTimer::singleShot(1, accept_dialog);
                };
                QTimer::singleShot(0, accept_dialog);
                QElapsedTimer t;
                t.start();
                stalls.reset();
                page.import_products();
                totals.push_back(bench::ms_since(t));
                worst.push_back(stalls.longest());
                if (!answers.messages.isEmpty())
                    told = answers.messages.last().section(QLatin1Char('\n'), 0, 0);
            }
            std::printf("(2) a sheet of %s imported through the page into %lld products (3 runs)\n", c.label,
                        qlonglong(before));
            bench::print_row("    import: dialog accepted to result shown, median", bench::percentile(totals, 50), "ms");
            bench::print_row("    the same, slowest run", bench::percentile(totals, 100), "ms");
            bench::print_row("    longest the GUI thread could not answer (all runs)", bench::percentile(worst, 100), "ms");
            bench::print_row("    products in the page afterwards", double(vnk_test::probe(page).items.size()), "");
            bench::print_row("    resident memory before", rss_before, "MiB");
            bench::print_row("    peak resident memory of the process so far", bench::peak_rss_mib(), "MiB");
            std::printf("    %s\n", qPrintable(told));
        }
        set_prompt(nullptr);
    }

    // (3) 1,000 products with pictures exported in the simple layout.
    {
        const QList<Product> list = make_products(1000, pictures, 1);
        const QString out = work.filePath(QStringLiteral("export.xlsx"));
        std::vector<double> runs;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            product_export::export_products(list, out);
            runs.push_back(bench::ms_since(t));
        }
        std::printf("(3) 1,000 products, each with a picture (thumbnails of 400 x 400 JPEGs)\n");
        bench::print_row("    simple layout with pictures, median of 3", bench::percentile(runs, 50), "ms");
        bench::print_row("    file size", QFileInfo(out).size() / 1024.0, "KiB");
    }
    return 0;
}
