#include "seals/seal_stamp.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/image_guard.h"
#include "pdf/drawing/pdf_canvas.h"
#include "pdf/steps/image_pdf.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/contract.h"
#include "seals/seal_picture.h"
#include "seals/seal_room.h"
#include "text/text_util.h"

namespace seal_stamp {
namespace {

using pdf_steps::StepLog;
using namespace seal_layout;

// One page of overlay: the picture in `box` (PDF points, origin bottom left) on a page of
// `page` points, with an optional caption placed where `ink` shows blank paper.
struct Overlay {
    QSizeF page;
    QRectF box;
    QString text;
    seal_room::PageInk ink{};
};

QImage load_picture(const QString& path)
{
    const image_guard::Decoded decoded = image_guard::load_image(path);
    if (!decoded.ok())
        throw UserError(QStringLiteral("印章图片无法使用：") + decoded.error);
    // Pictures that never went through the upload dialog may carry an opaque white ground: it
    // must not blank the seller's lines under the seal.
    return seal_picture::white_to_transparent(decoded.image);
}

// The technical text of a failure that reaches the user only as a general message goes to the
// log file.
void keep_cause(const std::exception& e, const StepLog& log)
{
    if (!dynamic_cast<const UserError*>(&e))
        log.note(QtWarningMsg, QStringLiteral("盖章步骤出错: ") + error_message(e));
}

// Half-way values go to the even neighbour in the log lines.
QString whole(double v)
{
    return QString::number(qint64(std::nearbyint(v)));
}

// Draws the overlay pages in memory. Each overlay page is at least as large as its target page
// and shares its bottom-left origin, so a point of the overlay lands on the same point of the
// page whatever whole-point rounding the writer applies to its own paper.
QByteArray draw_overlays(const QImage& picture, const QList<Overlay>& pages)
{
    if (pages.isEmpty())
        return {};
    const auto paper_of = [](const Overlay& o) { return QSizeF(std::ceil(o.page.width()), std::ceil(o.page.height())); };
    // The seal picture is compressed once per process however many documents it stamps.
    pdf_canvas::Canvas canvas(paper_of(pages.first()), 72);
    QPainter painter;
    QFont font;
    for (qsizetype k = 0; k < pages.size(); ++k) {
        const Overlay& o = pages[k];
        const QSizeF paper = paper_of(o);
        if (k == 0) {
            if (!painter.begin(&canvas))
                throw std::runtime_error("the overlay writer did not start");
            painter.setRenderHint(QPainter::LosslessImageRendering);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            font = seal_room::caption_font();
        } else if (!canvas.new_page(paper)) {
            throw std::runtime_error("the overlay writer refused a new page");
        }
        // Painter coordinates run down from the top of the overlay paper.
        const double top = paper.height();
        if (!o.text.isEmpty()) {
            painter.setFont(font);
            painter.setPen(Qt::black);
            const QPointF at = seal_room::caption_baseline(o.ink, o.box, seal_room::measure_caption(o.text));
            painter.drawText(QPointF(at.x(), top - at.y()), o.text);
        }
        painter.drawImage(QRectF(o.box.x(), top - o.box.y() - o.box.height(), o.box.width(), o.box.height()),
                          picture);
    }
    if (!painter.end())
        throw std::runtime_error("the overlay writer did not finish");
    return canvas.finish({});
}

// Lays overlay page k over target page pages[k], above the page's own content.
void merge_overlays(QPDF& target, const QList<int>& pages, QPDF& overlay)
{
    std::vector<QPDFPageObjectHelper> overlay_pages = QPDFPageDocumentHelper(overlay).getAllPages();
    std::vector<QPDFPageObjectHelper> target_pages = QPDFPageDocumentHelper(target).getAllPages();
    for (qsizetype k = 0; k < pages.size(); ++k) {
        QPDFObjectHandle form = target.copyForeignObject(overlay_pages.at(size_t(k)).getFormXObjectForPage());
        QPDFPageObjectHelper& page = target_pages.at(size_t(pages[k]));
        // The page's own resources, unshared, so the seal does not appear on other pages.
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page.getObjectHandle().replaceKey("/Resources", resources);
        }
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        int suffix = 0;
        const std::string name = resources.getUniqueResourceName("/VnkSeal", suffix);
        xobjects.replaceKey(name, form);
        // The old content runs in a saved graphics state, so whatever it leaves set cannot move
        // or tint the seal.
        page.addPageContents(target.newStream("q\n"), true);
        page.addPageContents(target.newStream("\nQ\nq " + name + " Do Q\n"), false);
    }
}

// Opens the PDF to stamp: encrypted documents are refused (a stamp would break their
// protection or fail to show).
std::unique_ptr<QPDF> open_for_stamping(const QString& pdf_file)
{
    std::unique_ptr<QPDF> pdf = pdf_steps::open_pdf(pdf_file);
    if (pdf_steps::is_encrypted(*pdf))
        throw UserError(QStringLiteral("PDF文件已加密，无法盖章：%1").arg(pdf_steps::file_name(pdf_file)));
    return pdf;
}

// Stamps the overlays onto `pages` of the opened document and writes it to `output`; in place
// (when output differs from pdf_file only as a working file) it then takes pdf_file's place.
QString stamp_and_write(QPDF& pdf, const QString& pdf_file, const QString& output, bool in_place,
                        const QImage& picture, const QList<int>& pages, const QList<Overlay>& overlays,
                        const StepLog& log)
{
    const QByteArray drawn = draw_overlays(picture, overlays);
    QPDF overlay;
    overlay.setSuppressWarnings(true);
    overlay.processMemoryFile("seal overlay", drawn.constData(), size_t(drawn.size()));
    merge_overlays(pdf, pages, overlay);
    if (in_place)
        return pdf_steps::save_over(pdf, output, pdf_file, log.message);
    pdf_steps::save_pdf(pdf, output);
    return output;
}

}  // namespace

QString resolve_seal_path(const QString& seal_file, const StepLog& log)
{
    if (seal_file.isEmpty())
        return {};
    // A relative value names a file of the seals folder by its last component, whichever
    // separator wrote it (records made on Windows use backslashes).
    const QString name = seal_file.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    const QString path = QDir::isAbsolutePath(seal_file) ? seal_file : QDir(get_seals_dir()).filePath(name);
    if (QFileInfo::exists(path))
        return path;
    log.note(QtWarningMsg, QStringLiteral("印章文件不存在: ") + path);
    return {};
}

QString get_seal_file(const Contract& contract, const StepLog& log)
{
    const QString name = company_field(contract.company, QStringLiteral("seal_image")).toString();
    return name.isEmpty() ? QString() : resolve_seal_path(name, log);
}

QString add_seal_to_pdf(const QString& pdf_file, const QString& image_file, const SealRequest& request,
                        const StepLog& log)
{
    SealPlacement placement;
    if (request.placement) {
        placement = request.placement->normalized();
        if (request.seal_text)
            placement.text = request.seal_text;
    } else {
        placement.position = request.position;
        placement.pages = request.pages.isValid() ? request.pages : QVariant(PAGES_LAST);
        placement.margin_x_pt = placement.margin_y_pt = request.margin_pt.value_or(DEFAULT_MARGIN_PT);
        placement.width_ratio = request.width_ratio.value_or(DEFAULT_WIDTH_RATIO);
        placement.center = request.center;
        placement.text = request.seal_text;
    }
    const bool in_place = !request.output_pdf.has_value();
    const QString output = in_place ? pdf_steps::stem(pdf_file) + QStringLiteral("_temp.pdf") : *request.output_pdf;

    log.say(QStringLiteral("开始向PDF添加印章: ") + pdf_steps::file_name(pdf_file));
    try {
        const QImage picture = load_picture(image_file);
        std::unique_ptr<QPDF> pdf = open_for_stamping(pdf_file);
        std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(*pdf).getAllPages();
        const QList<int> pages = resolve_pages(int(all.size()), placement.pages);
        if (pages.isEmpty()) {
            log.say(QStringLiteral("没有任何一页需要盖章，跳过"));
            return pdf_file;
        }
        QList<Overlay> overlays;
        QStringList lines;
        for (int index : pages) {
            const QSizeF size = pdf_steps::media_size(all.at(size_t(index)));
            const SealBox b = compute_seal_box(size.width(), size.height(), picture.width(), picture.height(), placement);
            const QRectF box(b.x, b.y, b.w, b.h);
            const QString caption = placement.text.value_or(QString());
            // The caption goes where it covers nothing: the page around the seal is looked at
            // only when there is one.
            overlays.append({size, box, caption,
                             caption.isEmpty() ? seal_room::PageInk()
                                               : seal_room::PageInk::of(pdf_file, index,
                                                                        seal_room::caption_area(
                                                                            box, seal_room::measure_caption(caption),
                                                                            size.height()))});
            lines << QStringLiteral("第 %1 页盖章 %2x%3pt @ (%4,%5)")
                         .arg(index + 1)
                         .arg(whole(b.w), whole(b.h), whole(b.x), whole(b.y));
        }
        for (const QString& line : lines)
            log.say(line);
        const QString result = stamp_and_write(*pdf, pdf_file, output, in_place, picture, pages, overlays, log);
        log.say(QStringLiteral("成功向PDF添加印章: ") + pdf_steps::file_name(result));
        return result;
    } catch (const std::exception& e) {
        keep_cause(e, log);
        throw pdf_steps::user_error_for(e, QStringLiteral("盖章失败，PDF文件无法处理"));
    }
}

QString add_gutter_seal_to_pdf(const QString& pdf_file, const QString& image_file,
                               const std::optional<QString>& output_pdf, double width_ratio, double gap_pt,
                               const StepLog& log)
{
    const bool in_place = !output_pdf.has_value();
    const QString output = in_place ? pdf_steps::stem(pdf_file) + QStringLiteral("_temp_gutter.pdf") : *output_pdf;
    log.say(QStringLiteral("开始添加骑缝章: ") + pdf_steps::file_name(pdf_file));
    try {
        const QImage picture = load_picture(image_file);
        // The left half of the seal, cut through its middle; the right edge of the half lies on
        // the page edge side.
        const int half_px = std::max(1, picture.width() / 2);
        const QImage half = picture.copy(0, 0, half_px, picture.height());
        const double aspect = double(picture.height()) / half_px;

        std::unique_ptr<QPDF> pdf = open_for_stamping(pdf_file);
        std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(*pdf).getAllPages();
        QList<int> pages;
        QList<Overlay> overlays;
        for (int i = 0; i < int(all.size()); ++i) {
            const QSizeF size = pdf_steps::media_size(all.at(size_t(i)));
            const double W = size.width();
            const double H = size.height();
            if (!(W > 0) || !(H > 0))
                throw UserError(QStringLiteral("页面尺寸非法: %1x%2").arg(number_text(W), number_text(H)));
            double hw = W * width_ratio / 2.0;
            double hh = hw * aspect;
            if (hh > H) {
                hh = H;
                hw = H / aspect;
            }
            const QPointF at = gutter_position(W, H, hw, hh, i, gap_pt);
            pages << i;
            overlays.append({size, QRectF(at.x(), at.y(), hw, hh), QString()});
        }
        const QString result = stamp_and_write(*pdf, pdf_file, output, in_place, half, pages, overlays, log);
        log.say(QStringLiteral("骑缝章完成：共 %1 页").arg(all.size()));
        return result;
    } catch (const std::exception& e) {
        keep_cause(e, log);
        throw pdf_steps::user_error_for(e, QStringLiteral("骑缝章失败，PDF文件无法处理"));
    }
}

QString apply_seal_and_image(const Contract& contract, const QString& pdf_path, std::optional<bool> want_image,
                             const StepLog& log, FinishReport* report)
{
    FinishReport local;
    FinishReport& out = report ? *report : local;
    out = FinishReport{};
    const bool image = want_image.value_or(contract.convert_to_image_pdf.value_or(false));
    QString working = pdf_path;
    if (contract.add_seal.value_or(false)) {
        out.seal_requested = true;
        const QString seal = get_seal_file(contract, log);
        const SealPlacement placement = placement_from_contract(contract);
        out.gutter_requested = placement.gutter;
        if (seal.isEmpty() || !QFileInfo::exists(seal)) {
            log.say(QStringLiteral("未设置印章或印章文件不存在: %1，按未盖章输出")
                        .arg(seal.isEmpty() ? QStringLiteral("None") : seal));
            // A company without a seal picture is no problem to report; a picture set and gone is.
            const QString named = value_text(company_field(contract.company, QStringLiteral("seal_image")));
            if (!is_blank(named))
                out.problems << QStringLiteral("找不到公司印章图片文件（%1），本次未盖章。").arg(named);
        } else {
            try {
                SealRequest request;
                request.placement = placement;
                working = add_seal_to_pdf(pdf_path, seal, request, log);
                out.seal_applied = true;
            } catch (const std::exception& e) {
                log.say(QStringLiteral("盖章失败，按未盖章输出: ") + error_message(e));
                out.problems << QStringLiteral("盖章失败，本次未盖章：") + error_message(e);
                working = pdf_path;
            }
            if (out.seal_applied && placement.gutter) {
                try {
                    working = add_gutter_seal_to_pdf(working, seal, std::nullopt, placement.width_ratio,
                                                     DEFAULT_GUTTER_GAP_PT, log);
                    out.gutter_applied = true;
                } catch (const std::exception& e) {
                    log.say(QStringLiteral("骑缝章失败，保留正文印章: ") + error_message(e));
                    out.problems << QStringLiteral("骑缝章没有盖上：") + error_message(e);
                }
            }
        }
        if (!out.seal_applied && placement.gutter)
            out.problems << QStringLiteral("未盖公司印章，骑缝章也未加盖。");
    }
    if (image) {
        log.say(QStringLiteral("正在将PDF转换为图片式PDF，确保内容完整..."));
        const QString image_path = image_pdf::convert_pdf_to_image_pdf(working, std::nullopt, 200, 85, log);
        log.say(QStringLiteral("图片式PDF转换完成: ") + pdf_steps::file_name(image_path));
        if (QFileInfo::exists(working) && QFileInfo(working).absoluteFilePath() != QFileInfo(image_path).absoluteFilePath()) {
            try {
                remove_file(working);
                log.say(QStringLiteral("已删除中间PDF文件: ") + pdf_steps::file_name(working));
            } catch (const FileError& e) {
                log.say(QStringLiteral("中间PDF暂时删不掉，先留着: ") + error_message(e));
            }
        }
        working = image_path;
        out.image_made = true;
    }
    return working;
}

}  // namespace seal_stamp
