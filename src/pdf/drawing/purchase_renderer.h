#pragma once
// The A5 purchase order ("采购单") sent to a supplier: what is ordered and how many, never a
// price, a line amount, a total or a paid amount (prices are the supplier's to set, and a figure
// on the order would read as one agreed to). Same page, margins, rows and fonts as the sales
// bill: every page carries the heading and the table's heading row, the lines fill the pages 15
// to a page, every page shows 15 framed rows, and the last page ends with the footer (the note
// that prices follow the supplier's settlement note, the remark, the seller's contact and the
// supplier's signature line).
//
//   const QString written = purchase_renderer::render_purchase_pdf(order, QVariant::fromValue(company), path);
//
// The company is a Company record in a QVariant, its mapping, or null (the heading then reads
// "采 购 单" on both sides, no contact line, no document author).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>

#include "pdf/drawing/a5_kit.h"
#include "records/purchase.h"

namespace purchase_renderer {

inline const QStringList P_HEADERS = {QStringLiteral("序号"), QStringLiteral("规格名称"), QStringLiteral("商家编码"),
                                      QStringLiteral("单位"), QStringLiteral("数量")};
// The fixed columns 序号, 商家编码, 单位, 数量; the name column takes what they leave.
inline constexpr std::array<double, 4> P_FIXED = {32.0, 108.0, 42.0, 52.0};
inline constexpr std::array<double, 5> P_COL_WIDTHS = {
    32.0, a5_kit::CONTENT_W - (P_FIXED[0] + P_FIXED[1] + P_FIXED[2] + P_FIXED[3]), 108.0, 42.0, 52.0};
// Top of the heading row and of the first line row.
inline constexpr double TABLE_TOP = a5_kit::MARGIN + 56 + 6;
inline constexpr double HEADER_BOTTOM = TABLE_TOP + a5_kit::ROW_H;
// Lines per page (15).
int rows_per_page();

// Writes the order's PDF to `output_path` and returns its absolute path. The folder is created
// when missing; the file is drawn in memory and put in place with one rename of a ".tmp" file
// beside it, so a failure (FileError for the file system, std::runtime_error for the drawing)
// leaves an earlier file of that name exactly as it was and no temporary behind.
QString render_purchase_pdf(const Purchase& purchase, const QVariant& company, const QString& output_path);
// The PDF file of the order, drawn in memory.
QByteArray purchase_pdf_bytes(const Purchase& purchase, const QVariant& company);

// The pieces of one page; y is the distance from the top edge.
void draw_header(a5_kit::Layout& lay, const Purchase& purchase, const QVariant& company, int page_no,
                 int total_pages);
double draw_table_header(a5_kit::Layout& lay, double y);
double draw_item_row(a5_kit::Layout& lay, double y, int index, const PurchaseItem& item);
void draw_footer(a5_kit::Layout& lay, const Purchase& purchase, const QVariant& company, double y);

}  // namespace purchase_renderer
