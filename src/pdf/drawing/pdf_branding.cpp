/*
 * Finds a company's logo file and brand colour from its record and paints the logo onto a page.
 * Both lookups go through field_text, so the stored values are trimmed first. draw_logo builds on
 * logo_file and returns 0.0 at each step that yields nothing, before the painter is touched.
 */
#include "pdf/drawing/pdf_branding.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>

#include "base/image_guard.h"
#include "platform/runtime_paths.h"
#include "records/party.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcPdfBranding, "pdf_branding")

namespace pdf_branding {
namespace {

// A logo is kept at up to this many pixels per inch of its printed size.
constexpr double LOGO_DPI = 300.0;

QString field_text(const QVariant& company, const QString& key)
{
    return strip_ws(value_text(company_field(company, key)));
}

}  // namespace

std::optional<QString> logo_file(const QVariant& company)
{
    const QString stored = field_text(company, QStringLiteral("logo_path"));
    // lastIndexOf gives -1 when a separator is absent, so a bare name is kept whole.
    // "D:\logos\acme.png" becomes "acme.png", and a path ending in a slash leaves an empty name
    // and so no logo.
    QString name = stored.mid(std::max(stored.lastIndexOf(QLatin1Char('/')), stored.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        name = name.mid(2);   // "C:acme.png"
    if (name.isEmpty())
        return std::nullopt;
    try {
        const QString path = QDir(get_logos_dir()).filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    } catch (const std::exception& e) {
        // A failing folder lookup is logged and then counts as no logo, so the document is still
        // drawn.
        qCWarning(lcPdfBranding) << "logos folder not available:" << e.what();
    }
    return std::nullopt;
}

std::optional<QColor> brand_color(const QVariant& company)
{
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    const QString text = field_text(company, QStringLiteral("brand_color"));
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    const QColor color = QColor::fromString(text);
    if (!color.isValid())
        return std::nullopt;
    return color;
}

double draw_logo(QPainter& painter, const QVariant& company, double x, double bottom_y, double max_h, double max_w)
{
    const std::optional<QString> path = logo_file(company);
    if (!path || !painter.isActive())
        return 0.0;
    const image_guard::Decoded picture = image_guard::load_image(*path);
    if (!picture.ok())
        return 0.0;
    const double iw = picture.image.width();
    const double ih = picture.image.height();
    if (iw <= 0 || ih <= 0 || max_w <= 0 || max_h <= 0)
        return 0.0;
    // The tighter limit decides: 400 × 100 pixels in 70 × 24 points gives min(0.24, 0.175) =
    // 0.175, so the logo is drawn 70 × 17.5.
    const double scale = std::min(max_h / ih, max_w / iw);
    const double w = iw * scale;
    const double h = ih * scale;

    QImage image = picture.image;
    // A logo 70 points wide wants ceil(70 / 72 × 300) = 292 pixels, so only pictures wider than
    // 584 are reduced, and then to 292.
    const int wanted = static_cast<int>(std::ceil(w / 72.0 * LOGO_DPI));
    if (image.width() > 2 * wanted)
        image = image.scaledToWidth(wanted, Qt::SmoothTransformation);
    painter.save();
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(x, bottom_y - h, w, h), image);
    painter.restore();
    return w;
}

}  // namespace pdf_branding
