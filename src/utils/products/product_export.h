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

#include "models/product.h"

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

// "vnk" or "": the simple layout; any other key goes to the ERP writer.
void export_products(const QList<Product>& products, const QString& file_path, const Progress& progress = {},
                     const QString& template_key = QStringLiteral("vnk"));

// Second step of the simple layout: a picture column in front, every product row 46 pt high,
// the thumbnail (else the full picture) at 56 × 56. Returns the pictures placed. Raises when
// the workbook cannot be opened or saved; the file then stays as it was.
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
