// Figures of the bill documents: drawing one A5 sales bill PDF (in memory, and written to its
// file the safe way) beside reportlab drawing the same page into memory (bench/bill_reportlab.py,
// run with Debian's /usr/bin/python3, fonts registered before timing on both sides), and merging
// 100 bill PDFs with bookmarks beside qpdf's own command line doing the same page merge.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <vector>

#include "common/bench_util.h"
#include "pdf/drawing/bill_renderer.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/steps/pdf_merge.h"
#include "platform/runtime_paths.h"
#include "records/bill.h"
#include "records/party.h"

namespace {

// Builds the same bill for the same arguments, so rounds are comparable. `n` changes only the
// number, zero-padded to three digits: 7 gives KD20261114-007. `lines` sets how many items the
// page carries.
Bill sample_bill(int lines, int n)
{
    Bill::Args args;
    args.number = QStringLiteral("KD20261114-%1").arg(n, 3, 10, QLatin1Char('0'));
    args.bill_date = QStringLiteral("2026-11-14");
    args.customer_name = QStringLiteral("鑫达五金店");
    args.customer_phone = QStringLiteral("13800001111");
    args.remark = QStringLiteral("月底结清");
    for (int i = 1; i <= lines; ++i) {
        ContractItem item;
        item.name = QStringLiteral("不锈钢六角螺栓 M%1×80").arg(i);
        item.model = QStringLiteral("SUS-%1").arg(i);
        item.unit = QStringLiteral("盒");
        item.price = 12.5 + i;
        item.quantity = i;
        args.items << item;
    }
    return Bill(args);
}

double median_ms(const std::vector<double>& v) { return bench::percentile(v, 50); }

}  // namespace

int main(int argc, char** argv)
{
    // Qt reads the platform when the application object is constructed, so the default has to be
    // in the environment before that; a platform given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    // The data folder is a temporary one, removed with everything written below it when `root` is
    // destroyed at the end of main.
    qputenv("VNK_HOME", root.path().toUtf8());
    QGuiApplication app(argc, argv);
    // The resource folder is found relative to the executable, which needs the application object
    // to exist, and is set before the fonts are registered.
    set_resource_base_dir_for_tests(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    pdf_fonts::register_fonts();

    Company company;
    company.name = QStringLiteral("鑫达五金");
    company.phone = QStringLiteral("0571-88886666");
    company.address = QStringLiteral("杭州市下城区建国北路8号");
    const QVariant seller = QVariant::fromValue(company);

    // Warm up: fonts and the PDF machinery load once per process.
    bill_renderer::bill_pdf_bytes(sample_bill(3, 0), seller);

    // Carries the in-memory median of the 3-line bill out of the loop, for the ratio to reportlab
    // below; the 40-line pass leaves it alone.
    double three_lines = 0;
    for (const int lines : {3, 40}) {
        std::vector<double> memory, file;
        for (int i = 0; i < 40; ++i) {
            QElapsedTimer t;
            t.start();
            // Building the sample bill falls inside the timed span, here and in the file timing
            // below, so both figures carry the same extra cost.
            bill_renderer::bill_pdf_bytes(sample_bill(lines, i), seller);
            memory.push_back(bench::ms_since(t));
            t.restart();
            // Every round passes the same path, whereas the archive test further down uses a new
            // name per round.
            bill_renderer::render_bill_pdf(sample_bill(lines, i), seller, root.path() + QStringLiteral("/one.pdf"));
            file.push_back(bench::ms_since(t));
        }
        std::printf("A5 bill of %d lines\n", lines);
        if (lines == 3)
            three_lines = median_ms(memory);
        bench::print_row("  drawn in memory, median", median_ms(memory), "ms");
        bench::print_row("  drawn in memory, p95", bench::percentile(memory, 95), "ms");
        bench::print_row("  written to its file, median", median_ms(file), "ms");
        bench::print_row("  written to its file, p95", bench::percentile(file, 95), "ms");
    }

    {
        QProcess peer;
        peer.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(VNK_BENCH_SOURCE_DIR "/bill_reportlab.py"), QStringLiteral("40"),
                    QStringLiteral(VNK_BENCH_RUNTIME_DIR "/resources/fonts/wqy-microhei.ttc")});
        // waitForFinished also returns false when the program could not be started, so a machine
        // without that Python takes the else branch and the remaining figures are still measured.
        // The limit is five minutes.
        if (peer.waitForFinished(300000) && peer.exitCode() == 0) {
            const double reportlab = peer.readAllStandardOutput().trimmed().toDouble();
            std::printf("reportlab, the same bill of 3 lines into memory\n");
            bench::print_row("  median", reportlab, "ms");
            // A ratio, so lower is better: 2 ms against 8 ms gives 0.25, within the goal of 0.5.
            bench::print_goal("  built-in time / reportlab's", three_lines / reportlab, "<=", 0.5);
        } else {
            std::printf("reportlab peer not run: %s\n", peer.readAllStandardError().constData());
        }
    }

    // Into a bill archive that already holds many files (a shop's years of bills): the write
    // must not grow with the folder. VNK_BENCH_ARCHIVE_FILES sets their number.
    {
        // A value that is set but is not a number reads as 0, which leaves the archive empty at
        // the start.
        const int files = qEnvironmentVariableIsSet("VNK_BENCH_ARCHIVE_FILES")
                              ? qEnvironmentVariableIntValue("VNK_BENCH_ARCHIVE_FILES")
                              : 100000;
        const QString archive = root.path() + QStringLiteral("/archive");
        QDir().mkpath(archive);
        for (int i = 0; i < files; ++i) {
            // The files stay empty because only the number of folder entries matters here. Their
            // date part, 20250101, keeps them apart from the names written in the timed loop.
            QFile f(archive + QStringLiteral("/KD20250101-%1_客户.pdf").arg(i, 6, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
        }
        std::vector<double> crowded;
        for (int i = 0; i < 40; ++i) {
            QElapsedTimer t;
            t.start();
            bill_renderer::render_bill_pdf(sample_bill(3, i), seller,
                                           archive + QStringLiteral("/KD20261114-%1_鑫达五金店.pdf").arg(i));
            crowded.push_back(bench::ms_since(t));
        }
        std::printf("A5 bill of 3 lines written into a folder of %d files\n", files);
        bench::print_row("  median", median_ms(crowded), "ms");
        bench::print_row("  p95", bench::percentile(crowded, 95), "ms");
    }

    // 100 different bills, merged.
    const QString bills = root.path() + QStringLiteral("/bills");
    QDir().mkpath(bills);
    QList<std::pair<QString, QString>> items;
    // qpdf wants its arguments in this order: no base document, the page sources, then `--` to end
    // that list, then the output file.
    QStringList qpdf_args{QStringLiteral("--empty"), QStringLiteral("--pages")};
    for (int i = 1; i <= 100; ++i) {
        // Bills of 3 to 7 lines in turn: i = 7 gives 5 lines, i = 10 gives 3.
        const Bill bill = sample_bill(3 + i % 5, i);
        // The path returned by the renderer, not the one asked for, goes to both mergers, so they
        // read the same files in the same order.
        const QString path = bill_renderer::render_bill_pdf(bill, seller, bills + QStringLiteral("/%1.pdf").arg(i));
        items << std::make_pair(path, bill.number + QLatin1Char(' ') + bill.display_customer());
        qpdf_args << path;
    }
    qpdf_args << QStringLiteral("--") << root.path() + QStringLiteral("/qpdf.pdf");

    std::vector<double> ours, theirs;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer t;
        t.start();
        pdf_merge::merge_pdfs(items, root.path() + QStringLiteral("/merged.pdf"));
        ours.push_back(bench::ms_since(t));
        // Restarted before qpdf is launched, so its figure includes starting a process, while
        // merge_pdfs runs inside this one.
        t.restart();
        QProcess qpdf;
        qpdf.start(QStringLiteral("qpdf"), qpdf_args);
        // Without qpdf there is no ratio to print, so a failure or a run beyond two minutes ends
        // the bench with 1, unlike the optional reportlab comparison.
        if (!qpdf.waitForFinished(120000) || qpdf.exitCode() != 0) {
            std::printf("qpdf failed: %s\n", qpdf.readAllStandardError().constData());
            return 1;
        }
        theirs.push_back(bench::ms_since(t));
    }
    std::printf("Merging 100 bill PDFs\n");
    bench::print_row("  merge_pdfs with bookmarks, median", median_ms(ours), "ms");
    bench::print_row("  qpdf --empty --pages ... --, median", median_ms(theirs), "ms");
    // Below 1 means merge_pdfs took less time than the qpdf command.
    bench::print_row("  ratio (ours / qpdf)", median_ms(ours) / median_ms(theirs), "");
    bench::print_row("  merged file", QFileInfo(root.path() + QStringLiteral("/merged.pdf")).size() / 1024.0, "KiB");
    bench::print_row("  qpdf's file", QFileInfo(root.path() + QStringLiteral("/qpdf.pdf")).size() / 1024.0, "KiB");
    bench::print_row("peak memory", bench::peak_rss_mib(), "MiB");
    return 0;
}
