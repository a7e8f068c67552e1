#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>

#include "pdf/drawing/a5_kit.h"
#include "records/bill.h"

// The A5 sales bill ("销售单"): every page carries the page header and the heading row of the
// line table, the lines fill the pages 15 to a page in their stored order, and the last page,
// its table padded to 15 framed rows, ends with the footer (total, remark, the seller's contact
// and the customer's signature line).
//
//   const QString written = bill_renderer::render_bill_pdf(bill, QVariant::fromValue(company), path);
//
// The company is a Company record in a QVariant, the mapping Company::to_dict makes, or null
// (no header logo or name, no contact line, no document author).
namespace bill_renderer {

// Widths of the line table's columns; the last takes what the fixed ones leave of the content
// width, so the table fills it exactly.
inline constexpr std::array<double, 7> COL_WIDTHS = {22.0, 112.0, 58.0, 30.0, 34.0, 54.0,
                                                     a5_kit::CONTENT_W - 310.0};
inline const QStringList HEADERS = {QStringLiteral("序号"), QStringLiteral("规格名称"), QStringLiteral("商家编码"),
                                    QStringLiteral("单位"),  QStringLiteral("数量"),    QStringLiteral("批发价"),
                                    QStringLiteral("小计")};
// Top of the heading row, top of the first line row, and lines per page.
inline constexpr double TABLE_TOP = a5_kit::MARGIN + 56 + 6;
inline constexpr double HEADER_BOTTOM = TABLE_TOP + a5_kit::ROW_H;
int rows_per_page();

// Writes the bill's PDF to `output_path` and returns its absolute path. The folder is created
// when missing. The file is drawn in memory and put in place with one rename of a ".tmp" file
// beside it, so a failure (FileError for the file system, std::runtime_error for the drawing)
// leaves an earlier file of that name exactly as it was. Temporaries a killed program left
// beside it are not looked for here: the bill archive sweeps its folders once per run.
QString render_bill_pdf(const Bill& bill, const QVariant& company, const QString& output_path);
// The PDF file of the bill, drawn in memory.
QByteArray bill_pdf_bytes(const Bill& bill, const QVariant& company);

// The pieces of one page, for documents that look like the bill. y is the distance from the top.
// The page header: logo, shop name, the title "销 售 单" (in the company's brand colour),
// number, date, "第 p/t 页" when there is more than one page, a rule, customer and phone.
void draw_header(a5_kit::Layout& lay, const Bill& bill, const QVariant& company, int page_no, int total_pages);
// The heading row with its top at y; returns the top of the first line row (y + ROW_H).
double draw_table_header(a5_kit::Layout& lay, double y);
// One line row with its top at y, numbered `index`; returns the top of the next row.
double draw_item_row(a5_kit::Layout& lay, double y, int index, const ContractItem& item);
// The last page's footer below the table whose bottom edge is at y.
void draw_footer(a5_kit::Layout& lay, const Bill& bill, const QVariant& company, double y);

}  // namespace bill_renderer
