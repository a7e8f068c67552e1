// PDF pages to pictures at 150 dpi, as the "PDF 转图片" tool writes them: one A4 page drawn
// (render only, and render + JPEG / PNG encoding), and a 100-page document converted to JPG with
// the resident memory sampled after each page. Prints medians and the targets (one page
// <= 100 ms; memory after 100 pages within a few MiB of memory after 10).
//
//   bench_pdf_images [pages] [keep_dir]     (keep_dir: the document and its pictures stay there)
#include "common/bench_util.h"
#include "pdf/steps/page_images.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace {

// A document of invoice-like pages: a title, a ruled table of forty lines of text, a logo box.
void write_document(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter p(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        p.setPen(QPen(Qt::black, 1));
        p.setFont(QFont(QStringLiteral("Sans"), 18, QFont::Bold));
        p.drawText(QPointF(60, 70), QStringLiteral("Sales statement %1").arg(page + 1));
        p.fillRect(QRectF(470, 40, 80, 40), QColor(30, 90, 200));
        p.setFont(QFont(QStringLiteral("Sans"), 9));
        for (int r = 0; r < 40; ++r) {
            const double y = 110 + r * 17;
            p.drawLine(QPointF(50, y + 4), QPointF(545, y + 4));
            p.drawText(QPointF(55, y), QStringLiteral("%1  Stainless bolt M8x%2   %3 pcs   %4.50")
                                           .arg(r + 1)
                                           .arg(20 + r)
                                           .arg(100 + r * 3)
                                           .arg(12 + r));
        }
    }
}

double encode_ms(const QImage& picture, const char* format)
{
    QElapsedTimer t;
    t.start();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(picture);
    return bench::ms_since(t);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(10, atoi(argv[1])) : 100;
    QTemporaryDir tmp;
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();
    QDir().mkpath(work);
    const QString pdf = QDir(work).filePath(QStringLiteral("statement.pdf"));
    write_document(pdf, pages);

    QPdfDocument document;
    document.load(pdf);
    std::vector<double> render, jpg, png;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        const QImage picture = page_images::render_page(document, i % document.pageCount(), 150);
        render.push_back(bench::ms_since(t));
        jpg.push_back(encode_ms(picture, "jpg"));
        png.push_back(encode_ms(picture, "png"));
    }
    std::printf("one A4 page at 150 dpi (1240 x 1755), median of 20:\n");
    bench::print_row("render", bench::percentile(render, 50), "ms");
    bench::print_row("render + JPG", bench::percentile(render, 50) + bench::percentile(jpg, 50), "ms");
    bench::print_row("render + PNG", bench::percentile(render, 50) + bench::percentile(png, 50), "ms");

    std::vector<double> rss;
    QElapsedTimer total;
    total.start();
    page_images::convert(pdf, QDir(work).filePath(QStringLiteral("out")), QStringLiteral("jpg"), 150,
                         [&](int) { rss.push_back(bench::rss_mib()); });
    const double secs = total.nsecsElapsed() / 1e9;
    std::printf("%d pages to JPG, whole conversion:\n", pages);
    bench::print_row("per page (render, encode, write)", secs * 1000 / pages, "ms");
    bench::print_row("resident after 10 pages", rss[9], "MiB");
    bench::print_row("resident after last page", rss.back(), "MiB");
    bench::print_row("growth from page 10 to the last", rss.back() - rss[9], "MiB");
    std::printf("targets: one page <= 100 ms; memory constant over the pages (growth within a few MiB)\n");
    return 0;
}
