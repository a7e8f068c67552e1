#pragma once
#include <QColor>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

#include "pdf/drawing/pdf_fonts.h"

class QPainter;
class QPaintDevice;
class QPdfWriter;
class QTextLayout;

// The grid on which the built-in contract and quotation are drawn straight into a PDF, in the
// look of their workbooks printed with fit-to-page: rows of eight cells with merges inside a row,
// a style per cell, fixed or automatic row heights and one ruled band. The grid is drawn from a
// fixed top-left anchor, at one scale for both directions (never enlarged, never below
// MIN_SCALE). A grid that does not fit the page's available area even at MIN_SCALE is never cut:
// it is drawn at the scale the page width allows and goes on over further pages, the marked
// header row repeated where the ruled band continues, with page numbers at the foot.
//
//   pdf_grid::Doc doc(pdf_grid::CONTRACT_COLS);
//   doc.span(doc.add({"购销合同", "", "", "", "", "", "", ""}, 45, "title"), 0, 7);
//   const pdf_grid::Drawn drawn = doc.draw(painter);   // painter on a 72 dpi PDF device
//
// Positions are PDF points from the bottom-left corner of the exact A4 page (as in the finished
// file); the painter draws in points from its device's top-left corner (the program's PDF canvas
// or a QPdfWriter, at 72 dpi with no page margins).
namespace pdf_grid {

inline constexpr double PAGE_W = 210.0 / 25.4 * 72.0;   // A4 portrait, about 595.2756
inline constexpr double PAGE_H = 297.0 / 25.4 * 72.0;   // about 841.8898
// The page height Qt's PDF writer lays an A4 page out in (whole points); the grid's painter
// coordinates start at its top.
inline constexpr double ROUNDED_PAGE_H = 842.0;
inline constexpr double ANCHOR_X = 53.8;     // left edge of the drawn grid
inline constexpr double ANCHOR_TOP = 72.4;   // top edge of the drawn grid below the page top
inline constexpr double MARGIN_X = 58.9;     // margins that size the available area only
inline constexpr double MARGIN_Y = 81.1;
inline constexpr double AVAIL_W = PAGE_W - 2 * MARGIN_X;
inline constexpr double AVAIL_H = PAGE_H - 2 * MARGIN_Y;
inline constexpr double CHAR_PT = 5.8;       // points per unit of column width
// Below this scale the 12 pt line text would print under about 8.2 pt from ascent to descent
// (the body face's line box is about 1.16 em), too small to read on paper: a grid that needs
// less goes on to a second page instead. A contract of up to ten lines (0.60) stays on one page.
inline constexpr double MIN_SCALE = 0.59;
inline constexpr double CELL_PADDING = 4.0;
inline constexpr double GRID_LINE = 0.5;
inline constexpr double OUTLINE_LINE = 0.8;
inline constexpr int COLUMNS = 8;

using ColumnWidths = std::array<double, COLUMNS>;   // in units of CHAR_PT
inline constexpr ColumnWidths CONTRACT_COLS{15, 24, 25, 15, 10, 15, 15, 10};
inline constexpr ColumnWidths QUOTE_COLS{16, 30, 18, 8, 15, 12, 15, 10};

// Sets a writer up as the grid expects it: A4 portrait, 72 dpi (one unit is one point), no margins.
void prepare_a4_writer(QPdfWriter& writer);

// The painter's y for a height `pdf_y` above the page's bottom edge. QPdfWriter rounds the page
// to whole points (842 for A4) and measures from the top; the finished file gets the exact A4
// box with the same bottom edge, so positions are converted from the bottom.
double device_y(const QPainter& painter, double pdf_y);

// One cell as it is drawn: its text, the named style and what that style resolves to.
struct Paragraph {
    QString text;
    QString style_name;   // the name asked for; unknown names draw as "normal"
    pdf_fonts::ParaStyle style;
    bool bold = false;    // drawn with the bold role
    std::optional<QColor> color;   // none: black
};

// One drawn cell of a laid-out row: a single cell or a merged range.
struct CellBox {
    int col_start = 0;
    int col_end = 0;
    double x = 0;       // natural points from the grid's left edge
    double width = 0;
    Paragraph para;
    std::shared_ptr<QTextLayout> layout;   // null for an empty cell
    double content_height = 0;   // lines × leading
    // A figure stays on one line, shrunk into the cell (a5_kit::fit_figure) and, when even the
    // smallest size is too wide, narrowed sideways by this factor.
    double x_scale = 1.0;
};

struct RowBox {
    double height = 0;   // natural points
    bool blank = true;   // every cell empty
    QList<CellBox> cells;
};

// The grid laid out at its natural size (scale 1).
struct Table {
    QList<double> col_widths;   // points
    QList<RowBox> rows;
    double width() const;
    double height() const;
};

// The rows one page shows: [first, end), after the repeated header row when `header` is set;
// `foot_gap` natural points of space stand before the grid's foot row when this page holds it.
struct PageRows {
    int first = 0;
    int end = 0;
    bool header = false;
    double foot_gap = 0;
    bool operator==(const PageRows&) const = default;
};

struct Drawn {
    double scale = 1.0;
    QList<PageRows> pages;
};

struct Doc {
    struct Span {
        int col_start = 0;
        int col_end = 0;
        int row = 0;
    };
    struct Group {
        int first = 0;
        int last = 0;
    };

    ColumnWidths cols{};
    QList<QStringList> rows;
    QList<Span> spans;                         // in recording order
    QHash<int, double> row_heights;            // fixed heights; absent: automatic
    QHash<QPair<int, int>, QString> cell_styles;   // (row, column) → style; absent: "normal"
    QSet<int> boxed_rows;
    std::optional<QColor> title_color;         // colour of "title" cells; none: black
    pdf_fonts::FontPair fonts;                 // body and bold registration names
    int header_row = -1;                       // repeated where the ruled band goes on a new page
    int foot_row = -1;                         // from here on the rows stand at the last page's foot
    QList<Group> keep_groups;                  // row blocks never split over two pages

    // An empty grid; registers the PDF fonts (the first grid of a process loads them).
    explicit Doc(const ColumnWidths& col_widths);

    // Appends a row of exactly eight cells and returns its index. `height` fixes the row's
    // height in points (none: as tall as its content); a non-empty `style` is set on all eight
    // cells. Raises UserError "行需要 8 列，实际 N" for any other count; the grid is unchanged.
    // A fixed height is kept for text that fits it; a cell whose wrapped text is taller makes
    // the row grow to hold it, so long product names are never drawn over their neighbours.
    int add(const QStringList& cells, std::optional<double> height = std::nullopt, const QString& style = {});
    // Merges columns col_start..col_end of one row: the first cell's text and style show over
    // the whole range, and its text wraps to that width. A cell that holds a figure (an amount,
    // a price, a quantity: a5_kit::is_figure_text) never wraps: it stands whole on one line,
    // shrunk into its cell as the A5 documents shrink theirs.
    void span(int row, int col_start, int col_end);
    // Marks a row for ruling: every row from the first to the last marked one is ruled.
    void boxed(int row);
    // Repeats this row at the top of a page on which the ruled band continues.
    void repeat_header(int row);
    // Keeps rows first..last on one page when the grid needs more than one.
    void keep_together(int first, int last);
    // When the grid needs more than one page, this row and all below it stand at the foot of the
    // last page's available area, as a one-page grid that fills the area has them (a signature
    // block then lies where the seal is stamped).
    void stand_at_foot(int row);

    // The paragraph of one cell: its style entry (else "normal") resolved through the style table.
    Paragraph cell(int row, int col) const;
    // Lays the grid out at its natural size, measuring text on `device`.
    Table build_table(const QPaintDevice* device) const;
    // The scale and the rows of each page for a laid-out table. A row taller than a whole page
    // could only be drawn cut: UserError "表格中有一行内容太多，一页纸放不下".
    Drawn plan(const Table& table) const;
    // Draws the grid on the painter's current page (and on further pages the painter's device,
    // the PDF canvas or a QPdfWriter, adds). Leaves the painter's state as it found it.
    Drawn draw(QPainter& painter) const;
};

// Splits a laid-out table into pages of at most `page_height` natural points: rows stay whole,
// a keep group moves to the next page as one block, blank rows outside the ruled band are not
// carried to the top of a page, and the header row is repeated where the band goes on.
QList<PageRows> paginate(const Table& table, double page_height, int header_row, int band_first,
                         int band_last, const QList<Doc::Group>& keep_groups);

// The page number line drawn at the foot of each page of a document of several pages.
QString page_number_text(int page, int pages);

}  // namespace pdf_grid
