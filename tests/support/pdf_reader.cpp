/*
 * Answers questions about a finished PDF by running pdftotext for words and page text, and Qt Pdf
 * for the page count and bookmarks. The ink box combines helpers of the finishing fixture: qpdf's
 * page size, a rendering and the search for matching pixels. No function keeps anything between
 * calls, so they can be used in any order. Page numbers follow the tool behind each function: from
 * 1 for text and words, from 0 for ink boxes and bookmarks.
 */
#include "support/pdf_reader.h"

#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QXmlStreamReader>
#include <QtTest>

#include "support/external_readers.h"
#include "support/pdf_finish_fixture.h"

namespace vnk_test {

QList<PdfWord> pdf_words(const QString& pdf)
{
    QString out;
    const bool ran = run_program(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")},
                                 60000, &out);
    // The lambda takes the bare return inside QVERIFY2, so a failed run is recorded and parsing
    // still goes on with whatever was printed.
    [&] { QVERIFY2(ran, qPrintable(out)); }();
    // run_program puts stderr first; the document starts at its XML declaration or doctype.
    const qsizetype start = out.indexOf(QStringLiteral("<!DOCTYPE"));
    // Parsing has to begin at the doctype, since error text in front of it would end the XML
    // reader at once. Without a doctype the whole output is tried.
    QXmlStreamReader xml(start >= 0 ? out.mid(start) : out);
    QList<PdfWord> words;
    int page = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("page")) {
            ++page;
        } else if (xml.name() == QLatin1String("word")) {
            const QXmlStreamAttributes a = xml.attributes();
            PdfWord w;
            w.page = page;
            w.x_min = a.value(QStringLiteral("xMin")).toDouble();
            w.y_min = a.value(QStringLiteral("yMin")).toDouble();
            w.x_max = a.value(QStringLiteral("xMax")).toDouble();
            w.y_max = a.value(QStringLiteral("yMax")).toDouble();
            // Reading the text moves the reader to the end of the element, so the box is taken
            // from the attributes first.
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
        // The whole word must match, including case; a part of a longer word is not found.
        if (w.text == text && (page == 0 || w.page == page))
            found << w;
    }
    return found;
}

// `page` goes straight to pdftotext as first and last page, so it counts from 1, unlike the page
// of ink_box.
QString pdf_page_text(const QString& pdf, int page)
{
    QString out;
    const bool ran = run_program(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                  QString::number(page), pdf, QStringLiteral("-")},
                                 60000, &out);
    [&] { QVERIFY2(ran, qPrintable(out)); }();
    return out;
}

int pdf_page_count(const QString& pdf)
{
    QPdfDocument doc;
    if (doc.load(pdf) != QPdfDocument::Error::None)
        return -1;
    return doc.pageCount();
}

int darkest_gray(const QImage& image, const QRect& area)
{
    const QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    int best = 255;
    // An area wholly outside the image leaves nothing to scan, and the result is 255.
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
    // value() gives an invalid size rather than failing when the page does not exist.
    const QSizeF size = media_sizes(pdf).value(page);
    const QRectF box = find_pixels(render_page(pdf, page, dpi), size,
                                   [threshold](QRgb p) { return qGray(p) < threshold; });
    if (box.isEmpty())
        return {};
    // find_pixels measures from the bottom of the page, so the box is turned back to a top-left
    // origin. On a page 100 points high, a box at y 85 and 10 high starts 100 - 85 - 10 = 5 points
    // below the top edge.
    return QRectF(box.x(), size.height() - box.y() - box.height(), box.width(), box.height());
}

QStringList pdf_bookmarks(const QString& pdf)
{
    QPdfDocument doc;
    if (doc.load(pdf) != QPdfDocument::Error::None)
        return {};
    // The model is declared after the document it reads and so is destroyed before it.
    QPdfBookmarkModel model;
    model.setDocument(&doc);
    QStringList marks;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        marks << QStringLiteral("%1@%2").arg(index.data(int(QPdfBookmarkModel::Role::Title)).toString())
                     .arg(index.data(int(QPdfBookmarkModel::Role::Page)).toInt());
    }
    return marks;
}

}  // namespace vnk_test
