// What a filled shop template prints, checked against the page before the document is used.
//
// The workbook has been saved, so every formula the engine can compute carries its result (a
// spreadsheet program computes the same; LibreOffice recalculates on conversion). A formula the
// engine cannot compute (a function it does not know, a text where a number is wanted, an error)
// has no result: where it reads the goods lines, the program cannot vouch for what prints there.
// What a figure cell prints is its value as its number format shows it in the room its column
// gives (a spreadsheet prints "###" for a number that does not fit, and "149,594" for 149594.24
// under "#,##0"); a hidden row or column (or one of height or width 0) prints nothing.
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "base/money.h"
#include "documents/excel_handler.h"
#include "documents/excel_handler_p.h"
#include "text/text_util.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx_number_format.h"

using namespace excel_handler;

namespace excel_handler_detail {

namespace {

const QString ADVICE = QStringLiteral("请先核对文件中的金额再使用该文件。");
constexpr int LISTED = 5;   // cells named in one sentence; the rest are counted

// What a formula reads of the goods lines, as bits.
enum Reads : unsigned { READS_AMOUNT = 1, READS_QTY = 2, READS_PRICE = 4, READS_OTHER = 8 };

QString where(const XlsxWorkbook& wb, int sheet, int row, int col)
{
    return QStringLiteral("工作表“%1”的 %2 单元格").arg(wb.sheet(sheet).name(), XlsxCellRef{row, col}.a1());
}

QString listed(const QStringList& items, const QString& separator)
{
    if (items.size() <= LISTED)
        return items.join(separator);
    return items.mid(0, LISTED).join(separator) + QStringLiteral("等 %1 处").arg(items.size());
}

std::optional<double> shown_number(const XlsxValue& v)
{
    const XlsxValue shown = v.is_formula() ? v.cached() : v;
    if (shown.is_number())
        return shown.to_number();
    return std::nullopt;
}

// Whether `outside` (a formula without its string literals, in capitals) calls `name` ("RMB(").
bool calls(const QString& outside, const QString& name)
{
    for (qsizetype at = outside.indexOf(name); at >= 0; at = outside.indexOf(name, at + 1))
        if (at == 0 || !(outside[at - 1].isLetterOrNumber() || outside[at - 1] == u'.' || outside[at - 1] == u'_'))
            return true;
    return false;
}

// A formula whose result is a text (an amount in words, a sentence): no figure to compare.
bool text_formula(const QString& formula)
{
    static const char* const functions[] = {"TEXT(", "NUMBERSTRING(", "DOLLAR(", "RMB(", "BAHTTEXT(", "CONCATENATE(",
                                            "CONCAT(", "TEXTJOIN(", "SUBSTITUTE(", "REPT(", "LEFT(", "RIGHT(", "MID(",
                                            "FIXED(", "UPPER(", "LOWER(", "T("};
    QString outside;   // the formula without its string literals
    bool quoted = false;
    for (QChar c : formula) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted)
            outside += c.toUpper();
    }
    if (outside.contains(u'&'))
        return true;
    for (const char* f : functions)
        if (calls(outside, QString::fromLatin1(f)))
            return true;
    return false;
}

// What the office program that makes the PDF prints wrong of a formula written for Excel or WPS,
// in the user's words; "" when nothing. The amount in words of Chinese templates is written in
// ways LibreOffice does not know: NUMBERSTRING and RMB print "#NAME?"; a TEXT format of
// "G/通用格式" prints "/通用格式" with no figure; a numeral form alone ("[DBNum2]", as in
// TEXT(INT(G8),"[dbnum2]")&"元"…) prints nothing, so "元肆角伍分" stands for 1,234.45; one with
// General ("[DBNum2][$-804]General") prints letters among numerals.
QString office_misprint(const QString& formula)
{
    QString outside, literal;
    QStringList literals;
    bool quoted = false;
    for (qsizetype i = 0; i < formula.size(); ++i) {
        const QChar c = formula[i];
        if (c == u'"') {
            if (quoted && i + 1 < formula.size() && formula[i + 1] == u'"') {
                literal += c;   // "" inside a literal
                ++i;
                continue;
            }
            if (quoted)
                literals << literal;
            literal.clear();
            quoted = !quoted;
        } else if (quoted) {
            literal += c;
        } else {
            outside += c.toUpper();
        }
    }
    for (const char* name : {"NUMBERSTRING(", "RMB("})
        if (calls(outside, QString::fromLatin1(name)))
            return QString::fromLatin1(name).chopped(1) + QStringLiteral(" 函数印成“#NAME?”");
    if (!calls(outside, QStringLiteral("TEXT(")))
        return {};
    static const QRegularExpression numerals_alone(QStringLiteral("^\\s*(\\[[^\\]]*\\]\\s*)+$"));
    for (const QString& l : literals) {
        if (l.contains(QStringLiteral("通用格式")))
            return QStringLiteral("格式“%1”印不出数字").arg(l);
        if (l.contains(QStringLiteral("DBNUM"), Qt::CaseInsensitive)
            && (numerals_alone.match(l).hasMatch() || l.contains(QStringLiteral("GENERAL"), Qt::CaseInsensitive)))
            return QStringLiteral("格式“%1”印不出数字").arg(l);
    }
    return {};
}

int sheet_named(const XlsxWorkbook& wb, const QString& name)
{
    for (int i = 0; i < wb.sheet_count(); ++i)
        if (wb.sheet(i).name().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

struct FormulaCell {
    int sheet = 0;
    int row = 0;
    int col = 0;
    std::vector<std::pair<int, XlsxRange>> refs;   // sheet index (-1: not in the book) and range
    unsigned reads = 0;
    bool line = false;   // a formula on a line row: read through, never a figure of its own
};

// Where a cell's figure is printed: its width in digits (a merged cell's columns together, a
// hidden column none), the column to widen (the last shown one), and the scale of its font.
struct Room {
    double width = 0;
    int widen_col = 0;
    double scale = 1;
};

Room room_of(const XlsxSheet& ws, int row, int col)
{
    int first = col, last = col;
    for (const XlsxRange& r : ws.merged_ranges())
        if (r.contains(row, col)) {
            first = r.first_col;
            last = r.last_col;
            break;
        }
    Room room;
    for (int c = first; c <= last; ++c) {
        if (ws.column_hidden(c))
            continue;
        room.width += ws.column_width(c).value_or(ws.default_column_width());
        room.widen_col = c;
    }
    room.scale = ExcelUtils::figure_width_scale(ws.style(row, col).font);
    return room;
}

// The room a shown text takes: its digits and a margin for the cell's padding.
double needed_width(const QString& text, const Room& room) { return ExcelUtils::figure_room(text, room.scale); }

}  // namespace

std::vector<PrintedFigure> printed_figures(const XlsxWorkbook& wb, int main_sheet, const LinesTable& table,
                                           const std::vector<ExpectedFigure>& figures)
{
    std::vector<PrintedFigure> out;
    QSet<QPair<int, int>> expected_cells;   // of the sheet with the lines
    std::set<std::tuple<int, int, int>> taken;
    const std::vector<int> printed = wb.printed_sheets();
    const auto is_printed = [&](int sheet) { return std::find(printed.begin(), printed.end(), sheet) != printed.end(); };
    for (const ExpectedFigure& f : figures) {
        const int sheet = f.sheet < 0 ? main_sheet : f.sheet;
        if (f.placed) {
            // Written by a placeholder: the figure where it still stands, unless the summary
            // repair wrote that cell (then its own figure counts).
            const XlsxValue v = wb.sheet(sheet).value(f.cell.row, f.cell.col);
            if (!v.is_number() || round2(v.to_number()) != round2(f.value) || taken.count({sheet, f.cell.row, f.cell.col})
                || !is_printed(sheet))
                continue;
        }
        if (sheet == main_sheet)
            expected_cells.insert({f.cell.row, f.cell.col});
        taken.insert({sheet, f.cell.row, f.cell.col});
        out.push_back({sheet, f.cell, PrintedFigure::Page, f.value, f.what, f.line, f.detail});
    }
    const bool has_lines = table.found() && table.first > 0 && table.last >= table.first;
    if (!has_lines)
        return out;
    const FigureColumns cols = figure_columns(table.cols);

    // Every formula of the book, with what it reads of the lines directly.
    std::vector<FormulaCell> cells;
    for (int s = 0; s < wb.sheet_count(); ++s) {
        const XlsxSheet& ws = wb.sheet(s);
        ws.for_each_cell([&](int row, int col, const XlsxValue& v) {
            if (!v.is_formula())
                return;
            if (s == main_sheet && row >= table.first && row <= table.last) {
                // A line's own formula: its amount is one of the figures. Another column that
                // computes from the line's amount (a price with tax, "=ROUND(G5*1.13,2)") is an
                // amount the page does not have, and a total over it is checked as one; one from
                // the quantity alone (a weight) is no figure of the page.
                if (col == cols.amount)
                    return;
                FormulaCell f{s, row, col, {}, 0, true};
                unsigned own = 0;
                for (const XlsxFormulaRef& r : formula_refs(v.formula_text())) {
                    if (!r.sheet.isEmpty() || r.range.first_row != row || r.range.last_row != row)
                        continue;
                    for (int c : {cols.amount, cols.qty, cols.price})
                        if (c && r.range.first_col <= c && r.range.last_col >= c)
                            own |= c == cols.amount ? READS_AMOUNT : c == cols.qty ? READS_QTY : READS_PRICE;
                    f.refs.emplace_back(s, r.range);
                }
                if ((own & READS_AMOUNT) || ((own & READS_QTY) && (own & READS_PRICE)))
                    f.reads = READS_AMOUNT;
                cells.push_back(std::move(f));
                return;
            }
            FormulaCell f{s, row, col, {}, 0};
            for (const XlsxFormulaRef& r : formula_refs(v.formula_text())) {
                const int target = r.sheet.isEmpty() ? s : sheet_named(wb, r.sheet);
                f.refs.emplace_back(target, r.range);
                if (target != main_sheet || r.range.last_row < table.first || r.range.first_row > table.last)
                    continue;
                const auto spans = [&](int c) { return c && r.range.first_col <= c && r.range.last_col >= c; };
                if (spans(cols.amount))
                    f.reads |= READS_AMOUNT;
                if (spans(cols.qty))
                    f.reads |= READS_QTY;
                if (spans(cols.price))
                    f.reads |= READS_PRICE;
                const int width = r.range.last_col - r.range.first_col + 1;
                if (width > int(spans(cols.amount)) + int(spans(cols.qty)) + int(spans(cols.price)))
                    f.reads |= READS_OTHER;
            }
            cells.push_back(std::move(f));
        });
    }
    // ... and through other formulas that read them.
    for (int pass = 0; pass < 64; ++pass) {
        bool changed = false;
        std::vector<const FormulaCell*> reading;
        for (const FormulaCell& g : cells)
            if (g.reads)
                reading.push_back(&g);
        for (FormulaCell& f : cells) {
            if (f.line)
                continue;   // its own reads alone (a line reads no total)
            unsigned reads = f.reads;
            for (const auto& [sheet, range] : f.refs)
                for (const FormulaCell* g : reading)
                    if (g->sheet == sheet && range.contains(g->row, g->col))
                        reads |= g->reads;
            if (reads != f.reads) {
                f.reads = reads;
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    for (const FormulaCell& f : cells) {
        if (f.line || !f.reads || !is_printed(f.sheet) || (f.sheet == main_sheet && expected_cells.contains({f.row, f.col})))
            continue;
        const XlsxSheet& ws = wb.sheet(f.sheet);
        if (ws.column_hidden(f.col) || ws.row_hidden(f.row) || text_formula(ws.value(f.row, f.col).formula_text()))
            continue;
        const bool amount = (f.reads & READS_AMOUNT) || ((f.reads & READS_QTY) && (f.reads & READS_PRICE));
        const bool quantity = f.reads == READS_QTY;
        if (amount || quantity)
            out.push_back({f.sheet, {f.row, f.col}, amount ? PrintedFigure::Amount : PrintedFigure::Quantity, 0, {}, false});
    }
    return out;
}

bool fit_printed_figures(XlsxWorkbook& wb, const std::vector<PrintedFigure>& cells)
{
    bool widened = false;
    for (const PrintedFigure& p : cells) {
        XlsxSheet& ws = wb.sheet(p.sheet);
        const std::optional<double> n = shown_number(ws.value(p.cell.row, p.cell.col));
        if (!n || ws.row_hidden(p.cell.row))
            continue;
        const xlsx_number_format::Shown shown =
            xlsx_number_format::show(*n, ws.style(p.cell.row, p.cell.col).number_format, 255);
        const Room room = room_of(ws, p.cell.row, p.cell.col);
        const double needed = needed_width(shown.text, room);
        if (shown.date_or_time || !room.widen_col || needed <= room.width)
            continue;
        const double width = ws.column_width(room.widen_col).value_or(ws.default_column_width());
        ws.set_column_width(room.widen_col, std::min(255.0, std::ceil(width + needed - room.width)));
        widened = true;
    }
    return widened;
}

QStringList check_printed_figures(const XlsxWorkbook& wb, int main_sheet, const LinesTable& table,
                                  const std::vector<PrintedFigure>& cells, const std::optional<XlsxCellRef>& total,
                                  const Contract& contract)
{
    QStringList out;
    if (!total)
        out << QStringLiteral("无法核对模板的合计金额：模板中没有找到合计行（如“合计”“总计”或 {{合计}}）。") + ADVICE;
    const XlsxSheet& main = wb.sheet(main_sheet);
    const bool has_lines = table.found() && table.first > 0 && table.last >= table.first;
    const FigureColumns cols = figure_columns(table.cols);

    // Figures of the page a printed amount may be.
    std::vector<double> amounts = {round2(contract.total_amount), round2(contract.grand_total)};
    if (contract.service_fee_enabled)
        amounts.push_back(round2(contract.service_fee));
    if (contract.deposit() > 0)
        amounts.push_back(contract.balance());
    double quantities = 0;
    for (const ContractItem& item : contract.items)
        quantities += to_num(item.quantity);
    quantities = round_qty(quantities);
    const auto is_amount = [&](double v) { return std::any_of(amounts.begin(), amounts.end(), [&](double a) { return round2(v) == a; }); };

    QStringList wrong, unknown, errors, narrow, factored, formats, unseen, misprinted;
    for (const PrintedFigure& p : cells) {
        const XlsxSheet& ws = wb.sheet(p.sheet);
        const QString at = where(wb, p.sheet, p.cell.row, p.cell.col);
        // A figure of the page in a hidden row or column prints nothing: the total counts it,
        // the customer never reads it.
        if (ws.row_hidden(p.cell.row) || ws.column_hidden(p.cell.col)) {
            if (p.kind == PrintedFigure::Page && p.detail == ExpectedFigure::NoDetail && round2(p.value) != 0)
                unseen << QStringLiteral("%1（%2为 %3）").arg(at, p.what, fmt(p.value));
            continue;
        }
        const std::optional<double> n = shown_number(ws.value(p.cell.row, p.cell.col));
        if (!n) {
            unknown << at;
            continue;
        }
        // What the value must be, and whether it is. A quantity counts to three decimals.
        const bool quantity = p.kind == PrintedFigure::Quantity || p.detail == ExpectedFigure::Quantity;
        const auto same_figure = [&](double a, double b) { return quantity ? std::fabs(a - b) < 0.0005 : round2(a) == round2(b); };
        QString page_text;
        bool right = false;
        switch (p.kind) {
        case PrintedFigure::Page:
            right = same_figure(*n, p.value);
            page_text = QStringLiteral("%1为 %2").arg(p.what, quantity ? qty_text(p.value) : fmt(p.value));
            break;
        case PrintedFigure::Amount:
            right = is_amount(*n);
            page_text = QStringLiteral("页面没有这个金额（页面合计为 %1）").arg(fmt(contract.grand_total));
            break;
        case PrintedFigure::Quantity:
            right = std::fabs(*n - quantities) < 0.0005;
            page_text = QStringLiteral("页面数量合计为 %1").arg(qty_text(quantities));
            break;
        }
        const QString value_text = quantity ? qty_text(*n) : fmt(*n);
        if (!right) {
            if (p.line && !table.factors.isEmpty())
                factored << QStringLiteral("%1为 %2，%3").arg(at, value_text, page_text);
            else
                wrong << QStringLiteral("%1为 %2，%3").arg(at, value_text, page_text);
            continue;
        }
        // What the cell prints of it: its number format, in the room its column gives.
        const Room room = room_of(ws, p.cell.row, p.cell.col);
        const xlsx_number_format::Shown shown =
            xlsx_number_format::show(*n, ws.style(p.cell.row, p.cell.col).number_format, room.width / room.scale - 1.5);
        double printed = 0;
        if (shown.date_or_time) {
            formats << QStringLiteral("%1把 %2 印成日期或时间").arg(at, value_text);
            continue;
        }
        const bool readable = xlsx_number_format::read_shown(shown.text, &printed);
        const bool same = readable && same_figure(printed, *n);
        if (!same) {
            formats << QStringLiteral("%1印出“%2”，%3").arg(at, shown.text.trimmed(), page_text);
            continue;
        }
        if (needed_width(shown.text, room) > room.width)
            narrow << at;
    }

    // Error values anywhere on a printed sheet.
    const std::vector<int> printed = wb.printed_sheets();
    for (int s : printed) {
        const XlsxSheet& ws = wb.sheet(s);
        ws.for_each_cell([&](int row, int col, const XlsxValue& v) {
            if (v.type() == XlsxValue::Type::Error || (v.is_formula() && v.cached().type() == XlsxValue::Type::Error)
                || (v.is_formula() && v.formula_text().contains(QStringLiteral("#REF!")))) {
                const QString code = v.type() == XlsxValue::Type::Error ? v.text_value()
                                     : v.cached().type() == XlsxValue::Type::Error ? v.cached().text_value()
                                                                                   : QStringLiteral("#REF!");
                errors << QStringLiteral("%1显示 %2").arg(where(wb, s, row, col), code);
            } else if (v.is_formula() && !ws.row_hidden(row) && !ws.column_hidden(col)) {
                if (const QString why = office_misprint(v.formula_text()); !why.isEmpty())
                    misprinted << QStringLiteral("%1（%2）").arg(where(wb, s, row, col), why);
            }
        });
    }

    // Amounts under the goods that are none of the summary's (a second table the shop drew). A
    // figure checked above is not one of them: it is the page's (a "本页小计" over the goods) or
    // already told.
    QStringList foreign;
    if (has_lines && total) {
        QSet<int> summary_rows;
        for (const PrintedFigure& p : cells)
            if (p.sheet == main_sheet && (p.kind == PrintedFigure::Page || p.cell.col == cols.amount))
                summary_rows.insert(p.cell.row);
        for (int row : main.rows()) {
            if (row <= table.last || row >= total->row || summary_rows.contains(row) || is_summary_row(main, row))
                continue;
            const XlsxValue v = main.value(row, cols.amount);
            if ((v.is_number() && v.to_number() != 0) || v.is_formula())
                foreign << QString::number(row);
        }
    }

    if (!factored.isEmpty())
        out << QStringLiteral("模板的商品金额公式还乘了%1，页面上没有这一项，印出的金额与页面不一致：%2。请检查模板的公式后再使用该文件。")
                   .arg(table.factors.join(QStringLiteral("、")), listed(factored, QStringLiteral("；")));
    if (!wrong.isEmpty())
        out << QStringLiteral("模板印出的金额与页面不一致：%1。请检查模板的公式后再使用该文件。").arg(listed(wrong, QStringLiteral("；")));
    if (!unseen.isEmpty())
        out << QStringLiteral("模板把页面的金额放在了隐藏的行或列里，文件上印不出来：%1。请在模板里取消隐藏后再使用该文件。")
                   .arg(listed(unseen, QStringLiteral("、")));
    if (!formats.isEmpty())
        out << QStringLiteral("模板的数字格式让金额或数量印得与页面不一致：%1。请在模板里把这些单元格的格式改为显示全部小数（金额如 0.00，数量用“常规”）后再使用该文件。")
                   .arg(listed(formats, QStringLiteral("；")));
    if (!unknown.isEmpty())
        out << QStringLiteral("无法核对模板的金额：%1的内容程序无法计算。").arg(listed(unknown, QStringLiteral("、"))) + ADVICE;
    if (!narrow.isEmpty())
        out << QStringLiteral("模板的列太窄，金额会印成“###”：%1。请在模板里把这些列调宽后再使用该文件。").arg(listed(narrow, QStringLiteral("、")));
    if (!errors.isEmpty())
        out << QStringLiteral("模板里有出错的单元格：%1。请检查模板的公式后再使用该文件。").arg(listed(errors, QStringLiteral("；")));
    if (!misprinted.isEmpty())
        out << QStringLiteral("模板的公式在转成 PDF 时算不出来，PDF 上印不出这里的金额：%1。请在模板里改为引用金额单元格（如 =G8），"
                              "再把单元格格式设为中文大写数字（[DBNum2]），然后再使用该文件。")
                   .arg(listed(misprinted, QStringLiteral("；")));
    if (!foreign.isEmpty())
        out << QStringLiteral("模板在商品表和合计之间还有页面没有的金额（工作表“%1”第 %2 行），页面的合计没有算上它们。")
                   .arg(main.name(), listed(foreign, QStringLiteral("、")))
               + ADVICE;
    return out;
}

QStringList check_printed_texts(const XlsxWorkbook& wb, const Contract& contract)
{
    // The sample values of the reference workbooks older releases wrote: the same text stood for
    // both parties, so no placeholder can be told from it.
    static const QStringList samples = {
        QStringLiteral("示例税号-请替换为真实18位统一社会信用代码"), QStringLiteral("示例银行"), QStringLiteral("6222020202020202"),
        QStringLiteral("示例地址"), QStringLiteral("示例商品"), QStringLiteral("示例甲方公司"), QStringLiteral("示例乙方公司")};
    // What the page filled in holds a sample text only when the shop's own records do (the
    // sample goods "示例商品1" of a new data folder): the template did not leave it.
    QStringList page_values;
    const auto add_value = [&](const QVariant& v) {
        const QString text = strip_ws(value_text(v));
        if (std::any_of(samples.begin(), samples.end(), [&](const QString& s) { return text.contains(s); }))
            page_values << text;
    };
    for (const ContractItem& item : contract.items)
        for (const QString& v : {item.name, item.model, item.unit})
            add_value(v);
    if (contract.customer)
        for (const QString& v : {contract.customer->name, contract.customer->contact, contract.customer->address,
                                 contract.customer->bank_name, contract.customer->bank_account, contract.customer->tax_id})
            add_value(v);
    for (const char* field : {"name", "contact", "address", "bank_name", "bank_account", "tax_id", "phone"})
        add_value(company_field(contract.company, QString::fromLatin1(field)));
    std::sort(page_values.begin(), page_values.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList sample_cells, placeholder_cells;
    for (int s : wb.printed_sheets()) {
        wb.sheet(s).for_each_cell([&](int row, int col, const XlsxValue& v) {
            if (!v.is_text())
                return;
            const QString text = v.text_value();
            QString own = text;   // the cell without what the page filled in
            for (const QString& value : page_values)
                own.replace(value, QString(QChar(0x1)));
            for (const QString& sample : samples)
                if (own.contains(sample)) {
                    sample_cells << QStringLiteral("%1（%2）").arg(where(wb, s, row, col), sample);
                    break;
                }
            if (!placeholder_keys(text).isEmpty())
                placeholder_cells << QStringLiteral("%1（%2）").arg(where(wb, s, row, col), text.size() > 30 ? text.left(30) + QStringLiteral("…") : text);
        });
    }
    QStringList out;
    if (!sample_cells.isEmpty())
        out << QStringLiteral("模板里还留着参考模板的示例文字，会原样印在文件上：%1。请在模板里把它们换成占位符（如 {{甲方税号}}）后再使用该文件。")
                   .arg(listed(sample_cells, QStringLiteral("、")));
    if (!placeholder_cells.isEmpty())
        out << QStringLiteral("模板里有程序填不了的占位符，会原样印在文件上：%1。请检查占位符的写法后再使用该文件。")
                   .arg(listed(placeholder_cells, QStringLiteral("、")));
    return out;
}

}  // namespace excel_handler_detail
