// A contract generated end to end through the document service, as the contract page's worker
// does it: the workbook, the built-in PDF, the company seal and the riding-seam seal, the
// document index; at one page (10 lines) and five pages (enough lines), median of several runs.
// Then one generation from a user template, whose PDF comes from LibreOffice (one run after a
// warm-up, as a user would see it).
//
// Usage: bench_document_service [runs] [--no-office]
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bench_util.h"
#include "documents/excel_handler.h"
#include "documents/office_converter.h"
#include "pdf/drawing/pdf_fonts.h"
#include "platform/runtime_paths.h"
#include "records/contract.h"
#include "services/documents/document_service.h"
#include "settings/config_manager.h"
#include "xlsx/xlsx_workbook.h"

namespace {

// Builds a synthetic contract, passes it to one shared DocumentService and reads the page count
// back from the PDF it wrote. main first sets up a throwaway data folder, draws the seal image the
// contract names and makes one generation whose time is dropped, so that the printed figures come
// from a warm service. time_generation returns a median with a page count, and main uses that
// count to find how many lines fill five pages. The template part registers a small workbook under
// an id, generates with that id and ends with an error if the PDF took another route than Office.
Contract sample(int lines)
{
    Contract c;
    c.number = QStringLiteral("SC20240501-001");
    c.customer = Customer{.name = QStringLiteral("东方建材总店"), .phone = QStringLiteral("13800138000")};
    Company company{.name = QStringLiteral("华南五金贸易有限公司"), .phone = QStringLiteral("020-12345678"),
                    .address = QStringLiteral("广州市天河区五金路8号")};
    // Has to be the name main saves in the seals folder; time_generation ends the program when the
    // seal is not applied.
    company.seal_image = QStringLiteral("seal.png");
    c.company = QVariant::fromValue(company);
    c.sign_date = QStringLiteral("2024年05月01日");
    c.delivery_date = QStringLiteral("2024年05月20日");
    c.payment_method = QStringLiteral("款到发货");
    c.freight_fee = 30;
    for (int i = 1; i <= lines; ++i) {
        ContractItem item;
        item.name = QStringLiteral("螺栓%1号").arg(i);
        item.model = QStringLiteral("M%1×80").arg(i);
        item.unit = QStringLiteral("个");
        item.price = 12.5;
        item.quantity = i;
        c.items.append(item);
    }
    c.add_seal = true;
    c.seal_gutter = true;
    c.convert_to_pdf = true;
    return c;
}

int pdf_pages(const QString& pdf)
{
    QPdfDocument doc;
    doc.load(pdf);
    return doc.pageCount();
}

struct Timed {
    double median_ms = 0;
    int pages = 0;
};

Timed time_generation(DocumentService& service, int lines, int runs)
{
    std::vector<double> times;
    Timed out;
    for (int i = 0; i < runs; ++i) {
        // Building the contract stays outside the timed span, and so does counting the pages
        // below, which opens the finished PDF again.
        Contract c = sample(lines);
        QElapsedTimer t;
        t.start();
        const GenerationResult r = service.generate_document(c, DocumentService::DOC_TYPE_CONTRACT);
        times.push_back(bench::ms_since(t));
        // A run that skipped a seal would do less work and look faster, so it ends the benchmark
        // instead of entering the median.
        if (!r.seal_applied || !r.gutter_applied) {
            std::fprintf(stderr, "seal not applied: %s\n", qPrintable(r.warnings.join(QLatin1Char(' '))));
            std::exit(1);
        }
        // Keeps the count of the last run; each run has the same number of lines.
        out.pages = pdf_pages(r.pdf);
    }
    out.median_ms = bench::percentile(times, 50);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QGuiApplication is constructed, so this has to come
    // first. A value already set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    // Points the program's data at the temporary folder before the seals folder is looked up and
    // the service is made.
    qputenv("VNK_HOME", data.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QGuiApplication app(argc, argv);
    int runs = 15;
    bool office = true;
    // Anything but --no-office is read as the run count, and the last one given counts. Text that
    // is not a number reads as 0 and is raised to 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-office") == 0)
            office = false;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    set_resource_base_dir_for_tests(QStringLiteral(VNK_BENCH_RUNTIME_DIR));
    pdf_fonts::register_fonts();

    QImage seal(400, 400, QImage::Format_ARGB32);
    seal.fill(Qt::transparent);
    // Fills a disc of radius 190 around (200, 200) and leaves the rest transparent. In column 200
    // the red starts at y = 11, since 189 squared is 35721 and below 36100, while y = 10 gives
    // exactly 36100 and stays clear.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            if ((x - 200) * (x - 200) + (y - 200) * (y - 200) < 190 * 190)
                seal.setPixelColor(x, y, QColor(220, 30, 30));
    seal.save(get_seals_dir() + QStringLiteral("/seal.png"));

    DocumentService service;
    QElapsedTimer since;
    const bool steps = qEnvironmentVariableIsSet("BENCH_STEPS");   // each engine message with its time
    // Each message shows the time since the one before, because the timer restarts even when
    // nothing is printed. The first message of a later generation therefore also includes the work
    // between the two generations.
    service.excel_handler().log_callback = [&](const QString& m) {
        if (steps)
            std::printf("  %8.2f ms  %s\n", bench::ms_since(since), qPrintable(m.left(60)));
        since.start();
    };
    // The callback reads this timer before it restarts it, so it must be running before the first
    // message.
    since.start();
    time_generation(service, 10, 1);   // warm-up: first use of the fonts, the database, the log

    const Timed one = time_generation(service, 10, runs);
    std::printf("%-56s %10.2f ms  (%d page%s)\n", "contract, seal + riding seam, end to end: median", one.median_ms,
                one.pages, one.pages > 1 ? "s" : "");
    int lines = 150;
    // The search for five pages takes one run per step, adding 30 lines each time; those times are
    // dropped. The limit on lines ends the loop if five pages are never reached.
    Timed five = time_generation(service, lines, 1);
    while (five.pages < 5 && lines < 2000) {
        lines += 30;
        five = time_generation(service, lines, 1);
    }
    // Measures the line count found above with a third of the runs: 15 gives 5, and 2 gives 0,
    // raised to 1.
    five = time_generation(service, lines, std::max(1, runs / 3));
    std::printf("%-56s %10.2f ms  (%d pages, %d lines)\n", "contract, seal + riding seam, end to end: median",
                five.median_ms, five.pages, lines);

    if (office && !OfficeConverter::find_soffice().isEmpty()) {
        const QString templates = QDir(data.path()).filePath(QStringLiteral("templates"));
        QDir().mkpath(templates);
        {
            XlsxWorkbook wb;
            XlsxSheet& ws = wb.sheet(0);
            ws.set_value(1, 1, XlsxValue::text("{{文档类型}} {{合同编号完整}}"));
            const QStringList heads = {"序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额", "备注"};
            // Rows and columns count from 1 here, so c = 1 puts its heading in row 3, column 2,
            // and the matching placeholder right below it in row 4.
            for (int c = 0; c < heads.size(); ++c) {
                ws.set_value(3, c + 1, XlsxValue::text(heads[c]));
                ws.set_value(4, c + 1, XlsxValue::text("{{" + heads[c] + "}}"));
            }
            // Column 9 is the first one free after the eight headings.
            ws.set_value(4, 9, XlsxValue::text("{{ITEMS}}"));
            ws.set_value(5, 1, XlsxValue::text("设备小计"));
            ws.set_value(6, 1, XlsxValue::text("合计金额"));
            wb.save(QDir(templates).filePath(QStringLiteral("t.xlsx")));
        }
        // The id before the colons must equal the template_id set below, and the path must lead to
        // the workbook just saved under the data folder.
        ConfigManager().set_setting(QStringLiteral("Templates"), QStringLiteral("contract_templates"),
                                    QStringLiteral("t::templates/t.xlsx"));
        std::vector<double> times;
        for (int i = 0; i < 2; ++i) {   // the first run warms LibreOffice's own files up
            Contract c = sample(10);
            c.template_id = QStringLiteral("t");
            QElapsedTimer t;
            t.start();
            const GenerationResult r = service.generate_document(c, DocumentService::DOC_TYPE_CONTRACT);
            times.push_back(bench::ms_since(t));
            // Checked on the warm-up run too, so a time from another route is never printed as
            // LibreOffice's.
            if (r.pdf_route != GenerationResult::PdfRoute::Office) {
                std::fprintf(stderr, "template route not taken\n");
                return 1;
            }
        }
        bench::print_row("contract from a user template via LibreOffice, end to end", times.back(), "ms");
    }
    bench::print_row("peak memory", bench::peak_rss_mib(), "MiB");
    return 0;
}
