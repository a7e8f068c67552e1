#include "pdf/steps/page_images.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QLoggingCategory>
#include <atomic>
#include <climits>
#include <cmath>

#include "base/errors.h"
#include "base/image_guard.h"
#include "base/stop_request.h"
#include "pdf/steps/image_pdf.h"
#include "pdf/steps/pdf_steps.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"

Q_LOGGING_CATEGORY(lcPageImages, "page_images")

namespace page_images {
namespace {

std::atomic<qint64> g_max_pixels_for_tests{0};

// The widest side the painter and the encoders take.
constexpr int MAX_SIDE = 32767;

QString reason_of(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("File access error");
    case QPdfDocument::Error::InvalidFileFormat:
        return QStringLiteral("Data format error");
    case QPdfDocument::Error::IncorrectPassword:
        return QStringLiteral("Incorrect password error");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("Unsupported security scheme error");
    default:
        return QStringLiteral("Unknown error");
    }
}

QByteArray encode(const QImage& picture, const QString& fmt, QString& why)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The encoder follows the extension, with its own default quality and compression.
    QImageWriter writer(&buffer, fmt.toLower().toLatin1());
    if (!writer.write(picture)) {
        why = writer.errorString();
        return {};
    }
    return bytes;
}

}  // namespace

qint64 max_pixels()
{
    const qint64 forced = g_max_pixels_for_tests.load();
    return forced > 0 ? forced : image_guard::MAX_PIXELS;
}

void set_max_pixels_for_tests(qint64 pixels)
{
    g_max_pixels_for_tests = pixels;
}

QString page_file_name(const QString& pdf_path, int page_number, const QString& fmt)
{
    return pdf_steps::stem(pdf_steps::file_name(pdf_path)) + QStringLiteral("_第") + QString::number(page_number)
           + QStringLiteral("页.") + fmt;
}

QSize page_pixels(const QSizeF& points, int dpi)
{
    const double scale = double(dpi) / 72.0;
    // Whole pixels as far as they go; anything beyond is refused by the cap anyway.
    auto side = [](double v) { return v > 0 ? qint64(std::min(std::ceil(v), 1e12)) : qint64(0); };
    const qint64 w = side(points.width() * scale);
    const qint64 h = side(points.height() * scale);
    return QSize(int(std::min<qint64>(w, INT_MAX)), int(std::min<qint64>(h, INT_MAX)));
}

int progress_percent(int done, int total)
{
    // Division first, then the factor, in double precision: 29 of 100 gives 28.
    return total > 0 ? static_cast<int>(double(done) / double(total) * 100.0) : 100;
}

QString load_error_text(QPdfDocument::Error error)
{
    return QStringLiteral("Failed to load document (PDFium: %1).").arg(reason_of(error));
}

QImage render_page(QPdfDocument& document, int index, int dpi)
{
    const QSizeF points = document.pagePointSize(index);
    const QSize pixels = page_pixels(points, dpi);
    if (pixels.isEmpty())
        throw UserError(QStringLiteral("Failed to load page."));
    if (pixels.width() > MAX_SIDE || pixels.height() > MAX_SIDE
        || !image_guard::pixels_allowed(pixels.width(), pixels.height(), max_pixels())) {
        qCWarning(lcPageImages) << "page" << index + 1 << "refused:" << points << "pt," << pixels << "px";
        throw UserError(QStringLiteral("第%1页尺寸过大（%2 × %3 像素），无法转换为图片")
                            .arg(index + 1)
                            .arg(pixels.width())
                            .arg(pixels.height()));
    }
    const QImage picture = image_pdf::render_page_on_white(document, index, pixels);
    // A null picture is a page the renderer could not draw or memory it could not get.
    if (picture.isNull() || picture.size() != pixels)
        throw UserError(QStringLiteral("Failed to load page."));
    return picture;
}

void convert(const QString& pdf_path, const QString& output_dir, const QString& fmt, int dpi,
             const std::function<void(int)>& progress)
{
    try {
        make_dirs(output_dir);
        QPdfDocument document;
        const QPdfDocument::Error opened = document.load(pdf_path);
        if (opened != QPdfDocument::Error::None)
            throw UserError(load_error_text(opened));
        const int total = document.pageCount();
        const QDir out(output_dir);
        for (int i = 0; i < total; ++i) {
            // A thread asked to stop (the window closing) ends here, between two pages.
            stop_request::check();
            QImage picture = render_page(document, i, dpi);
            QString why;
            const QByteArray bytes = encode(picture, fmt, why);
            picture = QImage();   // the next page never meets this one in memory
            const QString target = out.filePath(page_file_name(pdf_path, i + 1, fmt));
            if (bytes.isEmpty()) {
                qCWarning(lcPageImages) << "encoding failed:" << target << why;
                throw UserError(QStringLiteral("图片编码失败：%1").arg(pdf_steps::file_name(target)));
            }
            // A folder of thousands of pictures is not scanned for leftovers on every page.
            atomic_write_bytes(target, bytes, Leftovers::Keep);
            if (progress)
                progress(progress_percent(i + 1, total));
        }
    } catch (const FileError& e) {
        qCWarning(lcPageImages) << "file error:" << e.what();
        // The user chose the folder, not the hidden temporary file a picture is written to
        // first: the message names the folder.
        throw UserError(file_error_text(FileError(e.error_number(), QStringLiteral("write"), output_dir)));
    }
}

}  // namespace page_images
