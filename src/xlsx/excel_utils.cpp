/*
 * Writes tabular data to xlsx files and helps to read record sheets back. An export puts the
 * header into the sheet with set_value, streams the data rows from row 2 through XlsxStreamWriter
 * while collecting what the column widths need, and sets widths and the frozen header after
 * end_rows. export_rows makes and saves a whole file, write_sheet adds one sheet to the caller's
 * writer without saving it, and create_template builds a small workbook without streaming. For
 * import, find_header_row locates the header with the caller's reader, and small converters turn
 * cell values into text.
 */
#include "xlsx/excel_utils.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/errors.h"
#include "text/text_util.h"
#include "xlsx/xlsx.h"
#include "xlsx/xlsx_number_format.h"
#include "xlsx/xlsx_stream_writer.h"

namespace {

constexpr int TEMPLATE_MIN_WIDTH = 15;
constexpr int WIDTH_PADDING = 4;

XlsxAlignment left_centre()
{
    XlsxAlignment a;
    a.horizontal = QStringLiteral("left");
    a.vertical = QStringLiteral("center");
    return a;
}

// Registers the named header style in the workbook and returns the cell format that uses it.
XlsxStyleId header_style(XlsxWorkbook& wb)
{
    XlsxStyle s = ExcelUtils::header_cell_style();
    const QString name = QString::fromLatin1(ExcelUtils::HEADER_STYLE_NAME);
    wb.add_named_style(name, s);
    s.named_style = name;
    return wb.add_style(s);
}

// A value that takes no part in sizing its column: empty, zero or false.
bool is_blank_value(const XlsxValue& v)
{
    switch (v.type()) {
    case XlsxValue::Type::Empty:
        return true;
    case XlsxValue::Type::Text:
        return v.text_value().isEmpty();
    case XlsxValue::Type::Number:
        return v.to_number() == 0;
    case XlsxValue::Type::Bool:
        return !v.to_bool();
    default:
        return false;
    }
}

// The empty text gives an empty cell, as an absent value does.
XlsxValue cell_value(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString && v.toString().isEmpty())
        return {};
    return XlsxValue::from_variant(v);
}

// The first 31 characters of a title, without splitting a character that takes two UTF-16
// units (the limit a sheet name is checked against).
QString sheet_title(const QString& title)
{
    constexpr qsizetype LIMIT = 31;
    QString out;
    for (char32_t c : to_u32(title)) {
        const QString one = QString::fromUcs4(&c, 1);
        // Length is held to 31 both in characters and in UTF-16 units. With 30 units taken, a
        // character that needs two would make 32, so the title ends at 30.
        if (cp_length(out) == LIMIT || out.size() + one.size() > LIMIT)
            break;
        out += one;
    }
    return out;
}

double clamp_width(qsizetype chars)
{
    return static_cast<double>(std::min<qsizetype>(chars, ExcelUtils::MAX_COLUMN_WIDTH));
}

}  // namespace

XlsxStyle ExcelUtils::header_cell_style()
{
    XlsxStyle s;
    s.font.bold = true;
    s.font.color = XlsxColor::from_rgb(QStringLiteral("FFFFFF"));
    s.fill = XlsxFill::solid(QStringLiteral("4472C4"));
    s.alignment.horizontal = QStringLiteral("center");
    s.alignment.vertical = QStringLiteral("center");
    s.border = XlsxBorder::thin_box();
    return s;
}

void ExcelUtils::export_rows(const QString& file_path, const QStringList& headers,
                             const QStringList& header_display_names, qsizetype row_count,
                             const IndexedRowFormatter& row_formatter, const ProgressCallback& progress_callback,
                             int column_width_cap)
{
    export_rows(file_path, headers, header_display_names, row_count, row_formatter, progress_callback,
                column_width_cap, ExportExtras{});
}

// Builds and saves a one-sheet file. Failures other than a cancellation leave with the export
// prefix, including those of the argument checks, which is why the checks sit inside the try. The
// row formatter is called once per row, in ascending order.
void ExcelUtils::export_rows(const QString& file_path, const QStringList& /*headers*/,
                             const QStringList& header_display_names, qsizetype row_count,
                             const IndexedRowFormatter& row_formatter, const ProgressCallback& progress_callback,
                             int column_width_cap, const ExportExtras& extras)
{
    try {
        if (!row_formatter)
            throw std::invalid_argument("没有提供行格式化函数");
        // Refused before any row is made: a sheet holds the header and at most this many rows.
        if (row_count + 1 > XLSX_MAX_ROWS)
            throw UserError(QStringLiteral("共有 %1 行，超过了一个工作表最多 %2 行的上限").arg(row_count).arg(XLSX_MAX_ROWS - 1));
        if (column_width_cap < 0)
            throw std::invalid_argument("列宽上限不能是负数");
        XlsxStreamWriter out;
        XlsxWorkbook& wb = out.workbook();
        XlsxSheet& ws = wb.sheet(0);
        const XlsxStyleId head = header_style(wb);
        XlsxStyle cell;
        cell.alignment = left_centre();
        cell.border = XlsxBorder::thin_box();
        const XlsxStyleId body = wb.add_style(cell);

        const int columns = static_cast<int>(header_display_names.size());
        // first_column is one-based: 3 gives two empty columns, 0 and 1 give none.
        const int skip = std::max(0, extras.first_column - 1);   // empty columns before the values
        for (int c = 1; c <= columns; ++c)
            ws.set_value(1, skip + c, XlsxValue::text(header_display_names[c - 1]), head);

        // Widths from what the rows hold, so numbers count by the text they show.
        std::vector<qsizetype> longest(static_cast<size_t>(columns));
        for (int c = 1; c <= columns; ++c)
            longest[c - 1] = cp_length(header_display_names[c - 1]);

        const int total = static_cast<int>(row_count);
        // The header went in beforehand; streaming starts at row 2 of sheet 0.
        out.begin_rows(0, 2);
        std::vector<XlsxStreamWriter::Cell> cells;
        for (qsizetype i = 0; i < row_count; ++i) {
            if (extras.cancelled && extras.cancelled())
                throw ExportCancelled();
            const QVariantList values = row_formatter(i);
            // assign resets each cell, so the leading empty columns stay empty and a shorter row
            // keeps nothing from the one before.
            cells.assign(static_cast<size_t>(skip + values.size()), XlsxStreamWriter::Cell{});
            for (qsizetype c = 0; c < values.size(); ++c) {
                XlsxStreamWriter::Cell& x = cells[static_cast<size_t>(skip + c)];
                x.value = cell_value(values[c]);
                x.style = body;
                // Values beyond the header columns are written but play no part in the widths.
                if (c < columns && !is_blank_value(x.value))
                    longest[c] = std::max(longest[c], cp_length(x.value.to_string()));
            }
            out.write_row(cells, extras.row_height_pt);
            if (extras.after_row)
                extras.after_row(out, static_cast<int>(i) + 2, i);
            if (progress_callback)
                progress_callback(static_cast<int>(i) + 1, total);
        }
        out.end_rows();

        for (int c = 1; c <= columns; ++c) {
            // A longest text of 12 gives 16; a cap of 10 brings that to 10, and a cap of 0 means
            // no cap. clamp_width then applies the general maximum.
            qsizetype width = longest[c - 1] + WIDTH_PADDING;
            if (column_width_cap != 0)
                width = std::min<qsizetype>(width, column_width_cap);
            ws.set_column_width(skip + c, clamp_width(width));
        }

        ws.freeze_panes({2, 1});
        // Runs after widths and panes are set, so the hook can still change them before the file
        // is written.
        if (extras.before_save)
            extras.before_save(wb, ws);
        if (extras.cancelled && extras.cancelled())
            throw ExportCancelled();
        out.save(file_path);
    } catch (const ExportCancelled&) {
        // Passed on unchanged so that callers can tell a cancellation from a failed export.
        throw;
    } catch (...) {
        rethrow_with_prefix(QStringLiteral("导出数据失败："));
    }
}

// Adds one finished sheet to the caller's writer; saving is left to the caller. It can be called
// again for further sheets, as the rows are ended before it returns. The layout's column numbers
// for money and integers are one-based.
XlsxSheet& ExcelUtils::write_sheet(XlsxStreamWriter& out, const SheetLayout& sheet_layout)
{
    XlsxWorkbook& wb = out.workbook();
    const QString title = sheet_title(sheet_layout.title);
    if (sheet_layout.row_count + 1 > XLSX_MAX_ROWS)
        throw UserError(QStringLiteral("「%1」有 %2 行，超过了一个工作表最多 %3 行的上限，无法导出")
                            .arg(title)
                            .arg(sheet_layout.row_count)
                            .arg(XLSX_MAX_ROWS - 1));
    // A new workbook comes with one empty Sheet1, which the first call takes over. Its header then
    // gives it a row, so the next call adds a sheet.
    const bool fresh = wb.sheet_count() == 1 && wb.sheet(0).name() == QStringLiteral("Sheet1")
                       && wb.sheet(0).max_row() == 0;
    XlsxSheet* sheet = nullptr;
    // Read before add_sheet, so the old sheet count is the index of the new sheet.
    const int index = fresh ? 0 : wb.sheet_count();
    if (fresh) {
        sheet = &wb.sheet(0);
        sheet->set_name(title);
    } else {
        sheet = &wb.add_sheet(title);
    }
    XlsxSheet& ws = *sheet;

    XlsxBorder border;
    XlsxBorderSide thin;
    thin.style = QStringLiteral("thin");
    thin.color = XlsxColor::from_rgb(QStringLiteral("D9DDE3"));
    border.left = border.right = border.top = border.bottom = thin;

    XlsxStyle head;
    head.fill = XlsxFill::solid(QStringLiteral("4D73CC"));
    head.font.color = XlsxColor::from_rgb(QStringLiteral("FFFFFF"));
    head.font.bold = true;
    head.font.size = 10;
    head.alignment.horizontal = QStringLiteral("center");
    head.alignment.vertical = QStringLiteral("center");
    head.border = border;
    const XlsxStyleId head_id = wb.add_style(head);

    XlsxStyle body;
    body.font.size = 10;
    body.border = border;
    const XlsxStyleId text_id = wb.add_style(body);
    body.number_format = QStringLiteral("#,##0.00");
    const XlsxStyleId money_id = wb.add_style(body);
    body.number_format = QStringLiteral("0");
    const XlsxStyleId integer_id = wb.add_style(body);

    const int columns = static_cast<int>(sheet_layout.headers.size());
    for (int c = 1; c <= columns; ++c)
        ws.set_value(1, c, XlsxValue::text(sheet_layout.headers[c - 1]), head_id);
    ws.set_row_height(1, 22);

    std::vector<XlsxStyleId> column_style;
    // The lowest and highest figure of each money and integer column, for its width: the widest
    // shown text is one of them.
    std::vector<std::optional<std::pair<double, double>>> figure_range;
    int last_col = columns;
    out.begin_rows(index, 2);
    std::vector<XlsxStreamWriter::Cell> cells;
    for (qsizetype i = 0; i < sheet_layout.row_count; ++i) {
        const QVariantList values = sheet_layout.row(i);
        cells.resize(static_cast<size_t>(values.size()));
        for (qsizetype c = 0; c < values.size(); ++c) {
            const int col = static_cast<int>(c) + 1;
            // A column's style is picked once, when a row first reaches it. Columns come in order,
            // so at most one entry is missing. A column listed as both money and integer counts as
            // money.
            if (static_cast<size_t>(col) > column_style.size()) {
                column_style.push_back(sheet_layout.money_columns.contains(col)     ? money_id
                                       : sheet_layout.integer_columns.contains(col) ? integer_id
                                                                            : text_id);
            }
            const QVariant& v = values[c];
            XlsxStreamWriter::Cell& x = cells[static_cast<size_t>(c)];
            x.value = v.isNull() || !v.isValid() ? XlsxValue::text(QString()) : XlsxValue::from_variant(v);
            x.style = column_style[static_cast<size_t>(col) - 1];
            if (x.style != text_id && x.value.is_number()) {
                if (static_cast<size_t>(col) > figure_range.size())
                    figure_range.resize(static_cast<size_t>(col));
                const double n = x.value.to_number();
                auto& range = figure_range[static_cast<size_t>(col) - 1];
                range = range ? std::pair{std::min(range->first, n), std::max(range->second, n)} : std::pair{n, n};
            }
        }
        out.write_row(cells);
        // Rows may be wider than the header; the filter range has to cover them.
        last_col = std::max(last_col, static_cast<int>(values.size()));
    }
    out.end_rows();

    // A width of 0 leaves the column alone. These widths are set first, because fit_figure below
    // compares each figure with the width already in place.
    for (int c = 1; c <= sheet_layout.widths.size(); ++c)
        if (sheet_layout.widths[c - 1] != 0)
            ws.set_column_width(c, sheet_layout.widths[c - 1]);
    for (size_t c = 0; c < figure_range.size(); ++c) {
        if (!figure_range[c])
            continue;
        const int col = static_cast<int>(c) + 1;
        body.number_format = sheet_layout.money_columns.contains(col) ? QStringLiteral("#,##0.00") : QStringLiteral("0");
        fit_figure(ws, col, figure_range[c]->first, body);
        // Both ends are tried, since a negative lowest figure can be the wider one: -1,234.00
        // takes more room than 999.00.
        fit_figure(ws, col, figure_range[c]->second, body);
    }
    ws.freeze_panes({2, 1});
    // With no data rows the filter covers the header alone, and max keeps the range at one column
    // when there are none.
    ws.set_auto_filter(XlsxRange{1, 1, static_cast<int>(sheet_layout.row_count) + 1, std::max(last_col, 1)});
    return ws;
}

// Widens a column if one figure needs more room than it has. For a shown text of width 10 in an 11
// point font that is not bold, figure_room gives 11.5 and the column needs 12. The new width is
// held to MAX_COLUMN_WIDTH.
void ExcelUtils::fit_figure(XlsxSheet& ws, int col, double value, const XlsxStyle& style)
{
    const xlsx_number_format::Shown shown = xlsx_number_format::show(value, style.number_format, MAX_COLUMN_WIDTH);
    if (shown.date_or_time)
        return;
    const double needed = std::ceil(figure_room(shown.text, figure_width_scale(style.font)));
    const double width = ws.column_width(col).value_or(ws.default_column_width());
    if (needed > width)
        ws.set_column_width(col, std::min<double>(needed, MAX_COLUMN_WIDTH));
}

double ExcelUtils::figure_width_scale(const XlsxFont& font)
{
    // Fonts up to 11 points count as 1; size 22 gives 2, and bold adds a tenth, making 2.2.
    return std::max(1.0, font.size / 11.0) * (font.bold ? 1.1 : 1.0);
}

double ExcelUtils::figure_room(const QString& shown, double scale)
{
    return (xlsx_number_format::text_width(shown) + 1.5) * scale;
}

// Builds a file to fill in: the header, then one row per example. headers holds the keys used to
// look up required fields and example values, header_display_names the shown text, matched by
// position.
QString ExcelUtils::create_template(const QString& file_path, const QStringList& headers,
                                    const QStringList& header_display_names, const QStringList& required_fields,
                                    const QList<QVariantMap>& example_data)
{
    try {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        const XlsxStyleId head = header_style(wb);
        XlsxStyle example;
        example.alignment = left_centre();
        const XlsxStyleId body = wb.add_style(example);

        const qsizetype pairs = std::min(headers.size(), header_display_names.size());
        for (qsizetype c = 0; c < pairs; ++c) {
            QString text = header_display_names[c];
            if (required_fields.contains(headers[c]))
                text += QLatin1Char('*');
            ws.set_value(1, static_cast<int>(c) + 1, XlsxValue::text(text), head);
        }
        for (qsizetype i = 0; i < example_data.size(); ++i) {
            // A key the example lacks gives an invalid variant, hence an empty cell.
            const QVariantMap& ex = example_data[i];
            for (qsizetype c = 0; c < headers.size(); ++c)
                ws.set_value(static_cast<int>(i) + 2, static_cast<int>(c) + 1,
                             cell_value(ex.value(headers[c])), body);
        }
        for (qsizetype c = 0; c < header_display_names.size(); ++c) {
            // A name of 8 characters gives 12, raised to 15; one of 20 gives 24.
            const qsizetype width = std::max<qsizetype>(cp_length(header_display_names[c]) + WIDTH_PADDING,
                                                        TEMPLATE_MIN_WIDTH);
            ws.set_column_width(static_cast<int>(c) + 1, clamp_width(width));
        }
        ws.freeze_panes({2, 1});
        wb.save(file_path);
        return file_path;
    } catch (...) {
        rethrow_with_prefix(QStringLiteral("创建模板文件失败："));
    }
}

// ---- reading record sheets -------------------------------------------------------------------

XlsxLimits ExcelUtils::record_sheet_limits()
{
    // What a large shop's sheets need, whatever the size of the file: the program's own product
    // exports of 100,000 products hold some 0.8 million cells, 50 MB unpacked; a 聚水潭 full-field
    // sheet of 107 filled columns × 30,000 rows 3.2 million cells, 150 MB unpacked. The caps hold
    // 100,000 rows × 107 filled columns (10.7 million cells, 490 MB unpacked, some 500 MB of
    // memory while read); a sheet beyond them, or a bomb, is refused while it is being unpacked.
    XlsxLimits l;
    l.scaled_to_file = false;
    l.max_file_bytes = 64LL << 20;
    l.max_part_bytes = 768LL << 20;
    l.max_total_bytes = 1024LL << 20;
    l.max_cells = 12'000'000;
    l.max_model_bytes = 1536LL << 20;
    return l;
}

// The cell limit in the message is computed from record_sheet_limits, so both stay in step:
// 12,000,000 shows as 1200 万.
QString ExcelUtils::too_large_text(const XlsxTooLarge& e, const QString& scale)
{
    return QStringLiteral("这张表超出了一次导入能读的大小（%1）。\n本程序一次最多读 %2 万个单元格%3。"
                          "请把表格拆成几个文件分批导入，或删掉用不到的列和行后再导入")
        .arg(e.limit())
        .arg(record_sheet_limits().max_cells / 10000)
        .arg(scale.isEmpty() ? QString() : QStringLiteral("（%1）").arg(scale));
}

// Finds the header among the first HEADER_SEARCH_ROWS rows. The caller's read judges each row; the
// first with nothing missing is returned in found. Otherwise closest holds the row with the most
// columns recognised, the upper one on a tie. With no rows to look at, neither is set.
ExcelUtils::HeaderSearch ExcelUtils::find_header_row(const XlsxSheet& sheet,
                                                     const std::function<HeaderRow(const QList<XlsxValue>& cells)>& read)
{
    // The rows near the top, as the sheet shows them.
    QList<QList<XlsxValue>> head;
    for (int r : sheet.rows()) {
        // Stopping here relies on rows() being in ascending order.
        if (r > HEADER_SEARCH_ROWS)
            break;
        // Rows with no cells get an empty list, so index r - 1 always stands for row r.
        if (head.size() < r)
            head.resize(r);
        QList<XlsxValue>& cells = head[r - 1];
        for (int c : sheet.columns_in_row(r)) {
            if (cells.size() < c)
                cells.resize(c);
            const XlsxValue v = sheet.value(r, c);
            // A formula cell is judged by its stored result, not by its formula.
            cells[c - 1] = v.is_formula() ? v.cached() : v;
        }
    }
    HeaderSearch out;
    const std::vector<XlsxRange>& merges = sheet.merged_ranges();
    for (qsizetype i = 0; i < head.size(); ++i) {
        const int row_no = int(i) + 1;
        QList<XlsxValue> cells = head.at(i);
        // A label merged down from a row above (规格名称 spanning both rows of a two-row header,
        // with 批发价 under a 价格 group beside it) is read in the row below as well.
        for (const XlsxRange& m : merges) {
            // Keeps merges that began above this row and reach it. Their first row is then inside
            // head, so the lookup below cannot run past its end.
            if (m.first_row >= row_no || m.last_row < row_no || m.first_row < 1 || m.first_col < 1)
                continue;
            const QList<XlsxValue>& top = head.at(m.first_row - 1);
            if (m.first_col > top.size() || top.at(m.first_col - 1).is_empty())
                continue;
            if (cells.size() < m.first_col)
                cells.resize(m.first_col);
            // A cell's own value wins over the merged label.
            if (cells.at(m.first_col - 1).is_empty())
                cells[m.first_col - 1] = top.at(m.first_col - 1);
        }
        HeaderRow candidate = read(cells);
        candidate.row = row_no;
        if (candidate.missing.isEmpty()) {
            out.found = std::move(candidate);
            return out;
        }
        if (!out.closest || candidate.column.size() > out.closest->column.size())
            out.closest = std::move(candidate);
    }
    return out;
}

// Gives the digits of a whole number without exponent or decimals: 12345.0 becomes 12345, while
// 12.5, infinity and NaN give nothing. Below 1e15 a double holds each integer exactly and the cast
// to qint64 cannot overflow; 1e15 itself is refused.
std::optional<QString> ExcelUtils::whole_number_digits(double value)
{
    if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) >= 1e15)
        return std::nullopt;
    return QString::number(static_cast<qint64>(value));
}

// Recognises a number in scientific notation, such as 6.9E+12. The exponent is required, so 12345
// does not match. Character width and whitespace are normalised first.
bool ExcelUtils::is_exponent_text(const QString& text)
{
    static const QRegularExpression exponent(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]*)?[eE][+-]?[0-9]+$"));
    return exponent.match(strip_ws(half_width(text))).hasMatch();
}

// Writes a date cell with no more detail than it has. In the 1900 date system 45000 gives
// 2023-03-15, 45000.5 gives 2023-03-15 12:00 and 0.5 gives 12:00; seconds appear only if they are
// not zero. A value that is no valid date falls back to its plain text.
QString ExcelUtils::date_text(const XlsxValue& value)
{
    const QDateTime at = value.to_datetime();
    if (!at.isValid())
        return value.to_string();
    const QString time = at.time().second() ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    // A time without a day counts from the serial number 0.
    if (value.to_number() >= 0 && value.to_number() < 1)
        return at.toString(time);
    if (at.time() == QTime(0, 0))
        return at.date().toString(QStringLiteral("yyyy-MM-dd"));
    return at.toString(QStringLiteral("yyyy-MM-dd ") + time);
}
