#pragma once
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

#include "pdf/steps/pdf_steps.h"

class QPdfDocument;

// Turns a PDF into an image-only PDF: every page is rendered to a picture, compressed as JPEG
// and centred on a portrait A4 page (595 × 842 pt) of a new PDF, filling 95 % of its width or
// height. The seal and everything else then look the same in every reader; the result holds no
// text and no vector content.
//
//   const QString image = image_pdf::convert_pdf_to_image_pdf(pdf, std::nullopt, 200, 85, log);
namespace image_pdf {

inline constexpr int MIN_DPI = 200;
inline constexpr int MIN_QUALITY = 80;
inline constexpr double FILL_SHARE = 0.95;
inline constexpr qint64 SIZE_LIMIT_BYTES = 2 * 1024 * 1024;   // over this size: one smaller pass
inline constexpr int RETRY_DPI = 120;
inline constexpr int RETRY_QUALITY = 70;

// Writes the image-only PDF and returns its path.
// - No output_pdf: "<stem>_image.pdf" beside the source, which stays.
// - output_pdf equal to pdf_file: the source is replaced ("<stem>_temp_image.pdf" holds the result
//   when the source cannot be replaced).
// - Any other output_pdf: that file.
// Pages render at max(dpi, 200) dots per inch (lower only for a page so large that its picture
// would pass the program's pixel cap) with JPEG quality max(quality, 80); the JPEG bytes are
// embedded as they are. A result over 2 MB from a request above 120 dpi and quality 50 is made
// once more at 120 dpi and quality 70, and that result is returned whatever its size. Each
// pass writes through the atomic writer (a fresh working file, then one rename); when another
// output cannot be replaced the result is put at "<output>.tmp". Raises UserError (logged as
// "将PDF转换为图片式PDF时出错: ...") for a source that cannot be opened or rendered, a page
// too large even at low resolution, or a write that fails; nothing is left at the output then.
QString convert_pdf_to_image_pdf(const QString& pdf_file, const std::optional<QString>& output_pdf = std::nullopt,
                                 int dpi = 150, int quality = 60, const pdf_steps::StepLog& log = {});

// Page `page` of an open PDF drawn at `pixels` with its annotations on white paper (the renderer
// leaves the paper transparent); a null image when the page cannot be drawn or its picture
// cannot be allocated. With `part` (pixels of the page so drawn) only that part is drawn.
QImage render_page_on_white(QPdfDocument& document, int page, const QSize& pixels, const QRect& part = {});

}  // namespace image_pdf
