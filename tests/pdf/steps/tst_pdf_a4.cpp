/*
 * Checks that pdf_a4::ensure_a4_size_pdf turns each page into a 595 x 842 point portrait page,
 * scaling and centring content only where the old size is not close enough to A4. Three views of
 * the result are combined: the raw media box, the transform put in front of the page content, and
 * the position of the page's frame in a rendering. The conversion replaces its input unless given
 * an output path, so tests about failure read the file's bytes beforehand and compare them
 * afterwards. init() gives each data row an empty directory, which makes the listings of leftover
 * files exact.
 */
#include <QDir>
#include <QFile>
#include <QtTest>
#include <cerrno>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/errors.h"
#include "pdf/steps/pdf_a4.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"

using vnk_test::StepLogCapture;

namespace {

// The [s 0 0 s tx ty] that opens the first page's content, or none when it opens otherwise.
std::optional<QList<double>> first_transform(const QString& pdf_path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(pdf_path).constData());
    // Takes the first page without a check, so the document must have at least one.
    auto page = QPDFPageDocumentHelper(pdf).getAllPages().front();
    auto streams = page.getPageContents();
    if (streams.empty())
        return std::nullopt;
    // Only the first content stream is read, because the scaling has to come before everything
    // else the page draws.
    const auto data = streams.front().getStreamData(qpdf_dl_all);
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
    const QStringList parts = text.simplified().split(QLatin1Char(' '));
    // The expected tokens are "q s 0 0 s tx ty cm", with q at 0, the six numbers at 1 to 6 and cm
    // at 7. The length is tested first so that parts[7] exists. Any other opening counts as a page
    // that was not scaled.
    if (parts.size() < 8 || parts[0] != QLatin1String("q") || parts[7] != QLatin1String("cm"))
        return std::nullopt;
    QList<double> m;
    for (int i = 1; i <= 6; ++i)
        m << parts[i].toDouble();
    return m;
}

// Returns the boxes as written in the file, so a test can tell whole numbers from values such as
// 595.28 that a comparison with a tolerance would let through.
QList<QByteArray> media_boxes_raw(const QString& pdf_path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(pdf_path).constData());
    QList<QByteArray> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
        out << QByteArray::fromStdString(page.getObjectHandle().getKey("/MediaBox").unparse());
    return out;
}

bool dark(QRgb p)
{
    return qGray(p) < 128;
}

// Distance of the page frame from the top and left edges of the A4 page, in points.
QPointF frame_offsets(const QString& pdf)
{
    // Scale 1 gives one pixel per point, so the pixel indexes found below are distances in points.
    const QImage img = vnk_test::render_pdf_page(pdf, 0, 72 / 72.0);
    // Walks down the middle column and stops at the first dark pixel, which is the frame's upper
    // side as long as nothing lies outside the frame. If nothing dark is found the value stays -1,
    // which is too far from the expected offsets to pass.
    int top = -1;
    for (int y = 0; y < img.height() && top < 0; ++y)
        if (dark(img.pixel(img.width() / 2, y)))
            top = y;
    int left = -1;
    for (int x = 0; x < img.width() && left < 0; ++x)
        if (dark(img.pixel(x, img.height() / 2)))
            left = x;
    return QPointF(left, top);
}

}  // namespace

// Bringing the pages of converted PDFs to portrait A4.
class TestPdfA4 : public QObject {
    Q_OBJECT
    QString dir_;

private slots:
    void initTestCase() { vnk_test::prepare_document_environment(); }
    void init() { dir_ = vnk_test::make_temp_dir(QStringLiteral("a4")); }

    void page_sizes_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("scaled");
        QTest::addColumn<QList<double>>("matrix");   // s, tx, ty when scaled
        QTest::addColumn<QString>("line");
        // The scale is the smaller of 595 / width and 842 / height. Letter: 595 / 612 = 0.972222
        // against 842 / 792 = 1.063, so the width decides; the height becomes 770 and (842 - 770)
        // / 2 = 36 centres it.
        QTest::newRow("letter") << QSizeF(612, 792) << true << QList<double>{0.972222, 0, 36}
                                << QStringLiteral("页面尺寸不是A4，正在调整: 612.0x792.0 -> 595x842");
        QTest::newRow("landscape A4") << QSizeF(842, 595) << true << QList<double>{0.706651, 0, 210.77} << QString();
        // Here the height decides: 842 / 595 = 1.415126 is less than 595 / 420 = 1.416667. The
        // width becomes 594.35, which leaves 0.32 on each side.
        QTest::newRow("A5 enlarged") << QSizeF(420, 595) << true << QList<double>{1.415126, 0.32, 0} << QString();
        // 1.5 points from 595 is scaled, while the next row, exactly 1 point off in both
        // directions, is not. The two rows hold the tolerance between these values, with 1 itself
        // still accepted as A4.
        QTest::newRow("half a point too wide") << QSizeF(596.5, 842) << true << QList<double>{0.997485, 0, 1.06}
                                               << QStringLiteral("页面尺寸不是A4，正在调整: 596.5x842.0 -> 595x842");
        QTest::newRow("one point off both ways") << QSizeF(596, 843) << false << QList<double>{} << QString();
        QTest::newRow("exact A4") << QSizeF(595.28, 841.89) << false << QList<double>{} << QString();
    }
    void page_sizes()
    {
        QFETCH(QSizeF, size);
        QFETCH(bool, scaled);
        QFETCH(QList<double>, matrix);
        QFETCH(QString, line);
        // The page is drawn at whole points, rounded up, and the exact size is then set as its
        // media box: 595.28 x 841.89 is drawn as 596 x 842.
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/in.pdf"),
                                               {QSizeF(std::ceil(size.width()), std::ceil(size.height()))});
        vnk_test::set_media_boxes(pdf, {QRectF(0, 0, size.width(), size.height())});
        StepLogCapture cap;
        // With no output path the input is replaced, so the returned path is the input's own.
        const QString out = pdf_a4::ensure_a4_size_pdf(pdf, std::nullopt, cap.log());
        QCOMPARE(out, pdf);
        // Holds for the rows that are not scaled too: a page close enough to A4 keeps its content
        // as it is but still gets the whole-number box.
        QCOMPARE(media_boxes_raw(pdf), QList<QByteArray>{"[ 0 0 595 842 ]"});
        const auto m = first_transform(pdf);
        QCOMPARE(m.has_value(), scaled);
        if (scaled) {
            // The matrix is looked at only for scaled rows, because the others carry an empty
            // list. Equal first and fourth numbers mean that width and height shrink alike.
            QVERIFY(std::fabs((*m)[0] - matrix[0]) < 1e-5 && (*m)[0] == (*m)[3]);
            QVERIFY2(std::fabs((*m)[4] - matrix[1]) < 0.01, qPrintable(QString::number((*m)[4])));
            QVERIFY2(std::fabs((*m)[5] - matrix[2]) < 0.01, qPrintable(QString::number((*m)[5])));
        }
        // An empty line means that the row makes no demand on the adjustment message.
        if (!line.isEmpty())
            QVERIFY2(cap.any_noted(line), qPrintable(cap.noted.isEmpty() ? QString() : cap.noted.first().second));
        QVERIFY(cap.any_noted(QStringLiteral("开始调整PDF为A4尺寸: ") + pdf));
        QVERIFY(cap.any_noted(QStringLiteral("成功调整PDF为A4尺寸: ") + pdf));
        // Only the PDF itself is left: no working files.
        QCOMPARE(QDir(dir_).entryList(QDir::Files), QStringList{QStringLiteral("in.pdf")});
    }

    // What the page shows: a Letter page's frame lands 36 pt lower and 0.972 smaller, also when
    // the page carried a crop box of the old paper or its media box did not start at the origin.
    void content_lands_on_the_page_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::newRow("plain letter") << QString();
        QTest::newRow("letter with crop box") << QStringLiteral("crop");
        QTest::newRow("letter off the origin") << QStringLiteral("offset");
    }
    void content_lands_on_the_page()
    {
        QFETCH(QString, variant);
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/letter.pdf"), {QSizeF(612, 792)});
        if (variant == QLatin1String("offset"))
            vnk_test::set_media_boxes(pdf, {QRectF(100, 100, 612, 792)});
        // The frame's upper side ends at 842 - 45.7 = 796.3 points, above the 792 where this box
        // stops. If the conversion kept the old crop box, that side would be cut off in the
        // rendering.
        if (variant == QLatin1String("crop")) {
            QPDF q;
            q.processFile(QFile::encodeName(pdf).constData());
            QPDFPageDocumentHelper(q).getAllPages().front().getObjectHandle().replaceKey(
                "/CropBox", QPDFObjectHandle::parse("[0 0 612 792]"));
            pdf_steps::save_pdf(q, pdf);
        }
        pdf_a4::ensure_a4_size_pdf(pdf);
        const QPointF at = frame_offsets(pdf);
        // Frame 10 pt inside the Letter paper: 9.7 pt from the left, 36 + 9.7 pt from the top.
        QVERIFY2(std::fabs(at.x() - 9.7) <= 1.5, qPrintable(QString::number(at.x())));
        QVERIFY2(std::fabs(at.y() - 45.7) <= 1.5, qPrintable(QString::number(at.y())));
    }

    void exact_a4_content_stays()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/a4.pdf"), {QSizeF(596, 842)});
        vnk_test::set_media_boxes(pdf, {QRectF(0, 0, 595.28, 841.89)});
        pdf_a4::ensure_a4_size_pdf(pdf);
        // The frame is still 10 points in from both edges, so the new box neither moved nor scaled
        // the content.
        const QPointF at = frame_offsets(pdf);
        QVERIFY(std::fabs(at.x() - 10) <= 1.5 && std::fabs(at.y() - 10) <= 1.5);
    }

    void mixed_pages_keep_their_order()
    {
        // One page that stays as it is, one that is reduced and one that is enlarged, so each kind
        // of treatment occurs in a single document. The page labels in the extracted text then
        // show the order.
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/mixed.pdf"),
                                               {QSizeF(595, 842), QSizeF(842, 595), QSizeF(420, 595)});
        pdf_a4::ensure_a4_size_pdf(pdf);
        QCOMPARE(vnk_test::media_sizes(pdf), (QList<QSizeF>{QSizeF(595, 842), QSizeF(595, 842), QSizeF(595, 842)}));
        const QString text = vnk_test::pdf_layout_text(pdf);
        QVERIFY(text.indexOf(QStringLiteral("第1页")) < text.indexOf(QStringLiteral("第2页")));
        QVERIFY(text.indexOf(QStringLiteral("第2页")) < text.indexOf(QStringLiteral("第3页")));
        QVERIFY(vnk_test::qpdf_check(pdf));
    }

    void separate_output_leaves_the_source()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/src.pdf"), {QSizeF(612, 792)});
        const QByteArray before = vnk_test::read_file(pdf);
        const QString out = dir_ + QStringLiteral("/out.pdf");
        QCOMPARE(pdf_a4::ensure_a4_size_pdf(pdf, out), out);
        QCOMPARE(vnk_test::read_file(pdf), before);
        QCOMPARE(vnk_test::media_sizes(out), QList<QSizeF>{QSizeF(595, 842)});
        QStringList files = QDir(dir_).entryList(QDir::Files);
        // Sorted here so that the comparison does not depend on the order in which the directory
        // is listed.
        files.sort();
        QCOMPARE(files, (QStringList{QStringLiteral("out.pdf"), QStringLiteral("src.pdf")}));
    }

    // A PDF another program holds so it cannot be replaced: the result stays in the working file,
    // the PDF keeps its old pages and the user is told where the result is.
    void target_held_open()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/held.pdf"), {QSizeF(612, 792)});
        const QByteArray before = vnk_test::read_file(pdf);
        // Only the rename onto the PDF itself fails, so the working file is complete when the
        // replacement is refused.
        vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
            return op == FileOp::Rename && path == pdf ? EBUSY : 0;
        });
        StepLogCapture cap;
        const QString out = pdf_a4::ensure_a4_size_pdf(pdf, std::nullopt, cap.log());
        // The result is returned under the working file's name. A caller that kept using its own
        // path would go on with the old Letter page.
        QCOMPARE(out, dir_ + QStringLiteral("/held_temp_a4.pdf"));
        QCOMPARE(vnk_test::read_file(pdf), before);
        QCOMPARE(vnk_test::media_sizes(out), QList<QSizeF>{QSizeF(595, 842)});
        QVERIFY(cap.any_said(QStringLiteral("目标文件被占用，成品保留在: ") + out));
        // The run still counts as a success and is noted with the path where the result really is.
        QVERIFY(cap.any_noted(QStringLiteral("成功调整PDF为A4尺寸: ") + out));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a pdf") << QStringLiteral("text");
        QTest::newRow("page of no width") << QStringLiteral("zero");
        QTest::newRow("disk full") << QStringLiteral("full");
    }
    void failures()
    {
        QFETCH(QString, kind);
        QString pdf = dir_ + QStringLiteral("/bad.pdf");
        if (kind == QLatin1String("text")) {
            vnk_test::write_file(pdf, "this is no PDF");
        } else {
            vnk_test::make_pdf(pdf, {QSizeF(612, 792)});
            // A width of 0 has no usable scale, since 595 / 0 is not a finite number, so the call
            // must end in an error instead of writing a page.
            if (kind == QLatin1String("zero"))
                vnk_test::set_media_boxes(pdf, {QRectF(0, 0, 0, 792)});
        }
        // Read after the input has its final form, including the changed box, and before the
        // conversion can touch it.
        const QByteArray before = vnk_test::read_file(pdf);
        vnk_test::FaultGuard guard([&](FileOp op, const QString&) {
            return kind == QLatin1String("full") && op == FileOp::Write ? ENOSPC : 0;
        });
        StepLogCapture cap;
        try {
            pdf_a4::ensure_a4_size_pdf(pdf, std::nullopt, cap.log());
            QFAIL("no error");
        } catch (const UserError& e) {
            QVERIFY(!e.message().isEmpty());
            // The exact text is required only for the full disk; for the other kinds it is enough
            // that the user gets some message.
            if (kind == QLatin1String("full"))
                QCOMPARE(e.message(), QStringLiteral("磁盘空间不足，无法保存PDF文件"));
        }
        QVERIFY(cap.any_noted(QStringLiteral("调整PDF为A4尺寸时出错: ")));
        // Whatever went wrong, the input must be the same byte for byte and the only file left,
        // since in this mode it is also the target.
        QCOMPARE(vnk_test::read_file(pdf), before);
        QCOMPARE(QDir(dir_).entryList(QDir::Files), QStringList{QStringLiteral("bad.pdf")});
    }
};

// The test class is declared in this .cpp file, so the code that moc generates for its slots has
// to be included here, after the class.
VNK_TEST_MAIN(TestPdfA4)
#include "tst_pdf_a4.moc"
