/*
 * Carries products from spreadsheet to catalogue. A ProductTemplate ties each field to the header
 * texts it accepts; read_products finds the header row by them and turns the rows below into
 * SheetProducts, noting a message for a bad row instead of stopping. merge_imported then takes
 * those rows in sheet order, updating the product with the same code or adding a new one, and
 * changes the shared Product objects in place. write_template builds a blank workbook from the
 * same schemes, and download_product_images fetches linked pictures one after another. Trouble
 * with the whole file or an unknown scheme is thrown as ProductImportError.
 */
#include "utils/products/product_import.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <optional>

#include "utils/money.h"
#include "utils/products/image_utils.h"
#include "utils/products/picture_fetch.h"
#include "utils/image_guard.h"
#include "utils/text/text_util.h"
#include "utils/xlsx/xlsx.h"

Q_LOGGING_CATEGORY(lcProductImport, "product_import")

namespace product_import {

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

ProductTemplate make_vnk()
{
    ProductTemplate t;
    t.key = QStringLiteral("vnk");
    t.label = s("Varnook简洁模板");
    t.description = s("没有 ERP 时用这张。7 列，只填规格名称和批发价就能导。");
    // The accepted headers stand in order of preference: read_header takes the first text of a
    // list that the sheet has, wherever its column is. A sheet with both 批发价 and 单价 fills price
    // from 批发价.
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
    // The columns of the blank sheet from left to right. Each text must also stand among the
    // accepted headers above, or a filled-in template could not be read back.
    t.order = {{QStringLiteral("name"), s("规格名称")},   {QStringLiteral("model"), s("商家编码")},
               {QStringLiteral("unit"), s("单位")},       {QStringLiteral("price"), s("批发价(元)")},
               {QStringLiteral("cost_price"), s("成本(元)")}, {QStringLiteral("stock"), s("库存")},
               {QStringLiteral("weight"), s("重量(kg)")}};
    // These fields need a column, not a value in each row: an empty price cell below the header
    // still reads as 0.
    t.required = {QStringLiteral("name"), QStringLiteral("price")};
    // Keyed by header text, not by field, because write_template looks an example up with the text
    // it has just written.
    t.example = {{s("规格名称"), s("示例花洒")}, {s("商家编码"), EXAMPLE_CODE}, {s("单位"), s("个")},
                 {s("批发价(元)"), QStringLiteral("29.90")}, {s("成本(元)"), QStringLiteral("18.00")},
                 {s("库存"), QStringLiteral("20")}, {s("重量(kg)"), QStringLiteral("0.163")}};
    return t;
}

ProductTemplate make_wangdian()
{
    ProductTemplate t;
    t.key = QStringLiteral("wangdian");
    t.label = s("旺店通标准模板");
    t.description = s("从旺店通「商品资料」导出后整份导入即可，多余列自动忽略。");
    // 零售价 gives the price only when the sheet has no 批发价 column; an empty 批发价 cell does not fall
    // back to it.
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

ProductTemplate make_jushuitan()
{
    ProductTemplate t;
    t.key = QStringLiteral("jushuitan");
    t.label = s("聚水潭商品模板");
    t.description = s("聚水潭「商品资料 → 全字段导入模板」直接导入，107 列只认 8 列：商品编码→商家编码、商品名称→规格名称、"
                      "市场|吊牌价→批发价、基本售价→成本价、虚拟库存数→库存、重量、单位、图片。");
    // 基本售价 fills cost_price and 市场|吊牌价 fills price, as the description tells the user. The |
    // belongs to the header text and separates nothing.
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
    // Without a price column a new product gets a price of zero, while a product already in the
    // catalogue keeps its own, as price then never enters the row's filled set.
    t.required = {QStringLiteral("name")};
    t.example = {{s("商品编码"), EXAMPLE_CODE}, {s("商品名称"), s("示例花洒")}, {s("单位"), s("个")},
                 {s("市场|吊牌价"), QStringLiteral("29.90")}, {s("基本售价"), QStringLiteral("18.00")},
                 {s("虚拟库存数"), QStringLiteral("20")}, {s("重量"), QStringLiteral("0.163")}};
    // A row with one of these anywhere inside a cell is passed over without a message, so a marker
    // must be wording that no product row would hold.
    t.skip_markers = {s("可置空"), s("使用本模板时请复制"), s("举例SKU")};
    // Makes _apply_imported compare the sheet's stock with the catalogue's stock cut to a whole
    // number before it overwrites anything.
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
    case XlsxValue::Type::Date:
        return amount_text(v.to_number());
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
    if (v.is_empty())
        return {};
    // Only the value's own type is tested, so a caller must pass a formula already resolved, or a
    // result of 0 would come out as "0". A text cell holding "0" stays a name.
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

// One row read as the header row of a scheme ("auto": the scheme its texts point to).
struct HeaderRow {
    int row = 0;                 // sheet row number
    QString key;                 // the scheme
    QHash<QString, int> column;  // field → 0-based column
    QStringList missing;         // labels of the required fields without a column
};

// The cells of sheet row `row_no` as a header: a label merged down from a row above (规格名称
// spanning both rows of a two-row header, with 批发价 under a 价格 group beside it) is read in
// the row below as well; only the merged range's top-left cell holds the value.
QList<XlsxValue> header_cells(QList<XlsxValue> cells, int row_no, const QList<QList<XlsxValue>>& rows,
                              const std::vector<XlsxRange>& merges)
{
    for (const XlsxRange& m : merges) {
        // Only a range that starts above this row and reaches it can lend a label. As first_row
        // lies between 1 and row_no - 1, the index into `rows` below stays in range.
        if (m.first_row >= row_no || m.last_row < row_no || m.first_row < 1 || m.first_col < 1)
            continue;
        const QList<XlsxValue>& top = rows.at(m.first_row - 1);
        // A row is only as long as its last stored cell, so the row above may end before the
        // range's column.
        if (m.first_col > top.size() || top.at(m.first_col - 1).is_empty())
            continue;
        if (cells.size() < m.first_col)
            cells.resize(m.first_col);
        // The row's own text wins over the label from above. With 规格名称 merged over A1:A2, reading
        // row 2 finds A2 empty and takes the text of A1. Only the range's first column gets it, so
        // a label spread over several columns still names one.
        if (cells.at(m.first_col - 1).is_empty())
            cells[m.first_col - 1] = top.at(m.first_col - 1);
    }
    return cells;
}

// Compares whole trimmed cells with the accepted texts, so a 批发价(元) cell is not found by 批发价.
// Under "auto" each row picks its own scheme, and two rows near the top may be judged by different
// ones; the chosen key is kept in the result for the caller.
HeaderRow read_header(const QList<XlsxValue>& cells, int row_no, const QString& key)
{
    QStringList headers;
    for (const XlsxValue& v : cells)
        headers.append(strip_ws(cell_text(v)));
    HeaderRow h;
    h.row = row_no;
    h.key = key == QLatin1String("auto") ? detect_template(headers) : key;
    const ProductTemplate& scheme = get_template(h.key);
    for (const auto& [field, accepted] : scheme.columns) {
        for (const QString& text : accepted) {
            // When a header text occurs twice in the row, the leftmost column is used.
            const qsizetype at = headers.indexOf(text);
            if (at >= 0) {
                h.column.insert(field, int(at));
                // Stops at the preferred text; going on would let a less preferred header replace
                // its column.
                break;
            }
        }
    }
    // The message uses the common label of the field, so a missing price is called 批发价 even where
    // the scheme's own header is 批发价(元).
    for (const QString& f : scheme.required)
        if (!h.column.contains(f))
            h.missing.append(FIELD_LABELS().value(f));
    return h;
}

}  // namespace

QStringList ProductTemplate::headers_for(const QString& field) const
{
    for (const auto& [f, headers] : columns)
        if (f == field)
            return headers;
    return {};
}

// Built before main runs. get_template hands out references to these objects, which stay valid
// until the program ends.
const ProductTemplate VNK_TEMPLATE = make_vnk();
const ProductTemplate WANGDIAN_TEMPLATE = make_wangdian();
const ProductTemplate JUSHUITAN_TEMPLATE = make_jushuitan();

const QList<const ProductTemplate*>& TEMPLATES()
{
    // The keys must differ, as get_template returns the first scheme that matches.
    static const QList<const ProductTemplate*> all = {&VNK_TEMPLATE, &WANGDIAN_TEMPLATE, &JUSHUITAN_TEMPLATE};
    return all;
}

const QMap<QString, QString>& FIELD_LABELS()
{
    // A field that becomes required in some scheme needs an entry here, or the message about its
    // missing column would show an empty label.
    static const QMap<QString, QString> labels = {
        {QStringLiteral("name"), s("规格名称")},      {QStringLiteral("model"), s("商家编码")},
        {QStringLiteral("unit"), s("单位")},          {QStringLiteral("price"), s("批发价")},
        {QStringLiteral("cost_price"), s("成本价")},  {QStringLiteral("weight"), s("重量")},
        {QStringLiteral("stock"), s("库存")},         {QStringLiteral("image"), s("图片链接")}};
    return labels;
}

// Refuses "auto" as well, since no scheme has that key: a caller must first turn it into a real
// key through detect_template.
const ProductTemplate& get_template(const QString& key)
{
    for (const ProductTemplate* t : TEMPLATES())
        if (t->key == key)
            return *t;
    throw ProductImportError(s("未知的商品导入模板：") + key);
}

// Works from the most telling headers to the most widely shared. 商家编码 is accepted by the vnk
// scheme too, so the headers with (元) have to be tested before it: 商家编码 beside 批发价(元) gives vnk,
// beside plain 批发价 it gives wangdian. A row with no telling header falls back to vnk, so the
// result is always a key that get_template knows.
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

XlsxLimits sheet_limits()
{
    // Ten thousand rows of a 107-column ERP sheet stay far below these; a sheet of millions of
    // rows or a bomb is refused while it is being unpacked.
    XlsxLimits l;
    // A shift by 20 multiplies by 1,048,576, so the sizes here are counted in MiB.
    l.max_file_bytes = 64LL << 20;
    l.max_part_bytes = 192LL << 20;
    l.max_total_bytes = 256LL << 20;
    // Ten thousand rows of 107 columns make 1,070,000 cells, about a third of this.
    l.max_cells = 3'000'000;
    l.max_model_bytes = 768LL << 20;
    return l;
}

// Prepares text for _to_float: "¥1,200.00元" loses its signs and becomes "1,200.00", from which the
// comma is then taken. No result means a comma that cannot be read for certain. A result need not
// be a number: "1-2" passes the quick test and is refused only by the caller's pattern.
std::optional<QString> _plain_number_text(QString text)
{
    // Most cells hold a plain number already: nothing to drop, no comma.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar ch) {
            return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('.') || ch == QLatin1Char('-')
                   || ch == QLatin1Char('+') || ch == QLatin1Char('e') || ch == QLatin1Char('E');
        }))
        return text;
    // Spaces go wherever they stand, so "1 200" is read as 1200.
    for (const char* drop : {"¥", "￥", " ", "元"})
        text.remove(s(drop));
    return without_number_commas(std::move(text));
}

// An empty cell counts as 0 and a number cell is returned as it is; other types go through their
// text and throw when that is no number. A negative value is returned too, as read_products
// decides which fields may be below zero. `cell` only adds the position to the message about
// commas and may be empty.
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
    // When the pattern fails, `ok` stays false, so this 0 never leaves as a value. "1e400" fits
    // the pattern but is too large for a double and is refused by the test below.
    const double v = number.match(*text).hasMatch() ? text->toDouble(&ok) : 0;
    if (!ok || !std::isfinite(v))
        throw ProductImportError(row_message(row_no, label + s("「") + original + s("」不是数字")));
    return v;
}

QString _first_image_url(const XlsxValue& value)
{
    // Resolved first, so that a formula giving 0 or false counts as no link.
    return _first_image_url(name_text(resolved(value)));
}

// Gives the first piece of the cell that is a web link, or nothing. Pieces that are no link are
// passed over, and one that starts with // gets https: in front.
QString _first_image_url(const QString& value)
{
    QString text = strip_ws(value);
    if (text.isEmpty())
        return {};
    // The plain comma and semicolon are missing here on purpose: they may be part of a link, so
    // they are dealt with below, where the text after them can be looked at.
    for (const char* sep : {"，", "；", "|", "\n", "\r", "\t", " "})
        text.replace(s(sep), QStringLiteral("\n"));
    const auto strip_ends = [](QString piece) {
        piece = strip_ws(piece);
        while (!piece.isEmpty() && (piece.front() == QLatin1Char(',') || piece.front() == QLatin1Char(';')))
            piece.remove(0, 1);
        while (!piece.isEmpty() && (piece.back() == QLatin1Char(',') || piece.back() == QLatin1Char(';')))
            piece.chop(1);
        return piece;
    };
    // A comma or semicolon separates two links only when another link starts right after it;
    // "a,1.jpg" stays whole. The lookahead keeps that start out of the match, so the cut falls
    // exactly at the separator.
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
        if (piece.startsWith(QStringLiteral("//")))
            return QStringLiteral("https:") + piece;
    }
    return {};
}

// Throws only when the file as a whole cannot be used: unreadable, empty, an unknown scheme or no
// header row. A bad row adds one message to `errors` and is left out, and the other rows are still
// returned.
ReadOutcome read_products(const QString& path, const QString& key)
{
    // All rows into memory once; the workbook (and the file's bytes) go before the rows are read.
    QList<QList<XlsxValue>> rows;   // index 0 = sheet row 1
    std::vector<XlsxRange> merges;
    try {
        XlsxWorkbook book = XlsxWorkbook::load(path, sheet_limits());
        const XlsxSheet& sheet = book.sheet(book.active_sheet());
        merges = sheet.merged_ranges();
        const int last = sheet.max_row();
        // Sized in advance so that rows without any cell keep their place; index plus one must
        // stay the sheet's row number, which the messages rely on.
        rows.resize(last);
        sheet.for_each_cell([&](int r, int c, const XlsxValue& v) {
            QList<XlsxValue>& row = rows[r - 1];
            if (row.size() < c)
                row.resize(c);
            // From here on a formula is represented by its stored result, so the tests for type
            // and emptiness further down see that result.
            row[c - 1] = resolved(v);
        });
    } catch (const std::exception& e) {
        throw ProductImportError(s("读不了这个文件：") + error_message(e));
    }
    if (rows.isEmpty())
        throw ProductImportError(s("文件是空的"));

    if (key != QLatin1String("auto"))
        get_template(key);   // an unknown scheme is refused before any row is looked at

    // The header row: the first row near the top that names every required column.
    std::optional<HeaderRow> header;
    // Kept for the error message: the row with the most recognised columns, the upper one on a
    // tie. The throw below reads it without a check, which holds as `rows` is not empty and as
    // long as HEADER_SEARCH_ROWS is at least 1.
    std::optional<HeaderRow> closest;
    for (qsizetype i = 0; i < std::min<qsizetype>(rows.size(), HEADER_SEARCH_ROWS); ++i) {
        HeaderRow candidate = read_header(header_cells(rows.at(i), int(i) + 1, rows, merges), int(i) + 1, key);
        if (candidate.missing.isEmpty()) {
            header = std::move(candidate);
            break;
        }
        if (!closest || candidate.column.size() > closest->column.size())
            closest = std::move(candidate);
    }
    if (!header) {
        throw ProductImportError(
            s("缺少必要的列：") + closest->missing.join(s("、")) + QLatin1Char('\n')
            + s("（读的是第 %1 行的表头。表头要在表格最上面几行；表头上方如有标题行或说明行，请删掉后再导入）\n")
                  .arg(closest->row)
            + s("请用「下载模板」获取对应模板，或者确认导入模板选对了"));
    }
    // The key in the header is a real scheme even when the caller asked for "auto".
    const ProductTemplate& scheme = get_template(header->key);
    const QHash<QString, int>& column = header->column;

    // Column index 3 gives the letter D, so a value in sheet row 12 is named D12.
    QHash<QString, QString> letter;   // field → its column's letter, for messages naming a cell
    for (auto it = column.constBegin(); it != column.constEnd(); ++it)
        letter.insert(it.key(), column_letter(it.value() + 1));

    ReadOutcome out;
    out.key = header->key;
    // The `cell` lambda returns a reference, so a missing cell needs an empty value that outlives
    // the row.
    static const XlsxValue none;
    // Looked up once, not per row and cell (a sheet may hold tens of thousands of rows).
    QHash<QString, int> at;
    // -1 marks a field without a column, which `cell` turns into the empty value.
    for (const char* f : {"name", "model", "unit", "price", "cost_price", "stock", "weight", "image"})
        at.insert(QString::fromLatin1(f), column.value(QString::fromLatin1(f), -1));
    static const QString PRICE_LABEL = s("批发价"), COST_LABEL = s("成本价"), WEIGHT_LABEL = s("重量"),
                         STOCK_LABEL = s("库存");
    // The name and the picture link are left out: _apply_imported recognises them as given by
    // their not being empty.
    static const QStringList FILLABLE = {QStringLiteral("model"), QStringLiteral("unit"), QStringLiteral("price"),
                                         QStringLiteral("cost_price"), QStringLiteral("stock"), QStringLiteral("weight")};
    // The header's row number counts from 1, so used as an index it is already the row below. A
    // header in sheet row 2 starts the loop at index 2, which is sheet row 3.
    for (qsizetype i = header->row; i < rows.size(); ++i) {
        const QList<XlsxValue>& row = rows.at(i);
        const int row_no = int(i) + 1;
        const auto cell = [&](const QString& field) -> const XlsxValue& {
            const int c = at.value(field, -1);
            // A row may end before the column of the field, as it is only as long as its last
            // stored cell.
            return c >= 0 && c < row.size() ? row.at(c) : none;
        };
        // Has to come before the other checks, or a hint row would be reported as faulty or taken
        // in as a product.
        if (!scheme.skip_markers.isEmpty() && _is_hint_row(row, scheme.skip_markers))
            continue;
        const QString name = name_text(cell(QStringLiteral("name")));
        if (name.isEmpty()) {
            // A blank row is passed over silently, while one with other content is reported. The
            // number 0 as a name counts as no name but not as blank, so such a row gets a message.
            const bool blank = std::all_of(row.begin(), row.end(),
                                           [](const XlsxValue& v) { return v.is_empty() || cell_text(v).isEmpty(); });
            if (!blank)
                out.errors.append(row_message(row_no, s("规格名称不能为空")));
            continue;
        }
        double price = 0, cost = 0, weight = 0, stock = 0;
        try {
            const auto number = [&](const QString& field, const QString& label) {
                const XlsxValue& v = cell(field);
                // The cell's name only matters for a value that has to be read as text.
                const XlsxValue r = resolved(v);
                const bool read_as_text = !r.is_empty() && r.type() != XlsxValue::Type::Number;
                return _to_float(v, label, row_no, read_as_text ? letter.value(field) + QString::number(row_no) : QString());
            };
            // The first unreadable number ends the row, so a row with several gives one message,
            // for the earliest field in this order.
            price = number(QStringLiteral("price"), PRICE_LABEL);
            cost = number(QStringLiteral("cost_price"), COST_LABEL);
            weight = number(QStringLiteral("weight"), WEIGHT_LABEL);
            stock = number(QStringLiteral("stock"), STOCK_LABEL);
        } catch (const ProductImportError& e) {
            out.errors.append(e.message());
            continue;
        }
        // A stock may be short (sales take no floor, a count may find less than none): only the
        // prices and the weight cannot be below zero.
        if (std::min({price, cost, weight}) < 0) {
            out.errors.append(row_message(row_no, s("批发价/成本价/重量不能为负数")));
            continue;
        }
        // Stock is kept to three decimals everywhere; a sheet's fourth is rounded, and said.
        if (beyond_three_decimals(stock)) {
            stock = round_qty(stock);
            out.rounded_stock_cells.append(letter.value(QStringLiteral("stock")) + QString::number(row_no));
        }
        auto p = std::make_shared<Product>();
        p->name = name;
        // Read with cell_text rather than name_text, so that a code stored as the number 0 stays
        // "0" instead of vanishing.
        p->model = strip_ws(cell_text(cell(QStringLiteral("model"))));
        p->unit = strip_ws(cell_text(cell(QStringLiteral("unit"))));
        p->price = fmt(price);
        p->cost_price = fmt(cost);
        p->stock = stock;
        p->weight = weight;
        // Remembers which cells held something. An empty price was read as 0 above, and without
        // this set a merge would write that 0 over a catalogue price of 29.90. A typed 0 has text
        // and does count as filled.
        QSet<QString> filled;
        for (const QString& field : FILLABLE) {
            if (column.contains(field) && !is_nothing(cell(field)) && !strip_ws(cell_text(cell(field))).isEmpty())
                filled.insert(field);
        }
        p->image_url = _first_image_url(cell(QStringLiteral("image")));
        out.products.append(SheetProduct{std::move(p), std::move(filled), scheme.whole_stock});
    }
    return out;
}

// ---- merging ---------------------------------------------------------------------------------

double cut_stock(double stock) { return std::trunc(round_qty(stock)); }

// Writes the given values over `target` and returns true when the catalogue's stock was kept
// against the sheet's. The code is left alone, as it is what matched the two. A source without a
// filled set has all its listed fields written.
bool _apply_imported(Product& target, const SheetProduct& source)
{
    const Product& from = *source.product;
    const QString name = strip_ws(from.name);
    if (!name.isEmpty())
        target.name = name;
    static const QSet<QString> all_fields = {QStringLiteral("unit"), QStringLiteral("price"),
                                             QStringLiteral("cost_price"), QStringLiteral("stock"),
                                             QStringLiteral("weight")};
    const QSet<QString>& filled = source.filled ? *source.filled : all_fields;
    if (filled.contains(QStringLiteral("unit")))
        target.unit = from.unit;
    if (filled.contains(QStringLiteral("price")))
        target.price = from.price;
    if (filled.contains(QStringLiteral("cost_price")))
        target.cost_price = from.cost_price;
    // With 5.5 in the catalogue and 5 in a whole-number sheet, the cut stock is 5, differs from
    // 5.5 and equals the sheet's value, so 5.5 stays. A 6 in the sheet is written, and so is any
    // value over a stock that is already whole.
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
    // An empty link never clears the stored one, and the same link again leaves image_fail as it
    // was.
    if (!from.image_url.isEmpty() && from.image_url != target.image_url) {
        // A new link is tried afresh, whatever became of the old one.
        target.image_url = from.image_url;
        target.image_fail = 0;
    }
    return stock_kept;
}

// Indexes tie the two lists and the lookup together, so `existing` must hold no null pointer, and
// its order must not change during the call.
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

// `names` and `models` describe the catalogue index by index, and record_of supplies the product
// at an index. It is asked only for a code that a row matches, so a caller can merge without
// having all records loaded.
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
        // A code brought in by an earlier row of the sheet leads to that new product, so a second
        // row with it updates the first instead of adding another.
        if (const auto added = added_by_code.value(code))
            return added;
        const auto at = by_code.constFind(code);
        if (at == by_code.constEnd())
            return nullptr;
        // Creates an empty entry on first use and then keeps the record, so later rows with the
        // same code change the same object and do not fetch a second one.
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
    // Pointers serve as identity here, because names may change during the merge and a product may
    // have no code.
    QSet<const Product*> added, updated, kept;
    for (const SheetProduct& row : incoming) {
        const QString code = strip_ws(row.product->model);
        const QString name = strip_ws(row.product->name);
        if (!code.isEmpty()) {
            if (const auto match = match_of(code)) {
                const bool stock_kept = _apply_imported(*match, row);
                // Keeps stock_kept true to the last word of the sheet. With 5.5 in the catalogue,
                // a row with 5 lists the product; a later row with 8 overwrites the stock and
                // takes it off again, but a later row with an empty stock cell leaves it listed.
                if (stock_kept && !kept.contains(match.get())) {
                    kept.insert(match.get());
                    out.stock_kept.append(match);
                } else if (!stock_kept && kept.contains(match.get()) && row.filled
                           && row.filled->contains(QStringLiteral("stock"))) {
                    kept.remove(match.get());   // a later row of the same code gave another stock
                    out.stock_kept.removeOne(match);
                }
                // One entry for each row applied, so a code on two rows appears twice here but
                // only once in `added` or `updated`.
                out.ordered.append(match);
                if (!added.contains(match.get()) && !updated.contains(match.get())) {
                    updated.insert(match.get());
                    out.updated.append(match);
                }
                continue;
            }
        }
        // Reached by a row without a code or with one that matches nothing. If its name is taken,
        // the row is only counted, even when its code is new.
        if (taken_names().contains(name)) {
            ++out.skipped_same_name;
            continue;
        }
        // Blocks a second new row of the same name, even under a different code.
        taken_names().insert(name);
        if (!code.isEmpty())
            added_by_code.insert(code, row.product);
        added.insert(row.product.get());
        // The sheet's own object becomes the new record, so later rows with its code change what
        // was listed here.
        out.added.append(row.product);
        out.ordered.append(row.product);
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
        sheet.set_value(1, col, XlsxValue::text(text), header_id);
        // Examples are stored as text, which keeps the last zero of "29.90". Read back, such a
        // cell goes through the text branch of _to_float.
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
    // read_products looks only at the active sheet, so the product sheet must be the active one in
    // the saved file, not the notes.
    book.set_active_sheet(0);
    book.save(path);
    return path;
}

// ---- the synchronous picture download ---------------------------------------------------------

QString _link_suffix(const QString& url)
{
    // The query goes first, as it may hold slashes and dots of its own: "pic/a.PNG?v=1.2" becomes
    // "pic/a.PNG", then "a.PNG", and gives ".png". A last part without a dot gives ".jpg".
    const QString path = url.section(QLatin1Char('?'), 0, 0);
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral(".jpg");
    return last.mid(dot).toLower();
}

// Returns how many pictures were stored and one message for each failure; a failure does not end
// the run. Stopping early returns the results so far.
std::pair<int, QStringList> download_product_images(const QList<std::shared_ptr<Product>>& products,
                                                    const std::function<void(int, int)>& progress,
                                                    const std::function<bool()>& should_stop)
{
    // Gathered first so that the total given to `progress` counts only products with a link.
    QList<std::shared_ptr<Product>> work;
    for (const auto& p : products)
        if (p && !p->image_url.isEmpty())
            work.append(p);
    int count = 0;
    QStringList failures;
    for (qsizetype i = 0; i < work.size(); ++i) {
        // Asked between pictures, so a download already under way is finished first.
        if (should_stop && should_stop())
            break;
        Product& product = *work.at(i);
        const QString link = product.image_url;
        try {
            const QByteArray body = picture_fetch::fetch(link);
            if (body.isEmpty())
                throw picture_fetch::FetchError(QStringLiteral("ValueError"), s("返回内容为空"));
            // Decoded before anything is saved, so a reply that is no picture leaves product.image
            // as it was.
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
        // Called after a failure too, so the two numbers meet at the end of a run that was not
        // stopped.
        if (progress)
            progress(int(i) + 1, int(work.size()));
    }
    return {count, failures};
}

}  // namespace product_import
