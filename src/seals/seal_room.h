#pragma once
#include <QFont>
#include <QImage>
#include <QMap>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>

#include "seals/seal_layout.h"

// Where the seal and its caption find room on a document page without covering what is printed
// there: what a rendered page shows, where the caption over a seal goes, and which seal position
// placed by hand on an earlier document may come back on this one. Coordinates are PDF points
// with the origin at the bottom-left corner of the page, as in seal_layout; a box is a QRectF
// whose x() and y() are its lower-left corner.
//
//   const seal_room::PageInk ink = seal_room::PageInk::of(pdf, page);
//   const QPointF at = seal_room::caption_baseline(ink, seal_box, {width, ascent, descent});
//
// Rendering runs PDFium on the calling thread (the document worker); a page that cannot be drawn
// counts as fully printed, so nothing is ever placed on it by guess.
namespace seal_room {

// Pixels per point at which a page is looked at: enough to see a hairline rule.
inline constexpr double INK_SCALE = 2.0;

// What is printed on one page, or on the part of it looked at, as a picture to look for blank
// paper on.
class PageInk {
public:
    PageInk() = default;
    // Page `index` (from 0) of the PDF at `path`, only `area` of it when given (the rest of the
    // page then counts as printed); an empty PageInk when it cannot be drawn.
    static PageInk of(const QString& path, int index, const std::optional<QRectF>& area = std::nullopt);
    // `picture`, the page drawn at `pixels_per_point` on white, the page being `page` points; or
    // the part of that drawing whose top-left pixel is `origin`.
    PageInk(const QImage& picture, const QSizeF& page, double pixels_per_point, const QPoint& origin = {});

    bool is_null() const { return image_.isNull(); }
    QSizeF page() const { return page_; }
    // True when `box` lies on the part of the page looked at and nothing is printed inside it.
    // Always false for an empty PageInk.
    bool blank(const QRectF& box) const;

private:
    QImage image_;
    QSizeF page_;
    double scale_ = INK_SCALE;
    QPoint origin_;
};

// The measures of a caption's text as it will be drawn: its advance and how far it reaches above
// and below its baseline.
struct CaptionSize {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};

// The caption's type: the documents' body font at 12 pt; and a text's measures in it, in points.
inline constexpr double CAPTION_SIZE_PT = 12.0;
QFont caption_font();
CaptionSize measure_caption(const QString& text);

// Where the caption over the seal box `seal` goes: the left end of its baseline. The first of
// these places whose text box lies on the page, clear of the seal and on blank paper: centred
// 20 pt above the seal's top edge (no higher than 14 pt below the page top), centred just above
// the seal, centred just below it, beside it on the left, beside it on the right. When none is
// free, the caption goes inside the seal's box, centred, where the seal is pressed over it: it
// never covers text or rules of its own.
QPointF caption_baseline(const PageInk& ink, const QRectF& seal, const CaptionSize& caption);
// The text box of a caption whose baseline starts at `baseline`.
QRectF caption_box(const QPointF& baseline, const CaptionSize& caption);
// The part of a page of `page_height` points that caption_baseline looks at for this seal and
// caption: what PageInk::of needs to draw.
QRectF caption_area(const QRectF& seal, const CaptionSize& caption, double page_height);

// The name of a document's layout for remembering a seal placed by hand: the document type
// ("contract", "quote"), how it is laid out ("builtin", or "template:" and the template's id)
// and its page count. Two documents of one name put their signature block in the same place.
QString layout_key(const QString& doc_type, const QString& layout, int page_count);
// Pages of a PDF as PDFium counts them; 0 when it cannot be read.
int page_count(const QString& pdf);

// The seal centre a new document takes from the placements remembered on earlier ones: the one
// placed on the document's own layout; else `latest` when the seal there (placed as `placement`
// says, `picture` pixels) covers only blank paper on every page it is stamped on; else none.
std::optional<QPointF> remembered_center(const QString& pdf, const QString& layout,
                                         const QMap<QString, QPointF>& by_layout,
                                         const std::optional<QPointF>& latest,
                                         const seal_layout::SealPlacement& placement, const QSize& picture);

}  // namespace seal_room
