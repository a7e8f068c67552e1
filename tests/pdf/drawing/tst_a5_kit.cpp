/*
 * Checks the drawing kit the A5 documents share: page measures, money text, cutting text to a
 * width, and figures shrunk to their room. Pure functions are compared with tables of expected
 * values. Drawing tests create an A5Document, draw through a Layout on its painter, call finish()
 * for the PDF bytes, store them with write(), and read the file back as words with positions or as
 * a rendered image. initTestCase() must come first, since it fills in the font names and the
 * temporary folder that the other tests use. Positions are in points from the top left corner of
 * the page, and the y of a text is its baseline.
 */
#include <QPainter>
#include <QtTest>
#include <cmath>
#include <limits>

#include "pdf/drawing/a5_kit.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/steps/pdf_info.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using namespace a5_kit;

using vnk_test::darkest_gray;

class TestA5Kit : public QObject {
    Q_OBJECT

    QString body_;
    QString bold_;
    // One folder for the whole run. Tests that use the same file name in it overwrite each other's
    // file, so each reads its file before the next one draws.
    QString dir_;

    // Returns the path because the readback helpers open a file, while finish() hands out bytes.
    QString write(const QByteArray& pdf, const QString& name = QStringLiteral("kit.pdf"))
    {
        const QString path = dir_ + QLatin1Char('/') + name;
        vnk_test::write_file(path, pdf);
        return path;
    }

private slots:
    void initTestCase()
    {
        // The environment is prepared before the fonts are registered. The check on body_ then
        // pins down the font, since widths below, such as 80 pt being too narrow for a name, hold
        // for that font.
        vnk_test::prepare_document_environment();
        const pdf_fonts::FontPair fonts = pdf_fonts::register_fonts();
        body_ = fonts.body;
        bold_ = fonts.bold;
        QCOMPARE(body_, pdf_fonts::FALLBACK_FONT_NAME);
        dir_ = vnk_test::make_temp_dir(QStringLiteral("kit"));
    }
    // nullopt takes back a resource folder set for the tests.
    void cleanupTestCase() { set_resource_base_dir_for_tests(std::nullopt); }

    void constants()
    {
        // A5 is 148 x 210 mm: 148 / 25.4 * 72 = 419.53 and 210 / 25.4 * 72 = 595.28 pt. The
        // content is narrower by two margins of 26 pt. The values have no short decimal form,
        // hence the rounding before comparing.
        QCOMPARE(std::round(PAGE_W * 100) / 100, 419.53);
        QCOMPARE(std::round(PAGE_H * 100) / 100, 595.28);
        QCOMPARE(std::round(CONTENT_W * 100) / 100, 367.53);
    }

    // The rows a page holds below its heading row and above the room kept for the footer.
    void rows_per_page_data()
    {
        QTest::addColumn<double>("header_bottom");
        QTest::addColumn<double>("footer_h");
        QTest::addColumn<int>("rows");
        QTest::newRow("bill and purchase order") << MARGIN + 62 + ROW_H << FOOTER_H << 15;
        // Worked through: the rows start at 26 + 62 = 88, which leaves 595.28 - 88 - 134 = 373.28
        // pt. At 19 pt a row that is 19.6, cut to 19.
        QTest::newRow("statement") << MARGIN + 62 << 134.0 << 19;
        QTest::newRow("one row exactly") << PAGE_H - FOOTER_H - ROW_H << FOOTER_H << 1;
        // The room is negative here, yet the answer stays 1. With 0 rows a page, a document could
        // never place its lines.
        QTest::newRow("no room still one") << PAGE_H << FOOTER_H << 1;
    }
    void rows_per_page()
    {
        QFETCH(double, header_bottom);
        QFETCH(double, footer_h);
        QFETCH(int, rows);
        // The namespace is needed: inside the class the plain name finds this test method and
        // hides the kit's function.
        QCOMPARE(a5_kit::rows_per_page(header_bottom, footer_h), rows);
    }

    void money_values_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << QVariant() << "0.00";
        QTest::newRow("empty text") << QVariant(QString()) << "0.00";
        QTest::newRow("zero") << QVariant(0) << "0.00";
        // A minus sign left over from -0.0 must not print as "-0.00".
        QTest::newRow("negative zero") << QVariant(-0.0) << "0.00";
        QTest::newRow("false") << QVariant(false) << "0.00";
        QTest::newRow("thousands") << QVariant(1234.5) << "1,234.50";
        QTest::newRow("million and a quarter") << QVariant(1000000.25) << "1,000,000.25";
        QTest::newRow("negative") << QVariant(-88) << "-88.00";
        QTest::newRow("negative thousands") << QVariant(-1234567.5) << "-1,234,567.50";
        QTest::newRow("text") << QVariant(QStringLiteral("12.5")) << "12.50";
        QTest::newRow("text with blanks") << QVariant(QStringLiteral(" 7 ")) << "7.00";
        QTest::newRow("letters") << QVariant(QStringLiteral("abc")) << "0.00";
        // Grouping commas are written but not read. Money text of a thousand or more therefore
        // cannot be passed in again; it would turn into 0.00.
        QTest::newRow("text with separator") << QVariant(QStringLiteral("1,234.00")) << "0.00";
        // The money rule's cents, as everywhere else (never the binary value's, to even).
        QTest::newRow("binary value below the tie") << QVariant(2.675) << "2.68";
        // 0.125 is exact in binary. Rounding half to even would give 0.12, while the money rule
        // rounds the half up to 0.13.
        QTest::newRow("exact tie") << QVariant(0.125) << "0.13";
        QTest::newRow("hundreds stay ungrouped") << QVariant(999.99) << "999.99";
        // Values that are not finite print as zero, so neither "nan" nor "inf" can appear in a
        // document.
        QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN()) << "0.00";
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << "0.00";
        QTest::newRow("other kind") << QVariant(QStringList{QStringLiteral("1")}) << "0.00";
    }
    void money_values()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(money(value), text);
    }

    void fit_texts_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("room");   // < 0: exactly the text's own width
        QTest::addColumn<QString>("font");  // "" : the body font
        QTest::addColumn<QString>("expected");   // "~": cut, ends in "…" and fits
        const QString name = QStringLiteral("不锈钢六角螺栓 M8×80 全牙");
        QTest::newRow("absent") << QVariant() << 100.0 << "" << "";
        QTest::newRow("empty") << QVariant(QString()) << 100.0 << "" << "";
        // A zero counts as nothing to show and gives empty text, unlike money(), which prints
        // 0.00.
        QTest::newRow("number zero") << QVariant(0) << 100.0 << "" << "";
        QTest::newRow("narrower") << QVariant(name) << 300.0 << "" << name;
        QTest::newRow("exactly as wide") << QVariant(name) << -1.0 << "" << name;
        QTest::newRow("slightly too wide") << QVariant(name) << 80.0 << "" << "~";
        // One Chinese character is 8.5 pt wide at FONT_SIZE and would fit into 9 pt, but not
        // together with "…". The result is then empty, not a lone "…".
        QTest::newRow("no character fits") << QVariant(name) << 9.0 << "" << "";
        // The width cannot be measured in an unknown font, so the text comes back whole although
        // 10 pt is far too little.
        QTest::newRow("unknown font") << QVariant(name) << 10.0 << "NoSuchFont" << name;
        QTest::newRow("a number") << QVariant(12345) << 100.0 << "" << "12345";
    }
    void fit_texts()
    {
        QFETCH(QVariant, value);
        QFETCH(double, room);
        QFETCH(QString, font);
        QFETCH(QString, expected);
        const QString used = font.isEmpty() ? body_ : font;
        // The width is measured with the same font and size that fit() gets, which makes this the
        // border case: text exactly as wide as its room must stay uncut.
        if (room < 0)
            room = *text_width(value.toString(), used, FONT_SIZE);
        const QString got = fit(value, room, used, FONT_SIZE);
        if (expected != QLatin1String("~")) {
            QCOMPARE(got, expected);
            return;
        }
        QVERIFY(got.endsWith(QStringLiteral("…")));
        // chopped(1) takes off the "…". What is left must be an unchanged beginning of the
        // original.
        QVERIFY(value.toString().startsWith(got.chopped(1)));
        QVERIFY(*text_width(got, used, FONT_SIZE) <= room);
        // One character more would not fit.
        const QString longer = value.toString().left(got.size()) + QStringLiteral("…");
        // got.size() counts the "…", so taking that many characters of the original gives one more
        // than was kept: "abc…" has four, and four of the original are "abcd".
        QVERIFY(*text_width(longer, used, FONT_SIZE) > room);
    }

    // A document drawn with the cursor: exact page size, texts where they were put in the
    // sizes asked for, frames where they were put, and the document information.
    void document_geometry()
    {
        A5Document doc(QStringLiteral("销售单 KD20261114-001"));
        Layout lay(doc.painter(), body_, bold_);
        lay.text(MARGIN, 100, QStringLiteral("左起"), FONT_SIZE);
        // With Align::Right the x is where the text ends, and with Align::Center it is the middle,
        // as the checks on x_max and on the midpoint below show.
        lay.text(PAGE_W - MARGIN, 120, QStringLiteral("右止"), FONT_SIZE, false, Align::Right);
        lay.text(PAGE_W / 2, 140, QStringLiteral("居中"), FONT_SIZE, true, Align::Center);
        lay.text(MARGIN, 160, QStringLiteral("规格名称"), 17, true);
        // The y of a frame is its top edge, unlike that of a text: this one runs from 288 down to
        // 288 + 19 = 307.
        lay.rect(MARGIN, 88 + 200, CONTENT_W, ROW_H);
        // The same Layout goes on drawing after new_page(). Its next text must land on page 2,
        // which is checked below.
        doc.new_page();
        lay.text(MARGIN, 60, QStringLiteral("第二页"));
        // finish() completes the PDF and takes the author. The title was given to the constructor.
        const QString pdf = write(doc.finish(QStringLiteral("五金店有限公司")));

        const QList<QSizeF> sizes = vnk_test::media_sizes(pdf);
        QCOMPARE(sizes.size(), 2);
        for (const QSizeF& size : sizes) {
            QVERIFY2(std::fabs(size.width() - 419.53) < 0.01 && std::fabs(size.height() - 595.28) < 0.01,
                     qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        }
        QCOMPARE(pdf_info::author_of(pdf), QStringLiteral("五金店有限公司"));
        QCOMPARE(pdf_info::title_of(pdf), QStringLiteral("销售单 KD20261114-001"));

        const QList<vnk_test::PdfWord> words = vnk_test::pdf_words(pdf);
        // A text that is missing or there twice yields a default PdfWord, so first() is not called
        // on an empty list.
        const auto one = [&](const QString& text) {
            const QList<vnk_test::PdfWord> found = vnk_test::find_words(words, text);
            return found.size() == 1 ? found.first() : vnk_test::PdfWord{};
        };
        QCOMPARE(one(QStringLiteral("左起")).x_min, MARGIN);
        QVERIFY(std::fabs(one(QStringLiteral("右止")).x_max - (PAGE_W - MARGIN)) < 0.02);
        const vnk_test::PdfWord middle = one(QStringLiteral("居中"));
        QVERIFY(std::fabs((middle.x_min + middle.x_max) / 2 - PAGE_W / 2) < 0.02);
        // Sizes are kept to the tenth of a point: four CJK characters at 17 pt are 68 pt wide.
        const vnk_test::PdfWord big = one(QStringLiteral("规格名称"));
        QVERIFY2(std::fabs(big.x_max - big.x_min - 68.0) < 0.02, qPrintable(QString::number(big.x_max - big.x_min)));
        QVERIFY(std::fabs(one(QStringLiteral("左起")).x_max - one(QStringLiteral("左起")).x_min - 17.0) < 0.02);
        // Baselines hang from the top edge of the exact page.
        QVERIFY(one(QStringLiteral("左起")).y_min < 100 && one(QStringLiteral("左起")).y_max > 100);
        QCOMPARE(one(QStringLiteral("第二页")).page, 2);

        // The frame's top and bottom edges at 288 and 307 pt from the top (4 pixels a point).
        const QImage page = vnk_test::render_pdf_page(pdf, 0, 288 / 72.0);
        // 20 pixels are 5 pt, enough to keep the frame's left side out of the samples.
        const int left = qRound(MARGIN * 4) + 20;
        QVERIFY(darkest_gray(page, QRect(left, 288 * 4 - 2, 40, 5)) < 200);
        QVERIFY(darkest_gray(page, QRect(left, 307 * 4 - 2, 40, 5)) < 200);
        // A sample between the two edges must be pure white, so the frame is an outline and not a
        // filled box.
        QCOMPARE(darkest_gray(page, QRect(left, 297 * 4 - 2, 40, 5)), 255);
    }

    // The one step every A5 document draws its figures with: a figure that fits keeps its size,
    // a wider one is drawn smaller, one too wide even at the smallest size is narrowed; always
    // whole, ending where it is anchored and inside its room.
    void figures_fit_their_room_data()
    {
        QTest::addColumn<QString>("figure");
        QTest::addColumn<double>("room");
        QTest::addColumn<QString>("drawn");   // "as is", "smaller", "narrowed"
        QTest::newRow("fits") << "1,234.50" << 50.0 << "as is";
        QTest::newRow("billions") << "3,093,750,452.25" << 50.0 << "smaller";
        QTest::newRow("beyond the smallest size") << "-9,999,999,999,999,999.99" << 40.0 << "narrowed";
    }
    void figures_fit_their_room()
    {
        QFETCH(QString, figure);
        QFETCH(double, room);
        QFETCH(QString, drawn);
        A5Document doc(QStringLiteral("t"));
        Layout lay(doc.painter(), body_, bold_);
        // The anchor is the right end at 226 pt. A room of 50 therefore reaches left to 176.
        const double right = MARGIN + 200;
        lay.figure(right, 100, figure, room);
        lay.text(MARGIN, 100, figure, FONT_SIZE);   // the same figure as plain text, for its size
        const QList<vnk_test::PdfWord> words =
            vnk_test::find_words(vnk_test::pdf_words(write(doc.finish({}), QStringLiteral("figure.pdf"))), figure);
        QCOMPARE(words.size(), 2);
        // Both copies have the same text, so position tells them apart: the plain one starts at
        // the left margin, the fitted one further right.
        const vnk_test::PdfWord fitted = words[0].x_min > words[1].x_min ? words[0] : words[1];
        const vnk_test::PdfWord plain = words[0].x_min > words[1].x_min ? words[1] : words[0];
        const double width = fitted.x_max - fitted.x_min;
        const double height = fitted.y_max - fitted.y_min;
        const double plain_height = plain.y_max - plain.y_min;
        QVERIFY(std::fabs(fitted.x_max - right) < 0.05);
        QVERIFY2(width <= room + 0.05, qPrintable(QString::number(width)));
        if (drawn == QLatin1String("as is")) {
            // Heights stand in for font sizes, since the height of a word's box grows in
            // proportion to the size.
            QVERIFY(std::fabs(height - plain_height) < 0.05);
            QVERIFY(std::fabs(width - (plain.x_max - plain.x_min)) < 0.05);
        } else if (drawn == QLatin1String("smaller")) {
            QVERIFY(height < plain_height - 0.5);
            // Still above the smallest size, so this row proves shrinking alone, without the
            // narrowing that the last row needs.
            QVERIFY(height > plain_height * MIN_FIGURE_SIZE / FONT_SIZE);
        } else {
            // No smaller than the smallest size, and narrower than that size draws it.
            QVERIFY(std::fabs(height - plain_height * MIN_FIGURE_SIZE / FONT_SIZE) < 0.1);
            // At the smallest size the figure would be wider than its room. As it does fit, it
            // must have been squeezed horizontally.
            QVERIFY(room < *text_width(figure, body_, MIN_FIGURE_SIZE));
        }
    }

    // The line under the title: the date keeps its place and size at the right; the number is
    // whole and ends before it, at its size when it fits, smaller (then narrower) when the 40
    // characters a number may hold are wide ones. Hidden characters never print.
    void number_and_date_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("smaller");
        QTest::newRow("as the program numbers") << "KD20261114-001" << "KD20261114-001" << false;
        // An empty number prints as a dash behind its label, so the line is not left with a bare
        // label.
        QTest::newRow("none") << "" << QStringLiteral("—") << false;
        QTest::newRow("forty digits") << QString(40, QLatin1Char('9')) << QString(40, QLatin1Char('9')) << false;
        QTest::newRow("forty Chinese characters") << QString(40, QChar(0x5382)) << QString(40, QChar(0x5382)) << true;
        QTest::newRow("forty full-width letters") << QString(40, QChar(0xFF37)) << QString(40, QChar(0xFF37)) << true;
        // U+202E turns the direction of the text after it. It is dropped and the letters around it
        // stay in stored order, so nothing on paper reads backwards.
        QTest::newRow("an override inside") << QStringLiteral("KD-001\u202Efdp.exe") << "KD-001fdp.exe" << false;
    }
    void number_and_date()
    {
        QFETCH(QString, number);
        QFETCH(QString, shown);
        QFETCH(bool, smaller);
        A5Document doc(QStringLiteral("t"));
        Layout lay(doc.painter(), body_, bold_);
        const double right = PAGE_W - MARGIN;
        draw_number_and_date(lay, MARGIN, right, 56, number, QStringLiteral("2026-11-14"));
        const QList<vnk_test::PdfWord> words = vnk_test::pdf_words(write(doc.finish({}), QStringLiteral("number.pdf")));
        // The label and its value come back as one word, so the search text must include "日期：" or
        // "单号：".
        const vnk_test::PdfWord date = vnk_test::only_word(words, QStringLiteral("日期：2026-11-14"));
        const vnk_test::PdfWord shown_number = vnk_test::only_word(words, QStringLiteral("单号：") + shown);
        QVERIFY(std::fabs(date.x_max - right) < 0.05);
        QVERIFY(std::fabs(shown_number.x_min - MARGIN) < 0.05);
        // At least 4 pt stay free between the number and the date.
        QVERIFY2(shown_number.x_max <= date.x_min - 4,
                 qPrintable(QStringLiteral("number ends at %1, date starts at %2").arg(shown_number.x_max).arg(date.x_min)));
        // The date keeps its normal size, which makes its height the measure for whether the
        // number was shrunk.
        const double height = shown_number.y_max - shown_number.y_min;
        const double date_height = date.y_max - date.y_min;
        if (smaller)
            QVERIFY(height < date_height - 0.5);
        else
            QVERIFY(std::fabs(height - date_height) < 0.05);
    }

    // Lines and frames have their own stroke: texts stay in the fill colour.
    void strokes_leave_text_colour()
    {
        A5Document doc(QStringLiteral("t"));
        Layout lay(doc.painter(), body_, bold_);
        // Drawn before the black text, as the frame further down is drawn before the last one, so
        // a stroke colour that leaked into the fill would show as pale letters.
        lay.line(MARGIN, 50, 200, 50, 0.5, 0.9);
        lay.text(MARGIN, 100, QStringLiteral("黑黑黑"), 20);
        lay.set_fill(QColor(200, 0, 0));
        lay.text(MARGIN, 150, QStringLiteral("红红红"), 20);
        lay.rect(MARGIN, 160, 50, 20, 0.5, 0.9);
        lay.set_fill(Qt::black);
        lay.text(MARGIN, 220, QStringLiteral("黑黑黑"), 20);
        // 144 / 72 gives 2 pixels a point here, not the 4 used for the frame above.
        const QImage page = vnk_test::render_pdf_page(write(doc.finish({}), QStringLiteral("colour.pdf")), 0, 144 / 72.0);
        QCOMPARE(pdf_info::author_of(dir_ + QStringLiteral("/colour.pdf")), QString());
        // The band is 36 pixels high: from 18 pt above the baseline down to it. Its 120 pixels of
        // width are 60 pt, the three characters at 20 pt.
        const auto darkest_of = [&](double y) { return darkest_gray(page, QRect(qRound(MARGIN * 2), qRound((y - 18) * 2), 120, 36)); };
        QVERIFY(darkest_of(100) < 40);
        QVERIFY(darkest_of(220) < 40);
        // The red text: red pixels, no dark gray ones.
        bool red = false;
        // The same band for the text at 150: (150 - 18) * 2 = 264 up to 150 * 2 = 300.
        for (int y = 264; y < 300; ++y)
            for (int x = qRound(MARGIN * 2); x < qRound(MARGIN * 2) + 120; ++x) {
                const QColor c = page.pixelColor(x, y);
                red = red || (c.red() > 150 && c.green() < 80 && c.blue() < 80);
            }
        QVERIFY(red);
    }
};

VNK_TEST_MAIN(TestA5Kit)
#include "tst_a5_kit.moc"
