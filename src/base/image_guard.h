#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

// Pictures that come from outside (seals, logos, product pictures, pages of a PDF to rasterise)
// are decoded only after their declared size was checked, so a small file that unpacks into a
// huge bitmap is refused with a clear message instead of exhausting memory.
//
//   const auto picture = image_guard::load_image(path);
//   if (!picture.ok()) return Result::failure(picture.error);
namespace image_guard {

// 40 million pixels: a 6000 × 6000 photograph passes, with about 160 MB as 32-bit pixels.
inline constexpr qint64 MAX_PIXELS = 40'000'000;

struct Decoded {
    QImage image;
    QString error;   // Chinese, for the user; empty on success
    bool ok() const { return error.isEmpty() && !image.isNull(); }
};

// True when width × height stays within `max_pixels` (and both are positive).
bool pixels_allowed(qint64 width, qint64 height, qint64 max_pixels = MAX_PIXELS);
// Decodes a picture file or picture bytes under the pixel cap. A file that cannot be read, a
// format nobody understands and a size over the cap each give an error text.
Decoded load_image(const QString& path, qint64 max_pixels = MAX_PIXELS);
Decoded load_image_data(const QByteArray& data, qint64 max_pixels = MAX_PIXELS);

}  // namespace image_guard
