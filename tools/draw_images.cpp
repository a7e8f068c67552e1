// Draws the program's picture files into a resources folder:
//   icon_512.png, icon_256.png, icon.png (64 px) and icon.ico (16-256 px) from tools/app_icon.svg;
//   icons/check_on.png and icons/radio_on.png (marks on the brand-coloured 18 px indicator);
//   icons/arrow_{down,up}_on{light,dark}.png (10 x 6 chevrons of combo and spin boxes).
// Each small picture also gets an @2x twin for high-density screens.
// Run:  cmake --build build --target redraw_images   (writes into resources/ of the source tree)
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <functional>

namespace {

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Draws `paint` in an 18-unit (or w x h unit) space at scale 1 and 2 and saves both files.
bool save_pair(const QString& base, int w, int h, const std::function<void(QPainter&)>& paint)
{
    for (int scale : {1, 2}) {
        QImage image = blank(w * scale, h * scale);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.scale(scale, scale);
        paint(p);
        p.end();
        const QString name = scale == 1 ? base + QStringLiteral(".png") : base + QStringLiteral("@2x.png");
        if (!image.save(name))
            return false;
    }
    return true;
}

QPen stroke(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QImage render_svg(QSvgRenderer& svg, int side)
{
    QImage image = blank(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    svg.render(&p, QRectF(0, 0, side, side));
    return image;
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An .ico holding one PNG-compressed entry per size.
bool save_ico(const QString& path, const QList<QImage>& images)
{
    QByteArray out;
    auto u16 = [&out](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    QList<QByteArray> pngs;
    for (const QImage& image : images)
        pngs.append(png_bytes(image));
    u16(0);
    u16(1);
    u16(quint16(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int side = images[i].width();
        out.append(char(side >= 256 ? 0 : side)).append(char(side >= 256 ? 0 : side));
        out.append(char(0)).append(char(0));
        u16(1);
        u16(32);
        u32(quint32(pngs[i].size()));
        u32(offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray& png : pngs)
        out.append(png);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: draw_images <app_icon.svg> <resources folder>\n");
        return 2;
    }
    const QString svg_path = QString::fromLocal8Bit(argv[1]);
    const QString res = QString::fromLocal8Bit(argv[2]);
    const QString icons = res + QStringLiteral("/icons/");
    bool ok = true;

    QSvgRenderer svg(svg_path);
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    ok &= render_svg(svg, 512).save(res + QStringLiteral("/icon_512.png"));
    ok &= render_svg(svg, 256).save(res + QStringLiteral("/icon_256.png"));
    ok &= render_svg(svg, 64).save(res + QStringLiteral("/icon.png"));
    ok &= save_ico(res + QStringLiteral("/icon.ico"),
                   {render_svg(svg, 16), render_svg(svg, 32), render_svg(svg, 48), render_svg(svg, 256)});

    // White marks drawn for the 18 px indicator filled with the brand colour.
    ok &= save_pair(icons + QStringLiteral("check_on"), 18, 18, [](QPainter& p) {
        p.setPen(stroke(Qt::white, 2.0));
        QPainterPath tick;
        tick.moveTo(4.6, 9.4);
        tick.lineTo(7.6, 12.4);
        tick.lineTo(13.4, 6.2);
        p.drawPath(tick);
    });
    ok &= save_pair(icons + QStringLiteral("radio_on"), 18, 18, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(9, 9), 3.6, 3.6);
    });
    // Chevrons in the secondary text colour of the background they sit on.
    const QColor on_light(QStringLiteral("#5C6675"));
    const QColor on_dark(QStringLiteral("#9AA4B2"));
    for (const auto& [suffix, color] : {std::pair{QStringLiteral("light"), on_light},
                                        std::pair{QStringLiteral("dark"), on_dark}}) {
        const QColor c = color;
        ok &= save_pair(icons + QStringLiteral("arrow_down_on") + suffix, 10, 6, [c](QPainter& p) {
            p.setPen(stroke(c, 1.6));
            p.drawPolyline(QPolygonF({QPointF(1.3, 1.3), QPointF(5, 4.8), QPointF(8.7, 1.3)}));
        });
        ok &= save_pair(icons + QStringLiteral("arrow_up_on") + suffix, 10, 6, [c](QPainter& p) {
            p.setPen(stroke(c, 1.6));
            p.drawPolyline(QPolygonF({QPointF(1.3, 4.7), QPointF(5, 1.2), QPointF(8.7, 4.7)}));
        });
    }
    if (!ok) {
        std::fprintf(stderr, "could not write every picture\n");
        return 1;
    }
    return 0;
}
