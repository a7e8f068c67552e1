#pragma once
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

struct Contract;

// Where the company seal goes on a document page, how large it prints, on which pages it is
// stamped and where the riding-seam half seals go. Pure geometry: no file, no drawing, no
// state. Everything returned is in PDF points with the origin at the bottom-left corner of the
// page and y growing upward; a centre chosen on screen is a normalised point (0..1 of the page
// width and height, origin at the top left) and becomes PDF coordinates only in
// compute_seal_box. Page numbers are 0-based.
//
//   const SealPlacement placement = seal_layout::placement_from_contract(contract);
//   for (int page : seal_layout::resolve_pages(count, placement.pages))
//       const auto box = seal_layout::compute_seal_box(w, h, img_w, img_h, placement);
namespace seal_layout {

inline const QString POSITION_RIGHT_BOTTOM = QStringLiteral("right-bottom");
inline const QString POSITION_RIGHT_TOP = QStringLiteral("right-top");
inline const QString POSITION_LEFT_BOTTOM = QStringLiteral("left-bottom");
inline const QString POSITION_LEFT_TOP = QStringLiteral("left-top");
inline const QString POSITION_CENTER = QStringLiteral("center");
// The valid position words and their labels, in the order the choices are offered.
inline const QStringList POSITIONS = {POSITION_RIGHT_BOTTOM, POSITION_RIGHT_TOP, POSITION_LEFT_BOTTOM,
                                      POSITION_LEFT_TOP, POSITION_CENTER};
inline const QStringList POSITION_LABELS = {QStringLiteral("右下角"), QStringLiteral("右上角"),
                                            QStringLiteral("左下角"), QStringLiteral("左上角"),
                                            QStringLiteral("居中")};

inline const QString PAGES_LAST = QStringLiteral("last");    // the signature page
inline const QString PAGES_ALL = QStringLiteral("all");
inline const QString PAGES_FIRST = QStringLiteral("first");
inline const QStringList PAGE_SCOPES = {PAGES_LAST, PAGES_ALL, PAGES_FIRST};
inline const QStringList PAGE_SCOPE_LABELS = {QStringLiteral("仅落款页"), QStringLiteral("全部页"),
                                              QStringLiteral("仅首页")};

inline constexpr double DEFAULT_MARGIN_PT = 80.0;
// One fifth of the page width: 119.056 pt (42 mm) on an A4 page 595.28 pt wide.
inline constexpr double DEFAULT_WIDTH_RATIO = 0.2;
inline constexpr double MIN_MARGIN_PT = 0.0;
inline constexpr double MAX_MARGIN_PT = 300.0;
inline constexpr double MIN_WIDTH_RATIO = 0.05;
inline constexpr double MAX_WIDTH_RATIO = 0.6;
inline constexpr double DEFAULT_GUTTER_GAP_PT = 6.0;

// How one document is stamped. Holds no file path: the picture is looked up separately, so a
// preview can try positions on the same record again and again. A record may hold
// out-of-range values (from input controls, settings, older contracts); normalized() brings
// them into range in one place.
struct SealPlacement {
    QString position = POSITION_RIGHT_BOTTOM;
    // A page scope: a word ("last", "all", "first", any other text meaning "last"), a single
    // page number (an integer QVariant) or a sequence of page numbers (a QVariantList whose
    // entries are integers, reals or texts). See resolve_pages.
    QVariant pages = PAGES_LAST;
    double margin_x_pt = DEFAULT_MARGIN_PT;   // from the side named by the position
    double margin_y_pt = DEFAULT_MARGIN_PT;
    double width_ratio = DEFAULT_WIDTH_RATIO;  // printed width as a share of the page width
    // Seal centre as shares of the page width and height from the top-left corner; when set it
    // alone decides the placement (position and margins are not used).
    std::optional<QPointF> center{};
    std::optional<QString> text{};             // caption printed above the seal
    bool gutter = false;                       // riding-seam half seals on every page
    double gutter_gap_pt = DEFAULT_GUTTER_GAP_PT;

    // A copy with every value in range: an unknown position becomes "right-bottom" (exact
    // match only), the width share is held to 0.05..0.6, both margins to 0..300, each centre
    // coordinate to 0..1, the gap to at least 0. A NaN ends at the upper bound.
    SealPlacement normalized() const;
    bool operator==(const SealPlacement& other) const;
};

struct SealBox {
    double x = 0;   // lower-left corner
    double y = 0;
    double w = 0;
    double h = 0;
};

// The seal rectangle on a page of page_w × page_h points for a picture of img_w × img_h pixels
// (only its aspect ratio counts; a zero side gives a square). The placement is normalised first; the
// box always lies inside the page. Raises UserError "页面尺寸非法: <w>x<h>" for a page side ≤ 0.
SealBox compute_seal_box(double page_w, double page_h, int img_w, int img_h, const SealPlacement& placement);

// The 0-based pages a scope selects, ascending, without repeats; out-of-range numbers are
// dropped. Never fails: an unknown word, an invalid QVariant or a lone real give the last page,
// a single number out of range gives none, unreadable entries of a sequence are skipped.
QList<int> resolve_pages(int total_pages, const QVariant& scope);

// Height of the centre of page `index`'s half seal as a share of the page height: 0.2 for the
// first page, 0.08 more per page, starting again after a span of 0.6 (a negative index counts
// as 0).
double gutter_offset_ratio(int index);

// Lower-left corner of page `index`'s half seal of half_w × half_h points (each first cut down
// to the page): its right side gap_pt (at least 0) inside the right edge, its centre at the
// page's gutter ratio, kept on the page.
QPointF gutter_position(double page_w, double page_h, double half_w, double half_h, int index,
                        double gap_pt = DEFAULT_GUTTER_GAP_PT);

struct GutterPlacement {
    int index = 0;
    double x = 0;
    double y = 0;   // bottom
};
// One placement per page of a document whose pages share one size, in page order, the last
// page included; none for total_pages ≤ 0.
QList<GutterPlacement> gutter_placements(double page_w, double page_h, double half_w, double half_h,
                                         int total_pages, double gap_pt = DEFAULT_GUTTER_GAP_PT);

// The normalised placement of a contract's seal options; an option the contract does not carry
// takes its default (right-bottom, last page, margins 80, width 0.2, no centre, no text, no
// riding seam). The gap always keeps its default. A page scope of decimal digits ("0", "2") is
// that one page, as the seal preview leaves it when the seal was placed on a page of its own.
SealPlacement placement_from_contract(const Contract& contract);

// A stored centre (a list or pair of at least two numbers, or number texts; further entries
// ignored) as a point; none when it has fewer than two entries or one of them is no number.
std::optional<QPointF> read_center(const QVariant& value);

}  // namespace seal_layout
