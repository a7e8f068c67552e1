/*
 * Turns a purchase order into a paged A5 PDF with a numbered row for each item.
 * render_purchase_pdf first has purchase_pdf_bytes build the whole document in memory, then hands
 * the bytes on to be written. The paging is left to a5_kit, which calls back into the header,
 * table heading, row and footer functions here. These share no changing state: the vertical
 * position travels through y, and the column geometry comes from P_COL_WIDTHS.
 */
#include "pdf/drawing/purchase_renderer.h"

#include <optional>

#include "records/party.h"
#include "text/text_util.h"

// The kit's page measures and drawing cursor read as this document's own.
using namespace a5_kit;

namespace purchase_renderer {
namespace {

const QString TITLE_SPACED = QStringLiteral("采 购 单");
const QString NO_VALUE = QStringLiteral("—");

QString or_dash(const QString& text) { return text.isEmpty() ? NO_VALUE : text; }

// Adds up the widths before `column`: column 0 starts at MARGIN, column 2 at MARGIN + 32 +
// (CONTENT_W - 234) = MARGIN + CONTENT_W - 202. The five widths sum to CONTENT_W, so the last
// column ends on the row frame's right edge.
double column_left(int column)
{
    double x = MARGIN;
    for (int i = 0; i < column; ++i)
        x += P_COL_WIDTHS[static_cast<std::size_t>(i)];
    return x;
}

double column_width(int column) { return P_COL_WIDTHS[static_cast<std::size_t>(column)]; }

// Where a cell's text stands in `column` (a5_kit::cell_anchor).
double anchor(int column, Align align) { return a5_kit::cell_anchor(column_left(column), column_width(column), align); }

}  // namespace

int rows_per_page() { return a5_kit::rows_per_page(HEADER_BOTTOM); }

void draw_header(Layout& lay, const Purchase& purchase, const QVariant& company, int page_no, int total_pages)
{
    const QString shop = a5_kit::company_text(company, QStringLiteral("name"));
    // Held to 62 % of the line so that a long shop name is shortened before it runs into the title
    // on the right.
    lay.text(MARGIN, MARGIN + 10, a5_kit::fit(shop.isEmpty() ? TITLE_SPACED : shop, CONTENT_W * 0.62, lay.bold, 13),
             13, true);
    a5_kit::draw_title_lines(lay, MARGIN, TITLE_SPACED, std::nullopt, purchase.number, purchase.purchase_date, page_no,
                             total_pages);
    a5_kit::draw_party_line(lay, QStringLiteral("供应商："), 40, or_dash(purchase.supplier_name));
}

double draw_table_header(Layout& lay, double y)
{
    // 规格名称 and 商家编码 start 5 pt inside their column; the others are centred.
    return a5_kit::draw_heading_row(lay, y, P_HEADERS, P_COL_WIDTHS,
                                    [](int column) { return column == 1 || column == 2 ? Align::Left : Align::Center; });
}

double draw_item_row(Layout& lay, double y, int index, const PurchaseItem& item)
{
    // All cells share one baseline. The texts are fitted to less than their column's width, so an
    // overlong one is shortened: the 108 pt 商家编码 column allows 100 pt.
    const double base = y + 13;
    lay.text(anchor(0, Align::Center), base, QString::number(index), FONT_SIZE, false, Align::Center);
    lay.text(anchor(1, Align::Left), base, a5_kit::fit(item.name, column_width(1) - 8, lay.body, FONT_SIZE));
    lay.text(anchor(2, Align::Left), base, a5_kit::fit(item.model, column_width(2) - 8, lay.body, FONT_SIZE));
    lay.text(anchor(3, Align::Left), base, a5_kit::fit(item.unit, column_width(3) - 4, lay.body, FONT_SIZE));
    // Quantities as the screens show them: at most three decimals, never an exponent; a long one
    // is drawn smaller inside its column.
    lay.figure(anchor(4, Align::Right), base, qty_text(item.quantity), a5_kit::figure_room(column_width(4)));
    lay.rect(MARGIN, y, CONTENT_W, ROW_H);
    return y + ROW_H;
}

void draw_footer(Layout& lay, const Purchase& purchase, const QVariant& company, double y)
{
    const double right = PAGE_W - MARGIN;
    // y is a local copy. Counted from the y passed in, both notes have their baseline at +22 and
    // the remark block starts at +32.
    y += 10;
    lay.text(MARGIN, y + 12, QStringLiteral("本单为订货明细"), 8.5, true);
    lay.text(right - 6, y + 12, QStringLiteral("价格与金额以贵方结算单为准"), 8.5, false, Align::Right);
    a5_kit::draw_remark_and_sign_off(lay, y + 18 + 4, purchase.remark, company, QStringLiteral("供货方签字：__________"));
}

QByteArray purchase_pdf_bytes(const Purchase& purchase, const QVariant& company)
{
    return a5_kit::document_pdf(
        QStringLiteral("采购单 ") + purchase.number, company, [&](a5_kit::A5Document& doc, Layout& lay) {
            a5_kit::draw_table_pages(
                doc, lay, purchase.items.size(), rows_per_page(), TABLE_TOP,
                {.header = [&](int page_no, int total) { draw_header(lay, purchase, company, page_no, total); },
                 .table_header = [&](double y) { return draw_table_header(lay, y); },
                 .row = [&](double y, qsizetype i) {
                     // i runs through the whole order, not one page, so the numbering carries on:
                     // with 15 lines to a page, the second page opens with 16.
                     return draw_item_row(lay, y, static_cast<int>(i + 1), purchase.items.at(i));
                 },
                 .footer = [&](double y) { draw_footer(lay, purchase, company, y); }});
        });
}

QString render_purchase_pdf(const Purchase& purchase, const QVariant& company, const QString& output_path)
{
    return a5_kit::write_pdf(purchase_pdf_bytes(purchase, company), output_path);
}

}  // namespace purchase_renderer
