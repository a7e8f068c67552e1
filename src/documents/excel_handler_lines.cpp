// The goods table of a shop's template: found by its per-line placeholders or its column titles,
// its columns known by what the template's own placeholders, line formula and totals say before
// its titles, and the rows it takes (the template row with the example and empty rows the shop
// drew around it) replaced by one row per line.
//
// Lines are added as a person adds them inside a table: rows go in at the end of the block, so
// every range that reaches the block's last row grows with it (a one-row "SUM(H5:H5)" included),
// wherever it stands: totals above or below, other sheets, names, print areas, conditional
// formats, validations and merged ranges. Extra example rows are deleted, so ranges over them
// shrink. Nothing below the block (a second table, the summary, the terms) becomes a line.
#include <QSet>
#include <algorithm>
#include <functional>

#include "base/money.h"
#include "documents/excel_handler.h"
#include "documents/excel_handler_p.h"
#include "text/text_util.h"

using namespace excel_handler;
using namespace excel_handler_detail;

int* TableColumns::slot(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Index: return &index;
    case ColumnKind::Name: return &name;
    case ColumnKind::Model: return &model;
    case ColumnKind::Unit: return &unit;
    case ColumnKind::Qty: return &qty;
    case ColumnKind::Price: return &price;
    case ColumnKind::Amount: return &amount;
    case ColumnKind::Remark: return &remark;
    case ColumnKind::None: break;
    }
    return nullptr;
}

int TableColumns::of(ColumnKind kind) const
{
    const int* field = const_cast<TableColumns*>(this)->slot(kind);
    return field ? *field : 0;
}

namespace excel_handler_detail {

namespace {

bool has_any(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.contains(QString::fromUtf8(w)))
            return true;
    return false;
}

}  // namespace

QString title_core(const QString& title)
{
    QString t;
    for (QChar c : title)
        if (!c.isSpace())
            t += c;
    t.replace(QStringLiteral("（"), QStringLiteral("(")).replace(QStringLiteral("）"), QStringLiteral(")"));
    t.replace(QStringLiteral("【"), QStringLiteral("(")).replace(QStringLiteral("】"), QStringLiteral(")"));
    t.replace(QStringLiteral("["), QStringLiteral("(")).replace(QStringLiteral("]"), QStringLiteral(")"));
    // A unit or a note in brackets ("数量(件)", "单价(含税)") says nothing of the column's kind.
    for (qsizetype open = t.indexOf(u'('); open >= 0; open = t.indexOf(u'(')) {
        const qsizetype close = t.indexOf(u')', open);
        if (close < 0) {
            t.truncate(open);
            break;
        }
        t.remove(open, close - open + 1);
    }
    for (const char* unit : {"/元", "/件", "/个", "/台", "/套", "/RMB"})
        if (t.endsWith(QString::fromUtf8(unit)))
            t.chop(QString::fromUtf8(unit).size());
    return t;
}

ColumnKind title_kind(const QString& title)
{
    const QString t = title_core(title);
    if (t.isEmpty())
        return ColumnKind::None;
    const QString latin = t.toLower();
    if (is_one_of(t, {"序号", "编号", "行号", "项次", "序", "No.", "NO", "No", "NO.", "#"}) || latin == QLatin1String("no."))
        return ColumnKind::Index;
    if (has_any(t, {"金额", "小计", "总价", "合计", "总额", "货款"}) || latin.startsWith(QLatin1String("amount"))
        || latin == QLatin1String("total") || latin == QLatin1String("subtotal") || latin == QLatin1String("totalamount")
        || latin == QLatin1String("totalprice"))
        return ColumnKind::Amount;
    if (has_any(t, {"单位"}) || latin == QLatin1String("unit"))
        return ColumnKind::Unit;
    if (has_any(t, {"单价", "价格", "价"}) || latin.contains(QLatin1String("price")))
        return ColumnKind::Price;
    if (has_any(t, {"数量"}) || (t.endsWith(u'数') && t.size() <= 4 && !has_any(t, {"参数", "系数", "位数"}))
        || latin == QLatin1String("qty") || latin == QLatin1String("quantity") || latin == QLatin1String("qty."))
        return ColumnKind::Qty;
    if (has_any(t, {"名称", "品名"}) || latin == QLatin1String("name") || latin == QLatin1String("productname")
        || latin == QLatin1String("item") || latin == QLatin1String("description"))
        return ColumnKind::Name;
    if (has_any(t, {"编码", "型号", "规格", "货号", "代码", "条码"}) || latin == QLatin1String("model")
        || latin == QLatin1String("sku") || latin == QLatin1String("code"))
        return ColumnKind::Model;
    if (has_any(t, {"商品", "产品", "货品", "物品", "品种", "货物", "品目"}) || latin == QLatin1String("product"))
        return ColumnKind::Name;
    if (has_any(t, {"备注", "说明"}) || latin.startsWith(QLatin1String("remark")) || latin == QLatin1String("note")
        || latin == QLatin1String("notes"))
        return ColumnKind::Remark;
    return ColumnKind::None;
}

ColumnKind line_key_kind(const QString& key)
{
    static const QList<std::pair<ColumnKind, QStringList>> kinds = {
        {ColumnKind::Index, {QStringLiteral("序号"), QStringLiteral("INDEX")}},
        {ColumnKind::Name, {QStringLiteral("规格名称"), QStringLiteral("商品名称"), QStringLiteral("NAME")}},
        {ColumnKind::Model, {QStringLiteral("商家编码"), QStringLiteral("商品编码"), QStringLiteral("规格型号"), QStringLiteral("规格码"),
                             QStringLiteral("MODEL")}},
        {ColumnKind::Unit, {QStringLiteral("单位"), QStringLiteral("UNIT")}},
        {ColumnKind::Qty, {QStringLiteral("数量"), QStringLiteral("QTY")}},
        {ColumnKind::Price, {QStringLiteral("批发价"), QStringLiteral("单价"), QStringLiteral("单价(元)"), QStringLiteral("PRICE")}},
        {ColumnKind::Amount, {QStringLiteral("小计"), QStringLiteral("金额"), QStringLiteral("金额(元)"), QStringLiteral("AMOUNT")}},
        {ColumnKind::Remark, {QStringLiteral("备注"), QStringLiteral("REMARK")}},
    };
    for (const auto& [kind, keys] : kinds)
        if (keys.contains(key))
            return kind;
    return ColumnKind::None;
}

namespace {

const QString ITEMS_MARKER = QStringLiteral("{{ITEMS}}");
const QString ITEMS_START_MARKER = QStringLiteral("{{ITEMS_START}}");

// A title cell as written: no value, zero and false are empty; trimmed.
QString title_text(const XlsxValue& v)
{
    if (v.is_empty() || (v.is_number() && v.to_number() == 0) || (v.type() == XlsxValue::Type::Bool && !v.to_bool()))
        return QString();
    return strip_ws(v.to_string());
}

// The template row of a sheet's goods table: the row of the first marker cell, else the row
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

// The kinds the titles of a row name, each at its leftmost column (the amount at its rightmost:
// "单价 | 金额 | 含税金额" shows the amount last).
TableColumns titled_columns(const XlsxSheet& ws, int row)
{
    TableColumns cols;
    for (int col : ws.columns_in_row(row)) {
        const XlsxValue v = ws.value(row, col);
        if (!v.is_text())
            continue;
        const ColumnKind kind = title_kind(title_text(v));
        if (kind == ColumnKind::None)
            continue;
        int* field = cols.slot(kind);
        if (!*field || kind == ColumnKind::Amount)
            *field = col;
    }
    return cols;
}

int kinds_named(const TableColumns& c)
{
    int n = 0;
    for (int col : {c.index, c.name, c.model, c.unit, c.qty, c.price, c.amount, c.remark})
        n += col != 0;
    return n;
}

// A row of column titles: the name or the model with three other kinds, or with the quantity
// and the price. A title with a colon ("品名：") is a label, not a title.
bool titles_row(const XlsxSheet& ws, int row, TableColumns* out = nullptr)
{
    const TableColumns c = titled_columns(ws, row);
    for (int col : ws.columns_in_row(row)) {
        const XlsxValue v = ws.value(row, col);
        if (v.is_text() && (strip_ws(v.text_value()).endsWith(u'：') || strip_ws(v.text_value()).endsWith(u':')))
            return false;
    }
    const bool named = c.name || c.model;
    if (!named || !(kinds_named(c) >= 4 || (c.qty && c.price)))
        return false;
    if (out)
        *out = c;
    return true;
}

int find_titles_row(const XlsxSheet& ws)
{
    for (int row : ws.rows())
        if (titles_row(ws, row))
            return row;
    return 0;
}

// The row of titles above a template row: the nearest one above it naming two kinds or more.
int titles_above(const XlsxSheet& ws, int template_row)
{
    for (int r = template_row - 1; r >= 1 && r >= template_row - 10; --r)
        if (kinds_named(titled_columns(ws, r)) >= 2)
            return r;
    return 0;
}

// Whether a formula on `row` reads cells of that row only (a line's own formula).
bool own_row_formula(const QString& formula, int row)
{
    const std::vector<XlsxFormulaRef> refs = formula_refs(formula);
    return !refs.empty() && std::all_of(refs.begin(), refs.end(), [&](const XlsxFormulaRef& r) {
        return r.sheet.isEmpty() && r.range.first_row == row && r.range.last_row == row;
    });
}

// What a cell of a line row reads, followed through the row's other formulas: every cell of
// the row reached (formulas and values), and the references that leave the row (other rows,
// other sheets). Nothing for a cell without a formula.
struct LineReads {
    std::vector<int> cols;               // columns of the row reached, the cell's own excluded
    std::vector<XlsxFormulaRef> outside;
};

LineReads line_reads(const XlsxSheet& ws, int row, int col)
{
    LineReads out;
    std::vector<int> todo{col};
    std::vector<int> seen{col};
    while (!todo.empty() && seen.size() < 128) {
        const int c = todo.back();
        todo.pop_back();
        const XlsxValue v = ws.value(row, c);
        if (!v.is_formula())
            continue;
        for (const XlsxFormulaRef& r : formula_refs(v.formula_text())) {
            if (!r.sheet.isEmpty() || r.range.first_row != row || r.range.last_row != row) {
                out.outside.push_back(r);
                continue;
            }
            for (int k = r.range.first_col; k <= std::min(r.range.last_col, r.range.first_col + 64); ++k)
                if (std::find(seen.begin(), seen.end(), k) == seen.end()) {
                    seen.push_back(k);
                    out.cols.push_back(k);
                    todo.push_back(k);
                }
        }
    }
    return out;
}

// The visible cell of a line row that shows what the cell at `col` computes: that cell itself
// when its column is shown, else the shown cell whose formula reads it (a shop's hidden helper
// column "H5 =D5*E5" under a shown "F5 =H5"); 0 when nothing shown does.
int shown_column(const XlsxSheet& ws, int row, int col)
{
    if (!ws.column_hidden(col))
        return col;
    for (int c : ws.columns_in_row(row)) {
        if (ws.column_hidden(c) || !ws.value(row, c).is_formula())
            continue;
        const std::vector<int> reached = line_reads(ws, row, c).cols;
        if (std::find(reached.begin(), reached.end(), col) != reached.end())
            return c;
    }
    return 0;
}

// The table's columns, from what the template says most surely to least: the per-line
// placeholders of the template row ({{数量}}, {{单价}}, {{金额}} ...), the line formula that
// multiplies two cells of its row (the cell that shows it is the amount, its operands the
// quantity and the price), the column the shop's own totals add up over the template row, then
// the titles. A hidden column is never the amount: it is not printed.
TableColumns table_columns(const XlsxSheet& ws, int header, int template_row)
{
    TableColumns cols;
    const TableColumns titled = header ? titled_columns(ws, header) : TableColumns{};
    for (int col : ws.columns_in_row(template_row)) {
        const ColumnKind kind = line_key_kind(whole_cell_key(ws.value(template_row, col)));
        if (kind != ColumnKind::None && !cols.of(kind) && !(kind == ColumnKind::Amount && ws.column_hidden(col)))
            *cols.slot(kind) = col;
    }
    const auto title_of = [&](int col) { return header ? title_kind(title_text(ws.value(header, col))) : ColumnKind::None; };
    for (int col : ws.columns_in_row(template_row)) {
        const XlsxValue v = ws.value(template_row, col);
        if (!v.is_formula() || !v.formula_text().contains(u'*') || !own_row_formula(v.formula_text(), template_row))
            continue;
        std::vector<int> operands;
        for (const XlsxFormulaRef& r : formula_refs(v.formula_text()))
            if (r.range.single_cell() && r.range.first_col != col
                && std::find(operands.begin(), operands.end(), r.range.first_col) == operands.end())
                operands.push_back(r.range.first_col);
        if (operands.size() != 2)
            continue;
        const int shown = shown_column(ws, template_row, col);
        if (!cols.amount)
            cols.amount = shown;
        if (!shown || shown != cols.amount)
            continue;
        int a = operands[0], b = operands[1];
        // Which factor is which: the placeholders, else the titles, else the order written.
        if (cols.price == a || cols.qty == b || title_of(a) == ColumnKind::Price || title_of(b) == ColumnKind::Qty)
            std::swap(a, b);
        if (!cols.qty)
            cols.qty = a;
        if (!cols.price)
            cols.price = b;
        break;
    }
    if (!cols.amount) {
        // The column a total adds up over the template row: a one-column range through it.
        std::vector<int> summed;
        for (int row : ws.rows()) {
            if (row == template_row)
                continue;
            for (int col : ws.columns_in_row(row)) {
                const XlsxValue v = ws.value(row, col);
                if (!v.is_formula())
                    continue;
                for (const XlsxFormulaRef& r : formula_refs(v.formula_text()))
                    if (r.sheet.isEmpty() && r.range.first_col == r.range.last_col && r.range.first_row <= template_row
                        && r.range.last_row >= template_row && r.range.last_row < XLSX_MAX_ROWS)
                        summed.push_back(r.range.first_col);
            }
        }
        int best = 0;
        for (int col : summed) {
            if (col == cols.qty || col == cols.price || title_of(col) == ColumnKind::Qty || title_of(col) == ColumnKind::Price
                || ws.column_hidden(col))
                continue;
            if (!best || title_of(col) == ColumnKind::Amount)
                best = col;
        }
        cols.amount = best;
    }
    for (ColumnKind kind : {ColumnKind::Index, ColumnKind::Name, ColumnKind::Model, ColumnKind::Unit, ColumnKind::Qty,
                            ColumnKind::Price, ColumnKind::Amount, ColumnKind::Remark}) {
        int* field = cols.slot(kind);
        const int titled_col = titled.of(kind);
        // A title never claims a column another kind already holds, nor a hidden amount column.
        if (*field || !titled_col || (kind == ColumnKind::Amount && ws.column_hidden(titled_col)))
            continue;
        bool taken = false;
        for (int other : {cols.index, cols.name, cols.model, cols.unit, cols.qty, cols.price, cols.amount, cols.remark})
            taken = taken || other == titled_col;
        if (!taken)
            *field = titled_col;
    }
    return cols;
}

// What the shop's line formula multiplies by beside the quantity and the price: the columns
// (named by their titles) and the cells outside the row it reads. Nothing when the amount cell
// holds no formula, or one that does not read both the quantity and the price.
QStringList line_factors(const XlsxSheet& ws, int header, int template_row, const TableColumns& cols)
{
    QStringList out;
    if (!cols.amount || !cols.qty || !cols.price || !ws.value(template_row, cols.amount).is_formula())
        return out;
    const LineReads reads = line_reads(ws, template_row, cols.amount);
    const auto reads_col = [&](int c) { return std::find(reads.cols.begin(), reads.cols.end(), c) != reads.cols.end(); };
    if (!reads_col(cols.qty) || !reads_col(cols.price))
        return out;
    // A factor is a figure of the row's own (0.9 typed, or nothing yet), in none of the columns
    // the page fills: "IF(A5="", "", E5*F5)" only tests the line number.
    const int filled[] = {cols.index, cols.name, cols.model, cols.unit, cols.qty, cols.price, cols.remark};
    for (int c : reads.cols) {
        const XlsxValue v = ws.value(template_row, c);
        if (v.is_formula() || v.is_text() || std::find(std::begin(filled), std::end(filled), c) != std::end(filled))
            continue;
        const QString title = header ? title_text(ws.value(header, c)) : QString();
        out << (title.isEmpty() ? QStringLiteral("%1 列").arg(column_letter(c))
                                : QStringLiteral("“%1”列（%2 列）").arg(title, column_letter(c)));
    }
    for (const XlsxFormulaRef& r : reads.outside)
        out << (r.sheet.isEmpty() ? QString() : QStringLiteral("工作表“%1”的 ").arg(r.sheet)) + r.range.a1() + QStringLiteral(" 单元格");
    return out;
}

// ---- the rows of the block

enum class RowShape { Blank, Line, Other };

struct ShapeRules {
    TableColumns cols;
    int left = 1;
    int right = 8;
    std::vector<std::pair<int, int>> merges;   // one-row merges of the template row
};

bool numeric_text(const QString& text) { return to_num(QVariant(strip_ws(text)), QVariant()).isValid(); }

// What a row under the titles is: empty; a row of the table's shape (a number, quantity or
// price where the lines have them, texts where they have words, formulas that read their own
// row: an example line or a numbered empty line); or anything else (a summary, a label, other
// titles, a note, an amount of its own without quantity or price: a charge of another table).
RowShape shape_of(const XlsxSheet& ws, int row, const ShapeRules& rules)
{
    for (const XlsxRange& m : ws.merged_ranges()) {
        if (m.first_row != row || m.last_row != row || m.first_col == m.last_col)
            continue;
        if (std::find(rules.merges.begin(), rules.merges.end(), std::pair{m.first_col, m.last_col}) == rules.merges.end())
            return RowShape::Other;
    }
    const QSet<int> figures = {rules.cols.index, rules.cols.qty, rules.cols.price, rules.cols.amount};
    // Where a line shows itself: its number, quantity or price (an amount alone is no line).
    const QSet<int> line_figures = {rules.cols.index, rules.cols.qty, rules.cols.price};
    bool any = false, evidence = false;
    for (int col : ws.columns_in_row(row)) {
        const XlsxValue v = ws.value(row, col);
        if (v.is_empty())
            continue;
        any = true;
        if (col < rules.left || col > rules.right)
            return RowShape::Other;
        if (!summary_kinds(cell_value_text(v), QString()).empty())
            return RowShape::Other;
        if (v.is_formula()) {
            // The amount's formula is written again for every line, whatever it read.
            const bool own = own_row_formula(v.formula_text(), row);
            if (!own && col != rules.cols.amount)
                return RowShape::Other;
            evidence = evidence || own;
            continue;
        }
        if (v.is_text()) {
            const QString t = v.text_value();
            if (t.contains(QStringLiteral("{{")) && t.contains(QStringLiteral("}}"))) {
                bool line_key = false;
                for (const QString& key : placeholder_keys(t))
                    line_key = line_key || ExcelHandler::ITEM_KEYS.contains(strip_ws(key));
                if (!line_key)
                    return RowShape::Other;
                evidence = true;
                continue;
            }
            if (figures.contains(col)) {
                if (!numeric_text(t))
                    return RowShape::Other;
                evidence = evidence || line_figures.contains(col);
            }
            continue;
        }
        if (v.is_number() && line_figures.contains(col))
            evidence = true;
    }
    if (!any)
        return RowShape::Blank;
    return evidence ? RowShape::Line : RowShape::Other;
}

// The rows the lines take around the template row: the example, numbered and empty rows of the
// table's shape above it (up to the titles) and below it; empty rows at the end only when the
// summary follows them (a form drawn with room for lines), not before another table or a note.
void find_block(const XlsxSheet& ws, LinesTable& t)
{
    ShapeRules rules;
    rules.cols = t.cols;
    int left = t.template_row ? 0 : 1, right = 0;
    for (int row : {t.header, t.template_row}) {
        if (!row)
            continue;
        for (int col : ws.columns_in_row(row)) {
            if (col == t.marker_col)
                continue;
            left = left ? std::min(left, col) : col;
            right = std::max(right, col);
        }
    }
    rules.left = std::max(1, left);
    rules.right = std::max(right, rules.left);
    t.left = rules.left;
    for (const XlsxRange& m : ws.merged_ranges())
        if (m.first_row == t.template_row && m.last_row == t.template_row)
            rules.merges.emplace_back(m.first_col, m.last_col);
    t.first = t.last = t.template_row;
    constexpr int MAX_EMPTY_RUN = 200;
    int pending_blank = 0;
    const int end = ws.max_row();
    for (int r = t.template_row + 1; r <= end; ++r) {
        const RowShape shape = shape_of(ws, r, rules);
        if (shape == RowShape::Line) {
            t.last = r;
            pending_blank = 0;
        } else if (shape == RowShape::Blank) {
            if (++pending_blank > MAX_EMPTY_RUN)
                break;
        } else {
            if (pending_blank && is_summary_row(ws, r))
                t.last = r - 1;
            break;
        }
    }
    if (t.header)
        for (int r = t.template_row - 1; r > t.header; --r) {
            if (shape_of(ws, r, rules) == RowShape::Other)
                break;
            t.first = r;
        }
}

// ---- writing the lines

// One row of a template as it is copied onto the line rows.
struct RowSnapshot {
    struct Cell {
        int col = 0;
        XlsxValue value;
        XlsxStyleId style = 0;
        std::optional<XlsxHyperlink> link;
    };
    int row = 0;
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
    s.row = row;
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

// The block [first, last] becomes `count` line rows (count >= 1), each a copy of the template row
// (height, one-row merges, formats, values, links); `fill(row, index)` then writes the line.
// Rows go in at the end of the block (ranges reaching its last row grow) or example rows go at
// its end (ranges over them shrink). Merged ranges follow the rows: those of the block's rows
// give way to the template row's, a range over the whole block stays over the whole block.
void resize_and_fill(XlsxSheet& ws, LinesTable& t, int count, const std::function<void(int row, int index)>& fill,
                     std::vector<RowShift>* shifts)
{
    const RowSnapshot snap = take_snapshot(ws, t.template_row, t.marker_col);
    const int first = t.first, last = t.last;
    const int size = last - first + 1;
    std::vector<XlsxRange> kept;
    for (const XlsxRange& m : std::vector<XlsxRange>(ws.merged_ranges())) {
        if (m.last_row < first)
            continue;
        ws.unmerge(m);
        const bool inside = m.first_row >= first && m.last_row <= last;
        const bool whole = m.first_row == first && m.last_row == last && first != last;
        if (inside && !whole)
            continue;   // an example row's own merges: the template row's take their place
        kept.push_back(m);
    }
    int at = 0, delta = 0;
    if (count > size) {
        at = last + 1;
        delta = count - size;
        ws.extend_rows(last, delta);
    } else if (count < size) {
        at = first + count;
        delta = count - size;
        ws.delete_rows(at, -delta);
    }
    if (delta && shifts)
        shifts->push_back({at, delta});
    for (const XlsxRange& m : kept) {
        const std::optional<XlsxRange> moved = delta ? shift_range_rows(m, at, delta, delta > 0) : std::optional(m);
        if (moved && !moved->single_cell())
            ws.merge(*moved);
    }
    t.last = first + count - 1;
    for (int i = 0; i < count; ++i) {
        const int r = first + i;
        for (int col : ws.columns_in_row(r)) {
            ws.clear_value(r, col);
            if (ws.hyperlink(r, col))
                ws.remove_hyperlink(r, col);
        }
        ws.set_row_height(r, snap.height);
        for (const auto& [from, to] : snap.merges)
            ws.merge({r, from, r, to});
        for (const RowSnapshot::Cell& c : snap.cells) {
            ws.set_style_id(r, c.col, c.style);
            if (c.value.is_empty() || snap.covered(c.col))
                ws.clear_value(r, c.col);
            else if (c.value.is_formula() && r != snap.row)
                // A line's own formula ("=E12*F12") reads its own row, as when a row is copied down.
                ws.set_value(r, c.col, XlsxValue::formula(translate_formula(c.value.formula_text(), r - snap.row, 0)));
            else
                ws.set_value(r, c.col, c.value);
            if (c.link)
                ws.set_hyperlink(r, c.col, *c.link);
        }
        fill(r, i);
        fit_wrapped_row(ws, r);
    }
    // Cells a range over the whole block covers hold no value of their own.
    for (const XlsxRange& m : ws.merged_ranges())
        if (m.first_row <= t.last && m.last_row >= first && m.first_row != m.last_row)
            for (int r = std::max(m.first_row, first); r <= std::min(m.last_row, t.last); ++r)
                for (int c = m.first_col; c <= m.last_col; ++c)
                    if (r != m.first_row || c != m.first_col)
                        ws.clear_value(r, c);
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

}  // namespace

LinesTable find_lines_table(const XlsxSheet& ws, bool by_titles)
{
    LinesTable t;
    if (!by_titles) {
        const TemplateRow found = find_template_row(ws);
        if (!found.row)
            return t;
        t.template_row = found.row;
        t.marker_col = found.marker_col;
        t.header = titles_above(ws, found.row);
    } else {
        t.header = find_titles_row(ws);
        if (!t.header)
            return t;
        t.template_row = t.header + 1;
        t.by_titles = true;
    }
    t.cols = table_columns(ws, t.header, t.template_row);
    t.factors = line_factors(ws, t.header, t.template_row, t.cols);
    find_block(ws, t);
    return t;
}

LinesBlock lines_block(const XlsxSheet& ws)
{
    const TemplateRow t = find_template_row(ws);
    if (t.row) {
        if (t.marker_col && t.whole_cells >= 1)
            return LinesBlock::MarkedRow;
        return t.whole_cells >= 2 ? LinesBlock::TableRow : LinesBlock::Loose;
    }
    return find_titles_row(ws) ? LinesBlock::Titles : LinesBlock::None;
}

bool write_lines(XlsxSheet& ws, LinesTable& t, const QList<ContractItem>& items, std::vector<RowShift>* shifts)
{
    if (!t.found())
        return false;
    if (!t.by_titles) {
        if (items.isEmpty()) {
            delete_template_row(ws, t.template_row, shifts);
            t.first = t.last = 0;
            return true;
        }
        resize_and_fill(ws, t, static_cast<int>(items.size()), [&](int r, int i) {
            const TemplateContext ctx = line_context(items[i], i + 1);
            for (int col : ws.columns_in_row(r)) {
                const QString text = cell_text(ws.value(r, col));
                if (text.contains(QStringLiteral("{{")) && text.contains(QStringLiteral("}}")))
                    ExcelHandler::_replace_placeholders_in_cell(ws, r, col, ctx);
            }
        }, shifts);
        return true;
    }
    if (items.isEmpty())
        return false;
    if (is_summary_row(ws, t.template_row)) {
        // The table has no line row of its own: the lines go between the titles and the summary,
        // in a row formatted like the summary row's cells, so the summary keeps its labels.
        const int row = t.template_row;
        const std::vector<XlsxRange> below = lift_merges_from(ws, row);
        ws.insert_rows(row, 1);
        put_merges_back(ws, below, 1);
        if (shifts)
            shifts->push_back({row, 1});
        for (int col : ws.columns_in_row(row + 1))
            ws.set_style_id(row, col, ws.style_id(row + 1, col));
        t.first = t.last = row;
    }
    // Values go into the columns the titles name; a column the line row merges into its left
    // neighbour shows no value of its own.
    std::vector<std::pair<int, int>> covered_by;
    for (const XlsxRange& m : ws.merged_ranges())
        if (m.first_row == t.template_row && m.last_row == t.template_row)
            covered_by.emplace_back(m.first_col, m.last_col);
    const auto covered = [&](int col) {
        return std::any_of(covered_by.begin(), covered_by.end(), [&](const auto& m) { return col > m.first && col <= m.second; });
    };
    resize_and_fill(ws, t, static_cast<int>(items.size()), [&](int r, int i) {
        const ContractItem& item = items[i];
        const QList<std::pair<ColumnKind, QVariant>> values = {
            {ColumnKind::Index, QVariant::fromValue<qint64>(i + 1)}, {ColumnKind::Name, item.name},
            {ColumnKind::Model, item.model}, {ColumnKind::Unit, item.unit}, {ColumnKind::Qty, item.quantity},
            {ColumnKind::Price, item.price}, {ColumnKind::Amount, item.amount}, {ColumnKind::Remark, QString()}};
        for (const auto& [kind, value] : values) {
            const int col = t.cols.of(kind);
            if (!col || covered(col))
                continue;
            const QVariant shown = line_value(value);
            write_cell(ws, r, col, shown);
            if (holds_number(shown) && (kind == ColumnKind::Price || kind == ColumnKind::Amount))
                money_format_if_general(ws, r, col, shown.toDouble());
        }
    }, shifts);
    return true;
}

FigureColumns figure_columns(const TableColumns& t)
{
    FigureColumns f;
    f.amount = t.amount ? t.amount : 7;
    f.qty = t.qty ? t.qty : (f.amount != 5 && t.price != 5 ? 5 : 0);
    f.price = t.price ? t.price : (f.amount != 6 && f.qty != 6 ? 6 : 0);
    if (f.qty == f.amount || f.price == f.amount || f.qty == f.price)
        f.qty = f.price = 0;
    return f;
}

}  // namespace excel_handler_detail

bool ExcelHandler::_expand_items_table(XlsxSheet& ws, const QList<ContractItem>& items, std::vector<RowShift>* shifts)
{
    LinesTable t = find_lines_table(ws, false);
    return write_lines(ws, t, items, shifts);
}

bool ExcelHandler::_expand_items_table_by_headers(XlsxSheet& ws, const QList<ContractItem>& items,
                                                  std::vector<RowShift>* shifts)
{
    if (items.isEmpty())
        return false;
    LinesTable t = find_lines_table(ws, true);
    return write_lines(ws, t, items, shifts);
}
