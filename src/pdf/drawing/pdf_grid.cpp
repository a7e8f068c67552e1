/*
 * Lays out a grid of text cells in points, divides its rows among pages and paints them. Callers
 * record rows, merges, ruled rows and page-break wishes on a Doc, and draw then runs three steps.
 * build_table measures every cell for the painter's device, plan picks one scale for the whole
 * grid and the row range of each page, and draw_page_rows paints each range in unscaled grid
 * points under that scale. Planning ends before painting starts, so a row too tall for a page
 * raises an error while the page is still untouched. None of these steps changes the Doc.
 */
#include "pdf/drawing/pdf_grid.h"

#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <numeric>

#include "base/errors.h"
#include "pdf/drawing/a5_kit.h"
#include "pdf/drawing/pdf_canvas.h"

Q_LOGGING_CATEGORY(lcPdfGrid, "pdf_grid")

namespace pdf_grid {
namespace {

// Room for rounding when a height is compared with the page.
constexpr double FIT_SLACK = 1e-6;
constexpr double PAGE_NUMBER_SIZE = 8.0;

struct StyleDef {
    bool bold;
    double size;
    Qt::Alignment align;
};

StyleDef style_def(const QString& name)
{
    static const QHash<QString, StyleDef> table{
        {QStringLiteral("title"), {true, 22, Qt::AlignHCenter}},
        {QStringLiteral("header"), {true, 12, Qt::AlignHCenter}},
        {QStringLiteral("bold"), {true, 12, Qt::AlignLeft}},
        {QStringLiteral("bold-center"), {true, 12, Qt::AlignHCenter}},
        {QStringLiteral("bold-right"), {true, 12, Qt::AlignRight}},
        {QStringLiteral("small"), {false, 11, Qt::AlignLeft}},
        {QStringLiteral("right"), {false, 12, Qt::AlignRight}},
        {QStringLiteral("center"), {false, 12, Qt::AlignHCenter}},
    };
    // Names not in the table, "normal" among them, get the plain 12 point left-aligned style.
    return table.value(name, StyleDef{false, 12, Qt::AlignLeft});
}

// A line feed in a cell starts a new line; the layout engine wants the Unicode line separator.
QString layout_text(const QString& text)
{
    QString out = text;
    // The pair must go first: replaced one by one, its two characters would give two line breaks,
    // and "a\r\nb" would take three lines instead of two.
    out.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    out.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return out;
}

// Sets the box's layout, content height and, for a figure, its horizontal scale. An empty cell
// keeps a null layout, which draw_page_rows skips.
void lay_out_cell(CellBox& box, const pdf_fonts::FontPair& fonts, const QPaintDevice* device)
{
    if (box.para.text.isEmpty())
        return;
    const pdf_fonts::ParaStyle& style = box.para.style;
    // Never below 1 point, so a column narrower than its padding still gives the layout a positive
    // width.
    const double line_width = std::max(1.0, box.width - 2 * CELL_PADDING);
    const bool figure = a5_kit::is_figure_text(box.para.text);
    double size = style.size;
    if (figure) {
        // The fit may change the size and squeeze the text sideways, but the leading stays that of
        // the style, so a fitted figure does not alter the height of its row.
        const a5_kit::FigureFit fitted =
            a5_kit::fit_figure(box.para.text.trimmed(), line_width, box.para.bold ? fonts.bold : fonts.body, style.size);
        size = fitted.size;
        box.x_scale = fitted.x_scale;
    }
    const QFont font = pdf_fonts::role_font(fonts, box.para.bold, size);
    // Measured against the device that will be painted on, so the line breaks and widths found
    // here hold when the layout is drawn.
    auto layout = std::make_shared<QTextLayout>(layout_text(figure ? box.para.text.trimmed() : box.para.text), font,
                                                const_cast<QPaintDevice*>(device));
    QTextOption option;
    // Chinese breaks between characters; a long code with no break opportunity breaks anywhere.
    // A figure is one run on one line.
    option.setWrapMode(figure ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(style.align);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    int lines = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // draw_page_rows later scales the painter by x_scale, so the line is made wider by the
        // same factor: 60 points at 0.8 are laid out as 75 and shrink back to 60. Without this,
        // right-aligned and centred figures would miss their place in the cell.
        line.setLineWidth(line_width / box.x_scale);
        // Each line sits in the middle of its leading.
        line.setPosition(QPointF(0, lines * style.leading + (style.leading - line.height()) / 2));
        ++lines;
    }
    layout->endLayout();
    box.layout = std::move(layout);
    // Counted in leadings, not in font heights, so two lines of a 12 point style take 30 points
    // whatever face is used.
    box.content_height = lines * style.leading;
}

// An inclusive range of ruled rows; first = -1 means there is none, and contains is then false for
// every row.
struct Band {
    int first = -1;
    int last = -1;
    bool contains(int row) const { return first >= 0 && row >= first && row <= last; }
};

// Only the lowest and highest boxed rows count: boxing rows 3 and 7 rules rows 4 to 6 as well.
Band band_of(const QSet<int>& boxed)
{
    if (boxed.isEmpty())
        return {};
    return {*std::min_element(boxed.begin(), boxed.end()), *std::max_element(boxed.begin(), boxed.end())};
}

// Draws the rows of one page from the painter's origin (the grid's top-left corner), with `gap`
// points of space before row `gap_row`.
void draw_page_rows(QPainter& painter, const Table& table, const QList<int>& rows, const Band& band, int gap_row,
                    double gap)
{
    const double grid_width = table.width();
    double y = 0;
    // Negative until the first ruled row of this page is met; y itself starts at 0 and only grows.
    double band_top = -1;
    double band_bottom = -1;
    QList<QPair<double, int>> band_rows;   // top of each ruled row and its index
    for (int r : rows) {
        if (r == gap_row)
            y += gap;
        const RowBox& row = table.rows.at(r);
        for (const CellBox& cell : row.cells) {
            if (!cell.layout)
                continue;
            painter.setPen(cell.para.color.value_or(QColor(Qt::black)));
            // Centres the text in its row: one 15 point line in a 24 point row starts 4.5 points
            // below the row's top.
            const double top = y + (row.height - cell.content_height) / 2;
            if (cell.x_scale == 1.0) {
                cell.layout->draw(&painter, QPointF(cell.x + CELL_PADDING, top));
                continue;
            }
            painter.save();
            // Moved before scaling, so only the glyphs are squeezed and the cell's own offset is
            // not.
            painter.translate(cell.x + CELL_PADDING, top);
            painter.scale(cell.x_scale, 1.0);
            cell.layout->draw(&painter, QPointF(0, 0));
            painter.restore();
        }
        if (band.contains(r)) {
            if (band_top < 0)
                band_top = y;
            band_bottom = y + row.height;
            band_rows.append({y, r});
        }
        y += row.height;
    }
    // A page without ruled rows gets neither lines nor a frame.
    if (band_rows.isEmpty())
        return;

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, GRID_LINE, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // The lines come after the text of the whole page. Verticals follow the row's cells, so a
    // merged range has no line through it.
    for (const auto& [top, r] : band_rows) {
        const RowBox& row = table.rows.at(r);
        painter.drawLine(QPointF(0, top), QPointF(grid_width, top));
        for (const CellBox& cell : row.cells)
            painter.drawLine(QPointF(cell.x, top), QPointF(cell.x, top + row.height));
        painter.drawLine(QPointF(grid_width, top), QPointF(grid_width, top + row.height));
    }
    // Each row drew only its top edge, so the last one still needs its bottom.
    painter.drawLine(QPointF(0, band_bottom), QPointF(grid_width, band_bottom));
    // The outline comes last and lies over the ends of the grid lines. It spans only the ruled
    // rows of this page, so a table split over pages is closed on each of them.
    painter.setPen(QPen(Qt::black, OUTLINE_LINE, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(QRectF(0, band_top, grid_width, band_bottom - band_top));
}

void draw_page_number(QPainter& painter, const pdf_fonts::FontPair& fonts, int page, int pages)
{
    const QString text = page_number_text(page, pages);
    const QFont font = pdf_fonts::role_font(fonts, false, PAGE_NUMBER_SIZE);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Measured for the painter's device and centred by hand, since drawText at a point starts at
    // the left end of the baseline.
    const double width = QFontMetricsF(font, painter.device()).horizontalAdvance(text);
    painter.drawText(QPointF((PAGE_W - width) / 2, device_y(painter, MARGIN_Y / 2)), text);
}

}  // namespace

void prepare_a4_writer(QPdfWriter& writer)
{
    // At 72 dpi one device unit is one point, the unit of the grid's coordinates and of device_y;
    // zero margins put the painter's origin at the corner of the paper.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
}

// Turns a height above the page's bottom edge into the painter's y, which grows downwards. On a
// device 842 units high at 72 dpi, 20 becomes 822. The height is asked of the device, so pages of
// other sizes work too; PAGE_H serves only when there is no device.
double device_y(const QPainter& painter, double pdf_y)
{
    const QPaintDevice* device = painter.device();
    const double height_pt = device ? device->height() * 72.0 / device->logicalDpiY() : PAGE_H;
    return height_pt - pdf_y;
}

double Table::width() const { return std::accumulate(col_widths.begin(), col_widths.end(), 0.0); }

double Table::height() const
{
    double h = 0;
    for (const RowBox& row : rows)
        h += row.height;
    return h;
}

Doc::Doc(const ColumnWidths& col_widths) : cols(col_widths), fonts(pdf_fonts::register_fonts()) {}

// Returns the index of the new row, which span, boxed, repeat_header, keep_together and
// stand_at_foot take. The cell count is checked here because build_table walks all columns of
// every row.
int Doc::add(const QStringList& cells, std::optional<double> height, const QString& style)
{
    if (cells.size() != COLUMNS)
        throw UserError(QStringLiteral("行需要 8 列，实际 %1").arg(cells.size()));
    const int row = static_cast<int>(rows.size());
    rows.append(cells);
    if (height)
        row_heights.insert(row, *height);
    // The style is stored for each cell of the row; without one, cell falls back to "normal".
    if (!style.isEmpty())
        for (int c = 0; c < COLUMNS; ++c)
            cell_styles.insert({row, c}, style);
    return row;
}

// Both columns are inclusive. Nothing is checked here; build_table ignores a range that is
// reversed or leaves the grid.
void Doc::span(int row, int col_start, int col_end) { spans.append({col_start, col_end, row}); }

void Doc::boxed(int row) { boxed_rows.insert(row); }

// There is one repeated row, so a later call replaces an earlier one.
void Doc::repeat_header(int row) { header_row = row; }

void Doc::keep_together(int first, int last) { keep_groups.append({first, last}); }

// Takes effect only when the grid needs several pages and this row lands on the last of them; see
// plan.
void Doc::stand_at_foot(int row) { foot_row = row; }

Paragraph Doc::cell(int row, int col) const
{
    Paragraph p;
    // A row or column that does not exist reads as empty text.
    p.text = rows.value(row).value(col);
    p.style_name = cell_styles.value({row, col}, QStringLiteral("normal"));
    const StyleDef def = style_def(p.style_name);
    p.bold = def.bold;
    p.style = pdf_fonts::para_style(def.bold ? fonts.bold : fonts.body, def.size, def.align);
    // Only titles take title_color; a paragraph without a colour is painted black.
    if (p.style_name == QStringLiteral("title"))
        p.color = title_color;
    return p;
}

Table Doc::build_table(const QPaintDevice* device) const
{
    Table table;
    for (double units : cols)
        table.col_widths.append(units * CHAR_PT);
    // Holds the left edge of each column plus the right edge of the last: widths 10 and 20 give 0,
    // 10, 30. The extra entry lets a cell that ends in the last column read its right edge.
    QList<double> col_x{0};
    for (double w : table.col_widths)
        col_x.append(col_x.last() + w);

    for (int r = 0; r < rows.size(); ++r) {
        // Merges of this row; where two overlap the one recorded first holds.
        std::array<int, COLUMNS> end_of{};
        std::array<bool, COLUMNS> covered{};
        for (int c = 0; c < COLUMNS; ++c)
            end_of[c] = c;
        for (const Span& s : spans) {
            if (s.row != r || s.col_start < 0 || s.col_end >= COLUMNS || s.col_start > s.col_end)
                continue;
            bool free = true;
            for (int c = s.col_start; c <= s.col_end; ++c)
                free = free && !covered[c];
            // An overlapping merge is dropped whole: with 2 to 4 recorded before 4 to 6, columns 5
            // and 6 stay single cells.
            if (!free)
                continue;
            for (int c = s.col_start; c <= s.col_end; ++c)
                covered[c] = true;
            end_of[s.col_start] = s.col_end;
        }

        RowBox row;
        double tallest = 0;
        // Jumps from each cell to the column after its end: a merge over 2 to 4 gives one box at
        // 2, and the next starts at 5.
        for (int c = 0; c < COLUMNS; c = end_of[c] + 1) {
            CellBox box;
            box.col_start = c;
            box.col_end = end_of[c];
            box.x = col_x[c];
            box.width = col_x[box.col_end + 1] - col_x[c];
            box.para = cell(r, c);
            lay_out_cell(box, fonts, device);
            tallest = std::max(tallest, box.content_height);
            row.blank = row.blank && box.para.text.isEmpty();
            row.cells.append(box);
        }
        // Text of a merged range's hidden cells is not drawn, but it still makes a row non-blank.
        for (const QString& text : rows.at(r))
            row.blank = row.blank && text.isEmpty();
        const auto fixed = row_heights.constFind(r);
        // A requested height holds while the text alone fits it, padding not counted. Taller text
        // wins: a 30 point text in a row set to 20 makes it 30 plus the padding above and below.
        if (fixed != row_heights.cend() && tallest <= *fixed)
            row.height = *fixed;
        else
            row.height = tallest + 2 * CELL_PADDING;
        table.rows.append(row);
    }
    return table;
}

// Fills pages greedily, then pulls a break back out of keep groups. Each page is the half-open
// range from first to end, and page_height is in unscaled grid points. With rows of 30, a height
// of 100 and a group of rows 2 to 4, rows 0 to 2 fit, the break at 3 moves to 2, and the group
// opens the next page.
QList<PageRows> paginate(const Table& table, double page_height, int header_row, int band_first,
                         int band_last, const QList<Doc::Group>& keep_groups)
{
    const Band band{band_first, band_last};
    const int n = static_cast<int>(table.rows.size());
    QList<PageRows> pages;
    int start = 0;
    while (start < n) {
        // The header repeats only on a later page that starts inside the band, below the header
        // itself; its height is taken off the page's room first.
        const bool header = !pages.isEmpty() && header_row >= 0 && band.contains(header_row) &&
                            header_row < start && band.contains(start);
        double used = header ? table.rows.at(header_row).height : 0;
        int end = start;
        while (end < n && used + table.rows.at(end).height <= page_height + FIT_SLACK)
            used += table.rows.at(end++).height;
        if (end == start)
            ++end;   // a row taller than a page stands alone
        if (end < n) {
            // A break inside a keep group moves before the group, unless the group opens the page.
            for (bool moved = true; moved;) {
                moved = false;
                // Repeated until nothing moves, since the start of one group may lie inside
                // another: with 2 to 4 listed before 4 to 6, a break at 6 goes to 4 in the first
                // pass and to 2 in the second. It ends because each move lowers the break, which
                // stays above start.
                for (const Doc::Group& g : keep_groups) {
                    if (g.first < end && end <= g.last && g.first > start) {
                        end = g.first;
                        moved = true;
                    }
                }
            }
        }
        pages.append({start, end, header});
        start = end;
        // Blank rows outside the band are not carried to the top of a page and belong to no page,
        // so blank rows at the end do not add one.
        while (start < n && table.rows.at(start).blank && !band.contains(start))
            ++start;
    }
    // Even a table without rows yields one page, so callers may take the last entry.
    if (pages.isEmpty())
        pages.append({0, 0, false});
    return pages;
}

Drawn Doc::plan(const Table& table) const
{
    double w = table.width();
    double h = table.height();
    // An empty grid has no height to divide by; a height of 1 leaves the column widths to decide
    // the scale.
    if (w <= 0 || h <= 0) {
        w = std::accumulate(cols.begin(), cols.end(), 0.0) * CHAR_PT;
        h = 1;
    }
    const int n = static_cast<int>(table.rows.size());
    Drawn drawn;
    // The tighter direction decides: ratios of 0.9 for the width and 0.7 for the height give 0.7.
    // The grid is never enlarged and never goes below MIN_SCALE; where that floor wins over the
    // height, the test below fails and several pages follow.
    drawn.scale = std::max(std::min({AVAIL_W / w, AVAIL_H / h, 1.0}), MIN_SCALE);
    if (h * drawn.scale <= AVAIL_H + FIT_SLACK) {
        drawn.pages.append({0, n, false});
        return drawn;
    }
    // Too tall for one page even at the smallest scale: the page width sets the scale, as a
    // workbook printed one page wide, and the rows go on over further pages.
    drawn.scale = std::max(std::min(AVAIL_W / w, 1.0), MIN_SCALE);
    const Band band = band_of(boxed_rows);
    // Row heights are unscaled, so the page is converted instead: at scale 0.5 it holds twice
    // AVAIL_H of grid points.
    const double page_height = AVAIL_H / drawn.scale;
    for (const RowBox& row : table.rows)
        if (row.height > page_height + FIT_SLACK)
            throw UserError(QStringLiteral("表格中有一行内容太多，一页纸放不下"));
    drawn.pages = paginate(table, page_height, header_row, band.first, band.last, keep_groups);
    PageRows& last = drawn.pages.last();
    // The room left on the last page goes above the foot row, so that it and the rows after it end
    // at the bottom. A repeated header takes room too and has to be counted, or the foot would be
    // pushed too low.
    if (foot_row >= last.first && foot_row < last.end) {
        double used = last.header ? table.rows.at(header_row).height : 0;
        for (int r = last.first; r < last.end; ++r)
            used += table.rows.at(r).height;
        last.foot_gap = std::max(0.0, page_height - used);
    }
    return drawn;
}

Drawn Doc::draw(QPainter& painter) const
{
    const Table table = build_table(painter.device());
    const Drawn drawn = plan(table);
    QPaintDevice* device = painter.device();
    // These two device types can start a new page; any other device is accepted as long as the
    // grid fits one page.
    auto* pager = dynamic_cast<QPagedPaintDevice*>(device);
    auto* canvas = dynamic_cast<pdf_canvas::Canvas*>(device);
    if (drawn.pages.size() > 1 && !pager && !canvas)
        throw std::logic_error("pdf_grid: a grid of several pages needs a paged device");
    const Band band = band_of(boxed_rows);
    const int page_count = static_cast<int>(drawn.pages.size());
    for (int i = 0; i < page_count; ++i) {
        const PageRows& page = drawn.pages.at(i);
        // The first page is already open. Without a pager the canvas cannot be null here, as the
        // check above raised otherwise.
        if (i > 0 && !(pager ? pager->newPage() : canvas->new_page()))
            throw UserError(QStringLiteral("无法在 PDF 中添加新页"));
        QList<int> page_rows;
        if (page.header)
            page_rows.append(header_row);
        for (int r = page.first; r < page.end; ++r)
            page_rows.append(r);
        painter.save();
        // The anchor is in page points, so the move comes before the scaling; the other way round
        // the grid's corner would shift with the scale.
        painter.translate(ANCHOR_X, device_y(painter, PAGE_H - ANCHOR_TOP));
        painter.scale(drawn.scale, drawn.scale);
        draw_page_rows(painter, table, page_rows, band, foot_row, page.foot_gap);
        painter.restore();
        // Drawn after the restore, so the number keeps its size and place whatever the grid's
        // scale; a single page carries none.
        if (page_count > 1) {
            painter.save();
            draw_page_number(painter, fonts, i + 1, page_count);
            painter.restore();
        }
    }
    qCDebug(lcPdfGrid) << "grid drawn at scale" << drawn.scale << "on" << page_count << "page(s)";
    return drawn;
}

QString page_number_text(int page, int pages) { return QStringLiteral("第 %1 页 / 共 %2 页").arg(page).arg(pages); }

}  // namespace pdf_grid
