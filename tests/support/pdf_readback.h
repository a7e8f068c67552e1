#pragma once
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>

class QPainter;

#include "pdf/drawing/pdf_grid.h"

// Reading generated PDFs back for the tests the way a user's tools do: their text and words
// through pdftotext (poppler), their pages and bookmarks through Qt Pdf (PDFium), their objects
// through qpdf, and small pictures to feed them. Coordinates are points from the top-left corner
// of the page unless a function says otherwise.
namespace vnk_test {

// A one-page A4 PDF in a fresh folder on which `draw` paints, its painter set up as the document
// renderers set theirs (72 dpi, no margins); returns its path.
QString paint_a4_pdf(const std::function<void(QPainter&)>& draw);

// The text of one page (1-based) or of the whole file (page 0) in content-stream order
// (pdftotext -raw); "" and a failed check when pdftotext fails.
QString pdf_text(const QString& pdf, int page = 0);
// The text of one page (1-based) or of the whole file (page 0) as pdftotext lays it out on the
// page (-layout); "" and a failed check when pdftotext fails.
QString pdf_layout_text(const QString& pdf, int page = 0);
// The text with every white-space character removed: what must match the drawn texts.
QString without_space(const QString& text);
// Page count as Qt Pdf reads it; -1 when it cannot open the file.
int pdf_page_count(const QString& pdf);
// Page size in points of one page (0-based), as its media box says.
QSizeF pdf_page_size(const QString& pdf, int page = 0);
// A page (0-based) rendered with its annotations at `pixels_per_point` onto white.
QImage render_pdf_page(const QString& pdf, int page, double pixels_per_point);
// The smallest pixel rectangle holding every pixel for which `wanted` is true (empty if none).
QRect pixel_box(const QImage& image, const std::function<bool(QRgb)>& wanted);
// The smallest rectangle, in points from the page's top-left corner, holding every pixel for
// which `wanted` is true; an empty rectangle when there is none.
QRectF pixel_bounds(const QImage& page, double pixels_per_point, const std::function<bool(QRgb)>& wanted);
bool is_dark(QRgb pixel);
// The darkest gray level (0 black … 255 white) inside `area` of the image (255 outside it).
int darkest_gray(const QImage& image, const QRect& area);
// The box around the ink (pixels darker than `threshold`) of a page (from 0) rendered at `dpi`;
// empty when the page is blank.
QRectF ink_box(const QString& pdf, int page, double dpi, int threshold = 160);

struct PdfWord {
    QString text;
    int page = 0;   // from 1
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
// Every word of the file with its box, page by page in reading order (pdftotext -bbox).
QList<PdfWord> pdf_words(const QString& pdf);
// The words of one page (0: any page) whose text equals `text`.
QList<PdfWord> find_words(const QList<PdfWord>& words, const QString& text, int page = 0);
// The only word of `page` (0: any page) that reads `text`; a failed check, and an empty word,
// when there is not exactly one.
PdfWord only_word(const QList<PdfWord>& words, const QString& text, int page = 0);
// The baseline of a word that the A5 document kit drew at `size` points: pdftotext's box reaches
// below the baseline by a fixed share of the size, measured once on a page drawn in the document
// fonts (set up by prepare_document_environment first).
double a5_baseline(const PdfWord& word, double size);
// True when a page rendered at 4 pixels a point shows a horizontal rule at `y`: something
// clearly darker than white within half a point of y, in the 10 pt from `x` on.
bool rule_at(const QImage& page, double y, double x);

// Outline titles with the page (from 0) each one opens, in order, as Qt Pdf's bookmark model
// reads them: "title@page".
QStringList pdf_bookmarks(const QString& pdf);
// /Filter of each image XObject of a page (0-based) with its pixel size, as "FlateDecode 48x24".
QStringList pdf_images(const QString& pdf, int page = 0);

// The texts one page of a drawn grid shows (0-based page), in drawing order and without white
// space: the repeated header row, the page's rows, the page number of a document of several pages.
QString drawn_grid_text(const pdf_grid::Doc& doc, const QList<pdf_grid::PageRows>& pages, int page_index);

// PNG bytes of a picture of one colour (transparent where the colour's alpha is 0).
QByteArray png_bytes(int width, int height, const QColor& color);
// PNG bytes whose header claims width × height pixels while holding one: a decompression bomb.
QByteArray png_claiming_size(quint32 width, quint32 height);

}  // namespace vnk_test
