#pragma once
#include <QImage>
#include <QPdfDocument>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <functional>

// One picture file per page of a PDF, at a fixed resolution, the way the "PDF 转图片" tool
// writes them: "<PDF name without its last extension>_第<n>页.<fmt>" in the output folder, each
// page drawn with its annotations on white paper at ceil(points × dpi / 72) pixels.
//
//   page_images::convert(pdf, out_dir, "png", 150, [&](int percent) { emit progress(percent); });
//
// Pages are drawn and written one at a time, so memory does not grow with the page count. The
// page size comes from the file and is not trusted: a page whose picture would pass the pixel
// cap is refused with a message instead of allocated.
namespace page_images {

// The largest picture a page may become (width × height).
qint64 max_pixels();

// "<base>_第<page_number>页.<fmt>", base being the PDF's file name without its last extension.
QString page_file_name(const QString& pdf_path, int page_number, const QString& fmt);
// The picture size of a page of `points` at `dpi`: each side rounded up to a whole pixel.
QSize page_pixels(const QSizeF& points, int dpi);
// The whole percentage after `done` of `total` pages: floor(done / total × 100).
int progress_percent(int done, int total);
// The text of a document that could not be opened: "Failed to load document (PDFium: <reason>)."
QString load_error_text(QPdfDocument::Error error);

// Page `index` (from 0) as an opaque RGB picture at `dpi`. Raises UserError for a page too
// large for the cap, and "Failed to load page." for a page that cannot be drawn.
QImage render_page(QPdfDocument& document, int index, int dpi);

// Converts every page of `pdf_path` into `output_dir` (created when missing); `fmt` is the
// extension as given ("jpg", "png"), files of the same name are replaced. `progress` receives
// the percentage after each written page. Raises UserError with the text to show; pictures
// written before a failure stay.
void convert(const QString& pdf_path, const QString& output_dir, const QString& fmt, int dpi,
             const std::function<void(int)>& progress = {});

// Test hook: a smaller pixel cap (0: the program's own).
void set_max_pixels_for_tests(qint64 pixels);

}  // namespace page_images
