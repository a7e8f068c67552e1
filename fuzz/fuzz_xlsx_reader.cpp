// Fuzzes the workbook reader. An input that starts with "PK" is a whole package (read, edited
// and, when small, saved again); otherwise its first byte picks one of the large-part readers
// (shared strings, cell data, styles) and the rest is that part's XML, which reaches the
// parsers without the zip layer in the way, or the formula calculation of a save, the rest
// being a formula. Every failure must be a UserError; anything else (a crash, another
// exception) is a fault.
#include "base/errors.h"
#include "xlsx/xlsx_internal.h"

#include <cstdint>
#include <stdexcept>

namespace {

void walk(XlsxSheet& ws)
{
    size_t n = 0;
    ws.for_each_cell([&](int, int, const XlsxValue& v) { n += static_cast<size_t>(v.to_string().size()); });
    (void)ws.max_row();
    (void)ws.max_col();
    (void)ws.merged_ranges();
    (void)ws.pictures();
    (void)ws.page_setup();
    (void)ws.frozen_cell();
    (void)ws.auto_filter();
    for (int r : ws.rows())
        for (int c : ws.columns_in_row(r)) {
            (void)ws.style(r, c);
            (void)ws.hyperlink(r, c);
            if (++n > 20000)
                return;
        }
}

XlsxLimits small_limits()
{
    XlsxLimits l;
    l.max_file_bytes = 8 << 20;
    l.max_part_bytes = 32 << 20;
    l.max_total_bytes = 64 << 20;
    l.max_cells = 200000;
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        if (bytes.startsWith("PK")) {
            XlsxWorkbook wb = XlsxWorkbook::load_bytes(bytes, small_limits());
            for (int i = 0; i < wb.sheet_count(); ++i)
                walk(wb.sheet(i));
            (void)wb.active_sheet();
            // Edits that touch every part following the rows.
            XlsxSheet& ws = wb.sheet(0);
            if (ws.max_row() < XLSX_MAX_ROWS - 2) {
                ws.insert_rows(2, 2);
                ws.delete_rows(1, 1);
                walk(ws);
            }
            if (size < (64 << 10)) {
                ws.set_value(1, 1, XlsxValue::integer(7));  // touches the formulas that read it
                (void)wb.save_bytes();
            }
            return 0;
        }
        const QByteArray xml = bytes.mid(1);
        XlsxWorkbook::Impl wb;
        wb.limits = small_limits();
        switch (data[0] % 4) {
        case 0:
            (void)xlsx_io::read_shared_strings(wb, xlsx_pkg::memory_source(xml), 1 << 20);
            break;
        case 1: {
            std::vector<XlsxSharedString> sst{{wb.pool.intern("a")}, {wb.pool.intern("b")}};
            XlsxSheet::Data d;
            d.wb = &wb;
            d.name = QStringLiteral("s");
            xlsx_io::read_sheet(wb, d, xml);
            xlsx_io::resolve_shared_strings(d, sst);
            break;
        }
        case 3: {
            XlsxWorkbook book;
            XlsxSheet& ws = book.sheet(0);
            ws.set_value(1, 1, XlsxValue::number(2.5));
            ws.set_value(1, 2, XlsxValue::text("文字"));
            ws.set_value(2, 1, XlsxValue::formula(QString::fromUtf8(xml)));
            ws.set_value(3, 1, XlsxValue::formula(QStringLiteral("=A2*2+SUM(A1:A2)")));
            (void)book.save_bytes();
            break;
        }
        default:
            try {
                wb.styles.load(xml.toStdString());
                (void)wb.styles.save_xml();
                for (XlsxStyleId i = 0; i < wb.styles.size(); ++i)
                    (void)wb.styles.style(i);
            } catch (const std::runtime_error&) {
            }
        }
    } catch (const UserError&) {
    }
    return 0;
}
