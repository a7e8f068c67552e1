#include "seals/seal_room.h"

#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QPdfDocument>
#include <algorithm>
#include <array>
#include <cmath>

#include "base/errors.h"
#include "base/image_guard.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/steps/image_pdf.h"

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

// The pixels of a page drawn at `scale` that cover `box` (PDF points from the bottom left; pixel
// rows run down from the top).
QRect pixel_rect(const QRectF& box, double page_height, double scale)
{
    const int left = int(std::floor(box.x() * scale));
    const int right = int(std::ceil((box.x() + box.width()) * scale));
    const int top = int(std::floor((page_height - box.y() - box.height()) * scale));
    const int bottom = int(std::ceil((page_height - box.y()) * scale));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

}  // namespace

PageInk::PageInk(const QImage& picture, const QSizeF& page, double pixels_per_point, const QPoint& origin)
    : image_(picture.convertToFormat(QImage::Format_RGB32)), page_(page), scale_(pixels_per_point), origin_(origin)
{
}

PageInk PageInk::of(const QString& path, int index, const std::optional<QRectF>& area)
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
        // Only the part looked at is drawn: a whole page costs several times as long.
        QRect part(QPoint(0, 0), pixels);
        if (area)
            part &= pixel_rect(*area, points.height(), INK_SCALE);
        if (points.width() > 0 && points.height() > 0 && !part.isEmpty()
            && image_guard::pixels_allowed(part.width(), part.height())) {
            const QImage picture = image_pdf::render_page_on_white(document, index, pixels, area ? part : QRect());
            if (!picture.isNull())
                ink = PageInk(picture, points, INK_SCALE, part.topLeft());
        }
    }
    document.close();
    return ink;
}

bool PageInk::blank(const QRectF& box) const
{
    if (image_.isNull() || !on_page(box, page_, 0.0))
        return false;
    const QRect pixels = pixel_rect(box, page_.height(), scale_).translated(-origin_);
    if (!image_.rect().contains(pixels))
        return false;   // outside the part looked at: not known to be blank
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
        for (int x = pixels.left(); x <= pixels.right(); ++x)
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

namespace {

// The baselines caption_baseline tries, in order; the last one, inside the seal, always serves.
std::array<QPointF, 6> caption_places(const QRectF& seal, const CaptionSize& caption, double page_height)
{
    const double centred_x = seal.x() + (seal.width() - caption.width) / 2;
    // The baseline that centres the text's height on the seal's middle line.
    const double level = seal.y() + seal.height() / 2 - (caption.ascent - caption.descent) / 2;
    const double seal_top = seal.y() + seal.height();
    return {{
        {centred_x, std::min(seal_top + CLASSIC_GAP, page_height - TOP_ROOM)},
        {centred_x, seal_top + NEAR_GAP + caption.descent},
        {centred_x, seal.y() - NEAR_GAP - caption.ascent},
        {seal.x() - SIDE_GAP - caption.width, level},
        {seal.x() + seal.width() + SIDE_GAP, level},
        {centred_x, level},
    }};
}

QRectF padded(const QRectF& box) { return box.adjusted(-CAPTION_PAD, -CAPTION_PAD, CAPTION_PAD, CAPTION_PAD); }

}  // namespace

QPointF caption_baseline(const PageInk& ink, const QRectF& seal, const CaptionSize& caption)
{
    const std::array<QPointF, 6> places = caption_places(seal, caption, ink.page().height());
    for (std::size_t i = 0; i + 1 < places.size(); ++i) {
        const QRectF text = caption_box(places[i], caption);
        if (on_page(text, ink.page(), CAPTION_PAD) && !padded(text).intersects(seal) && ink.blank(padded(text)))
            return places[i];
    }
    return places.back();
}

QRectF caption_area(const QRectF& seal, const CaptionSize& caption, double page_height)
{
    QRectF area = seal;
    for (const QPointF& at : caption_places(seal, caption, page_height))
        area |= padded(caption_box(at, caption));
    return area;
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
    QPdfDocument document;
    if (document.load(pdf) != QPdfDocument::Error::None)
        return std::nullopt;
    const QList<int> pages = seal_layout::resolve_pages(document.pageCount(), there.pages);
    if (pages.isEmpty())
        return std::nullopt;
    try {
        for (int index : pages) {
            const QSizeF page = document.pagePointSize(index);
            const seal_layout::SealBox b = seal_layout::compute_seal_box(page.width(), page.height(), picture.width(),
                                                                         picture.height(), there);
            const QRectF box(b.x, b.y, b.w, b.h);
            if (!PageInk::of(pdf, index, box).blank(box))
                return std::nullopt;
        }
    } catch (const std::exception& e) {
        qCWarning(lcSealRoom).noquote() << "remembered seal place not checked:" << error_message(e);
        return std::nullopt;
    }
    return latest;
}

}  // namespace seal_room
