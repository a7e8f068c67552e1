/*
 * Checks the seal geometry as pure arithmetic: no PDF is opened, and every expected rectangle is
 * worked out from the page size, the picture size and a SealPlacement. Coordinates are PDF points
 * with the origin at the bottom left of the page, so a larger y is higher up. QtTest pairs each
 * slot with its "_data" slot and runs it once per row, while slots without one hold their cases
 * themselves. The later slots cover the page scope, the seam rows and the ways a placement is
 * cleaned and read from a contract, so that the values reaching the geometry are within their
 * limits.
 */
#include <QtTest>
#include <cmath>
#include <limits>

#include "base/errors.h"
#include "records/contract.h"
#include "seals/seal_layout.h"
#include "support/test_env.h"

using namespace seal_layout;

// QtTest keeps table cells by meta type, and this makes the record usable in the placement column.
// The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(SealPlacement)

namespace {
// A4 in points, 1/72 inch each: 210 mm / 25.4 * 72 = 595.28.
constexpr double A4_W = 595.28;
constexpr double A4_H = 841.89;

// Each helper changes one field and leaves the others at their defaults, so a row shows the effect
// of that field alone.
SealPlacement with_position(const QString& position)
{
    SealPlacement s;
    s.position = position;
    return s;
}
// The centre is a share of the page from 0 to 1, with cy counted from the top edge, unlike the y
// of the resulting box.
SealPlacement with_center(double cx, double cy)
{
    SealPlacement s;
    s.center = QPointF(cx, cy);
    return s;
}
SealPlacement with_width(double ratio)
{
    SealPlacement s;
    s.width_ratio = ratio;
    return s;
}
SealPlacement with_margins(double mx, double my)
{
    SealPlacement s;
    s.margin_x_pt = mx;
    s.margin_y_pt = my;
    return s;
}
}  // namespace

// The seal placement: the rectangle of one seal, the page scopes, the riding-seam rows and the
// placement read from a contract.
class TestSealLayout : public QObject {
    Q_OBJECT
private slots:
    void seal_box_data()
    {
        QTest::addColumn<double>("page_w");
        QTest::addColumn<double>("page_h");
        // The picture size matters only through its proportions: the seal's width comes from the
        // page and its height follows from the picture.
        QTest::addColumn<int>("img_w");
        QTest::addColumn<int>("img_h");
        QTest::addColumn<SealPlacement>("placement");
        QTest::addColumn<QList<double>>("box");   // x, y, w, h to 3 decimals

        // The default box on A4: width 0.2 * 595.28 = 119.056, the same height for a square
        // picture, x = 595.28 - 80 - 119.056 = 396.224 and y = 80, the bottom margin. Rows
        // expecting rb fall back to this default.
        const QList<double> rb = {396.224, 80.0, 119.056, 119.056};
        QTest::newRow("right-bottom") << A4_W << A4_H << 300 << 300 << SealPlacement() << rb;
        // Top positions measure the margin down from the upper edge: 841.89 - 80 - 119.056 =
        // 642.834.
        QTest::newRow("right-top") << A4_W << A4_H << 300 << 300 << with_position("right-top")
                                   << QList<double>{396.224, 642.834, 119.056, 119.056};
        QTest::newRow("left-bottom") << A4_W << A4_H << 300 << 300 << with_position("left-bottom")
                                     << QList<double>{80.0, 80.0, 119.056, 119.056};
        QTest::newRow("left-top") << A4_W << A4_H << 300 << 300 << with_position("left-top")
                                  << QList<double>{80.0, 642.834, 119.056, 119.056};
        // Centring ignores the margins: (595.28 - 119.056) / 2 = 238.112 and (841.89 - 119.056) /
        // 2 = 361.417.
        QTest::newRow("center") << A4_W << A4_H << 300 << 300 << with_position("center")
                                << QList<double>{238.112, 361.417, 119.056, 119.056};
        QTest::newRow("unknown word") << A4_W << A4_H << 300 << 300 << with_position("middle") << rb;
        // Position words are matched exactly, capitals included, whereas page scope words are
        // accepted in capitals (see pages_data).
        QTest::newRow("capital word") << A4_W << A4_H << 300 << 300 << with_position("LEFT-TOP") << rb;
        QTest::newRow("centre middle") << A4_W << A4_H << 300 << 300 << with_center(0.5, 0.5)
                                       << QList<double>{238.112, 361.417, 119.056, 119.056};
        // The vertical share is flipped: y = (1 - 0.9) * 841.89 - 59.528 = 24.661, where 59.528 is
        // half the seal. Across, x = 0.8 * 595.28 - 59.528 = 416.696.
        QTest::newRow("centre 0.8 0.9") << A4_W << A4_H << 300 << 300 << with_center(0.8, 0.9)
                                        << QList<double>{416.696, 24.661, 119.056, 119.056};
        QTest::newRow("centre 0.1 0.1") << A4_W << A4_H << 300 << 300 << with_center(0.1, 0.1)
                                        << QList<double>{0.0, 698.173, 119.056, 119.056};
        // A centre on the corner would push half the seal off the page, so the box is moved back
        // inside: x from -59.528 to 0, y from 782.362 to 841.89 - 119.056 = 722.834.
        QTest::newRow("centre top-left corner clamped")
            << A4_W << A4_H << 300 << 300 << with_center(0, 0) << QList<double>{0.0, 722.834, 119.056, 119.056};
        QTest::newRow("centre bottom-right corner clamped")
            << A4_W << A4_H << 300 << 300 << with_center(1, 1) << QList<double>{476.224, 0.0, 119.056, 119.056};
        // Gives the same box as a centre of (1, 0): right edge across, top edge up.
        QTest::newRow("centre out of range") << A4_W << A4_H << 300 << 300 << with_center(2, -1)
                                             << QList<double>{476.224, 722.834, 119.056, 119.056};
        // With a centre set, the position word plays no part, not even an unknown one, and neither
        // do the margins: x = 0.3 * 595.28 - 59.528 = 119.056.
        SealPlacement centre_wins = with_center(0.3, 0.7);
        centre_wins.position = QStringLiteral("nowhere");
        QTest::newRow("centre wins over the word")
            << A4_W << A4_H << 300 << 300 << centre_wins << QList<double>{119.056, 193.039, 119.056, 119.056};
        // Half as high as wide, so the height is 119.056 / 2 = 59.528 while the width stays the
        // page share.
        QTest::newRow("wide picture") << A4_W << A4_H << 600 << 300 << SealPlacement()
                                      << QList<double>{396.224, 80.0, 119.056, 59.528};
        QTest::newRow("no picture size") << A4_W << A4_H << 0 << 0 << SealPlacement() << rb;
        // The width would be 0.6 * 595.28 = 357.168 and the height ten times that, so the height
        // is cut to the page's 841.89 and the width shrinks with it to 84.189, keeping the
        // proportions. The bottom margin of 80 then no longer fits and y drops to 0, while x still
        // keeps its margin: 595.28 - 80 - 84.189 = 431.091.
        QTest::newRow("tall picture capped at the page")
            << A4_W << A4_H << 100 << 1000 << with_width(0.6) << QList<double>{431.091, 0.0, 84.189, 841.89};
        // A zero-width picture is square even when its height is capped (never a seal 0 wide).
        QTest::newRow("zero width capped") << 1000.0 << 300.0 << 0 << 100 << with_width(0.6)
                                           << QList<double>{620.0, 0.0, 300.0, 300.0};
        // The share is held between 0.05 and 0.6: 0.9 gives 0.6 * 595.28 = 357.168, and 0.01 in
        // the next row gives 0.05 * 595.28 = 29.764.
        QTest::newRow("width share above the limit")
            << A4_W << A4_H << 300 << 300 << with_width(0.9) << QList<double>{158.112, 80.0, 357.168, 357.168};
        QTest::newRow("width share below the limit")
            << A4_W << A4_H << 300 << 300 << with_width(0.01) << QList<double>{485.516, 80.0, 29.764, 29.764};
        // Not a number ends at the upper limit, the same box as for 0.9, so no NaN reaches the
        // coordinates.
        QTest::newRow("width share NaN") << A4_W << A4_H << 300 << 300
                                         << with_width(std::numeric_limits<double>::quiet_NaN())
                                         << QList<double>{158.112, 80.0, 357.168, 357.168};
        // Margins are held between 0 and 300: x = 595.28 - 300 - 119.056 = 176.224.
        QTest::newRow("margins above the limit")
            << A4_W << A4_H << 300 << 300 << with_margins(500, 500) << QList<double>{176.224, 300.0, 119.056, 119.056};
        QTest::newRow("negative margins") << A4_W << A4_H << 300 << 300 << with_margins(-10, -10)
                                          << QList<double>{476.224, 0.0, 119.056, 119.056};
        QTest::newRow("margins 40 and 60") << A4_W << A4_H << 300 << 300 << with_margins(40, 60)
                                           << QList<double>{436.224, 60.0, 119.056, 119.056};
        // Distinct margins at every corner: the horizontal one moves the seal sideways only,
        // the vertical one up or down only.
        const auto at = [](const char* position, double mx, double my) {
            SealPlacement p = with_margins(mx, my);
            p.position = QString::fromLatin1(position);
            return p;
        };
        QTest::newRow("right-top, margins 40 and 60") << A4_W << A4_H << 300 << 300 << at("right-top", 40, 60)
                                                      << QList<double>{436.224, 662.834, 119.056, 119.056};
        QTest::newRow("left-bottom, margins 40 and 60") << A4_W << A4_H << 300 << 300 << at("left-bottom", 40, 60)
                                                        << QList<double>{40.0, 60.0, 119.056, 119.056};
        QTest::newRow("left-top, margins 40 and 60") << A4_W << A4_H << 300 << 300 << at("left-top", 40, 60)
                                                     << QList<double>{40.0, 662.834, 119.056, 119.056};
        // Very unequal margins make a swap of the two show: x is 120 and y = 841.89 - 10 - 119.056
        // = 712.834.
        QTest::newRow("left-top, margins 120 and 10") << A4_W << A4_H << 300 << 300 << at("left-top", 120, 10)
                                                      << QList<double>{120.0, 712.834, 119.056, 119.056};
        // The share is taken of the page's actual width, here the long side: 0.6 * 841.89 =
        // 505.134. With the margin of 80 the seal still fits below 595.28, so nothing is capped.
        QTest::newRow("landscape A4") << A4_H << A4_W << 300 << 300 << with_width(0.6)
                                      << QList<double>{256.756, 80.0, 505.134, 505.134};
        // 600 wide and high at first, then both cut to the page height of 300; x = 1000 - 80 - 300
        // = 620, and y falls from 80 to 0 because the seal fills the height.
        QTest::newRow("low wide page") << 1000.0 << 300.0 << 300 << 300 << with_width(0.6)
                                       << QList<double>{620.0, 0.0, 300.0, 300.0};
    }
    void seal_box()
    {
        QFETCH(double, page_w);
        QFETCH(double, page_h);
        QFETCH(int, img_w);
        QFETCH(int, img_h);
        QFETCH(SealPlacement, placement);
        QFETCH(QList<double>, box);
        const SealPlacement before = placement;
        const SealBox b = compute_seal_box(page_w, page_h, img_w, img_h, placement);
        const QList<double> got = {b.x, b.y, b.w, b.h};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(std::fabs(got[i] - box[i]) < 5e-4,
                     qPrintable(QStringLiteral("value %1: %2, expected %3").arg(i).arg(got[i], 0, 'f', 4).arg(box[i])));
        // NaN is unequal to itself, so an untouched record holding one would still fail this
        // comparison.
        if (!std::isnan(placement.width_ratio))
            QVERIFY2(placement == before, "the caller's record stays as it was");
    }

    void seal_box_refuses_empty_page()
    {
        // Caught by hand because the text is checked too: it names both sizes, a whole number with
        // one decimal. The second call checks only the error type, for a negative height.
        try {
            compute_seal_box(0, A4_H, 300, 300, SealPlacement());
            QFAIL("no error");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("页面尺寸非法: 0.0x841.89"));
        }
        QVERIFY_THROWS_EXCEPTION(UserError, compute_seal_box(A4_W, -1, 300, 300, SealPlacement()));
    }

    // Page numbers count from 0, so "last" of 5 pages is 4. The result is in rising order without
    // repeats.
    void pages_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QVariant>("scope");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("last") << 5 << QVariant(QStringLiteral("last")) << QList<int>{4};
        QTest::newRow("all") << 5 << QVariant(QStringLiteral("all")) << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("first") << 5 << QVariant(QStringLiteral("first")) << QList<int>{0};
        QTest::newRow("blanks and capitals") << 5 << QVariant(QStringLiteral(" ALL ")) << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("unknown word") << 5 << QVariant(QStringLiteral("xyz")) << QList<int>{4};
        QTest::newRow("empty word") << 5 << QVariant(QString()) << QList<int>{4};
        QTest::newRow("one number") << 5 << QVariant(3) << QList<int>{3};
        QTest::newRow("number past the end") << 5 << QVariant(7) << QList<int>{};
        // Negative numbers do not count back from the end; like numbers past the end, they select
        // nothing.
        QTest::newRow("negative number") << 5 << QVariant(-1) << QList<int>{};
        // In a list, 9 and -1 lie outside the 5 pages and "x" is no number, so they are dropped
        // singly. The text "2" and 2.7 both become 2, 3.0 becomes 3, and the repeated 1 counts
        // once.
        QTest::newRow("mixed list")
            << 5
            << QVariant(QVariantList{4, 1, 1, 9, -1, QStringLiteral("2"), QStringLiteral("x"), 2.7, 3.0})
            << QList<int>{1, 2, 3, 4};
        QTest::newRow("repeats") << 5 << QVariant(QVariantList{3, 3, 0}) << QList<int>{0, 3};
        // Reals are cut towards zero before the range check, so -0.5 becomes page 0 rather than a
        // negative page.
        QTest::newRow("small negative real") << 5 << QVariant(QVariantList{-0.5}) << QList<int>{0};
        // An empty list means no page at all, while an absent scope means the last page.
        QTest::newRow("empty list") << 5 << QVariant(QVariantList{}) << QList<int>{};
        QTest::newRow("absent") << 5 << QVariant() << QList<int>{4};
        // A real number counts as a page only inside a list; alone it is treated like an unknown
        // word and gives the last page.
        QTest::newRow("lone real") << 5 << QVariant(2.0) << QList<int>{4};
        QTest::newRow("no pages") << 0 << QVariant(QStringLiteral("all")) << QList<int>{};
        QTest::newRow("negative count") << -1 << QVariant(QVariantList{0}) << QList<int>{};
        QTest::newRow("first of one") << 1 << QVariant(QStringLiteral("first")) << QList<int>{0};
        QTest::newRow("last of one") << 1 << QVariant(QStringLiteral("last")) << QList<int>{0};
    }
    void pages()
    {
        QFETCH(int, count);
        QFETCH(QVariant, scope);
        QFETCH(QList<int>, pages);
        QCOMPARE(resolve_pages(count, scope), pages);
    }

    void gutter_ratios()
    {
        // The ratios rise by 0.08 from 0.2 and wrap within a span of 0.6: index 8 gives 0.2 + 0.64
        // - 0.6 = 0.24, and index 15 is back at 0.2. A negative index gives the start value.
        const QList<QPair<int, double>> cases = {{0, 0.2},  {1, 0.28}, {7, 0.76}, {8, 0.24},
                                                 {14, 0.72}, {15, 0.2}, {16, 0.28}, {-3, 0.2}};
        for (const auto& [index, ratio] : cases)
            QVERIFY2(std::fabs(gutter_offset_ratio(index) - ratio) < 1e-9, qPrintable(QString::number(index)));
    }

    void gutter_rows()
    {
        // The ratio places the middle of each seal, measured up from the bottom: 0.2 * 841.89 -
        // 59.528 = 108.85 for the first. The x leaves the default gap of 6 at the right edge:
        // 595.28 - 59.528 - 6 = 529.752.
        const auto rows = gutter_placements(A4_W, A4_H, 59.528, 119.056, 3);
        QCOMPARE(rows.size(), 3);
        const double ys[] = {108.85, 176.201, 243.552};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows[i].index, i);
            QVERIFY(std::fabs(rows[i].x - 529.752) < 5e-4);
            QVERIFY2(std::fabs(rows[i].y - ys[i]) < 5e-4, qPrintable(QString::number(rows[i].y, 'f', 4)));
        }
        // A negative gap counts as 0, so the seal touches the right edge instead of running past
        // it.
        QVERIFY(std::fabs(gutter_placements(A4_W, A4_H, 59.528, 119.056, 1, -5).first().x - 535.752) < 5e-4);
        QVERIFY(gutter_placements(A4_W, A4_H, 59.528, 119.056, 0).isEmpty());
        // A seal larger than the page in both directions is held at the lower left corner, not
        // given negative coordinates.
        for (const auto& row : gutter_placements(A4_W, A4_H, 700, 1000, 4)) {
            QCOMPARE(row.x, 0.0);
            QCOMPARE(row.y, 0.0);
        }
    }

    void normalizing()
    {
        SealPlacement raw;
        // The trailing blank alone makes the word unknown; position words are not trimmed.
        raw.position = QStringLiteral("left-top ");
        raw.width_ratio = 0.7;
        raw.margin_x_pt = -1;
        raw.margin_y_pt = 301;
        raw.center = QPointF(-0.5, 1.5);
        raw.gutter_gap_pt = -3;
        raw.pages = QVariantList{2, 1};
        raw.text = QStringLiteral("报价方签章处");
        raw.gutter = true;
        const SealPlacement n = raw.normalized();
        QCOMPARE(n.position, POSITION_RIGHT_BOTTOM);
        QCOMPARE(n.width_ratio, MAX_WIDTH_RATIO);
        QCOMPARE(n.margin_x_pt, 0.0);
        QCOMPARE(n.margin_y_pt, 300.0);
        QCOMPARE(*n.center, QPointF(0.0, 1.0));
        QCOMPARE(n.gutter_gap_pt, 0.0);
        // Pages and text pass through unchanged: the list stays {2, 1}, since sorting and range
        // checks need the page count and belong to resolve_pages.
        QCOMPARE(n.pages, raw.pages);
        QCOMPARE(n.text, raw.text);
        QVERIFY(n.gutter);
        // Normalizing twice changes nothing more, so a cleaned record may be cleaned again.
        QCOMPARE(n.normalized(), n);
    }

    void centre_read_from_storage_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QPointF>("point");
        QTest::newRow("pair") << QVariant(QVariantList{0.3, 0.7}) << true << QPointF(0.3, 0.7);
        // Numbers stored as text are read with blanks around them, and entries after the second
        // are ignored.
        QTest::newRow("texts and extras") << QVariant(QVariantList{QStringLiteral(" 0.5"), 1, 9}) << true
                                          << QPointF(0.5, 1);
        QTest::newRow("one entry") << QVariant(QVariantList{0.5}) << false << QPointF();
        QTest::newRow("no numbers") << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")}) << false
                                    << QPointF();
        QTest::newRow("absent") << QVariant() << false << QPointF();
    }
    void centre_read_from_storage()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, present);
        QFETCH(QPointF, point);
        const auto c = read_center(stored);
        QCOMPARE(c.has_value(), present);
        if (present)
            QCOMPARE(*c, point);
    }

    void from_contract()
    {
        // A contract with no seal fields set must give exactly the defaults of a new
        // SealPlacement.
        const Contract bare;
        const SealPlacement d = placement_from_contract(bare);
        QCOMPARE(d, SealPlacement());
        QCOMPARE(d.gutter_gap_pt, DEFAULT_GUTTER_GAP_PT);
        QVERIFY(!d.center && !d.text && !d.gutter);

        Contract c;
        // Values outside their limits show that the placement read from a contract arrives
        // normalized: margin 500 becomes 300, the centre's 1.2 becomes 1.0 and the unknown word
        // becomes right-bottom.
        c.seal_position = QStringLiteral("somewhere");
        c.seal_pages = QStringLiteral("all");
        c.seal_margin_x_pt = 500;
        c.seal_margin_y_pt = 40;
        c.seal_width_ratio = 0.3;
        c.seal_center = QPointF(0.4, 1.2);
        c.seal_text = QStringLiteral("报价方签章处");
        c.seal_gutter = true;
        const SealPlacement s = placement_from_contract(c);
        QCOMPARE(s.position, POSITION_RIGHT_BOTTOM);
        QCOMPARE(s.pages, QVariant(QStringLiteral("all")));
        QCOMPARE(s.margin_x_pt, 300.0);
        QCOMPARE(s.margin_y_pt, 40.0);
        QCOMPARE(s.width_ratio, 0.3);
        QCOMPARE(*s.center, QPointF(0.4, 1.0));
        QCOMPARE(*s.text, QStringLiteral("报价方签章处"));
        QVERIFY(s.gutter);
        // The one page the seal was placed on in the preview; other texts stay words.
        for (const auto& [stored, pages] : {std::pair{QStringLiteral("0"), QVariant(0)}, {QStringLiteral("2"), QVariant(2)},
                                            {QStringLiteral("-1"), QVariant(QStringLiteral("-1"))},
                                            {QStringLiteral("+1"), QVariant(QStringLiteral("+1"))},
                                            {QStringLiteral("last"), QVariant(QStringLiteral("last"))}}) {
            // Only plain digits turn into a page number; a sign in front keeps the text a word, so
            // "+1" is not page 1.
            c.seal_pages = stored;
            QCOMPARE(placement_from_contract(c).pages, pages);
        }
    }
};

VNK_TEST_MAIN(TestSealLayout)
#include "tst_seal_layout.moc"
