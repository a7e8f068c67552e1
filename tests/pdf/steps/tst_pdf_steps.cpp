// Every step that writes a finished PDF goes through the atomic writer: a link standing at any
// name the step works with (its working file, a ".tmp" beside the output, the output itself) is
// replaced or left alone, never written through, also when the target is held open and the result
// has to stay under the working name.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <cerrno>
#include <sys/stat.h>

#include "pdf/steps/image_pdf.h"
#include "pdf/steps/pdf_a4.h"
#include "pdf/steps/pdf_merge.h"
#include "pdf/steps/pdf_sanitize.h"
#include "platform/file_layer.h"
#include "seals/seal_stamp.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"

namespace {

// Content of the file that every planted link points at; any write that follows a link would
// change it.
const QByteArray SECRET = QByteArrayLiteral("private bytes of another file");

// Uses lstat, so a link is described itself and not its target. The mask keeps the permission bits
// with setuid, setgid and sticky; the failure value 0xFFFF lies above the largest masked value,
// 07777, and so cannot pass for real bits.
unsigned bits_of(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// Hidden and System are included so that dot files and broken links are listed too. The plain
// string sort gives the same order as the expected list, which is sorted the same way.
QStringList names_in(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

}  // namespace

// One data-driven test: each row plants links to a private file in a work folder, runs one step
// there, then checks the private file, the result and the complete list of names left in the
// folder.
class TestPdfSteps : public QObject {
    Q_OBJECT

    QString seal_;

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        // Made once for all rows and kept in a folder of its own, so that it does not turn up in
        // the listing of the work folder.
        seal_ = vnk_test::save_png(vnk_test::make_seal(200, 200),
                                   vnk_test::make_temp_dir(QStringLiteral("seal")) + QStringLiteral("/seal.png"));
    }

    void planted_links_are_never_written_through_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("output");       // empty: the step's default
        QTest::addColumn<QStringList>("links");    // names in the work folder that point outside
        QTest::addColumn<bool>("held");            // the result's own target cannot be replaced
        QTest::addColumn<QString>("result");

        // Shared by two rows. When the PDF can be replaced the result is doc.pdf and both links
        // stay; when it is held, the result takes the name doc_temp_a4.pdf, so that link gives way
        // to a real file and only the .tmp link stays.
        const QStringList a4_in_place{"doc_temp_a4.pdf", "doc_temp_a4.pdf.tmp"};
        QTest::newRow("A4 in place") << "a4" << "" << a4_in_place << false << "doc.pdf";
        QTest::newRow("A4 in place, PDF held open") << "a4" << "" << a4_in_place << true << "doc_temp_a4.pdf";
        QTest::newRow("A4 to another file") << "a4" << "out.pdf" << QStringList{"out.pdf.tmp"} << false << "out.pdf";
        QTest::newRow("A4 to another file, held open")
            << "a4" << "out.pdf" << QStringList{"out.pdf.tmp"} << true << "out.pdf.tmp";
        // Here the link stands at the output name itself: it has to be replaced by a real file
        // while its target stays as it was.
        QTest::newRow("A4 to a link") << "a4" << "out.pdf" << QStringList{"out.pdf"} << false << "out.pdf";
        QTest::newRow("image beside") << "image" << "" << QStringList{"doc_image.pdf.tmp"} << false << "doc_image.pdf";
        QTest::newRow("image beside, held open")
            << "image" << "" << QStringList{"doc_image.pdf.tmp"} << true << "doc_image.pdf.tmp";
        QTest::newRow("image over its source")
            << "image" << "doc.pdf" << QStringList{"doc_temp_image.pdf", "doc_temp_image.pdf.tmp"} << false << "doc.pdf";
        QTest::newRow("image over its source, held open")
            << "image" << "doc.pdf" << QStringList{"doc_temp_image.pdf", "doc_temp_image.pdf.tmp"} << true
            << "doc_temp_image.pdf";
        QTest::newRow("seal in place") << "seal" << "" << QStringList{"doc_temp.pdf"} << false << "doc.pdf";
        QTest::newRow("seal in place, held open") << "seal" << "" << QStringList{"doc_temp.pdf"} << true << "doc_temp.pdf";
        QTest::newRow("seal to a link") << "seal" << "out.pdf" << QStringList{"out.pdf"} << false << "out.pdf";
        QTest::newRow("riding seam in place") << "gutter" << "" << QStringList{"doc_temp_gutter.pdf"} << false << "doc.pdf";
        QTest::newRow("riding seam in place, held open")
            << "gutter" << "" << QStringList{"doc_temp_gutter.pdf"} << true << "doc_temp_gutter.pdf";
        QTest::newRow("riding seam to a link") << "gutter" << "out.pdf" << QStringList{"out.pdf"} << false << "out.pdf";
        QTest::newRow("clean-up") << "clean" << "" << QStringList{"doc_clean.pdf", "doc.pdf.tmp"} << false << "doc.pdf";
        QTest::newRow("merge to a link") << "merge" << "out.pdf" << QStringList{"out.pdf", "out.pdf.tmp"} << false
                                         << "out.pdf";
    }
    // Runs one row in new folders. The links must be in place before the step starts, and the
    // private file lies outside the work folder, so a write through a link shows up there and not
    // among the step's own files.
    void planted_links_are_never_written_through()
    {
        QFETCH(QString, step);
        QFETCH(QString, output);
        QFETCH(QStringList, links);
        QFETCH(bool, held);
        QFETCH(QString, result);

        const QString outside = vnk_test::make_temp_dir(QStringLiteral("outside"));
        const QString secret = outside + QStringLiteral("/secret.txt");
        vnk_test::write_file(secret, SECRET);
        // Narrow permissions make a change of mode visible as well, for instance when a step
        // copies permissions onto its output through a link.
        QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0600) == 0);

        const QString dir = vnk_test::make_temp_dir(QStringLiteral("work"));
        const QString pdf = vnk_test::make_pdf(dir + QStringLiteral("/doc.pdf"), {QSizeF(612, 792), QSizeF(612, 792)});
        for (const QString& name : links)
            QVERIFY(QFile::link(secret, dir + QLatin1Char('/') + name));
        // An empty column means that no output is passed, which makes the step choose its own
        // target.
        const std::optional<QString> out =
            output.isEmpty() ? std::nullopt : std::optional<QString>(dir + QLatin1Char('/') + output);

        // The target the step means to replace: the PDF itself in place, else the output.
        const QString target = !out ? (step == QLatin1String("image") ? dir + QStringLiteral("/doc_image.pdf") : pdf) : *out;
        // Refuses only the rename onto the target, as if another program held it open. Renames to
        // other names still work, so the step can finish under its working name: "image beside,
        // held open" ends as doc_image.pdf.tmp.
        vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
            return held && op == FileOp::Rename && path == target ? EBUSY : 0;
        });
        vnk_test::StepLogCapture cap;
        QString got;
        if (step == QLatin1String("a4")) {
            got = pdf_a4::ensure_a4_size_pdf(pdf, out, cap.log());
        } else if (step == QLatin1String("image")) {
            got = image_pdf::convert_pdf_to_image_pdf(pdf, out, 150, 60, cap.log());
        } else if (step == QLatin1String("seal")) {
            seal_stamp::SealRequest request;
            request.output_pdf = out;
            got = seal_stamp::add_seal_to_pdf(pdf, seal_, request, cap.log());
        } else if (step == QLatin1String("gutter")) {
            got = seal_stamp::add_gutter_seal_to_pdf(pdf, seal_, out, seal_layout::DEFAULT_WIDTH_RATIO,
                                                     seal_layout::DEFAULT_GUTTER_GAP_PT, cap.log());
        } else if (step == QLatin1String("clean")) {
            got = pdf_sanitize::sanitize_pdf(pdf);
        } else {
            // Reached only by the merge row, which names an output, so *out holds a value. The
            // second input is removed again after the merge, or it would appear in the final
            // listing.
            const QString second = vnk_test::make_pdf(dir + QStringLiteral("/second.pdf"), {QSizeF(595, 842)});
            const pdf_merge::MergeResult merged = pdf_merge::merge_pdfs({{pdf, QString()}, {second, QString()}}, *out);
            QCOMPARE(merged.used, 2);
            QFile::remove(second);
            got = merged.output;
        }

        // The returned path must name the file that really holds the result, also when that is the
        // working name.
        QCOMPARE(got, dir + QLatin1Char('/') + result);
        // Nothing outside changed: the private file keeps its bytes and its bits.
        QCOMPARE(vnk_test::read_file(secret), SECRET);
        QCOMPARE(bits_of(secret), 0600u);
        QCOMPARE(names_in(outside), QStringList{QStringLiteral("secret.txt")});
        // The result is a file of its own, a complete PDF.
        QVERIFY2(!QFileInfo(got).isSymLink(), qPrintable(got));
        QVERIFY(vnk_test::qpdf_check(got));
        // Links the step did not need are somebody else's and stay as they were; no working file
        // is left behind.
        QStringList expected{QStringLiteral("doc.pdf"), result};
        // A link at the result's name has been replaced by the result; every other one must still
        // exist and point at the private file. For "merge to a link" that leaves doc.pdf, out.pdf
        // and the out.pdf.tmp link.
        for (const QString& name : links)
            if (name != result) {
                expected << name;
                QCOMPARE(QFileInfo(dir + QLatin1Char('/') + name).symLinkTarget(), secret);
            }
        // In the rows that end in place the result is doc.pdf itself, which would otherwise be
        // listed twice.
        expected.removeDuplicates();
        expected.sort();
        QCOMPARE(names_in(dir), expected);
    }
};

VNK_TEST_MAIN(TestPdfSteps)
#include "tst_pdf_steps.moc"
