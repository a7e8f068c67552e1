/*
 * Reads PDFs back through three independent readers and turns what they find into values a test
 * can compare. Text and words come from pdftotext's output, page images and bookmarks from Qt Pdf,
 * and boxes and image dictionaries from qpdf. Pixel questions build on each other: a page is
 * rendered, the matching pixels are boxed, and the box is scaled back to points. Each call opens
 * the file anew, and the one value kept between calls is the font measure in a5_baseline. A few
 * makers of small PDFs and PNGs supply input.
 */
#include "support/pdf_readback.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QXmlStreamReader>
#include <QtTest>
#include <cmath>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/drawing/a5_kit.h"
#include "pdf/drawing/pdf_fonts.h"
#include "support/external_readers.h"
#include "support/test_env.h"

namespace vnk_test {
namespace {

// The bitwise CRC-32 that PNG chunks carry. 0u - (crc & 1u) is all ones when the low bit is set
// and 0 otherwise, so the polynomial is applied without a branch. The cast to uchar stops bytes
// from 128 up from being sign-extended into the upper bits.
quint32 crc32_of(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= static_cast<uchar>(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the high byte first. Four bytes replace four, so the array keeps its
// length and later offsets stay valid.
void put_be32(QByteArray& bytes, int at, quint32 value)
{
    const char raw[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes.replace(at, 4, QByteArray(raw, 4));
}

}  // namespace

QString paint_a4_pdf(const std::function<void(QPainter&)>& draw)
{
    const QString path = make_temp_dir(QStringLiteral("pdf")) + QStringLiteral("/painted.pdf");
    QPdfWriter writer(path);
    // Resolution and margins have to be in place before the painter starts on the writer. The
    // painter is declared last and so destroyed first, which completes the file before the caller
    // gets to use the path.
    pdf_grid::prepare_a4_writer(writer);
    QPainter painter(&writer);
    draw(painter);
    return path;
}

namespace {
// pdftotext's text of one page (1-based) or of the whole file (0) in the given mode.
QString pdftotext(const QString& pdf, int page, const QString& mode)
{
    QStringList args{mode, QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    // The same number as first and last page limits the output to that page; page 0 adds neither
    // option and pdftotext covers the whole file. The closing "-" sends the text to standard
    // output.
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << pdf << QStringLiteral("-");
    QString out;
    const bool ok = run_program(QStringLiteral("pdftotext"), args, 60000, &out);
    // QVERIFY2 contains a bare return, which a function with a result cannot hold. Inside the
    // lambda it leaves only the lambda: the failure is recorded and the function goes on to its
    // own return.
    [&] { QVERIFY2(ok, qPrintable(out)); }();
    return ok ? out : QString();
}
}  // namespace

QString pdf_text(const QString& pdf, int page) { return pdftotext(pdf, page, QStringLiteral("-raw")); }

QString pdf_layout_text(const QString& pdf, int page) { return pdftotext(pdf, page, QStringLiteral("-layout")); }

QString without_space(const QString& text)
{
    QString out;
    for (const QChar ch : text)
        if (!ch.isSpace())
            out.append(ch);
    return out;
}

int pdf_page_count(const QString& pdf)
{
    QPdfDocument doc;
    if (doc.load(pdf) != QPdfDocument::Error::None)
        return -1;
    return doc.pageCount();
}

QSizeF pdf_page_size(const QString& pdf, int page)
{
    QPDF q;
    q.processFile(QFile::encodeName(pdf).constData());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    if (page < 0 || page >= static_cast<int>(pages.size()))
        return {};
    // The lower left corner need not be (0, 0): a box [100 50 500 650] is 400 × 600 points. A page
    // out of range has already returned an invalid size.
    const QPDFObjectHandle::Rectangle box = pages[page].getMediaBox().getArrayAsRectangle();
    return {box.urx - box.llx, box.ury - box.lly};
}

QImage render_pdf_page(const QString& pdf, int page, double pixels_per_point)
{
    QPdfDocument doc;
    if (doc.load(pdf) != QPdfDocument::Error::None)
        return {};
    const QSizeF points = doc.pagePointSize(page);
    // Rounding up keeps a fraction of a pixel at the right and bottom edges: 595 points at 1.5
    // pixels each make 893 pixels, not 892.
    const QSize size(int(std::ceil(points.width() * pixels_per_point)), int(std::ceil(points.height() * pixels_per_point)));
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage rendered = doc.render(page, size, options);
    // Qt Pdf leaves unpainted ground transparent, and its colour bits would read as black in the
    // gray tests. Drawing over white makes empty paper count as white.
    QImage page_image(size, QImage::Format_RGB32);
    page_image.fill(Qt::white);
    QPainter p(&page_image);
    p.drawImage(0, 0, rendered);
    return page_image;
}

QRect pixel_box(const QImage& image, const std::function<bool(QRgb)>& wanted)
{
    // The scan reads each line as an array of QRgb, which holds only for 32-bit pixels; other
    // formats are converted first.
    const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_ARGB32);
    // The bounds start inside out, so the first match sets all four. `right` still being -1 after
    // the scan means that nothing matched.
    int left = rgb.width(), top = rgb.height(), right = -1, bottom = -1;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (!wanted(line[x]))
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return {};
    // Both corners belong to the rectangle, so a single match at (3, 5) gives a box of 1 × 1
    // rather than an empty one.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRectF pixel_bounds(const QImage& page, double pixels_per_point, const std::function<bool(QRgb)>& wanted)
{
    const QRect box = pixel_box(page, wanted);
    if (box.isEmpty())
        return {};
    // QRect's width already counts the last pixel, so no + 1 is needed: at 4 pixels a point,
    // columns 40 to 47 give x 10 and width 2.
    return QRectF(box.left() / pixels_per_point, box.top() / pixels_per_point, box.width() / pixels_per_point,
                  box.height() / pixels_per_point);
}

// qGray weighs the channels, so strong colours can count as dark too: pure red gives 87.
bool is_dark(QRgb pixel) { return qGray(pixel) < 128; }

QStringList pdf_images(const QString& pdf, int page)
{
    QStringList out;
    QPDF q;
    q.processFile(QFile::encodeName(pdf).constData());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    if (page < 0 || page >= static_cast<int>(pages.size()))
        return out;
    // getImages() returns a map, so the list follows the resource names and not the order of
    // drawing, and an image can be listed without being drawn.
    for (auto& [name, image] : pages[page].getImages()) {
        QPDFObjectHandle dict = image.getDict();
        QPDFObjectHandle filter = dict.getKey("/Filter");
        QString filter_name = filter.isName() ? QString::fromStdString(filter.getName()).mid(1) : QStringLiteral("none");
        // With a chain of filters the first one is reported, which is the outermost and the first
        // a reader undoes. mid(1) drops the slash of the name.
        if (filter.isArray() && filter.getArrayNItems() > 0)
            filter_name = QString::fromStdString(filter.getArrayItem(0).getName()).mid(1);
        out << QStringLiteral("%1 %2x%3")
                   .arg(filter_name)
                   .arg(dict.getKey("/Width").getIntValue())
                   .arg(dict.getKey("/Height").getIntValue());
    }
    return out;
}

QString drawn_grid_text(const pdf_grid::Doc& doc, const QList<pdf_grid::PageRows>& pages, int page_index)
{
    const pdf_grid::PageRows& page = pages.at(page_index);
    QList<int> rows;
    if (page.header)
        rows.append(doc.header_row);
    // `end` is one past the last row, so a page with first 3 and end 5 shows rows 3 and 4, after
    // the header row if it has one.
    for (int r = page.first; r < page.end; ++r)
        rows.append(r);
    QString out;
    for (int r : rows)
        out += doc.rows.at(r).join(QString());
    // A document of one page gets no page number, so none is expected. The number counts from 1
    // and page_index from 0.
    if (pages.size() > 1)
        out += pdf_grid::page_number_text(page_index + 1, static_cast<int>(pages.size()));
    return without_space(out);
}

QByteArray png_bytes(int width, int height, const QColor& color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QByteArray png_claiming_size(quint32 width, quint32 height)
{
    // In a PNG the 8 signature bytes, the chunk length and the type "IHDR" come first, so the
    // width is at 16 and the height at 20. After 5 more bytes the checksum follows at 29; it
    // covers 4 type and 13 data bytes. It is computed after both sizes are in, as a decoder would
    // otherwise stop at the checksum and not get to the size.
    QByteArray bomb = png_bytes(1, 1, Qt::red);
    put_be32(bomb, 16, width);
    put_be32(bomb, 20, height);
    put_be32(bomb, 29, crc32_of(bomb.mid(12, 17)));   // IHDR type and data
    return bomb;
}

QList<PdfWord> pdf_words(const QString& pdf)
{
    QString out;
    const bool ran = run_program(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")},
                                 60000, &out);
    [&] { QVERIFY2(ran, qPrintable(out)); }();
    // run_program puts stderr first; the document starts at its XML declaration or doctype.
    const qsizetype start = out.indexOf(QStringLiteral("<!DOCTYPE"));
    QXmlStreamReader xml(start >= 0 ? out.mid(start) : out);
    QList<PdfWord> words;
    int page = 0;
    // atEnd() also turns true on an XML error, so broken output ends the loop with the words read
    // so far.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("page")) {
            // Pages are numbered by counting their start tags, so the first is 1 and a page
            // without words still takes a number.
            ++page;
        } else if (xml.name() == QLatin1String("word")) {
            const QXmlStreamAttributes a = xml.attributes();
            PdfWord w;
            w.page = page;
            w.x_min = a.value(QStringLiteral("xMin")).toDouble();
            w.y_min = a.value(QStringLiteral("yMin")).toDouble();
            w.x_max = a.value(QStringLiteral("xMax")).toDouble();
            w.y_max = a.value(QStringLiteral("yMax")).toDouble();
            // This moves the reader on to the closing tag, so the attributes are fetched before
            // it.
            w.text = xml.readElementText();
            words << w;
        }
    }
    return words;
}

QList<PdfWord> find_words(const QList<PdfWord>& words, const QString& text, int page)
{
    QList<PdfWord> found;
    for (const PdfWord& w : words) {
        if (w.text == text && (page == 0 || w.page == page))
            found << w;
    }
    return found;
}

PdfWord only_word(const QList<PdfWord>& words, const QString& text, int page)
{
    const QList<PdfWord> found = find_words(words, text, page);
    [&] { QVERIFY2(found.size() == 1, qPrintable(text + QStringLiteral(": ") + QString::number(found.size()))); }();
    return found.size() == 1 ? found.first() : PdfWord{};
}

double a5_baseline(const PdfWord& word, double size)
{
    // Measured on first use and kept for the process, so the document fonts must be ready by then.
    // A word drawn at y 100 in size 10 whose box ends at 102.2 gives 0.22; a size 12 word ending
    // at 302.64 then has its baseline at 300. When the calibration file cannot be written the
    // share is 0.
    static const double descent = [] {
        a5_kit::A5Document doc(QStringLiteral("calibration"));
        const pdf_fonts::FontPair fonts = pdf_fonts::register_fonts();
        a5_kit::Layout lay(doc.painter(), fonts.body, fonts.bold);
        lay.text(a5_kit::MARGIN, 100, QStringLiteral("基准"), 10);
        const QString pdf = make_temp_dir(QStringLiteral("calibration")) + QStringLiteral("/calibration.pdf");
        QFile file(pdf);
        if (!file.open(QIODevice::WriteOnly) || file.write(doc.finish({})) < 0)
            return 0.0;
        // Closing flushes the file, which pdftotext opens from another process.
        file.close();
        const double d = (only_word(pdf_words(pdf), QStringLiteral("基准")).y_max - 100) / 10;
        [&] { QVERIFY2(d > 0 && d < 0.5, qPrintable(QString::number(d))); }();
        return d;
    }();
    return word.y_max - descent * size;
}

bool rule_at(const QImage& page, double y, double x)
{
    const int row = qRound(y * 4);
    // For y 100 and x 50 this looks at columns 200 to 239 and rows 398 to 402. The limit of 230
    // still catches a thin rule that antialiasing has paled to light gray.
    return darkest_gray(page, QRect(qRound(x * 4), row - 2, 40, 5)) < 230;
}

int darkest_gray(const QImage& image, const QRect& area)
{
    const QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    int best = 255;
    // Clipping keeps the scan inside the image. If nothing is left, the loops do not run and the
    // result stays 255, the same as white.
    const QRect inside = area.intersected(rgb.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::min(best, qGray(line[x]));
    }
    return best;
}

QRectF ink_box(const QString& pdf, int page, double dpi, int threshold)
{
    // Rendering and scaling back use one factor, so `dpi` changes the precision and not the unit:
    // 144 dpi gives 2 pixels a point, and the box is still in points.
    return pixel_bounds(render_pdf_page(pdf, page, dpi / 72.0), dpi / 72.0,
                        [threshold](QRgb p) { return qGray(p) < threshold; });
}

QStringList pdf_bookmarks(const QString& pdf)
{
    QPdfDocument doc;
    if (doc.load(pdf) != QPdfDocument::Error::None)
        return {};
    QPdfBookmarkModel model;
    model.setDocument(&doc);
    QStringList marks;
    // rowCount() without a parent counts the top level of the outline, so nested entries are not
    // listed.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        marks << QStringLiteral("%1@%2").arg(index.data(int(QPdfBookmarkModel::Role::Title)).toString())
                     .arg(index.data(int(QPdfBookmarkModel::Role::Page)).toInt());
    }
    return marks;
}

}  // namespace vnk_test
