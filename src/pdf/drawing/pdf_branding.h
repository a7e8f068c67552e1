#pragma once
#include <QColor>
#include <QString>
#include <QVariant>
#include <optional>

class QPainter;

// A seller company's logo and brand colour on the documents the program draws itself (contracts
// and quotations, sales bills), read and drawn in one place so that every kind of paper shows a
// company the same way. Nothing here fails: a missing or broken logo and a malformed colour give
// a document without them.
//
//   doc.title_color = pdf_branding::brand_color(company);
//   const double w = pdf_branding::draw_logo(painter, company, x, head_bottom);
//
// `company` is what Contract::company holds: a Company record, its mapping, or null.
namespace pdf_branding {

// The logo file of the company: the final file-name component of its `logo_path` (folders and a
// drive letter stored with it are dropped, so a moved data folder keeps working and nothing
// points outside it) looked up in the logos folder; none when not set or no such regular file.
std::optional<QString> logo_file(const QVariant& company);

// The company's `brand_color` when it is exactly "#" and six hexadecimal digits (white space
// around it ignored, either letter case); none otherwise.
std::optional<QColor> brand_color(const QVariant& company);

// Draws the logo fitted into max_w × max_h points (enlarged or reduced, aspect kept), its
// lower-left corner at (x, bottom_y) in the painter's coordinates (y grows downward, so the logo
// extends upward from bottom_y). The picture is decoded under the pixel cap, drawn losslessly
// with its transparency, and reduced beforehand when it holds far more pixels than the printed
// size can show. Returns the width drawn in points, 0.0 when nothing was drawn.
double draw_logo(QPainter& painter, const QVariant& company, double x, double bottom_y,
                 double max_h = 24.0, double max_w = 70.0);

}  // namespace pdf_branding
