#pragma once
// The product picture store: the folder "data/images/products" of the data folder, holding each
// product's picture under a random name and, beside it, a small PNG thumbnail for lists and
// exports. The backup mirrors the same folder (product_image_dir(base)).
//
//   const QString name = image_utils::save_product_image(chosen_file);   // "3f2a…c1.jpg"
//   product.image = name;
//   QPixmap thumb(image_utils::get_product_thumb_path(name));
//
// Picture names come from product records, which a restore or a hand-edited database can
// change: a name with a folder separator or ".." is never joined to the folder (the paths are
// empty then, and nothing is read or deleted through it).
#include <QByteArray>
#include <QImage>
#include <QString>

#include "base/errors.h"

namespace image_utils {

// Where the pictures lie below a data folder.
inline constexpr const char* PRODUCT_IMAGE_SUBDIR = "data/images/products";
// Thumbnails fit into this square (pixels).
inline constexpr int THUMB_SIZE = 120;

// The picture folder of the data folder `base` (not created).
QString product_image_dir(const QString& base);
// The picture folder of the program's data folder, created when missing.
QString product_image_dir();

// True for a plain file name that may be joined to the picture folder: not empty, no "/", "\",
// no ".." and no drive letter.
bool is_safe_image_name(const QString& name);

// Copies `path` into the store under a new random name (the source's extension in lower case
// when it is one of .jpeg .jpg .png .webp .bmp, else .png), keeping its timestamps, and writes
// its thumbnail "<stem>_thumb.png". Returns the new name. A failed copy raises UserError; a
// failed thumbnail only logs "商品缩略图生成失败 …" and keeps the copy. The picture itself is
// not checked (see validate_image_file).
QString save_product_image(const QString& path);
// Stores a downloaded picture: `body` as it came, already decoded under the pixel cap into
// `picture`. The stored name's suffix follows the content, never the link: JPEG, PNG, WEBP and
// BMP keep their bytes under ".jpg", ".png", ".webp", ".bmp"; any other format (GIF, TIFF, …)
// is stored as the PNG of the decoded picture. Returns the new name; raises UserError like
// save_product_image.
QString save_downloaded_image(const QByteArray& body, const QImage& picture);
// The thumbnail path of a stored picture name ("" for an unsafe name); existence not checked.
QString get_product_thumb_path(const QString& name);
// The full-size picture path of a stored picture name ("" for an unsafe name).
QString get_product_image_path(const QString& name);
// Removes a stored picture and its thumbnail (an unsafe or empty name removes nothing).
void remove_product_image(const QString& name);

// Checks a picture the user picked: exists, one of JPG/PNG/WEBP/BMP, at most 1 MB, readable,
// square, at least 500 × 500. The failure message is Chinese.
Result validate_image_file(const QString& path);

}  // namespace image_utils
