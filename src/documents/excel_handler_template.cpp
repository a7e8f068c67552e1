// Filling the shop's own workbook templates: the values of a contract put into "{{key}}"
// placeholders and into the sample texts of the reference workbooks, the goods table grown to
// the document's lines (excel_handler_lines.cpp), and the summary formulas written again for the
// grown table, with the fee and freight rows the page charges and the template lacks.
//
// Moving rows leaves merged ranges where they are (the workbook engine's row moves), while the
// references of formulas, the print area and the defined names follow the rows there; the steps
// here move the merged ranges below a summary row they insert themselves and rewrite the
// formulas of the summary area they own. After filling, every figure the saved workbook prints
// that reads the lines is checked against the page (excel_handler_check.cpp), so a template the
// program cannot vouch for is told to the user before the document goes out.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <map>

#include "base/errors.h"
#include "base/money.h"
#include "documents/document_mark.h"
#include "documents/excel_handler.h"
#include "documents/excel_handler_p.h"
#include "records/contract_texts.h"
#include "text/text_util.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx_number_format.h"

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

int wrapped_lines(const QString& text, double width, const XlsxFont& font)
{
    const double scale = ExcelUtils::figure_width_scale(font);
    const double room = std::max(1.0, width - 1);
    const auto width_of = [&](char32_t u) {
        // A character outside the basic plane is one character as wide as a Chinese one.
        return (u > 0xFFFF ? 2.0 : xlsx_number_format::text_width(QString(QChar(static_cast<char16_t>(u))))) * scale;
    };
    QList<QList<double>> units;   // each unit's character widths
    QList<double> run;
    for (char32_t u : text.toUcs4()) {
        const bool wide = u > 0xFFFF || width_of(u) >= 2 * scale;
        if (wide) {
            if (!run.isEmpty())
                units << run;
            run.clear();
            units << QList<double>{width_of(u)};
            continue;
        }
        run << width_of(u);
        if (u == u' ' || u == u'-' || u == u'/') {
            units << run;
            run.clear();
        }
    }
    if (!run.isEmpty())
        units << run;
    int lines = 1;
    double used = 0;
    for (const QList<double>& unit : units) {
        double w = 0;
        for (double c : unit)
            w += c;
        if (used + w <= room) {
            used += w;
            continue;
        }
        if (used > 0) {
            ++lines;
            used = 0;
        }
        if (w <= room) {
            used = w;
            continue;
        }
        for (double c : unit) {
            if (used + c > room && used > 0) {
                ++lines;
                used = 0;
            }
            used += c;
        }
    }
    return lines;
}

void fit_wrapped_row(XlsxSheet& ws, int row)
{
    std::optional<double> needed;
    for (int col : ws.columns_in_row(row)) {
        const XlsxValue v = ws.value(row, col);
        if (!v.is_text())
            continue;
        const XlsxStyle style = ws.style(row, col);
        if (!style.alignment.wrap)
            continue;
        // A cell merged across the row shows across all its columns.
        int last = col;
        bool covered = false;
        for (const XlsxRange& r : ws.merged_ranges())
            if (r.first_row == row && r.last_row == row && r.contains(row, col)) {
                covered = r.first_col != col;
                last = r.last_col;
            }
        if (covered)
            continue;
        double width = 0;
        for (int c = col; c <= last; ++c)
            if (!ws.column_hidden(c))
                width += ws.column_width(c).value_or(ws.default_column_width());
        const int lines = wrapped_lines(v.text_value(), width, style.font);
        if (lines < 2)
            continue;
        const double size = style.font.size > 0 ? style.font.size : 11;
        needed = std::max(needed.value_or(0), lines * size * 1.25 + 3);
    }
    // Raised only: a row the shop made taller stays so.
    if (needed && ws.row_height(row).value_or(0) < *needed && !ws.row_hidden(row))
        ws.set_row_height(row, *needed);
}

void money_format_if_general(XlsxSheet& ws, int row, int col, double widest)
{
    const XlsxStyle style = ws.style(row, col);
    if (!style.number_format.isEmpty() && style.number_format.compare(QStringLiteral("General"), Qt::CaseInsensitive) != 0)
        return;
    ws.set_number_format(row, col, MONEY_FORMAT);
    // A margin for the cell's padding, more for a larger or bold font. A merged cell shows
    // across all its columns.
    const double default_width = ws.default_column_width();
    const double scale = ExcelUtils::figure_width_scale(style.font);
    const double needed = (static_cast<double>(fmt(widest).size()) + 1.5) * scale;
    int last = col;
    for (const XlsxRange& r : ws.merged_ranges())
        if (r.contains(row, col))
            last = r.last_col;
    double width = 0;
    for (int c = col; c <= last; ++c)
        width += ws.column_width(c).value_or(default_width);
    if (width < needed)
        ws.set_column_width(last, std::ceil(ws.column_width(last).value_or(default_width) + needed - width));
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

namespace excel_handler_detail {

namespace {

// "{{", a key of any characters but a line feed (the shortest that fits), "}}".
const QRegularExpression& placeholder_pattern()
{
    static const QRegularExpression re(QStringLiteral("\\{\\{([^\\n]*?)\\}\\}"));
    return re;
}

// Labels of the summary rows as shop templates write them. A label is compared without its
// white space (so "合  计" counts), a trailing colon or a unit in brackets ("合计(元)：");
// "合计(大写)" is the amount in words, not the total cell's row, and counts as nothing.
const char* const SUBTOTAL_LABELS[] = {"设备小计", "商品小计", "产品小计", "货物小计", "货款小计", "小计", "商品总金额", "商品总价"};
const char* const FEE_LABELS[] = {"技术服务费", "服务费"};
const char* const FREIGHT_LABELS[] = {"运费", "包邮", "卖家承担运费", "运输费", "物流费", "快递费", "邮费"};
const char* const TOTAL_LABELS[] = {"合计", "总计", "合计金额", "总金额", "金额合计", "价税合计", "价税合计金额", "总价",
                                    "总额", "合计总额", "合计总金额", "总计金额", "应付金额", "应付总额", "含税总价",
                                    "合同总价", "合同金额"};
const char* const DEPOSIT_LABELS[] = {"已收定金", "定金", "已付定金", "已收订金", "订金", "预付款", "已收预付款", "已收款",
                                      "已付款", "已收金额"};
const char* const BALANCE_LABELS[] = {"未收余额", "余额", "尾款", "应付余额", "未付余额", "待付余额", "应收余额", "未付金额"};

}  // namespace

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

std::vector<SummaryMark::Kind> summary_kinds(const QString& text, const QString& fee_name)
{
    std::vector<SummaryMark::Kind> kinds;
    const QString label = summary_label(text);
    if (label.isEmpty())
        return kinds;
    if (is_one_of(label, SUBTOTAL_LABELS))
        kinds.push_back(SummaryMark::Subtotal);
    if (is_one_of(label, FEE_LABELS) || label == fee_name)
        kinds.push_back(SummaryMark::Fee);
    if (is_one_of(label, FREIGHT_LABELS))
        kinds.push_back(SummaryMark::Freight);
    if (is_one_of(label, TOTAL_LABELS))
        kinds.push_back(SummaryMark::Total);
    if (is_one_of(label, DEPOSIT_LABELS))
        kinds.push_back(SummaryMark::Deposit);
    if (is_one_of(label, BALANCE_LABELS))
        kinds.push_back(SummaryMark::Balance);
    return kinds;
}

bool is_summary_row(const XlsxSheet& ws, int row)
{
    for (int col : ws.columns_in_row(row))
        if (!summary_kinds(cell_value_text(ws.value(row, col)), QString()).empty())
            return true;
    return false;
}

}  // namespace excel_handler_detail

namespace {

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
        QStringLiteral("总计"),       QStringLiteral("合计"),       QStringLiteral("合计金额"), QStringLiteral("已收定金"),
        QStringLiteral("未收余额"),   QStringLiteral("批发价"),     QStringLiteral("单价"),     QStringLiteral("单价(元)"),
        QStringLiteral("PRICE"),      QStringLiteral("小计"),       QStringLiteral("金额"),     QStringLiteral("金额(元)"),
        QStringLiteral("AMOUNT")};
    return keys.contains(key);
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

// The cell of a summary row that shows its amount in the template: the amount column, unless
// the shop's own amount stands in a merged cell covering it from the left (the merge's first
// cell prints there; a label merged across it is narrowed instead), or it is empty and the
// shop's own formula for the row stands in another column (the rightmost formula outside the
// quantity and price columns).
int shop_amount_col(const XlsxSheet& ws, int row, const FigureColumns& t)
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
        if (*it != t.qty && *it != t.price && !ws.column_hidden(*it) && ws.value(row, *it).is_formula())
            return *it;
    return t.amount;
}

// The cells of a sheet that are one placeholder of a money value of the page ("{{合计}}",
// "{{运费金额}}"), with the figure they receive: figures the sheet prints.
std::vector<ExpectedFigure> money_placeholders(const XlsxSheet& ws, const TemplateContext& ctx, int sheet)
{
    std::vector<ExpectedFigure> out;
    for (const auto& [row, col] : cells_with_braces(ws)) {
        const QString key = whole_cell_key(ws.value(row, col));
        if (!money_key(key) || !ctx.contains(key) || !holds_number(ctx.value(key)))
            continue;
        out.push_back({{row, col}, ctx.value(key).toDouble(), QStringLiteral("页面") + key, false, sheet, true});
    }
    return out;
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

// A summary row the template lacks, put in at row `at` (what stood there moves down) in the look
// of row `source` (given as it stands before the insertion): its cells' formats, its height, its
// merges that begin in the table's first column `first_col`, and `label` in that column.
void insert_summary_row(XlsxSheet& ws, int at, int source, const QString& label, int first_col)
{
    const std::vector<XlsxRange> below = lift_merges_from(ws, at);
    ws.insert_rows(at, 1);
    put_merges_back(ws, below, 1);
    const int from = source >= at ? source + 1 : source;
    for (int col : ws.columns_in_row(from)) {
        ws.set_style_id(at, col, ws.style_id(from, col));
        ws.clear_value(at, col);
    }
    if (const std::optional<double> h = ws.row_height(from))
        ws.set_row_height(at, h);
    for (const XlsxRange& m : std::vector<XlsxRange>(ws.merged_ranges()))
        if (m.first_row == from && m.last_row == from && m.first_col == first_col)
            ws.merge({at, first_col, at, m.last_col});
    ws.set_value(at, first_col, XlsxValue::text(label));
    ws.set_style_id(at, first_col, ws.style_id(from, first_col));
}

// The page's amount of a line, as its table shows it.
double page_line_amount(const ContractItem& item) { return round2(to_num(item.price) * to_num(item.quantity)); }

// Whether a line's cell holds what a product of cells can use: a number or a formula (text
// such as "3个" or "¥12.36" makes the product an error).
bool holds_figure(const XlsxSheet& ws, int row, int col)
{
    const XlsxValue v = ws.value(row, col);
    return v.is_number() || v.is_formula();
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
    ctx.insert(QStringLiteral("合同编号"), contract.number);
    ctx.insert(QStringLiteral("合同编号完整"), contract_texts::contract_number(contract));
    ctx.insert(QStringLiteral("报价单编号"), contract_texts::quote_number(contract));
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
    ctx.insert(QStringLiteral("已收定金"), contract.deposit());
    ctx.insert(QStringLiteral("未收余额"), contract.balance());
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

// ------------------------------------------------------------------ summary area

std::vector<SummaryMark> ExcelHandler::_find_summary_marks(const XlsxSheet& ws)
{
    static const QList<std::pair<const char*, SummaryMark::Kind>> amount_keys = {
        {"合同总金额", SummaryMark::Subtotal}, {"技术服务费", SummaryMark::Fee}, {"运费", SummaryMark::Freight},
        {"运费金额", SummaryMark::Freight},    {"合计", SummaryMark::Total},     {"总计", SummaryMark::Total},
        {"合计金额", SummaryMark::Total},      {"已收定金", SummaryMark::Deposit}, {"未收余额", SummaryMark::Balance}};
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
                                                           const std::vector<SummaryMark>& marks, const LinesTable* given,
                                                           std::vector<ExpectedFigure>* figures)
{
    const LinesTable table = given ? *given : find_lines_table(ws, true);
    const int header = table.header;
    const int first = table.first, last = table.last;
    // The table's own rows hold the lines; a table whose first row is already the summary has none.
    const bool has_lines = table.found() && first > 0 && last >= first && !is_summary_row(ws, first);
    // Summary rows lie below the lines (a title "小计" or "总价" is a column, not a row). A
    // placeholder mark says more than a label; otherwise the first row of each kind counts.
    const int floor = has_lines ? last : header;
    struct Found {
        int row = 0;
        int col = 0;  // amount cell from a placeholder; 0: the amount column
    };
    Found found[SummaryMark::LineAmount];
    for (const SummaryMark& m : marks) {
        if (m.row <= floor || m.kind == SummaryMark::LineAmount)
            continue;
        Found& f = found[m.kind];
        if (!f.row || m.row < f.row || (m.row == f.row && !f.col))
            f = {m.row, m.col};
    }
    const QString fee_name = summary_label(contract.service_fee_type);
    std::vector<int> total_rows;
    for (int row : ws.rows()) {
        if (row <= floor)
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
    int deposit = found[SummaryMark::Deposit].row;
    int balance = found[SummaryMark::Balance].row;

    // A sheet left as the template wrote it: its total where the template shows it.
    const auto unrepaired_total = [&]() -> std::optional<XlsxCellRef> {
        if (!total)
            return std::nullopt;
        if (found[SummaryMark::Total].col)
            return XlsxCellRef{total, found[SummaryMark::Total].col};
        const int shown = amount_cell_col(ws, total, 7);
        return XlsxCellRef{total, shown ? shown : 7};
    };
    if (!has_lines || (!subtotal && !total))
        return unrepaired_total();

    const FigureColumns cols = figure_columns(table.cols);
    const int amount_col = cols.amount;
    // Each summary amount goes where the template shows it: its placeholder's cell, else the
    // cell of the shop's own formula for the row, so no stale figure of the template is left
    // printed beside the program's.
    const auto amount_of = [&](SummaryMark::Kind kind, int row) {
        return found[kind].row == row && found[kind].col ? found[kind].col : shop_amount_col(ws, row, cols);
    };
    // No amount of the summary is larger than the page's total (or its goods subtotal).
    const double widest = std::max(std::fabs(contract.grand_total), std::fabs(contract.total_amount));
    const auto put_amount = [&](int row, int col, const XlsxValue& value) {
        ws.set_value(row, col, value);
        money_format_if_general(ws, row, col, widest);
    };
    const auto expect = [&](int row, int col, double value, const QString& what) {
        if (figures)
            figures->push_back({{row, col}, value, what});
    };
    const QString a = column_letter(amount_col);
    // Each line's amount: the spreadsheet's product of the line's quantity and price, rounded as
    // the page rounds it; the page's figure itself where those cells hold text ("3个", "¥12.36",
    // placeholders of the shop's). A shop's line formula that multiplies by a figure the page does
    // not have (a discount) stays as the shop wrote it: the check tells where it differs.
    for (int r = first; r <= last; ++r) {
        const int i = r - first;
        if (!table.factors.isEmpty() && ws.value(r, amount_col).is_formula())
            money_format_if_general(ws, r, amount_col, widest);
        else if (cols.qty && cols.price && holds_figure(ws, r, cols.qty) && holds_figure(ws, r, cols.price))
            put_amount(r, amount_col, XlsxValue::formula(QStringLiteral("=ROUND(%1%3*%2%3,2)")
                                                             .arg(column_letter(cols.qty), column_letter(cols.price))
                                                             .arg(r)));
        else if (i < contract.items.size())
            put_amount(r, amount_col, XlsxValue::number(page_line_amount(contract.items[i])));
        if (i < contract.items.size() && figures) {
            const ContractItem& item = contract.items[i];
            figures->push_back({{r, amount_col}, page_line_amount(item), QStringLiteral("第 %1 行商品金额").arg(i + 1), true});
            // The quantity and the price the line prints beside its amount, where the page's
            // number stands (a text such as "3个" is the shop's own way of showing it).
            const auto detail = [&](int col, const QVariant& page, const QString& what, ExpectedFigure::Detail kind) {
                const XlsxValue v = col ? ws.value(r, col) : XlsxValue();
                if (v.is_number() && v.to_number() == to_num(page))
                    figures->push_back({{r, col}, v.to_number(), QStringLiteral("第 %1 行%2").arg(i + 1).arg(what), false, -1,
                                        false, kind});
            };
            detail(table.cols.qty, item.quantity, QStringLiteral("数量"), ExpectedFigure::Quantity);
            detail(table.cols.price, item.price, QStringLiteral("单价"), ExpectedFigure::Price);
        }
    }

    // The goods subtotal as the later formulas read it.
    QString goods = QStringLiteral("ROUND(SUM(%1%2:%1%3),2)").arg(a).arg(first).arg(last);
    if (subtotal) {
        const int col = amount_of(SummaryMark::Subtotal, subtotal);
        _ensure_amount_col_free(ws, subtotal, col);
        put_amount(subtotal, col, XlsxValue::formula(QStringLiteral("=") + goods));
        expect(subtotal, col, contract.total_amount, QStringLiteral("页面商品小计"));
        goods = column_letter(col) + QString::number(subtotal);
    }

    // Rows the page charges and the template has no row for go in above the total: the fee
    // (when one is charged) under the subtotal, the freight under the fee.
    const bool free = contract.free_shipping;
    const double freight_amount = round2(contract.freight_fee);
    const double fee_amount = contract.service_fee_enabled ? round2(contract.service_fee) : 0.0;
    const auto moved_down = [&](int at) {
        for (int* r : {&subtotal, &fee, &freight, &total, &deposit, &balance})
            if (*r >= at)
                ++*r;
        for (Found& f : found)
            if (f.row >= at)
                ++f.row;
    };
    int inserted_fee = 0, inserted_freight = 0;
    if (!fee && total && fee_amount != 0) {
        const int at = freight ? freight : total;
        const int source = subtotal ? subtotal : freight ? freight : total;
        insert_summary_row(ws, at, source,
                           contract.service_fee_type.isEmpty() ? QStringLiteral("技术服务费") : contract.service_fee_type,
                           table.left);
        moved_down(at);
        fee = inserted_fee = at;
    }
    if (!freight && total) {
        const int at = total;
        const int source = fee ? fee : subtotal ? subtotal : total;
        insert_summary_row(ws, at, source, freight_row_label(free), table.left);
        moved_down(at);
        freight = inserted_freight = at;
    }

    // A rate of 0 stays 0, as on the contract page and in the built-in documents.
    const double rate = contract.service_fee_rate;
    const double minimum = contract.min_service_fee;
    QStringList terms{goods};
    if (fee) {
        const int col = fee == inserted_fee ? amount_col : amount_of(SummaryMark::Fee, fee);
        _ensure_amount_col_free(ws, fee, col);
        if (contract.service_fee_enabled)
            put_amount(fee, col,
                       XlsxValue::formula(QStringLiteral("=MAX(ROUND(%1*%2,2),%3)")
                                              .arg(goods, number_text(rate), number_text(minimum))));
        else
            put_amount(fee, col, XlsxValue::integer(0));
        expect(fee, col, fee_amount, QStringLiteral("页面") + (contract.service_fee_type.isEmpty() ? QStringLiteral("技术服务费")
                                                                                                   : contract.service_fee_type));
        terms << column_letter(col) + QString::number(fee);
    }
    if (freight) {
        const XlsxValue freight_value = free ? XlsxValue::integer(0) : XlsxValue::number(freight_amount);
        const int col = freight == inserted_freight ? amount_col : amount_of(SummaryMark::Freight, freight);
        if (freight != inserted_freight)
            _ensure_amount_col_free(ws, freight, col);
        put_amount(freight, col, freight_value);
        expect(freight, col, free ? 0.0 : freight_amount, QStringLiteral("页面运费"));
        if (free && freight != inserted_freight) {
            // The label stands in the table's first column (column A for most tables).
            for (int label_col : {1, table.left}) {
                const QString label = cell_text(ws.value(freight, label_col));
                if (label.contains(FREIGHT_LABEL_NORMAL) || label.contains(QStringLiteral("包邮"))) {
                    ws.set_value(freight, label_col, XlsxValue::text(FREIGHT_LABEL_FREE));
                    break;
                }
            }
        }
        terms << column_letter(col) + QString::number(freight);
    }
    if (!total)
        return std::nullopt;
    const int col = amount_of(SummaryMark::Total, total);
    _ensure_amount_col_free(ws, total, col);
    put_amount(total, col, XlsxValue::formula(QStringLiteral("=ROUND(") + terms.join(QStringLiteral(" + ")) + QStringLiteral(",2)")));
    expect(total, col, contract.grand_total, QStringLiteral("页面合计"));
    const QString total_cell = column_letter(col) + QString::number(total);

    // The deposit received and what is left to pay, where the template has rows for them. Rows
    // the program's own placeholder marks (a reference workbook's) go when nothing was received,
    // as the built-in documents print them only then.
    const double received = contract.deposit();
    if (deposit && deposit > total && found[SummaryMark::Deposit].col && !(received > 0)) {
        const int count = balance == deposit + 1 ? 2 : 1;
        for (const XlsxRange& m : std::vector<XlsxRange>(ws.merged_ranges()))
            if (m.first_row >= deposit && m.last_row < deposit + count)
                ws.unmerge(m);
        const std::vector<XlsxRange> below = lift_merges_from(ws, deposit + count);
        ws.delete_rows(deposit, count);
        put_merges_back(ws, below, -count);
        if (balance == deposit + 1)
            balance = 0;
        deposit = 0;
    }
    QString deposit_cell;
    if (deposit && deposit > total) {
        const int dcol = amount_of(SummaryMark::Deposit, deposit);
        _ensure_amount_col_free(ws, deposit, dcol);
        put_amount(deposit, dcol, XlsxValue::number(received));
        deposit_cell = column_letter(dcol) + QString::number(deposit);
    }
    if (balance && balance > total) {
        const int bcol = amount_of(SummaryMark::Balance, balance);
        _ensure_amount_col_free(ws, balance, bcol);
        const QString minus = deposit_cell.isEmpty() ? number_text(received) : deposit_cell;
        put_amount(balance, bcol, XlsxValue::formula(QStringLiteral("=ROUND(%1-%2,2)").arg(total_cell, minus)));
        expect(balance, bcol, contract.balance(), QStringLiteral("页面未收余额"));
    }
    return XlsxCellRef{total, col};
}

// ------------------------------------------------------------------ filling a template

namespace {

// A cell of a side sheet that labels document values ("客户：{{甲方名称}}", "甲方：{{甲方名称}}  电话：
// {{甲方电话}}"): every text before a placeholder is empty or ends in a colon, and what follows
// the last one is at most a short unit ("元"). A sentence that cites placeholders (an
// instruction sheet's "金额写 {{技术服务费}}。") is not one.
bool labels_values(const QString& text)
{
    static const QRegularExpression piece(QStringLiteral("\\{\\{[^\\n]*?\\}\\}"));
    const QStringList parts = text.split(piece);
    if (parts.size() < 2)
        return false;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString before = strip_ws(parts[i]);
        if (!before.isEmpty() && !before.endsWith(u'：') && !before.endsWith(u':'))
            return false;
    }
    const QString after = strip_ws(parts.last());
    return cp_length(after) <= 2 && !after.contains(u'。') && !after.contains(u'，');
}

// A sheet beside the one with the lines (an instruction sheet, a cover): its cells that are one
// placeholder of a document value, or labels of such values, are filled; sentences citing
// placeholders stay as written.
void fill_side_sheet(XlsxSheet& ws, const TemplateContext& ctx)
{
    for (const auto& [row, col] : cells_with_braces(ws)) {
        const XlsxValue v = ws.value(row, col);
        if (ctx.contains(whole_cell_key(v)) || (v.is_text() && labels_values(v.text_value())))
            ExcelHandler::_replace_placeholders_in_cell(ws, row, col, ctx);
    }
}

// The clauses, notes and closing line of a reference workbook written by an older release: its
// sample contract's texts, each replaced by the same text for this contract.
void replace_reference_texts(XlsxSheet& ws, const Contract& contract)
{
    const Contract sample = excel_handler_detail::former_reference_contract();
    const QStringList from = contract_texts::contract_clauses(sample) + contract_texts::quote_notes(sample);
    const QStringList to = contract_texts::contract_clauses(contract) + contract_texts::quote_notes(contract);
    std::vector<std::pair<int, int>> cells;
    ws.for_each_cell([&](int row, int col, const XlsxValue& v) {
        if (v.is_text() && from.contains(v.text_value()))
            cells.emplace_back(row, col);
    });
    for (const auto& [row, col] : cells) {
        const qsizetype i = from.indexOf(ws.value(row, col).text_value());
        if (from[i] != to[i])
            ws.set_value(row, col, XlsxValue::text(to[i]));
    }
}

}  // namespace

Workbook ExcelHandler::_generate_excel_from_template(const QString& template_path, const Contract& contract,
                                                     const QString& doc_type)
{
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
    std::vector<ExpectedFigure> figures;
    LinesTable table;
    std::vector<ExpectedFigure> placed;
    for (int i = 0; i < wb.sheet_count(); ++i) {
        XlsxSheet& ws = wb.sheet(i);
        const std::vector<ExpectedFigure> own = money_placeholders(ws, ctx, i);
        if (i != main_sheet) {
            placed.insert(placed.end(), own.begin(), own.end());
            fill_side_sheet(ws, ctx);
            continue;
        }
        std::vector<SummaryMark> marks = _find_summary_marks(ws);
        _replace_placeholders_in_sheet(ws, ctx);
        std::vector<RowShift> shifts;
        table = find_lines_table(ws, false);
        if (!table.found() && !contract.items.isEmpty())
            table = find_lines_table(ws, true);
        write_lines(ws, table, contract.items, &shifts);
        for (SummaryMark& m : marks)
            m.row = follow_row(m.row, shifts);
        for (ExpectedFigure f : own)
            if ((f.cell.row = follow_row(f.cell.row, shifts)))
                placed.push_back(f);
        std::erase_if(marks, [](const SummaryMark& m) { return m.row == 0; });
        _replace_example_fallback(ws, ctx);
        replace_reference_texts(ws, contract);
        total = _fix_summary_area(ws, contract, marks, table.found() ? &table : nullptr, &figures);
        if (!table.found())
            table = find_lines_table(ws, true);
        _normalize_items_table_borders(ws);
    }
    const QString kind = doc_type == DOC_CONTRACT ? KIND_CONTRACT : KIND_QUOTE;
    Workbook book;
    book.from_template = true;
    book.path = _resolve_output_path(contract, kind, contract.is_draft ? DRAFT_SUFFIX : QString());
    document_mark::mark_workbook(wb, document_mark::of(contract, doc_type));
    wb.save(book.path);
    // Saved, every formula the engine computes carries its result: what each figure cell shows
    // is known. A figure too wide for its column gets the room it needs before the check.
    figures.insert(figures.end(), placed.begin(), placed.end());
    const std::vector<PrintedFigure> shown = printed_figures(wb, main_sheet, table, figures);
    if (fit_printed_figures(wb, shown))
        wb.save(book.path);
    book.warnings = check_printed_figures(wb, main_sheet, table, shown, total, contract) + check_printed_texts(wb, contract);
    for (const QString& warning : book.warnings)
        if (logger)
            logger->write(QtWarningMsg, QStringLiteral("模板核对：") + warning);
    return book;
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
