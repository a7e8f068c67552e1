// The seal upload: choosing and reading a picture, the format, transparency and size verdicts, the
// background-removal option and its default, the preview on the checkerboard, saving allowed or
// refused, and the seal file named from the tax id inside the seals folder only.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtEndian>
#include <QtTest>

#include "base/clock.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/company/seal_upload_dialog.h"
#include "ui/theme/styles.h"

namespace {

// A red ring on a transparent square: a seal already cut out.
QImage cut_out_seal(int w = 300, int h = 300)
{
    QImage img(w, h, QImage::Format_ARGB32);
    // A new QImage holds whatever was in memory, so it is cleared to transparent before the ring
    // is drawn.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen grows with the picture: 300 pixels wide gives 12, and anything under 75 falls back
    // to 2, so the ring stays visible on small pictures.
    p.setPen(QPen(QColor("#D9231D"), std::max(2, w / 25)));
    // The ring's box runs from 10 % to 90 % of each side, 30 to 270 for 300 pixels, which leaves
    // the corners and the middle transparent for the tests to probe.
    p.drawEllipse(QRectF(w * 0.1, h * 0.1, w * 0.8, h * 0.8));
    return img;
}

// The same ring photographed on paper: no alpha channel.
QImage photo_on_paper(int w = 400, int h = 400)
{
    // RGB32 carries no alpha, so each pixel reads back as opaque: this is the picture that needs
    // its background removed.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(244, 241, 234));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#C8201A"), 14));
    // At 400 × 400 the ring's box runs from 80 to 320, so the corners and the middle are both bare
    // paper.
    p.drawEllipse(QRectF(w * 0.2, h * 0.2, w * 0.6, h * 0.6));
    return img;
}

// Writes the picture to a temporary folder and returns its path. With `format` null, Qt picks the
// encoder from the extension; a caller names it when the extension is missing or is meant to
// disagree with the content.
QString save(const QImage& img, const QString& name, const char* format = nullptr)
{
    const QString path = vnk_test::make_temp_dir("pic") + "/" + name;
    // QVERIFY leaves its function with a plain `return`, which a function returning QString cannot
    // hold, so it runs in a lambda. A failed save is recorded as a test failure, and the path is
    // still returned.
    [&] { QVERIFY(img.save(path, format)); }();
    return path;
}

// A bitmap header declaring `w` × `h` pixels and no pixel data behind it.
QString huge_bitmap(int w, int h)
{
    // A bitmap file header of 14 bytes followed by an info header of 40. Fields not written below
    // stay zero, which for the compression field means plain uncompressed pixels.
    QByteArray b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    // The pixel data would begin at byte 54, exactly where this file ends.
    qToLittleEndian<quint32>(54, b.data() + 10);
    qToLittleEndian<quint32>(40, b.data() + 14);
    qToLittleEndian<qint32>(w, b.data() + 18);
    qToLittleEndian<qint32>(h, b.data() + 22);
    qToLittleEndian<quint16>(1, b.data() + 26);
    // At 24 bits a pixel, 10000 × 10000 declares 300 million bytes of pixels in a file of 54
    // bytes.
    qToLittleEndian<quint16>(24, b.data() + 28);
    const QString path = vnk_test::make_temp_dir("pic") + "/huge.bmp";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
    return path;
}

// The whole style sheet is returned, so the colour checks compare it exactly with what
// colour_for() builds; any further rule on a verdict label would fail them.
QString colour_of(const QLabel* label) { return label->styleSheet(); }
QString colour_for(const char* token) { return QStringLiteral("color: ") + theme_color(token) + ";"; }

}  // namespace

// Most tests feed a picture to a dialog of their own through load_image() and read the three
// verdict rows, the tick, the save button and process_runs(). The last two call the seal_upload
// functions directly, without a dialog.
class TestSealUploadDialog : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row, even one that stopped at a
    // failed check, so the time set in seal_file_names() does not reach the next test.
    void cleanup() { set_clock_for_tests({}); }

    void opens_empty()
    {
        SealUploadDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("上传印章"));
        QVERIFY(d.isModal());
        QCOMPARE(d.minimumWidth(), 520);
        QCOMPARE(d.preview->text(), QStringLiteral("还没选择图片"));
        QCOMPARE(d.preview->size(), QSize(280, 280));
        QCOMPARE(d.path_label->text(), QStringLiteral("未选择文件"));
        QVERIFY(d.format_label->text().isEmpty() && d.alpha_label->text().isEmpty() && d.size_label->text().isEmpty());
        QVERIFY(!d.keyout_check->isChecked());
        QVERIFY(!d.save_btn->isEnabled());
        QVERIFY(!d.seal_image());
        // Toggling without a picture does nothing.
        d.keyout_check->setChecked(true);
        // process_runs() counts how often a picture was worked on, which lets the tests tell a
        // toggle that was ignored from one that gave the same result again.
        QCOMPARE(d.process_runs(), 0);
        QVERIFY(!d.seal_image());
        QCOMPARE(d.preview->text(), QStringLiteral("还没选择图片"));
    }

    void choosing_a_file()
    {
        ScriptedPrompt prompt;
        SealUploadDialog d;
        // The answer is queued before the click, because the click asks for the file and returns
        // only once it has been answered.
        prompt.answer(QVariant());   // cancelled
        QTest::mouseClick(d.pick_btn, Qt::LeftButton);
        QCOMPARE(d.process_runs(), 0);
        QCOMPARE(d.path_label->text(), QStringLiteral("未选择文件"));
        QCOMPARE(prompt.asked()[0].title, QStringLiteral("选择印章图片"));
        QCOMPARE(prompt.asked()[0].filter, QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp);;PNG 透明图片 (*.png)"));
        prompt.answer(save(cut_out_seal(), "公司章.png"));
        QTest::mouseClick(d.pick_btn, Qt::LeftButton);
        QCOMPARE(d.path_label->text(), QStringLiteral("公司章.png"));
        QVERIFY(d.save_btn->isEnabled());
        // Both pickers used up a queued answer and nothing else was asked.
        QCOMPARE(prompt.unexpected, 0);
    }

    void transparent_png_as_it_is()
    {
        SealUploadDialog d;
        d.load_image(save(cut_out_seal(), "seal.png"));
        QCOMPARE(d.process_runs(), 1);
        QVERIFY(!d.keyout_check->isChecked());
        QCOMPARE(d.format_label->text(), QStringLiteral("✓ PNG 格式（300×300）"));
        QCOMPARE(colour_of(d.format_label), colour_for("success"));
        // The percentage that follows depends on how the ring's edge was smoothed, so the text is
        // compared only up to it.
        QVERIFY(d.alpha_label->text().startsWith(QStringLiteral("✓ 检测到透明背景（透明区域 ")));
        QCOMPARE(colour_of(d.alpha_label), colour_for("success"));
        QCOMPARE(d.size_label->text(), QStringLiteral("✓ 已是 300×300，无需缩放"));
        QVERIFY(d.save_btn->isEnabled());
        const QImage result = *d.seal_image();
        QCOMPARE(result.size(), QSize(300, 300));
        QVERIFY(result.hasAlphaChannel());
        QCOMPARE(qAlpha(result.pixel(150, 150)), 0);   // the middle of the ring stays clear
        QVERIFY(!d.preview->pixmap().isNull());
        QVERIFY(d.preview->text().isEmpty());
        // open() returns at once, where exec() would block before the click below could be sent.
        d.open();
        QTest::mouseClick(d.save_btn, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(d.seal_image());   // still readable after the dialog closed
    }

    void photo_on_paper_is_cleaned()
    {
        SealUploadDialog d;
        d.load_image(save(photo_on_paper(), "scan.jpg"));
        QCOMPARE(d.process_runs(), 1);   // the default tick started no run of its own
        QVERIFY(d.keyout_check->isChecked());
        QCOMPARE(d.format_label->text(), QStringLiteral("! 不是 PNG（.jpg），保存时会统一转为 PNG"));
        QCOMPARE(colour_of(d.format_label), colour_for("warning"));
        // The paper's red value is 244, hex F4. JPEG may shift the colour slightly, so only the
        // first digit is checked.
        QVERIFY2(d.alpha_label->text().startsWith(QStringLiteral("✓ 已自动去除背景（原底色 #F")), qPrintable(d.alpha_label->text()));
        QVERIFY(d.save_btn->isEnabled());
        const QImage result = *d.seal_image();
        QCOMPARE(qAlpha(result.pixel(2, 2)), 0);   // the paper is gone
        // Unticked by the user: the photo is used as it is, opaque, with the warning in red.
        d.keyout_check->setChecked(false);
        // A change of the tick by the user processes the loaded picture again, without a new
        // load_image().
        QCOMPARE(d.process_runs(), 2);
        QCOMPARE(d.alpha_label->text(),
                 QStringLiteral("! 背景不透明（透明区域 0%）：盖到合同上会遮住文字。勾选「自动去除背景」可自动处理"));
        QCOMPARE(colour_of(d.alpha_label), colour_for("danger"));
        QVERIFY(d.save_btn->isEnabled());
        // The middle of the 300 × 300 result lies inside the ring, on bare paper. It is opaque
        // here, since the background was left in.
        QCOMPARE(qAlpha(d.seal_image()->pixel(150, 150)), 255);
    }

    void plain_picture_cannot_be_cleaned()
    {
        QImage white(500, 500, QImage::Format_RGB32);
        white.fill(Qt::white);
        SealUploadDialog d;
        d.load_image(save(white, "white.jpg", "JPG"));
        QVERIFY(d.keyout_check->isChecked());
        QCOMPARE(d.alpha_label->text(),
                 QStringLiteral("✗ 去底失败：整张图颜色接近（只分出 0 个像素），分不出印章与背景。请手动抠图后上传，或取消勾选直接使用原图"));
        QCOMPARE(colour_of(d.alpha_label), colour_for("danger"));
        // A failed removal blocks saving although the file itself was readable; unticking the
        // option below is the way out, and it works on the picture already loaded.
        QVERIFY(!d.save_btn->isEnabled());
        QVERIFY(!d.seal_image());
        QVERIFY(!d.preview->pixmap().isNull());   // the source is shown so the user can judge it
        d.keyout_check->setChecked(false);
        QVERIFY(d.save_btn->isEnabled());
        QVERIFY(d.alpha_label->text().startsWith(QStringLiteral("! 背景不透明（透明区域 0%）")));
    }

    void unreadable_after_a_good_picture()
    {
        SealUploadDialog d;
        d.load_image(save(cut_out_seal(), "good.png"));
        // A good result must exist first, otherwise the checks after the bad file could not show
        // that the earlier seal was dropped.
        QVERIFY(d.seal_image());
        const QString junk = vnk_test::make_temp_dir("pic") + "/notes.png";
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a picture");
        // QFile buffers its writes; closing puts the text on disk before the dialog reads it.
        f.close();
        // Registered before the load, because the warning comes during it. The test also fails if
        // the warning never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("picture not readable"));
        d.load_image(junk);
        QVERIFY(!d.seal_image());
        QVERIFY(!d.save_btn->isEnabled());
        QCOMPARE(d.path_label->text(), QStringLiteral("notes.png"));
        QCOMPARE(d.format_label->text(), QStringLiteral("✗ 无法读取该文件，可能不是有效图片"));
        QCOMPARE(d.preview->text(), QStringLiteral("无法预览该文件"));
        QVERIFY(d.preview->pixmap().isNull());
        // All three rows turn to the danger colour, though only the format row has text, as the
        // check after the loop shows.
        for (QLabel* row : {d.format_label, d.alpha_label, d.size_label})
            QCOMPARE(colour_of(row), colour_for("danger"));
        QVERIFY(d.alpha_label->text().isEmpty() && d.size_label->text().isEmpty());
        // Toggling now does nothing.
        const int runs = d.process_runs();
        // toggle() flips the box whatever its state, so the check does not depend on which default
        // the earlier picture left.
        d.keyout_check->toggle();
        QCOMPARE(d.process_runs(), runs);
        // A file claiming a huge size is refused before it is decoded, and says why.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("picture refused"));
        d.load_image(huge_bitmap(10000, 10000));
        QVERIFY(d.format_label->text().startsWith(QStringLiteral("✗ 图片尺寸过大")));
        QVERIFY(!d.seal_image());
    }

    void format_verdict_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("verdict");
        // The extension is compared without regard to case, and shown in lower case when it is
        // refused, as `.Bmp` becomes `.bmp` in the last row.
        QTest::newRow("capital extension") << "SEAL.PNG" << "✓ PNG 格式（300×300）";
        QTest::newRow("jpeg named png") << "photo.png" << "✓ PNG 格式（300×300）";
        QTest::newRow("no extension") << "seal" << "! 不是 PNG（未知格式），保存时会统一转为 PNG";
        // A leading dot with nothing before it does not start an extension, so this name counts as
        // having none.
        QTest::newRow("hidden file") << ".png" << "! 不是 PNG（未知格式），保存时会统一转为 PNG";
        QTest::newRow("bitmap") << "seal.Bmp" << "! 不是 PNG（.bmp），保存时会统一转为 PNG";
    }
    void format_verdict()
    {
        QFETCH(QString, name);
        QFETCH(QString, verdict);
        // The verdict rests on the name: the content here is always JPEG.
        SealUploadDialog d;
        // The format has to be named here: Qt could not choose one for `seal`, and would write
        // real PNG data for the .png names.
        d.load_image(save(photo_on_paper(300, 300), name, "JPG"));
        QCOMPARE(d.format_label->text(), verdict);
    }

    void size_verdict_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("kind");
        QTest::newRow("too small") << QSize(199, 150) << "! 原图仅 199×150，放大到 300px 可能发虚，建议换 300px 以上的图"
                                   << "warning";
        // The limit is inclusive: 200 × 200 passes, while 199 × 150 above draws the warning.
        QTest::newRow("just large enough") << QSize(200, 200) << "✓ 将等比缩放到 300×300（居中、不裁剪）" << "success";
        QTest::newRow("exact") << QSize(300, 300) << "✓ 已是 300×300，无需缩放" << "success";
        // Fitting 300 × 200 into 300 × 300 without cropping gives a factor of 1, so the picture
        // keeps its size and the 100 spare rows go above and below it.
        QTest::newRow("not square") << QSize(300, 200) << "✓ 将等比缩放到 300×300（居中、不裁剪）" << "success";
    }
    void size_verdict()
    {
        QFETCH(QSize, size);
        QFETCH(QString, verdict);
        QFETCH(QString, kind);
        SealUploadDialog d;
        d.load_image(save(cut_out_seal(size.width(), size.height()), "s.png"));
        QCOMPARE(d.size_label->text(), verdict);
        QCOMPARE(colour_of(d.size_label), colour_for(kind.toLatin1().constData()));
    }

    void option_default_by_transparency_data()
    {
        QTest::addColumn<int>("transparent_percent");
        QTest::addColumn<bool>("ticked");
        // Having an alpha channel is not enough to leave the option off; what counts is the share
        // of pixels that are really transparent.
        QTest::newRow("opaque with alpha channel") << 0 << true;
        QTest::newRow("under five percent") << 3 << true;
        QTest::newRow("ten percent") << 10 << false;
    }
    void option_default_by_transparency()
    {
        QFETCH(int, transparent_percent);
        QFETCH(bool, ticked);
        QImage img(300, 300, QImage::Format_ARGB32);
        img.fill(QColor("#D9231D"));
        QPainter p(&img);
        // The default mode blends, and blending a transparent colour over red leaves it red.
        // Source mode replaces the pixels, alpha included.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // Three full rows of 300 make one percent of the picture: 3 gives 9 rows and stays ticked,
        // 10 gives 30 rows and does not. For 0 the rectangle is empty and nothing is cleared.
        p.fillRect(QRect(0, 0, 300, 3 * transparent_percent), Qt::transparent);
        p.end();
        SealUploadDialog d;
        d.load_image(save(img, "t.png"));
        QCOMPARE(d.keyout_check->isChecked(), ticked);
        // Setting the default tick during the load must not start a second run.
        QCOMPARE(d.process_runs(), 1);
    }

    void checkerboard_follows_the_palette_data()
    {
        QTest::addColumn<int>("lightness");
        QTest::addColumn<QString>("square");
        QTest::addColumn<QString>("base");
        // The two rows sit on either side of the switch: a window lightness of 129 takes the light
        // squares, 128 the dark ones.
        QTest::newRow("light") << 129 << "#dfe4ea" << "#ffffff";
        QTest::newRow("dark") << 128 << "#4e5760" << "#3d444d";
    }
    void checkerboard_follows_the_palette()
    {
        QFETCH(int, lightness);
        QFETCH(QString, square);
        QFETCH(QString, base);
        SealUploadDialog d;
        QPalette pal = d.palette();
        pal.setColor(QPalette::Window, QColor::fromHsl(0, 0, lightness));
        d.setPalette(pal);
        const QImage board = d._checker_pixmap().toImage();
        QCOMPARE(board.size(), QSize(278, 278));
        QCOMPARE(QColor(board.pixel(0, 0)).name(), square);
        // Squares are 14 pixels wide and their colour follows column plus row: an even sum gives
        // `square`, an odd one `base`. Pixel (14, 0) is column 1, row 0, so it is odd.
        QCOMPARE(QColor(board.pixel(14, 0)).name(), base);
        QCOMPARE(QColor(board.pixel(14, 14)).name(), square);
        // The last pixel falls in the square that starts at 266, column and row 19. 19 + 19 = 38
        // is even, so `square` is expected; that square is cut off at 278.
        QCOMPARE(QColor(board.pixel(277, 277)).name(), (266 / 14 + 266 / 14) % 2 == 0 ? square : base);
    }

    void preview_centres_the_picture()
    {
        SealUploadDialog d;
        QImage wide(100, 50, QImage::Format_ARGB32);
        wide.fill(QColor("#1F4FD1"));
        d._refresh_preview(wide);
        const QImage shown = d.preview->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(278, 278));
        // 278 × 139 from (0, 69): the rows above and below show the checkerboard.
        QCOMPARE(QColor(shown.pixel(139, 70)).name(), QStringLiteral("#1f4fd1"));
        // The picture is scaled by 2.78, so its 50 rows become 139. Starting at row 69 it ends at
        // 207, and row 208 is checkerboard again.
        QCOMPARE(QColor(shown.pixel(139, 207)).name(), QStringLiteral("#1f4fd1"));
        QVERIFY(QColor(shown.pixel(139, 68)).name() != QStringLiteral("#1f4fd1"));
        QVERIFY(QColor(shown.pixel(139, 208)).name() != QStringLiteral("#1f4fd1"));
        // Nothing to show.
        d._refresh_preview(QImage());
        QCOMPARE(d.preview->text(), QStringLiteral("无法预览该文件"));
        // Called without an argument, it must end in the same state as with a null picture.
        d._refresh_preview();
        QCOMPARE(d.preview->text(), QStringLiteral("无法预览该文件"));
    }

    void seal_file_names_data()
    {
        QTest::addColumn<QString>("tax_id");
        QTest::addColumn<QString>("name");
        QTest::newRow("tax id") << "91330100MA27XY1234" << "91330100MA27XY1234.png";
        // The ideographic space U+3000 is trimmed like an ordinary blank.
        QTest::newRow("blanks around") << "  ABC123 \u3000" << "ABC123.png";
        // With nothing usable in the tax id the name comes from the time: 2026-11-14 09:30:05
        // gives 20261114093005.
        QTest::newRow("empty") << "" << "seal_20261114093005.png";
        QTest::newRow("blanks only") << " \u3000 " << "seal_20261114093005.png";
        QTest::newRow("blanks and hyphens inside") << "AB 12-34" << "AB_12_34.png";
        // Each dot and slash becomes an underscore, six in all before the x, so no part of the
        // name can lead out of the folder.
        QTest::newRow("path characters") << "../../x" << "______x.png";
        QTest::newRow("backslash") << "..\\..\\x" << "______x.png";
        // What a Chinese input method types by default is the same id.
        QTest::newRow("full-width letters") << "ＡＢＣ" << "ABC.png";
        QTest::newRow("full-width tax id") << "９１３１０１１５ＭＡ１Ｇ" << "91310115MA1G.png";
        QTest::newRow("full-width blanks and hyphen") << "　ＡＢ　１２－３４　" << "AB_12_34.png";
        // This character takes two UTF-16 units in a QString but must yield one underscore, not
        // two.
        QTest::newRow("character outside the basic plane") << "A\U00020000B" << "A_B.png";
        // Windows reserves names such as CON and COM1 even with an extension, so they fall back to
        // the time as an empty id does.
        QTest::newRow("device name") << "CON" << "seal_20261114093005.png";
        QTest::newRow("device name in lower case") << "com1" << "seal_20261114093005.png";
        QTest::newRow("longer than a device name") << "CON1" << "CON1.png";
    }
    void seal_file_names()
    {
        QFETCH(QString, tax_id);
        QFETCH(QString, name);
        const QDateTime now(QDate(2026, 11, 14), QTime(9, 30, 5));
        QCOMPARE(seal_upload::seal_file_name(tax_id, now), name);
        // seal_file_name() is handed the time, but save_seal_image() takes none, so the clock is
        // fixed to the same moment for the names built from it.
        set_clock_for_tests(now);
        const QString root = vnk_test::make_temp_dir("data");
        const QString seals = root + "/seals";
        // The seals folder does not exist yet; saving has to create it.
        const seal_upload::SavedSeal saved = seal_upload::save_seal_image(cut_out_seal(), tax_id, seals);
        QVERIFY(saved.ok);
        QCOMPARE(saved.file_name, name);
        QCOMPARE(saved.path, seals + "/" + name);
        // Only that one file, inside the folder; it reads back as the picture.
        QCOMPARE(QDir(seals).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"seals"});
        const QImage back(saved.path);
        QCOMPARE(back.size(), QSize(300, 300));
        QVERIFY(back.hasAlphaChannel());
    }

    // A seal file is never replaced: one company's upload cannot change what another prints.
    // Tax ids that clean to one name, or differ in case only, get names of their own.
    void saving_never_replaces_and_reports_failure()
    {
        const QString seals = vnk_test::make_temp_dir("data") + "/seals";
        QVERIFY(seal_upload::save_seal_image(cut_out_seal(), "T1", seals).ok);
        const QByteArray first = vnk_test::read_file(seals + "/T1.png");
        QImage other = cut_out_seal();
        // fill() overwrites the alpha too, so pixel (5, 5), transparent in the first seal, is
        // solid blue here and tells the two files apart.
        other.fill(Qt::blue);
        const seal_upload::SavedSeal again = seal_upload::save_seal_image(other, "T1", seals);
        QVERIFY(again.ok);
        QCOMPARE(again.file_name, QStringLiteral("T1_2.png"));
        QCOMPARE(vnk_test::read_file(seals + "/T1.png"), first);
        QCOMPARE(QColor(QImage(seals + "/T1_2.png").pixel(5, 5)).name(), QStringLiteral("#0000ff"));
        // T1.png and T1_2.png both count as taken when case is ignored, so the next free number is
        // 3. The new file keeps the case of its own id.
        QCOMPARE(seal_upload::save_seal_image(other, "t1", seals).file_name, QStringLiteral("t1_3.png"));
        QCOMPARE(seal_upload::save_seal_image(other, "91/31:00", seals).file_name, QStringLiteral("91_31_00.png"));
        QCOMPARE(seal_upload::save_seal_image(other, "91:31/00", seals).file_name, QStringLiteral("91_31_00_2.png"));
        // Full-width digits and signs are folded first, so this id cleans to 91_31_00 as the two
        // before it did and takes the third name.
        QCOMPARE(seal_upload::save_seal_image(other, "９１：３１／００", seals).file_name, QStringLiteral("91_31_00_3.png"));
        // A file standing where the folder must be: reported, not raised.
        const QString blocked = vnk_test::make_temp_dir("data") + "/seals";
        QFile block(blocked);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("seal not saved"));
        const seal_upload::SavedSeal failed = seal_upload::save_seal_image(other, "T1", blocked);
        QVERIFY(!failed.ok);
        // The path is filled in even on failure and names the file that was to be written.
        QCOMPARE(failed.path, blocked + "/T1.png");
    }
};

VNK_WIDGET_TEST_MAIN(TestSealUploadDialog)
#include "tst_seal_upload_dialog.moc"
