#include <QPainter>
#include <QtTest>
#include <cmath>

#include "pdf/drawing/pdf_canvas.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/steps/pdf_info.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using vnk_test::PdfWord;

class TestPdfCanvas : public QObject {
    Q_OBJECT

    QString dir_;
    pdf_fonts::FontPair fonts_;
    int files_ = 0;

    QString write(const QByteArray& pdf)
    {
        const QString path = dir_ + QStringLiteral("/canvas-%1.pdf").arg(++files_);
        vnk_test::write_file(path, pdf);
        return path;
    }
    // A page of `size` points at 720 units an inch with `text` drawn at 10 pt from (40, 60).
    QString text_page(const QString& text, const QString& font, QSizeF size = {841.89, 595.28})
    {
        pdf_canvas::Canvas canvas(size, 720);
        QPainter painter(&canvas);
        painter.setFont(pdf_fonts::make_font(font, 10));
        painter.drawText(QPointF(400, 600), text);
        painter.end();
        return write(canvas.finish({.title = QStringLiteral("测试"), .author = QStringLiteral("鑫达五金")}));
    }

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        fonts_ = pdf_fonts::register_fonts();
        dir_ = vnk_test::make_temp_dir(QStringLiteral("canvas"));
    }

    // What is drawn copies out as it was typed, in both roles' faces: also characters beyond
    // the basic plane and characters the face lacks (drawn from the face the font machinery
    // falls back to), with the file valid for qpdf.
    void text_layer_holds_every_character_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bold");
        QTest::newRow("Chinese") << QStringLiteral("不锈钢六角螺栓") << false;
        QTest::newRow("Chinese in the bold role") << QStringLiteral("销售单") << true;
        QTest::newRow("digits after Latin letters") << QStringLiteral("M8×80 KD20261114-001") << false;
        QTest::newRow("common characters") << QStringLiteral("一二人金页") << false;
        QTest::newRow("signs") << QStringLiteral("￥1,234.50 … — · ：") << false;
        QTest::newRow("beyond the basic plane") << QStringLiteral("单号：𠮷𠮷𠮷𠮷") << false;
        QString forty;
        for (int i = 0; i < 40; ++i)
            forty += QStringLiteral("𠮷");
        QTest::newRow("forty characters beyond the basic plane, bold") << forty << true;
    }
    void text_layer_holds_every_character()
    {
        QFETCH(QString, text);
        QFETCH(bool, bold);
        const QString pdf = text_page(text, bold ? fonts_.bold : fonts_.body);
        QString check;
        QVERIFY2(vnk_test::run_program(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, 30000, &check), qPrintable(check));
        QCOMPARE(vnk_test::without_space(vnk_test::pdf_text(pdf)), vnk_test::without_space(text));
        // Every character stands on the baseline it was drawn on, from the x it was drawn at.
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        QVERIFY(!words.isEmpty());
        QVERIFY2(std::fabs(words.first().x_min - 40) < 0.05, qPrintable(QString::number(words.first().x_min)));
        QVERIFY(words.first().y_min < 60 && words.first().y_max > 60);
        // Drawn, not only in the text layer: ink where the text stands.
        const QImage page = vnk_test::render_pdf_page(pdf, 0, 4);
        QVERIFY(vnk_test::darkest_gray(page, QRect(160, 200, 800, 50)) < 128);
    }

    // Pages keep their exact size, each page its own content, and the document information.
    void pages_and_information()
    {
        pdf_canvas::Canvas canvas(QSizeF(595.2756, 841.8898), 72, 842);
        QPainter painter(&canvas);
        painter.setFont(pdf_fonts::make_font(fonts_.body, 12));
        painter.drawText(QPointF(60, 100), QStringLiteral("第一页"));
        QVERIFY(canvas.new_page());
        painter.drawText(QPointF(60, 100), QStringLiteral("第二页"));
        painter.setPen(QPen(Qt::black, 2));
        painter.drawLine(QPointF(60, 200), QPointF(300, 200));
        painter.end();
        QVERIFY(!canvas.new_page());
        const QString pdf = write(canvas.finish({.title = QStringLiteral("购销合同"), .creator = QStringLiteral("Varnook")}));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, canvas.finish({}));
        QCOMPARE(vnk_test::pdf_page_count(pdf), 2);
        for (int i = 0; i < 2; ++i) {
            const QSizeF size = vnk_test::pdf_page_size(pdf, i);
            QVERIFY(std::fabs(size.width() - 595.2756) < 0.001 && std::fabs(size.height() - 841.8898) < 0.001);
        }
        QCOMPARE(vnk_test::without_space(vnk_test::pdf_text(pdf, 1)), QStringLiteral("第一页"));
        QCOMPARE(vnk_test::without_space(vnk_test::pdf_text(pdf, 2)), QStringLiteral("第二页"));
        // A device 842 points tall whose y = 0 is 842 points above the bottom edge.
        const PdfWord word = vnk_test::only_word(vnk_test::pdf_words(pdf), QStringLiteral("第一页"), 1);
        QVERIFY2(std::fabs(word.x_min - 60) < 0.05 && word.y_max > 100 - (842 - 841.8898) - 1 && word.y_min < 100,
                 qPrintable(QStringLiteral("%1 %2").arg(word.x_min).arg(word.y_min)));
        QVERIFY(vnk_test::rule_at(vnk_test::render_pdf_page(pdf, 1, 4), 200 - (842 - 841.8898), 100));
        QCOMPARE(pdf_info::title_of(pdf), QStringLiteral("购销合同"));
        QCOMPARE(pdf_info::author_of(pdf), QString());
    }

    // A page added with a size of its own has that size, and its drawing hangs from its own top.
    void pages_of_their_own_size()
    {
        pdf_canvas::Canvas canvas(QSizeF(420, 595), 72);
        QPainter painter(&canvas);
        painter.setFont(pdf_fonts::make_font(fonts_.body, 12));
        painter.drawText(QPointF(50, 100), QStringLiteral("竖页"));
        QVERIFY(canvas.new_page(QSizeF(842, 595)));
        painter.drawText(QPointF(600, 100), QStringLiteral("横页"));
        painter.end();
        const QString pdf = write(canvas.finish({}));
        QCOMPARE(vnk_test::pdf_page_size(pdf, 0), QSizeF(420, 595));
        QCOMPARE(vnk_test::pdf_page_size(pdf, 1), QSizeF(842, 595));
        const PdfWord word = vnk_test::only_word(vnk_test::pdf_words(pdf), QStringLiteral("横页"), 2);
        QVERIFY(std::fabs(word.x_min - 600) < 0.05 && word.y_min < 100 && word.y_max > 100);
    }

    // Pictures go in without loss, their transparency as a soft mask, only on the pages that
    // show them; one picture drawn twice is stored once.
    void pictures_are_lossless()
    {
        QImage picture(48, 24, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                picture.setPixelColor(x, y, QColor(200, 30, 40));
        pdf_canvas::Canvas canvas(QSizeF(419.53, 595.28), 72);
        QPainter painter(&canvas);
        painter.drawImage(QRectF(100, 100, 96, 48), picture);
        painter.drawImage(QRectF(100, 300, 96, 48), picture);
        canvas.new_page();
        painter.end();
        const QString pdf = write(canvas.finish({}));
        QCOMPARE(vnk_test::pdf_images(pdf, 0), QStringList{QStringLiteral("FlateDecode 48x24")});
        QVERIFY(vnk_test::pdf_images(pdf, 1).isEmpty());
        QVERIFY(vnk_test::qdf_text(pdf).contains("/SMask"));
        const QImage page = vnk_test::render_pdf_page(pdf, 0, 2);
        const QColor red = page.pixelColor(220, 220), clear = page.pixelColor(360, 220);
        QVERIFY2(red.red() == 200 && red.green() == 30 && red.blue() == 40, qPrintable(red.name()));
        QCOMPARE(clear, QColor(Qt::white));
    }
};

VNK_TEST_MAIN(TestPdfCanvas)
#include "tst_pdf_canvas.moc"
