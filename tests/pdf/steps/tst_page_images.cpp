// PDF pages to picture files: names, pixel sizes, progress, real renderings read back, the
// open errors in the renderer's words, the pixel cap for hostile page sizes, and file failures.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <optional>
#include <cerrno>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/errors.h"
#include "base/stop_request.h"
#include "pdf/steps/image_pdf.h"
#include "pdf/steps/page_images.h"
#include "pdf/steps/pdf_steps.h"
#include "platform/file_layer.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

const QSizeF A4(595, 842);

QStringList files_in(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// What a conversion reported: the progress values, and the error text when it failed.
struct Run {
    QList<int> progress;
    QString error;
};

Run convert(const QString& pdf, const QString& out, const QString& fmt)
{
    Run run;
    try {
        page_images::convert(pdf, out, fmt, 150, [&](int p) { run.progress << p; });
    } catch (const UserError& e) {
        run.error = e.message();
    }
    return run;
}

}  // namespace

class TestPageImages : public QObject {
    Q_OBJECT
    QString dir_;

private slots:
    void initTestCase() { vnk_test::prepare_document_environment(); }
    void init() { dir_ = vnk_test::make_temp_dir(QStringLiteral("pages")); }
    void cleanup()
    {
        set_file_fault_hook({});
        page_images::set_max_pixels_for_tests(0);
    }

    void names_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("fmt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper-case extension") << s("/d/报价单.PDF") << 1 << "jpg" << s("报价单_第1页.jpg");
        QTest::newRow("last extension only") << "/d/a.b.pdf" << 12 << "png" << s("a.b_第12页.png");
        QTest::newRow("format as given") << "rel/x.pdf" << 3 << "jpeg" << s("x_第3页.jpeg");
        QTest::newRow("a name that is only an extension") << "/d/.pdf" << 1 << "jpg" << s(".pdf_第1页.jpg");
    }
    void names()
    {
        QFETCH(QString, pdf);
        QFETCH(int, page);
        QFETCH(QString, fmt);
        QFETCH(QString, expected);
        QCOMPARE(page_images::page_file_name(pdf, page, fmt), expected);
    }

    void sizes_data()
    {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("A4 at 150") << A4 << 150 << QSize(1240, 1755);
        // The scale is dpi / 72 in double precision: 792 × (150 / 72) comes out a hair above
        // 1650 and rounds up to 1651.
        QTest::newRow("letter at 150") << QSizeF(612, 792) << 150 << QSize(1275, 1651);
        QTest::newRow("exact inch") << QSizeF(72, 144) << 150 << QSize(150, 300);
        QTest::newRow("fraction rounds up") << QSizeF(1, 0.5) << 150 << QSize(3, 2);
        QTest::newRow("A4 at 72") << A4 << 72 << QSize(595, 842);
    }
    void sizes()
    {
        QFETCH(QSizeF, points);
        QFETCH(int, dpi);
        QFETCH(QSize, pixels);
        QCOMPARE(page_images::page_pixels(points, dpi), pixels);
    }

    void percentages_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("1 of 3") << 1 << 3 << 33;
        QTest::newRow("2 of 3") << 2 << 3 << 66;
        QTest::newRow("3 of 3") << 3 << 3 << 100;
        QTest::newRow("1 of 1") << 1 << 1 << 100;
        // Division before the factor, as the figures are reported: 0.29 × 100 is 28.999…
        QTest::newRow("29 of 100") << 29 << 100 << 28;
        QTest::newRow("57 of 100") << 57 << 100 << 56;
    }
    void percentages()
    {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(int, percent);
        QCOMPARE(page_images::progress_percent(done, total), percent);
    }

    // Three real pages to PNG and to JPG: one file per page with the page's pixel size, white
    // paper, the drawn frame where the page has it, progress after each page.
    void real_pages_data()
    {
        QTest::addColumn<QString>("fmt");
        QTest::addColumn<QByteArray>("decoded_as");
        QTest::newRow("png") << "png" << QByteArray("png");
        QTest::newRow("jpg") << "jpg" << QByteArray("jpeg");
    }
    void real_pages()
    {
        QFETCH(QString, fmt);
        QFETCH(QByteArray, decoded_as);
        const QString pdf = vnk_test::make_pdf(dir_ + s("/报价单.PDF"), {A4, A4, QSizeF(842, 595)});
        const QString out = dir_ + QStringLiteral("/out/new");
        const Run run = convert(pdf, out, fmt);
        QCOMPARE(run.error, QString());
        QCOMPARE(run.progress, (QList<int>{33, 66, 100}));
        QCOMPARE(files_in(out), (QStringList{s("报价单_第1页.") + fmt, s("报价单_第2页.") + fmt, s("报价单_第3页.") + fmt}));
        const QList<QSize> expected{{1240, 1755}, {1240, 1755}, {1755, 1240}};
        for (int i = 0; i < 3; ++i) {
            QImageReader reader(out + QStringLiteral("/") + page_images::page_file_name(pdf, i + 1, fmt));
            QCOMPARE(reader.format(), decoded_as);
            const QImage picture = reader.read();
            QCOMPARE(picture.size(), expected[i]);
            QVERIFY(!picture.hasAlphaChannel());
            // Paper outside the frame is white; the frame (10 pt in, about 21 px) is dark.
            QVERIFY(qGray(picture.pixel(5, 5)) > 245);
            const int frame = qRound(10 * 150 / 72.0);
            int darkest = 255;
            for (int x = frame - 3; x <= frame + 3; ++x)
                darkest = std::min(darkest, qGray(picture.pixel(x, picture.height() / 2)));
            QVERIFY2(darkest < 100, qPrintable(QString::number(darkest)));
        }
    }

    // Converting again replaces the pictures of the same names; the other format stays.
    void second_run_replaces_same_names()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + s("/单.pdf"), {A4});
        QCOMPARE(convert(pdf, dir_, QStringLiteral("jpg")).error, QString());
        vnk_test::write_file(dir_ + s("/单_第1页.png"), "old");
        QCOMPARE(convert(pdf, dir_, QStringLiteral("png")).error, QString());
        QCOMPARE(files_in(dir_), (QStringList{s("单.pdf"), s("单_第1页.jpg"), s("单_第1页.png")}));
        QCOMPARE(QImage(dir_ + s("/单_第1页.png")).size(), QSize(1240, 1755));
    }

    void empty_document_succeeds_without_files()
    {
        const QString pdf = dir_ + QStringLiteral("/empty.pdf");
        QPDF empty;
        empty.emptyPDF();
        QPDFWriter w(empty, QFile::encodeName(pdf).constData());
        w.write();
        const Run run = convert(pdf, dir_ + QStringLiteral("/out"), QStringLiteral("jpg"));
        QCOMPARE(run.error, QString());
        QCOMPARE(run.progress, QList<int>{});
        QCOMPARE(files_in(dir_ + QStringLiteral("/out")), QStringList{});
    }

    void open_failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("password") << "password" << "Failed to load document (PDFium: Incorrect password error).";
        QTest::newRow("not a PDF") << "garbage" << "Failed to load document (PDFium: Data format error).";
        QTest::newRow("missing file") << "missing" << "Failed to load document (PDFium: File access error).";
    }
    void open_failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString pdf = dir_ + QStringLiteral("/in.pdf");
        if (kind == QStringLiteral("password")) {
            const QString plain = vnk_test::make_pdf(dir_ + QStringLiteral("/plain.pdf"), {A4});
            QString said;
            QVERIFY2(vnk_test::run_program(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("user"),
                                                                    QStringLiteral("owner"), QStringLiteral("256"),
                                                                    QStringLiteral("--"), plain, pdf}, 30000, &said),
                     qPrintable(said));
        } else if (kind == QStringLiteral("garbage")) {
            vnk_test::write_file(pdf, "%PDF-1.4 this is not a document");
        }
        const QString out = dir_ + QStringLiteral("/out");
        const Run run = convert(pdf, out, QStringLiteral("jpg"));
        QCOMPARE(run.error, error);
        QCOMPARE(files_in(out), QStringList{});
    }

    // A page size from the file is not trusted: the largest page PDF allows would be a
    // 30001 × 30001 bitmap; it is refused before anything is allocated, after the earlier pages.
    void oversized_page_refused()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/poster.pdf"), {A4, A4});
        vnk_test::set_media_boxes(pdf, {QRectF(0, 0, 595, 842), QRectF(0, 0, 14400, 14400)});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("page 2 refused")));
        const QString out = dir_ + QStringLiteral("/out");
        const Run run = convert(pdf, out, QStringLiteral("png"));
        QCOMPARE(run.error, s("第2页尺寸过大（30001 × 30001 像素），无法转换为图片"));
        QCOMPARE(run.progress, QList<int>{50});
        QCOMPARE(files_in(out), QStringList{QStringLiteral("poster_第1页.png")});
    }

    // A failed write stops the run with the file layer's message; earlier pictures stay and no
    // partial picture is left under a page's name.
    void write_failure_keeps_earlier_pages()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/a.pdf"), {A4, A4, A4});
        const QString out = dir_ + QStringLiteral("/out");
        set_file_fault_hook([](FileOp op, const QString& path) {
            return op == FileOp::Rename && path.contains(QStringLiteral("_第2页")) ? ENOSPC : 0;
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("file error")));
        const Run run = convert(pdf, out, QStringLiteral("jpg"));
        QVERIFY2(run.error.startsWith(s("磁盘空间不足")), qPrintable(run.error));
        QCOMPARE(run.progress, QList<int>{33});
        QCOMPARE(files_in(out), QStringList{s("a_第1页.jpg")});
    }

    void output_folder_blocked_by_a_file()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/a.pdf"), {A4});
        const QString out = dir_ + QStringLiteral("/taken");
        vnk_test::write_file(out, "a file where the folder must go");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("file error")));
        const Run run = convert(pdf, out, QStringLiteral("jpg"));
        QVERIFY2(!run.error.isEmpty() && run.error.contains(out), qPrintable(run.error));
        QCOMPARE(run.progress, QList<int>{});
    }

    // Long page-by-page work on a thread that allows it ends between two pages once the thread
    // is asked to stop (the window closing): within a fraction of a second, with the stop told,
    // the pictures and the image-only PDF of a 300-page document left unfinished. Without the
    // guard the work runs to its end whatever it is asked.
    void stops_between_two_pages_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<bool>("stoppable");
        QTest::newRow("pictures") << "pictures" << true;
        QTest::newRow("image-only PDF") << "image pdf" << true;
        QTest::newRow("pictures, no guard") << "pictures" << false;
    }
    void stops_between_two_pages()
    {
        QFETCH(QString, work);
        QFETCH(bool, stoppable);
        const int pages = stoppable ? 300 : 4;
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/long.pdf"), QList<QSizeF>(pages, QSizeF(595, 842)));
        const QString out = dir_ + QStringLiteral("/out");
        QString error;
        std::atomic<int> done{0};
        std::unique_ptr<QThread> worker(QThread::create([&] {
            std::optional<stop_request::OnInterruption> guard;
            if (stoppable)
                guard.emplace();
            try {
                if (work == QLatin1String("pictures")) {
                    page_images::convert(pdf, out, QStringLiteral("jpg"), 150, [&](int) { ++done; });
                } else {
                    pdf_steps::StepLog log;
                    log.message = [&](const QString& m) {
                        if (m.startsWith(QStringLiteral("处理第")))
                            ++done;
                    };
                    image_pdf::convert_pdf_to_image_pdf(pdf, out + QStringLiteral(".pdf"), 150, 60, log);
                }
            } catch (const UserError& e) {
                error = e.message();
            }
        }));
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(done > 0, 30000);
        QElapsedTimer asked;
        asked.start();
        worker->requestInterruption();
        QVERIFY(worker->wait(30000));
        if (!stoppable) {
            QCOMPARE(error, QString());
            QCOMPARE(QDir(out).entryList(QDir::Files).size(), pages);
            return;
        }
        QVERIFY2(asked.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(asked.elapsed())));
        QVERIFY2(error.contains(stop_request::STOPPED_MESSAGE), qPrintable(error));
        QVERIFY(done < pages);
    }
};

VNK_TEST_MAIN(TestPageImages)
#include "tst_page_images.moc"
