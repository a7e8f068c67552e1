#pragma once
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>

class QPainter;

#include "utils/pdf_grid.h"

// Reading generated PDFs back for the tests: their text through pdftotext, their pages through
// Qt Pdf (PDFium), their objects through qpdf, and small pictures to feed them.
namespace vnk_test {

// A one-page A4 PDF in a fresh folder on which `draw` paints, its painter set up as the document
// renderers set theirs (72 dpi, no margins); returns its path.
QString paint_a4_pdf(const std::function<void(QPainter&)>& draw);

// The text of one page (1-based) or of the whole file (page 0) in content-stream order
// (pdftotext -raw); "" and a failed check when pdftotext fails.
QString pdf_text(const QString& pdf, int page = 0);
// The text with every white-space character removed: what must match the drawn texts.
QString without_space(const QString& text);
int pdf_page_count(const QString& pdf);
// Page size in points of one page (0-based), as its media box says.
QSizeF pdf_page_size(const QString& pdf, int page = 0);
// A page rendered at `pixels_per_point` onto white.
QImage render_pdf_page(const QString& pdf, int page, double pixels_per_point);
// The smallest rectangle, in points from the page's top-left corner, holding every pixel for
// which `wanted` is true; an empty rectangle when there is none.
QRectF pixel_bounds(const QImage& page, double pixels_per_point, const std::function<bool(QRgb)>& wanted);
bool is_dark(QRgb pixel);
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
