/*
 * Converts small generated PDFs with image_pdf::convert_pdf_to_image_pdf and checks the files and
 * messages that come out. Each test builds its input in a temporary directory that init() makes
 * anew for each data row, so exact directory listings can prove that no working file was left. The
 * result is read back in two ways: image_pages() takes the page structure apart with qpdf, and
 * rendered pages show what a reader would see. Messages are collected by StepLogCapture. Tests
 * that need a file operation to fail install a FaultGuard after the input is written, so the fault
 * meets the conversion and not the setup.
 */
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QtTest>
#include <cerrno>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/errors.h"
#include "base/image_guard.h"
#include "pdf/steps/image_pdf.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"

using vnk_test::StepLogCapture;

namespace {

// One page of a result as found in the file. With no image on the page, filter stays empty and
// width and height stay 0, so check images before relying on them.
struct ImagePage {
    QSizeF media;
    QByteArray filter;
    int width = 0;    // pixels
    int height = 0;
    // The tests read index 0 and 3 for the drawn size and 4 and 5 for the position, in points from
    // the lower left corner.
    QList<double> cm;   // dw 0 0 dh x y
    bool jpeg_bytes = false;
    int images = 0;
    bool fonts = false;
};

// Reads each page in document order. It expects the layout the conversion writes: one content
// stream that opens with the picture's placement.
QList<ImagePage> image_pages(const QString& path)
{
    QList<ImagePage> out;
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        ImagePage p;
        p.media = pdf_steps::media_size(page);
        QPDFObjectHandle res = page.getObjectHandle().getKey("/Resources");
        p.fonts = res.hasKey("/Font");
        const auto images = page.getImages();
        p.images = int(images.size());
        if (!images.empty()) {
            // Only the first image is examined; the count in p.images lets a test insist that it
            // is also the only one.
            QPDFObjectHandle img = images.begin()->second;
            p.filter = QByteArray::fromStdString(img.getDict().getKey("/Filter").unparse());
            p.width = int(img.getDict().getKey("/Width").getIntValue());
            p.height = int(img.getDict().getKey("/Height").getIntValue());
            // The raw stream is the data before any filter is undone, so for a /DCTDecode image it
            // must be a JPEG file itself, which starts with FF D8. The size test comes first and
            // keeps the two reads inside the buffer.
            const auto raw = img.getRawStreamData();
            p.jpeg_bytes = raw->getSize() > 2 && raw->getBuffer()[0] == 0xFF && raw->getBuffer()[1] == 0xD8;
        }
        const auto data = page.getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_all);
        const QStringList parts = QString::fromLatin1(reinterpret_cast<const char*>(data->getBuffer()),
                                                      qsizetype(data->getSize()))
                                      .simplified()
                                      .split(QLatin1Char(' '));
        // Token 0 is the operator before the matrix and is skipped; tokens 1 to 6 are the matrix.
        // A shorter stream gives a shorter cm, so indexing it up to 5 needs all six numbers to be
        // there.
        for (int i = 1; i <= 6 && i < parts.size(); ++i)
            p.cm << parts[i].toDouble();
        out << p;
    }
    return out;
}

// A PDF whose pages are fine random noise: large as JPEG at any quality.
QString noisy_pdf(const QString& path, int pages)
{
    QPdfWriter writer(path);
    // At 72 dpi one painter unit is one point, so with no margins the 595 x 842 rectangle drawn
    // below covers the whole page.
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    // Without this hint the PDF writer may store the picture as JPEG and smooth the noise that
    // makes the result large.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    // The fixed seed gives the same noise, and so comparable file sizes, on each run.
    QRandomGenerator rng(17);
    for (int n = 0; n < pages; ++n) {
        // A QPdfWriter starts with its first page open; calling newPage() for n = 0 would leave a
        // blank page in front.
        if (n > 0)
            writer.newPage();
        QImage noise(900, 1270, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
        }
        painter.drawImage(QRectF(0, 0, 595, 842), noise);
    }
    painter.end();
    return path;
}

}  // namespace

// Image-only PDFs: every page a JPEG on an A4 page.
class TestImagePdf : public QObject {
    Q_OBJECT
    QString dir_;

private slots:
    void initTestCase() { vnk_test::prepare_document_environment(); }
    // Runs before each data row as well as each plain test, so no row sees the files of another.
    void init() { dir_ = vnk_test::make_temp_dir(QStringLiteral("img")); }

    void pages_become_pictures_data()
    {
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<QSize>("pixels");   // at 200 dpi
        // Pixels are points x 200 / 72, rounded: 595 gives 1652.8, so 1653, and 842 gives 2338.9,
        // so 2339.
        QTest::newRow("portrait A4") << QSizeF(595, 842) << QSize(1653, 2339);
        QTest::newRow("landscape A4") << QSizeF(842, 595) << QSize(2339, 1653);
        QTest::newRow("small square") << QSizeF(288, 288) << QSize(800, 800);
    }
    void pages_become_pictures()
    {
        QFETCH(QSizeF, source);
        QFETCH(QSize, pixels);
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/a.pdf"), {source, source});
        const QByteArray before = vnk_test::read_file(pdf);
        StepLogCapture cap;
        // Asks for 150 dpi, yet the messages and pixel sizes below are those of 200 dpi: a lower
        // request is raised. With no output path the result goes beside the source under the name
        // a_image.pdf.
        const QString out = image_pdf::convert_pdf_to_image_pdf(pdf, std::nullopt, 150, 60, cap.log());
        QCOMPARE(out, dir_ + QStringLiteral("/a_image.pdf"));
        QCOMPARE(vnk_test::read_file(pdf), before);
        QCOMPARE(cap.said.first(), QStringLiteral("开始将PDF转换为图片式PDF: a.pdf"));
        QVERIFY(cap.said.contains(QStringLiteral("处理第1页，DPI: 200")));
        QVERIFY(cap.said.contains(QStringLiteral("处理第2页，DPI: 200")));
        QCOMPARE(cap.said.last(), QStringLiteral("成功将PDF转换为图片式PDF: a_image.pdf"));

        const QList<ImagePage> pages = image_pages(out);
        QCOMPARE(pages.size(), 2);
        for (const ImagePage& p : pages) {
            // The page is portrait A4 whatever the source was; a landscape source is fitted into
            // it and not turned.
            QCOMPARE(p.media, QSizeF(595, 842));
            QCOMPARE(p.images, 1);
            QVERIFY(!p.fonts);
            QCOMPARE(p.filter, QByteArray("/DCTDecode"));
            QVERIFY(p.jpeg_bytes);
            QCOMPARE(QSize(p.width, p.height), pixels);
            // Centred, 95 % of the limiting side.
            const double dw = p.cm[0], dh = p.cm[3], x = p.cm[4], y = p.cm[5];
            // For the landscape row dw is about 565.25 (0.95 x 595) and dh about 399.5, only 0.47
            // of the height, so the larger of the two ratios is the one that must be 0.95. The
            // last check compares the drawn shape with the pixel shape, so the picture is not
            // stretched.
            QVERIFY(std::fabs(std::max(dw / 595, dh / 842) - 0.95) < 1e-3);
            QVERIFY(std::fabs(x - (595 - dw) / 2) < 0.01 && std::fabs(y - (842 - dh) / 2) < 0.01);
            QVERIFY(std::fabs(dw / dh - double(p.width) / p.height) < 1e-3);
        }
        QVERIFY(vnk_test::pdf_layout_text(out).trimmed().isEmpty());
        QVERIFY(vnk_test::qpdf_check(out));
        // The frame drawn on the source shows where the picture was placed; the band above the
        // picture stays white.
        const QImage shown = vnk_test::render_pdf_page(out, 0, 72 / 72.0);
        const double dh = pages[0].cm[3];
        // Two rows are left out for the blended edge of the picture. Landscape: (842 - 399.5) / 2
        // is about 221, so rows 0 to 218 are checked in the middle column.
        const int band = int((842 - dh) / 2) - 2;
        for (int y = 0; y < band; ++y)
            QCOMPARE(shown.pixel(297, y), qRgb(255, 255, 255));
        const QRectF frame = vnk_test::find_pixels(shown, QSizeF(595, 842), [](QRgb c) { return qGray(c) < 100; });
        QVERIFY2(frame.width() > 0.9 * pages[0].cm[0], qPrintable(QString::number(frame.width())));
    }

    void output_modes()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/doc.pdf"), {QSizeF(595, 842)});
        // Over itself: replaced by way of the "_temp_image.pdf" file, which does not remain.
        QCOMPARE(image_pdf::convert_pdf_to_image_pdf(pdf, pdf), pdf);
        QCOMPARE(image_pages(pdf).first().filter, QByteArray("/DCTDecode"));
        QCOMPARE(QDir(dir_).entryList(QDir::Files), QStringList{QStringLiteral("doc.pdf")});
        const QString other = dir_ + QStringLiteral("/sub/other.pdf");
        QDir().mkpath(dir_ + QStringLiteral("/sub"));
        // The source is by now the picture PDF made above, so this also converts a PDF that has no
        // text left.
        QCOMPARE(image_pdf::convert_pdf_to_image_pdf(pdf, other), other);
        QCOMPARE(QDir(dir_ + QStringLiteral("/sub")).entryList(QDir::Files), QStringList{QStringLiteral("other.pdf")});
    }

    // Over 2 MB: one more pass at 120 dpi and quality 70, whose result is returned whatever its
    // size; a request at 120 dpi (rendered at the 200 dpi minimum) is not retried.
    void large_result_made_again_smaller_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<bool>("retried");
        QTest::newRow("seal step request") << 200 << true;
        QTest::newRow("request at 120 dpi") << 120 << false;
    }
    void large_result_made_again_smaller()
    {
        QFETCH(int, dpi);
        QFETCH(bool, retried);
        const QString pdf = noisy_pdf(dir_ + QStringLiteral("/noise.pdf"), 2);
        StepLogCapture cap;
        const QString out = image_pdf::convert_pdf_to_image_pdf(pdf, std::nullopt, dpi, 85, cap.log());
        const int successes = int(std::count_if(cap.said.begin(), cap.said.end(), [](const QString& s) {
            return s.startsWith(QStringLiteral("成功将PDF转换为图片式PDF: "));
        }));
        // The success message is given once for the whole conversion, not once for each pass.
        QCOMPARE(successes, 1);
        const auto big = std::find_if(cap.said.begin(), cap.said.end(), [](const QString& s) {
            return s.startsWith(QStringLiteral("文件大小超过2MB ("));
        });
        QCOMPARE(big != cap.said.end(), retried);
        const QList<ImagePage> pages = image_pages(out);
        // The first page's width tells which pass was kept: 595 x 120 / 72 rounds to 992, while
        // the 200 dpi pass gives 1653.
        QCOMPARE(pages.first().width, retried ? 992 : 1653);
        if (retried) {
            QVERIFY2(big->endsWith(QStringLiteral("MB)，尝试进一步压缩...")), qPrintable(*big));
            QVERIFY(cap.said.contains(QStringLiteral("处理第1页，DPI: 120")));
        } else {
            // The file is over the limit here too, which shows that the requested dpi, not a small
            // size, prevented the second pass.
            QVERIFY(QFileInfo(out).size() > image_pdf::SIZE_LIMIT_BYTES);
        }
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a pdf") << QStringLiteral("text");
        QTest::newRow("page far too large") << QStringLiteral("bomb");
        QTest::newRow("disk full") << QStringLiteral("full");
    }
    void failures()
    {
        QFETCH(QString, kind);
        const QString pdf = dir_ + QStringLiteral("/bad.pdf");
        if (kind == QLatin1String("text")) {
            vnk_test::write_file(pdf, "no PDF here");
        } else {
            vnk_test::make_pdf(pdf, {QSizeF(595, 842)});
            // At 200 dpi a side of 14400 points would be 40000 pixels. Such a page is refused,
            // unlike the 2600 point poster below, which is only rendered more coarsely.
            if (kind == QLatin1String("bomb"))
                vnk_test::set_media_boxes(pdf, {QRectF(0, 0, 14400, 14400)});
        }
        vnk_test::FaultGuard guard([&](FileOp op, const QString&) {
            return kind == QLatin1String("full") && op == FileOp::Write ? ENOSPC : 0;
        });
        StepLogCapture cap;
        try {
            image_pdf::convert_pdf_to_image_pdf(pdf, std::nullopt, 150, 60, cap.log());
            QFAIL("no error");
        } catch (const UserError& e) {
            // The other kinds only have to end in a UserError; the message and the directory
            // listing after the try block hold for all three.
            if (kind == QLatin1String("bomb"))
                QVERIFY2(e.message().contains(QStringLiteral("尺寸过大")), qPrintable(e.message()));
        }
        QVERIFY(cap.any_said(QStringLiteral("将PDF转换为图片式PDF时出错: ")));
        QCOMPARE(QDir(dir_).entryList(QDir::Files), QStringList{QStringLiteral("bad.pdf")});
    }

    // A poster-sized page is rendered at a lower resolution that fits the pixel cap.
    void poster_page_within_the_cap()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/poster.pdf"), {QSizeF(595, 842)});
        vnk_test::set_media_boxes(pdf, {QRectF(0, 0, 2600, 2600)});
        const QString out = image_pdf::convert_pdf_to_image_pdf(pdf);
        const ImagePage p = image_pages(out).first();
        // The cast comes before the multiplication, so the product is formed in 64 bits and cannot
        // overflow an int.
        QVERIFY(qint64(p.width) * p.height <= image_guard::MAX_PIXELS);
        // The lower bound keeps the resolution from dropping further than needed: 2600 x 150 / 72
        // is 5416 in whole numbers, against about 7222 pixels at 200 dpi.
        QVERIFY2(p.width > 2600 * 150 / 72, qPrintable(QString::number(p.width)));
    }

    void output_held_open()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/held.pdf"), {QSizeF(595, 842)});
        const QString target = dir_ + QStringLiteral("/held_image.pdf");
        // Only the last step, the rename onto the target, fails; the PDF has been fully written by
        // then.
        vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
            return op == FileOp::Rename && path == target ? EBUSY : 0;
        });
        StepLogCapture cap;
        const QString out = image_pdf::convert_pdf_to_image_pdf(pdf, std::nullopt, 150, 60, cap.log());
        // The returned path differs from the expected name, so a caller must go on with the
        // returned one.
        QCOMPARE(out, target + QStringLiteral(".tmp"));
        QVERIFY(cap.any_said(QStringLiteral("目标文件被占用，成品保留在: ") + out + QStringLiteral("（")));
        QCOMPARE(image_pages(out).size(), 1);
    }
};

VNK_TEST_MAIN(TestImagePdf)
#include "tst_image_pdf.moc"
