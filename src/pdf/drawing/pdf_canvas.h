#pragma once
#include <QByteArray>
#include <QPaintDevice>
#include <QSizeF>
#include <QString>
#include <memory>

class QPaintEngine;

// A PDF drawn with QPainter and written straight into memory: the program's own documents (sales
// bills, statements, purchase orders, contracts and quotations) are drawn on it. Pages have the
// exact size asked for; lines, frames and shapes are vector paths; text is drawn in subsets of the
// fonts it is set in, embedded as TrueType, and its text layer carries every character drawn
// (a character the font lacks is drawn as the outline of the face the font machinery falls back
// to, over invisible text of that character); pictures go in losslessly with their transparency.
// What is the same in every document is prepared once per process: a font's tables and glyph
// outlines are read once, and a picture drawn again (a logo, a seal) is compressed once.
//
//   pdf_canvas::Canvas canvas(QSizeF(595.28, 841.89), 72);
//   QPainter painter(&canvas);
//   painter.drawText(QPointF(60, 100), QStringLiteral("购销合同"));
//   painter.end();
//   const QByteArray pdf = canvas.finish({.title = QStringLiteral("购销合同")});
//
// Text is measured as on any device of the same resolution (QFontMetricsF, QTextLayout on the
// canvas), and glyphs stand where QPainter puts them.
namespace pdf_canvas {

struct Info {
    QString title{};
    QString author{};    // no /Author when empty
    QString creator{};   // written as it is, an empty text included
};

class Canvas : public QPaintDevice {
public:
    // Pages of `page_pt` points, drawn in device units of 1/`dpi` inch from the top-left corner of
    // a page whose top edge stands `top_pt` points above the page's bottom edge (default: the
    // page height; a document laid out for a page rounded to whole points keeps its own).
    Canvas(QSizeF page_pt, int dpi, double top_pt = -1);
    ~Canvas() override;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Ends the current page and starts the next one, of the same size or of `page_pt` points (its
    // top edge the painter's y = 0); false when no painter is active.
    bool new_page();
    bool new_page(QSizeF page_pt);
    // The finished file, once the painter has ended. Raises std::logic_error while painting or
    // when called twice.
    QByteArray finish(const Info& info);

    QPaintEngine* paintEngine() const override;

    struct Impl;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace pdf_canvas
