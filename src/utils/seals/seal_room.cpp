#include "utils/seals/seal_room.h"

#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QPdfDocument>
#include <algorithm>
#include <cmath>

#include "utils/errors.h"
#include "utils/pdf/image_pdf.h"
#include "utils/pdf/pdf_fonts.h"
#include "utils/seals/image_guard.h"

Q_LOGGING_CATEGORY(lcSealRoom, "seal_room")

namespace seal_room {
namespace {

// A pixel counts as printed when one of its channels is clearly below paper white: text, rules
// and coloured marks do, a faint tint or the soft edge of a glyph does not.
constexpr int INK_LEVEL = 200;
// Room kept around a caption: to the ink it must not touch, and to the page edge.
constexpr double CAPTION_PAD = 2.0;
// The classic place: the baseline 20 pt above the seal's top edge, at most this close to the top.
constexpr double CLASSIC_GAP = 20.0;
constexpr double TOP_ROOM = 14.0;
// Between the caption and the seal when it sits right beside it.
constexpr double NEAR_GAP = 3.0;
constexpr double SIDE_GAP = 6.0;

bool printed(QRgb pixel) { return std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < INK_LEVEL; }

// Boxes hold PDF points with y growing upward: y() is the bottom edge, y() + height() the top.
bool on_page(const QRectF& box, const QSizeF& page, double margin)
{
    return box.x() >= margin && box.y() >= margin && box.x() + box.width() <= page.width() - margin
           && box.y() + box.height() <= page.height() - margin;
}

}  // namespace

PageInk::PageInk(const QImage& picture, const QSizeF& page, double pixels_per_point)
    : image_(picture.convertToFormat(QImage::Format_RGB32)), page_(page), scale_(pixels_per_point)
{
}

PageInk PageInk::of(const QString& path, int index)
{
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None) {
        qCWarning(lcSealRoom) << "page not readable for the caption:" << path;
        return {};
    }
    PageInk ink;
    if (index >= 0 && index < document.pageCount()) {
        const QSizeF points = document.pagePointSize(index);
        const QSize pixels(int(std::ceil(points.width() * INK_SCALE)), int(std::ceil(points.height() * INK_SCALE)));
        if (points.width() > 0 && points.height() > 0 && image_guard::pixels_allowed(pixels.width(), pixels.height())) {
            const QImage picture = image_pdf::render_page_on_white(document, index, pixels);
            if (!picture.isNull())
                ink = PageInk(picture, points, INK_SCALE);
        }
    }
    document.close();
    return ink;
}

bool PageInk::blank(const QRectF& box) const
{
    if (image_.isNull() || !on_page(box, page_, 0.0))
        return false;
    // PDF points from the bottom left to pixel rows from the top.
    const int left = std::max(0, int(std::floor(box.x() * scale_)));
    const int right = std::min(image_.width(), int(std::ceil((box.x() + box.width()) * scale_)));
    const int top = std::max(0, int(std::floor((page_.height() - box.y() - box.height()) * scale_)));
    const int bottom = std::min(image_.height(), int(std::ceil((page_.height() - box.y()) * scale_)));
    for (int y = top; y < bottom; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
        for (int x = left; x < right; ++x)
            if (printed(row[x]))
                return false;
    }
    return true;
}

QFont caption_font() { return pdf_fonts::make_font(pdf_fonts::register_fonts().body, CAPTION_SIZE_PT); }

CaptionSize measure_caption(const QString& text)
{
    // Measured at ten device units a point, as the PDF is drawn, so widths are those printed.
    thread_local const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        const int dots_per_metre = qRound(720 / 0.0254);
        image.setDotsPerMeterX(dots_per_metre);
        image.setDotsPerMeterY(dots_per_metre);
        return image;
    }();
    const QFontMetricsF metrics(caption_font(), &device);
    return {metrics.horizontalAdvance(text) / 10, metrics.ascent() / 10, metrics.descent() / 10};
}

QRectF caption_box(const QPointF& baseline, const CaptionSize& caption)
{
    return QRectF(baseline.x(), baseline.y() - caption.descent, caption.width, caption.ascent + caption.descent);
}

QPointF caption_baseline(const PageInk& ink, const QRectF& seal, const CaptionSize& caption)
{
    const double centred_x = seal.x() + (seal.width() - caption.width) / 2;
    // The baseline that centres the text's height on a given middle line.
    const auto middle_on = [&](double mid) { return mid - (caption.ascent - caption.descent) / 2; };
    const double seal_top = seal.y() + seal.height();
    const QPointF candidates[] = {
        {centred_x, std::min(seal_top + CLASSIC_GAP, ink.page().height() - TOP_ROOM)},
        {centred_x, seal_top + NEAR_GAP + caption.descent},
        {centred_x, seal.y() - NEAR_GAP - caption.ascent},
        {seal.x() - SIDE_GAP - caption.width, middle_on(seal.y() + seal.height() / 2)},
        {seal.x() + seal.width() + SIDE_GAP, middle_on(seal.y() + seal.height() / 2)},
    };
    for (const QPointF& at : candidates) {
        const QRectF text = caption_box(at, caption);
        const QRectF room = text.adjusted(-CAPTION_PAD, -CAPTION_PAD, CAPTION_PAD, CAPTION_PAD);
        if (on_page(text, ink.page(), CAPTION_PAD) && !room.intersects(seal) && ink.blank(room))
            return at;
    }
    return {centred_x, middle_on(seal.y() + seal.height() / 2)};
}

QString layout_key(const QString& doc_type, const QString& layout, int page_count)
{
    return QStringLiteral("%1|%2|%3").arg(doc_type, layout).arg(page_count);
}

int page_count(const QString& pdf)
{
    QPdfDocument document;
    if (document.load(pdf) != QPdfDocument::Error::None)
        return 0;
    const int pages = document.pageCount();
    document.close();
    return std::max(pages, 0);
}

std::optional<QPointF> remembered_center(const QString& pdf, const QString& layout,
                                         const QMap<QString, QPointF>& by_layout,
                                         const std::optional<QPointF>& latest,
                                         const seal_layout::SealPlacement& placement, const QSize& picture)
{
    if (const auto own = by_layout.constFind(layout); own != by_layout.constEnd())
        return *own;
    if (!latest)
        return std::nullopt;
    seal_layout::SealPlacement there = placement;
    there.center = latest;
    const QList<int> pages = seal_layout::resolve_pages(page_count(pdf), there.pages);
    if (pages.isEmpty())
        return std::nullopt;
    try {
        for (int index : pages) {
            const PageInk ink = PageInk::of(pdf, index);
            if (ink.is_null())
                return std::nullopt;
            const seal_layout::SealBox b = seal_layout::compute_seal_box(ink.page().width(), ink.page().height(),
                                                                         picture.width(), picture.height(), there);
            if (!ink.blank(QRectF(b.x, b.y, b.w, b.h)))
                return std::nullopt;
        }
    } catch (const std::exception& e) {
        qCWarning(lcSealRoom).noquote() << "remembered seal place not checked:" << error_message(e);
        return std::nullopt;
    }
    return latest;
}

}  // namespace seal_room
