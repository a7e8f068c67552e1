/*
 * Works out where a seal picture lands on the pages of a document, in page coordinates that start
 * at the bottom left with y growing upward. Settings come from a contract through
 * placement_from_contract, are forced into range by normalized(), and then give a box through
 * compute_seal_box, while resolve_pages turns the page scope into page indexes counted from 0. The
 * gutter functions separately place seal halves near the right edge, one spot per page at varying
 * heights. Nothing here draws or keeps state between calls.
 */
#include "seals/seal_layout.h"

#include <QMetaType>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "base/errors.h"
#include "base/money.h"
#include "records/contract.h"
#include "text/text_util.h"

namespace seal_layout {
namespace {

constexpr double GUTTER_START = 0.2;
constexpr double GUTTER_STEP = 0.08;
constexpr double GUTTER_SPAN = 0.6;

// max(low, min(high, value)) written so that a NaN ends at `high` (every comparison with NaN
// is false), as the settings rules expect.
double clamp_value(double value, double low, double high)
{
    const double m = value < high ? value : high;
    return m > low ? m : low;
}

// Bool is not listed, so a flag is never taken for page 0 or 1.
bool is_integer_type(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool is_real_type(const QVariant& v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}


// One entry of a page list as a page number: integers as they are, reals truncated toward
// zero, integer texts parsed; anything else is skipped.
std::optional<qint64> page_entry(const QVariant& v)
{
    if (is_integer_type(v))
        return v.toLongLong();
    if (is_real_type(v)) {
        const double d = v.toDouble();
        // The limit lies below 2^63 (about 9.22e18), so the cast to qint64 cannot overflow.
        // Truncation makes 1.9 page 1 and -0.5 page 0.
        if (!std::isfinite(d) || std::fabs(d) > 9e18)
            return std::nullopt;
        return static_cast<qint64>(std::trunc(d));
    }
    if (v.typeId() == QMetaType::QString)
        return integer_value(v.toString());
    return std::nullopt;
}

std::optional<double> real_of(const QVariant& v)
{
    if (is_integer_type(v) || is_real_type(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString) {
        // The invalid variant as fallback keeps text that is no number apart from a real 0.
        const QVariant n = to_num(v, QVariant());
        if (n.isValid())
            return n.toDouble();
    }
    return std::nullopt;
}

}  // namespace

SealPlacement SealPlacement::normalized() const
{
    // A NaN width or margin ends at its maximum, an unknown position at right bottom. The page
    // scope is copied unchecked, since only resolve_pages knows the page count.
    SealPlacement out;
    out.position = POSITIONS.contains(position) ? position : POSITION_RIGHT_BOTTOM;
    out.width_ratio = clamp_value(width_ratio, MIN_WIDTH_RATIO, MAX_WIDTH_RATIO);
    out.margin_x_pt = clamp_value(margin_x_pt, MIN_MARGIN_PT, MAX_MARGIN_PT);
    out.margin_y_pt = clamp_value(margin_y_pt, MIN_MARGIN_PT, MAX_MARGIN_PT);
    if (center)
        out.center = QPointF(clamp_value(center->x(), 0.0, 1.0), clamp_value(center->y(), 0.0, 1.0));
    // No upper bound on the gap; only a negative one (or NaN) is raised to 0.
    out.gutter_gap_pt = gutter_gap_pt > 0.0 ? gutter_gap_pt : 0.0;
    out.pages = pages;
    out.text = text;
    out.gutter = gutter;
    return out;
}

bool SealPlacement::operator==(const SealPlacement& other) const
{
    // Margins and widths are compared exactly, but the centre goes through QPointF's own
    // comparison, which tolerates tiny differences.
    return position == other.position && pages == other.pages && margin_x_pt == other.margin_x_pt &&
           margin_y_pt == other.margin_y_pt && width_ratio == other.width_ratio && center == other.center &&
           text == other.text && gutter == other.gutter && gutter_gap_pt == other.gutter_gap_pt;
}

SealBox compute_seal_box(double page_w, double page_h, int img_w, int img_h, const SealPlacement& placement_in)
{
    // Written as a negated test so that a NaN size is refused too.
    if (!(page_w > 0) || !(page_h > 0))
        throw UserError(QStringLiteral("页面尺寸非法: %1x%2").arg(number_text(page_w), number_text(page_h)));
    const SealPlacement placement = placement_in.normalized();
    // A picture with a zero side has no aspect ratio to follow: the seal is square, also when
    // its height is capped at the page below.
    const bool square = img_w <= 0 || img_h <= 0;
    double w = page_w * placement.width_ratio;
    // The multiplication comes first and in double, so no integer division cuts the ratio: w 120
    // with a 300x150 picture gives h 60.
    double h = square ? w : w * img_h / img_w;
    // A tall picture is limited by the page height and narrowed to keep its shape: on a page 100
    // high, w 120 with a 100x200 picture would be 240 high, so it becomes 50x100.
    if (h > page_h) {
        h = page_h;
        w = square ? h : page_h * img_w / img_h;
    }

    double x = 0;
    double y = 0;
    if (placement.center) {
        x = placement.center->x() * page_w - w / 2;
        // The stored centre counts y from the top of the page, hence the flip. On a 600x800 page,
        // centre (0.5, 0.25) with a 120x60 seal gives x 240 and y 570.
        y = (1 - placement.center->y()) * page_h - h / 2;
    } else if (placement.position == POSITION_RIGHT_TOP) {
        x = page_w - w - placement.margin_x_pt;
        y = page_h - h - placement.margin_y_pt;
    } else if (placement.position == POSITION_LEFT_BOTTOM) {
        x = placement.margin_x_pt;
        y = placement.margin_y_pt;
    } else if (placement.position == POSITION_LEFT_TOP) {
        x = placement.margin_x_pt;
        y = page_h - h - placement.margin_y_pt;
    } else if (placement.position == POSITION_CENTER) {
        x = (page_w - w) / 2;
        y = (page_h - h) / 2;
    } else {
        x = page_w - w - placement.margin_x_pt;
        y = placement.margin_y_pt;
    }
    // Last step for every branch: a large margin or a centre near an edge shifts the seal back
    // onto the page instead of cutting it off.
    x = clamp_value(x, 0.0, std::max(0.0, page_w - w));
    y = clamp_value(y, 0.0, std::max(0.0, page_h - h));
    return {x, y, w, h};
}

QList<int> resolve_pages(int total_pages, const QVariant& scope)
{
    if (total_pages <= 0)
        return {};
    const int last = total_pages - 1;
    if (scope.typeId() == QMetaType::QString) {
        const QString word = strip_ws(scope.toString()).toLower();
        if (word == PAGES_ALL) {
            QList<int> all;
            for (int i = 0; i < total_pages; ++i)
                all << i;
            return all;
        }
        if (word == PAGES_FIRST)
            return {0};
        // Any other text means the last page, digits such as "2" included; placement_from_contract
        // therefore turns digits into an integer first.
        return {last};
    }
    if (is_integer_type(scope)) {
        const qint64 n = scope.toLongLong();
        // A page number outside the document selects nothing, rather than falling back to the last
        // page.
        return n >= 0 && n < total_pages ? QList<int>{int(n)} : QList<int>{};
    }
    if (scope.typeId() == QMetaType::QVariantList || scope.typeId() == QMetaType::QStringList) {
        // The set drops duplicates and sorts: with 3 pages, the integers 2, 0, 2, 9 give 0 and 2.
        std::set<int> taken;
        for (const QVariant& entry : scope.toList()) {
            const auto n = page_entry(entry);
            if (n && *n >= 0 && *n < total_pages)
                taken.insert(int(*n));
        }
        return QList<int>(taken.begin(), taken.end());
    }
    return {last};
}

double gutter_offset_ratio(int index)
{
    // Heights climb by 0.08 from 0.2 and wrap before 0.8: index 7 gives 0.76, index 8 gives 0.24
    // (0.64 less 0.6, plus 0.2). A negative index counts as 0.
    return GUTTER_START + std::fmod(std::max(0, index) * GUTTER_STEP, GUTTER_SPAN);
}

QPointF gutter_position(double page_w, double page_h, double half_w, double half_h, int index, double gap_pt)
{
    // Halves larger than the page are cut to its size, so the positions below stay on the page.
    half_w = std::min(half_w, page_w);
    half_h = std::min(half_h, page_h);
    const double x = std::max(0.0, page_w - half_w - std::max(0.0, gap_pt));
    // The ratio marks the middle of the half, measured from the bottom. On a 600x800 page, a
    // 50x100 half at index 0 with gap 10 lands at x 540, y 110.
    const double y = clamp_value(gutter_offset_ratio(index) * page_h - half_h / 2.0, 0.0,
                                 std::max(0.0, page_h - half_h));
    return {x, y};
}

QList<GutterPlacement> gutter_placements(double page_w, double page_h, double half_w, double half_h,
                                         int total_pages, double gap_pt)
{
    QList<GutterPlacement> out;
    for (int i = 0; i < total_pages; ++i) {
        const QPointF p = gutter_position(page_w, page_h, half_w, half_h, i, gap_pt);
        out.append({i, p.x(), p.y()});
    }
    return out;
}

SealPlacement placement_from_contract(const Contract& contract)
{
    SealPlacement placement;
    placement.position = contract.seal_position.value_or(POSITION_RIGHT_BOTTOM);
    // A page scope of digits is the one page the user placed the seal on (counted from 0).
    bool one_page = false;
    const int page = contract.seal_pages ? contract.seal_pages->toInt(&one_page) : 0;
    // toInt also accepts signs, so "+3" and "-1" are turned down here and stay text, which
    // resolve_pages reads as the last page. The contract's scope is dereferenced only after
    // one_page proved it has a value.
    one_page = one_page && page >= 0 && !contract.seal_pages->startsWith(u'+');
    placement.pages = one_page ? QVariant(page) : contract.seal_pages ? QVariant(*contract.seal_pages) : QVariant(PAGES_LAST);
    placement.margin_x_pt = contract.seal_margin_x_pt.value_or(DEFAULT_MARGIN_PT);
    placement.margin_y_pt = contract.seal_margin_y_pt.value_or(DEFAULT_MARGIN_PT);
    placement.width_ratio = contract.seal_width_ratio.value_or(DEFAULT_WIDTH_RATIO);
    placement.center = contract.seal_center;
    placement.text = contract.seal_text;
    placement.gutter = contract.seal_gutter.value_or(false);
    // The gutter gap is not taken from the contract and keeps the default of SealPlacement.
    return placement.normalized();
}

std::optional<QPointF> read_center(const QVariant& value)
{
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QPointF || value.typeId() == QMetaType::QPoint)
        return value.toPointF();
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    // Entries after the second are ignored. Coordinates are not limited to 0..1 here; normalized()
    // does that.
    const QVariantList list = value.toList();
    if (list.size() < 2)
        return std::nullopt;
    const auto cx = real_of(list.at(0));
    const auto cy = real_of(list.at(1));
    // One unreadable coordinate discards the whole centre, so the named position applies instead
    // of a half-known point.
    if (!cx || !cy)
        return std::nullopt;
    return QPointF(*cx, *cy);
}

}  // namespace seal_layout
