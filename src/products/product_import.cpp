/*
 * Turns a spreadsheet of products into records, merges them into a catalogue and gives them
 * pictures. A scheme maps header texts to fields; the header row is found first, then the cells
 * below it pass into a row reader that makes each usable row a product or an error. Each product
 * carries the set of fields its row filled, and the merge uses it to leave the other fields of a
 * matching record alone. Pictures come afterwards, from the sheet's rows or by link. The same
 * schemes write the blank workbook, so its headers are ones the reader accepts.
 */
#include "products/product_import.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "base/image_guard.h"
#include "base/money.h"
#include "products/image_utils.h"
#include "products/picture_fetch.h"
#include "text/text_util.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx.h"

Q_LOGGING_CATEGORY(lcProductImport, "product_import")

namespace product_import {

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The accepted texts of a field stand in order of preference: read_header takes the first one the
// sheet has, so 商家编码 wins over 条码 when both are there. The order list is what write_template
// writes; the picture link is accepted on reading but is not among the written columns.
ProductTemplate make_vnk()
{
    ProductTemplate t;
    t.key = QStringLiteral("vnk");
    t.label = s("Varnook简洁模板");
    t.description = s("没有 ERP 时用这张。7 列，只填规格名称和批发价就能导。");
    t.columns = {
        {QStringLiteral("name"), {s("规格名称"), s("商品名称"), s("名称"), s("产品名称")}},
        {QStringLiteral("model"), {s("商家编码"), s("商品编码"), s("规格型号"), s("型号"), s("编码"), s("条码")}},
        {QStringLiteral("unit"), {s("单位"), s("计量单位")}},
        {QStringLiteral("price"), {s("批发价(元)"), s("批发价"), s("单价(元)"), s("单价"), s("价格")}},
        {QStringLiteral("cost_price"), {s("成本(元)"), s("成本价"), s("成本"), s("进货价")}},
        {QStringLiteral("weight"), {s("重量(kg)"), s("重量")}},
        {QStringLiteral("stock"), {s("库存"), s("库存数量")}},
        {QStringLiteral("image"), {s("图片链接"), s("图片地址")}},
    };
    t.order = {{QStringLiteral("name"), s("规格名称")},   {QStringLiteral("model"), s("商家编码")},
               {QStringLiteral("unit"), s("单位")},       {QStringLiteral("price"), s("批发价(元)")},
               {QStringLiteral("cost_price"), s("成本(元)")}, {QStringLiteral("stock"), s("库存")},
               {QStringLiteral("weight"), s("重量(kg)")}};
    t.required = {QStringLiteral("name"), QStringLiteral("price")};
    // Keyed by the header text, not the field name: write_template looks examples up by the texts
    // of the order list, so a text changed in one place must be changed in the other or the
    // example cell stays empty.
    t.example = {{s("规格名称"), s("示例花洒")}, {s("商家编码"), EXAMPLE_CODE}, {s("单位"), s("个")},
                 {s("批发价(元)"), QStringLiteral("29.90")}, {s("成本(元)"), QStringLiteral("18.00")},
                 {s("库存"), QStringLiteral("20")}, {s("重量(kg)"), QStringLiteral("0.163")}};
    return t;
}

// Preference order matters most for the price here: 零售价 is read as the price only when the sheet
// has no 批发价 column.
ProductTemplate make_wangdian()
{
    ProductTemplate t;
    t.key = QStringLiteral("wangdian");
    t.label = s("旺店通标准模板");
    t.description = s("从旺店通「商品资料」导出后整份导入即可，多余列自动忽略。");
    t.columns = {
        {QStringLiteral("name"), {s("规格名称"), s("货品名称"), s("货品简称")}},
        {QStringLiteral("model"), {s("商家编码"), s("条码"), s("货品编号")}},
        {QStringLiteral("unit"), {s("单位")}},
        {QStringLiteral("price"), {s("批发价"), s("零售价")}},
        {QStringLiteral("cost_price"), {s("成本价")}},
        {QStringLiteral("stock"), {s("库存"), s("可售库存"), s("库存数量"), s("现有库存")}},
        {QStringLiteral("weight"), {s("重量")}},
        {QStringLiteral("image"), {s("图片链接"), s("图片地址"), s("主图链接"), s("图片")}},
    };
    t.order = {{QStringLiteral("model"), s("商家编码")}, {QStringLiteral("name"), s("规格名称")},
               {QStringLiteral("unit"), s("单位")},      {QStringLiteral("price"), s("批发价")},
               {QStringLiteral("cost_price"), s("成本价")}, {QStringLiteral("stock"), s("库存")},
               {QStringLiteral("weight"), s("重量")}};
    t.required = {QStringLiteral("name"), QStringLiteral("price")};
    t.example = {{s("商家编码"), EXAMPLE_CODE}, {s("规格名称"), s("示例花洒")}, {s("单位"), s("个")},
                 {s("批发价"), QStringLiteral("29.90")}, {s("成本价"), QStringLiteral("18.00")},
                 {s("库存"), QStringLiteral("120")}, {s("重量"), QStringLiteral("0.163")}};
    return t;
}

// The sheet's 基本售价 is read as the cost and its 市场|吊牌价 as the price. Only the name is required, so
// a sheet without a price column is still accepted; its products then carry price 0 but do not
// list the price as filled, and a merge keeps the price a known product has.
ProductTemplate make_jushuitan()
{
    ProductTemplate t;
    t.key = QStringLiteral("jushuitan");
    t.label = s("聚水潭商品模板");
    t.description = s("聚水潭「商品资料 → 全字段导入模板」直接导入，107 列只认 8 列：商品编码→商家编码、商品名称→规格名称、"
                      "市场|吊牌价→批发价、基本售价→成本价、虚拟库存数→库存、重量、单位、图片。");
    t.columns = {
        {QStringLiteral("model"), {s("商品编码"), s("款式编码")}},
        {QStringLiteral("name"), {s("商品名称"), s("商品简称")}},
        {QStringLiteral("unit"), {s("单位")}},
        {QStringLiteral("weight"), {s("重量")}},
        {QStringLiteral("price"), {s("市场|吊牌价"), s("市场价"), s("吊牌价")}},
        {QStringLiteral("cost_price"), {s("基本售价")}},
        {QStringLiteral("stock"), {s("虚拟库存数"), s("库存数量")}},
        {QStringLiteral("image"), {s("图片"), s("主图"), s("图片链接")}},
    };
    t.order = {{QStringLiteral("model"), s("商品编码")},  {QStringLiteral("name"), s("商品名称")},
               {QStringLiteral("unit"), s("单位")},       {QStringLiteral("price"), s("市场|吊牌价")},
               {QStringLiteral("cost_price"), s("基本售价")}, {QStringLiteral("stock"), s("虚拟库存数")},
               {QStringLiteral("weight"), s("重量")}};
    t.required = {QStringLiteral("name")};
    t.example = {{s("商品编码"), EXAMPLE_CODE}, {s("商品名称"), s("示例花洒")}, {s("单位"), s("个")},
                 {s("市场|吊牌价"), QStringLiteral("29.90")}, {s("基本售价"), QStringLiteral("18.00")},
                 {s("虚拟库存数"), QStringLiteral("20")}, {s("重量"), QStringLiteral("0.163")}};
    // A row in which some cell contains one of these texts is an instruction or sample row.
    // RowReader::take drops it silently instead of reporting its unreadable cells.
    t.skip_markers = {s("可置空"), s("使用本模板时请复制"), s("举例SKU")};
    // Passed on with every product of the sheet, so that _apply_imported can tell a stock cut to a
    // whole number from a real count.
    t.whole_stock = true;
    return t;
}

// The text of a cell as the sheet shows it: numbers in plain decimal form ("20", "29.9"),
// formulas by their stored result; nothing for an empty cell or a formula without result.
QString cell_text(const XlsxValue& v)
{
    switch (v.type()) {
    case XlsxValue::Type::Empty:
        return {};
    case XlsxValue::Type::Number:
        return amount_text(v.to_number());
    case XlsxValue::Type::Date:
        return ExcelUtils::date_text(v);
    case XlsxValue::Type::Text:
    case XlsxValue::Type::Error:
        return v.text_value();
    case XlsxValue::Type::Bool:
        return v.to_bool() ? QStringLiteral("True") : QStringLiteral("False");
    case XlsxValue::Type::Formula:
        return cell_text(v.cached());
    }
    return {};
}

// A formula's stored result stands for the cell.
XlsxValue resolved(const XlsxValue& v) { return v.is_formula() ? v.cached() : v; }

bool is_nothing(const XlsxValue& v) { return v.is_empty(); }

// Name-like text: nothing, the number 0 and false give "".
QString name_text(const XlsxValue& v)
{
    // A formula is not looked through here: one whose stored result is 0 would pass both checks
    // below. Callers therefore hand in resolved cells, as RowReader stores them and the XlsxValue
    // form of _first_image_url does.
    if (v.is_empty())
        return {};
    if (v.type() == XlsxValue::Type::Number && v.to_number() == 0)
        return {};
    if (v.type() == XlsxValue::Type::Bool && !v.to_bool())
        return {};
    return strip_ws(cell_text(v));
}

QString row_message(int row_no, const QString& text)
{
    return QStringLiteral("第 %1 行：").arg(row_no) + text;
}

// One row read as the header row of a scheme ("auto": the scheme its texts point to). Header
// texts are compared trimmed: "规格名称 " is the name's column.
ExcelUtils::HeaderRow read_header(const QList<XlsxValue>& cells, const QString& key)
{
    // The position in this list becomes the field's column, counted from 0. Empty cells must keep
    // their place in it, or every column to their right would shift.
    QStringList headers;
    for (const XlsxValue& v : cells)
        headers.append(strip_ws(cell_text(v)));
    ExcelUtils::HeaderRow h;
    // With "auto" each candidate row picks its own scheme, so the key travels with the header row
    // and read_products later reports the one that was used.
    h.key = key == QLatin1String("auto") ? detect_template(headers) : key;
    const ProductTemplate& scheme = get_template(h.key);
    for (const auto& [field, accepted] : scheme.columns) {
        for (const QString& text : accepted) {
            // When the sheet repeats a header text, indexOf gives the leftmost column and the
            // others are ignored.
            const qsizetype at = headers.indexOf(text);
            if (at >= 0) {
                h.column.insert(field, int(at));
                break;
            }
        }
    }
    // Labels, not field names, are gathered, as they go straight into the message for the user. A
    // row with something missing is no usable header but may still be the closest one found.
    for (const QString& f : scheme.required)
        if (!h.column.contains(f))
            h.missing.append(FIELD_LABELS().value(f));
    return h;
}

}  // namespace

// Gives an empty list for a field the scheme does not map.
QStringList ProductTemplate::headers_for(const QString& field) const
{
    for (const auto& [f, headers] : columns)
        if (f == field)
            return headers;
    return {};
}

// These live as long as the program, which lets TEMPLATES hold their addresses and lets
// get_template and RowReader hand out and keep plain references to them.
const ProductTemplate VNK_TEMPLATE = make_vnk();
const ProductTemplate WANGDIAN_TEMPLATE = make_wangdian();
const ProductTemplate JUSHUITAN_TEMPLATE = make_jushuitan();

const QList<const ProductTemplate*>& TEMPLATES()
{
    static const QList<const ProductTemplate*> all = {&VNK_TEMPLATE, &WANGDIAN_TEMPLATE, &JUSHUITAN_TEMPLATE};
    return all;
}

const QMap<QString, QString>& FIELD_LABELS()
{
    static const QMap<QString, QString> labels = {
        {QStringLiteral("name"), s("规格名称")},      {QStringLiteral("model"), s("商家编码")},
        {QStringLiteral("unit"), s("单位")},          {QStringLiteral("price"), s("批发价")},
        {QStringLiteral("cost_price"), s("成本价")},  {QStringLiteral("weight"), s("重量")},
        {QStringLiteral("stock"), s("库存")},         {QStringLiteral("image"), s("图片链接")}};
    return labels;
}

// An unknown key throws rather than falling back to some scheme. "auto" is no key here:
// read_header resolves it through detect_template first.
const ProductTemplate& get_template(const QString& key)
{
    for (const ProductTemplate* t : TEMPLATES())
        if (t->key == key)
            return *t;
    throw ProductImportError(s("未知的商品导入模板：") + key);
}

// The order of the tests decides, as the schemes share texts. A sheet with 商家编码 and 批发价(元) is vnk,
// though 商家编码 alone points to wangdian; asking for wangdian first would claim vnk's own blank
// workbook. With 商家编码 and a plain 批发价 the second test fails and the third gives wangdian. Headers
// that fit none of the tests are read as vnk.
QString detect_template(const QStringList& headers)
{
    const QSet<QString> set(headers.begin(), headers.end());
    const auto any = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return set.contains(s(n)); });
    };
    if (any({"款式编码", "基本售价", "市场|吊牌价", "虚拟库存数"}))
        return QStringLiteral("jushuitan");
    if (any({"批发价(元)", "单价(元)", "成本(元)"}))
        return QStringLiteral("vnk");
    if (any({"商家编码", "货品名称"}))
        return QStringLiteral("wangdian");
    return QStringLiteral("vnk");
}

// Markers are looked for inside the cell's text, so a longer sentence around one still counts. A
// scheme without markers has no hint rows.
bool _is_hint_row(const QList<XlsxValue>& row, const QStringList& markers)
{
    if (markers.isEmpty())
        return false;
    for (const XlsxValue& cell : row) {
        if (cell.is_empty())
            continue;
        const QString text = cell_text(cell);
        for (const QString& m : markers)
            if (text.contains(m))
                return true;
    }
    return false;
}

// Both openings of a file, for its rows and later for its pictures, use these limits, so a sheet
// accepted by the first is not refused by the second for its size.
XlsxLimits sheet_limits() { return ExcelUtils::record_sheet_limits(); }

// Drops currency signs, spaces and 元, then leaves the commas to without_number_commas; no value
// means the commas cannot be read with certainty. "¥ 1,200元" becomes "1,200" before the commas are
// judged. The shortcut tests characters only, so "1-2" passes through it and is refused later by
// the pattern in _to_float.
std::optional<QString> _plain_number_text(QString text)
{
    // Most cells hold a plain number already: nothing to drop, no comma.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar ch) {
            return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('.') || ch == QLatin1Char('-')
                   || ch == QLatin1Char('+') || ch == QLatin1Char('e') || ch == QLatin1Char('E');
        }))
        return text;
    for (const char* drop : {"¥", "￥", " ", "元"})
        text.remove(s(drop));
    return without_number_commas(std::move(text));
}

// An empty cell counts as 0 and a numeric cell is taken as it is; anything else is read as text.
// "29.9元" loses its unit and gives 29.9. Text that is no number throws with the row, the label and
// the original text, so the user can find it; the cell's name is added where commas make the value
// unclear.
double _to_float(const XlsxValue& raw, const QString& label, int row_no, const QString& cell)
{
    const XlsxValue value = resolved(raw);
    if (value.is_empty())
        return 0;
    if (value.type() == XlsxValue::Type::Number)
        return value.to_number();
    const QString original = cell_text(value);
    if (original.isEmpty())
        return 0;
    const std::optional<QString> text = _plain_number_text(strip_ws(original));
    if (!text) {
        // Never a guess that could be a hundred times off: the user writes the number plainly.
        const QString where = cell.isEmpty() ? QString() : s("（单元格 %1）").arg(cell);
        throw ProductImportError(row_message(
            row_no, label + s("「") + original + s("」") + where
                        + s("看不出是多少：逗号只能用来分千位（如 1,200.00），小数请用小数点（如 12.50）")));
    }
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    bool ok = false;
    const double v = number.match(*text).hasMatch() ? text->toDouble(&ok) : 0;
    if (!ok || !std::isfinite(v))
        throw ProductImportError(row_message(row_no, label + s("「") + original + s("」不是数字")));
    return v;
}

// Resolves a formula first, and a cell holding 0 or false counts as having no link.
QString _first_image_url(const XlsxValue& value)
{
    return _first_image_url(name_text(resolved(value)));
}

// Returns the first usable link of a cell that may hold several, or "" when there is none. Pieces
// that do not start like a web link, such as a file name or a remark, are passed over and the
// search goes on.
QString _first_image_url(const QString& value)
{
    QString text = strip_ws(value);
    if (text.isEmpty())
        return {};
    // These separators always split. The plain comma and semicolon are left out because they may
    // be part of a link; they are handled below, where what follows them is known.
    for (const char* sep : {"，", "；", "|", "\n", "\r", "\t", " "})
        text.replace(s(sep), QStringLiteral("\n"));
    // Splitting "A, B" at the space leaves "A," as a piece, so plain commas and semicolons are
    // taken off both ends.
    const auto strip_ends = [](QString piece) {
        piece = strip_ws(piece);
        while (!piece.isEmpty() && (piece.front() == QLatin1Char(',') || piece.front() == QLatin1Char(';')))
            piece.remove(0, 1);
        while (!piece.isEmpty() && (piece.back() == QLatin1Char(',') || piece.back() == QLatin1Char(';')))
            piece.chop(1);
        return piece;
    };
    // A comma or semicolon ends a link only when another link starts right behind it. The
    // lookahead leaves the start of the second link out of the match, so the cut falls exactly at
    // the separator.
    static const QRegularExpression joint(QStringLiteral("[,;](?=//|http://|https://)"));
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        QString piece = strip_ends(raw);
        if (piece.isEmpty())
            continue;
        const QRegularExpressionMatch cut = joint.match(piece);
        if (cut.hasMatch())
            piece = strip_ends(piece.left(cut.capturedStart()));
        if (piece.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
            || piece.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
            return piece;
        // A link without a scheme gets https, as it would otherwise have no protocol to be fetched
        // by.
        if (piece.startsWith(QStringLiteral("//")))
            return QStringLiteral("https:") + piece;
    }
    return {};
}

namespace {

// The product fields a scheme maps columns to, in the order a row's cells are kept.
constexpr std::array<const char*, 8> FIELDS = {"name", "model", "unit", "price", "cost_price", "stock", "weight", "image"};
// Must keep the order of FIELDS: the values index the names, the cells, the columns and the
// letters, and are the bit numbers of the filled mask.
enum Field { NAME, MODEL, UNIT, PRICE, COST, STOCK, WEIGHT, IMAGE };

// One data row as the reader keeps it: the cells of the scheme's fields (a formula by its stored
// result) and what its other cells show. Only these are kept of a wide sheet.
struct SheetRow {
    // 0 means that no row has been started; the sheet's rows count from 1.
    int row = 0;
    // A field whose column the sheet lacks stays an empty cell here, which reads as 0 for a number
    // and as "" for a text.
    std::array<XlsxValue, FIELDS.size()> cells{};
    bool blank = true;   // every cell empty or of empty text
    bool hint = false;   // a cell holds one of the scheme's instruction markers
};

bool holds_marker(const XlsxValue& cell, const QStringList& markers)
{
    if (cell.is_empty())
        return false;
    const QString text = cell_text(cell);
    return std::any_of(markers.cbegin(), markers.cend(), [&](const QString& m) { return text.contains(m); });
}

// Turns the rows below the header into products and row errors, one row at a time.
class RowReader {
public:
    // The header counts columns from 0, while the cells arrive with columns from 1. With the price
    // in the fourth column c is 3, col_ becomes 4 and letter_ "D"; a missing column gives 0, which
    // matches no cell. The header and the outcome are kept by reference and must outlive the
    // reader.
    RowReader(const ExcelUtils::HeaderRow& header, ReadOutcome& out)
        : scheme_(get_template(header.key)), column_(header.column), out_(out)
    {
        for (size_t f = 0; f < FIELDS.size(); ++f) {
            const int c = column_.value(field_name(Field(f)), -1);
            col_[f] = c + 1;   // 0: none
            if (c >= 0)
                letter_[f] = column_letter(c + 1);
        }
    }

    // Every cell of the row counts for blank and hint, also in columns the scheme does not read. A
    // row that has only a remark in an ignored column is thus not blank, and take reports its
    // missing name.
    void add_cell(SheetRow& row, int c, const XlsxValue& v) const
    {
        const XlsxValue shown = resolved(v);
        if (shown.is_empty())
            return;
        if (row.blank && !cell_text(shown).isEmpty())
            row.blank = false;
        if (!row.hint && !scheme_.skip_markers.isEmpty() && holds_marker(shown, scheme_.skip_markers))
            row.hint = true;
        for (size_t f = 0; f < FIELDS.size(); ++f)
            if (col_[f] == c)
                row.cells[f] = shown;
    }

    // Turns a finished row into one product or one error: the first problem found ends the row, so
    // a row never gives two messages. Hint rows and blank rows leave nothing behind. The product
    // is built only after every check has passed, so a refused row adds neither a product nor a
    // note about rounding.
    void take(const SheetRow& row)
    {
        if (row.hint)
            return;
        const int row_no = row.row;
        const auto cell = [&](Field f) -> const XlsxValue& { return row.cells[f]; };
        const QString name = name_text(cell(NAME));
        // A blank row, such as a formatted line at the end of the sheet, is passed over; a row
        // with other content but no name is an error.
        if (name.isEmpty()) {
            if (!row.blank)
                out_.errors.append(row_message(row_no, s("规格名称不能为空")));
            return;
        }
        double price = 0, cost = 0, weight = 0, stock = 0;
        try {
            price = number(row, PRICE, s("批发价"));
            cost = number(row, COST, s("成本价"));
            weight = number(row, WEIGHT, s("重量"));
            stock = number(row, STOCK, s("库存"));
        } catch (const ProductImportError& e) {
            out_.errors.append(e.message());
            return;
        }
        // A stock may be short (sales take no floor, a count may find less than none): only the
        // prices and the weight cannot be below zero.
        if (std::min({price, cost, weight}) < 0) {
            out_.errors.append(row_message(row_no, s("批发价/成本价/重量不能为负数")));
            return;
        }
        // The merchant code is the merge key: a date, or a number whose last digits the
        // spreadsheet lost, would match or make another product than the one meant.
        const XlsxValue& code = cell(MODEL);
        if (code.type() == XlsxValue::Type::Date) {
            out_.errors.append(row_message(
                row_no, s("商家编码（单元格 %1）是日期「%2」，不是编码；请把这一列设成文本、填回编码后再导入")
                            .arg(cell_name(MODEL, row_no), ExcelUtils::date_text(code))));
            return;
        }
        // Only whole numbers are tested for lost digits; a code such as 12.5 goes on and is kept
        // as its text. whole_number_digits gives nothing for a number too long to have kept all
        // its digits.
        if (code.type() == XlsxValue::Type::Number && code.to_number() == std::trunc(code.to_number())
            && !ExcelUtils::whole_number_digits(code.to_number())) {
            out_.errors.append(row_message(
                row_no, s("商家编码（单元格 %1）在表格里存成了数字，超过 %2 位的数字后几位已丢失；"
                          "请把这一列设成文本、填回完整的编码后再导入")
                            .arg(cell_name(MODEL, row_no))
                            .arg(ExcelUtils::KEPT_DIGITS)));
            return;
        }
        // Money is kept to cents and stock to three decimals: a sheet's further decimals are
        // rounded, and said.
        QString price_text, cost_text;
        // fmt throws for an amount it cannot represent. Both texts are made here, before anything
        // is recorded, so that such a value costs one row and not the whole import.
        try {
            price_text = fmt(price);
            cost_text = fmt(cost);
        } catch (const std::exception&) {
            out_.errors.append(row_message(row_no, s("批发价/成本价太大，不是正常的价格")));
            return;
        }
        // Tested on the value as read, since the text made above is already rounded. A price of
        // 12.345 in column D of row 7 lists "D7", so the user can be told which cells changed.
        if (beyond_cents(price))
            out_.rounded_price_cells.append(cell_name(PRICE, row_no));
        if (beyond_cents(cost))
            out_.rounded_price_cells.append(cell_name(COST, row_no));
        if (beyond_three_decimals(stock)) {
            stock = round_qty(stock);
            out_.rounded_stock_cells.append(cell_name(STOCK, row_no));
        }
        auto p = std::make_shared<Product>();
        p->name = name;
        p->model = strip_ws(cell_text(code));
        p->unit = strip_ws(cell_text(cell(UNIT)));
        p->price = price_text;
        p->cost_price = cost_text;
        p->stock = stock;
        p->weight = weight;
        // One bit for each field that has a column and a cell with visible text. Code, unit and
        // price filled give 2 + 4 + 8 = 14. Name and link have no bit, because the merge looks at
        // their values directly. An empty cell and a typed 0 both read as 0; only this mask tells
        // them apart.
        unsigned mask = 0;
        for (Field f : {MODEL, UNIT, PRICE, COST, STOCK, WEIGHT})
            if (col_[f] && !is_nothing(cell(f)) && !strip_ws(cell_text(cell(f))).isEmpty())
                mask |= 1u << f;
        p->image_url = _first_image_url(cell(IMAGE));
        SheetProduct product{std::move(p), filled_set(mask), scheme_.whole_stock};
        product.row = row_no;
        out_.products.append(std::move(product));
    }

private:
    // The field names, shared by every product's set of filled fields.
    static const QString& field_name(Field f)
    {
        static const std::array<QString, FIELDS.size()> names = [] {
            std::array<QString, FIELDS.size()> n;
            for (size_t i = 0; i < FIELDS.size(); ++i)
                n[i] = QString::fromLatin1(FIELDS[i]);
            return n;
        }();
        return names[f];
    }

    // Column letter and row number as the spreadsheet shows them, "D7" for instance. Without a
    // column the letter is empty.
    QString cell_name(Field f, int row_no) const { return letter_[f] + QString::number(row_no); }

    // The set of filled fields of a row: one shared set per combination, as most rows of a
    // sheet fill the same fields (a set of its own for each of 100,000 products would take more
    // than the products).
    const QSet<QString>& filled_set(unsigned mask)
    {
        // The mask is the index: eight fields give 256 slots, and a mask built from six of them
        // always fits. A slot is filled the first time its combination turns up.
        std::optional<QSet<QString>>& set = sets_[mask];
        if (!set) {
            set.emplace();
            for (size_t f = 0; f < FIELDS.size(); ++f)
                if (mask & (1u << f))
                    set->insert(field_name(Field(f)));
        }
        return *set;
    }

    // Reads one numeric field and refuses dates before _to_float sees them, as that would only
    // call the date's text no number and not explain what the spreadsheet did.
    double number(const SheetRow& row, Field f, const QString& label) const
    {
        const XlsxValue& v = row.cells[f];
        // Excel turns a typed "3-5" or "1/2" into a date: a date is no price, stock or weight.
        if (v.type() == XlsxValue::Type::Date)
            throw ProductImportError(row_message(
                row.row, label + s("（单元格 %1）是日期或时间「%2」，不是数字；请把这一格改成数字后再导入")
                             .arg(cell_name(f, row.row), ExcelUtils::date_text(v))));
        // The cell's name only matters for a value that has to be read as text.
        const bool read_as_text = !v.is_empty() && v.type() != XlsxValue::Type::Number;
        return _to_float(v, label, row.row, read_as_text ? cell_name(f, row.row) : QString());
    }

    const ProductTemplate& scheme_;
    const QHash<QString, int>& column_;
    ReadOutcome& out_;
    // Columns counted from 1, as for_each_cell gives them; 0 where the sheet has no such column.
    std::array<int, FIELDS.size()> col_{};
    std::array<QString, FIELDS.size()> letter_{};
    std::array<std::optional<QSet<QString>>, 1u << FIELDS.size()> sets_{};
};

}  // namespace

// A fault of the whole file throws ProductImportError; a fault of one row goes into the outcome's
// errors and the reading goes on. The caller must look at both, as products and errors can come
// back together.
ReadOutcome read_products(const QString& path, const QString& key)
{
    // The header row first, then each row below it as the cells come: of a row only the cells
    // the scheme reads and what the others show are looked at, and it becomes a product or a row
    // error at once, so a wide sheet is never held twice.
    ReadOutcome out;
    ExcelUtils::HeaderSearch search;
    try {
        XlsxWorkbook book = XlsxWorkbook::load(path, sheet_limits());
        const XlsxSheet& sheet = book.sheet(book.active_sheet());
        if (sheet.max_row() == 0)
            throw ProductImportError(s("文件是空的"));
        if (key != QLatin1String("auto"))
            get_template(key);   // an unknown scheme is refused before any row is looked at
        search = ExcelUtils::find_header_row(sheet, [&](const QList<XlsxValue>& cells) { return read_header(cells, key); });
        if (!search.found) {
            // The closest row supplies the missing labels and its own number, so the message tells
            // which row was taken for the header.
            throw ProductImportError(
                s("缺少必要的列：") + search.closest->missing.join(s("、")) + QLatin1Char('\n')
                + s("（读的是第 %1 行的表头。表头要在表格最上面几行；表头上方如有标题行或说明行，请删掉后再导入）\n")
                      .arg(search.closest->row)
                + s("请用「下载模板」获取对应模板，或者确认导入模板选对了"));
        }
        const ExcelUtils::HeaderRow& header = *search.found;
        out.key = header.key;
        RowReader reader(header, out);
        SheetRow current;
        // A row ends when a cell with another row number arrives, so the cells of a row must come
        // together. Title lines, and the header itself, are left out by the first test.
        sheet.for_each_cell([&](int r, int c, const XlsxValue& v) {
            if (r <= header.row)
                return;
            if (r != current.row) {
                if (current.row > 0)
                    reader.take(current);
                current = SheetRow{};
                current.row = r;
            }
            reader.add_cell(current, c, v);
        });
        // No further cell follows the last row to close it, so it is taken here; without this the
        // sheet's last product would be lost.
        if (current.row > 0)
            reader.take(current);
        // Pictures placed in the rows (the simple export puts each product's in column A): only
        // where they are now; the bytes are read when a product takes one.
        QHash<int, int> pictures_at;
        out.pictures_unreadable = !sheet.for_each_picture(
            [&](const XlsxPicture& p) {
                if (p.row > header.row)
                    ++pictures_at[p.row];
            },
            false);
        // Each product learns how many pictures sit in its row, while the total counts products
        // that have at least one. Two pictures in row 5 and one in row 6 give a total of 2.
        // Pictures in rows that gave no product are not counted.
        for (SheetProduct& p : out.products) {
            p.pictures = pictures_at.value(p.row);
            out.pictures += p.pictures > 0;
        }
    } catch (const ProductImportError&) {
        // Already worded for the user, so it passes on without the prefix that the handlers below
        // put in front.
        throw;
    } catch (const XlsxTooLarge& e) {
        throw ProductImportError(s("读不了这个文件：") + ExcelUtils::too_large_text(e, s("约 10 万个商品 × 107 列")));
    } catch (const std::exception& e) {
        throw ProductImportError(s("读不了这个文件：") + error_message(e));
    }
    return out;
}

// Opens the file again and stores the picture of each wanted row, keyed by the sheet's row number,
// which is the row kept in the SheetProduct. It sets the product's local picture and returns the
// stored names. An unreadable picture is only counted; a store that cannot be written ends the
// whole run.
StoredPictures take_sheet_pictures(const QString& path, const QHash<int, std::shared_ptr<Product>>& wanted,
                                   const std::function<void(int done, int total)>& progress)
{
    StoredPictures out;
    if (wanted.isEmpty())
        return out;
    // Read one after another, decoded and stored a batch at a time on the machine's cores: each
    // picture is decoded under the pixel cap before it is stored, as a downloaded one is.
    struct Job {
        std::shared_ptr<Product> product;
        int row = 0;
        QByteArray data;
        QString name;
        QString error;     // not a picture
        QString failure;   // the picture store could not take it
    };
    // Bounds how many pictures are held in memory at once: 150 pictures are stored as 64, 64 and
    // 22.
    constexpr qsizetype BATCH = 64;
    std::vector<Job> batch;
    int done = 0;
    const auto store_batch = [&] {
        // Each thread touches just its own job and leaves the result in it; products, outcome and
        // log are handled in the loop below, back on the calling thread. The store's exception is
        // turned into a text here so that the rest of the batch still finishes.
        QtConcurrent::blockingMap(batch, [](Job& job) {
            const image_guard::Decoded decoded = image_guard::load_image_data(job.data);
            if (!decoded.ok()) {
                job.error = decoded.error;
                return;
            }
            try {
                job.name = image_utils::save_downloaded_image(job.data, decoded.image);
            } catch (const std::exception& e) {
                job.failure = error_message(e);
            }
            job.data.clear();
        });
        QString failure;
        for (Job& job : batch) {
            if (!job.name.isEmpty()) {
                out.names.append(job.name);
                job.product->image = job.name;
                // The picture came from no link. With a source left over from an earlier download,
                // cache_state could call it STALE and have it replaced.
                job.product->image_src.clear();
            } else if (!job.failure.isEmpty()) {
                failure = job.failure;   // the store cannot be written: no use going on
            } else {
                qCWarning(lcProductImport).noquote() << "sheet picture of row" << job.row << "not read:" << job.error;
                ++out.unreadable;
            }
        }
        // Thrown only after the loop has gone through the whole batch: by then the names of all
        // pictures stored beside the failed one are in the outcome, where the cleanup below finds
        // them.
        if (!failure.isEmpty())
            throw UserError(failure);
        done += int(batch.size());
        batch.clear();
        if (progress)
            progress(done, int(wanted.size()));
    };
    try {
        const XlsxWorkbook book = XlsxWorkbook::load(path, sheet_limits());
        const XlsxSheet& sheet = book.sheet(book.active_sheet());
        QSet<int> taken;
        sheet.for_each_picture([&](const XlsxPicture& picture) {
            const auto it = wanted.constFind(picture.row);
            // The first picture of a row is used; further ones in the same row are ignored.
            if (it == wanted.constEnd() || taken.contains(picture.row))
                return;
            taken.insert(picture.row);
            batch.push_back({it.value(), picture.row, picture.data, {}, {}, {}});
            if (qsizetype(batch.size()) >= BATCH)
                store_batch();
        });
        // The last batch is seldom full and is stored here.
        if (!batch.empty())
            store_batch();
    } catch (...) {
        // Nothing half done stays behind: the pictures stored so far go again.
        for (const QString& name : std::as_const(out.names))
            image_utils::remove_product_image(name);
        // The handler takes any exception, also one thrown by the progress callback, and passes
        // the same one on after the cleanup.
        throw;
    }
    return out;
}

// ---- merging ---------------------------------------------------------------------------------

double cut_stock(double stock) { return std::trunc(round_qty(stock)); }

// Writes a sheet row into an existing record and returns true when the record's stock was kept
// against the sheet's. The code is not touched, as it is what matched. An empty name or link never
// erases a stored one, and a field the row left empty keeps its value.
bool _apply_imported(Product& target, const SheetProduct& source)
{
    const Product& from = *source.product;
    const QString name = strip_ws(from.name);
    if (!name.isEmpty())
        target.name = name;
    static const QSet<QString> all_fields = {QStringLiteral("unit"), QStringLiteral("price"),
                                             QStringLiteral("cost_price"), QStringLiteral("stock"),
                                             QStringLiteral("weight")};
    // A source without a set of filled fields counts as having filled them all.
    const QSet<QString>& filled = source.filled ? *source.filled : all_fields;
    if (filled.contains(QStringLiteral("unit")))
        target.unit = from.unit;
    if (filled.contains(QStringLiteral("price")))
        target.price = from.price;
    if (filled.contains(QStringLiteral("cost_price")))
        target.cost_price = from.cost_price;
    // cut_stock rounds to three decimals and then cuts toward zero. A stored 5.5 gives 5: a sheet
    // saying 5 keeps 5.5, a sheet saying 7 sets 7. A stored 5 is whole already, so the first
    // comparison fails and the sheet's value is simply taken.
    bool stock_kept = false;
    if (filled.contains(QStringLiteral("stock"))) {
        // A whole-number sheet cannot carry 5.5: its 5 is that stock cut, not a count of 5.
        stock_kept = source.whole_stock && cut_stock(target.stock) != round_qty(target.stock)
                     && from.stock == cut_stock(target.stock);
        if (!stock_kept)
            target.stock = from.stock;
    }
    if (filled.contains(QStringLiteral("weight")))
        target.weight = from.weight;
    if (!from.image_url.isEmpty() && from.image_url != target.image_url) {
        // A new link is tried afresh, whatever became of the old one.
        target.image_url = from.image_url;
        target.image_fail = 0;
    }
    return stock_kept;
}

// For a catalogue already in memory: builds the two parallel lists and lets the index lead back to
// the record.
MergeOutcome merge_imported(const QList<std::shared_ptr<Product>>& existing, const QList<SheetProduct>& incoming)
{
    QStringList names, models;
    names.reserve(existing.size());
    models.reserve(existing.size());
    for (const auto& p : existing) {
        names.append(p->name);
        models.append(p->model);
    }
    return merge_imported(names, models, [&](qsizetype i) { return existing.at(i); }, incoming);
}

// Names and models are parallel lists, and record_of is asked for a record only when a row's code
// matches its index, so the rest of the catalogue need not be loaded. Matching goes by code alone;
// the name serves only to keep a second product of the same name out. Matched records are changed
// in place.
MergeOutcome merge_imported(const QStringList& names, const QStringList& models,
                            const std::function<std::shared_ptr<Product>(qsizetype)>& record_of,
                            const QList<SheetProduct>& incoming)
{
    // A trimmed code finds its product of the catalogue (the last one that has it) or one the
    // sheet added; the two never share a code, as a row whose code is known is no new product.
    QHash<QString, qsizetype> by_code;
    by_code.reserve(models.size());
    for (qsizetype i = 0; i < models.size(); ++i) {
        const QString code = strip_ws(models.at(i));
        if (!code.isEmpty())
            by_code.insert(code, i);
    }
    QHash<QString, std::shared_ptr<Product>> added_by_code;
    QHash<qsizetype, std::shared_ptr<Product>> records;
    const auto match_of = [&](const QString& code) -> std::shared_ptr<Product> {
        if (const auto added = added_by_code.value(code))
            return added;
        const auto at = by_code.constFind(code);
        if (at == by_code.constEnd())
            return nullptr;
        // Remembered by index, so two rows with the same code work on the same object. The sets
        // below compare records by address and would count a product twice if it were fetched
        // anew.
        auto& record = records[at.value()];
        if (!record)
            record = record_of(at.value());
        return record;
    };
    // The catalogue's names (as they were before the sheet renamed any) are needed only once a
    // row's code matches nothing, so a sheet of known codes never gathers them.
    std::optional<QSet<QString>> taken;
    const auto taken_names = [&]() -> QSet<QString>& {
        if (!taken) {
            taken.emplace();
            taken->reserve(names.size());
            for (const QString& n : names) {
                const QString name = strip_ws(n);
                if (!name.isEmpty())
                    taken->insert(name);
            }
        }
        return *taken;
    };
    MergeOutcome out;
    QSet<const Product*> added, updated, kept;
    for (qsizetype at = 0; at < incoming.size(); ++at) {
        const SheetProduct& row = incoming.at(at);
        const QString code = strip_ws(row.product->model);
        const QString name = strip_ws(row.product->name);
        if (!code.isEmpty()) {
            if (const auto match = match_of(code)) {
                const bool stock_kept = _apply_imported(*match, row);
                // The last row that gives a stock decides. For a stored 5.5, a row with 5 lists
                // the product as kept; a later row of the same code with 7 takes it off again. A
                // later row with an empty stock cell leaves the list as it is.
                if (stock_kept && !kept.contains(match.get())) {
                    kept.insert(match.get());
                    out.stock_kept.append(match);
                } else if (!stock_kept && kept.contains(match.get()) && row.filled
                           && row.filled->contains(QStringLiteral("stock"))) {
                    kept.remove(match.get());   // a later row of the same code gave another stock
                    out.stock_kept.removeOne(match);
                }
                // One entry for each row used, with the row's index in the parallel list. A
                // product met twice stands here twice, but once in the updated list.
                out.ordered.append(match);
                out.ordered_from.append(at);
                // A product this sheet added and a later row changed remains an added one.
                if (!added.contains(match.get()) && !updated.contains(match.get())) {
                    updated.insert(match.get());
                    out.updated.append(match);
                }
                continue;
            }
        }
        // Reached without a code or with an unknown one. A known name is then skipped and counted,
        // even if the row brings a new code: the code might be a mistake, and nothing says which
        // record is meant.
        if (taken_names().contains(name)) {
            ++out.skipped_same_name;
            continue;
        }
        // Entered at once, so a second new row of the same name is skipped as well.
        taken_names().insert(name);
        // A later row with this code now updates the new product instead of adding another. The
        // sheet's own object becomes the record, so such a change shows in the added list too.
        if (!code.isEmpty())
            added_by_code.insert(code, row.product);
        added.insert(row.product.get());
        out.added.append(row.product);
        out.ordered.append(row.product);
        out.ordered_from.append(at);
    }
    return out;
}

// ---- the blank workbook -----------------------------------------------------------------------

QString write_template(const QString& path, const QString& key)
{
    const ProductTemplate& scheme = get_template(key);
    XlsxWorkbook book;
    XlsxSheet& sheet = book.sheet(0);
    sheet.set_name(s("商品导入模板"));
    XlsxStyle header;
    header.font.bold = true;
    header.font.color = XlsxColor::from_rgb(QStringLiteral("FFFFFF"));
    header.fill = XlsxFill::solid(QStringLiteral("4D73CC"));
    header.alignment.horizontal = QStringLiteral("center");
    header.alignment.vertical = QStringLiteral("center");
    const XlsxStyleId header_id = book.add_style(header);
    int col = 1;
    for (const auto& [field, text] : scheme.order) {
        // Sheet cells count from 1, unlike the sheets of the workbook, whose first is 0.
        sheet.set_value(1, col, XlsxValue::text(text), header_id);
        const QString example = scheme.example.value(text);
        if (!example.isEmpty())
            sheet.set_value(2, col, XlsxValue::text(example));
        sheet.set_column_width(col, text == s("规格名称") ? 22 : 16);
        ++col;
    }
    sheet.freeze_panes({2, 1});
    XlsxSheet& notes = book.add_sheet(s("填写说明"));
    notes.set_value(1, 1, XlsxValue::text(s("列名")));
    notes.set_value(1, 2, XlsxValue::text(s("是否必填")));
    notes.set_value(1, 3, XlsxValue::text(s("说明")));
    int row = 2;
    for (const auto& [field, text] : scheme.order) {
        const bool required = scheme.required.contains(field);
        notes.set_value(row, 1, XlsxValue::text(text));
        notes.set_value(row, 2, XlsxValue::text(required ? s("必填") : s("选填")));
        notes.set_value(row, 3, XlsxValue::text(required ? s("必填项，空行会被跳过") : s("留空按 0 处理")));
        ++row;
    }
    notes.set_column_width(1, 18);
    notes.set_column_width(2, 10);
    notes.set_column_width(3, 34);
    // read_products reads the active sheet. Were the notes active, a filled-in template would be
    // searched for its header in the wrong sheet.
    book.set_active_sheet(0);
    book.save(path);
    return path;
}

// ---- the synchronous picture download ---------------------------------------------------------

QString _link_suffix(const QString& url)
{
    const QString path = url.section(QLatin1Char('?'), 0, 0);
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral(".jpg");
    return last.mid(dot).toLower();
}

// Fetches one picture after another on the calling thread and returns how many were stored and a
// line for each failure. A failure costs only its own product, which keeps the picture it had, as
// the name is set after decoding and storing have both worked.
std::pair<int, QStringList> download_product_images(const QList<std::shared_ptr<Product>>& products,
                                                    const std::function<void(int, int)>& progress,
                                                    const std::function<bool()>& should_stop)
{
    // Gathered first so that the total given to progress counts only products that have a link.
    QList<std::shared_ptr<Product>> work;
    for (const auto& p : products)
        if (p && !p->image_url.isEmpty())
            work.append(p);
    int count = 0;
    QStringList failures;
    for (qsizetype i = 0; i < work.size(); ++i) {
        // Asked between two products, so a download under way is finished first. What was stored
        // before the stop stays and is counted.
        if (should_stop && should_stop())
            break;
        Product& product = *work.at(i);
        const QString link = product.image_url;
        try {
            const QByteArray body = picture_fetch::fetch(link);
            // Thrown as a fetch error so that an empty or undecodable answer is reported in the
            // same form as a failed download: name, kind, message.
            if (body.isEmpty())
                throw picture_fetch::FetchError(QStringLiteral("ValueError"), s("返回内容为空"));
            const image_guard::Decoded decoded = image_guard::load_image_data(body);
            if (!decoded.ok())
                throw picture_fetch::FetchError(QStringLiteral("ValueError"), decoded.error);
            // The stored name's suffix follows the picture's content, not the link.
            product.image = image_utils::save_downloaded_image(body, decoded.image);
            ++count;
        } catch (const picture_fetch::FetchError& e) {
            failures.append(product.name + s("：") + e.kind + QLatin1Char(' ') + e.message);
        } catch (const std::exception& e) {
            failures.append(product.name + s("：") + QStringLiteral("OSError ") + error_message(e));
        }
        // Called after failures too, so the count reaches the total unless the run is stopped.
        if (progress)
            progress(int(i) + 1, int(work.size()));
    }
    return {count, failures};
}

}  // namespace product_import
