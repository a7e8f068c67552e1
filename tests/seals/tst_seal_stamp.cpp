/*
 * Stamps seals onto freshly made PDFs and reads the result back by independent means: the drawing
 * operations inside the file, the pixels of a rendered page, the extracted text and the files left
 * in the directory. The seal pictures are made once and stay in the seals directory, while each
 * row gets its own working directory, which is what allows the checks on leftover files. The first
 * slots call the stamping functions directly, for the placed seal and for the riding seam. The
 * later ones go through apply_seal_and_image, which finds the picture, stamps it, converts the
 * document if asked and reports what was done, and they end with file operations made to fail on
 * purpose.
 */
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <cerrno>

#include "base/errors.h"
#include "platform/runtime_paths.h"
#include "records/contract.h"
#include "seals/seal_stamp.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"

using vnk_test::StepLogCapture;
using namespace seal_stamp;

namespace {

// A4 is 210 × 297 mm, which is 595.28 × 841.89 in points of 1/72 inch. The fractions matter to the
// box test, whose tolerance is 0.01 pt.
const QSizeF EXACT_A4(595.28, 841.89);

// The exact A4 page of the placement rules (QPdfWriter itself writes whole points).
QString exact_a4_pdf(const QString& path, int pages = 1)
{
    // The pages are first made in whole points, slightly larger than needed, and then get their
    // exact size by rewriting the media boxes of the same file.
    vnk_test::make_pdf(path, QList<QSizeF>(pages, QSizeF(596, 842)));
    return vnk_test::set_media_boxes(path, QList<QRectF>(pages, QRectF(QPointF(0, 0), EXACT_A4)));
}

// The tolerance is an absolute distance in points and applies to position and size separately, so
// a box may be off by that much in each of the four values.
bool near(const QRectF& a, const QRectF& b, double tolerance)
{
    return std::fabs(a.x() - b.x()) <= tolerance && std::fabs(a.y() - b.y()) <= tolerance &&
           std::fabs(a.width() - b.width()) <= tolerance && std::fabs(a.height() - b.height()) <= tolerance;
}

QString text_of(const QRectF& r)
{
    // Three decimals, so that a failure message shows differences below the 0.01 pt tolerance.
    return QStringLiteral("(%1, %2) %3 x %4").arg(r.x(), 0, 'f', 3).arg(r.y(), 0, 'f', 3).arg(r.width(), 0, 'f', 3).arg(r.height(), 0, 'f', 3);
}

// The company travels inside a QVariant, so it has to be wrapped with fromValue. Only the name and
// the picture are set; the options for sealing stay at their defaults until a test changes them.
Contract contract_with_seal(const QString& seal_image)
{
    Contract c;
    Company company;
    company.name = QStringLiteral("测试商行");
    company.seal_image = seal_image;
    c.company = QVariant::fromValue(company);
    return c;
}

}  // namespace

// Stamping the company seal and the riding-seam seal, and finishing a generated PDF.
class TestSealStamp : public QObject {
    Q_OBJECT
    QString seals_;
    // Replaced by init before each test and each row, so a listing of it shows only what that row
    // produced.
    QString dir_;
    QString red_;          // a 300 × 300 seal filling its square
    QString split_;        // left half red, right half blue

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        seals_ = get_seals_dir();
        // Saved in the seals directory under the name that the lookup and finishing rows use, so
        // those rows can name it without a path.
        red_ = vnk_test::save_png(vnk_test::make_seal(300, 300, QColor(220, 30, 30), true), seals_ + QStringLiteral("/seal_1.png"));
        QImage split = vnk_test::make_seal(300, 300, QColor(30, 30, 220), true);
        // Only columns 0 to 149 are recoloured. The riding seam prints the left half, so blue on
        // the page would mean that the wrong half or the whole picture was used.
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 150; ++x)
                split.setPixelColor(x, y, QColor(220, 30, 30));
        split_ = vnk_test::save_png(split, seals_ + QStringLiteral("/split.png"));
    }
    // Qt Test calls this before each row, not only before each slot, but after the _data slot has
    // run; a table therefore cannot contain paths below this directory.
    void init() { dir_ = vnk_test::make_temp_dir(QStringLiteral("seal")); }

    // The seal box read back twice: from the PDF's own drawing operations (qpdf) and from the
    // red pixels of a rendering.
    void seal_box_on_the_page_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<QString>("line");
        // The seal is a fifth of the page width: 595.28 × 0.2 = 119.056. Its left side is 595.28 −
        // 119.056 − 80 = 396.224, and the log line rounds these figures to whole points.
        QTest::newRow("defaults") << QSize(300, 300) << QStringLiteral("right-bottom")
                                  << QRectF(396.224, 80, 119.056, 119.056)
                                  << QStringLiteral("第 1 页盖章 119x119pt @ (396,80)");
        // The width stays the same and the height follows the picture's shape: 119.056 × 300 / 600
        // = 59.528, logged as 60.
        QTest::newRow("wide picture") << QSize(600, 300) << QStringLiteral("right-bottom")
                                      << QRectF(396.224, 80, 119.056, 59.528)
                                      << QStringLiteral("第 1 页盖章 119x60pt @ (396,80)");
        // PDF heights count from the bottom, so a seal 80 pt below the top edge starts at 841.89 −
        // 80 − 119.056 = 642.834.
        QTest::newRow("top left") << QSize(300, 300) << QStringLiteral("left-top")
                                  << QRectF(80, 642.834, 119.056, 119.056)
                                  << QStringLiteral("第 1 页盖章 119x119pt @ (80,643)");
    }
    void seal_box_on_the_page()
    {
        QFETCH(QSize, picture);
        QFETCH(QString, position);
        QFETCH(QRectF, box);
        QFETCH(QString, line);
        const QString seal = vnk_test::save_png(vnk_test::make_seal(picture.width(), picture.height(), QColor(220, 30, 30), true),
                                                dir_ + QStringLiteral("/seal.png"));
        const QString pdf = exact_a4_pdf(dir_ + QStringLiteral("/doc.pdf"));
        StepLogCapture cap;
        SealRequest request;
        request.position = position;
        // Without an output path in the request the document is stamped in place, and the path
        // returned is the one passed in.
        QCOMPARE(add_seal_to_pdf(pdf, seal, request, cap.log()), pdf);
        QVERIFY2(cap.said.contains(line), qPrintable(cap.said.join(QLatin1Char('|'))));
        QVERIFY(cap.said.contains(QStringLiteral("开始向PDF添加印章: doc.pdf")));
        QVERIFY(cap.said.contains(QStringLiteral("成功向PDF添加印章: doc.pdf")));

        const auto images = vnk_test::placed_images(pdf, 0);
        // The count comes first because a failed QCOMPARE leaves the slot, which keeps the
        // indexing below from reaching into an empty list.
        QCOMPARE(images.size(), 1);
        QVERIFY2(near(images[0].box, box, 0.01), qPrintable(text_of(images[0].box)));
        QCOMPARE(images[0].filter, QByteArray("/FlateDecode"));   // lossless
        QCOMPARE(images[0].pixels, picture);

        // Four pixels to the point. Pixel edges and smoothing limit what can be read from a
        // rendering, hence the half point of tolerance against 0.01 for the box taken from the
        // file.
        const QRectF red = vnk_test::find_pixels(vnk_test::render_pdf_page(pdf, 0, 288 / 72.0), EXACT_A4, vnk_test::is_reddish);
        QVERIFY2(near(red, box, 0.5), qPrintable(text_of(red)));
        QVERIFY(vnk_test::qpdf_check(pdf));
        // Stamping in place must not leave a working PDF behind. The filter leaves out seal.png,
        // which this test itself put there.
        QCOMPARE(QDir(dir_).entryList({QStringLiteral("*.pdf")}, QDir::Files), QStringList{QStringLiteral("doc.pdf")});
    }

    // Transparent parts of the picture leave the page visible: the page frame shows through the
    // corner of a round seal laid over it.
    void transparency_shows_the_page()
    {
        const QString seal = vnk_test::save_png(vnk_test::make_seal(300, 300), dir_ + QStringLiteral("/disc.png"));
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/doc.pdf"), {QSizeF(595, 842)});
        SealRequest request;
        request.position = QStringLiteral("left-bottom");
        // With no margin the seal sits in the page corner and covers 0 to 119 pt both ways, which
        // brings the page's frame line under its transparent corner.
        request.margin_pt = 0;
        add_seal_to_pdf(pdf, seal, request);
        const auto images = vnk_test::placed_images(pdf, 0);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images[0].filter, QByteArray("/FlateDecode"));
        // A PDF image carries its transparency in a separate soft mask; without one the corner
        // would be painted over the page.
        QVERIFY(images[0].soft_mask);
        // Two pixels to the point, so the sample positions below are points doubled, with heights
        // counted back from the bottom of the image.
        const QImage shown = vnk_test::render_pdf_page(pdf, 0, 144 / 72.0);
        // Frame line at x = 10 pt; the seal covers 0..119 pt; 30 pt up is its transparent corner.
        QVERIFY(qGray(shown.pixel(20, shown.height() - 60)) < 100);
        // This is 60 pt in and 60 pt up, the middle of the seal, which shows that the transparency
        // did not swallow the seal itself.
        QVERIFY(vnk_test::is_reddish(shown.pixel(120, shown.height() - 120)));
    }

    // A picture with a white ground, however it was made, stamps like ink: what lies under
    // its white shows, and the ring stays red.
    void white_ground_lets_the_page_through_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("image_format");
        // The first two rows look alike but differ in format: one has no alpha channel, the other
        // has one that is opaque throughout. The JPEG row adds a ground that compression has moved
        // slightly off pure white.
        QTest::newRow("opaque PNG without alpha") << "png" << int(QImage::Format_RGB32);
        QTest::newRow("PNG with an opaque alpha channel") << "png" << int(QImage::Format_ARGB32);
        QTest::newRow("JPEG, ground not quite white") << "jpg" << int(QImage::Format_RGB32);
    }
    void white_ground_lets_the_page_through()
    {
        QFETCH(QString, format);
        QFETCH(int, image_format);
        QImage picture(300, 300, QImage::Format(image_format));
        picture.fill(Qt::white);
        {
            QPainter p(&picture);
            p.setRenderHint(QPainter::Antialiasing);
            // The pen is centred on the ellipse, so the left side of the ring covers columns 48 to
            // 72 of 300. At 119 pt for the whole picture that is about 19 to 29 pt on the page,
            // with the sample at 24 pt in between.
            p.setPen(QPen(QColor(220, 30, 30), 24));
            p.drawEllipse(QRectF(60, 60, 180, 180));
        }
        const QString seal = dir_ + QStringLiteral("/scan.") + format;
        // QImage takes the file type from the extension, so the format column decides whether a
        // PNG or a JPEG is written.
        QVERIFY(picture.save(seal));
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/doc.pdf"), {QSizeF(595, 842)});
        SealRequest request;
        request.position = QStringLiteral("left-bottom");
        request.margin_pt = 0;
        add_seal_to_pdf(pdf, seal, request);
        const QImage shown = vnk_test::render_pdf_page(pdf, 0, 144 / 72.0);
        // The frame line at x = 10 pt lies under the picture's white corner (the seal covers 0..119 pt).
        QVERIFY2(qGray(shown.pixel(20, shown.height() - 60)) < 100,
                 qPrintable(QColor(shown.pixel(20, shown.height() - 60)).name()));
        // The ring's left side, 24 pt in at mid-height, is still red.
        QVERIFY(vnk_test::is_reddish(shown.pixel(2 * 24, shown.height() - 2 * 60)));
    }

    // Reads the caption back twice, as text and as ink, because extracted text alone would not
    // show where it stands.
    void signature_text_above_the_seal()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/quote.pdf"), {QSizeF(595, 842)});
        SealRequest request;
        request.seal_text = QStringLiteral("报价方签章处");
        add_seal_to_pdf(pdf, red_, request);
        QVERIFY(vnk_test::pdf_layout_text(pdf).contains(QStringLiteral("报价方签章处")));
        // Dark pixels in the band above the seal: the text, centred over the seal with its
        // baseline 20 pt above the seal's top (80 + 119 + 20 = 219).
        const QImage shown = vnk_test::render_pdf_page(pdf, 0, 144 / 72.0);
        // Cuts out the page from 300 to 580 pt across and 210 to 260 pt up. The lower limit
        // matters: the seal's red has a grey value of 95 and would pass as dark ink, but the seal
        // ends at 199 pt.
        const QImage area = shown.copy(2 * 300, 2 * (842 - 260), 2 * 280, 2 * 50);
        const QRectF text = vnk_test::find_pixels(area, QSizeF(280, 50), [](QRgb c) { return qGray(c) < 100; });
        // Positions found in the cut-out are relative to it, so its left side of 300 pt is added
        // back. The seal's middle is 396 + 59.5 = 455.5.
        const double centre = 300 + text.center().x();
        QVERIFY2(std::fabs(centre - (396 + 119 / 2.0)) < 2, qPrintable(QString::number(centre)));
        const double bottom = 210 + text.y();   // lowest ink, PDF points
        // Strokes of these characters reach a little below the baseline, so the lowest ink may lie
        // up to 4 pt under 219 but hardly above it.
        QVERIFY2(bottom > 219 - 4 && bottom < 219 + 1, qPrintable(QString::number(bottom)));
        QVERIFY(text.height() > 8 && text.height() < 14);

        // An empty text given with a placement removes the placement's text.
        const QString plain = vnk_test::make_pdf(dir_ + QStringLiteral("/plain.pdf"), {QSizeF(595, 842)});
        SealRequest no_text;
        no_text.placement = seal_layout::SealPlacement();
        no_text.placement->text = QStringLiteral("报价方签章处");
        no_text.seal_text = QString();
        add_seal_to_pdf(plain, red_, no_text);
        QVERIFY(!vnk_test::pdf_layout_text(plain).contains(QStringLiteral("报价方")));
    }

    // The scope is a QVariant because it can be a word or a list of page numbers. The expected
    // pages count from 0.
    void page_scopes_data()
    {
        QTest::addColumn<QVariant>("scope");
        QTest::addColumn<QList<int>>("stamped");
        QTest::newRow("last") << QVariant(QStringLiteral("last")) << QList<int>{2};
        QTest::newRow("all") << QVariant(QStringLiteral("all")) << QList<int>{0, 1, 2};
        QTest::newRow("first") << QVariant(QStringLiteral("first")) << QList<int>{0};
        // The document has three pages, so this selects none whichever number its pages start
        // from.
        QTest::newRow("page past the end") << QVariant(QVariantList{5}) << QList<int>{};
    }
    // A separate output path is given in each row, so the source has to keep its bytes whether or
    // not a page is stamped.
    void page_scopes()
    {
        QFETCH(QVariant, scope);
        QFETCH(QList<int>, stamped);
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/three.pdf"), QList<QSizeF>(3, QSizeF(595, 842)));
        const QByteArray before = vnk_test::read_file(pdf);
        StepLogCapture cap;
        SealRequest request;
        request.pages = scope;
        request.output_pdf = dir_ + QStringLiteral("/out.pdf");
        const QString out = add_seal_to_pdf(pdf, red_, request, cap.log());
        if (stamped.isEmpty()) {
            // When no page is selected the caller gets the source path back, not the requested
            // output path, and no output file is made. Code that goes on with the document must
            // therefore use the returned path.
            QCOMPARE(out, pdf);
            QVERIFY(cap.said.contains(QStringLiteral("没有任何一页需要盖章，跳过")));
            QCOMPARE(vnk_test::read_file(pdf), before);
            QVERIFY(!QFile::exists(*request.output_pdf));
            return;
        }
        QCOMPARE(out, *request.output_pdf);
        QCOMPARE(vnk_test::read_file(pdf), before);
        // Every page is looked at, so a seal on a page that was not asked for fails as surely as a
        // missing one.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(vnk_test::placed_images(out, i).size(), stamped.contains(i) ? 1 : 0);
    }

    // Pages of different sizes in one document: each seal follows its own page.
    void pages_of_different_sizes()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/mixed.pdf"), {QSizeF(595, 842), QSizeF(842, 595)});
        SealRequest request;
        request.pages = QStringLiteral("all");
        add_seal_to_pdf(pdf, red_, request);
        // Size and position follow the landscape page: 842 × 0.2 = 168.4 for the sides, and 842 −
        // 168.4 − 80 = 593.6 for the left edge. Reusing the first page's figures would give 119
        // and 396.
        const QRectF landscape(842 - 168.4 - 80, 80, 168.4, 168.4);
        QVERIFY(near(vnk_test::placed_images(pdf, 0)[0].box, QRectF(595 - 119 - 80, 80, 119, 119), 0.01));
        QVERIFY(near(vnk_test::placed_images(pdf, 1)[0].box, landscape, 0.01));
        const QRectF red = vnk_test::find_pixels(vnk_test::render_pdf_page(pdf, 1, 144 / 72.0), QSizeF(842, 595), vnk_test::is_reddish);
        QVERIFY2(near(red, landscape, 0.6), qPrintable(text_of(red)));
    }

    // Half seals on every page: the left half of the picture, its cut side 6 pt inside the right
    // edge, climbing 0.08 of the page height per page and starting again after 15 pages.
    void riding_seam()
    {
        // Sixteen pages, one more than the cycle of 15, so that the last page shows the start of
        // the second round.
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/long.pdf"), QList<QSizeF>(16, QSizeF(595, 842)));
        StepLogCapture cap;
        // The arguments after the picture are no list of pages or other choice, a seal width of
        // 0.2 of the page and 6 pt of distance from the right edge.
        QCOMPARE(add_gutter_seal_to_pdf(pdf, split_, std::nullopt, 0.2, 6.0, cap.log()), pdf);
        QCOMPARE(cap.said.last(), QStringLiteral("骑缝章完成：共 16 页"));
        QCOMPARE(cap.said.first(), QStringLiteral("开始添加骑缝章: long.pdf"));
        for (int i = 0; i < 16; ++i) {
            const auto images = vnk_test::placed_images(pdf, i);
            QCOMPARE(images.size(), 1);
            const QRectF b = images[0].box;
            // Half of the 300 columns at full height: the file holds only the printed half, not
            // the whole picture with a part hidden.
            QCOMPARE(images[0].pixels, QSize(150, 300));
            // The whole seal would be 595 × 0.2 = 119 pt wide, so the half is 59.5 and its left
            // side is at 595 − 6 − 59.5 = 529.5.
            QVERIFY2(std::fabs(b.x() - 529.5) < 0.01 && std::fabs(b.width() - 59.5) < 0.01 && std::fabs(b.height() - 119) < 0.01,
                     qPrintable(text_of(b)));
            // The ratio gives the height of the seal's middle, not of its lower edge. A tolerance
            // of 0.0001 is less than 0.1 pt on this page.
            QVERIFY2(std::fabs(b.center().y() / 842 - seal_layout::gutter_offset_ratio(i)) < 1e-4, qPrintable(text_of(b)));
        }
        // Fixed figures next to the comparison with gutter_offset_ratio, so that a change in that
        // function is noticed too. The first middle is 0.2 × 842 = 168.4, less 59.5 for half the
        // height; the second is 0.28 × 842 = 235.76, less the same.
        QVERIFY(std::fabs(vnk_test::placed_images(pdf, 0)[0].box.y() - 108.9) < 0.01);
        QVERIFY(std::fabs(vnk_test::placed_images(pdf, 1)[0].box.y() - 176.26) < 0.01);
        // What shows: red only, at the right edge; the blue right half is not printed.
        const QImage page2 = vnk_test::render_pdf_page(pdf, 1, 144 / 72.0);
        const QRectF red = vnk_test::find_pixels(page2, QSizeF(595, 842), vnk_test::is_reddish);
        QVERIFY2(near(red, QRectF(529.5, 176.26, 59.5, 119), 0.6), qPrintable(text_of(red)));
        QVERIFY(vnk_test::find_pixels(page2, QSizeF(595, 842), vnk_test::is_bluish).isEmpty());
        // Nothing but the document may remain. The split picture does not show up here because it
        // lives in the seals directory.
        QCOMPARE(QDir(dir_).entryList(QDir::Files), QStringList{QStringLiteral("long.pdf")});
        QVERIFY(vnk_test::qpdf_check(pdf));
    }

    // Half of one column would be no picture at all, so a picture one pixel wide keeps its only
    // column.
    void riding_seam_of_a_one_pixel_picture()
    {
        const QString thin = vnk_test::save_png(vnk_test::make_seal(1, 40, QColor(220, 30, 30), true), dir_ + QStringLiteral("/thin.png"));
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/one.pdf"), {QSizeF(595, 842)});
        add_gutter_seal_to_pdf(pdf, thin);
        const auto images = vnk_test::placed_images(pdf, 0);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images[0].pixels, QSize(1, 40));
        // Height is the page's: 59.5 × 40 would pass 842, so the half is capped and narrowed.
        QVERIFY(std::fabs(images[0].box.height() - 842) < 0.01);
        // The shape of 1 to 40 is kept when the height is capped, so the width becomes 842 / 40 =
        // 21.05 pt.
        QVERIFY(std::fabs(images[0].box.width() - 842 / 40.0) < 0.01);
    }

    // The first three rows differ in spelling but mean the same file: a relative path counts by
    // its file name alone, looked up in the seals directory.
    void seal_file_lookup_data()
    {
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("found");
        QTest::newRow("bare name") << QStringLiteral("seal_1.png") << true;
        QTest::newRow("old relative path") << QStringLiteral("seals/seal_1.png") << true;
        QTest::newRow("windows relative path") << QStringLiteral("resources\\seals\\seal_1.png") << true;
        // ABS is a marker that the test replaces with a real path, since the row's own directory
        // does not exist yet when this table is filled.
        QTest::newRow("absolute elsewhere") << QStringLiteral("ABS") << true;
        QTest::newRow("missing") << QStringLiteral("gone.png") << false;
    }
    void seal_file_lookup()
    {
        QFETCH(QString, named);
        QFETCH(bool, found);
        QString expected = seals_ + QStringLiteral("/seal_1.png");
        if (named == QLatin1String("ABS")) {
            named = vnk_test::save_png(vnk_test::make_seal(10, 10), dir_ + QStringLiteral("/elsewhere.png"));
            expected = named;
        }
        StepLogCapture cap;
        // The file is looked for through a contract, as the finishing step does it. A missing file
        // gives an empty path and a note in the log, not an exception.
        const QString path = get_seal_file(contract_with_seal(named), cap.log());
        QCOMPARE(path, found ? expected : QString());
        QCOMPARE(cap.any_noted(QStringLiteral("印章文件不存在: ") + seals_ + QStringLiteral("/gone.png")), !found);
        // A contract without any company is allowed and has no seal, so the answer is empty here
        // as well.
        QVERIFY(get_seal_file(Contract(), cap.log()).isEmpty());
    }

    // Each row fixes the contract's three options and the picture, then names the resulting file,
    // one log line that must appear and the steps the report must claim as applied.
    void finishing_data()
    {
        QTest::addColumn<QString>("seal_image");
        QTest::addColumn<bool>("add_seal");
        QTest::addColumn<bool>("gutter");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("result");   // file name
        // The value −1 marks a row whose result is the image PDF, where the stamped pictures can
        // no longer be counted because they have become part of the page.
        QTest::addColumn<int>("seal_images");  // images on the only page of a plain result
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("applied");  // what the report says was applied
        QTest::newRow("nothing asked") << QStringLiteral("seal_1.png") << false << false << false << "doc.pdf" << 0 << ""
                                       << "";
        QTest::newRow("seal") << QStringLiteral("seal_1.png") << true << false << false << "doc.pdf" << 1
                              << QStringLiteral("成功向PDF添加印章: doc.pdf") << "seal";
        // One image is the whole seal and the other the half on the page edge, hence two on this
        // single page.
        QTest::newRow("seal and riding seam") << QStringLiteral("seal_1.png") << true << true << false << "doc.pdf" << 2
                                              << QStringLiteral("骑缝章完成：共 1 页") << "seal gutter";
        QTest::newRow("no seal picture set") << QString() << true << false << false << "doc.pdf" << 0
                                             << QStringLiteral("未设置印章或印章文件不存在: None，按未盖章输出") << "";
        // The riding seam is asked for as well, but it uses the same picture, so neither is
        // applied and the document comes out as it went in.
        QTest::newRow("seal picture missing") << QStringLiteral("gone.png") << true << true << false << "doc.pdf" << 0
                                              << QStringLiteral("未设置印章或印章文件不存在: None，按未盖章输出") << "";
        QTest::newRow("broken seal picture") << QStringLiteral("broken.png") << true << true << false << "doc.pdf" << 0
                                             << QStringLiteral("盖章失败，按未盖章输出: 印章图片无法使用：") << "";
        // The picture file is tiny but its header claims 100000 × 100000 pixels; it must be
        // refused by that claim, before memory is taken for it.
        QTest::newRow("seal picture too large") << QStringLiteral("bomb.png") << true << false << false << "doc.pdf" << 0
                                                << QStringLiteral("盖章失败，按未盖章输出: 印章图片无法使用：图片尺寸过大")
                                                << "";
        // The log names the files by their names alone, for a contract and a quotation alike.
        QTest::newRow("image only") << QStringLiteral("seal_1.png") << false << false << true << "doc_image.pdf" << -1
                                    << QStringLiteral("已删除中间PDF文件: doc.pdf") << "image";
        QTest::newRow("seal then image") << QStringLiteral("seal_1.png") << true << true << true << "doc_image.pdf" << -1
                                         << QStringLiteral("图片式PDF转换完成: doc_image.pdf") << "seal gutter image";
        QTest::newRow("image step announced") << QStringLiteral("seal_1.png") << false << false << true << "doc_image.pdf"
                                              << -1 << QStringLiteral("正在将PDF转换为图片式PDF，确保内容完整...")
                                              << "image";
    }
    // Runs the whole finishing step for one row and compares four views of it: the returned path,
    // the report, the log and the files on disk.
    void finishing()
    {
        QFETCH(QString, seal_image);
        QFETCH(bool, add_seal);
        QFETCH(bool, gutter);
        QFETCH(bool, image);
        QFETCH(QString, result);
        QFETCH(int, seal_images);
        QFETCH(QString, said);
        QFETCH(QString, applied);
        said.replace(QStringLiteral("<dir>"), dir_);
        vnk_test::write_file(seals_ + QStringLiteral("/broken.png"), "not a picture");
        vnk_test::write_file(seals_ + QStringLiteral("/bomb.png"), vnk_test::png_claiming_size(100000, 100000));
        // Has to be registered before the call that logs the warning. Qt Test also fails the row
        // if the message does not come, so this checks the warning as well as silencing it.
        if (seal_image == QLatin1String("bomb.png"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("picture refused")));
        if (seal_image == QLatin1String("broken.png"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("picture not readable")));
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/doc.pdf"), {QSizeF(595, 842)});
        const QByteArray before = vnk_test::read_file(pdf);
        Contract c = contract_with_seal(seal_image);
        c.add_seal = add_seal;
        c.seal_gutter = gutter;
        c.convert_to_image_pdf = image;
        StepLogCapture cap;
        FinishReport report;
        // With no value given for the image option, the contract's own convert_to_image_pdf
        // decides.
        const QString out = apply_seal_and_image(c, pdf, std::nullopt, cap.log(), &report);
        QCOMPARE(out, dir_ + QLatin1Char('/') + result);
        QStringList done;
        if (report.seal_applied)
            done << QStringLiteral("seal");
        if (report.gutter_applied)
            done << QStringLiteral("gutter");
        if (report.image_made)
            done << QStringLiteral("image");
        // The words are collected in the fixed order seal, gutter, image, which the applied column
        // has to follow.
        QCOMPARE(done.join(QLatin1Char(' ')), applied);
        QCOMPARE(report.seal_requested, add_seal);
        // A riding seam set on a contract without a seal does not count as requested; the seal
        // option governs both.
        QCOMPARE(report.gutter_requested, add_seal && gutter);
        // Whatever was asked for and not applied is told in a sentence for the user; a company
        // without a seal picture has nothing to be told.
        const bool short_of_request = add_seal && (!report.seal_applied || (gutter && !report.gutter_applied)) &&
                                      !seal_image.isEmpty();
        // Checked both ways: a broken picture must produce a sentence, while a row that got
        // everything it asked for must have none.
        QCOMPARE(!report.problems.isEmpty(), short_of_request);
        if (seal_image == QLatin1String("gone.png"))
            QCOMPARE(report.problems.value(0), QStringLiteral("找不到公司印章图片文件（gone.png），本次未盖章。"));
        if (!said.isEmpty())
            QVERIFY2(cap.any_said(said), qPrintable(cap.said.join(QLatin1Char('|'))));
        // When no seal was asked for, the log must not speak of one, or the user would look for a
        // stamp that was not wanted.
        if (!add_seal)
            QVERIFY(!cap.any_said(QStringLiteral("印章")));
        // Rows with a plain PDF as result are checked by counting images. With none expected the
        // file must also be unchanged byte for byte, so a failed seal may not rewrite the
        // document.
        if (seal_images >= 0) {
            QCOMPARE(vnk_test::placed_images(out, 0).size(), seal_images);
            if (seal_images == 0)
                QCOMPARE(vnk_test::read_file(out), before);
        } else {
            // After the conversion the intermediate PDF is gone, and its page now consists of a
            // JPEG, which a PDF marks with the filter DCTDecode.
            QVERIFY(!QFile::exists(pdf));
            QCOMPARE(vnk_test::placed_images(out, 0).first().filter, QByteArray("/DCTDecode"));
        }
        // No working file may be left, whichever path was taken. This has to come before the call
        // below, which adds another file.
        QCOMPARE(QDir(dir_).entryList(QDir::Files), QStringList{result});
        // want_image given explicitly wins over the contract's own option.
        if (!image && !add_seal)
            QCOMPARE(apply_seal_and_image(c, pdf, true), dir_ + QStringLiteral("/doc_image.pdf"));
    }

    // Failures on the way: an encrypted PDF costs the seal only; a PDF held open keeps the sealed
    // document in the working file; a failed image-only conversion reaches the caller with the
    // sealed PDF kept; an intermediate PDF that cannot be deleted stays beside the image PDF.
    void failures_on_the_way()
    {
        Contract c = contract_with_seal(QStringLiteral("seal_1.png"));
        c.add_seal = true;
        {
            const QString plain = vnk_test::make_pdf(dir_ + QStringLiteral("/plain.pdf"), {QSizeF(595, 842)});
            const QString locked = dir_ + QStringLiteral("/locked.pdf");
            // The arguments after --encrypt are the user password, the owner password and the key
            // length in bits, and the lone -- ends the encryption options.
            QVERIFY(vnk_test::run_program(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                                                                   QStringLiteral("256"), QStringLiteral("--"), plain, locked}));
            const QByteArray before = vnk_test::read_file(locked);
            StepLogCapture cap;
            // The failure is told in the log and not thrown: the caller gets the same document
            // back, without a seal and with its bytes unchanged.
            QCOMPARE(apply_seal_and_image(c, locked, std::nullopt, cap.log()), locked);
            QVERIFY(cap.any_said(QStringLiteral("盖章失败，按未盖章输出: PDF文件已加密")));
            QCOMPARE(vnk_test::read_file(locked), before);
        }
        {
            const QString held = vnk_test::make_pdf(dir_ + QStringLiteral("/held.pdf"), {QSizeF(595, 842)});
            // The callback sees each file operation and returns the error number to fail with, or
            // 0 to let it through. The guard lives in this block only, so the fault is gone before
            // the next case.
            vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
                return op == FileOp::Rename && path == held ? EBUSY : 0;
            });
            StepLogCapture cap;
            const QString out = apply_seal_and_image(c, held, std::nullopt, cap.log());
            // The finished document cannot take the place of the held file, so the returned path
            // is the working file. The held PDF keeps its unsealed content, as the two image
            // counts below show.
            QCOMPARE(out, dir_ + QStringLiteral("/held_temp.pdf"));
            QVERIFY(cap.any_said(QStringLiteral("目标文件被占用，成品保留在: ") + out));
            QCOMPARE(vnk_test::placed_images(out, 0).size(), 1);
            QCOMPARE(vnk_test::placed_images(held, 0).size(), 0);
        }
        // Set only now, because the two cases above must end with the sealed PDF and not go on to
        // the conversion.
        c.convert_to_image_pdf = true;
        {
            const QString doc = vnk_test::make_pdf(dir_ + QStringLiteral("/full.pdf"), {QSizeF(595, 842)});
            // The disk is reported full only for the temporary file of the image PDF, so the
            // stamping before it succeeds and just the conversion fails.
            vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
                return op == FileOp::Write && path.endsWith(QStringLiteral("_image.pdf.tmp")) ? ENOSPC : 0;
            });
            // Unlike a failed seal, a failed conversion is thrown to the caller. By then the seal
            // is already in the document, and no half-written image PDF may be found under the
            // final name.
            QVERIFY_THROWS_EXCEPTION(UserError, apply_seal_and_image(c, doc));
            QCOMPARE(vnk_test::placed_images(doc, 0).size(), 1);
            QVERIFY(!QFile::exists(dir_ + QStringLiteral("/full_image.pdf")));
        }
        {
            const QString doc = vnk_test::make_pdf(dir_ + QStringLiteral("/kept.pdf"), {QSizeF(595, 842)});
            // Only the removal of the intermediate PDF fails, after the image PDF is complete.
            vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
                return op == FileOp::Remove && path == doc ? EBUSY : 0;
            });
            StepLogCapture cap;
            // The result is still the image PDF: a leftover intermediate file is worth a log line
            // but does not turn a finished conversion into a failure.
            QCOMPARE(apply_seal_and_image(c, doc, std::nullopt, cap.log()), dir_ + QStringLiteral("/kept_image.pdf"));
            QVERIFY(cap.any_said(QStringLiteral("中间PDF暂时删不掉，先留着: ")));
            QVERIFY(QFile::exists(doc));
        }
    }
};

VNK_TEST_MAIN(TestSealStamp)
#include "tst_seal_stamp.moc"
