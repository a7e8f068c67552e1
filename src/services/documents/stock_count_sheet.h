#pragma once
// The stock count sheet: a workbook taken into the warehouse to note the counts by hand, one row
// per product with its system stock and a blank column for the count. It is never read back.
//
//   write_stock_count_sheet(path, products);   // raises UserError when it cannot be written
#include <QList>
#include <QString>

#include "records/product.h"

namespace stock_count_sheet {

inline constexpr const char SHEET_TITLE[] = "库存盘点";

}  // namespace stock_count_sheet

// Writes the sheet "库存盘点" to `path`: a bold, centred header row kept in view (规格名称,
// 商家编码, 单位, 系统库存, 实际数量, 差异, 备注), then one row per product in list order with its
// name, merchant code and unit as text and its stock as a number; the count, difference and
// remark columns stay blank. The file takes its place in one rename: on any failure a file
// already at `path` is left as it was and a UserError (with the file error nested) is raised.
void write_stock_count_sheet(const QString& path, const QList<Product>& products);
