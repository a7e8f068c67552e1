// Draws the seal picture of the sample company: a red round seal, 300 x 300 pixels on a
// transparent background, the company name set along the upper arc and a star in the middle.
// Built on demand (target make_sample_seal); its output is kept in resources/seals.
//   make_sample_seal <output.png> [font family]
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>

namespace {

constexpr int SIZE = 300;
const QColor SEAL_RED(0xD4, 0x1E, 0x24);

void draw_star(QPainter& p, QPointF centre, double outer, double inner)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? outer : inner;
        const double a = qDegreesToRadians(-90.0 + i * 36.0);
        const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    p.fillPath(path, SEAL_RED);
}

// Sets `text` along an arc of `radius` around `centre`, centred at the top, each character
// upright towards the centre.
void draw_arc_text(QPainter& p, QPointF centre, double radius, double span_degrees, const QString& text)
{
    const int n = static_cast<int>(text.size());
    const double step = n > 1 ? span_degrees / (n - 1) : 0.0;
    const double start = -90.0 - span_degrees / 2.0;
    const QFontMetricsF fm(p.font());
    for (int i = 0; i < n; ++i) {
        const double angle = start + i * step;
        p.save();
        p.translate(centre);
        p.rotate(angle + 90.0);
        p.translate(0, -radius);
        const QString ch = text.mid(i, 1);
        const double w = fm.horizontalAdvance(ch);
        p.drawText(QPointF(-w / 2.0, fm.ascent() * 0.5), ch);
        p.restore();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_sample_seal <output.png> [font family]\n");
        return 2;
    }
    const QString family = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("WenQuanYi Micro Hei");

    QImage image(SIZE, SIZE, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPointF centre(SIZE / 2.0, SIZE / 2.0);

    QPen ring(SEAL_RED);
    ring.setWidthF(9.0);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 140.0, 140.0);

    draw_star(p, centre, 46.0, 18.0);

    QFont font(family);
    font.setPixelSize(38);
    font.setBold(true);
    p.setFont(font);
    p.setPen(SEAL_RED);
    draw_arc_text(p, centre, 104.0, 200.0, QStringLiteral("示例公司名称"));

    QFont small(family);
    small.setPixelSize(24);
    small.setBold(true);
    p.setFont(small);
    const QString label = QStringLiteral("合同专用章");
    const QFontMetricsF fm(small);
    p.drawText(QPointF(centre.x() - fm.horizontalAdvance(label) / 2.0, centre.y() + 92.0), label);
    p.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
