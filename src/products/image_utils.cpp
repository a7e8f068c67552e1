/*
 * Stores product pictures in one folder under the data folder, each under a random name with a PNG
 * thumbnail beside it. The two save functions return only the file name; the path and removal
 * functions work everything else out from that name, so the "_thumb.png" pattern must stay the
 * same in all of them. A picture that cannot be stored raises UserError, while a failed thumbnail
 * is only logged. validate_image_file is a separate check of a picked file, which the save
 * functions do not call.
 */
#include "products/image_utils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QUuid>

#include "base/image_guard.h"
#include "platform/runtime_paths.h"

Q_LOGGING_CATEGORY(lcImageUtils, "image_utils")

namespace image_utils {

namespace {

const QStringList KEPT_SUFFIXES = {QStringLiteral(".jpeg"), QStringLiteral(".jpg"), QStringLiteral(".png"),
                                   QStringLiteral(".webp"), QStringLiteral(".bmp")};
constexpr qint64 MAX_PICK_BYTES = 1024 * 1024;
constexpr int MIN_PICK_SIDE = 500;

// Lower-cased and with its dot: "photo.JPG" gives ".jpg". A dot in first place does not count, so
// a file called ".png" has no suffix.
QString suffix_of(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

QString stem_of(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The thumbnail of a decoded picture: RGBA, shrunk to fit THUMB_SIZE, as PNG.
bool save_thumbnail(const QImage& picture, const QString& target)
{
    // RGBA keeps transparency through the scaling and into the PNG. Pictures that already fit are
    // not enlarged.
    QImage thumb = picture.convertToFormat(QImage::Format_RGBA8888);
    if (thumb.width() > THUMB_SIZE || thumb.height() > THUMB_SIZE)
        thumb = thumb.scaled(THUMB_SIZE, THUMB_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return thumb.save(target, "PNG");
}

void write_thumbnail(const QString& source, const QString& target)
{
    const image_guard::Decoded picture = image_guard::load_image(source);
    QString error = picture.error;
    if (picture.ok()) {
        if (save_thumbnail(picture.image, target))
            return;
        error = QStringLiteral("cannot write %1").arg(target);
    }
    // Clears away a thumbnail that was only partly written. The failure goes no further than the
    // log, so the stored picture stays valid without its thumbnail.
    QFile::remove(target);
    qCWarning(lcImageUtils).noquote() << QStringLiteral("商品缩略图生成失败 %1: %2").arg(source, error);
}

}  // namespace

QString product_image_dir(const QString& base)
{
    return QDir(base).filePath(QString::fromLatin1(PRODUCT_IMAGE_SUBDIR));
}

// Creates the folder on each call, so the path functions below also create it although they only
// ask for a path. get_writable_base_dir may raise DataDirError here.
QString product_image_dir()
{
    const QString dir = product_image_dir(get_writable_base_dir());
    QDir().mkpath(dir);
    return dir;
}

// Accepts a bare file name only, so that joining it to the picture folder cannot lead outside it.
// Separators of both systems, the colon of a drive letter and the null character are refused; the
// ".." test also turns down a name such as "a..png".
bool is_safe_image_name(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QStringLiteral("..")) || name.contains(QLatin1Char(':')) || name.contains(QChar(0)))
        return false;
    return true;
}

QString save_product_image(const QString& path)
{
    const QString dir = product_image_dir();
    QString suffix = suffix_of(path);
    if (!KEPT_SUFFIXES.contains(suffix))
        suffix = QStringLiteral(".png");
    // The random stem lets two pictures with the same original name live side by side. QFile::copy
    // does not overwrite an existing file, so a clash would end in the error below.
    const QString stem = QUuid::createUuid().toString(QUuid::Id128);
    const QString name = stem + suffix;
    const QString target = QDir(dir).filePath(name);
    QFile source(path);
    if (!source.copy(target))
        throw UserError(QStringLiteral("保存商品图片失败：%1").arg(source.errorString()));
    // The copy keeps the source's times, as a file manager's copy does.
    QFile copy(target);
    // setFileTime needs an open file. When the copy cannot be opened, it simply keeps its new
    // times and the save goes on.
    if (copy.open(QIODevice::ReadWrite)) {
        const QFileInfo info(path);
        copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        copy.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
    write_thumbnail(target, QDir(dir).filePath(stem + QStringLiteral("_thumb.png")));
    return name;
}

QString save_downloaded_image(const QByteArray& body, const QImage& picture)
{
    static const QHash<QByteArray, QString> kept = {{"jpeg", QStringLiteral(".jpg")},
                                                    {"png", QStringLiteral(".png")},
                                                    {"webp", QStringLiteral(".webp")},
                                                    {"bmp", QStringLiteral(".bmp")}};
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    // The type is read from the bytes themselves, so neither a name nor an address plays a part.
    // Qt's format names are lower case, as the keys of `kept` are.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    QString suffix = kept.value(format);
    QByteArray bytes = body;
    // A format outside the table, GIF for example, is stored as a PNG made from the decoded
    // picture; the four kept formats are written byte for byte as received.
    if (suffix.isEmpty()) {
        bytes.clear();
        QBuffer png(&bytes);
        png.open(QIODevice::WriteOnly);
        if (picture.isNull() || !picture.save(&png, "PNG"))
            throw UserError(QStringLiteral("保存商品图片失败：图片无法转换"));
        suffix = QStringLiteral(".png");
    }
    // Written straight into the store, the thumbnail made from the picture already decoded.
    const QString dir = product_image_dir();
    const QString stem = QUuid::createUuid().toString(QUuid::Id128);
    const QString name = stem + suffix;
    QFile target(QDir(dir).filePath(name));
    // flush is part of the test because write may only fill a buffer: a full disk can show up as
    // late as here.
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() || !target.flush()) {
        // The reason is taken before close and remove, which can reset the file's error text.
        const QString why = target.errorString();
        target.close();
        target.remove();
        throw UserError(QStringLiteral("保存商品图片失败：%1").arg(why));
    }
    target.close();
    const QString thumb = QDir(dir).filePath(stem + QStringLiteral("_thumb.png"));
    // The picture is already stored at this point, so a null `picture` or a failed write costs
    // only the thumbnail and the name is still returned.
    if (picture.isNull() || !save_thumbnail(picture, thumb)) {
        QFile::remove(thumb);
        qCWarning(lcImageUtils).noquote() << QStringLiteral("商品缩略图生成失败 %1: %2").arg(name, QStringLiteral("cannot write"));
    }
    return name;
}

// "ab12.jpg" leads to "ab12_thumb.png", whatever the picture's own suffix. A refused name gives an
// empty string; otherwise the path comes back without a check that the file exists.
QString get_product_thumb_path(const QString& name)
{
    if (!is_safe_image_name(name))
        return {};
    return QDir(product_image_dir()).filePath(stem_of(name) + QStringLiteral("_thumb.png"));
}

QString get_product_image_path(const QString& name)
{
    if (!is_safe_image_name(name))
        return {};
    return QDir(product_image_dir()).filePath(name);
}

void remove_product_image(const QString& name)
{
    if (!is_safe_image_name(name))
        return;
    // Results are ignored, so a file that is already gone is no error and the thumbnail is tried
    // even when the picture could not be removed.
    QFile::remove(get_product_image_path(name));
    QFile::remove(get_product_thumb_path(name));
}

// The checks run from cheap to costly and the first failure decides the message: existence,
// suffix, byte size, then the picture's header.
Result validate_image_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return Result::failure(QStringLiteral("文件不存在"));
    static const QStringList allowed = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                        QStringLiteral(".webp"), QStringLiteral(".bmp")};
    if (!allowed.contains(suffix_of(path)))
        return Result::failure(QStringLiteral("不支持的图片格式，仅支持: JPG、PNG、WEBP、BMP"));
    const qint64 size = info.size();
    if (size < 0)
        return Result::failure(QStringLiteral("无法读取文件信息"));
    // The limit itself passes: 1048576 bytes are accepted, 1048577 are not.
    if (size > MAX_PICK_BYTES)
        return Result::failure(QStringLiteral("图片大小不能超过 1MB"));
    QImageReader reader(path);
    // size() asks for the dimensions without decoding the pixels, so a picture with too many of
    // them is turned down before any are loaded.
    const QSize dims = reader.size();
    if (!dims.isValid() || !image_guard::pixels_allowed(dims.width(), dims.height()) || !reader.canRead())
        return Result::failure(QStringLiteral("无法读取图片，请确认是有效的图片文件"));
    if (dims.width() != dims.height())
        return Result::failure(QStringLiteral("图片必须为正方形（当前 %1x%2）").arg(dims.width()).arg(dims.height()));
    // Width stands for both sides, since the picture is known to be square here. 600x400 already
    // failed above on its shape, 400x400 fails here and 500x500 passes.
    if (dims.width() < MIN_PICK_SIDE)
        return Result::failure(QStringLiteral("图片尺寸不能小于 500x500（当前 %1x%2）").arg(dims.width()).arg(dims.height()));
    return Result::success();
}

}  // namespace image_utils
