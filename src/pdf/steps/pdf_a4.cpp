#include "pdf/steps/pdf_a4.h"

#include <QLoggingCategory>
#include <cmath>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include "text/text_util.h"

namespace pdf_a4 {
namespace {

std::string num(double v)
{
    return QUtil::double_to_string(v, 6);
}

bool is_a4(double w, double h)
{
    return std::fabs(w - A4_WIDTH_PT) <= A4_TOLERANCE_PT && std::fabs(h - A4_HEIGHT_PT) <= A4_TOLERANCE_PT;
}

// Draws the page's content through [s 0 0 s tx ty]; the page boxes stay as they are.
void transform_content(QPDF& pdf, QPDFPageObjectHelper& page, double s, double tx, double ty)
{
    const std::string cm = "q " + num(s) + " 0 0 " + num(s) + " " + num(tx) + " " + num(ty) + " cm\n";
    page.addPageContents(pdf.newStream(cm), true);
    page.addPageContents(pdf.newStream("\nQ\n"), false);
}

// Writes the normalised document over `output`; `fallback` holds it when output cannot be
// replaced.
QString normalise(const QString& pdf_file, const QString& output, const QString& fallback,
                  const pdf_steps::StepLog& log)
{
    const std::unique_ptr<QPDF> source = pdf_steps::open_pdf(pdf_file);
    QPDFPageDocumentHelper source_pages(*source);
    // Attributes inherited from the page tree become the page's own before it moves.
    source_pages.pushInheritedAttributesToPage();

    QPDF target;
    target.emptyPDF();
    QPDFPageDocumentHelper target_pages(target);
    for (QPDFPageObjectHelper& page : source_pages.getAllPages()) {
        const QSizeF size = pdf_steps::media_size(page);
        const QPointF origin = pdf_steps::media_origin(page);
        const double w = size.width();
        const double h = size.height();
        if (!(w > 0) || !(h > 0))
            throw UserError(QStringLiteral("页面尺寸非法: %1x%2").arg(number_text(w), number_text(h)));
        QPDFObjectHandle dict = page.getObjectHandle();
        if (!is_a4(w, h)) {
            log.note(QtInfoMsg, QStringLiteral("页面尺寸不是A4，正在调整: %1x%2 -> %3x%4")
                                    .arg(number_text(w), number_text(h))
                                    .arg(A4_WIDTH_PT)
                                    .arg(A4_HEIGHT_PT));
            const double s = std::min(A4_WIDTH_PT / w, A4_HEIGHT_PT / h);
            // The paper's own corner is moved to the origin before the page is centred.
            const double tx = (A4_WIDTH_PT - w * s) / 2 - origin.x() * s;
            const double ty = (A4_HEIGHT_PT - h * s) / 2 - origin.y() * s;
            transform_content(*source, page, s, tx, ty);
            // The crop, trim, bleed and art boxes describe the old paper: without them the
            // viewer shows the whole A4 page instead of clipping the scaled content.
            for (const char* key : {"/CropBox", "/TrimBox", "/BleedBox", "/ArtBox"})
                dict.removeKey(key);
        } else if (origin.x() != 0 || origin.y() != 0) {
            transform_content(*source, page, 1.0, -origin.x(), -origin.y());
        }
        dict.replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle(
                                         QPDFObjectHandle::Rectangle(0, 0, A4_WIDTH_PT, A4_HEIGHT_PT)));
        target_pages.addPage(page, false);
    }

    // The pages keep whatever features their version allowed.
    return pdf_steps::save_over(target, fallback, output, log.message, source->getPDFVersion());
}

}  // namespace

QString ensure_a4_size_pdf(const QString& pdf_file, const std::optional<QString>& output_pdf,
                           const pdf_steps::StepLog& log)
{
    // In place the document goes straight over the given PDF; the working name only ever holds
    // a result that could not take the given PDF's place.
    const bool replace_given = !output_pdf.has_value();
    const QString output = replace_given ? pdf_file : *output_pdf;
    const QString fallback = replace_given ? pdf_steps::stem(pdf_file) + QStringLiteral("_temp_a4.pdf")
                                           : output + QStringLiteral(".tmp");
    log.note(QtInfoMsg, QStringLiteral("开始调整PDF为A4尺寸: ") + pdf_file);
    try {
        const QString result = normalise(pdf_file, output, fallback, log);
        log.note(QtInfoMsg, QStringLiteral("成功调整PDF为A4尺寸: ") + result);
        return result;
    } catch (const std::exception& e) {
        log.note(QtCriticalMsg, QStringLiteral("调整PDF为A4尺寸时出错: ") + error_message(e));
        throw pdf_steps::user_error_for(e, QStringLiteral("无法把PDF调整为A4尺寸，文件可能已损坏"));
    }
}

}  // namespace pdf_a4
