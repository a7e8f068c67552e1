/*
 * Puts picture bytes through image_guard twice, once from memory and once from a file holding the
 * same bytes, and expects the same verdict both times. The rows give the bytes, the pixel cap, the
 * verdict and a part of the error text. The second half sets a PDF's author, reads the information
 * back through pdf_info and through the pdfinfo program, and checks that a refused file keeps its
 * bytes.
 */
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>

#include "base/image_guard.h"
#include "pdf/steps/pdf_info.h"
#include "support/external_readers.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

// Pictures from outside under the pixel cap, and the document information of a PDF.
class TestImageGuard : public QObject {
    Q_OBJECT
private slots:
    void pictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The cap is 64 bits wide, as a pixel count can pass 32 bits: 100000 × 100000 is
        // 10,000,000,000. Rows with a cap of their own write qint64(50000) to match the column's
        // type.
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error_part");
        auto png = [](int w, int h) { return vnk_test::png_bytes(w, h, Qt::red); };
        QTest::newRow("small png") << png(30, 20) << image_guard::MAX_PIXELS << true << "";
        // 300 × 200 is 60000 pixels, above 50000; the next row's 250 × 200 is exactly 50000 and
        // passes, so the cap itself is still allowed.
        QTest::newRow("over the cap") << png(300, 200) << qint64(50000) << false << "图片尺寸过大";
        QTest::newRow("exactly the cap") << png(250, 200) << qint64(50000) << true << "";
        QTest::newRow("not a picture") << QByteArray("hello, not a picture") << image_guard::MAX_PIXELS << false
                                       << "无法读取图片";
        // A PNG header that claims 100000 × 100000 pixels: refused before any decoding.
        const QByteArray bomb = vnk_test::png_claiming_size(100000, 100000);
        QTest::newRow("lying header") << bomb << image_guard::MAX_PIXELS << false << "图片尺寸过大";
    }
    void pictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, cap);
        QFETCH(bool, ok);
        QFETCH(QString, error_part);
        // a refused picture is logged, once for the bytes and once for the file
        vnk_test::ExpectedWarnings refused({"picture refused", "picture not readable"});
        const auto from_data = image_guard::load_image_data(bytes, cap);
        QCOMPARE(from_data.ok(), ok);
        QVERIFY2(from_data.error.contains(error_part), qPrintable(from_data.error));
        const QString path = vnk_test::make_temp_dir() + QStringLiteral("/p.png");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing writes out what QFile still buffers, so load_image finds the whole picture on
        // disk.
        f.close();
        QCOMPARE(image_guard::load_image(path, cap).ok(), ok);
        QCOMPARE(refused.messages().size(), ok ? 0 : 2);
    }

    void missing_file()
    {
        const auto r = image_guard::load_image(vnk_test::make_temp_dir() + QStringLiteral("/none.png"));
        QVERIFY(!r.ok());
        QVERIFY(r.error.contains(QStringLiteral("找不到图片文件")));
    }

    void document_info()
    {
        const QString pdf = vnk_test::make_temp_dir() + QStringLiteral("/d.pdf");
        {
            // The painter and then the writer are destroyed at the end of this block, which
            // completes the PDF before set_document_info opens it.
            QPdfWriter w(pdf);
            w.setTitle(QStringLiteral("旧标题"));
            QPainter p(&w);
            p.drawText(QPointF(50, 50), QStringLiteral("x"));
        }
        // The empty title means the old one stays: title_of still gives it below.
        QVERIFY(pdf_info::set_document_info(pdf, QString(), QStringLiteral("某某五金行")).ok);
        QCOMPARE(pdf_info::author_of(pdf), QStringLiteral("某某五金行"));
        QCOMPARE(pdf_info::title_of(pdf), QStringLiteral("旧标题"));
        QString out;
        QVERIFY(vnk_test::run_program(QStringLiteral("pdfinfo"), {pdf}, 30000, &out));
        QVERIFY2(out.contains(QStringLiteral("某某五金行")), qPrintable(out));

        // A file that is not a PDF stays as it was (and the failure is logged).
        vnk_test::ExpectedWarnings failed({"setting document information failed"});
        const QString bad = vnk_test::make_temp_dir() + QStringLiteral("/bad.pdf");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a pdf");
        f.close();
        QVERIFY(!pdf_info::set_document_info(bad, QStringLiteral("t"), QStringLiteral("a")).ok);
        // A fresh QFile reads what is on disk after the refused call.
        QFile g(bad);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QCOMPARE(g.readAll(), QByteArray("not a pdf"));
    }
};

VNK_TEST_MAIN(TestImageGuard)
#include "tst_image_guard.moc"
