#pragma once
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

// Reads the PDFs the program writes the way a user's tools do: the words with their boxes and
// the text of a page as pdftotext (poppler) extracts them, the page count and the bookmarks as
// Qt Pdf (PDFium) reads them. Coordinates are points from the top-left corner of the page.
// (Whole-document text, renderings and page sizes: support/pdf_finish_fixture.h.)
namespace vnk_test {

struct PdfWord {
    QString text;
    int page = 0;   // from 1
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// Every word of the file, page by page in reading order ("" and a failed check on failure).
QList<PdfWord> pdf_words(const QString& pdf);
// The words of one page whose text equals `text`.
QList<PdfWord> find_words(const QList<PdfWord>& words, const QString& text, int page = 0);
// The text of one page (from 1) as pdftotext lays it out.
QString pdf_page_text(const QString& pdf, int page);
int pdf_page_count(const QString& pdf);
// The darkest gray level (0 black … 255 white) inside `area` of the image (255 outside it).
int darkest_gray(const QImage& image, const QRect& area);
// The box around the ink (pixels darker than `threshold`) of a page (from 0) rendered at `dpi`,
// in points from the page's top-left corner; empty when the page is blank.
QRectF ink_box(const QString& pdf, int page, double dpi, int threshold = 160);
// Outline titles with the page (from 0) each one opens, in order, as Qt Pdf's bookmark model
// reads them: "title@page".
QStringList pdf_bookmarks(const QString& pdf);

}  // namespace vnk_test
