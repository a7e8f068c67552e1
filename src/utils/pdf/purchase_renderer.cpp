/*
 * Draws a purchase order as a PDF: a heading, a table of items with quantities but no prices, and
 * a footer with the remark and a signature line. purchase_pdf_bytes hands four callbacks to
 * a5_kit::draw_table_pages, which drives the paging while the functions here each draw one piece
 * at the height they are given. The table functions return the y where the next row starts, so
 * rows stack without gaps. Values of y grow down the page.
 */
#include "utils/pdf/purchase_renderer.h"

#include <algorithm>
#include <cmath>

#include "models/party.h"
#include "utils/pdf/pdf_fonts.h"
#include "utils/text/text_util.h"

using a5_kit::Align;
using a5_kit::CONTENT_W;
using a5_kit::FONT_SIZE;
using a5_kit::Layout;
using a5_kit::MARGIN;
using a5_kit::PAGE_H;
using a5_kit::PAGE_W;
using a5_kit::ROW_H;

namespace purchase_renderer {
namespace {

const QString TITLE_SPACED = QStringLiteral("采 购 单");
const QString NO_VALUE = QStringLiteral("—");

QString field_text(const QVariant& company, const QString& key)
{
    return value_text(company_field(company, key));
}

// Only an empty text becomes the dash; a text of spaces stays as it is.
QString or_dash(const QString& text) { return text.isEmpty() ? NO_VALUE : text; }

// Adds up the widths of the columns before this one, so column 0 starts at MARGIN and column 2 at
// MARGIN plus the first two widths. The index must stay within P_COL_WIDTHS, which is read without
// a check.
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

// Whole rows that fit between heading and footer: with 20 pt rows, 300 pt free gives 15 and 319 pt
// still gives 15. The minimum of 1 keeps the paging from being told that no row fits.
int rows_per_page()
{
    const double available = PAGE_H - HEADER_BOTTOM - a5_kit::FOOTER_H;
    return std::max(1, static_cast<int>(std::floor(available / ROW_H)));
}

void draw_header(Layout& lay, const Purchase& purchase, const QVariant& company, int page_no, int total_pages)
{
    const double top = MARGIN;
    const double right = PAGE_W - MARGIN;
    const QString shop = field_text(company, QStringLiteral("name"));
    // Without a shop name the title stands here too. The limit of 62 % of the width leaves room
    // for the title on the right, and the fit must use the same font and size as the drawing or
    // the cut comes at the wrong length.
    lay.text(MARGIN, top + 10, a5_kit::fit(shop.isEmpty() ? TITLE_SPACED : shop, CONTENT_W * 0.62, lay.bold, 13), 13,
             true);
    lay.text(right, top + 12, TITLE_SPACED, 17, true, Align::Right);
    a5_kit::draw_number_and_date(lay, MARGIN, right, top + 30, purchase.number, purchase.purchase_date);
    // A one-page order carries no page number; page 2 of 3 reads 第 2/3 页.
    if (total_pages > 1)
        lay.text(right, top + 44, QStringLiteral("第 %1/%2 页").arg(page_no).arg(total_pages), 7.5, false,
                 Align::Right);
    lay.line(MARGIN, top + 38, right, top + 38, 0.8, 0.35);
    lay.text(MARGIN, top + 56, QStringLiteral("供应商："), 9, true);
    lay.text(MARGIN + 40, top + 56, a5_kit::fit(or_dash(purchase.supplier_name), CONTENT_W * 0.55, lay.body, 9), 9);
}

double draw_table_header(Layout& lay, double y)
{
    for (int i = 0; i < P_HEADERS.size(); ++i) {
        // 规格名称 and 商家编码 start 5 pt inside their column; the others are centred.
        const Align align = i == 1 || i == 2 ? Align::Left : Align::Center;
        lay.text(anchor(i, align), y + 13, P_HEADERS.at(i), a5_kit::HEADER_SIZE, true, align);
    }
    lay.rect(MARGIN, y, CONTENT_W, ROW_H);
    return y + ROW_H;
}

double draw_item_row(Layout& lay, double y, int index, const PurchaseItem& item)
{
    const double base = y + 13;
    lay.text(anchor(0, Align::Center), base, QString::number(index), FONT_SIZE, false, Align::Center);
    // Left-aligned text starts 5 pt inside its column, so fitting it to the width less 8 leaves 3
    // pt before the next one.
    lay.text(anchor(1, Align::Left), base, a5_kit::fit(item.name, column_width(1) - 8, lay.body, FONT_SIZE));
    lay.text(anchor(2, Align::Left), base, a5_kit::fit(item.model, column_width(2) - 8, lay.body, FONT_SIZE));
    lay.text(anchor(3, Align::Left), base, a5_kit::fit(item.unit, column_width(3) - 4, lay.body, FONT_SIZE));
    // Quantities as the screens show them: at most three decimals, never an exponent; a long one
    // is drawn smaller inside its column.
    lay.figure(anchor(4, Align::Right), base, qty_text(item.quantity), a5_kit::figure_room(column_width(4)));
    lay.rect(MARGIN, y, CONTENT_W, ROW_H);
    return y + ROW_H;
}

// With y at 300 the two notes stand at 322 and the remark block starts at 332.
void draw_footer(Layout& lay, const Purchase& purchase, const QVariant& company, double y)
{
    const double right = PAGE_W - MARGIN;
    y += 10;
    lay.text(MARGIN, y + 12, QStringLiteral("本单为订货明细"), 8.5, true);
    lay.text(right - 6, y + 12, QStringLiteral("价格与金额以贵方结算单为准"), 8.5, false, Align::Right);
    a5_kit::draw_remark_and_sign_off(lay, y + 18 + 4, purchase.remark, company, QStringLiteral("供货方签字：__________"));
}

QByteArray purchase_pdf_bytes(const Purchase& purchase, const QVariant& company)
{
    const pdf_fonts::FontPair fonts = pdf_fonts::register_fonts();
    // An empty number would leave a space after 采购单, hence the strip. doc is declared before lay
    // because lay draws with its painter and must not outlive it.
    a5_kit::A5Document doc(strip_ws(QStringLiteral("采购单 ") + purchase.number));
    Layout lay(doc.painter(), fonts.body, fonts.bold);
    a5_kit::draw_table_pages(
        doc, lay, purchase.items.size(), rows_per_page(), TABLE_TOP,
        {.header = [&](int page_no, int total) { draw_header(lay, purchase, company, page_no, total); },
         .table_header = [&](double y) { return draw_table_header(lay, y); },
         .row = [&](double y, qsizetype i) {
             // i counts through the whole order, not the page, so the printed numbers start at 1
             // and run on across pages.
             return draw_item_row(lay, y, static_cast<int>(i + 1), purchase.items.at(i));
         },
         .footer = [&](double y) { draw_footer(lay, purchase, company, y); }});
    return doc.finish(field_text(company, QStringLiteral("name")));
}

// The PDF is complete in memory before write_pdf gets the path, so a failure while drawing leaves
// the path untouched.
QString render_purchase_pdf(const Purchase& purchase, const QVariant& company, const QString& output_path)
{
    return a5_kit::write_pdf(purchase_pdf_bytes(purchase, company), output_path);
}

}  // namespace purchase_renderer
