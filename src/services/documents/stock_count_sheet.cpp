/*
 * Builds the count sheet in two stages: title, header row, column widths and frozen pane are set
 * on the in-memory workbook, then the products are streamed in beneath the header and the file is
 * saved.
 */
#include "services/documents/stock_count_sheet.h"

#include <array>
#include <vector>

#include "xlsx/xlsx_stream_writer.h"
#include "xlsx/xlsx_workbook.h"

namespace {

struct SheetColumn {
    const char* header;
    double width;   // in characters
};

// Array order is column order: entry 0 becomes column 1. The first four entries must stay in step
// with the four cells filled per product below.
constexpr std::array<SheetColumn, 7> COLUMNS{{
    {"规格名称", 28},
    {"商家编码", 18},
    {"单位", 8},
    {"系统库存", 12},
    {"实际数量", 12},
    {"差异", 12},
    {"备注", 24},
}};

}  // namespace

void write_stock_count_sheet(const QString& path, const QList<Product>& products)
{
    XlsxStreamWriter out;
    XlsxWorkbook& wb = out.workbook();
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QString::fromUtf8(stock_count_sheet::SHEET_TITLE));

    XlsxStyle head;
    head.font.bold = true;
    head.alignment.horizontal = QStringLiteral("center");
    const XlsxStyleId head_style = wb.add_style(head);
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        ws.set_value(1, c + 1, XlsxValue::text(QString::fromUtf8(COLUMNS[static_cast<size_t>(c)].header)), head_style);
        ws.set_column_width(c + 1, COLUMNS[static_cast<size_t>(c)].width);
    }
    ws.freeze_panes({2, 1});

    out.begin_rows(0, 2);
    // One buffer is refilled for every row. Its four cells reach 系统库存, so the three columns after
    // it get no cell.
    std::vector<XlsxStreamWriter::Cell> cells(4);
    for (const Product& p : products) {
        cells[0].value = XlsxValue::text(p.name);
        cells[1].value = XlsxValue::text(p.model);
        cells[2].value = XlsxValue::text(p.unit);
        cells[3].value = XlsxValue::number(p.stock);
        out.write_row(cells);
    }
    out.end_rows();
    out.save(path);
}
