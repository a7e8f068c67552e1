// Draws the built-in contract PDF (10 lines on one page, and enough lines for five pages) and
// compares the one-page contract with the same page drawn by reportlab (bench/contract_reportlab.py,
// run with Debian's /usr/bin/python3). Fonts are registered before timing on both sides. Prints
// the median wall time per document, written to a file (flushed to the disk before its rename) and
// drawn in memory (what the peer, which writes without flushing, compares with), the ratio to the
// peer with its goal met or missed, and what Qt's PDF writer alone takes for one short line of
// Chinese (the font subset it embeds in every document).
//
//   bench_contract_pdf [runs]
//   bench_contract_pdf --once OUT.pdf    one contract PDF written (fonts registered first), then exit:
//                                        the whole-process side of `farm-bench --vs`
//   bench_contract_pdf --draw N          N one-page contracts drawn in memory, nothing printed (for
//                                        a profiler)
#include "common/bench_util.h"
#include "pdf/drawing/contract_pdf.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/drawing/pdf_grid.h"
#include "platform/runtime_paths.h"
#include "records/contract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

Contract sample(int lines, bool branded)
{
    Contract c;
    c.number = QStringLiteral("SC20240501-001");
    c.random_suffix = QStringLiteral("123");
    c.customer = Customer{.name = QStringLiteral("东方建材总店"), .phone = QStringLiteral("13800138000")};
    Company company{.name = QStringLiteral("华南五金贸易有限公司"), .phone = QStringLiteral("020-12345678"),
                    .address = QStringLiteral("广州市天河区五金路8号")};
    if (branded) {
        company.logo_path = QStringLiteral("logo.png");
        company.brand_color = QStringLiteral("#1F6FE5");
    }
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
    return c;
}

// Median milliseconds of `runs` renderings written to files (flushed to the disk before the
// rename, as every document is), or only drawn in memory when `dir` is empty; the page count of
// the last one in `pages`.
double time_render(const Contract& contract, const QString& dir, int runs, int* pages)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (dir.isEmpty())
            *pages = static_cast<int>(contract_pdf::draw_document(contract, contract_pdf::DOC_CONTRACT).pages.size());
        else
            *pages = static_cast<int>(
                contract_pdf::render_contract_pdf(contract, dir + QStringLiteral("/c%1.pdf").arg(i)).pages.size());
        times.push_back(bench::ms_since(t));
    }
    return bench::percentile(times, 50);
}

// Median milliseconds of a one-page PDF in memory holding one line of ten Chinese characters.
double time_writer_floor(const pdf_fonts::FontPair& fonts, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        pdf_grid::prepare_a4_writer(writer);
        QPainter painter(&writer);
        painter.setFont(pdf_fonts::make_font(fonts.body, 12));
        painter.drawText(QPointF(60, 100), QStringLiteral("购销合同甲方乙方签章"));
        painter.end();
        times.push_back(bench::ms_since(t));
    }
    return bench::percentile(times, 50);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("VNK_HOME", data.path().toUtf8());
    QGuiApplication app(argc, argv);
    set_resource_base_dir_for_tests(QStringLiteral(VNK_BENCH_RUNTIME_DIR));
    if (argc > 2 && std::strcmp(argv[1], "--once") == 0) {
        pdf_fonts::register_fonts();
        contract_pdf::render_contract_pdf(sample(10, false), QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--draw") == 0) {
        pdf_fonts::register_fonts();
        const Contract contract = sample(10, false);
        for (int i = std::max(1, std::atoi(argv[2])); i > 0; --i)
            contract_pdf::draw_document(contract, contract_pdf::DOC_CONTRACT);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    QElapsedTimer fonts_timer;
    fonts_timer.start();
    const pdf_fonts::FontPair fonts = pdf_fonts::register_fonts();
    bench::print_row("font registration (once per process)", bench::ms_since(fonts_timer), "ms");
    if (fonts.body == pdf_fonts::BASE_BODY) {
        std::fprintf(stderr, "no Chinese font found under %s/resources/fonts\n", VNK_BENCH_RUNTIME_DIR);
        return 1;
    }
    QImage logo(600, 200, QImage::Format_ARGB32);
    logo.fill(QColor(31, 111, 229));
    logo.save(get_logos_dir() + QStringLiteral("/logo.png"));

    QTemporaryDir out;
    int pages = 0;
    const double first = time_render(sample(10, false), out.path(), 1, &pages);
    bench::print_row("contract, 10 lines: first document of the process", first, "ms");
    const auto report = [&](const char* name, int lines, bool branded, const QString& dir, int count) {
        const double ms = time_render(sample(lines, branded), dir, count, &pages);
        std::printf("%-48s %12.2f ms  (%d page%s)\n", name, ms, pages, pages > 1 ? "s" : "");
        return ms;
    };
    report("contract, 10 lines, to a file: median", 10, false, out.path(), runs);
    const double one_page = report("contract, 10 lines, in memory: median", 10, false, QString(), runs);
    report("contract, 10 lines, logo and colour, to a file", 10, true, out.path(), runs);
    report("contract, 150 lines, to a file: median", 150, false, out.path(), std::max(1, runs / 3));
    report("contract, 150 lines, in memory: median", 150, false, QString(), std::max(1, runs / 3));
    bench::print_row("PDF writer alone: one line of Chinese, median", time_writer_floor(fonts, runs), "ms");
    std::fflush(stdout);

    QProcess peer;
    const QString font = QStringLiteral(VNK_BENCH_RUNTIME_DIR "/resources/fonts/wqy-microhei.ttc");
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(VNK_BENCH_SOURCE_DIR "/contract_reportlab.py"), out.path(), QString::number(runs), font});
    if (!peer.waitForFinished(300000) || peer.exitCode() != 0) {
        std::printf("reportlab peer not run: %s\n", peer.readAllStandardError().constData());
        return 0;
    }
    const double reportlab = peer.readAllStandardOutput().trimmed().toDouble();
    bench::print_row("reportlab, the same contract page: median", reportlab, "ms");
    bench::print_goal("reportlab's time / built-in in memory", reportlab / one_page, ">=", 5, "x");
    bench::print_row("peak memory", bench::peak_rss_mib(), "MiB");
    return 0;
}
