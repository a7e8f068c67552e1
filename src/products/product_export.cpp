/*
 * Writes product lists to workbooks in two ways. The simple layout is streamed: export_products
 * takes or makes a PicturePlan, and export_rows then writes each row and calls back to place its
 * picture. The ERP layouts load a skeleton workbook, match its header row against COLUMN_FILL and
 * fill the cells from _cell_value, with the picture link as text and no embedded picture. Plan and
 * products are tied by index alone, so the list must keep its order between planning and export.
 */
#include "products/product_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QBuffer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/errors.h"
#include "base/image_guard.h"
#include "base/money.h"
#include "platform/atomic_write.h"
#include "platform/runtime_paths.h"
#include "products/image_utils.h"
#include "products/product_images.h"
#include "products/product_import.h"
#include "text/text_util.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx.h"

Q_LOGGING_CATEGORY(lcProductExport, "product_export")

namespace product_export {

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The bytes of a picture file as the workbook takes them: PNG and JPEG as they are, anything
// readable converted to PNG. Empty with `error` set when it is no picture.
QByteArray picture_bytes(const QString& path, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return {};
    }
    const QByteArray raw = f.readAll();
    // Decoded even when the raw bytes are returned below, so a file with a valid signature but a
    // broken body is turned away here and does not end up in the workbook.
    const image_guard::Decoded decoded = image_guard::load_image_data(raw);
    if (!decoded.ok()) {
        error = decoded.error.isEmpty() ? QStringLiteral("not a picture") : decoded.error;
        return {};
    }
    // The content decides, not the suffix: a BMP stored under a ".jpg" name is converted. The
    // result can be larger than the file, which is why export_products counts the real bytes
    // again.
    if (raw.startsWith("\x89PNG\r\n\x1a\n") || raw.startsWith("\xFF\xD8\xFF"))
        return raw;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!decoded.image.save(&buffer, "PNG")) {
        error = QStringLiteral("cannot convert to PNG");
        return {};
    }
    return png;
}

}  // namespace

// The order is the column order, and the entries double as keys into Product::to_dict in
// format_product. PRODUCT_HEADER_NAMES pairs with this list by position, so a column added or
// moved here must change there too.
const QStringList& PRODUCT_HEADERS()
{
    static const QStringList v = {QStringLiteral("name"),   QStringLiteral("model"),      QStringLiteral("unit"),
                                  QStringLiteral("price"),  QStringLiteral("weight"),     QStringLiteral("cost_price"),
                                  QStringLiteral("stock")};
    return v;
}
const QStringList& PRODUCT_HEADER_NAMES()
{
    static const QStringList v = {s("规格名称"), s("商家编码"), s("单位"), s("批发价(元)"),
                                  s("重量(kg)"), s("成本(元)"), s("库存")};
    return v;
}
// The link is kept out of PRODUCT_HEADERS because format_product appends it from the product
// itself, after the dictionary fields.
const QStringList& PRODUCT_EXPORT_HEADERS()
{
    static const QStringList v = PRODUCT_HEADERS() + QStringList{QStringLiteral("image_url")};
    return v;
}
const QStringList& PRODUCT_EXPORT_NAMES()
{
    static const QStringList v = PRODUCT_HEADER_NAMES() + QStringList{s("图片链接")};
    return v;
}

// A key absent from the dictionary becomes an empty string instead of being skipped. Each row thus
// keeps eight values, and later columns do not slide to the left.
QVariantList format_product(const Product& product)
{
    const QVariantMap map = product.to_dict();
    QVariantList out;
    for (const QString& key : PRODUCT_HEADERS())
        out.append(map.contains(key) ? map.value(key) : QVariant(QString()));
    out.append(product.image_url);
    return out;
}

namespace {

// The file a product's picture cell shows: its thumbnail, else the full picture; empty when it
// names none or neither file is there (`missing` then tells which).
QString picture_file(const Product& product, bool& missing)
{
    // Reset first, so a caller may reuse its flag. An empty result with `missing` false means that
    // the product names no picture.
    missing = false;
    const QString name = product_images::main_image(product);
    if (name.isEmpty())
        return {};
    // An unsafe name gives an empty path here and again for the full picture, so it ends up
    // reported as missing.
    QString path = image_utils::get_product_thumb_path(name);
    if (path.isEmpty() || !QFileInfo::exists(path))
        path = image_utils::get_product_image_path(name);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        missing = true;
        return {};
    }
    return path;
}

}  // namespace

qint64 picture_budget()
{
    // Nine tenths of the reader's limit: a limit of 1000 bytes would give 900. Dividing first
    // keeps the intermediate value small.
    return XlsxLimits{}.max_picture_bytes / 10 * 9;
}

// Each product adds exactly one entry to `files`, empty when its cell stays blank, so entry i
// belongs to product i. Sizes are those on disk; no picture is opened here.
PicturePlan plan_pictures(const QList<Product>& products, const std::function<bool()>& cancelled, int max_pictures,
                          qint64 budget)
{
    PicturePlan plan;
    plan.files.reserve(products.size());
    for (qsizetype i = 0; i < products.size(); ++i) {
        // Asked at index 0, 256, 512 and so on. A cancelled plan holds fewer entries than there
        // are products, so export_products would not accept it as a finished one.
        if (cancelled && i % 256 == 0 && cancelled()) {
            plan.cancelled = true;
            return plan;
        }
        bool missing = false;
        const QString path = picture_file(products.at(i), missing);
        plan.missing += missing;
        if (path.isEmpty()) {
            plan.files.append(QString());
            continue;
        }
        const qint64 size = QFileInfo(path).size();
        // A picture that does not fit is passed over and the loop goes on, so a smaller one later
        // may still go in. With a budget of 100 and sizes 60, 50 and 30, the first and third are
        // placed, `bytes` ends at 90 and `over_limit` at 1.
        if (plan.placed >= max_pictures || plan.bytes + size > budget) {
            ++plan.over_limit;
            plan.files.append(QString());
            continue;
        }
        plan.files.append(path);
        ++plan.placed;
        plan.bytes += size;
    }
    return plan;
}

ExportOutcome export_products(const QList<Product>& products, const QString& file_path, const Progress& progress,
                              const QString& template_key, const PicturePlan* given_plan,
                              const std::function<bool()>& cancelled)
{
    ExportOutcome outcome;
    // The ERP writer reports no progress of its own, so a single call at the end shows the whole
    // list as done. The outcome keeps its zeros because no pictures are embedded.
    if (!template_key.isEmpty() && template_key != QLatin1String("vnk")) {
        export_erp_template(products, file_path, template_key);
        if (progress)
            progress(int(products.size()), int(products.size()));
        return outcome;
    }
    // A plan whose length differs from the list cannot be matched by index and is replaced by a
    // fresh one. `own` stays empty when the given plan is used, and both live until the export has
    // ended.
    const bool planned = given_plan && given_plan->files.size() == products.size();
    const PicturePlan own = planned ? PicturePlan{} : plan_pictures(products);
    const PicturePlan& plan = planned ? *given_plan : own;
    // Written in one pass: each product's row, then its picture, its bytes straight to the
    // writer's temporary file.
    const qint64 hard_limit = XlsxLimits{}.max_picture_bytes;
    // Bytes really handed to the writer, held against the reader's full limit and not the smaller
    // planning budget. The gap between the two takes up growth from PNG conversion.
    qint64 written = 0;
    ExcelUtils::ExportExtras extras;
    // Data columns start at 2, which leaves column 1 free for the pictures.
    extras.first_column = 2;
    extras.row_height_pt = ROW_HEIGHT_PT;
    extras.cancelled = cancelled;
    // Places the picture of product `i` in the sheet row given. It captures the plan, the counters
    // and the list by reference, so it must not outlive this call.
    extras.after_row = [&](XlsxStreamWriter& out, int row, qsizetype i) {
        const QString path = plan.files.value(i);
        if (path.isEmpty()) {
            const QString name = product_images::main_image(products.at(i));
            bool missing = false;
            // The plan keeps only an empty path, not the reason for it, so the file is looked up
            // again to choose the log text. The comma runs picture_file first and then tests the
            // flag it set. A product that names no picture is not logged.
            if (!name.isEmpty() && (picture_file(products.at(i), missing), missing))
                qCWarning(lcProductExport).noquote() << s("商品图片缺失，导出时留空：%1").arg(name);
            else if (!name.isEmpty())
                qCWarning(lcProductExport).noquote() << s("商品图片超出一个工作簿能放的数量或大小，导出时留空：%1").arg(name);
            return;
        }
        QString error;
        const QByteArray bytes = picture_bytes(path, error);
        if (bytes.isEmpty()) {
            qCWarning(lcProductExport).noquote() << s("商品图片读不了，导出时留空：%1（%2）").arg(path, error);
            ++outcome.unreadable;
            return;
        }
        // Reached when conversion, or a file changed since planning, made the pictures larger than
        // planned. Only this picture is left out; a smaller one further down may still fit.
        if (written + bytes.size() > hard_limit) {
            qCWarning(lcProductExport).noquote() << s("商品图片超出一个工作簿能放的大小，导出时留空：%1").arg(path);
            ++outcome.unreadable;
            return;
        }
        out.add_picture(row, 1, bytes, PICTURE_PX, PICTURE_PX);
        written += bytes.size();
        ++outcome.pictures;
    };
    // The picture column is not among the exported headers, so its title, style and width are set
    // by hand.
    extras.before_save = [](XlsxWorkbook& book, XlsxSheet& sheet) {
        sheet.set_value(1, 1, XlsxValue::text(s("图片")), book.add_style(ExcelUtils::header_cell_style()));
        sheet.set_column_width(1, PICTURE_COLUMN_WIDTH);
    };
    // Rows are passed as a function of the index, so no second list holding the whole formatted
    // table is built here.
    ExcelUtils::export_rows(
        file_path, PRODUCT_EXPORT_HEADERS(), PRODUCT_EXPORT_NAMES(), products.size(),
        [&](qsizetype i) { return format_product(products.at(i)); }, progress, COLUMN_WIDTH_CAP, extras);
    return outcome;
}

// Matches pictures to rows by position alone: the sheet must hold one header row and then the same
// products in the same order.
int attach_product_images(const QString& file_path, const QList<Product>& products, const Progress& progress)
{
    XlsxWorkbook book = XlsxWorkbook::load(file_path);
    XlsxSheet& sheet = book.sheet(book.active_sheet());
    // Cells, styles and widths move one column to the right.
    sheet.insert_columns(1, 1);
    sheet.set_value(1, 1, XlsxValue::text(s("图片")), book.add_style(ExcelUtils::header_cell_style()));
    sheet.set_column_width(1, PICTURE_COLUMN_WIDTH);

    int placed = 0;
    const int total = int(products.size());
    for (int i = 0; i < total; ++i) {
        // Row 1 is the header and rows count from 1, so product 0 sits in row 2.
        const int row = i + 2;
        sheet.set_row_height(row, ROW_HEIGHT_PT);
        bool missing = false;
        const QString path = picture_file(products.at(i), missing);
        if (missing)
            qCWarning(lcProductExport).noquote() << s("商品图片缺失，导出时留空：%1").arg(product_images::main_image(products.at(i)));
        if (path.isEmpty())
            continue;
        QString error;
        const QByteArray bytes = picture_bytes(path, error);
        // One bad picture costs only its own cell. The row height is already set, so the sheet
        // still looks even.
        if (bytes.isEmpty()) {
            qCWarning(lcProductExport).noquote() << s("商品图片读不了，导出时留空：%1（%2）").arg(path, error);
            continue;
        }
        sheet.add_picture(row, 1, bytes, PICTURE_PX, PICTURE_PX);
        ++placed;
        // Reported on every twentieth row, and only when that row got a picture: row 20 reports 19
        // products done, the header not being counted.
        if (progress && row % 20 == 0)
            progress(row - 1, total);
    }
    // The engine never writes over the file it read: the new workbook goes beside it and
    // replaces it in one rename.
    atomic_output(file_path, [&](const QString& temp) { book.save(temp); });
    return placed;
}

// ---- ERP layouts -------------------------------------------------------------------------------

const QMap<QString, QMap<QString, QString>>& COLUMN_FILL()
{
    // The header texts must equal row 1 of the skeleton after trimming, otherwise the column stays
    // blank without an error. Several headers may draw on one field, as both name columns of
    // "wangdian" do; that layout has no entry for stock.
    static const QMap<QString, QMap<QString, QString>> fill = {
        {QStringLiteral("wangdian"),
         {{s("商家编码"), QStringLiteral("model")},
          {s("规格名称"), QStringLiteral("name")},
          {s("货品名称"), QStringLiteral("name")},
          {s("基本单位"), QStringLiteral("unit")},
          {s("重量"), QStringLiteral("weight")},
          {s("批发价"), QStringLiteral("price")},
          {s("成本价"), QStringLiteral("cost_price")},
          {s("图片"), QStringLiteral("image_url")}}},
        {QStringLiteral("jushuitan"),
         {{s("商品编码"), QStringLiteral("model")},
          {s("商品名称"), QStringLiteral("name")},
          {s("单位"), QStringLiteral("unit")},
          {s("重量"), QStringLiteral("weight")},
          {s("市场|吊牌价"), QStringLiteral("price")},
          {s("基本售价"), QStringLiteral("cost_price")},
          {s("虚拟库存数"), QStringLiteral("stock")},
          {s("图片"), QStringLiteral("image_url")}}},
    };
    return fill;
}

// Only builds the path; export_erp_template checks that the file is there. A new layout needs a
// branch here and an entry in COLUMN_FILL under the same key.
QString template_path(const QString& key)
{
    QString file;
    if (key == QLatin1String("wangdian"))
        file = QStringLiteral("wdt_products.xlsx");
    else if (key == QLatin1String("jushuitan"))
        file = QStringLiteral("jushuitan_products.xlsx");
    else
        throw std::invalid_argument((s("未知的导出格式：") + key).toStdString());
    return QDir(get_resource_base_dir()).filePath(QStringLiteral("resources/templates/") + file);
}

QVariant _cell_value(const Product& product, const QString& field, const QString&)
{
    // Tells three cases apart: blank input gives an empty cell, text that is no number is passed
    // on as typed, and a number is rounded. `places` has no effect when `whole` is set.
    const auto number_or_text = [](const QVariant& raw, int places, bool whole) -> QVariant {
        const QString text = value_text(raw);
        if (strip_ws(text).isEmpty())
            return {};
        bool ok = false;
        // A value already held as a double is used directly, without a detour through its printed
        // text.
        const double v = raw.typeId() == QMetaType::Double ? raw.toDouble(&ok) : strip_ws(text).toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return text;
        if (whole)
            return QVariant(qint64(product_import::cut_stock(v)));
        // Prices follow the money rule; weights are kilograms to the gram (ties to even).
        return places == 2 ? round2(v) : round_places(v, places);
    };
    if (field == QLatin1String("price"))
        return number_or_text(product.price, 2, false);
    if (field == QLatin1String("cost_price"))
        return number_or_text(product.cost_price, 2, false);
    if (field == QLatin1String("weight"))
        return number_or_text(product.weight, 3, false);
    if (field == QLatin1String("stock"))
        return number_or_text(product.stock, 0, true);
    QString text;
    if (field == QLatin1String("name"))
        text = product.name;
    else if (field == QLatin1String("model"))
        text = product.model;
    else if (field == QLatin1String("unit"))
        text = product.unit;
    else if (field == QLatin1String("image_url"))
        text = product.image_url;
    // A field not listed above ends here too, with an empty text and so an empty cell.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// Nothing touches `path` until the final save: an unknown key, a missing skeleton or a failed load
// all throw before it.
int export_erp_template(const QList<Product>& products, const QString& path, const QString& key)
{
    const QString skeleton = template_path(key);
    if (!QFileInfo(skeleton).isFile())
        throw UserError(s("找不到商品导出模板：") + skeleton);
    XlsxWorkbook book = XlsxWorkbook::load(skeleton);
    XlsxSheet& sheet = book.sheet(book.active_sheet());
    // Clears whatever the skeleton holds below its header. With max_row() at 5, four rows go,
    // starting from row 2; with only the header there is nothing to delete.
    if (sheet.max_row() > 1)
        sheet.delete_rows(2, sheet.max_row() - 1);
    // value() returns a copy, and binding it to a const reference keeps that copy alive to the end
    // of the function. The key is known by now, since template_path throws for others.
    const QMap<QString, QString>& fill = COLUMN_FILL().value(key);
    // Columns are found by their header once, before the rows, so the skeleton's columns may be
    // reordered freely. Those without an entry in the fill map are left alone.
    QList<std::pair<int, QString>> columns;   // column → field
    for (int c = 1; c <= sheet.max_col(); ++c) {
        const QString header = strip_ws(sheet.value(1, c).to_string());
        if (fill.contains(header))
            columns.append({c, fill.value(header)});
    }
    int row = 2;
    for (const Product& p : products) {
        for (const auto& [col, field] : columns) {
            const QVariant v = _cell_value(p, field, key);
            // An invalid value is not written at all, which keeps an unknown price blank instead
            // of showing it as 0.
            if (v.isValid())
                sheet.set_value(row, col, XlsxValue::from_variant(v));
        }
        ++row;
    }
    atomic_output(path, [&](const QString& temp) { book.save(temp); });
    return int(products.size());
}

int stock_cut_count(const QList<Product>& products, const QString& key)
{
    // The simple layout is ruled out first, so its key is never looked up among the import
    // templates.
    if (key.isEmpty() || key == QLatin1String("vnk") || !product_import::get_template(key).whole_stock)
        return 0;
    // Counted with the same cut_stock that _cell_value writes with, so the number matches what the
    // export does. The comparison is with the stock as round_qty gives it, not with the raw value.
    return int(std::count_if(products.begin(), products.end(), [](const Product& p) {
        return product_import::cut_stock(p.stock) != round_qty(p.stock);
    }));
}

QString format_label(const QString& key)
{
    return product_import::get_template(key).label;
}

// Both keys are set to 0 up front, so a caller finds them even for an empty list. A product adds
// to one count at most, and one in any other cache state to neither.
QMap<QString, int> image_gap_report(const QList<Product>& products)
{
    QMap<QString, int> out{{QStringLiteral("local_only"), 0}, {QStringLiteral("no_image"), 0}};
    for (const Product& p : products) {
        const QString state = product_images::cache_state(p);
        if (state == product_images::LOCAL_ONLY)
            ++out[QStringLiteral("local_only")];
        else if (state == product_images::EMPTY)
            ++out[QStringLiteral("no_image")];
    }
    return out;
}

}  // namespace product_export
