#pragma once
#include <QImage>
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>

// Reads the PDFs the program writes the way a user's tools do: the words with their boxes and
// the text as pdftotext (poppler) extracts them, pages, sizes and pictures as Qt Pdf (PDFium)
// renders them. Coordinates are points from the top-left corner of the page.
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
// The text of one page (0: all pages) as pdftotext lays it out.
QString pdf_text(const QString& pdf, int page = 0);
int pdf_page_count(const QString& pdf);
QList<QSizeF> pdf_page_sizes(const QString& pdf);
// One page (from 0) rendered at `dpi` on white.
QImage render_pdf_page(const QString& pdf, int page, double dpi);
// The darkest gray level (0 black … 255 white) inside `area` of the image (255 outside it).
int darkest_gray(const QImage& image, const QRect& area);
// The smallest rectangle holding every pixel darker than `threshold`; null when there is none.
QRect ink_box(const QImage& image, int threshold = 160);
// Outline titles with the page (from 0) each one opens, in order, as Qt Pdf's bookmark model
// reads them: "title@page".
QStringList pdf_bookmarks(const QString& pdf);

}  // namespace vnk_test
