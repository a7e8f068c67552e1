// Filling the shop's own workbook templates: the values of a contract put into "{{key}}"
// placeholders and into the sample texts of the reference workbooks, the items table grown to
// the document's lines (at a marked template row, or under recognised column titles), and the
// summary formulas written again for the grown table.
//
// Moving rows leaves merged ranges where they are (the workbook engine's row moves), while the
// references of formulas, the print area and the defined names follow the rows there; the steps
// here move the merged ranges below a grown table themselves and rewrite the formulas of the
// summary area they own. After filling, the workbook's total is checked against the contract's
// (the engine computes it on save), so a template whose total the program cannot vouch for is
// told to the user before the document goes out.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <map>

#include "utils/errors.h"
#include "documents/excel_handler.h"
#include "models/contract_texts.h"
#include "documents/excel_handler_p.h"
#include "utils/money.h"
#include "utils/text/text_util.h"

using namespace excel_handler;
using namespace excel_handler_detail;

namespace excel_handler_detail {

void write_cell(XlsxSheet& ws, int row, int col, const QVariant& value)
{
    if (!value.isValid() || value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty())) {
        ws.clear_value(row, col);
        return;
    }
    ws.set_value(row, col, XlsxValue::from_variant(value));
}


void money_format_if_general(XlsxSheet& ws, int row, int col, double widest)
{
    const XlsxStyle style = ws.style(row, col);
    if (!style.number_format.isEmpty() && style.number_format.compare(QStringLiteral("General"), Qt::CaseInsensitive) != 0)
        return;
    ws.set_number_format(row, col, MONEY_FORMAT);
    // Column widths count the digits of the default 11-point font; a margin for the cell's
    // padding, more for a larger font. A merged cell shows across all its columns.
    constexpr double DEFAULT_WIDTH = 8.43;
    const double scale = std::max(1.0, style.font.size / 11.0);
    const double needed = (static_cast<double>(fmt(widest).size()) + 1.5) * scale;
    int last = col;
    for (const XlsxRange& r : ws.merged_ranges())
        if (r.contains(row, col))
            last = r.last_col;
    double width = 0;
    for (int c = col; c <= last; ++c)
        width += ws.column_width(c).value_or(DEFAULT_WIDTH);
    if (width < needed)
        ws.set_column_width(last, std::ceil(ws.column_width(last).value_or(DEFAULT_WIDTH) + needed - width));
}

std::vector<XlsxRange> lift_merges_from(XlsxSheet& ws, int row)
{
    std::vector<XlsxRange> lifted;
    for (const XlsxRange& r : ws.merged_ranges())
        if (r.first_row >= row)
            lifted.push_back(r);
    for (const XlsxRange& r : lifted)
        ws.unmerge(r);
    return lifted;
}

void put_merges_back(XlsxSheet& ws, const std::vector<XlsxRange>& ranges, int row_delta)
{
    for (const XlsxRange& r : ranges)
        ws.merge({r.first_row + row_delta, r.first_col, r.last_row + row_delta, r.last_col});
}

}  // namespace excel_handler_detail

namespace {

const QString ITEMS_MARKER = QStringLiteral("{{ITEMS}}");
const QString ITEMS_START_MARKER = QStringLiteral("{{ITEMS_START}}");

// "{{", a key of any characters but a line feed (the shortest that fits), "}}".
const QRegularExpression& placeholder_pattern()
{
    static const QRegularExpression re(QStringLiteral("\\{\\{([^\\n]*?)\\}\\}"));
    return re;
}

QStringList placeholder_keys(const QString& text)
{
    QStringList keys;
    if (!text.contains(QStringLiteral("{{")) || !text.contains(QStringLiteral("}}")))
        return keys;
    QRegularExpressionMatchIterator it = placeholder_pattern().globalMatch(text);
    while (it.hasNext())
        keys << it.next().captured(1);
    return keys;
}

QString doubled(const QString& text, QChar quote)
{
    QString out = text;
    return out.replace(quote, QString(2, quote));
}

// Formula text with every `needle` replaced by `value` so that the value stays data: inside a
// string literal its text with the quotes doubled, inside a quoted sheet name likewise, anywhere
// else a string literal (or a numeric literal for a number). A needle that holds a quote itself
// could straddle a literal's end and is left in place.
QString replace_in_formula(const QString& formula, const QString& needle, const QVariant& value)
{
    if (needle.isEmpty() || !formula.contains(needle) || needle.contains(QLatin1Char('"'))
        || needle.contains(QLatin1Char('\'')))
        return formula;
    const QString text = value_text(value);
    const bool number = holds_number(value);
    QString out;
    out.reserve(formula.size() + text.size());
    QChar quote;
    const QStringView f(formula);
    for (qsizetype i = 0; i < f.size();) {
        if (f.mid(i).startsWith(needle)) {
            if (quote.isNull())
                out += number ? text : QLatin1Char('"') + doubled(text, QLatin1Char('"')) + QLatin1Char('"');
            else
                out += doubled(text, quote);
            i += needle.size();
            continue;
        }
        const QChar c = f[i];
        if (quote.isNull()) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\''))
                quote = c;
        } else if (c == quote) {
            if (i + 1 < f.size() && f[i + 1] == quote) {
                out += c;
                out += c;
                i += 2;
                continue;
            }
            quote = QChar();
        }
        out += c;
        ++i;
    }
    return out;
}

// Replaces `needle` by the value in a cell text (text form) or formula (as data).
QString replace_value(const QString& text, bool formula, const QString& needle, const QVariant& value)
{
    if (formula)
        return replace_in_formula(text, needle, value);
    QString out = text;
    return out.replace(needle, value_text(value));
}

// Per-line keys of the line amount.
const QStringList LINE_AMOUNT_KEYS = {QStringLiteral("小计"), QStringLiteral("金额"), QStringLiteral("金额(元)"),
                                      QStringLiteral("AMOUNT")};

// Context keys whose values are money: a cell that becomes one of them shows two decimals.
bool money_key(const QString& key)
{
    static const QSet<QString> keys = {
        QStringLiteral("合同总金额"), QStringLiteral("技术服务费"), QStringLiteral("运费"),     QStringLiteral("运费金额"),
        QStringLiteral("总计"),       QStringLiteral("合计"),       QStringLiteral("合计金额"), QStringLiteral("批发价"),
        QStringLiteral("单价"),       QStringLiteral("单价(元)"),   QStringLiteral("PRICE"),    QStringLiteral("小计"),
        QStringLiteral("金额"),       QStringLiteral("金额(元)"),   QStringLiteral("AMOUNT")};
    return keys.contains(key);
}

// The key of a cell that is exactly one placeholder ("{{ 甲方名称 }}", white space around it
// allowed), trimmed; empty for any other cell.
QString whole_cell_key(const XlsxValue& v)
{
    if (!v.is_text())
        return QString();
    const QString text = v.text_value();
    const QStringList keys = placeholder_keys(text);
    if (keys.size() != 1 || strip_ws(text) != QStringLiteral("{{") + keys.first() + QStringLiteral("}}"))
        return QString();
    return strip_ws(keys.first());
}

// Cells of a sheet whose text (or formula) may hold placeholders.
std::vector<std::pair<int, int>> cells_with_braces(const XlsxSheet& ws)
{
    std::vector<std::pair<int, int>> cells;
    ws.for_each_cell([&](int row, int col, const XlsxValue& v) {
        const QString t = cell_text(v);
        if (t.contains(QStringLiteral("{{")) && t.contains(QStringLiteral("}}")))
            cells.emplace_back(row, col);
    });
    return cells;
}

// ---- items table

// One row of a template as it is copied onto the line rows.
struct RowSnapshot {
    struct Cell {
        int col = 0;
        XlsxValue value;
        XlsxStyleId style = 0;
        std::optional<XlsxHyperlink> link;
    };
    std::vector<Cell> cells;
    std::optional<double> height;
    std::vector<std::pair<int, int>> merges;   // one-row merged ranges: first and last column

    bool covered(int col) const
    {
        for (const auto& [first, last] : merges)
            if (col > first && col <= last)
                return true;
        return false;
    }
};

RowSnapshot take_snapshot(const XlsxSheet& ws, int row, int marker_col)
{
    RowSnapshot s;
    for (int col : ws.columns_in_row(row)) {
        RowSnapshot::Cell c;
        c.col = col;
        if (col != marker_col)
            c.value = ws.value(row, col);
        c.style = ws.style_id(row, col);
        c.link = ws.hyperlink(row, col);
        s.cells.push_back(std::move(c));
    }
    s.height = ws.row_height(row);
    for (const XlsxRange& r : ws.merged_ranges())
        if (r.first_row == row && r.last_row == row)
            s.merges.emplace_back(r.first_col, r.last_col);
    return s;
}

// Turns the template row into `count` line rows (count >= 1): rows are inserted below it in one
// step, the merged ranges below move down with them, and every line row gets the template row's
// height, one-row merges, formats, values and links; `fill(row, index)` then writes the line.
void grow_rows(XlsxSheet& ws, int template_row, const RowSnapshot& snap, int count,
               const std::function<void(int row, int index)>& fill, std::vector<RowShift>* shifts)
{
    if (count > 1) {
        const std::vector<XlsxRange> below = lift_merges_from(ws, template_row + 1);
        ws.insert_rows(template_row + 1, count - 1);
        put_merges_back(ws, below, count - 1);
        if (shifts)
            shifts->push_back({template_row + 1, count - 1});
    }
    for (int i = 0; i < count; ++i) {
        const int r = template_row + i;
        ws.set_row_height(r, snap.height);
        if (i > 0)
            for (const auto& [first, last] : snap.merges)
                ws.merge({r, first, r, last});
        for (const RowSnapshot::Cell& c : snap.cells) {
            ws.set_style_id(r, c.col, c.style);
            if (c.value.is_empty() || snap.covered(c.col))
                ws.clear_value(r, c.col);
            else if (c.value.is_formula() && i > 0)
                // A line's own formula ("=E12*F12") reads its own row, as when a row is copied down.
                ws.set_value(r, c.col, XlsxValue::formula(translate_formula(c.value.formula_text(), i, 0)));
            else
                ws.set_value(r, c.col, c.value);
            if (c.link)
                ws.set_hyperlink(r, c.col, *c.link);
        }
        fill(r, i);
    }
}

// The template row goes; the merged ranges below it move up with their rows.
void delete_template_row(XlsxSheet& ws, int row, std::vector<RowShift>* shifts)
{
    if (shifts)
        shifts->push_back({row, -1});
    std::vector<XlsxRange> on_row;
    for (const XlsxRange& r : ws.merged_ranges())
        if (r.first_row == row && r.last_row == row)
            on_row.push_back(r);
    for (const XlsxRange& r : on_row)
        ws.unmerge(r);
    const std::vector<XlsxRange> below = lift_merges_from(ws, row + 1);
    ws.delete_rows(row);
    put_merges_back(ws, below, -1);
}

QVariant line_value(const QVariant& v) { return counts_as_empty(v) ? QVariant(QString()) : v; }

TemplateContext line_context(const ContractItem& item, int position)
{
    TemplateContext ctx;
    const QVariant index = QVariant::fromValue<qint64>(position);
    const QVariant name = line_value(item.name);
    const QVariant model = line_value(item.model);
    const QVariant unit = line_value(item.unit);
    const QVariant qty = line_value(item.quantity);
    const QVariant price = line_value(item.price);
    const QVariant amount = line_value(item.amount);
    for (const char* k : {"序号", "INDEX"})
        ctx.insert(QString::fromUtf8(k), index);
    for (const char* k : {"规格名称", "商品名称", "NAME"})
        ctx.insert(QString::fromUtf8(k), name);
    for (const char* k : {"商家编码", "商品编码", "规格型号", "规格码", "MODEL"})
        ctx.insert(QString::fromUtf8(k), model);
    for (const char* k : {"单位", "UNIT"})
        ctx.insert(QString::fromUtf8(k), unit);
    for (const char* k : {"数量", "QTY"})
        ctx.insert(QString::fromUtf8(k), qty);
    for (const char* k : {"批发价", "单价", "单价(元)", "PRICE"})
        ctx.insert(QString::fromUtf8(k), price);
    for (const char* k : {"小计", "金额", "金额(元)", "AMOUNT"})
        ctx.insert(QString::fromUtf8(k), amount);
    for (const char* k : {"备注", "REMARK"})
        ctx.insert(QString::fromUtf8(k), QString());
    return ctx;
}

// Column kinds of a plain items table and the titles that name them.
struct HeaderKind {
    const char* kind;
    std::initializer_list<const char*> titles;
};
const HeaderKind HEADER_KINDS[] = {
    {"序号", {"序号", "编号", "No.", "NO", "No"}},
    {"商品名称", {"商品名称", "名称", "规格名称", "产品名称", "品名", "Name"}},
    {"规格型号", {"规格型号", "规格", "型号", "规格码", "商品编码", "商家编码", "编码", "Model"}},
    {"单位", {"单位", "Unit"}},
    {"数量", {"数量", "QTY", "Qty"}},
    {"单价", {"单价", "单价(元)", "Price", "Unit Price"}},
    {"金额", {"金额", "金额(元)", "Total", "Amount"}},
    {"备注", {"备注", "Remark", "Remarks"}},
};

// A column title as written: no value, zero and false are empty; trimmed.
QString title_text(const XlsxValue& v)
{
    if (v.is_empty() || (v.is_number() && v.to_number() == 0) || (v.type() == XlsxValue::Type::Bool && !v.to_bool()))
        return QString();
    return strip_ws(v.to_string());
}

// A title as the header search compares it: a full-width colon reads as ":".
QString header_text(const XlsxValue& v) { return title_text(v).replace(QStringLiteral("："), QStringLiteral(":")); }

// The template row of a sheet's items table: the row of the first marker cell, else the row
// with the most per-line placeholders (the topmost of equals). `whole_cells` counts the cells
// of that row that are one per-line placeholder each, as the cells of a table row are.
struct TemplateRow {
    int row = 0;
    int marker_col = 0;   // 0 without a marker
    int whole_cells = 0;
};

TemplateRow find_template_row(const XlsxSheet& ws)
{
    TemplateRow found;
    int best_score = 0;
    for (int row : ws.rows()) {
        int score = 0;
        for (int col : ws.columns_in_row(row)) {
            bool is_text = false;
            const QString text = cell_text(ws.value(row, col), &is_text);
            if (!is_text)
                continue;
            const QString trimmed = strip_ws(text);
            if (!found.marker_col && (trimmed == ITEMS_START_MARKER || trimmed == ITEMS_MARKER)) {
                found.row = row;
                found.marker_col = col;
            }
            for (const QString& key : placeholder_keys(text))
                if (ExcelHandler::ITEM_KEYS.contains(strip_ws(key)))
                    ++score;
        }
        if (score > best_score && !found.marker_col) {
            best_score = score;
            found.row = row;
        }
    }
    if (found.row)
        for (int col : ws.columns_in_row(found.row))
            found.whole_cells += ExcelHandler::ITEM_KEYS.contains(whole_cell_key(ws.value(found.row, col)));
    return found;
}

// The row of recognised column titles of a plain items table: at least four kinds, the name
// or the model among them (the topmost such row); 0 when there is none.
struct HeaderRow {
    int row = 0;
    QHash<QString, int> cols;   // kind -> column
};

HeaderRow find_header_row(const XlsxSheet& ws)
{
    for (int row : ws.rows()) {
        std::vector<std::pair<int, QString>> row_values;
        for (int col : ws.columns_in_row(row)) {
            const XlsxValue v = ws.value(row, col);
            if (!v.is_empty())
                row_values.emplace_back(col, header_text(v));
        }
        QHash<QString, int> found;
        for (const HeaderKind& kind : HEADER_KINDS) {
            for (const auto& [col, text] : row_values) {
                bool match = false;
                for (const char* title : kind.titles)
                    match = match || text == QString::fromUtf8(title);
                if (match) {
                    found.insert(QString::fromUtf8(kind.kind), col);
                    break;
                }
            }
        }
        if (found.size() >= 4 && (found.contains(QStringLiteral("商品名称")) || found.contains(QStringLiteral("规格型号"))))
            return {row, found};
    }
    return {};
}

// What a sheet holds for the goods lines, weakest first: nothing; per-line placeholders that
// need not be a table row (a sentence citing "{{商品名称}}"); a plain table under recognised
// titles; a table row of per-line placeholders (two cells or more, one placeholder each); such
// a row marked "{{ITEMS}}".
enum class LinesBlock { None, Loose, Titles, TableRow, MarkedRow };

LinesBlock lines_block(const XlsxSheet& ws)
{
    const TemplateRow t = find_template_row(ws);
    if (t.row) {
        if (t.marker_col && t.whole_cells >= 1)
            return LinesBlock::MarkedRow;
        return t.whole_cells >= 2 ? LinesBlock::TableRow : LinesBlock::Loose;
    }
    return find_header_row(ws).row ? LinesBlock::Titles : LinesBlock::None;
}

// The one sheet that takes the goods lines: the printed sheet's table, unless another sheet
// holds a marked table row and the printed one does not, or the printed one has loose
// placeholders only and another a table row (an instruction sheet left open when the template
// was saved). Loose placeholders count on a printed sheet only, hidden sheets never; -1 when no
// sheet has lines.
int lines_sheet(const XlsxWorkbook& wb)
{
    const std::vector<int> printed = wb.printed_sheets();
    // Printed and other sheets by level: P4 > O4 > P3 > P2 > O3 > P1 > O2.
    static const int PRINTED_RANK[] = {0, 3, 5, 6, 8};
    static const int OTHER_RANK[] = {0, 0, 2, 4, 7};
    int best = -1, best_rank = 0;
    for (int i = 0; i < wb.sheet_count(); ++i) {
        if (wb.sheet_hidden(i))
            continue;
        const auto level = static_cast<size_t>(lines_block(wb.sheet(i)));
        const bool is_printed = std::find(printed.begin(), printed.end(), i) != printed.end();
        const int rank = is_printed ? PRINTED_RANK[level] : OTHER_RANK[level];
        if (rank > best_rank) {
            best = i;
            best_rank = rank;
        }
    }
    return best;
}

// ---- summary rows

// Labels of the summary rows as shop templates write them. A label is compared without its
// white space (so "合  计" counts), a trailing colon or a unit in brackets ("合计(元)：");
// "合计(大写)" is the amount in words, not the total cell's row, and counts as nothing.
const char* const SUBTOTAL_LABELS[] = {"设备小计", "商品小计", "产品小计", "货物小计", "货款小计", "小计", "商品总金额", "商品总价"};
const char* const FEE_LABELS[] = {"技术服务费", "服务费"};
const char* const FREIGHT_LABELS[] = {"运费", "包邮", "卖家承担运费", "运输费", "物流费", "快递费", "邮费"};
const char* const TOTAL_LABELS[] = {"合计", "总计", "合计金额", "总金额", "金额合计", "价税合计", "价税合计金额", "总价",
                                    "总额", "合计总额", "合计总金额", "总计金额", "应付金额", "应付总额", "含税总价",
                                    "合同总价", "合同金额"};

QString summary_label(const QString& text)
{
    QString t;
    for (QChar c : text)
        if (!c.isSpace())
            t += c;
    t.replace(QStringLiteral("："), QStringLiteral(":")).replace(QStringLiteral("（"), QStringLiteral("(")).replace(QStringLiteral("）"), QStringLiteral(")"));
    while (t.endsWith(u':'))
        t.chop(1);
    for (const char* unit : {"(元)", "(小写)", "(人民币)", "(RMB)", "(含税)"})
        if (t.endsWith(QString::fromUtf8(unit)))
            t.chop(QString::fromUtf8(unit).size());
    while (t.endsWith(u':'))
        t.chop(1);
    return t;
}

template <size_t N>
bool one_of(const QString& label, const char* const (&labels)[N])
{
    for (const char* l : labels)
        if (label == QString::fromUtf8(l))
            return true;
    return false;
}

// The summary kinds a cell text labels; `fee_name` is the contract's own fee name (normalised).
std::vector<SummaryMark::Kind> summary_kinds(const QString& text, const QString& fee_name)
{
    std::vector<SummaryMark::Kind> kinds;
    const QString label = summary_label(text);
    if (label.isEmpty())
        return kinds;
    if (one_of(label, SUBTOTAL_LABELS))
        kinds.push_back(SummaryMark::Subtotal);
    if (one_of(label, FEE_LABELS) || label == fee_name)
        kinds.push_back(SummaryMark::Fee);
    if (one_of(label, FREIGHT_LABELS))
        kinds.push_back(SummaryMark::Freight);
    if (one_of(label, TOTAL_LABELS))
        kinds.push_back(SummaryMark::Total);
    return kinds;
}

// Summary labels: a row that carries one of them is never a line row.
bool is_summary_row(const XlsxSheet& ws, int row)
{
    for (int col : ws.columns_in_row(row))
        if (!summary_kinds(cell_value_text(ws.value(row, col)), QString()).empty())
            return true;
    return false;
}

// The amount cell of a summary row found by its label: the amount column when that cell holds a
// number or formula, else the rightmost cell of the row that does; 0 when none does.
int amount_cell_col(const XlsxSheet& ws, int row, int amount_col)
{
    const auto holds_amount = [&](int col) {
        const XlsxValue v = ws.value(row, col);
        return v.is_number() || v.is_formula();
    };
    if (holds_amount(amount_col))
        return amount_col;
    const std::vector<int> cols = ws.columns_in_row(row);
    for (auto it = cols.rbegin(); it != cols.rend(); ++it)
        if (holds_amount(*it))
            return *it;
    return 0;
}

// Titles of the amount column as shop templates write them ("金额", "金额（元）", "小计", "总价",
// "Amount", ...), compared as the summary labels are.
bool amount_title(const QString& title)
{
    const QString t = summary_label(title);
    if (t.isEmpty())
        return false;
    if (t.startsWith(QStringLiteral("金额")))
        return true;
    for (const char* known : {"小计", "总价", "合计", "合计金额", "总金额", "金额合计", "总额", "总计", "价税合计", "含税金额",
                              "含税总价", "货款", "小计金额"})
        if (t == QString::fromUtf8(known))
            return true;
    const QString latin = t.toLower();
    return latin.startsWith(QStringLiteral("amount")) || latin == QStringLiteral("total")
           || latin == QStringLiteral("subtotal") || latin == QStringLiteral("totalamount");
}

// The columns of an items table.
struct TableColumns {
    int amount = 7;
    int qty = 5;
    int price = 6;
};

// The table's columns as the template says them. Quantity and price come from their titles. The
// amount column is the one with the most evidence: the column the shop's own subtotal or total
// formula adds up (4), the cell of the line amount's placeholder (4), the line formula that
// multiplies cells of its row (2), an amount title (2 for the rightmost, 1 for others); the
// rightmost wins a tie, G without any. When the line formula multiplies exactly two cells,
// those are the quantity and the price.
TableColumns table_columns(const XlsxSheet& ws, int header, int first_line, const std::vector<int>& formula_rows,
                           int line_amount_col)
{
    TableColumns t;
    std::vector<int> titled;
    for (int col : ws.columns_in_row(header)) {
        const QString title = title_text(ws.value(header, col));
        if (amount_title(title))
            titled.push_back(col);
        else if (title.startsWith(QStringLiteral("数量")) || title == QStringLiteral("Qty") || title == QStringLiteral("QTY"))
            t.qty = col;
        else if (title.startsWith(QStringLiteral("批发价")) || title.startsWith(QStringLiteral("单价"))
                 || title == QStringLiteral("Price"))
            t.price = col;
    }
    std::map<int, int> score;
    QSet<int> summed;
    for (int row : formula_rows)
        for (int col : ws.columns_in_row(row)) {
            const XlsxValue v = ws.value(row, col);
            if (!v.is_formula())
                continue;
            for (const XlsxRange& r : formula_ranges(v.formula_text()))
                if (r.first_col == r.last_col && r.last_row > header)
                    summed.insert(r.first_col);
        }
    for (int col : summed)
        score[col] += 4;
    if (line_amount_col)
        score[line_amount_col] += 4;
    std::map<int, std::pair<int, int>> factors;
    for (int col : ws.columns_in_row(first_line)) {
        const XlsxValue v = ws.value(first_line, col);
        if (!v.is_formula() || !v.formula_text().contains(QLatin1Char('*')))
            continue;
        const std::vector<XlsxRange> refs = formula_ranges(v.formula_text());
        const bool own_row = refs.size() >= 2 && std::all_of(refs.begin(), refs.end(), [&](const XlsxRange& r) {
            return r.single_cell() && r.first_row == first_line && r.first_col != col;
        });
        if (!own_row)
            continue;
        score[col] += 2;
        if (refs.size() == 2)
            factors[col] = {refs[0].first_col, refs[1].first_col};
    }
    for (int col : titled)
        score[col] += col == titled.back() ? 2 : 1;
    int best = 0;
    for (const auto& [col, points] : score)
        if (col != t.qty && col != t.price && points >= best) {
            best = points;
            t.amount = col;
        }
    if (const auto f = factors.find(t.amount); f != factors.end()) {
        t.qty = f->second.first;
        t.price = f->second.second;
    }
    return t;
}

// The cell of a summary row that shows its amount in the template: the amount column, unless
// the shop's own amount stands in a merged cell covering it from the left (the merge's first
// cell prints there; a label merged across it is narrowed instead), or it is empty and the
// shop's own formula for the row stands in another column (the rightmost formula outside the
// quantity and price columns).
int shop_amount_col(const XlsxSheet& ws, int row, const TableColumns& t)
{
    for (const XlsxRange& r : ws.merged_ranges()) {
        if (r.first_row > row || r.last_row < row || r.first_col >= t.amount || r.last_col < t.amount)
            continue;
        const XlsxValue anchor = ws.value(row, r.first_col);
        if (anchor.is_formula() || anchor.is_number())
            return r.first_col;
    }
    if (!ws.value(row, t.amount).is_empty())
        return t.amount;
    const std::vector<int> cols = ws.columns_in_row(row);
    for (auto it = cols.rbegin(); it != cols.rend(); ++it)
        if (*it != t.qty && *it != t.price && ws.value(row, *it).is_formula())
            return *it;
    return t.amount;
}

int follow_row(int row, const std::vector<RowShift>& shifts)
{
    for (const RowShift& s : shifts) {
        if (!row)
            break;
        if (s.delta > 0 && row >= s.at)
            row += s.delta;
        else if (s.delta < 0 && row >= s.at)
            row = row < s.at - s.delta ? 0 : row + s.delta;
    }
    return row;
}

}  // namespace

const QStringList ExcelHandler::ITEM_KEYS = {
    QStringLiteral("序号"),     QStringLiteral("INDEX"),    QStringLiteral("规格名称"), QStringLiteral("商品名称"),
    QStringLiteral("NAME"),     QStringLiteral("商家编码"), QStringLiteral("商品编码"), QStringLiteral("规格型号"),
    QStringLiteral("规格码"),   QStringLiteral("MODEL"),    QStringLiteral("单位"),     QStringLiteral("UNIT"),
    QStringLiteral("数量"),     QStringLiteral("QTY"),      QStringLiteral("批发价"),   QStringLiteral("单价"),
    QStringLiteral("单价(元)"), QStringLiteral("PRICE"),    QStringLiteral("小计"),     QStringLiteral("金额"),
    QStringLiteral("金额(元)"), QStringLiteral("AMOUNT"),   QStringLiteral("备注"),     QStringLiteral("REMARK"),
};

// ------------------------------------------------------------------ context

TemplateContext ExcelHandler::_build_template_context(const Contract& contract, const QString& doc_type)
{
    auto money = [](double v) { return QVariant(round2(v)); };
    TemplateContext ctx;
    const QString number = contract.number;
    const QString suffix = contract.random_suffix.value_or(QString());
    ctx.insert(QStringLiteral("合同编号"), number);
    ctx.insert(QStringLiteral("合同编号完整"), suffix.isEmpty() ? number : number + suffix);
    ctx.insert(QStringLiteral("报价单编号"),
               cp_length(number) >= 3 ? QStringLiteral("BJ") + cp_mid(number, 2) + suffix : QString());
    ctx.insert(QStringLiteral("签订日期"), contract.sign_date);
    ctx.insert(QStringLiteral("交货时间"), contract.delivery_date);
    ctx.insert(QStringLiteral("交货条款"), contract.delivery_date.isEmpty()
                                               ? QString()
                                               : QStringLiteral("三、交货时间：") + contract.delivery_date + QStringLiteral("。"));
    ctx.insert(QStringLiteral("付款方式"), contract.payment_method);
    ctx.insert(QStringLiteral("报价有效期"),
               contract.quote_valid_days ? QVariant::fromValue<qint64>(contract.quote_valid_days) : QVariant(QString()));
    const bool free = contract.free_shipping;
    ctx.insert(QStringLiteral("合同总金额"), money(contract.total_amount));
    ctx.insert(QStringLiteral("技术服务费"), contract.service_fee_enabled ? money(contract.service_fee) : QVariant(0.0));
    ctx.insert(QStringLiteral("费用名称"),
               contract.service_fee_type.isEmpty() ? QStringLiteral("技术服务费") : contract.service_fee_type);
    ctx.insert(QStringLiteral("运费"), free ? QVariant(QStringLiteral("包邮")) : money(contract.freight_fee));
    ctx.insert(QStringLiteral("运费金额"), money(contract.freight_fee));
    ctx.insert(QStringLiteral("运输条款"), contract_texts::transport_clause(contract));
    ctx.insert(QStringLiteral("运输方式说明"), contract_texts::transport_note(contract));
    for (const char* k : {"总计", "合计", "合计金额"})
        ctx.insert(QString::fromUtf8(k), money(contract.grand_total));
    const QList<std::pair<const char*, QString Customer::*>> buyer = {
        {"甲方名称", &Customer::name},        {"甲方联系人", &Customer::contact},
        {"甲方电话", &Customer::phone},       {"甲方地址", &Customer::address},
        {"甲方开户银行", &Customer::bank_name}, {"甲方银行账号", &Customer::bank_account},
        {"甲方税号", &Customer::tax_id}};
    for (const auto& [key, field] : buyer)
        ctx.insert(QString::fromUtf8(key), contract.customer ? (*contract.customer).*field : QString());
    const QList<std::pair<const char*, const char*>> seller = {
        {"乙方名称", "name"},          {"乙方联系人", "contact"},          {"乙方电话", "phone"},
        {"乙方地址", "address"},       {"乙方开户银行", "bank_name"},      {"乙方银行账号", "bank_account"},
        {"乙方税号", "tax_id"}};
    for (const auto& [key, field] : seller) {
        const QVariant v = company_field(contract.company, QString::fromLatin1(field));
        ctx.insert(QString::fromUtf8(key), counts_as_empty(v) ? QVariant(QString()) : v);
    }
    ctx.insert(QStringLiteral("文档类型"), doc_type == DOC_CONTRACT ? KIND_CONTRACT
                                           : doc_type == DOC_QUOTE  ? KIND_QUOTE
                                                                    : QString());
    return ctx;
}

// ------------------------------------------------------------------ placeholders

void ExcelHandler::_replace_placeholders_in_cell(XlsxSheet& ws, int row, int col, const TemplateContext& ctx)
{
    const XlsxValue v = ws.value(row, col);
    bool is_text = false;
    const QString text = cell_text(v, &is_text);
    if (!is_text)
        return;
    const QStringList keys = placeholder_keys(text);
    if (keys.isEmpty())
        return;
    const bool formula = v.is_formula();
    if (const QString key = whole_cell_key(v); !key.isEmpty()) {
        if (ctx.contains(key)) {
            const QVariant value = ctx.value(key);
            write_cell(ws, row, col, value);
            if (holds_number(value) && money_key(key))
                money_format_if_general(ws, row, col, value.toDouble());
        }
        return;
    }
    QString work = text;
    for (const QString& written : keys) {
        const QString key = strip_ws(written);
        if (!ctx.contains(key))
            continue;
        const QVariant value = ctx.value(key);
        work = replace_value(work, formula, QStringLiteral("{{") + written + QStringLiteral("}}"), value);
        work = replace_value(work, formula, QStringLiteral("{{") + key + QStringLiteral("}}"), value);
    }
    if (work == text)
        return;
    ws.set_value(row, col, formula ? XlsxValue::formula(work) : XlsxValue::text(work));
}

void ExcelHandler::_replace_placeholders_in_sheet(XlsxSheet& ws, const TemplateContext& ctx)
{
    for (const auto& [row, col] : cells_with_braces(ws))
        _replace_placeholders_in_cell(ws, row, col, ctx);
}

void ExcelHandler::_replace_example_fallback(XlsxSheet& ws, const TemplateContext& ctx)
{
    std::vector<std::pair<int, int>> cells;
    ws.for_each_cell([&](int row, int col, const XlsxValue& v) {
        if (v.is_text() || v.is_formula())
            cells.emplace_back(row, col);
    });
    for (const auto& [row, col] : cells) {
        const XlsxValue v = ws.value(row, col);
        const QString text = v.text_value();
        QString work = text;
        for (const auto& [example, key] : EXAMPLE_FALLBACK)
            if (work.contains(example) && ctx.contains(key))
                work = replace_value(work, v.is_formula(), example, ctx.value(key));
        if (work != text)
            ws.set_value(row, col, v.is_formula() ? XlsxValue::formula(work) : XlsxValue::text(work));
    }
}

// ------------------------------------------------------------------ items table

bool ExcelHandler::_expand_items_table(XlsxSheet& ws, const QList<ContractItem>& items, std::vector<RowShift>* shifts)
{
    const TemplateRow found = find_template_row(ws);
    const int template_row = found.row;
    if (!template_row)
        return false;
    if (items.isEmpty()) {
        delete_template_row(ws, template_row, shifts);
        return true;
    }
    const RowSnapshot snap = take_snapshot(ws, template_row, found.marker_col);
    grow_rows(ws, template_row, snap, static_cast<int>(items.size()), [&](int r, int i) {
        const TemplateContext ctx = line_context(items[i], i + 1);
        for (const RowSnapshot::Cell& c : snap.cells) {
            const QString t = cell_text(ws.value(r, c.col));
            if (t.contains(QStringLiteral("{{")) && t.contains(QStringLiteral("}}")))
                _replace_placeholders_in_cell(ws, r, c.col, ctx);
        }
    }, shifts);
    return true;
}

bool ExcelHandler::_expand_items_table_by_headers(XlsxSheet& ws, const QList<ContractItem>& items,
                                                  std::vector<RowShift>* shifts)
{
    if (items.isEmpty())
        return false;
    const HeaderRow header = find_header_row(ws);
    const int header_row = header.row;
    const QHash<QString, int>& header_cols = header.cols;
    if (!header_row)
        return false;
    const int template_row = header_row + 1;
    if (is_summary_row(ws, template_row)) {
        // The table has no line row of its own: the lines go between the titles and the summary,
        // in a row formatted like the summary row's cells, so the summary keeps its labels.
        const std::vector<XlsxRange> below = lift_merges_from(ws, template_row);
        ws.insert_rows(template_row, 1);
        put_merges_back(ws, below, 1);
        if (shifts)
            shifts->push_back({template_row, 1});
        for (int col : ws.columns_in_row(template_row + 1))
            ws.set_style_id(template_row, col, ws.style_id(template_row + 1, col));
    }
    const RowSnapshot snap = take_snapshot(ws, template_row, 0);
    grow_rows(ws, template_row, snap, static_cast<int>(items.size()), [&](int r, int i) {
        const ContractItem& item = items[i];
        const QList<std::pair<const char*, QVariant>> values = {
            {"序号", QVariant::fromValue<qint64>(i + 1)}, {"商品名称", item.name}, {"规格型号", item.model},
            {"单位", item.unit}, {"数量", item.quantity}, {"单价", item.price}, {"金额", item.amount},
            {"备注", QString()}};
        for (const auto& [kind, value] : values) {
            const auto it = header_cols.constFind(QString::fromUtf8(kind));
            if (it == header_cols.constEnd() || snap.covered(it.value()))
                continue;   // no such column, or a cell the line row merges into its neighbour
            const QVariant shown = line_value(value);
            write_cell(ws, r, it.value(), shown);
            if (holds_number(shown) && (qstrcmp(kind, "单价") == 0 || qstrcmp(kind, "金额") == 0))
                money_format_if_general(ws, r, it.value(), shown.toDouble());
        }
    }, shifts);
    return true;
}

// ------------------------------------------------------------------ summary area

std::vector<SummaryMark> ExcelHandler::_find_summary_marks(const XlsxSheet& ws)
{
    static const QList<std::pair<const char*, SummaryMark::Kind>> amount_keys = {
        {"合同总金额", SummaryMark::Subtotal}, {"技术服务费", SummaryMark::Fee}, {"运费", SummaryMark::Freight},
        {"运费金额", SummaryMark::Freight},    {"合计", SummaryMark::Total},     {"总计", SummaryMark::Total},
        {"合计金额", SummaryMark::Total}};
    std::vector<SummaryMark> marks;
    for (const auto& [row, col] : cells_with_braces(ws)) {
        const XlsxValue v = ws.value(row, col);
        if (v.is_formula())
            continue;
        const QStringList keys = placeholder_keys(cell_text(v));
        // An amount placeholder marks its row's amount cell only when it is the whole cell (it
        // becomes a number); inside a text ("合计(大写)：{{合计}}") it is a sentence.
        const QString whole_key = whole_cell_key(v);
        const bool whole = !whole_key.isEmpty();
        if (LINE_AMOUNT_KEYS.contains(whole_key))
            marks.push_back({SummaryMark::LineAmount, row, col});
        for (const QString& written : keys) {
            const QString key = strip_ws(written);
            if (key == QStringLiteral("费用名称"))
                marks.push_back({SummaryMark::Fee, row, 0});
            else if (whole)
                for (const auto& [k, kind] : amount_keys)
                    if (key == QString::fromUtf8(k))
                        marks.push_back({kind, row, col});
        }
    }
    return marks;
}

std::optional<XlsxCellRef> ExcelHandler::_fix_summary_area(XlsxSheet& ws, const Contract& contract,
                                                           const std::vector<SummaryMark>& marks)
{
    int header = 0;
    for (int row : ws.rows()) {
        QSet<QString> texts;
        bool price_label = false;
        for (int col : ws.columns_in_row(row)) {
            const XlsxValue v = ws.value(row, col);
            if (v.is_empty())
                continue;
            const QString t = strip_ws(cell_value_text(v));
            texts.insert(t);
            price_label = price_label || t.contains(QStringLiteral("批发价")) || t.contains(QStringLiteral("单价"));
        }
        auto has = [&](const char* label) { return texts.contains(QString::fromUtf8(label)); };
        if ((has("规格名称") || has("商品名称")) && has("数量") && price_label) {
            header = row;
            break;
        }
    }

    // Summary rows lie below the table's titles (a title "小计" or "总价" is a column, not a row).
    // A placeholder mark says more than a label; otherwise the first row of each kind counts.
    struct Found {
        int row = 0;
        int col = 0;  // amount cell from a placeholder; 0: the amount column
    };
    Found found[4];
    int line_amount_row = 0, line_amount_col = 0;
    for (const SummaryMark& m : marks) {
        if (m.row <= header)
            continue;
        if (m.kind == SummaryMark::LineAmount) {
            if (!line_amount_row || m.row < line_amount_row) {
                line_amount_row = m.row;
                line_amount_col = m.col;
            }
            continue;
        }
        Found& f = found[m.kind];
        if (!f.row || m.row < f.row || (m.row == f.row && !f.col))
            f = {m.row, m.col};
    }
    const QString fee_name = summary_label(contract.service_fee_type);
    std::vector<int> total_rows;
    for (int row : ws.rows()) {
        if (row <= header)
            continue;
        for (int col : ws.columns_in_row(row))
            for (SummaryMark::Kind kind : summary_kinds(cell_value_text(ws.value(row, col)), fee_name)) {
                if (kind == SummaryMark::Total) {
                    // Without known titles a title "总价" looks like a label: a total row holds
                    // its amount.
                    if (!header && !amount_cell_col(ws, row, 7))
                        continue;
                    if (total_rows.empty() || total_rows.back() != row)
                        total_rows.push_back(row);
                } else if (!found[kind].row) {
                    found[kind].row = row;
                }
            }
    }
    if (!found[SummaryMark::Total].row && !total_rows.empty()) {
        found[SummaryMark::Total].row = total_rows.front();
        // "合计" under the goods and "总计" under the fee and freight: the first sums the goods.
        const int fee_row = found[SummaryMark::Fee].row, freight_row = found[SummaryMark::Freight].row;
        int charges = 0;
        for (int r : {fee_row, freight_row})
            if (r > total_rows.front() && (!charges || r < charges))
                charges = r;
        if (!found[SummaryMark::Subtotal].row && charges) {
            for (int r : total_rows)
                if (r > charges) {
                    found[SummaryMark::Subtotal].row = total_rows.front();
                    found[SummaryMark::Total].row = r;
                    break;
                }
        }
    }
    int subtotal = found[SummaryMark::Subtotal].row;
    int fee = found[SummaryMark::Fee].row;
    int freight = found[SummaryMark::Freight].row;
    int total = found[SummaryMark::Total].row;

    // A sheet left as the template wrote it: its total where the template shows it.
    const auto unrepaired_total = [&]() -> std::optional<XlsxCellRef> {
        if (!total)
            return std::nullopt;
        if (found[SummaryMark::Total].col)
            return XlsxCellRef{total, found[SummaryMark::Total].col};
        const int shown = amount_cell_col(ws, total, 7);
        return XlsxCellRef{total, shown ? shown : 7};
    };
    if (!header || (!subtotal && !total))
        return unrepaired_total();
    // The lines end above the subtotal, or above the first summary row of a sheet without one.
    int end = subtotal;
    if (!end)
        for (int r : {fee, freight, total})
            if (r && (!end || r < end))
                end = r;
    const int first = header + 1;
    const int last = end - 1;
    if (last < first)
        return unrepaired_total();

    std::vector<int> formula_rows;
    for (int r : {subtotal, total})
        if (r)
            formula_rows.push_back(r);
    const TableColumns cols = table_columns(ws, header, first, formula_rows,
                                            line_amount_row >= first && line_amount_row <= last ? line_amount_col : 0);
    const int amount_col = cols.amount;
    // Each summary amount goes where the template shows it: its placeholder's cell, else the
    // cell of the shop's own formula for the row, so no stale figure of the template is left
    // printed beside the program's.
    const auto amount_of = [&](SummaryMark::Kind kind, int row) {
        return found[kind].col ? found[kind].col : shop_amount_col(ws, row, cols);
    };
    // No amount of the summary is larger than the page's total (or its goods subtotal).
    const double widest = std::max(std::fabs(contract.grand_total), std::fabs(contract.total_amount));
    const auto put_amount = [&](int row, int col, const XlsxValue& value) {
        ws.set_value(row, col, value);
        money_format_if_general(ws, row, col, widest);
    };
    const QString a = column_letter(amount_col);
    const QString q = column_letter(cols.qty);
    const QString p = column_letter(cols.price);
    for (int r = first; r <= last; ++r)
        put_amount(r, amount_col, XlsxValue::formula(QStringLiteral("=ROUND(%1%3*%2%3,2)").arg(q, p).arg(r)));

    // The goods subtotal as the later formulas read it.
    QString goods = QStringLiteral("ROUND(SUM(%1%2:%1%3),2)").arg(a).arg(first).arg(last);
    if (subtotal) {
        const int col = amount_of(SummaryMark::Subtotal, subtotal);
        _ensure_amount_col_free(ws, subtotal, col);
        put_amount(subtotal, col, XlsxValue::formula(QStringLiteral("=") + goods));
        goods = column_letter(col) + QString::number(subtotal);
    }

    const bool free = contract.free_shipping;
    const double freight_amount = round2(contract.freight_fee);
    // A rate of 0 stays 0, as on the contract page and in the built-in documents.
    const double rate = contract.service_fee_rate;
    const double minimum = contract.min_service_fee;
    QStringList terms{goods};
    if (fee) {
        const int col = amount_of(SummaryMark::Fee, fee);
        _ensure_amount_col_free(ws, fee, col);
        if (contract.service_fee_enabled)
            put_amount(fee, col,
                       XlsxValue::formula(QStringLiteral("=MAX(ROUND(%1*%2,2),%3)")
                                              .arg(goods, number_text(rate), number_text(minimum))));
        else
            put_amount(fee, col, XlsxValue::integer(0));
        terms << column_letter(col) + QString::number(fee);
    }
    const XlsxValue freight_value = free ? XlsxValue::integer(0) : XlsxValue::number(freight_amount);
    if (freight) {
        const int col = amount_of(SummaryMark::Freight, freight);
        _ensure_amount_col_free(ws, freight, col);
        put_amount(freight, col, freight_value);
        if (free) {
            const QString label = cell_text(ws.value(freight, 1));
            if (label.contains(FREIGHT_LABEL_NORMAL) || label.contains(QStringLiteral("包邮")))
                ws.set_value(freight, 1, XlsxValue::text(FREIGHT_LABEL_FREE));
        }
        terms << column_letter(col) + QString::number(freight);
    } else if (total) {
        const int source = fee ? fee : subtotal ? subtotal : total;
        const int t = total;
        const std::vector<XlsxRange> below = lift_merges_from(ws, t);
        ws.insert_rows(t, 1);
        put_merges_back(ws, below, 1);
        const int from = source == total ? t + 1 : source;  // the total row itself moved down
        for (int col : ws.columns_in_row(from)) {
            ws.set_style_id(t, col, ws.style_id(from, col));
            ws.clear_value(t, col);
        }
        if (const std::optional<double> h = ws.row_height(from))
            ws.set_row_height(t, h);
        for (const XlsxRange& m : std::vector<XlsxRange>(ws.merged_ranges()))
            if (m.first_row == from && m.last_row == from && m.first_col == 1)
                ws.merge({t, 1, t, m.last_col});
        ws.set_value(t, 1, XlsxValue::text(freight_row_label(free)));
        ws.set_style_id(t, 1, ws.style_id(from, 1));
        put_amount(t, amount_col, freight_value);
        terms << a + QString::number(t);
        total = t + 1;
    }
    if (!total)
        return std::nullopt;
    const int col = amount_of(SummaryMark::Total, total);
    _ensure_amount_col_free(ws, total, col);
    put_amount(total, col, XlsxValue::formula(QStringLiteral("=ROUND(") + terms.join(QStringLiteral(" + ")) + QStringLiteral(",2)")));
    return XlsxCellRef{total, col};
}

// ------------------------------------------------------------------ filling a template

namespace {

// The check of a filled template's total against the contract's, after the engine computed the
// workbook's formulas on save: the total cell is the one the template shows its total in (the
// program's formula went there), so what is compared is what the sheet prints. A Chinese line
// for the user when they differ or when the total cannot be checked; empty when they agree.
QString check_total(const XlsxWorkbook& wb, int sheet, const std::optional<XlsxCellRef>& cell, double expected)
{
    const QString advice = QStringLiteral("请先核对文件中的金额再使用该文件。");
    if (!cell)
        return QStringLiteral("无法核对模板的合计金额：模板中没有找到合计行（如“合计”“总计”或 {{合计}}）。") + advice;
    const XlsxSheet& ws = wb.sheet(sheet);
    const QString where = QStringLiteral("工作表“%1”的 %2 单元格").arg(ws.name(), cell->a1());
    const XlsxValue v = ws.value(cell->row, cell->col);
    const XlsxValue shown = v.is_formula() ? v.cached() : v;
    if (!shown.is_number())
        return QStringLiteral("无法核对模板的合计金额：%1的内容程序无法计算。").arg(where) + advice;
    if (round2(shown.to_number()) == round2(expected))
        return {};
    return QStringLiteral("模板的合计金额与页面不一致：%1为 %2，页面合计为 %3。请检查模板的合计公式后再使用该文件。")
        .arg(where, fmt(shown.to_number()), fmt(expected));
}

// A sheet beside the one with the lines (an instruction sheet, a cover): only its cells that are
// one placeholder of a document value are filled; sentences citing placeholders stay as written.
void fill_single_values(XlsxSheet& ws, const TemplateContext& ctx)
{
    for (const auto& [row, col] : cells_with_braces(ws))
        if (ctx.contains(whole_cell_key(ws.value(row, col))))
            ExcelHandler::_replace_placeholders_in_cell(ws, row, col, ctx);
}

}  // namespace

QString ExcelHandler::_generate_excel_from_template(const QString& template_path, const Contract& contract,
                                                    const QString& doc_type)
{
    last_template_warnings.clear();
    XlsxWorkbook wb;
    try {
        wb = XlsxWorkbook::load(template_path);
    } catch (const std::exception& e) {
        throw UserError(QStringLiteral("模板文件“%1”无法读取：%2").arg(QFileInfo(template_path).fileName(), error_message(e)));
    }
    const TemplateContext ctx = _build_template_context(contract, doc_type);
    // One sheet is the document: the one with the lines table, else the printed one. When the
    // lines sit on a sheet the workbook would not print (saved while its instruction sheet was
    // open), that sheet becomes the one shown and printed.
    int main_sheet = lines_sheet(wb);
    const std::vector<int> printed = wb.printed_sheets();
    if (main_sheet < 0)
        main_sheet = printed.empty() ? 0 : printed.front();
    else if (std::find(printed.begin(), printed.end(), main_sheet) == printed.end())
        wb.set_active_sheet(main_sheet);
    std::optional<XlsxCellRef> total;
    for (int i = 0; i < wb.sheet_count(); ++i) {
        XlsxSheet& ws = wb.sheet(i);
        if (i != main_sheet) {
            fill_single_values(ws, ctx);
            continue;
        }
        std::vector<SummaryMark> marks = _find_summary_marks(ws);
        _replace_placeholders_in_sheet(ws, ctx);
        std::vector<RowShift> shifts;
        if (!_expand_items_table(ws, contract.items, &shifts))
            _expand_items_table_by_headers(ws, contract.items, &shifts);
        for (SummaryMark& m : marks)
            m.row = follow_row(m.row, shifts);
        std::erase_if(marks, [](const SummaryMark& m) { return m.row == 0; });
        _replace_example_fallback(ws, ctx);
        total = _fix_summary_area(ws, contract, marks);
        _normalize_items_table_borders(ws);
    }
    const QString kind = doc_type == DOC_CONTRACT ? KIND_CONTRACT : KIND_QUOTE;
    const QString path = _resolve_output_path(contract, kind, contract.is_draft ? DRAFT_SUFFIX : QString());
    wb.save(path);
    const QString warning = check_total(wb, main_sheet, total, contract.grand_total);
    if (!warning.isEmpty()) {
        if (logger)
            logger->write(QtWarningMsg, QStringLiteral("模板合计核对：") + warning);
        last_template_warnings << warning;
    }
    return path;
}

QString ExcelHandler::_printable_copy(const QString& workbook, const QString& folder)
{
    XlsxWorkbook wb = XlsxWorkbook::load(workbook);
    const std::vector<int> printed = wb.printed_sheets();
    int visible = 0;
    for (int i = 0; i < wb.sheet_count(); ++i)
        visible += !wb.sheet_hidden(i);
    if (printed.empty() || static_cast<int>(printed.size()) >= visible)
        return workbook;
    for (int i = 0; i < wb.sheet_count(); ++i)
        if (std::find(printed.begin(), printed.end(), i) == printed.end())
            wb.set_sheet_hidden(i, true);
    if (wb.sheet_hidden(wb.active_sheet()))
        wb.set_active_sheet(printed.front());   // a hidden sheet cannot be the one shown
    const QString copy = QDir(folder).filePath(QFileInfo(workbook).fileName());
    wb.save(copy);
    return copy;
}
