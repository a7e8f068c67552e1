// The built-in workbooks of the document engine: the sales contract "购销合同" and the quotation
// "产品报价单", with the money summary they share and the items grid. Every amount below the
// lines is a ROUND (and for the fee MAX) formula over column G, so a spreadsheet computes the
// same figures as the contract page's round2 chain; the engine saves each formula with its
// result.
#include <QDir>
#include <algorithm>
#include <cmath>
#include <functional>

#include "base/errors.h"
#include "base/money.h"
#include "documents/document_mark.h"
#include "documents/excel_handler.h"
#include "documents/excel_handler_p.h"
#include "records/contract_texts.h"
#include "text/text_util.h"
#include "xlsx/xlsx.h"

using namespace excel_handler;
using namespace excel_handler_detail;

namespace {

constexpr int FIRST_ITEM_ROW = 15;
constexpr int PRESET_ROWS = 99;   // rows that get the layout's default height

XlsxFont font(const QString& name, double size, bool bold = false)
{
    XlsxFont f;
    f.name = name;
    f.size = size;
    f.bold = bold;
    return f;
}

XlsxAlignment align(const char* horizontal, bool wrap = false)
{
    XlsxAlignment a;
    a.horizontal = QString::fromLatin1(horizontal);
    a.vertical = QStringLiteral("center");
    a.wrap = wrap;
    return a;
}

// Cell formats of one built-in workbook, made once and shared by the cells that use them.
class Styles {
public:
    explicit Styles(XlsxWorkbook& wb) : wb_(wb) {}
    XlsxStyleId operator()(const XlsxFont& f, const XlsxAlignment& a, bool border = false,
                           const QString& number_format = QStringLiteral("General"))
    {
        XlsxStyle s;
        s.font = f;
        s.alignment = a;
        s.number_format = number_format;
        if (border)
            s.border = XlsxBorder::thin_box();
        return wb_.add_style(s);
    }

private:
    XlsxWorkbook& wb_;
};

// A record value as a cell shows it: numbers as numbers, a text that reads as a number as that
// number (so the line formula multiplies numbers), other text as it is.
XlsxValue line_number(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString) {
        const QVariant n = to_num(v, QVariant());
        if (n.isValid() && std::isfinite(n.toDouble()))
            return XlsxValue::number(n.toDouble());
        return XlsxValue::text(v.toString());
    }
    return XlsxValue::from_variant(v);
}

QString seller(const Contract& c, const char* key)
{
    return value_text(company_field(c.company, QString::fromLatin1(key)));
}

// The text form of a minimum fee in the built-in fee formula. The record keeps the minimum as a
// double, so a whole minimum is written as a whole number ("50"), as the default 50 is.
QString minimum_text(double v)
{
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return number_text(static_cast<qint64>(v));
    return number_text(v);
}

void require_lines(const Contract& contract, const QString& what)
{
    if (!contract.customer)
        throw UserError(QStringLiteral("%1缺少客户（甲方）信息，无法生成").arg(what));
    if (contract.items.isEmpty())
        throw UserError(QStringLiteral("%1没有商品明细，无法生成").arg(what));
}

// One sheet of a built-in workbook: its name, A4 portrait fitted to one page, the widths of
// columns A to H, and `height` for rows 1 to 99 (later rows keep the workbook's default).
void set_up_sheet(XlsxSheet& ws, const QString& name, std::initializer_list<double> widths, double height)
{
    ws.set_name(name);
    XlsxPageSetup setup;
    setup.paper_size = 9;
    setup.orientation = QStringLiteral("portrait");
    setup.fit_to_page = true;
    ws.set_page_setup(setup);
    int col = 0;
    for (double w : widths)
        ws.set_column_width(++col, w);
    for (int r = 1; r <= PRESET_ROWS; ++r)
        ws.set_row_height(r, height);
}

void merge_value(XlsxSheet& ws, int row, int first_col, int last_col, const XlsxValue& value, XlsxStyleId style)
{
    ws.set_value(row, first_col, value, style);
    ws.merge({row, first_col, row, last_col});
}

// Points a wrapped line of the 12 pt line text takes, and the height that holds two of them.
constexpr double WRAPPED_LINE_HEIGHT = 15.0;
constexpr double TALL_ROW_HEIGHT = 28.0;

// The items table of both built-in sheets: the column titles on row 14, one row per line from
// row 15 (number, name, model, unit, quantity, price, the rounded amount formula, an empty
// remark), every cell in `cell` but the name and model in `text_cell` (which wraps) and the price
// and amount in `money_cell`. A line for which `tall` holds, or whose name or model wraps, gets
// the height 28, and one whose name or model takes more lines than 28 holds the height of its
// lines: a wrapped text is cut at the row's edges when printed, where the PDF shows it whole.
// Returns the number of lines.
int write_items(XlsxSheet& ws, const Contract& contract, XlsxStyleId cell, XlsxStyleId text_cell,
                XlsxStyleId money_cell, const XlsxFont& text_font, const std::function<bool(const ContractItem&)>& tall)
{
    const QStringList headers = {QStringLiteral("序号"), QStringLiteral("商品名称"), QStringLiteral("商品编码"),
                                 QStringLiteral("单位"), QStringLiteral("数量"), QStringLiteral("单价(元)"),
                                 QStringLiteral("金额(元)"), QStringLiteral("备注")};
    for (int c = 0; c < headers.size(); ++c)
        ws.set_value(FIRST_ITEM_ROW - 1, c + 1, XlsxValue::text(headers[c]), cell);
    const double name_width = ws.column_width(2).value_or(ws.default_column_width());
    const double model_width = ws.column_width(3).value_or(ws.default_column_width());
    const int n = static_cast<int>(contract.items.size());
    for (int i = 0; i < n; ++i) {
        const ContractItem& item = contract.items[i];
        const int r = FIRST_ITEM_ROW + i;
        ws.set_value(r, 1, XlsxValue::integer(i + 1), cell);
        ws.set_value(r, 2, XlsxValue::text(item.name), text_cell);
        ws.set_value(r, 3, XlsxValue::text(item.model), text_cell);
        ws.set_value(r, 4, XlsxValue::text(item.unit), cell);
        ws.set_value(r, 5, line_number(item.quantity), cell);
        ws.set_value(r, 6, line_number(item.price), money_cell);
        ws.set_value(r, 7, XlsxValue::formula(QStringLiteral("=ROUND(E%1*F%1, 2)").arg(r)), money_cell);
        ws.set_style_id(r, 8, cell);
        const int lines = std::max(wrapped_lines(item.name, name_width, text_font),
                                   wrapped_lines(item.model, model_width, text_font));
        if (lines > 2)
            ws.set_row_height(r, std::max(TALL_ROW_HEIGHT, lines * WRAPPED_LINE_HEIGHT + 3));
        else if (lines == 2 || tall(item))
            ws.set_row_height(r, TALL_ROW_HEIGHT);
    }
    return n;
}

// Saves a built-in workbook, then gives its price and amount columns (F, G) the room the widest
// figure of the goods and summary rows from `first_row` to `last_row` needs, and saves it again
// when one was widened: a spreadsheet prints "###" for a number too wide for its column (a total
// of ten billion in the 15 digits of column G). The figures are known once the save has
// computed the formulas.
void save_with_fitted_figures(XlsxWorkbook& wb, const QString& path, int first_row, int last_row)
{
    wb.save(path);
    std::vector<PrintedFigure> figures;
    for (int r = first_row; r <= last_row; ++r)
        for (int c : {6, 7}) {
            PrintedFigure figure;
            figure.cell = {r, c};
            figures.push_back(figure);
        }
    if (fit_printed_figures(wb, figures))
        wb.save(path);
}

}  // namespace

// ------------------------------------------------------------------ summary rows and grid

void ExcelHandler::_fill_summary_row(XlsxSheet& ws, int row, const QString& label, const XlsxFont& label_font,
                                     const XlsxValue& value, const XlsxFont& value_font, const XlsxBorder& border)
{
    ws.merge({row, 1, row, 6});
    XlsxStyle label_style;
    label_style.font = label_font;
    label_style.alignment = align("right");
    label_style.border = border;
    ws.set_value(row, 1, XlsxValue::text(label));
    ws.set_style(row, 1, label_style);
    for (int c = 2; c <= 6; ++c)
        ws.set_border(row, c, border);
    XlsxStyle value_style;
    value_style.font = value_font;
    value_style.alignment = align("center");
    value_style.border = border;
    value_style.number_format = MONEY_FORMAT;
    ws.set_value(row, 7, value);
    ws.set_style(row, 7, value_style);
    ws.set_border(row, 8, border);
}

int ExcelHandler::_write_summary_rows(XlsxSheet& ws, const Contract& contract, int subtotal_row, int first_item_row,
                                      const XlsxFont& label_font, const XlsxFont& total_font, const XlsxBorder& border)
{
    const int s = subtotal_row;
    const bool free_shipping = contract.free_shipping;
    const double freight = round2(contract.freight_fee);
    const QString fee_label = contract.service_fee_type.isEmpty() ? QStringLiteral("技术服务费") : contract.service_fee_type;

    _fill_summary_row(ws, s, QStringLiteral("设备小计"), label_font,
                      XlsxValue::formula(QStringLiteral("=ROUND(SUM(G%1:G%2), 2)").arg(first_item_row).arg(s - 1)),
                      label_font, border);
    const XlsxValue fee = contract.service_fee_enabled
                              ? XlsxValue::formula(QStringLiteral("=MAX(ROUND(G%1*%2, 2), %3)")
                                                       .arg(s)
                                                       .arg(number_text(contract.service_fee_rate),
                                                            minimum_text(contract.min_service_fee)))
                              : XlsxValue::integer(0);
    _fill_summary_row(ws, s + 1, fee_label, label_font, fee, label_font, border);
    _fill_summary_row(ws, s + 2, freight_row_label(free_shipping), label_font,
                      free_shipping ? XlsxValue::integer(0) : XlsxValue::number(freight), label_font, border);
    _fill_summary_row(ws, s + 3, QStringLiteral("合计金额"), total_font,
                      XlsxValue::formula(QStringLiteral("=ROUND(G%1+G%2+G%3, 2)").arg(s).arg(s + 1).arg(s + 2)),
                      total_font, border);
    const double received = contract.deposit();
    if (!(received > 0))
        return s + 3;
    _fill_summary_row(ws, s + 4, QStringLiteral("已收定金"), label_font, XlsxValue::number(received), label_font, border);
    _fill_summary_row(ws, s + 5, QStringLiteral("未收余额"), label_font,
                      XlsxValue::formula(QStringLiteral("=ROUND(G%1-G%2, 2)").arg(s + 3).arg(s + 4)), label_font, border);
    return s + 5;
}

void ExcelHandler::_ensure_amount_col_free(XlsxSheet& ws, int row, int amount_col)
{
    const std::vector<XlsxRange> ranges = ws.merged_ranges();
    for (const XlsxRange& r : ranges) {
        if (r.first_row != row || r.last_row != row || r.first_col >= amount_col || r.last_col < amount_col)
            continue;
        ws.unmerge(r);
        ws.merge({row, r.first_col, row, amount_col - 1});
        return;
    }
}

void ExcelHandler::_normalize_items_table_borders(XlsxSheet& ws)
{
    int header = 0;
    for (int r : ws.rows()) {
        for (int c : ws.columns_in_row(r)) {
            if (c > 8)
                break;
            if (cell_text(ws.value(r, c)).contains(QStringLiteral("商品名称"))) {
                header = r;
                break;
            }
        }
        if (header)
            break;
    }
    if (!header)
        return;
    int total = 0;
    for (int r : ws.rows()) {
        if (r < header)
            continue;
        if (cell_text(ws.value(r, 1)).contains(QStringLiteral("合计"))) {
            total = r;
            break;
        }
    }
    if (!total)
        return;
    const XlsxBorder thin = XlsxBorder::thin_box();
    for (int r = header; r <= total; ++r)
        for (int c = 1; c <= 8; ++c)
            ws.set_border(r, c, thin);
}

// ------------------------------------------------------------------ built-in contract

QString ExcelHandler::write_builtin_contract(const Contract& contract)
{
    require_lines(contract, QStringLiteral("合同"));
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    set_up_sheet(ws, QStringLiteral("购销合同"), {15, 24, 25, 15, 10, 15, 15, 10}, 25);

    const XlsxFont title_font = font(QStringLiteral("黑体"), 22, true);
    const XlsxFont bold_font = font(QStringLiteral("宋体"), 12, true);
    const XlsxFont text_font = font(QStringLiteral("宋体"), 12);
    const XlsxFont small_font = font(QStringLiteral("宋体"), 11);
    Styles style(wb);
    const XlsxStyleId title = style(title_font, align("center"));
    const XlsxStyleId text_left = style(text_font, align("left"));
    const XlsxStyleId text_right = style(text_font, align("right"));
    const XlsxStyleId bold_left = style(bold_font, align("left"));
    const XlsxStyleId small_left = style(small_font, align("left"));
    const XlsxStyleId cell = style(text_font, align("center"), true);
    const XlsxStyleId cell_wrap = style(text_font, align("center", true), true);
    const XlsxStyleId money_cell = style(text_font, align("center"), true, MONEY_FORMAT);

    ws.set_row_height(3, 45);
    ws.set_row_height(14, 24);
    merge_value(ws, 3, 1, 8, XlsxValue::text(QStringLiteral("购销合同")), title);
    merge_value(ws, 6, 6, 8,
                XlsxValue::text(QStringLiteral("合同编号：") + contract_texts::contract_number(contract)),
                text_right);
    ws.set_value(8, 1, XlsxValue::text(QStringLiteral("甲方（购货方）：")), text_left);
    merge_value(ws, 8, 2, 8, XlsxValue::text(contract.customer->name), text_left);
    ws.set_value(9, 1, XlsxValue::text(QStringLiteral("乙方（销货方）：")), text_left);
    merge_value(ws, 9, 2, 8, XlsxValue::from_variant(company_field(contract.company, QStringLiteral("name"))), text_left);
    merge_value(ws, 11, 1, 8,
                XlsxValue::text(QStringLiteral("根据《中华人民共和国民法典》及有关法律规定，经双方友好协商，就产品购销事宜达成以下协议：")),
                text_left);
    merge_value(ws, 13, 1, 2, XlsxValue::text(QStringLiteral("一、商品清单：")), bold_left);
    // A line is tall when its name has more than 10 characters or its model more than 15.
    const int n = write_items(ws, contract, cell, cell_wrap, money_cell, text_font, [](const ContractItem& item) {
        return cp_length(item.name) > 10 || cp_length(item.model) > 15;
    });

    const int last = _write_summary_rows(ws, contract, FIRST_ITEM_ROW + n, FIRST_ITEM_ROW, text_font, bold_font,
                                         XlsxBorder::thin_box());
    merge_value(ws, last + 1, 1, 8, XlsxValue::text(QStringLiteral("注：报价为含税价。")), small_left);
    ws.set_row_height(last + 1, 20);
    const QStringList clauses = contract_texts::contract_clauses(contract);
    for (int k = 0; k < clauses.size(); ++k) {
        merge_value(ws, last + 3 + k, 1, 8, XlsxValue::text(clauses[k]), text_left);
        ws.set_row_height(last + 3 + k, 24);
    }
    const int gap = std::max(2, 12 - n);
    const int sign = last + 9 + gap;
    const Customer& buyer = *contract.customer;
    const QList<std::pair<QString, std::pair<QString, QString>>> signature = {
        {QStringLiteral("甲方（盖章）："), {buyer.name, seller(contract, "name")}},
        {QStringLiteral("税号："), {buyer.tax_id, seller(contract, "tax_id")}},
        {QStringLiteral("开户行："), {buyer.bank_name, seller(contract, "bank_name")}},
        {QStringLiteral("账号："), {buyer.bank_account, seller(contract, "bank_account")}},
        {QStringLiteral("地址："), {buyer.address, seller(contract, "address")}},
        {QStringLiteral("电话："), {buyer.phone, seller(contract, "phone")}},
        {QStringLiteral("日期："), {contract.sign_date, contract.sign_date}},
    };
    for (int k = 0; k < signature.size(); ++k) {
        const auto& [label, values] = signature[k];
        const XlsxStyleId st = k == 0 ? text_left : small_left;
        const QString label_b = k == 0 ? QStringLiteral("乙方（盖章）：") : label;
        merge_value(ws, sign + k, 1, 4, XlsxValue::text(label + values.first), st);
        merge_value(ws, sign + k, 5, 8, XlsxValue::text(label_b + values.second), st);
    }

    _normalize_items_table_borders(ws);
    const QString path = _resolve_output_path(contract, KIND_CONTRACT, contract.is_draft ? DRAFT_SUFFIX : QString());
    document_mark::mark_workbook(wb, document_mark::of(contract, DOC_CONTRACT));
    save_with_fitted_figures(wb, path, FIRST_ITEM_ROW, last);
    return path;
}

// ------------------------------------------------------------------ built-in quotation

QString ExcelHandler::write_builtin_quote(const Contract& contract)
{
    require_lines(contract, QStringLiteral("报价单"));
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    set_up_sheet(ws, QStringLiteral("产品报价单"), {16, 30, 18, 8, 15, 12, 15, 10}, 22);

    const XlsxFont title_font = font(QStringLiteral("黑体"), 20, true);
    const XlsxFont header_font = font(QStringLiteral("黑体"), 12, true);
    const XlsxFont normal_font = font(QStringLiteral("宋体"), 12);
    const XlsxFont label_font = font(QStringLiteral("宋体"), 12, true);
    const XlsxFont small_font = font(QStringLiteral("宋体"), 10);
    Styles style(wb);
    const XlsxStyleId right = style(normal_font, align("right"));
    const XlsxStyleId left = style(normal_font, align("left"));
    const XlsxStyleId left_wrap = style(normal_font, align("left", true));
    const XlsxStyleId cell = style(normal_font, align("center"), true);
    const XlsxStyleId cell_wrap = style(normal_font, align("center", true), true);
    const XlsxStyleId money_cell = style(normal_font, align("center"), true, MONEY_FORMAT);

    for (int r : {1, 3, 7, 10, 12})
        ws.merge({r, 1, r, 8});
    ws.set_row_height(2, 40);
    merge_value(ws, 2, 1, 8, XlsxValue::text(QStringLiteral("产品报价单")), style(title_font, align("center")));
    const QString quote_number = contract_texts::quote_number(contract);
    const QList<std::tuple<int, QString, QVariant, QString, QVariant>> head = {
        {4, QStringLiteral("报价单位:"), company_field(contract.company, QStringLiteral("name")),
         QStringLiteral("报价单编号:"), quote_number},
        {5, QStringLiteral("地址:"), company_field(contract.company, QStringLiteral("address")),
         QStringLiteral("报价日期:"), contract.sign_date},
        {6, QStringLiteral("联系电话:"), company_field(contract.company, QStringLiteral("phone")), QString(), QString()},
    };
    for (const auto& [r, label_a, value_b, label_e, value_f] : head) {
        ws.set_value(r, 1, XlsxValue::text(label_a), right);
        merge_value(ws, r, 2, 4, XlsxValue::from_variant(value_b), left);
        ws.set_value(r, 5, XlsxValue::text(label_e), right);
        merge_value(ws, r, 6, 8, XlsxValue::from_variant(value_f), left);
    }
    ws.set_value(8, 1, XlsxValue::text(QStringLiteral("客户名称:")), right);
    merge_value(ws, 8, 2, 8, XlsxValue::text(contract.customer->name), left);
    ws.set_value(9, 1, XlsxValue::text(QStringLiteral("联系电话:")), right);
    merge_value(ws, 9, 2, 8, XlsxValue::text(contract.customer->phone), left);
    ws.set_row_height(11, 35);
    merge_value(ws, 11, 1, 8,
                XlsxValue::text(QStringLiteral("尊敬的客户，感谢您对我们的信任。以下是我们根据您的需求提供的产品报价，"
                                               "如有任何疑问，请随时联系我们。")),
                left_wrap);
    ws.set_row_height(13, 25);
    merge_value(ws, 13, 1, 8, XlsxValue::text(QStringLiteral("产品报价明细")), style(header_font, align("center"), true));
    for (int c = 2; c <= 8; ++c)
        ws.set_border(13, c, XlsxBorder::thin_box());
    // A line is tall when its name or its model has more than 20 characters.
    const int n = write_items(ws, contract, cell, cell_wrap, money_cell, normal_font, [](const ContractItem& item) {
        return std::max(cp_length(item.name), cp_length(item.model)) > 20;
    });

    const int row = _write_summary_rows(ws, contract, FIRST_ITEM_ROW + n, FIRST_ITEM_ROW, normal_font, label_font,
                                        XlsxBorder::thin_box());
    merge_value(ws, row + 1, 1, 8, XlsxValue::text(QStringLiteral("报价说明")), style(header_font, align("left")));
    ws.set_row_height(row + 1, 25);
    const QStringList quotes = contract_texts::quote_notes(contract);
    for (int k = 0; k < quotes.size(); ++k)
        merge_value(ws, row + 2 + k, 1, 8, XlsxValue::text(quotes[k]), left_wrap);
    merge_value(ws, row + 9, 1, 8,
                XlsxValue::text(contract_texts::quote_footer(seller(contract, "name"))),
                style(small_font, align("center")));

    _normalize_items_table_borders(ws);
    const QString path = _resolve_output_path(contract, KIND_QUOTE, contract.is_draft ? DRAFT_SUFFIX : QString());
    document_mark::mark_workbook(wb, document_mark::of(contract, DOC_QUOTE));
    save_with_fitted_figures(wb, path, FIRST_ITEM_ROW, row);
    return path;
}
