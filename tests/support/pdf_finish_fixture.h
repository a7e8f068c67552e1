#pragma once
#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

#include "pdf/steps/pdf_steps.h"
#include "support/pdf_readback.h"

// Small PDFs and pictures made by the tests of the PDF finishing steps, and what those tests
// read back through qpdf (page boxes, placed images). Text, words, renderings and pixel
// bounds: support/pdf_readback.h, included here.
namespace vnk_test {

// A data folder of its own for the test process, with the program's resources (its fonts) as
// the resource folder, so drawn text uses the program's document fonts. Returns the data folder.
QString prepare_document_environment();

// A PDF with one page per size (points), drawn by QPdfWriter: a black frame 10 pt inside the
// paper and the text "第N页" near its top-left corner. QPdfWriter gives whole-point paper.
QString make_pdf(const QString& path, const QList<QSizeF>& pages);
// The same pages rewritten so that each media box is exactly `boxes[i]` (llx, lly, urx, ury),
// with the content moved along so it keeps its place on the paper. A box is
// QRectF(llx, lly, width, height).
QString set_media_boxes(const QString& path, const QList<QRectF>& boxes);

// A seal picture: a filled disc of `color` on a transparent ground, 5 % inside its edges (or
// `color` filling the whole picture with `full`), `w` × `h` pixels.
QImage make_seal(int w, int h, const QColor& color = QColor(220, 30, 30), bool full = false);
QString save_png(const QImage& image, const QString& path);

// Page sizes (media box width and height) as qpdf reads them.
QList<QSizeF> media_sizes(const QString& pdf);
// Bounds in PDF points (origin bottom left) of the pixels of a rendering that match `test`;
// an empty rectangle when none do.
QRectF find_pixels(const QImage& rendering, const QSizeF& page_pt, const std::function<bool(QRgb)>& test);
bool is_reddish(QRgb p);
bool is_bluish(QRgb p);

// An image drawn on a page: its box in PDF points (origin bottom left) after every transform
// of the page content and of the forms it passes through, and how it is stored.
struct PlacedImage {
    QRectF box;
    QByteArray filter;   // "/FlateDecode", "/DCTDecode", ...
    bool soft_mask = false;
    QSize pixels;
};
QList<PlacedImage> placed_images(const QString& pdf, int page);

// `qpdf --check` passes; `out` gets its output.
bool qpdf_check(const QString& pdf, QString* out = nullptr);
// The document as qpdf's QDF form (uncompressed, one object after another), for searching.
QByteArray qdf_text(const QString& pdf);

// Collects what a step reports: `said` the engine-log messages, `noted` the log-file-only
// lines (each with its level).
struct StepLogCapture {
    QStringList said;
    QList<QPair<QtMsgType, QString>> noted;
    pdf_steps::StepLog log();
    bool any_said(const QString& part) const;
    bool any_noted(const QString& part) const;
};

}  // namespace vnk_test
