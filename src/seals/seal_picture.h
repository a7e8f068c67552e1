#pragma once
#include <QColor>
#include <QImage>
#include <QString>
#include <optional>
#include <utility>

// The picture work behind the seal upload: a chosen seal picture is measured (how much of it is
// transparent, how much of the rest is near-white), optionally cleaned of a plain background,
// cropped of large empty margins and normalised to a transparent square of SEAL_CANVAS pixels,
// the format every stamped seal has.
//
//   const auto picture = image_guard::load_image(path);          // decoded under the pixel cap
//   const seal_picture::Processing p = seal_picture::process(picture.image, keyout_ticked);
//   status_label->setText(p.status);   // p.normalized is the picture to store, none: no saving
//
// Measures work on a sample fitted into 120 × 120 pixels and the knock-out on copies of at most
// KEYOUT_WORK pixels a side, so even a large phone photo is handled at once. Every function
// leaves the picture it is given unchanged. Pictures are 32-bit ARGB, not premultiplied.
namespace seal_picture {

inline constexpr int SEAL_CANVAS = 300;
inline constexpr double TRANSPARENT_RATIO = 0.05;   // from this share on a picture is transparent
inline constexpr int KEYOUT_LOW = 18;    // colour distance up to which a pixel is erased
inline constexpr int KEYOUT_HIGH = 58;   // colour distance from which a pixel stays opaque
inline constexpr int KEYOUT_WORK = 600;
inline constexpr int KEYOUT_MIN_PIXELS = 200;
inline constexpr double WHITE_RESIDUE = 0.15;

inline const QString KIND_OK = QStringLiteral("ok");
inline const QString KIND_WARN = QStringLiteral("warn");
inline const QString KIND_BAD = QStringLiteral("bad");

// Share of pixels with alpha below 250 in the 120-pixel sample; 0 for a picture without alpha
// channel or whose sample is empty.
double transparent_ratio(const QImage& image);
// Share of near-white pixels (every channel at least 245) among the opaque ones (alpha from
// 200) of the 120-pixel sample; 0 without opaque pixels.
double white_residue(const QImage& image);

// Inclusive pixel bounds.
struct Bounds {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Bounds&) const = default;
};

struct Keyout {
    QImage image;                      // the cleaned seal region, or the source unchanged
    std::optional<QColor> background;  // none: the edges are transparent
    int kept = 0;                      // pixels far from the background in the last pass
};
// Two-pass background removal: the background colour is read from the edges of a copy of at
// most KEYOUT_WORK pixels; a first knock-out there finds the seal; that region (plus 3 %) is cut
// from the full picture, reduced to KEYOUT_WORK and cleaned again.
Keyout keyout(const QImage& image);
// The per-channel median of the edge pixels with alpha from 32 (edge bands of 1/60 of the
// shorter side, at least 1 pixel); none when every edge pixel is transparent.
std::optional<QColor> estimate_background(const QImage& image);
// Erases the pixels near `bg`: alpha 0 up to distance KEYOUT_LOW, unchanged from KEYOUT_HIGH
// (counted as kept), graded in between; a pixel never becomes more opaque. Colour bytes stay.
std::pair<QImage, int> knock_out(const QImage& image, const QColor& bg);
// Bounds of the pixels with alpha from 8; none when there is none.
std::optional<Bounds> opaque_bounds(const QImage& image);
// The picture itself when its longer side is within `limit`, else a smooth reduction to it.
QImage resize_max(const QImage& image, int limit);
// The picture without large empty margins, scaled so its longer side is SEAL_CANVAS and centred
// on a transparent SEAL_CANVAS square.
QImage normalize(const QImage& image);
// A cut-out of the content plus a 3 % margin, unless the picture has no alpha channel, no
// content, or content covering at least 80 % of both its width and height.
QImage crop_margin(const QImage& image);

// The picture as ink on paper: every pixel keeps the look it has over white while white itself
// becomes transparent (alpha = the strongest channel's distance from white, the colour the one
// that gives the same mix over white), so text under a seal from any source stays readable.
// Pure red stays opaque, white vanishes, a pink edge turns into translucent red; alpha already
// in the picture is kept and multiplied in. Returns ARGB32 (not premultiplied).
QImage white_to_transparent(const QImage& image);

// What one processing run decides for the upload dialog.
struct Processing {
    std::optional<QImage> normalized;   // the picture to store; none when saving is refused
    QString status;                     // the transparency verdict shown to the user
    QString kind;                       // KIND_OK, KIND_WARN or KIND_BAD
    QImage preview;                     // what the preview shows (the cleaned or the source picture)
};
// Runs the checks on `source`, with the background removal when `remove_background` is set.
// Saving is refused only when a removal was asked for and cannot tell seal from background.
Processing process(const QImage& source, bool remove_background);

// "5%" for 0.05: the share as a whole percentage, a half going to the even neighbour.
QString percent_text(double share);
// "#F4F1EA": red, green and blue as two upper-case hexadecimal digits each.
QString color_name(const QColor& color);

}  // namespace seal_picture
