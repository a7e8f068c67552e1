/*
 * Checks the seal picture functions on images built in memory, where each expected number can be
 * worked out by hand. Qt Test calls a slot ending in _data once to fill a table, then runs the
 * slot of the same name for each row, so a new case is usually a new row without new code. Some
 * slots exercise a single step such as the knock-out, the crop or the search for the ground
 * colour. Others send a whole picture through keyout and process and compare the verdict's kind,
 * its exact status text and whether a normalised picture came out.
 */
#include <QPainter>
#include <QtTest>

#include "seals/seal_picture.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"

using namespace seal_picture;

namespace {

// In hex this is F4, F1, EA, the ground colour that the status text in the photo test spells out,
// so the two have to change together.
const QColor PAPER(244, 241, 234);
const QColor SEAL_RED(210, 30, 30);

// The default format carries alpha, which the crop and transparency cases depend on. Passing RGB32
// gives a picture with no alpha channel at all, like a decoded JPEG.
QImage filled(int w, int h, const QColor& c, QImage::Format format = QImage::Format_ARGB32)
{
    QImage img(w, h, format);
    img.fill(c);
    return img;
}

// Transparent picture with an opaque block at `block`.
QImage transparent_with_block(int w, int h, const QRect& block, const QColor& c = SEAL_RED)
{
    QImage img = filled(w, h, Qt::transparent);
    QPainter p(&img);
    p.fillRect(block, c);
    return img;
}

// Bounds of the pixels with alpha from 8, as a rectangle.
QRect content_rect(const QImage& img)
{
    // The bounds name the last column and row inside the content, and a QRect built from two
    // corners counts both ends. Content from column 112 to column 186 therefore has width 75, and
    // a picture without content gives a null rectangle.
    const auto b = opaque_bounds(img);
    return b ? QRect(QPoint(b->left, b->top), QPoint(b->right, b->bottom)) : QRect();
}

}  // namespace

// The seal picture work: knock-out, crop, normalisation and the verdicts of one processing run.
class TestSealPicture : public QObject {
    Q_OBJECT
private slots:
    // One table for the exact pixel rules: each row names the rule it checks.
    void picture_rules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QImage>("input");
        QTest::addColumn<QRect>("expected");   // crop: the cut-out; normalize: the content; resize: the size
        QTest::addColumn<int>("alpha");        // knock-out: the pixel's new alpha
        QTest::addColumn<int>("kept");         // knock-out: the kept count

        const QColor bg(120, 120, 120);
        // Red moves by the full distance, blue by half of it the other way and green not at all,
        // so the rows fit only if the largest single channel difference decides. The expected
        // alphas lie on a ramp from 18 to 58 with the fraction dropped: distance 38 gives (38 −
        // 18) / 40 × 255 = 127.5, written as 127.
        auto pixel = [&](int distance, int alpha = 255) {
            return filled(1, 1, QColor(bg.red() + distance, bg.green(), bg.blue() - distance / 2, alpha));
        };
        QTest::newRow("knock-out distance 18 erased") << "knock" << pixel(18) << QRect() << 0 << 0;
        // Pixels on the ramp stay partly visible but are not counted as kept; the count starts at
        // distance 58, where the ramp reaches full alpha.
        QTest::newRow("knock-out distance 19") << "knock" << pixel(19) << QRect() << 6 << 0;
        QTest::newRow("knock-out distance 38") << "knock" << pixel(38) << QRect() << 127 << 0;
        QTest::newRow("knock-out distance 57") << "knock" << pixel(57) << QRect() << 248 << 0;
        QTest::newRow("knock-out distance 58 kept") << "knock" << pixel(58) << QRect() << 255 << 1;
        // At distance 80 the pixel is kept, but its own alpha of 100 is the ceiling, so the result
        // is 100 and not 255.
        QTest::newRow("knock-out never more opaque") << "knock" << pixel(80, 100) << QRect() << 100 << 1;

        // Content in sample columns and rows 48..71 of a 1000 × 1000 picture: box 400..600,
        // widened by 6 on each side.
        QTest::newRow("crop small content") << "crop" << transparent_with_block(1000, 1000, QRect(400, 400, 200, 200))
                                            << QRect(394, 394, 212, 212) << 0 << 0;
        // The content spans 900 of 1000 pixels, too much for a crop to be made, so the picture has
        // to come back at full size.
        QTest::newRow("crop skipped for full content")
            << "crop" << transparent_with_block(1000, 1000, QRect(50, 50, 900, 900)) << QRect(0, 0, 1000, 1000) << 0 << 0;
        QTest::newRow("crop skipped without alpha") << "crop" << filled(400, 200, Qt::white, QImage::Format_RGB32)
                                                    << QRect(0, 0, 400, 200) << 0 << 0;

        // The longer side is brought to 300: 100 × 400 becomes 75 × 300, and the left margin is
        // (300 − 75) / 2 = 112.5, cut to 112.
        QTest::newRow("normalize tall") << "normalize" << filled(100, 400, SEAL_RED) << QRect(112, 0, 75, 300) << 0 << 0;
        // Scaling 301 × 300 to width 300 gives a height of 299. The spare row cannot be split in
        // two, so it ends up at the bottom and the content still starts at 0, 0.
        QTest::newRow("normalize one wider") << "normalize" << filled(301, 300, SEAL_RED, QImage::Format_RGB32)
                                             << QRect(0, 0, 300, 299) << 0 << 0;
        QTest::newRow("normalize white jpeg") << "normalize" << filled(200, 100, Qt::white, QImage::Format_RGB32)
                                              << QRect(0, 75, 300, 150) << 0 << 0;
        QTest::newRow("normalize exact size") << "normalize" << filled(300, 300, SEAL_RED, QImage::Format_RGB32)
                                              << QRect(0, 0, 300, 300) << 0 << 0;

        QTest::newRow("resize within the limit") << "resize" << filled(600, 400, SEAL_RED) << QRect(0, 0, 600, 400) << 0 << 0;
        // The height would be 2.5 and comes out as 2.
        QTest::newRow("resize a thin strip") << "resize" << filled(1200, 5, SEAL_RED) << QRect(0, 0, 600, 2) << 0 << 0;
        QTest::newRow("resize a photo") << "resize" << filled(4000, 3000, PAPER, QImage::Format_RGB32)
                                        << QRect(0, 0, 600, 450) << 0 << 0;
    }
    void picture_rules()
    {
        QFETCH(QString, rule);
        QFETCH(QImage, input);
        QFETCH(QRect, expected);
        QFETCH(int, alpha);
        QFETCH(int, kept);
        // A deep copy, so that even a write into the shared pixel buffer of the input would show
        // in the comparison at the end.
        const QImage before = input.copy();
        if (rule == QLatin1String("knock")) {
            // This background has to equal the one the rows were built around, otherwise the
            // distances in their names no longer hold.
            const auto [out, count] = knock_out(input, QColor(120, 120, 120));
            QCOMPARE(qAlpha(out.pixel(0, 0)), alpha);
            QCOMPARE(count, kept);
            // Only the alpha byte changes.
            QCOMPARE(qRgb(qRed(out.pixel(0, 0)), qGreen(out.pixel(0, 0)), qBlue(out.pixel(0, 0))),
                     qRgb(qRed(input.pixel(0, 0)), qGreen(input.pixel(0, 0)), qBlue(input.pixel(0, 0))));
        } else if (rule == QLatin1String("crop")) {
            const QImage out = crop_margin(input);
            // Rows that expect no crop start at 0, 0 and are judged by their size alone; a real
            // crop must also match the same cut of the source pixel for pixel.
            QCOMPARE(out.size(), expected.size());
            if (expected.topLeft() != QPoint(0, 0))
                QCOMPARE(out, input.copy(expected));
        } else if (rule == QLatin1String("normalize")) {
            const QImage out = normalize(input);
            QCOMPARE(out.size(), QSize(SEAL_CANVAS, SEAL_CANVAS));
            QCOMPARE(out.format(), QImage::Format_ARGB32);
            QCOMPARE(content_rect(out), expected);
            // The corner is transparent exactly when the content does not start there: true for
            // the tall and the flat picture, false for the two that fill the top left corner.
            QCOMPARE(qAlpha(out.pixel(0, 0)) == 0, expected.topLeft() != QPoint(0, 0));
        } else {
            const QImage out = resize_max(input, KEYOUT_WORK);
            QCOMPARE(out.size(), expected.size());
            // constBits does not detach a shared QImage, so equal addresses prove that no pixels
            // were copied.
            if (input.width() <= KEYOUT_WORK)
                QCOMPARE(out.constBits(), input.constBits());   // the picture itself, no copy
        }
        QCOMPARE(input, before);
    }

    // White turns transparent and every pixel still looks over white paper as it looked before.
    void white_to_transparent_data()
    {
        QTest::addColumn<QColor>("pixel");
        QTest::addColumn<int>("alpha");
        QTest::newRow("white vanishes") << QColor(255, 255, 255) << 0;
        QTest::newRow("pure red stays opaque") << QColor(255, 0, 0) << 255;
        // The expected alpha is 255 minus the lowest channel: 255 − 30 = 225 here, 255 − 200 = 55
        // for the pink edge and 255 − 250 = 5 for the grey ground.
        QTest::newRow("seal red keeps its look") << SEAL_RED << 225;
        QTest::newRow("pink edge becomes translucent red") << QColor(255, 200, 200) << 55;
        QTest::newRow("grey ground of a scan") << QColor(250, 250, 250) << 5;
        QTest::newRow("black stays") << QColor(0, 0, 0) << 255;
        // The lowest channel is 0, which alone would give 255; the pixel's own alpha scales that
        // down to 128.
        QTest::newRow("half-transparent red keeps its alpha") << QColor(255, 0, 0, 128) << 128;
    }
    void white_to_transparent()
    {
        QFETCH(QColor, pixel);
        QFETCH(int, alpha);
        // The namespace has to be spelled out, because inside the class the bare name finds this
        // slot and not the function under test.
        const QImage out = seal_picture::white_to_transparent(filled(2, 2, pixel));
        QCOMPARE(out.format(), QImage::Format_ARGB32);
        const QColor got = out.pixelColor(1, 1);
        QCOMPARE(got.alpha(), alpha);
        // Over white paper: a·c' + (1 − a)·255 is the original (with the original's own alpha).
        const auto over_white = [](const QColor& c, int ch) {
            return (ch * c.alphaF() + 255 * (1 - c.alphaF()));
        };
        // Alpha and colour are both rounded to whole steps, so the blend over white may miss the
        // original by a little more than one level.
        QVERIFY(std::fabs(over_white(got, got.red()) - over_white(pixel, pixel.red())) <= 1.5);
        QVERIFY(std::fabs(over_white(got, got.green()) - over_white(pixel, pixel.green())) <= 1.5);
        QVERIFY(std::fabs(over_white(got, got.blue()) - over_white(pixel, pixel.blue())) <= 1.5);
    }

    void background_from_the_edges()
    {
        // Edges of paper with a seal stroke touching the top edge: the median ignores the stroke.
        QImage img = filled(120, 120, PAPER);
        {
            QPainter p(&img);
            // The stroke covers only 10 of the 120 pixels along the top edge, far too few to move
            // a median taken over the edges.
            p.fillRect(QRect(50, 0, 10, 60), SEAL_RED);
        }
        QCOMPARE(estimate_background(img), std::optional<QColor>(PAPER));
        // Two middle values 250 and 251 give 250.
        QImage two = filled(2, 1, QColor(250, 250, 250));
        two.setPixelColor(1, 0, QColor(251, 251, 251));
        QCOMPARE(estimate_background(two), std::optional<QColor>(QColor(250, 250, 250)));
        // The block stays 20 pixels clear of each side, so the edges are fully transparent and
        // there is no ground colour to report.
        QCOMPARE(estimate_background(transparent_with_block(100, 100, QRect(20, 20, 60, 60))), std::nullopt);
    }

    // A 4000 × 3000 photo of a seal on paper: the first pass finds the seal on a 600 × 450 copy
    // at (270, 200)..(329, 259); the region 1788, 1321 .. 2212, 1745 is cleaned at full size.
    void seal_photo_cleaned_at_full_size()
    {
        QImage photo = filled(4000, 3000, PAPER, QImage::Format_RGB32);
        {
            QPainter p(&photo);
            // The work copy is scaled by 600 / 4000 = 0.15, which puts the left side at 1800 ×
            // 0.15 = 270. Going back to full size and adding 3 % of 400, or 12 pixels, gives the
            // region's left side 1788 and its width 400 + 24 = 424.
            p.fillRect(QRect(1800, 1334, 400, 399), SEAL_RED);
        }
        const Keyout k = keyout(photo);
        QCOMPARE(k.background, std::optional<QColor>(PAPER));
        QCOMPARE(k.image.size(), QSize(424, 424));
        // The seal has 159600 pixels at full size but only about 3600 on the work copy, so this
        // count can only be reached by cleaning the original pixels.
        QVERIFY(k.kept >= 400 * 399);
        // The seal keeps its pixels; the paper around it is gone.
        QCOMPARE(qAlpha(k.image.pixel(212, 212)), 255);
        QCOMPARE(qAlpha(k.image.pixel(2, 2)), 0);

        const Processing p = process(photo, true);
        QCOMPARE(p.status, QStringLiteral("✓ 已自动去除背景（原底色 #F4F1EA）"));
        QCOMPARE(p.kind, KIND_OK);
        QVERIFY(p.normalized);
        // The region keeps its 3 % margin: the seal is 400 of 424 pixels, 283 of 300 after scaling.
        QCOMPARE(p.normalized->size(), QSize(SEAL_CANVAS, SEAL_CANVAS));
        // 400 × 300 / 424 is 283; the two pixels of slack leave room for the edges softened by
        // scaling.
        QVERIFY(std::abs(content_rect(*p.normalized).width() - 283) <= 2);
        QCOMPARE(p.preview.size(), k.image.size());
    }

    void verdicts_data()
    {
        QTest::addColumn<QImage>("source");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");

        QImage seal = vnk_test::make_seal(300, 300, SEAL_RED);
        // Percentages in the expected texts come from the measuring functions themselves, so these
        // rows check the wording and the choice of verdict, while the measures slot checks the
        // numbers.
        QTest::newRow("transparent seal") << seal << false << true << KIND_OK
                                          << QStringLiteral("✓ 检测到透明背景（透明区域 %1）")
                                                 .arg(percent_text(transparent_ratio(seal)));
        QImage white_block = seal.copy();
        {
            QPainter p(&white_block);
            // The block lies inside the seal and leaves the outer 60 pixels alone, so the edges
            // stay transparent and offer no ground colour to remove.
            p.fillRect(QRect(60, 60, 180, 180), Qt::white);
        }
        const QString residue = percent_text(white_residue(white_block));
        QTest::newRow("white block left inside")
            << white_block << false << true << KIND_WARN
            << QStringLiteral("! 检测到透明背景，但仍有 %1 白色底没去干净：盖上去会遮住文字，建议勾选「自动去除背景」或手动抠掉")
                   .arg(residue);
        QTest::newRow("white block, transparent edges, removal asked")
            << white_block << true << true << KIND_WARN
            << QStringLiteral("! 四边已是透明，自动去底无从下手；但中间仍有 %1 白色块，盖上去会遮住文字，请手动抠掉").arg(residue);
        const QImage white = filled(500, 500, Qt::white, QImage::Format_RGB32);
        // Every pixel equals the ground colour, so nothing is left to keep. This is the one row
        // where no picture may be saved, and the preview falls back to the source.
        QTest::newRow("plain white, removal asked")
            << white << true << false << KIND_BAD
            << QStringLiteral("✗ 去底失败：整张图颜色接近（只分出 0 个像素），分不出印章与背景。请手动抠图后上传，或取消勾选直接使用原图");
        // The same picture without removal is still saved: a bad verdict warns the user but does
        // not block the choice.
        QTest::newRow("plain white as it is")
            << white << false << true << KIND_BAD
            << QStringLiteral("! 背景不透明（透明区域 0%）：盖到合同上会遮住文字。勾选「自动去除背景」可自动处理");
        // A seal filling all but a paper edge as wide as the edge band: the removal succeeds but
        // leaves under 5 % transparent.
        QImage framed = filled(1200, 300, PAPER, QImage::Format_RGB32);
        {
            QPainter p(&framed);
            // The paper left around the seal is 1200 × 300 − 1190 × 290 = 14900 of 360000 pixels,
            // about 4.1 %.
            p.fillRect(QRect(5, 5, 1190, 290), SEAL_RED);
        }
        QTest::newRow("seal filling the frame")
            << framed << true << true << KIND_WARN
            << QStringLiteral("! 背景不透明（透明区域 %1）：盖到合同上会遮住文字。勾选「自动去除背景」可自动处理")
                   .arg(percent_text(transparent_ratio(keyout(framed).image)));
    }
    void verdicts()
    {
        QFETCH(QImage, source);
        QFETCH(bool, remove);
        QFETCH(bool, saved);
        QFETCH(QString, kind);
        QFETCH(QString, status);
        const Processing p = process(source, remove);
        QCOMPARE(p.status, status);
        QCOMPARE(p.kind, kind);
        // A failed QCOMPARE leaves the slot, so the optional is known to hold a value when it is
        // dereferenced below.
        QCOMPARE(p.normalized.has_value(), saved);
        if (saved)
            QCOMPARE(p.normalized->size(), QSize(SEAL_CANVAS, SEAL_CANVAS));
        else
            QCOMPARE(p.preview, source);
        // The same option always gives the same result.
        QCOMPARE(process(source, remove).status, status);
    }

    void measures()
    {
        QCOMPARE(transparent_ratio(filled(50, 50, SEAL_RED, QImage::Format_RGB32)), 0.0);
        // Half transparent, half opaque: the opaque half is all near-white.
        QImage half = transparent_with_block(100, 100, QRect(0, 0, 100, 50), QColor(245, 250, 255));
        QCOMPARE(transparent_ratio(half), 0.5);
        // The share is taken over the opaque pixels only; over the whole picture it would be 0.5.
        QCOMPARE(white_residue(half), 1.0);
        QCOMPARE(percent_text(0.05), QStringLiteral("5%"));
        // 12.5 % is written as 12%, not rounded up to 13%.
        QCOMPARE(percent_text(0.125), QStringLiteral("12%"));
        QCOMPARE(color_name(QColor(244, 241, 234)), QStringLiteral("#F4F1EA"));
    }
};

// The .moc file included after this holds the meta-object code of a Q_OBJECT class defined in a
// .cpp file; without it the test does not link.
VNK_TEST_MAIN(TestSealPicture)
#include "tst_seal_picture.moc"
