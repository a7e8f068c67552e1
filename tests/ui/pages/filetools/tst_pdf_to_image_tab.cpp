// The PDF to images page: which files it takes, a real ten-page PDF converted to PNG and JPG
// through the page (progress, names, pixel sizes, status and buttons), a password PDF and an
// empty one, a refusal that keeps the earlier choice, the reset, and the page in each state
// and theme drawn into build/ui-gallery.
#include <QButtonGroup>
#include <QDir>
#include <QDragEnterEvent>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <cerrno>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/file_layer.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/pages/filetools/option_tab.h"
#include "ui/pages/filetools/pdf_to_image_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

namespace {

// Decodes a UTF-8 literal, so the Chinese texts compare with what the labels hold as Unicode.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// In PDF points, 72 to the inch. The pixel sizes expected below fit 150 pixels per 72 points: 595
// gives 1239.6 and is expected as 1240, 842 gives 1754.2 and is expected as 1755.
const QSizeF A4(595, 842);

// Lists plain files only: subfolders and hidden files are left out, and a folder that does not
// exist gives an empty list.
QStringList files_in(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files);
    // QDir sorts without regard to case by default. Sorting again by QString's own order lets
    // callers compare with a list they sorted the same way.
    names.sort();
    return names;
}

// Tells a running conversion by the exact status text, so a new wording on the page has to be
// changed here too.
bool busy(const FileToolTabBase& page)
{
    return vnk_test::probe(page).status_label->text() == s("正在转换...");
}

// Turns the event loop until both sides are done. The worker may finish before the page has
// handled its last signals, and the page may show the result while the thread is still ending, so
// neither test is enough alone. The pointer check covers a page that has no conversion yet.
void wait_done(const PdfToImageTab& page)
{
    QTRY_VERIFY_WITH_TIMEOUT(!busy(page) && page.pdf_image_thread() && page.pdf_image_thread()->isFinished(), 60000);
}

}  // namespace

// Each test builds its own page and, where it converts, starts the work by clicking the convert
// button. The pictures are made on a worker thread whose results reach the page through the event
// loop, so a test has to wait before it reads the outcome or the folder. Anything set for the
// whole program (the output folder setting, the file fault hook, the theme) outlives the page and
// has to be put back.
class TestPdfToImageTab : public QObject {
    Q_OBJECT
    QString dir_;

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
    void init()
    {
        dir_ = vnk_test::make_temp_dir(QStringLiteral("pdfimg"));
        // An empty value means no chosen folder, so pictures go beside the PDF. Without this, the
        // folder chosen by one row of ten_pages would still hold in the tests after it.
        vnk_test::set_user_setting(QStringLiteral("option/pdf_image_output_dir"), QVariant());
    }

    void which_files_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("upper case") << s("报价单.PDF") << true;
        QTest::newRow("mixed case") << "a.Pdf" << true;
        QTest::newRow("word") << s("合同.docx") << false;
        // Only the end of the name counts: ".pdf" in the middle does not make a.pdf.txt a PDF.
        QTest::newRow("pdf inside the name") << "a.pdf.txt" << false;
    }
    void which_files()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        PdfToImageTab page;
        const QString earlier = dir_ + QStringLiteral("/earlier.pdf");
        // Picked first so that a refusal has an earlier choice to keep. Neither path exists on
        // disk, so a pick that succeeds here was judged by its name, not by its content.
        page.pick_file(earlier);
        const QString path = dir_ + QStringLiteral("/") + name;
        page.pick_file(path);
        // The drop check is asked separately from the pick, so both ways in have to agree on the
        // same name.
        QCOMPARE(page.accepts_drop({path}), accepted);
        if (accepted) {
            QCOMPARE(vnk_test::probe(page).status_label->text(), s("已选择: ") + name + s("，点击「点击转化」开始转换"));
            QCOMPARE(page.current_file(), std::optional<QString>(path));
            QCOMPARE(vnk_test::probe(page).file_name_label->text(), name);
            QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("success"));
        } else {
            // The refusal shows, but the earlier PDF stays chosen and convertible.
            QCOMPARE(vnk_test::probe(page).status_label->text(), s("请选择PDF文件(.pdf)"));
            QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("error"));
            QCOMPARE(page.current_file(), std::optional<QString>(earlier));
            QCOMPARE(vnk_test::probe(page).file_name_label->text(), QStringLiteral("earlier.pdf"));
        }
        QVERIFY(vnk_test::probe(page).convert_button->isEnabled());
    }

    // A ten-page PDF through the page: one picture per page with the page's pixel size, progress
    // in tens, success in the status line, open enabled and convert disabled until a new pick.
    void ten_pages_data()
    {
        QTest::addColumn<bool>("png");
        QTest::addColumn<bool>("chosen_folder");
        QTest::newRow("png beside the pdf") << true << false;
        QTest::newRow("jpg into the chosen folder") << false << true;
    }
    void ten_pages()
    {
        QFETCH(bool, png);
        QFETCH(bool, chosen_folder);
        QList<QSizeF> sizes(10, A4);
        // Index 4 is page 5, the one landscape page. It shows that each picture takes the size of
        // its own page and not that of the first.
        sizes[4] = QSizeF(842, 595);
        const QString pdf = vnk_test::make_pdf(dir_ + s("/资料/报价单.PDF"), sizes);
        QString out = dir_ + s("/资料");
        if (chosen_folder) {
            out = dir_ + s("/图片");
            QDir().mkpath(out);
            // Has to be set before the click on convert, because the folder is read when the
            // conversion starts.
            vnk_test::set_user_setting(QStringLiteral("option/pdf_image_output_dir"), out);
        }
        PdfToImageTab page;
        page.pick_file(pdf);
        if (png)
            QTest::mouseClick(page.png_radio, Qt::LeftButton);
        // In the JPG row nothing was clicked, so this also proves that JPG is the format a new
        // page starts with.
        QVERIFY(page.png_radio->isChecked() == png && page.jpg_radio->isChecked() == !png);
        QList<int> shown;
        // Connected after the pick and before the click, so the list holds the values of this
        // conversion alone.
        connect(vnk_test::probe(page).progress_bar, &QProgressBar::valueChanged, this, [&](int v) { shown << v; });
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        // Read straight after the click, before the event loop turns again: the page itself has to
        // switch to the converting state, without waiting for word from the worker.
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("正在转换..."));
        QVERIFY(!vnk_test::probe(page).reset_button->isEnabled());
        wait_done(page);
        // valueChanged fires only when the value differs from the last one, so this is the start
        // at 0 and then one step per page: page 3 of 10 gives 30.
        QCOMPARE(shown, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
        // The status names just the last part of the folder: for ".../图片" it ends in "图片".
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换成功，图片保存在: ") + QFileInfo(out).fileName());
        QCOMPARE(page.pdf_image_output_dir(), std::optional<QString>(out));
        QVERIFY(vnk_test::probe(page).open_button->isEnabled());
        QVERIFY(vnk_test::probe(page).reset_button->isEnabled());
        QVERIFY(!vnk_test::probe(page).convert_button->isEnabled());
        // isHidden() rather than !isVisible(): the page is never shown here, so isVisible() would
        // be false whatever the page did with the bar.
        QVERIFY(vnk_test::probe(page).progress_bar->isHidden());
        QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("success"));
        const QString fmt = png ? QStringLiteral("png") : QStringLiteral("jpg");
        QStringList expected;
        for (int i = 1; i <= 10; ++i)
            expected << s("报价单_第%1页.").arg(i) + fmt;
        // Text order is not page order: "第10页" comes before "第1页", because the digit 0 sorts
        // before "页".
        expected.sort();
        QStringList written = files_in(out);
        // In the PNG row the PDF lies in the same folder as its pictures; in the JPG row there is
        // nothing to remove.
        written.removeAll(s("报价单.PDF"));
        QCOMPARE(written, expected);
        for (int i = 1; i <= 10; ++i) {
            QImageReader reader(out + s("/报价单_第%1页.").arg(i) + fmt);
            // The reader reports the format it decodes, which Qt calls "jpeg" although the files
            // end in ".jpg".
            QCOMPARE(reader.format(), png ? QByteArray("png") : QByteArray("jpeg"));
            QCOMPARE(reader.size(), i == 5 ? QSize(1755, 1240) : QSize(1240, 1755));
        }
        // Reset clears the choice and result but keeps the format.
        QTest::mouseClick(vnk_test::probe(page).reset_button, Qt::LeftButton);
        QVERIFY(!page.current_file().has_value());
        QVERIFY(!page.pdf_image_output_dir().has_value());
        QVERIFY(!vnk_test::probe(page).open_button->isEnabled());
        QCOMPARE(page.png_radio->isChecked(), png);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        // The rows are built before init() makes the folder for the test, so the folder stands as
        // %1 here and is filled in by failures().
        QTest::addColumn<QString>("status");
        QTest::newRow("password") << "password"
                                  << s("转换失败（bad.pdf）: Failed to load document (PDFium: Incorrect password error).");
        // 14400 points at 150 pixels per 72 come to 30000, and the message names 30001. That fits
        // the A4 sizes too, if each side is the whole part plus one: 1239 + 1, 1754 + 1, 30000 +
        // 1.
        QTest::newRow("hostile page size") << "huge" << s("转换失败（bad.pdf）: 第1页尺寸过大（30001 × 30001 像素），无法转换为图片");
        // Named by the folder the user knows, not by the hidden file a picture is written to first.
        QTest::newRow("read-only output folder") << "readonly" << s("转换失败（bad.pdf）: 没有写入权限：%1");
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        const QString plain = vnk_test::make_pdf(dir_ + QStringLiteral("/plain.pdf"), {A4});
        const QString pdf = dir_ + QStringLiteral("/in/bad.pdf");
        // The PDF gets a folder of its own, apart from plain.pdf, so the last check can show that
        // a failed conversion leaves nothing beside it. Neither the copy nor qpdf would create the
        // folder.
        QDir().mkpath(dir_ + QStringLiteral("/in"));
        if (kind == QStringLiteral("password")) {
            QString said;
            // Encrypts with user password "u", owner password "o" and a 256-bit key; "--" ends the
            // encryption options before the two file names. The user password is needed just to
            // open the file, so loading already fails.
            QVERIFY2(vnk_test::run_program(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("u"),
                                                                    QStringLiteral("o"), QStringLiteral("256"),
                                                                    QStringLiteral("--"), plain, pdf}, 30000, &said),
                     qPrintable(said));
        } else if (kind == QStringLiteral("huge")) {
            QFile::copy(plain, pdf);
            vnk_test::set_media_boxes(pdf, {QRectF(0, 0, 14400, 14400)});
            // The warning is required, not merely allowed: Qt Test fails the row if no message
            // matches.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("page 1 refused")));
        } else {
            // Root writes anywhere: the file layer refuses the pictures the way a read-only
            // folder would.
            QFile::copy(plain, pdf);
            // A nonzero return is the error the write then fails with; 0 lets the operation
            // through. Matching a part of the name also catches the hidden file written first, as
            // long as it carries the picture's name.
            set_file_fault_hook([](FileOp op, const QString& path) {
                return op == FileOp::Write && path.contains(s("bad_第")) ? EACCES : 0;
            });
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("file error:")));
        }
        // Takes the hook away even when a check returns early. It is declared before the page, so
        // the page is destroyed first and the hook stays in place for as long as the page lives.
        const struct NoFaults {
            ~NoFaults() { set_file_fault_hook({}); }
        } no_faults;
        PdfToImageTab page;
        page.pick_file(pdf);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        wait_done(page);
        // replace() instead of arg(): the other rows have no %1, and arg() would print a warning
        // for them.
        QCOMPARE(vnk_test::probe(page).status_label->text(), QString(status).replace(QStringLiteral("%1"), QDir::toNativeSeparators(dir_ + QStringLiteral("/in"))));
        QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("error"));
        // Unlike after a success, convert stays enabled, so the user can try the same file again.
        QVERIFY(vnk_test::probe(page).convert_button->isEnabled());
        QVERIFY(vnk_test::probe(page).reset_button->isEnabled());
        QVERIFY(!vnk_test::probe(page).open_button->isEnabled());
        QVERIFY(vnk_test::probe(page).progress_bar->isHidden());
        QCOMPARE(files_in(dir_ + QStringLiteral("/in")), QStringList{QStringLiteral("bad.pdf")});
    }

    // Two conversions, the first failing after the second started: its failure is still told,
    // naming its file, while the page keeps showing the second one's result.
    void earlier_failure_is_told()
    {
        const QString a = vnk_test::make_pdf(dir_ + QStringLiteral("/a.pdf"), {A4});
        const QString b = vnk_test::make_pdf(dir_ + QStringLiteral("/b.pdf"), {A4});
        QSemaphore waiting;   // the first conversion has reached its first picture
        QSemaphore go_on;     // ...and may fail now
        ScriptedPrompt prompt;
        vnk_test::ExpectedWarnings expected({QStringLiteral("file error:")});
        PdfToImageTab page;
        // Declared after the page and so destroyed before it: the waiting worker is let go before
        // the page is torn down, also when a check fails half way. The semaphores come earlier
        // still and outlive both.
        const struct Faults {
            QSemaphore& go_on;
            ~Faults()
            {
                go_on.release(100);   // never leave the first worker waiting, whatever failed
                set_file_fault_hook({});
            }
        } faults{go_on};
        // Runs on the worker threads. Only the first picture of a.pdf is held up; b.pdf finds no
        // match, gets 0 and is written normally.
        set_file_fault_hook([&](FileOp op, const QString& path) {
            if (op != FileOp::Write || !path.contains(s("a_第1页")))
                return 0;
            // The two semaphores fix the order: this one tells the test that the first conversion
            // is in the middle of its work, the next one keeps it there until the second has
            // finished.
            waiting.release();
            go_on.acquire();
            return EACCES;
        });
        page.pick_file(a);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        // Without this wait the second conversion could start before the first has reached its
        // picture, and the order under test would be left to chance.
        QVERIFY(waiting.tryAcquire(1, 20000));
        page.pick_file(b);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        const QString done = s("转换成功，图片保存在: ") + QFileInfo(dir_).fileName();
        // The second conversion has to succeed while the first is still held, so neither may wait
        // for the other.
        QTRY_COMPARE_WITH_TIMEOUT(vnk_test::probe(page).status_label->text(), done, 20000);
        go_on.release();
        QTRY_COMPARE_WITH_TIMEOUT(prompt.asked().size(), 1, 20000);
        QCOMPARE(prompt.asked().first().title, s("转换失败"));
        // Only the start is compared, up to the folder; what may follow is left open.
        QVERIFY2(prompt.asked().first().text.startsWith(s("「a.pdf」没有转换成功：没有写入权限：")
                                                        + QDir::toNativeSeparators(dir_)),
                 qPrintable(prompt.asked().first().text));
        QCOMPARE(prompt.asked().first().icon, Prompt::Icon::Warning);
        // The page still shows the newest conversion.
        QCOMPARE(vnk_test::probe(page).status_label->text(), done);
        QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("success"));
        QVERIFY(vnk_test::probe(page).open_button->isEnabled());
        QCOMPARE(page.pdf_image_output_dir(), std::optional<QString>(dir_));
        // No picture of a.pdf, and b.pdf's is a JPG because no format was clicked. "b.pdf" comes
        // before "b_..." because the dot sorts before the underscore.
        QCOMPARE(files_in(dir_), QStringList({"a.pdf", "b.pdf", s("b_第1页.jpg")}));
    }

    // Disabled (no file yet, or converting), the primary button is pale: its convert icon takes
    // the disabled text's colour instead of staying white on it.
    void convert_icon_shows_on_the_disabled_button_data() { vnk_test::theme_rows(); }
    void convert_icon_shows_on_the_disabled_button()
    {
        QFETCH(QString, theme);
        ThemeManager(qApp).apply_theme(theme, false);
        // Icons are drawn in the colours of a theme and kept, so they are dropped before the pages
        // are built; otherwise a row could test the icons of the theme before it.
        clear_icon_cache();
        PdfToImageTab pdf_page;
        OptionTab word_page;
        for (FileToolTabBase* page : {static_cast<FileToolTabBase*>(&pdf_page), static_cast<FileToolTabBase*>(&word_page)}) {
            QVERIFY(!vnk_test::probe(page).convert_button->isEnabled());
            const QColor background(theme_color(QStringLiteral("disabled")));
            // 18 x 18 at a pixel ratio of 2 gives up to 36 x 36 real pixels, so the loops go by
            // the image's own size.
            const QImage icon = vnk_test::probe(page).convert_button->icon().pixmap(QSize(18, 18), 2.0, QIcon::Disabled).toImage();
            int strongest = 0;
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x) {
                    const QColor c = icon.pixelColor(x, y);
                    // Faint edge pixels are left out: they blend with whatever lies beneath, so
                    // their own colour says little about what is seen.
                    if (c.alpha() < 200)
                        continue;
                    // Keeps the largest difference in a single colour channel over the solid
                    // pixels. Against a background of 200, 200, 200 a pixel of 150, 190, 200
                    // counts as 50, which alone would not reach the 60 asked for below.
                    strongest = std::max({strongest, std::abs(c.red() - background.red()),
                                          std::abs(c.green() - background.green()), std::abs(c.blue() - background.blue())});
                }
            // An icon without solid pixels leaves the value at 0, so a blank icon fails here as
            // well.
            QVERIFY2(strongest >= 60, qPrintable(QString("%1: icon differs from the button by %2 at most").arg(theme).arg(strongest)));
            // Enabled, it is white on the primary colour as before.
            const QImage normal = vnk_test::probe(page).convert_button->icon().pixmap(QSize(18, 18), 2.0, QIcon::Normal).toImage();
            bool white = false;
            for (int y = 0; y < normal.height() && !white; ++y)
                for (int x = 0; x < normal.width() && !white; ++x)
                    white = normal.pixelColor(x, y) == QColor(Qt::white);
            QVERIFY(white);
        }
        // The theme belongs to the application and not to the page, so it is put back for the
        // tests that follow.
        ThemeManager(qApp).apply_theme(QStringLiteral("light"), false);
        clear_icon_cache();
    }

    void empty_document_is_a_success()
    {
        const QString pdf = dir_ + QStringLiteral("/empty.pdf");
        QPDF empty;
        // A valid PDF with no pages: there is nothing to convert, yet the page has to end in
        // success with the folder ready to open.
        empty.emptyPDF();
        QPDFWriter w(empty, QFile::encodeName(pdf).constData());
        w.write();
        PdfToImageTab page;
        page.pick_file(pdf);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        wait_done(page);
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换成功，图片保存在: ") + QFileInfo(dir_).fileName());
        QVERIFY(vnk_test::probe(page).open_button->isEnabled());
        QCOMPARE(files_in(dir_), QStringList{QStringLiteral("empty.pdf")});
    }

    // The output folder is fixed when a conversion starts: a choice made meanwhile only counts
    // for the next one.
    void running_worker_keeps_its_folder()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/a.pdf"), QList<QSizeF>(4, A4));
        PdfToImageTab page;
        page.pick_file(pdf);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        // No events are handled between the click and the new setting, so the choice falls after
        // the start of the conversion and before the page can have told its end.
        QDir().mkpath(dir_ + QStringLiteral("/later"));
        vnk_test::set_user_setting(QStringLiteral("option/pdf_image_output_dir"), dir_ + QStringLiteral("/later"));
        wait_done(page);
        QCOMPARE(files_in(dir_ + QStringLiteral("/later")), QStringList{});
        // Four pictures and the PDF; the folder "later" is not counted, as files_in() lists files
        // only.
        QCOMPARE(files_in(dir_).size(), 5);
        QCOMPARE(qobject_cast<PdfToImageThread*>(page.pdf_image_thread())->output_dir, dir_);
    }

    // In the room the window gives a tool page (a scroll area) on a 1366 x 768 laptop and on a
    // 1920 x 1080 screen, the convert button is in view without scrolling: on the laptop the
    // instructions stand beside the file card and point to it there.
    void buttons_in_view_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QSize>("room");
        QTest::addColumn<bool>("side_by_side");
        for (bool pdf : {true, false}) {
            const char* name = pdf ? "pdf" : "word";
            QTest::newRow(qPrintable(QStringLiteral("%1 laptop").arg(name))) << pdf << QSize(1326, 538) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 large").arg(name))) << pdf << QSize(1520, 850) << false;
        }
    }
    void buttons_in_view()
    {
        QFETCH(bool, pdf);
        QFETCH(QSize, room);
        QFETCH(bool, side_by_side);
        QScrollArea area;
        // Lets the scroll area fit the page to its viewport, so the page lays its cards out for
        // the room given and not for a size of its own.
        area.setWidgetResizable(true);
        // Without a frame the viewport is as large as the area, so the page gets the whole room of
        // the row.
        area.setFrameShape(QFrame::NoFrame);
        // Made with new because the scroll area takes ownership in setWidget() and deletes the
        // page with itself.
        FileToolTabBase* page = pdf ? static_cast<FileToolTabBase*>(new PdfToImageTab) : new OptionTab;
        area.setWidget(page);
        area.resize(room);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTRY_COMPARE(page->cards_side_by_side(), side_by_side);
        QCoreApplication::processEvents();
        QVERIFY(!area.verticalScrollBar()->isVisible());
        // Mapped to the viewport, since the button's own coordinates are relative to its parent.
        // The whole rectangle has to lie inside, not just its top.
        const QRect button(vnk_test::probe(page).convert_button->mapTo(area.viewport(), QPoint(0, 0)), vnk_test::probe(page).convert_button->size());
        QVERIFY2(area.viewport()->rect().contains(button), qPrintable(QString::number(button.bottom())));
        // The instruction says the file card is below ("下方"); beside it the word has to become "to
        // the right" ("右侧"). The text is copied first because replace() changes the string it is
        // called on.
        const QLabel* told = vnk_test::label_with_text(page, side_by_side ? QString(page->texts().instruction).replace(s("下方"), s("右侧"))
                                                                          : page->texts().instruction);
        QVERIFY(told);
    }

    // The page in each state and theme, for people to look at (build/ui-gallery).
    void pictures_data() { vnk_test::theme_rows(); }
    void pictures()
    {
        QFETCH(QString, theme);
        ThemeManager(qApp).apply_theme(theme, false);
        clear_icon_cache();
        const QString pdf = vnk_test::make_pdf(dir_ + s("/报价单.pdf"), {A4});
        PdfToImageTab pdf_page;
        OptionTab word_page;
        for (FileToolTabBase* page : {static_cast<FileToolTabBase*>(&pdf_page), static_cast<FileToolTabBase*>(&word_page)}) {
            const QString key = page == &pdf_page ? QStringLiteral("pdf-image") : QStringLiteral("word-pdf");
            page->resize(1366, 768);
            page->show();
            QVERIFY(QTest::qWaitForWindowExposed(page));
            page->refresh_icons();
            QVERIFY(vnk_test::save_gallery(page, QStringLiteral("%1-%2-default").arg(key, theme)));
            // Sets the look of a drag directly, as no real drag takes place here.
            vnk_test::probe(page)._set_frame_state(page->texts().drag_state);
            QVERIFY(vnk_test::save_gallery(page, QStringLiteral("%1-%2-drag").arg(key, theme)));
            // Only the PDF exists on disk. The Word page is given a name alone, which is enough
            // because nothing is converted for these pictures.
            page->pick_file(page == &pdf_page ? pdf : dir_ + s("/采购合同.xlsx"));
            QVERIFY(vnk_test::save_gallery(page, QStringLiteral("%1-%2-accepted").arg(key, theme)));
            // The pointer over the convert button, as the style sees a hover.
            vnk_test::probe(page).convert_button->setAttribute(Qt::WA_UnderMouse, true);
            vnk_test::probe(page).convert_button->update();
            QVERIFY(vnk_test::save_gallery(page, QStringLiteral("%1-%2-hover").arg(key, theme)));
            // Taken back before the next pick, or the error picture would show the button as
            // hovered too.
            vnk_test::probe(page).convert_button->setAttribute(Qt::WA_UnderMouse, false);
            // Neither page takes a .txt, so one name brings both into their error state.
            page->pick_file(dir_ + QStringLiteral("/notes.txt"));
            QVERIFY(vnk_test::save_gallery(page, QStringLiteral("%1-%2-error").arg(key, theme)));
            // Checked at the smaller size, where texts have the least room, and before the page
            // grows for the last picture.
            const QStringList cut = vnk_test::cut_off_texts(page);
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('|'))));
            page->resize(1920, 1080);
            QVERIFY(vnk_test::save_gallery(page, QStringLiteral("%1-%2-large").arg(key, theme)));
            page->hide();
        }
        ThemeManager(qApp).apply_theme(QStringLiteral("light"), false);
    }
};

VNK_WIDGET_TEST_MAIN(TestPdfToImageTab)
#include "tst_pdf_to_image_tab.moc"
