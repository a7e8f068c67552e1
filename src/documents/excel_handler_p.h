#pragma once
// Pieces shared by the files of the document engine (excel_handler*.cpp); not for other modules.
#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <optional>
#include <vector>

#include "documents/excel_handler.h"
#include "xlsx/xlsx.h"

Q_DECLARE_LOGGING_CATEGORY(lcExcelHandler)

namespace excel_handler_detail {

// The text a cell holds as a template sees it: a text cell's text, a formula's text (with its
// "="); empty for numbers, dates and empty cells. `is_text` tells whether the cell holds one.
inline QString cell_text(const XlsxValue& v, bool* is_text = nullptr)
{
    const bool text = v.is_text() || v.is_formula();
    if (is_text)
        *is_text = text;
    return text ? v.text_value() : QString();
}

// Every value of a cell in its text form (numbers as the program writes them); empty for an
// empty cell.
inline QString cell_value_text(const XlsxValue& v) { return v.is_empty() ? QString() : v.to_string(); }

// Every money cell the engine writes shows two decimals: the built-in documents always, a
// template's cell when its own format is the general one. A fixed format cannot drop decimals
// to fit as the general one does, so the column is widened where `widest` (the largest amount
// the column will show) would not fit and print as "###".
inline const QString MONEY_FORMAT = QStringLiteral("0.00");
void money_format_if_general(XlsxSheet& ws, int row, int col, double widest);
// How many lines `text` takes wrapped in a column (or merged columns) `width` characters wide
// in `font`, filled as a spreadsheet wraps: a Chinese character may start a line, a run of
// letters and digits moves to the next line whole after a blank or a dash, and a run longer than
// a line breaks anywhere.
int wrapped_lines(const QString& text, double width, const XlsxFont& font);
// Raises the height of `row` to the lines its wrapping texts take, 1.25 times their font size a
// line and 3 points to spare: a wrapped text is cut at the row's edges when printed (a spreadsheet
// fits no row whose height is given). A row that holds them already, or is hidden, stays.
void fit_wrapped_row(XlsxSheet& ws, int row);

// A value of a record or a context written into a cell: a text that is empty leaves the cell
// without a value (its format stays).
void write_cell(XlsxSheet& ws, int row, int col, const QVariant& value);

// Merged ranges whose top row is at or below `row`, taken off the sheet (to be merged again
// after rows were inserted or deleted, since row moves leave merges where they are).
std::vector<XlsxRange> lift_merges_from(XlsxSheet& ws, int row);
void put_merges_back(XlsxSheet& ws, const std::vector<XlsxRange>& ranges, int row_delta);

// The sample contract of the reference workbooks older releases wrote, whose texts such a
// workbook (and a template made from it) still carries.
Contract former_reference_contract();

// Whether `text` is exactly one of `words` (UTF-8 literals).
template <typename Words>
bool is_one_of(const QString& text, const Words& words)
{
    for (const char* w : words)
        if (text == QString::fromUtf8(w))
            return true;
    return false;
}
inline bool is_one_of(const QString& text, std::initializer_list<const char*> words)
{
    return is_one_of<std::initializer_list<const char*>>(text, words);
}

// ---- placeholders
// The keys of the "{{key}}" placeholders of a text, as written, left to right.
QStringList placeholder_keys(const QString& text);
// The key of a cell that is exactly one placeholder ("{{ 甲方名称 }}", white space around it
// allowed), trimmed; empty for any other cell.
QString whole_cell_key(const XlsxValue& v);
// Cells of a sheet whose text (or formula) may hold placeholders.
std::vector<std::pair<int, int>> cells_with_braces(const XlsxSheet& ws);

// ---- summary labels
// A label as the summary rows compare it: without white space, a trailing colon or a unit in
// brackets ("合  计（元）：" is "合计").
QString summary_label(const QString& text);
// The summary kinds a cell text labels; `fee_name` is the contract's own fee name (normalised).
std::vector<excel_handler::SummaryMark::Kind> summary_kinds(const QString& text, const QString& fee_name);
// Whether a row carries a summary label (such a row is never a line row).
bool is_summary_row(const XlsxSheet& ws, int row);

// ---- the goods table (excel_handler_lines.cpp)
// A column title's kind as shops write titles: "含税单价", "单价（含税）" and "价格" are the price,
// "订货数量", "数量（件）" and "件数" the quantity, "金额（元）", "小计", "总价" and "价税合计" the amount.
excel_handler::ColumnKind title_kind(const QString& title);
// The kind of a per-line placeholder key ("数量", "QTY" ...).
excel_handler::ColumnKind line_key_kind(const QString& key);
// The goods table of a sheet as the template holds it (before the lines are written): by its
// per-line placeholders, or with `by_titles` by a row of column titles.
excel_handler::LinesTable find_lines_table(const XlsxSheet& ws, bool by_titles);
// Replaces the table's rows by one row per line (the table's first and last rows follow);
// false, sheet untouched, without a table (and for a table by titles, without lines).
bool write_lines(XlsxSheet& ws, excel_handler::LinesTable& table, const QList<ContractItem>& items,
                 std::vector<excel_handler::RowShift>* shifts);
// What a sheet holds for the goods lines, weakest first: nothing; per-line placeholders that
// need not be a table row (a sentence citing "{{商品名称}}"); a plain table under recognised
// titles; a table row of per-line placeholders (two cells or more, one placeholder each); such
// a row marked "{{ITEMS}}".
enum class LinesBlock { None, Loose, Titles, TableRow, MarkedRow };
LinesBlock lines_block(const XlsxSheet& ws);

// The three columns the summary works with: the table's, and for an unknown quantity or price
// E and F where those are free (0 when neither the pair is known nor the defaults fit).
struct FigureColumns {
    int amount = 7;
    int qty = 0;
    int price = 0;
};
FigureColumns figure_columns(const excel_handler::TableColumns& t);

// ---- what the filled template prints (excel_handler_check.cpp)
// A printed cell that shows a figure of the document, and what it must show: a figure of the
// page (`value`, called `what`), one of the page's amounts, or the lines' quantities.
struct PrintedFigure {
    enum Kind { Page, Amount, Quantity };
    int sheet = 0;
    XlsxCellRef cell;
    Kind kind = Page;
    double value = 0;
    QString what;
    bool line = false;   // a line's amount
    excel_handler::ExpectedFigure::Detail detail = excel_handler::ExpectedFigure::NoDetail;
};
// Every printed cell of the filled and saved workbook that shows a figure of the document: the
// cells the summary repair wrote (`figures`), and every other formula on a printed sheet and in
// a shown column that reads the goods lines (a sum of amounts must be one of the page's amounts,
// a sum of quantities the lines' quantities). Text results (an amount in words) are none.
std::vector<PrintedFigure> printed_figures(const XlsxWorkbook& wb, int main_sheet, const excel_handler::LinesTable& table,
                                           const std::vector<excel_handler::ExpectedFigure>& figures);
// Widens the columns of the printed figures that would not fit their cells (a spreadsheet prints
// such a number as "###"), whatever their number format. True when a column was widened.
bool fit_printed_figures(XlsxWorkbook& wb, const std::vector<PrintedFigure>& cells);
// Sentences for the user about every printed figure that is not the page's: a value that
// differs, a number format that shows it otherwise (cents hidden, a date), a cell too narrow for
// it, a line formula with a factor the page does not have, a result the program cannot compute;
// error values on printed sheets, amounts the template prints under the goods that the page's
// total leaves out, and a sheet without a total. Empty when all agree.
QStringList check_printed_figures(const XlsxWorkbook& wb, int main_sheet, const excel_handler::LinesTable& table,
                                  const std::vector<PrintedFigure>& cells, const std::optional<XlsxCellRef>& total,
                                  const Contract& contract);
// Sentences about texts that would print as they stand in the template: sample texts of a
// reference workbook and placeholders nothing filled, on the printed sheets. Values the page
// filled in (goods named "示例商品1", a sample customer) are the page's, not the template's.
QStringList check_printed_texts(const XlsxWorkbook& wb, const Contract& contract);

}  // namespace excel_handler_detail
