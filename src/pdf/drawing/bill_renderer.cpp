#include "pdf/drawing/bill_renderer.h"

#include "pdf/drawing/pdf_branding.h"

#include <QDir>
#include <QPainter>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <optional>

#include "base/image_guard.h"
#include "base/money.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/party.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcBillRenderer, "bill_renderer")

// The kit's page measures and drawing cursor read as this document's own.
using namespace a5_kit;

namespace bill_renderer {
namespace {

const QString TITLE_SPACED = QStringLiteral("销 售 单");
// The smallest size a long name or code is drawn at before it is cut.
constexpr double MIN_TEXT_SIZE = 6.5;

// The company's logo through the shared branding functions, on the kit's canvas (which counts
// UNITS_PER_PT device units to the point). Returns the width drawn in points.
double draw_logo(Layout& lay, const QVariant& company, double x, double bottom_y)
{
    QPainter& canvas = lay.c;
    canvas.save();
    canvas.scale(a5_kit::UNITS_PER_PT, a5_kit::UNITS_PER_PT);
    const double width = pdf_branding::draw_logo(canvas, company, x, bottom_y);
    canvas.restore();
    return width;
}

Align column_align(int column)
{
    if (column == 1 || column == 2)
        return Align::Left;
    if (column == 5 || column == 6)
        return Align::Right;
    return Align::Center;
}

}  // namespace

int rows_per_page() { return a5_kit::rows_per_page(HEADER_BOTTOM); }

void draw_header(Layout& lay, const Bill& bill, const QVariant& company, int page_no, int total_pages)
{
    const double y0 = MARGIN;
    const double logo_w = draw_logo(lay, company, MARGIN, y0 + 26);
    const double tx = logo_w > 0 ? MARGIN + logo_w + 8 : MARGIN;

    // Without a company name the name's place stays empty: the title on the right says what
    // the document is, and saying it twice reads "销售单 … 销售单".
    const QString shop = a5_kit::company_text(company, QStringLiteral("name"));
    const double shop_room = CONTENT_W * 0.62 - (logo_w > 0 ? logo_w + 8 : 0.0);
    if (!shop.isEmpty())
        lay.text(tx, y0 + 10, a5_kit::fit(shop, shop_room, lay.bold, 13), 13, true);

    // Only the title carries the brand colour.
    a5_kit::draw_title_lines(lay, tx, TITLE_SPACED, pdf_branding::brand_color(company), bill.number, bill.bill_date,
                             page_no, total_pages);

    a5_kit::draw_party_line(lay, QStringLiteral("客户："), 30, bill.display_customer(),
                            bill.customer_phone.isEmpty() ? QString() : QStringLiteral("电话：") + bill.customer_phone);
}

double draw_table_header(Layout& lay, double y) { return a5_kit::draw_heading_row(lay, y, HEADERS, COL_WIDTHS, column_align); }

double draw_item_row(Layout& lay, double y, int index, const ContractItem& item)
{
    const QString cells[7] = {
        QString::number(index),
        item.name,
        item.model,
        a5_kit::fit(item.unit, COL_WIDTHS[3] - 4, lay.body, FONT_SIZE),
        qty_text(to_num(item.quantity)),
        a5_kit::money(item.price),
        a5_kit::money(item.amount),
    };
    double x = MARGIN;
    for (int i = 0; i < 7; ++i) {
        const double w = COL_WIDTHS[static_cast<std::size_t>(i)];
        const double anchor = a5_kit::cell_anchor(x, w, column_align(i));
        if (i == 1 || i == 2) {
            // Names and codes keep 3 pt to the next column and get smaller before they are cut.
            const double room = w - 8;
            const double size = a5_kit::fitting_size(cells[i], room, lay.body, FONT_SIZE, MIN_TEXT_SIZE);
            lay.text(anchor, y + 13, a5_kit::fit(cells[i], room, lay.body, size), size, false, column_align(i));
        } else if (i >= 4) {
            lay.figure(anchor, y + 13, cells[i], a5_kit::figure_room(w), FONT_SIZE, false, column_align(i));
        } else {
            lay.text(anchor, y + 13, cells[i], FONT_SIZE, false, column_align(i));
        }
        x += w;
    }
    lay.rect(MARGIN, y, CONTENT_W, ROW_H);
    return y + ROW_H;
}

void draw_footer(Layout& lay, const Bill& bill, const QVariant& company, double y)
{
    const double right = PAGE_W - MARGIN;
    const double label_x = right - 100;
    const double value_x = right - 6;

    y += 10;
    lay.text(label_x, y + 12, QStringLiteral("合计"), 9, true, Align::Right);
    const QString total = QStringLiteral("￥") + a5_kit::money(bill.total_amount);
    lay.figure(value_x, y + 12, total, value_x - label_x - 8, 10, true, Align::Right);
    a5_kit::draw_remark_and_sign_off(lay, y + 18 + 4, bill.remark, company, QStringLiteral("客户签字：____________"));
}

QByteArray bill_pdf_bytes(const Bill& bill, const QVariant& company)
{
    return a5_kit::document_pdf(QStringLiteral("销售单 ") + bill.number, company, [&](a5_kit::A5Document& doc, Layout& lay) {
        a5_kit::draw_table_pages(
            doc, lay, bill.items.size(), rows_per_page(), TABLE_TOP,
            {.header = [&](int page_no, int total) { draw_header(lay, bill, company, page_no, total); },
             .table_header = [&](double y) { return draw_table_header(lay, y); },
             .row = [&](double y, qsizetype i) { return draw_item_row(lay, y, static_cast<int>(i + 1), bill.items.at(i)); },
             .footer = [&](double y) { draw_footer(lay, bill, company, y); }});
    });
}

QString render_bill_pdf(const Bill& bill, const QVariant& company, const QString& output_path)
{
    return a5_kit::write_pdf(bill_pdf_bytes(bill, company), output_path);
}

}  // namespace bill_renderer
