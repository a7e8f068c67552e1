/*
 * Loads pictures from a file or from memory under a pixel limit: both loaders hand a reader to one
 * decoder, which checks the declared size before decoding and the real size after, and returns
 * either an image or a message in `error`.
 */
#include "base/image_guard.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcImageGuard, "image_guard")

namespace image_guard {
namespace {

Decoded decode(QImageReader& reader, const QString& what, qint64 max_pixels)
{
    Decoded out;
    const QSize size = reader.size();
    if (size.isValid() && !pixels_allowed(size.width(), size.height(), max_pixels)) {
        qCWarning(lcImageGuard) << "picture refused, declared size" << size << what;
        out.error = QStringLiteral("图片尺寸过大（%1 × %2 像素），请换一张较小的图片").arg(size.width()).arg(size.height());
        return out;
    }
    // A format that does not declare its size up front is held to Qt's allocation limit and
    // checked again once decoded.
    if (!reader.read(&out.image)) {
        qCWarning(lcImageGuard) << "picture not readable:" << reader.errorString() << what;
        // Drops whatever a failed read left, so an error comes with a null image.
        out.image = QImage();
        out.error = QStringLiteral("无法读取图片，文件可能已损坏或不是图片");
        return out;
    }
    if (!pixels_allowed(out.image.width(), out.image.height(), max_pixels)) {
        out.image = QImage();
        out.error = QStringLiteral("图片尺寸过大，请换一张较小的图片");
    }
    return out;
}

}  // namespace

bool pixels_allowed(qint64 width, qint64 height, qint64 max_pixels)
{
    // Each side is held to the limit before multiplying, which keeps the product within qint64 for
    // limits up to about 3 billion. With a limit of 100, 20 × 5 passes and 101 × 1 stops at the
    // width.
    return width > 0 && height > 0 && width <= max_pixels && height <= max_pixels &&
           width * height <= max_pixels;
}

Decoded load_image(const QString& path, qint64 max_pixels)
{
    if (!QFileInfo(path).isFile()) {
        Decoded out;
        out.error = QStringLiteral("找不到图片文件：%1").arg(QFileInfo(path).fileName());
        return out;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return decode(reader, path, max_pixels);
}

Decoded load_image_data(const QByteArray& data, qint64 max_pixels)
{
    // QBuffer wants a non-const array; the copy shares the bytes and, declared first, outlives
    // buffer and reader.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return decode(reader, QStringLiteral("(%1 bytes)").arg(data.size()), max_pixels);
}

}  // namespace image_guard
