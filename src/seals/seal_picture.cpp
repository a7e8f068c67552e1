/*
 * Turns an uploaded seal picture into a square with transparent surroundings, plus a verdict on
 * how well it will sit over text. process drives the run: if removal is asked for, keyout
 * estimates the edge colour on a reduced copy, locates the seal there and cleans a cut-out of the
 * source. transparent_ratio and white_residue then judge the result, while normalize crops and
 * centres it. No state survives between calls; what links the steps is the ARGB32 format, which
 * pixel rows must have before they are read as QRgb. white_to_transparent is a separate conversion
 * that process does not use.
 */
#include "seals/seal_picture.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace seal_picture {
namespace {

constexpr int SAMPLE = 120;
constexpr int SAMPLE_TRANSPARENT_BELOW = 250;
constexpr int SAMPLE_OPAQUE_FROM = 200;
constexpr int NEAR_WHITE_ABOVE = 244;
constexpr int EDGE_ALPHA_FROM = 32;
constexpr int EDGE_BAND_DIVISOR = 60;
// Decides how faint a pixel may be and still count as seal. After a knock-out, a pixel at colour
// distance 19 gets alpha 6 and is ignored, while one at distance 20 gets alpha 12 and extends the
// bounds.
constexpr int CONTENT_ALPHA_FROM = 8;
constexpr double MARGIN_SHARE = 0.03;
constexpr double FULL_COVERAGE = 0.8;
constexpr int MIN_REGION = 2;

// Must come before any access through row: the cast there is valid only for 32-bit pixels, and
// plain ARGB32 keeps the colour bytes independent of alpha.
QImage working(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The measuring sample: fitted into 120 × 120 with its aspect kept (small pictures enlarged),
// nearest-neighbour, in the working format.
QImage sample_of(const QImage& image)
{
    if (image.isNull())
        return {};
    // Nearest-neighbour copies existing pixels instead of blending them, so the thresholds are
    // tested against alpha and colour values that occur in the picture.
    return working(image.scaled(SAMPLE, SAMPLE, Qt::KeepAspectRatio, Qt::FastTransformation));
}

const QRgb* row(const QImage& image, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y));
}

// Bounds of the pixels with alpha from CONTENT_ALPHA_FROM in a picture in the working format.
std::optional<Bounds> content_bounds(const QImage& image)
{
    // The bounds start inverted, so the first matching pixel sets all four sides; a right side
    // still at -1 afterwards means that no pixel matched.
    int left = image.width();
    int top = image.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = row(image, y);
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) >= CONTENT_ALPHA_FROM) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return std::nullopt;
    return Bounds{left, top, right, bottom};
}

// Nearest whole number, a half going to the even neighbour.
int nearest(double v)
{
    return int(std::nearbyint(v));
}

// Sorts the caller's vector in place and needs at least one value. With an even count the mean of
// the two middle values is cut to a whole number: 10 and 13 give 11.
int median(std::vector<int>& values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n % 2 == 1)
        return values[n / 2];
    return int(std::trunc((values[n / 2 - 1] + values[n / 2]) / 2.0));
}

}  // namespace

double transparent_ratio(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return 0.0;
    const QImage sample = sample_of(image);
    const qint64 total = qint64(sample.width()) * sample.height();
    // An empty sample would otherwise lead to a division by zero below.
    if (total <= 0)
        return 0.0;
    qint64 transparent = 0;
    for (int y = 0; y < sample.height(); ++y) {
        const QRgb* line = row(sample, y);
        for (int x = 0; x < sample.width(); ++x)
            transparent += qAlpha(line[x]) < SAMPLE_TRANSPARENT_BELOW;
    }
    return double(transparent) / double(total);
}

double white_residue(const QImage& image)
{
    const QImage sample = sample_of(image);
    qint64 opaque = 0;
    qint64 white = 0;
    for (int y = 0; y < sample.height(); ++y) {
        const QRgb* line = row(sample, y);
        for (int x = 0; x < sample.width(); ++x) {
            const QRgb p = line[x];
            // Translucent pixels stay out of both counts, so the result is a share of the solid
            // area and not of the whole picture.
            if (qAlpha(p) < SAMPLE_OPAQUE_FROM)
                continue;
            ++opaque;
            white += std::min({qRed(p), qGreen(p), qBlue(p)}) > NEAR_WHITE_ABOVE;
        }
    }
    return opaque == 0 ? 0.0 : double(white) / double(opaque);
}

std::optional<QColor> estimate_background(const QImage& image_in)
{
    const QImage image = working(image_in);
    const int w = image.width();
    const int h = image.height();
    if (w <= 0 || h <= 0)
        return std::nullopt;
    // A 600 × 400 picture gives bands of 400 / 60 = 6 pixels; below 60 pixels the division yields
    // 0, and the lower limit of 1 still leaves an edge to read.
    const int band = std::max(1, std::min(w, h) / EDGE_BAND_DIVISOR);
    std::vector<int> reds, greens, blues;
    auto collect = [&](int x, int y) {
        const QRgb p = row(image, y)[x];
        if (qAlpha(p) < EDGE_ALPHA_FROM)
            return;
        reds.push_back(qRed(p));
        greens.push_back(qGreen(p));
        blues.push_back(qBlue(p));
    };
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < band; ++y) {
            collect(x, y);
            collect(x, h - 1 - y);
        }
    }
    // The side bands run over the full height, so the corner pixels are collected a second time
    // and weigh double in the median.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < band; ++x) {
            collect(x, y);
            collect(w - 1 - x, y);
        }
    }
    // The three channel vectors grow together, so testing one covers all of them; median must not
    // be given an empty vector.
    if (reds.empty())
        return std::nullopt;
    return QColor(median(reds), median(greens), median(blues));
}

std::pair<QImage, int> knock_out(const QImage& image, const QColor& bg)
{
    QImage out = working(image);
    // A picture already in ARGB32 shares its pixels with the converted one; the copy must own its
    // data before the rows are overwritten.
    out.detach();
    const int span = KEYOUT_HIGH - KEYOUT_LOW;
    const int br = bg.red();
    const int bgg = bg.green();
    const int bb = bg.blue();
    int kept = 0;
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // The distance is the largest difference in a single channel, so a strong change in
            // one channel is enough to keep a pixel. Against a background of 240, 240, 240 the
            // colour 200, 30, 40 is at distance 210 and stays.
            const int d = std::max({std::abs(qRed(p) - br), std::abs(qGreen(p) - bgg), std::abs(qBlue(p) - bb)});
            int a = 0;
            if (d >= KEYOUT_HIGH) {
                a = 255;
                ++kept;
            } else if (d > KEYOUT_LOW) {
                // Linear ramp between the two limits: distance 38 gives 255 × 20 / 40 = 127.5, cut
                // to 127. It keeps soft seal edges from turning jagged.
                a = int(std::trunc(255.0 * (d - KEYOUT_LOW) / span));
            }
            const int alpha = std::min(qAlpha(p), a);
            line[x] = (p & 0x00FFFFFFu) | (QRgb(alpha) << 24);
        }
    }
    return {out, kept};
}

std::optional<Bounds> opaque_bounds(const QImage& image)
{
    return content_bounds(working(image));
}

QImage resize_max(const QImage& image, int limit)
{
    const int longer = std::max(image.width(), image.height());
    if (longer <= limit)
        return image;
    const double k = double(limit) / longer;
    // Both sides use the same factor, so 3000 × 2000 with limit 600 becomes 600 × 400. The minimum
    // of 1 keeps a very thin picture from losing its shorter side.
    return image.scaled(std::max(1, nearest(image.width() * k)), std::max(1, nearest(image.height() * k)),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The early exits hand back the source itself, and the caller tells them apart by the other
// fields: no background means transparent edges, a background with a kept count of 0 means that no
// usable seal region was found.
Keyout keyout(const QImage& image)
{
    const int W = image.width();
    const int H = image.height();
    const QImage reduced = working(resize_max(image, KEYOUT_WORK));
    const std::optional<QColor> bg = estimate_background(reduced);
    if (!bg)
        return {image, std::nullopt, 0};
    const auto first = knock_out(reduced, *bg).first;
    const std::optional<Bounds> b = content_bounds(first);
    if (!b)
        return {image, bg, 0};

    // The seal's region in the full picture (right and bottom exclusive).
    const double sx = double(W) / reduced.width();
    const double sy = double(H) / reduced.height();
    // Adding 1 to the inclusive right and bottom before scaling covers the whole last pixel. With
    // a source 3000 wide reduced to 600, columns 100 to 201 become 500 to 1010; the margin of 15
    // then widens this to 485 to 1025.
    int left = std::max(0, int(std::trunc(b->left * sx)));
    int top = std::max(0, int(std::trunc(b->top * sy)));
    int right = std::min(W, int(std::trunc((b->right + 1) * sx)));
    int bottom = std::min(H, int(std::trunc((b->bottom + 1) * sy)));
    const int px = std::max(1, int(std::trunc((right - left) * MARGIN_SHARE)));
    const int py = std::max(1, int(std::trunc((bottom - top) * MARGIN_SHARE)));
    left = std::max(0, left - px);
    top = std::max(0, top - py);
    right = std::min(W, right + px);
    bottom = std::min(H, bottom + py);
    if (right - left < MIN_REGION || bottom - top < MIN_REGION)
        return {image, bg, 0};

    // The cut comes from the source and not from the reduced copy, so a small seal on a large
    // photo keeps more detail in the second pass. The background colour measured on the whole
    // picture is used again.
    const QImage region = working(resize_max(image.copy(left, top, right - left, bottom - top), KEYOUT_WORK));
    const auto [cleaned, kept] = knock_out(region, *bg);
    return {cleaned, bg, kept};
}

QImage crop_margin(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image;
    const QImage sample = sample_of(image);
    if (sample.isNull())
        return image;
    const std::optional<Bounds> b = content_bounds(sample);
    if (!b)
        return image;
    const int W = image.width();
    const int H = image.height();
    const double sx = double(W) / sample.width();
    const double sy = double(H) / sample.height();
    int x0 = int(std::trunc(b->left * sx));
    int y0 = int(std::trunc(b->top * sy));
    int x1 = int(std::trunc((b->right + 1) * sx));
    int y1 = int(std::trunc((b->bottom + 1) * sy));
    const int width = x1 - x0;
    const int height = y1 - y0;
    if (width <= 0 || height <= 0)
        return image;
    // Both sides must reach the share: in a 1000 × 1000 picture, content of 850 × 700 is still
    // cropped, while 850 × 820 is left alone.
    if (width >= FULL_COVERAGE * W && height >= FULL_COVERAGE * H)
        return image;   // the narrow blank ring of a normal seal picture is part of its design
    const int px = std::max(1, int(std::trunc(width * MARGIN_SHARE)));
    const int py = std::max(1, int(std::trunc(height * MARGIN_SHARE)));
    x0 = std::max(0, x0 - px);
    y0 = std::max(0, y0 - py);
    x1 = std::min(W, x1 + px);
    y1 = std::min(H, y1 + py);
    return image.copy(x0, y0, x1 - x0, y1 - y0);
}

QImage white_to_transparent(const QImage& image)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            const int ink = 255 - std::min({qRed(p), qGreen(p), qBlue(p)});
            // Pure white has no ink, and the division by ink below would fail on it.
            if (ink == 0) {
                line[x] = qRgba(255, 255, 255, 0);
                continue;
            }
            // c = 255 - (255 - c') * a  →  c' = 255 - (255 - c) / a, with a = ink / 255.
            const auto channel = [ink](int c) { return 255 - ((255 - c) * 255 + ink / 2) / ink; };
            // No channel's distance from white exceeds ink, so the results stay within 0..255.
            // Pink 255, 128, 128 has ink 127 and becomes pure red with alpha 127; the added halves
            // round to the nearest value.
            line[x] = qRgba(channel(qRed(p)), channel(qGreen(p)), channel(qBlue(p)), (qAlpha(p) * ink + 127) / 255);
        }
    }
    return out;
}

QImage normalize(const QImage& image)
{
    QImage p = crop_margin(image);
    const int w = p.width();
    const int h = p.height();
    if (w != SEAL_CANVAS || h != SEAL_CANVAS) {
        // Smaller pictures are enlarged too. A 400 × 200 picture becomes 300 × 150 and is drawn 75
        // pixels down, leaving equal transparent strips above and below.
        const QSize target = w >= h ? QSize(SEAL_CANVAS, std::max(1, nearest(double(h) * SEAL_CANVAS / w)))
                                    : QSize(std::max(1, nearest(double(w) * SEAL_CANVAS / h)), SEAL_CANVAS);
        p = p.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QImage canvas(SEAL_CANVAS, SEAL_CANVAS, QImage::Format_ARGB32);
    // A newly created QImage has undefined pixels, so the area around the seal must be cleared
    // before drawing.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage((SEAL_CANVAS - p.width()) / 2, (SEAL_CANVAS - p.height()) / 2, p);
    painter.end();
    return canvas;
}

// For display only: 0.125 shows as 12%, and 0.049 shows as 5% although process, comparing the
// unrounded share, still treats it as below the 5 % limit.
QString percent_text(double share)
{
    return QStringLiteral("%1%").arg(qint64(std::nearbyint(share * 100)));
}

QString color_name(const QColor& color)
{
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

Processing process(const QImage& source, bool remove_background)
{
    Processing out;
    QImage picture = source;
    QString note;
    bool edges_transparent = false;
    if (remove_background) {
        const Keyout k = keyout(source);
        // Without a background there is nothing to remove: the source goes on to the same checks,
        // and the flag only changes the wording of a residue warning.
        if (!k.background) {
            edges_transparent = true;
        } else if (k.kept < KEYOUT_MIN_PIXELS) {
            out.status = QStringLiteral("✗ 去底失败：整张图颜色接近（只分出 %1 个像素），分不出印章与背景。"
                                        "请手动抠图后上传，或取消勾选直接使用原图")
                             .arg(k.kept);
            out.kind = KIND_BAD;
            out.preview = source;
            // Leaves before normalized is set; this is the one path that returns without a picture
            // to store.
            return out;
        } else {
            picture = k.image;
            note = QStringLiteral("✓ 已自动去除背景（原底色 %1）").arg(color_name(*k.background));
        }
    }

    // Measured before normalize, whose cropping and transparent padding would change the shares.
    const double transparent = transparent_ratio(picture);
    const double residue = white_residue(picture);
    // Set ahead of the verdict, so the warnings below, and even the bad verdict for an opaque
    // background, still carry a picture to store.
    out.normalized = normalize(picture);
    out.preview = picture;
    if (transparent >= TRANSPARENT_RATIO) {
        if (residue > WHITE_RESIDUE) {
            out.status = edges_transparent
                             ? QStringLiteral("! 四边已是透明，自动去底无从下手；但中间仍有 %1 白色块，盖上去会遮住文字，请手动抠掉")
                                   .arg(percent_text(residue))
                             : (note.isEmpty() ? QStringLiteral("! 检测到透明背景") : note) +
                                   QStringLiteral("，但仍有 %1 白色底没去干净：盖上去会遮住文字，建议勾选「自动去除背景」或手动抠掉")
                                       .arg(percent_text(residue));
            out.kind = KIND_WARN;
        } else {
            out.status = !note.isEmpty() ? note
                                         : QStringLiteral("✓ 检测到透明背景（透明区域 %1）").arg(percent_text(transparent));
            out.kind = KIND_OK;
        }
    } else {
        out.status = QStringLiteral("! 背景不透明（透明区域 %1）：盖到合同上会遮住文字。勾选「自动去除背景」可自动处理")
                         .arg(percent_text(transparent));
        // A note exists only after a removal that kept enough pixels, so a picture still opaque
        // after that is a warning and not a bad result.
        out.kind = note.isEmpty() ? KIND_BAD : KIND_WARN;
    }
    return out;
}

}  // namespace seal_picture
