/*
 * Checks how a company's stored logo and brand colour become a file, a colour and a picture in a
 * PDF. The lookups are called directly on tables of stored values. Drawing goes into an A4 PDF
 * that is read back twice, as rendered pixels for position and as embedded images for encoding and
 * size. The logos folder is filled by initTestCase, which Qt Test runs before the other slots, and
 * the drawing cases add their own pictures to it.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>

#include "pdf/drawing/pdf_branding.h"
#include "platform/runtime_paths.h"
#include "records/party.h"
#include "support/db_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using namespace pdf_branding;

namespace {

// Wraps the company as a record or as its mapping, so a row can exercise either form. A key other
// than "logo_path" sets the brand colour, so a misspelt key goes unnoticed here.
QVariant company_with(const QString& key, const QString& value, bool as_record)
{
    Company c{.name = QStringLiteral("甲公司")};
    if (key == QStringLiteral("logo_path"))
        c.logo_path = value;
    else
        c.brand_color = value;
    return as_record ? QVariant::fromValue(c) : QVariant(c.to_dict());
}

// WriteOnly truncates, so data rows can reuse one file name. A failed QVERIFY2 returns from this
// helper only: the test is marked as failed, but its caller carries on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// A pixel half covered by red on white is about (255, 128, 128) and does not count, so measured
// bounds may fall slightly inside the true edge.
bool is_red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80; }

constexpr double PX = 4.0;   // pixels per point when pages are rendered for checks

}  // namespace

class TestPdfBranding : public QObject {
    Q_OBJECT

    QString logos_;

private slots:
    void initTestCase()
    {
        vnk_test::make_data_folder();
        logos_ = get_logos_dir();
        write_file(logos_ + QStringLiteral("/acme.png"), vnk_test::png_bytes(20, 10, Qt::red));
        // A folder inside the logos folder, so that a stored name can exist there without being a
        // file.
        QDir(logos_).mkpath(QStringLiteral("sub"));
    }

    void logo_file_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("as_record");
        QTest::addColumn<bool>("found");   // resolves to acme.png in the logos folder
        QTest::newRow("not set") << "" << true << false;
        QTest::newRow("bare name") << "acme.png" << true << true;
        QTest::newRow("bare name in a mapping") << "acme.png" << false << true;
        // U+3000 is the ideographic space, which has to be trimmed like the ASCII kinds.
        QTest::newRow("white space around") << " \u3000acme.png\t" << true << true;
        QTest::newRow("relative folder") << "logos\\acme.png" << true << true;
        // Only the last part of a stored path counts: this one must lead to acme.png in the
        // present logos folder, whatever the old folder was.
        QTest::newRow("path from another computer") << "C:\\old\\acme.png" << false << true;
        QTest::newRow("absolute path elsewhere") << "/srv/old/logos/acme.png" << true << true;
        // There is no slash to split at, so the drive prefix has to be dropped as well.
        QTest::newRow("drive letter without folder") << "C:acme.png" << true << true;
        QTest::newRow("ends in a backslash") << "logos\\" << true << false;
        // Nothing follows the last separator, so there is no file name, even though acme.png
        // exists.
        QTest::newRow("ends in a slash") << "acme.png/" << true << false;
        QTest::newRow("file deleted") << "gone.png" << true << false;
        QTest::newRow("names a folder") << "sub" << true << false;
        QTest::newRow("climbing out of the folder") << "..\\..\\config\\settings.ini" << true << false;
    }
    void logo_file()
    {
        QFETCH(QString, stored);
        QFETCH(bool, as_record);
        QFETCH(bool, found);
        // The namespace is spelled out because this slot has the same name and would hide the
        // function; brand_color below needs it too.
        const std::optional<QString> path = pdf_branding::logo_file(company_with(QStringLiteral("logo_path"), stored, as_record));
        QCOMPARE(path.has_value(), found);
        // Canonical paths make different spellings of one file equal. A path to a missing file
        // gives an empty string, which cannot match acme.png.
        if (found)
            QCOMPARE(QFileInfo(*path).canonicalFilePath(), QFileInfo(logos_ + QStringLiteral("/acme.png")).canonicalFilePath());
    }

    void brand_color_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("as_record");
        QTest::addColumn<QString>("colour");   // "" for none
        QTest::newRow("upper case") << "#1F6FE5" << true << "#1f6fe5";
        QTest::newRow("lower case with spaces") << "  #1f6fe5 " << false << "#1f6fe5";
        QTest::newRow("not set") << "" << true << "";
        QTest::newRow("no number sign") << "1F6FE5" << true << "";
        // QColor itself understands colour words, "#FFF" and eight digits (read as alpha first),
        // so these rows fail if the text is simply handed to it.
        QTest::newRow("colour word") << "red" << false << "";
        QTest::newRow("three digits") << "#FFF" << true << "";
        QTest::newRow("eight digits") << "#1F6FE5FF" << true << "";
        QTest::newRow("not hexadecimal") << "#1F6FG5" << true << "";
        QTest::newRow("text after it") << "#1F6FE5 x" << true << "";
    }
    void brand_color()
    {
        QFETCH(QString, stored);
        QFETCH(bool, as_record);
        QFETCH(QString, colour);
        const std::optional<QColor> c = pdf_branding::brand_color(company_with(QStringLiteral("brand_color"), stored, as_record));
        QCOMPARE(c.has_value(), !colour.isEmpty());
        if (c) {
            QCOMPARE(c->name(), colour);
            // name() leaves out the alpha, so opacity needs its own check.
            QCOMPARE(c->alpha(), 255);
        }
    }

    void missing_company()
    {
        QVERIFY(!pdf_branding::logo_file(QVariant()).has_value());
        QVERIFY(!pdf_branding::brand_color(QVariant()).has_value());
        // Starts at a value draw_logo should not return, so a callback that never ran cannot pass
        // for a width of 0.
        double width = -1;
        const QString pdf = vnk_test::paint_a4_pdf([&](QPainter& p) { width = draw_logo(p, QVariant(), 50, 100); });
        QCOMPARE(width, 0.0);
        QVERIFY(vnk_test::pdf_images(pdf).isEmpty());
    }

    // The logo fitted into its box, drawn where asked, losslessly, and reduced only when it holds
    // far more pixels than the printed size shows.
    void draw_sizes_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<double>("max_h");   // 0: the default box
        QTest::addColumn<double>("max_w");
        QTest::addColumn<QSizeF>("drawn");
        QTest::addColumn<QString>("embedded");
        // The scale is the smaller of box height / height and box width / width. Here 24 / 100
        // gives 48 x 24, within the 70 points of width.
        QTest::newRow("200x100 in the default box") << QSize(200, 100) << 0.0 << 0.0 << QSizeF(48, 24)
                                                    << "FlateDecode 200x100";
        // 70 / 400 = 0.175 is the smaller scale, giving a height of 8.75. At 300 dpi 70 points
        // need 292 pixels; 400 is not enough above that to be reduced.
        QTest::newRow("flat logo limited by the width") << QSize(400, 50) << 0.0 << 0.0 << QSizeF(70, 8.75)
                                                        << "FlateDecode 400x50";
        // 8 pt at 300 dpi is 34 pixels: the 100-pixel-wide logo keeps no more than that.
        QTest::newRow("tall logo") << QSize(100, 300) << 0.0 << 0.0 << QSizeF(8, 24) << "FlateDecode 34x102";
        QTest::newRow("small logo enlarged") << QSize(10, 10) << 0.0 << 0.0 << QSizeF(24, 24) << "FlateDecode 10x10";
        QTest::newRow("contract box") << QSize(200, 100) << 40.0 << 110.0 << QSizeF(80, 40) << "FlateDecode 200x100";
        // 110 pt at 300 dpi is 459 pixels: a 3000-pixel logo is reduced to that.
        QTest::newRow("large logo reduced") << QSize(3000, 1000) << 40.0 << 110.0 << QSizeF(110, 110.0 / 3)
                                            << "FlateDecode 459x153";
    }
    void draw_sizes()
    {
        QFETCH(QSize, pixels);
        QFETCH(double, max_h);
        QFETCH(double, max_w);
        QFETCH(QSizeF, drawn);
        QFETCH(QString, embedded);
        write_file(logos_ + QStringLiteral("/sized.png"), vnk_test::png_bytes(pixels.width(), pixels.height(), Qt::red));
        const QVariant company = company_with(QStringLiteral("logo_path"), QStringLiteral("sized.png"), true);
        const double x = 50;
        const double bottom = 120;
        double width = -1;
        const QString pdf = vnk_test::paint_a4_pdf([&](QPainter& p) {
            // Zero selects the call without box arguments, so the defaults of draw_logo are what
            // is measured.
            width = max_h > 0 ? draw_logo(p, company, x, bottom, max_h, max_w) : draw_logo(p, company, x, bottom);
        });
        QVERIFY(qAbs(width - drawn.width()) < 1e-9);
        const QRectF red = vnk_test::pixel_bounds(vnk_test::render_pdf_page(pdf, 0, PX), PX, is_red);
        // The y given to draw_logo is the logo's lower edge and y grows downwards: a height of 24
        // puts the top at 96.
        const QRectF want(x, bottom - drawn.height(), drawn.width(), drawn.height());
        // In points: 2.4 rendered pixels, room for blended edges.
        const double tolerance = 0.6;
        QVERIFY2(qAbs(red.left() - want.left()) < tolerance && qAbs(red.right() - want.right()) < tolerance &&
                     qAbs(red.top() - want.top()) < tolerance && qAbs(red.bottom() - want.bottom()) < tolerance,
                 qPrintable(QStringLiteral("drawn at %1,%2 %3x%4").arg(red.x()).arg(red.y()).arg(red.width()).arg(red.height())));
        // Comparing the whole list also proves that the page holds exactly one image. FlateDecode
        // is lossless, unlike the JPEG filter DCTDecode.
        QCOMPARE(vnk_test::pdf_images(pdf), QStringList{embedded});
    }

    // Transparent parts of the logo leave the page visible.
    void transparency_kept()
    {
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                image.setPixelColor(x, y, Qt::red);
        image.save(logos_ + QStringLiteral("/half.png"));
        const QVariant company = company_with(QStringLiteral("logo_path"), QStringLiteral("half.png"), true);
        // 40x20 scaled by 24 / 20 is 48 wide. The transparent half counts towards the returned
        // width, while red covers only 24 points.
        const QString pdf = vnk_test::paint_a4_pdf([&](QPainter& p) { QCOMPARE(draw_logo(p, company, 50, 120), 48.0); });
        const QImage page = vnk_test::render_pdf_page(pdf, 0, PX);
        const QRectF red = vnk_test::pixel_bounds(page, PX, is_red);
        QVERIFY2(qAbs(red.width() - 24) < 0.6, qPrintable(QString::number(red.width())));
        const QRectF not_white = vnk_test::pixel_bounds(page, PX, [](QRgb p) { return qGray(p) < 250 && !is_red(p); });
        // One point is four rendered pixels, enough for a blended seam between the halves; a half
        // painted black would span 24 points.
        QVERIFY2(not_white.width() < 1.0, "the transparent half of the logo is not white");
    }

    void unreadable_logo_draws_nothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("warning");
        QTest::newRow("corrupt file") << QByteArray("not a picture at all") << "picture not readable";
        // At four bytes a pixel the claimed size would take 14.4 GB, so it must be refused with
        // its own warning.
        QTest::newRow("decompression bomb") << vnk_test::png_claiming_size(60000, 60000) << "picture refused";
    }
    void unreadable_logo_draws_nothing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, warning);
        write_file(logos_ + QStringLiteral("/bad.png"), bytes);
        const QVariant company = company_with(QStringLiteral("logo_path"), QStringLiteral("bad.png"), false);
        // Has to precede the drawing. The test fails if no warning containing this text arrives,
        // so each row also proves which reason was reported.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        double width = -1;
        const QString pdf = vnk_test::paint_a4_pdf([&](QPainter& p) { width = draw_logo(p, company, 50, 100); });
        QCOMPARE(width, 0.0);
        QVERIFY(vnk_test::pdf_images(pdf).isEmpty());
    }
};

// The class with Q_OBJECT lives in a .cpp file, so moc's output is included after its definition.
VNK_TEST_MAIN(TestPdfBranding)
#include "tst_pdf_branding.moc"
