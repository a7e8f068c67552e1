// The finishing steps of a document PDF: the company seal plus the riding-seam seal on a 1-page
// and a 5-page A4 document, A4 normalisation and the safety clean-up of a 5-page Letter document,
// the image-only PDF of a 10-page document, and one LibreOffice conversion of a small workbook
// (its own throw-away profile included). Median of several runs, except LibreOffice (one run
// after one warm-up, as a user would see it).
//
// Usage: bench_pdf_finishing [--no-office]
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/bench_util.h"
#include "documents/office_converter.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/steps/image_pdf.h"
#include "pdf/steps/pdf_a4.h"
#include "pdf/steps/pdf_sanitize.h"
#include "records/contract.h"
#include "seals/seal_stamp.h"
#include "xlsx/xlsx_workbook.h"

namespace {

// A document like a contract: a table of 40 lines per page with Chinese text.
void write_document(const QString& path, int pages, const QSizeF& size)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one PDF point, so the drawing coordinates below and
    // `size` share a unit. Resolution and layout are both set before the painter opens the first
    // page.
    writer.setResolution(72);
    // ExactMatch keeps the given size instead of snapping it to a nearby named one, and the empty
    // margins put the origin at the corner of the sheet.
    writer.setPageLayout(QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                     QPageLayout::Portrait, QMarginsF()));
    QPainter p(&writer);
    p.setFont(pdf_fonts::make_font(pdf_fonts::register_fonts().body, 9));
    for (int n = 0; n < pages; ++n) {
        // The writer already has its first page once painting begins; a break before page 0 would
        // add a blank one.
        if (n > 0)
            writer.newPage();
        p.drawText(QPointF(60, 60), QStringLiteral("购销合同  第%1页").arg(n + 1));
        for (int r = 0; r < 40; ++r) {
            // The last row, r = 39, has its baseline at 753 and its box ends at 758, so the table
            // fits both heights used here, 792 and 842.
            const double y = 90 + r * 17;
            p.drawRect(QRectF(50, y - 12, size.width() - 100, 17));
            // Row r = 2 prints number 3, quantity 7 and amount 7 × 12.5 = 87.50.
            p.drawText(QPointF(56, y), QStringLiteral("%1  不锈钢螺丝 M8×80  盒  %2  12.50  %3")
                                           .arg(r + 1)
                                           .arg(r * 3 + 1)
                                           .arg((r * 3 + 1) * 12.5, 0, 'f', 2));
        }
    }
}

QImage seal_picture()
{
    QImage img(300, 300, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it needs this fill before painting; the PNG then
    // keeps everything around the ring transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(210, 30, 30), 12));
    // The 12-pixel pen is centred on the outline and reaches 6 pixels to either side, from 4 to
    // 296, so the ring is not clipped at the 300-pixel edge.
    p.drawEllipse(QRectF(10, 10, 280, 280));
    return img;
}

template <typename F>
double median_ms(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // All of `f` is timed, including any file copying a caller does in it to restore its
        // input.
        f();
        times.push_back(bench::ms_since(t));
    }
    return bench::percentile(times, 50);
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin when the application object is built, so this must come
    // first. It replaces any platform set outside.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    qputenv("VNK_HOME", dir.toUtf8());   // a data folder of its own, never the program's
    QGuiApplication app(argc, argv);
    // Only the first argument is looked at; anything else there leaves the LibreOffice part on.
    const bool office = !(argc > 1 && std::strcmp(argv[1], "--no-office") == 0);
    const QString seal = dir + QStringLiteral("/seal.png");
    seal_picture().save(seal, "PNG");
    // Both callbacks do nothing, which keeps the steps' messages out of the printed figures.
    pdf_steps::StepLog quiet;
    quiet.message = [](const QString&) {};
    quiet.record = [](QtMsgType, const QString&) {};

    for (int pages : {1, 5}) {
        const QString source = dir + QStringLiteral("/src%1.pdf").arg(pages);
        write_document(source, pages, QSizeF(595, 842));
        const QString work = dir + QStringLiteral("/doc%1.pdf").arg(pages);
        const double ms = median_ms(15, [&] {
            // QFile::copy refuses to overwrite, so the old working file goes first. The fresh copy
            // makes each run stamp an unsealed document instead of piling seals on the last
            // result.
            QFile::remove(work);
            QFile::copy(source, work);
            seal_stamp::SealRequest request;
            request.seal_text = QStringLiteral("报价方签章处");
            // The inner call runs first, and the path it returns is the one that gets the
            // riding-seam seal.
            seal_stamp::add_gutter_seal_to_pdf(seal_stamp::add_seal_to_pdf(work, seal, request, quiet), seal,
                                               std::nullopt, 0.2, 6.0, quiet);
        });
        std::printf("%-52s %10.1f ms  (%d page%s, %.0f KiB)\n", "seal + riding-seam seal", ms, pages,
                    pages > 1 ? "s" : "", QFileInfo(work).size() / 1024.0);
    }

    {
        const QString source = dir + QStringLiteral("/letter.pdf");
        // Letter in points: 17 wider and 50 shorter than the 595 × 842 pages above.
        write_document(source, 5, QSizeF(612, 792));
        const QString work = dir + QStringLiteral("/letter_work.pdf");
        const double a4 = median_ms(15, [&] {
            QFile::remove(work);
            QFile::copy(source, work);
            pdf_a4::ensure_a4_size_pdf(work, std::nullopt, quiet);
        });
        bench::print_row("A4 normalisation, 5 Letter pages", a4, "ms");
        // Works on the file left by the last normalisation run, so it has to follow that
        // measurement.
        const double clean = median_ms(15, [&] { pdf_sanitize::sanitize_pdf(work); });
        bench::print_row("safety clean-up, 5 pages", clean, "ms");
    }

    {
        const QString source = dir + QStringLiteral("/ten.pdf");
        write_document(source, 10, QSizeF(595, 842));
        // Declared outside the lambda so that the path from the last run is still there for the
        // size printed below.
        QString out;
        const double ms = median_ms(3, [&] { out = image_pdf::convert_pdf_to_image_pdf(source, std::nullopt, 200, 85, quiet); });
        std::printf("%-52s %10.1f ms  (%.0f KiB, peak RSS %.0f MiB)\n", "image-only PDF, 10 pages, 200 dpi q85", ms,
                    QFileInfo(out).size() / 1024.0, bench::peak_rss_mib());
    }

    if (office) {
        // A machine without LibreOffice gets a message, and the program still ends with 0.
        if (OfficeConverter::find_soffice().isEmpty()) {
            std::printf("LibreOffice conversion: no LibreOffice found\n");
        } else {
            XlsxWorkbook wb;
            XlsxSheet& ws = wb.sheet(0);
            for (int r = 1; r <= 30; ++r) {
                ws.set_value(r, 1, XlsxValue::text(QStringLiteral("不锈钢螺丝 %1").arg(r)));
                ws.set_value(r, 2, XlsxValue::number(r));
                ws.set_value(r, 3, XlsxValue::number(12.5));
                // Both %1 marks take the row number: row 4 gives =ROUND(B4*C4, 2), that is 4 ×
                // 12.5 = 50. The number passed beside the formula is a plain 0, not this product.
                ws.set_value(r, 4, XlsxValue::formula(QStringLiteral("=ROUND(B%1*C%1, 2)").arg(r), XlsxValue::number(0)));
            }
            const QString xlsx = dir + QStringLiteral("/合同.xlsx");
            wb.save(xlsx);
            OfficeConverter converter;
            converter.convert_excel_to_pdf(xlsx);   // warm-up: file system caches, not LibreOffice itself
            QElapsedTimer t;
            t.start();
            converter.convert_excel_to_pdf(xlsx);
            bench::print_row("LibreOffice conversion, 30-line workbook", bench::ms_since(t), "ms");
        }
    }
    return 0;
}
