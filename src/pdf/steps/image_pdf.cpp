/*
 * Rebuilds a PDF page by page as pictures. For each page, one_pass asks render_size for a pixel
 * size within the cap, render_page_on_white for an opaque picture and jpeg_of for its compressed
 * bytes, which add_picture_page appends to a QPDF document held in memory. That document is saved
 * once, after the last page, and the size of the saved file decides whether one_pass calls itself
 * with smaller settings. Failures inside the pass are logged and leave as the user-facing error
 * built by pdf_steps.
 */
#include "pdf/steps/image_pdf.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <cmath>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include "base/image_guard.h"
#include "base/stop_request.h"

namespace image_pdf {
namespace {

constexpr int PAGE_W = 595;
constexpr int PAGE_H = 842;
// Below this resolution a page too large for the pixel cap is refused instead of rendered.
constexpr double LOWEST_CAPPED_DPI = 72.0;

// Content stream numbers must be plain decimals, as PDF has no exponent notation; this gives at
// most four decimal places.
std::string num(double v)
{
    return QUtil::double_to_string(v, 4);
}

// The picture size of a page at `dpi`, brought down for a page whose picture would pass the
// pixel cap (a poster-sized page, or a hostile file claiming a huge page).
QSize render_size(const QSizeF& points, double dpi, int page_number)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(points.width() > 0) || !(points.height() > 0))
        throw UserError(QStringLiteral("PDF第%1页没有可用的页面尺寸").arg(page_number));
    // Rounds each side up to a whole pixel: 595 × 842 pt at 200 dpi gives 1653 × 2339.
    auto at = [&](double d) {
        return QSize(int(std::ceil(points.width() * d / 72.0)), int(std::ceil(points.height() * d / 72.0)));
    };
    // Counted in double, because the product for a huge page would overflow an int.
    const double pixels = points.width() * dpi / 72.0 * points.height() * dpi / 72.0;
    if (pixels <= double(image_guard::MAX_PIXELS))
        return at(dpi);
    // Both sides shrink with the resolution, so the pixel count falls with its square: a page at
    // four times the cap goes from 200 to 100 dpi, one at sixteen times would need 50 and is
    // refused below.
    const double reduced = std::floor(dpi * std::sqrt(double(image_guard::MAX_PIXELS) / pixels));
    const QSize size = at(reduced);
    // The size is checked again because rounding the sides up can lift the reduced picture back
    // over the cap.
    if (reduced < LOWEST_CAPPED_DPI || !image_guard::pixels_allowed(size.width(), size.height()))
        throw UserError(QStringLiteral("PDF第%1页尺寸过大（%2 × %3 pt），无法转换为图片")
                            .arg(page_number)
                            .arg(qRound(points.width()))
                            .arg(qRound(points.height())));
    return size;
}

QByteArray jpeg_of(const QImage& picture, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(picture))
        throw std::runtime_error("JPEG encoding failed: " + writer.errorString().toStdString());
    return bytes;
}

// One A4 page showing the JPEG at (x, y) from the bottom-left corner, dw × dh points.
void add_picture_page(QPDF& out, const QByteArray& jpeg, const QSize& pixels, double x, double y, double dw,
                      double dh)
{
    QPDFObjectHandle image = out.newStream();
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(pixels.width()));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(pixels.height()));
    // The colour space and bit depth must match the JPEG data, which comes from an RGB32 picture.
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // The bytes are already JPEG, so the stream just names DCTDecode as its filter; the conversion
    // to std::string keeps embedded zero bytes.
    image.replaceStreamData(jpeg.toStdString(), QPDFObjectHandle::newName("/DCTDecode"),
                            QPDFObjectHandle::newNull());

    // An image is painted into a 1 × 1 unit square, so the matrix both stretches it to dw × dh and
    // moves its lower-left corner to (x, y).
    const std::string content =
        "q " + num(dw) + " 0 0 " + num(dh) + " " + num(x) + " " + num(y) + " cm /Im0 Do Q\n";
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(0, 0, PAGE_W, PAGE_H)));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", out.newStream(content));
    // The false argument appends the page at the end, which keeps the source order.
    QPDFPageDocumentHelper(out).addPage(QPDFPageObjectHelper(out.makeIndirectObject(page)), false);
}

QString one_pass(const QString& pdf_file, const std::optional<QString>& output_pdf, int dpi, int quality,
                 bool apply_minimums, const pdf_steps::StepLog& log)
{
    const QString stem = pdf_steps::stem(pdf_file);
    // Absolute paths are compared so that a relative and a full spelling of the same file count as
    // in place.
    const bool in_place = output_pdf && QFileInfo(*output_pdf).absoluteFilePath() == QFileInfo(pdf_file).absoluteFilePath();
    // In place the new document goes straight over the source; the working name only ever holds
    // a result that could not take the source's place.
    QString output = !output_pdf ? stem + QStringLiteral("_image.pdf") : in_place ? pdf_file : *output_pdf;
    const QString fallback = in_place ? stem + QStringLiteral("_temp_image.pdf") : output + QStringLiteral(".tmp");
    log.say(QStringLiteral("开始将PDF转换为图片式PDF: ") + pdf_steps::file_name(pdf_file));
    try {
        // The retry passes false here; otherwise its 120 dpi and quality 70 would be raised back
        // to 200 and 80.
        const int render_dpi = apply_minimums ? std::max(dpi, MIN_DPI) : dpi;
        const int jpeg_quality = apply_minimums ? std::max(quality, MIN_QUALITY) : quality;

        QPDF out;
        out.emptyPDF();
        {
            // This block ends before the save, so the source is closed by the time its file may
            // have to be replaced; Windows can refuse to replace an open file.
            QPdfDocument source;
            const QPdfDocument::Error opened = source.load(pdf_file);
            if (opened != QPdfDocument::Error::None) {
                if (opened == QPdfDocument::Error::IncorrectPassword ||
                    opened == QPdfDocument::Error::UnsupportedSecurityScheme)
                    throw UserError(QStringLiteral("PDF文件已加密，无法转换为图片式PDF"));
                if (opened == QPdfDocument::Error::FileNotFound)
                    throw UserError(QStringLiteral("找不到PDF文件：%1").arg(pdf_steps::file_name(pdf_file)));
                throw UserError(QStringLiteral("无法读取PDF文件，文件可能已损坏：%1").arg(pdf_steps::file_name(pdf_file)));
            }
            for (int i = 0; i < source.pageCount(); ++i) {
                // A thread asked to stop (the window closing) ends here, between two pages.
                stop_request::check();
                log.say(QStringLiteral("处理第%1页，DPI: %2").arg(i + 1).arg(render_dpi));
                const QSize size = render_size(source.pagePointSize(i), render_dpi, i + 1);
                const QImage page = render_page_on_white(source, i, size);   // JPEG pages need white paper
                if (page.isNull())
                    throw UserError(QStringLiteral("PDF第%1页无法渲染").arg(i + 1));
                const double pw = page.width();
                const double ph = page.height();
                // The tighter side sets the scale, so the proportions hold. An A4 picture of 1653
                // × 2339 pixels gets min(0.35995, 0.35998) × 0.95, about 0.34195, and is drawn
                // 565.25 pt wide with side margins of 14.875 pt.
                const double s = std::min(PAGE_W / pw, PAGE_H / ph) * FILL_SHARE;
                const double dw = pw * s;
                const double dh = ph * s;
                const double x = std::max((PAGE_W - dw) / 2, 0.0);
                const double y_top = std::max((PAGE_H - dh) / 2, 0.0);
                // y_top is measured from the top edge while PDF coordinates start at the bottom,
                // hence the conversion.
                add_picture_page(out, jpeg_of(page, jpeg_quality), page.size(), x, PAGE_H - y_top - dh, dw, dh);
            }
            source.close();
        }

        // The returned path replaces output because the result may have landed at the fallback.
        output = pdf_steps::save_over(out, fallback, output, log.message);

        const qint64 bytes = QFileInfo(output).size();
        // Tests the requested values, not the raised ones: a request for 120 dpi is rendered at
        // 200 yet keeps its large result. The retry asks for exactly RETRY_DPI, which fails this
        // test, so there is no third pass.
        if (bytes > SIZE_LIMIT_BYTES && dpi > RETRY_DPI && quality > 50) {
            const double mb = double(bytes) / 1048576.0;
            log.say(QStringLiteral("文件大小超过2MB (%1MB)，尝试进一步压缩...").arg(mb, 0, 'f', 2));
            return one_pass(pdf_file, output, RETRY_DPI, RETRY_QUALITY, false, log);
        }
        log.say(QStringLiteral("成功将PDF转换为图片式PDF: ") + pdf_steps::file_name(output));
        return output;
    } catch (const std::exception& e) {
        log.say(QStringLiteral("将PDF转换为图片式PDF时出错: ") + error_message(e));
        throw pdf_steps::user_error_for(e, QStringLiteral("无法生成图片式PDF"));
    }
}

}  // namespace

QImage render_page_on_white(QPdfDocument& document, int page, const QSize& pixels, const QRect& part)
{
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    if (!part.isNull()) {
        // The scaled size is that of the whole page and the clip picks a region of it: with pixels
        // 1653 × 2339 and a part of 300 × 400, the result is 300 × 400 at unchanged scale.
        options.setScaledSize(pixels);
        options.setScaledClipRect(part);
    }
    const QImage rendered = document.render(page, part.isNull() ? pixels : part.size(), options);
    if (rendered.isNull())
        return {};
    QImage paper(rendered.size(), QImage::Format_RGB32);
    if (paper.isNull())   // no memory for the picture: the caller reports the page as not drawn
        return {};
    // A new QImage has undefined contents, and JPEG has no transparency, so the white must be laid
    // down before the page is drawn over it.
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, rendered);
    return paper;
}

QString convert_pdf_to_image_pdf(const QString& pdf_file, const std::optional<QString>& output_pdf, int dpi,
                                 int quality, const pdf_steps::StepLog& log)
{
    return one_pass(pdf_file, output_pdf, dpi, quality, true, log);
}

}  // namespace image_pdf
