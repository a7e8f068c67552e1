#pragma once
// Product workbooks out: the simple layout (the seven catalogue columns and the picture link,
// with each product's thumbnail in a first column "图片") and the product templates of two ERP
// systems, filled by header from a blank skeleton in resources/templates.
//
//   product_export::export_products(shown, path, progress, "vnk");
//   const auto gaps = product_export::image_gap_report(shown);   // before an ERP export
//
// Every layout is written beside the target and renamed into place, so a failed export never
// leaves a half-written workbook at the path.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

#include "records/product.h"
#include "xlsx/xlsx_stream_writer.h"

namespace product_export {

using Progress = std::function<void(int done, int total)>;

inline constexpr int PICTURE_PX = 56;
inline constexpr double ROW_HEIGHT_PT = 46;
inline constexpr double PICTURE_COLUMN_WIDTH = 11;
inline constexpr int COLUMN_WIDTH_CAP = 60;

const QStringList& PRODUCT_HEADERS();
const QStringList& PRODUCT_HEADER_NAMES();
const QStringList& PRODUCT_EXPORT_HEADERS();
const QStringList& PRODUCT_EXPORT_NAMES();

// The simple layout's row values: name, model, unit, price, weight, cost_price as text or
// numbers as they are held, stock as a number, then the link.
QVariantList format_product(const Product& product);

// What the simple layout's picture column takes, worked out before the export writes anything
// (stats of every picture file: a worker's work on a large catalogue): per product the file its
// cell shows (the thumbnail, else the full picture; empty when none), and what stays out: the
// pictures named whose files are missing, and those a workbook cannot take (more than
// XlsxStreamWriter::MAX_PICTURES of them, or more bytes than the reader takes back).
struct PicturePlan {
    QStringList files;
    int placed = 0;
    int missing = 0;
    int over_limit = 0;
    qint64 bytes = 0;   // of the files placed
    bool cancelled = false;
};
// The picture bytes a workbook of the simple layout holds at most: what the program's reader
// takes back, less a margin for pictures converted to PNG on the way.
qint64 picture_budget();
// `cancelled` (may be empty) is asked every few hundred products; a true answer returns a plan
// marked cancelled. `max_pictures` and `budget` bound what goes in.
PicturePlan plan_pictures(const QList<Product>& products, const std::function<bool()>& cancelled = {},
                          int max_pictures = XlsxStreamWriter::MAX_PICTURES, qint64 budget = picture_budget());

// How an export went: the pictures placed, and those that stayed out while it was written (a
// file that could not be read as a picture; one that no longer fit).
struct ExportOutcome {
    int pictures = 0;
    int unreadable = 0;
};
// "vnk" or "": the simple layout, written in one pass with its pictures (memory stays flat);
// any other key goes to the ERP writer. `plan` is the picture plan of `products` worked out
// beforehand (made here when absent); `cancelled` is asked before every row: a true answer
// raises ExcelUtils::ExportCancelled and writes nothing.
ExportOutcome export_products(const QList<Product>& products, const QString& file_path, const Progress& progress = {},
                              const QString& template_key = QStringLiteral("vnk"), const PicturePlan* plan = nullptr,
                              const std::function<bool()>& cancelled = {});

// A picture column put in front of a product sheet written without one: every product row 46 pt
// high, the thumbnail (else the full picture) at 56 × 56. Returns the pictures placed. Raises
// when the workbook cannot be opened or saved; the file then stays as it was. (The export writes
// its pictures in its one pass; this reads the whole sheet into memory.)
int attach_product_images(const QString& file_path, const QList<Product>& products, const Progress& progress = {});

// ---- the ERP layouts
// header → field, per ERP key.
const QMap<QString, QMap<QString, QString>>& COLUMN_FILL();
// The skeleton of a key under resources/templates; std::invalid_argument "未知的导出格式：…".
QString template_path(const QString& key);
// A field's cell value: prices rounded to cents, weight to 3 decimals, stock cut to a whole
// number (product_import::cut_stock); an empty value gives an invalid QVariant (an empty cell,
// never 0).
QVariant _cell_value(const Product& product, const QString& field, const QString& key);
// Writes the products under the skeleton's header row; returns the rows written. Raises
// std::invalid_argument for an unknown key and a UserError "找不到商品导出模板：…" when the
// skeleton is missing; nothing is written then.
int export_erp_template(const QList<Product>& products, const QString& path, const QString& key);
// The products whose stock has a fraction that the layout `key` cuts off (the 聚水潭 layout
// keeps whole stock only); 0 for the other layouts.
int stock_cut_count(const QList<Product>& products, const QString& key);
// The display name of an ERP format: the label of the import scheme with the same key.
QString format_label(const QString& key);
// Counts under "local_only" (a picture only on this computer) and "no_image".
QMap<QString, int> image_gap_report(const QList<Product>& products);

}  // namespace product_export
