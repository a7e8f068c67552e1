// Where the seal's caption goes on a page that already carries print, and which seal position
// placed by hand on an earlier document comes back on a new one.
#include <QPainter>
#include <QtTest>

#include "seals/seal_room.h"
#include "support/expected_warnings.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using namespace seal_room;

namespace {

const QSizeF A4(595, 842);
// A seal in the classic corner: 119 pt square, 80 pt from the right and bottom edges.
const QRectF SEAL(396, 80, 119, 119);
using Centers = QMap<QString, QPointF>;

// A caption of six characters at 12 pt.
const CaptionSize CAPTION{72, 10.5, 2.5};

// A page drawn at the ink scale with black blocks at `printed` (PDF points, origin bottom left).
PageInk page_with(const QList<QRectF>& printed)
{
    QImage image(QSize(int(A4.width() * INK_SCALE), int(A4.height() * INK_SCALE)), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (const QRectF& r : printed)
        painter.fillRect(QRectF(r.x() * INK_SCALE, (A4.height() - r.y() - r.height()) * INK_SCALE,
                                r.width() * INK_SCALE, r.height() * INK_SCALE),
                         Qt::black);
    painter.end();
    return PageInk(image, A4, INK_SCALE);
}

// Across the page between two heights.
QRectF band(double bottom, double top) { return QRectF(0, bottom, A4.width(), top - bottom); }

}  // namespace

class TestSealRoom : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vnk_test::prepare_document_environment(); }

    void blank_paper()
    {
        const PageInk ink = page_with({QRectF(100, 100, 50, 20)});
        QVERIFY(ink.blank(QRectF(0, 0, 99, 842)));
        QVERIFY(!ink.blank(QRectF(140, 110, 50, 50)));   // overlaps the block
        QVERIFY(!ink.blank(QRectF(560, 10, 40, 10)));    // runs off the page
        QVERIFY(!PageInk().blank(QRectF(0, 0, 10, 10)));  // a page not drawn is never blank
    }

    // A real page drawn by PDFium, whole or only the part looked at: outside that part nothing
    // counts as blank.
    void page_drawn_from_a_pdf()
    {
        // A block 100 pt from the left and 100 pt down from the top, 50 × 20 pt.
        const QString pdf = vnk_test::paint_a4_pdf([](QPainter& p) { p.fillRect(QRectF(100, 100, 50, 20), Qt::black); });
        const PageInk whole = PageInk::of(pdf, 0);
        const double top = whole.page().height();
        const QRectF block(100, top - 120, 50, 20);
        const QRectF beside(10, top - 200, 50, 50);
        QVERIFY(!whole.blank(block));
        QVERIFY(whole.blank(beside));
        QVERIFY(whole.blank(QRectF(10, 10, 500, 500)));
        const PageInk part = PageInk::of(pdf, 0, QRectF(0, top - 300, 300, 290));
        QCOMPARE(part.page(), whole.page());
        QVERIFY(!part.blank(block));
        QVERIFY(!part.blank(block.adjusted(-5, -5, 5, 5)));
        QVERIFY(part.blank(beside));
        QVERIFY(!part.blank(QRectF(10, 10, 50, 50)));   // not looked at
        QVERIFY(PageInk::of(pdf, 1).is_null());          // no such page
    }

    // The caption takes the first free place: above the seal, just above it, below it, beside
    // it; with print all around it goes inside the seal's box.
    void caption_places_data()
    {
        QTest::addColumn<QList<QRectF>>("printed");
        QTest::addColumn<QRectF>("seal");
        QTest::addColumn<QString>("where");
        QTest::newRow("blank paper: 20 pt above") << QList<QRectF>{} << SEAL << "classic";
        QTest::newRow("a row across the classic place") << QList<QRectF>{band(220, 228)} << SEAL << "above";
        QTest::newRow("rows right above the seal") << QList<QRectF>{band(200, 240)} << SEAL << "below";
        QTest::newRow("rows above and below") << QList<QRectF>{band(200, 240), band(40, 80)} << SEAL << "left";
        QTest::newRow("and a table on the left")
            << QList<QRectF>{band(200, 240), band(40, 80), QRectF(0, 80, 390, 120)} << SEAL << "right";
        QTest::newRow("print all around")
            << QList<QRectF>{band(200, 842), band(0, 80), QRectF(0, 80, 396, 120), QRectF(515, 80, 80, 120)} << SEAL
            << "inside";
        QTest::newRow("seal at the top edge") << QList<QRectF>{} << QRectF(396, 718, 119, 119) << "below";
        QTest::newRow("seal at the bottom edge, print above")
            << QList<QRectF>{band(120, 200)} << QRectF(20, 0, 119, 119) << "right";
    }
    void caption_places()
    {
        QFETCH(QList<QRectF>, printed);
        QFETCH(QRectF, seal);
        QFETCH(QString, where);
        const PageInk ink = page_with(printed);
        const QPointF at = caption_baseline(ink, seal, CAPTION);
        const QRectF text = caption_box(at, CAPTION);
        const QString shown = QStringLiteral("(%1, %2)").arg(at.x()).arg(at.y());
        if (where == QLatin1String("inside")) {
            QVERIFY2(seal.contains(text), qPrintable(shown));
            return;
        }
        QVERIFY2(ink.blank(text.adjusted(-1, -1, 1, 1)), qPrintable(shown));
        QVERIFY2(!text.intersects(seal), qPrintable(shown));
        if (where == QLatin1String("classic")) {
            QCOMPARE(at, QPointF(seal.x() + (seal.width() - CAPTION.width) / 2, seal.y() + seal.height() + 20));
        } else if (where == QLatin1String("above")) {
            QVERIFY2(text.y() >= seal.y() + seal.height() && text.y() < seal.y() + seal.height() + 10, qPrintable(shown));
        } else if (where == QLatin1String("below")) {
            QVERIFY2(text.y() + text.height() <= seal.y() && text.y() + text.height() > seal.y() - 10, qPrintable(shown));
        } else if (where == QLatin1String("left")) {
            QVERIFY2(text.x() + text.width() <= seal.x(), qPrintable(shown));
        } else {
            QVERIFY2(text.x() >= seal.x() + seal.width(), qPrintable(shown));
        }
        // Beside the seal, the caption stands level with its middle.
        if (where == QLatin1String("left") || where == QLatin1String("right"))
            QVERIFY(std::fabs(text.center().y() - seal.center().y()) < 1);
    }

    // A page that cannot be drawn: the caption goes inside the seal, covering nothing by guess.
    void caption_on_a_page_not_drawn()
    {
        vnk_test::ExpectedWarnings expected({QStringLiteral("page not readable")});
        const QPointF at = caption_baseline(PageInk::of(QStringLiteral("/nonexistent/x.pdf"), 0), SEAL, CAPTION);
        QVERIFY(SEAL.contains(caption_box(at, CAPTION)));
        QCOMPARE(expected.messages().size(), 1);
    }

    void layout_keys()
    {
        QCOMPARE(layout_key(QStringLiteral("quote"), QStringLiteral("builtin"), 2), QStringLiteral("quote|builtin|2"));
        QVERIFY(layout_key(QStringLiteral("quote"), QStringLiteral("builtin"), 1)
                != layout_key(QStringLiteral("quote"), QStringLiteral("builtin"), 2));
        QVERIFY(layout_key(QStringLiteral("quote"), QStringLiteral("template:店里"), 1)
                != layout_key(QStringLiteral("contract"), QStringLiteral("template:店里"), 1));
    }

    // A seal position placed by hand comes back on its own layout whatever lies under it; the
    // latest one comes back on another layout only where it covers blank paper.
    void remembered_centers_data()
    {
        QTest::addColumn<Centers>("by_layout");
        QTest::addColumn<QVariant>("latest");   // a QPointF, or invalid for none
        QTest::addColumn<QVariant>("expected");
        const QString own = layout_key(QStringLiteral("quote"), QStringLiteral("builtin"), 1);
        const QString other = layout_key(QStringLiteral("quote"), QStringLiteral("builtin"), 2);
        const QPointF on_table(0.5, 0.3);
        const QPointF on_blank(0.5, 0.85);
        QTest::newRow("own layout, on the table") << Centers{{own, on_table}} << QVariant(on_blank)
                                                  << QVariant(on_table);
        QTest::newRow("other layout only, latest on the table")
            << Centers{{other, on_blank}} << QVariant(on_table) << QVariant();
        QTest::newRow("latest on blank paper") << Centers{{other, on_table}} << QVariant(on_blank)
                                               << QVariant(on_blank);
        QTest::newRow("nothing remembered") << Centers{} << QVariant() << QVariant();
    }
    void remembered_centers()
    {
        QFETCH(Centers, by_layout);
        QFETCH(QVariant, latest);
        QFETCH(QVariant, expected);
        // A quotation-like page: a table over the upper part, blank paper at the bottom.
        const QString pdf = vnk_test::paint_a4_pdf([](QPainter& p) { p.fillRect(QRectF(40, 60, 515, 500), Qt::black); });
        const std::optional<QPointF> latest_point =
            latest.isValid() ? std::optional<QPointF>(latest.toPointF()) : std::nullopt;
        const std::optional<QPointF> got =
            remembered_center(pdf, layout_key(QStringLiteral("quote"), QStringLiteral("builtin"), 1), by_layout,
                              latest_point, seal_layout::SealPlacement(), QSize(300, 300));
        QCOMPARE(got.has_value(), expected.isValid());
        if (got)
            QCOMPARE(*got, expected.toPointF());
        // A file that cannot be read brings back only a placement of its own layout.
        QVERIFY(!remembered_center(QStringLiteral("/nonexistent/x.pdf"), QStringLiteral("x"), by_layout, latest_point,
                                   seal_layout::SealPlacement(), QSize(300, 300)));
    }
};

VNK_TEST_MAIN(TestSealRoom)
#include "tst_seal_room.moc"
