#pragma once
// Product workbooks in, by template scheme: the shop's own simple sheet ("vnk") and the product
// exports of two ERP systems ("wangdian", "jushuitan"). The scheme alone decides which headers
// are read; every message is a complete Chinese sentence for the user.
//
//   const ReadOutcome read = product_import::read_products(path, "auto");   // ProductImportError
//   MergeOutcome merged = product_import::merge_imported(catalogue, read.products);
//   product_import::write_template(path, "vnk");                         // the blank sheet
//
// Sheets come from outside: they are read through the workbook engine's limits, tightened for
// product sheets, so a bomb or an endless sheet is refused quickly instead of filling memory.
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/errors.h"
#include "records/product.h"

class XlsxValue;
struct XlsxLimits;

namespace product_import {

// The import's errors; the text is shown to the user unchanged.
class ProductImportError : public UserError {
public:
    using UserError::UserError;
};

struct ProductTemplate {
    QString key;
    QString label;
    QString description;
    // field → accepted header texts, most preferred first
    QList<std::pair<QString, QStringList>> columns;
    // the scheme's own column layout: (field, header) from left to right
    QList<std::pair<QString, QString>> order;
    QStringList required;
    QMap<QString, QString> example;   // header → example text
    QStringList skip_markers;
    // The ERP keeps stock as whole numbers: a sheet of this layout (the program's own export
    // included) holds each stock with its fraction cut off.
    bool whole_stock = false;

    QStringList headers_for(const QString& field) const;
};

// The example merchant code of the blank sheets.
inline const QString EXAMPLE_CODE = QStringLiteral("HS2024A01");

extern const ProductTemplate VNK_TEMPLATE;
extern const ProductTemplate WANGDIAN_TEMPLATE;
extern const ProductTemplate JUSHUITAN_TEMPLATE;
// The schemes in the order of the import dialog.
const QList<const ProductTemplate*>& TEMPLATES();
// field → label in messages ("name" → "规格名称", ...).
const QMap<QString, QString>& FIELD_LABELS();

// Raises ProductImportError "未知的商品导入模板：<key>" for a key that is no scheme ("auto" too).
const ProductTemplate& get_template(const QString& key);
// jushuitan ("款式编码"/"基本售价"/"市场|吊牌价"/"虚拟库存数") → vnk ("…(元)") → wangdian
// ("商家编码"/"货品名称") → vnk.
QString detect_template(const QStringList& headers);
// A row holding one of the markers inside any present cell's text.
bool _is_hint_row(const QList<XlsxValue>& row, const QStringList& markers);

// One product read from a sheet, with the fields its row really filled (among model, unit,
// price, cost_price, stock, weight). A product that did not come from a sheet has no set: it
// counts as filling unit, price, cost_price, stock and weight.
struct SheetProduct {
    std::shared_ptr<Product> product;
    std::optional<QSet<QString>> filled;
    bool whole_stock = false;   // read with a scheme whose stock is whole numbers only
    int row = 0;                // the sheet row it was read from (0: not from a sheet)
    int pictures = 0;           // pictures placed in that row (take_sheet_pictures stores one)
};

// A stock as a whole-number layout holds it: kept to three decimals, the fraction cut off
// (5.5 → 5, -2.5 → -2). The ERP export writes it; the merge recognises it.
double cut_stock(double stock);

struct ReadOutcome {
    QList<SheetProduct> products;   // sheet row order
    QStringList errors;              // one per rejected row, naming it
    QString key;                     // the scheme applied
    // The cells ("H5") whose stock had more than three decimals, rounded to three (the stock
    // rule), in sheet order.
    QStringList rounded_stock_cells;
    // The cells whose price or cost had more than two decimals, rounded to cents (the money rule).
    QStringList rounded_price_cells;
    // Products whose row holds a picture placed in the sheet (the simple export's 图片 column),
    // and whether a drawing of the sheet could not be read (its pictures then stay out).
    int pictures = 0;
    bool pictures_unreadable = false;
};

// The limits product sheets are read with: what the program's own exports of a large shop
// (100,000 products, a 聚水潭 sheet of 107 filled columns) need, with room to spare, whatever the
// file's size.
XlsxLimits sheet_limits();
// Reads the active sheet of `path` with the scheme `key` ("auto": detected from the header row).
// The header row is the first of the first ten rows (ExcelUtils::find_header_row) that names
// every required column of its scheme; rows above it are titles and are not read. When none
// does, the missing-column message names the row that came closest and asks to remove title
// rows. Of the rows below only the scheme's columns are kept. A date or time in a number or code
// column, and a code whose digits a number cell lost, reject their row naming the cell; prices
// beyond cents and stocks beyond three decimals are rounded and their cells named. A sheet
// beyond the limits is refused saying which limit and what to do.
ReadOutcome read_products(const QString& path, const QString& key = QStringLiteral("auto"));
// The pictures placed in the sheet `path` stored for the products that take one: `wanted`
// gives, for a sheet row, the product that takes its first picture. Each picture is decoded
// under the pixel cap before it is stored (as a downloaded picture), and the product's `image`
// names it. Returns the names stored and the count of pictures that could not be read.
// `cancelled` is asked between pictures.
struct StoredPictures {
    QStringList names;
    int unreadable = 0;
};
StoredPictures take_sheet_pictures(const QString& path, const QHash<int, std::shared_ptr<Product>>& wanted,
                                   const std::function<void(int done, int total)>& progress = {});
// The text of a number cell with "¥", "￥", "元" and blanks dropped and its commas resolved: a
// comma before groups of exactly three digits separates thousands ("1,200.00", "12,345"); a
// single comma between digits without a point is the decimal mark ("12,50" → "12.50"); none for
// any other comma ("1.234,56", "1,2,3"), which could be read a hundred times off.
std::optional<QString> _plain_number_text(QString text);
// A numeric cell: nothing or "" → 0; otherwise _plain_number_text read as a decimal number.
// Raises ProductImportError "第 N 行：<label>「<value>」不是数字", or for an ambiguous comma
// "第 N 行：<label>「<value>」（单元格 <cell>）看不出是多少：…".
double _to_float(const XlsxValue& value, const QString& label, int row_no, const QString& cell = {});
// The first http(s) or protocol-relative link of a picture cell, or "".
QString _first_image_url(const QString& value);
QString _first_image_url(const XlsxValue& value);

struct MergeOutcome {
    QList<std::shared_ptr<Product>> added;
    QList<std::shared_ptr<Product>> updated;
    int skipped_same_name = 0;
    QList<std::shared_ptr<Product>> ordered;
    // For each entry of `ordered`, the index in `incoming` of the row it came from.
    QList<qsizetype> ordered_from;
    // Matched products with a fractional stock that a whole-number sheet gave with its fraction
    // cut (5.5 in the catalogue, 5 in the sheet): their stock is kept, no adjustment is booked.
    QList<std::shared_ptr<Product>> stock_kept;
};

// The merchant code wins; a new code whose name is taken is skipped; everything else is added.
// Matched products of `existing` are changed in place.
MergeOutcome merge_imported(const QList<std::shared_ptr<Product>>& existing, const QList<SheetProduct>& incoming);
// The same over a catalogue known by its names and codes (catalogue order): `record_of(i)` gives
// the record of the i-th product once a row names its code (once per product), so only the
// products a sheet names need to be read whole.
MergeOutcome merge_imported(const QStringList& names, const QStringList& models,
                            const std::function<std::shared_ptr<Product>(qsizetype)>& record_of,
                            const QList<SheetProduct>& incoming);
// Writes what the row filled (a new picture link also clears the failure mark of the old one);
// returns true when it kept the target's stock because the row held it only with its fraction
// cut.
bool _apply_imported(Product& target, const SheetProduct& source);

// The blank import workbook of a scheme; returns `path`. An unknown key raises before any file
// is touched.
QString write_template(const QString& path, const QString& key);

// Downloads the pictures of the products with a link, one after another on this thread, and
// sets their `image`. Returns the count stored and one failure text per product
// ("名称：<kind> <message>"). Pictures are decoded under the pixel cap before they are stored,
// under a suffix that follows their content.
// The GUI thread's events keep running while it waits.
std::pair<int, QStringList> download_product_images(const QList<std::shared_ptr<Product>>& products,
                                                    const std::function<void(int, int)>& progress = {},
                                                    const std::function<bool()>& should_stop = {});
// The suffix a link's last path segment names, in lower case, ".jpg" when it has none. Only what
// the link says: a stored picture's suffix follows its content (save_downloaded_image).
QString _link_suffix(const QString& url);

}  // namespace product_import
