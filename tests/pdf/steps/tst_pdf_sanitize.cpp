/*
 * Builds a PDF full of active and private content, runs sanitize_pdf on it in place and checks
 * what is gone, what stays and that the file still opens. hostile_pdf plants scripts, launch and
 * submit actions, an attachment, a form and metadata next to harmless items such as named
 * destinations, a note and a bookmark, so removing too much fails as well as removing too little.
 * The other tests cover a plain PDF, whose text and neighbouring file must survive, and failures,
 * after which the old bytes must still be there.
 */
#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QtTest>
#include <cerrno>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/steps/pdf_sanitize.h"
#include "pdf/steps/pdf_steps.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"

namespace {

// Passing the document ties the parsed object to q. Text can only describe plain values; streams
// and references to existing objects are set afterwards through handles.
QPDFObjectHandle parse(QPDF& q, const char* text)
{
    return QPDFObjectHandle::parse(&q, text);
}

// Three pages: the first with every kind of hostile content, the second with links only, the
// third with an empty annotation list; plus scripts, an attachment, a form, metadata and
// bookmarks at document level.
QString hostile_pdf(const QString& path)
{
    // A valid three-page PDF is written first, then reopened and edited, so everything apart from
    // the planted entries is sound.
    vnk_test::make_pdf(path, QList<QSizeF>(3, QSizeF(595, 842)));
    QPDF q;
    q.processFile(QFile::encodeName(path).constData());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    QPDFObjectHandle page0 = pages[0].getObjectHandle();
    QPDFObjectHandle root = q.getRoot();

    // One indirect object, used both as /OpenAction and in the script name tree below, so the
    // script stays reachable unless both places are cleared.
    QPDFObjectHandle js = q.makeIndirectObject(parse(q, "<< /S /JavaScript /JS (app.alert\\(1\\)) >>"));
    root.replaceKey("/OpenAction", js);
    root.replaceKey("/AA", parse(q, "<< /WC << /S /JavaScript /JS (app.alert\\(2\\)) >> >>"));

    // These bytes are reachable two ways, through the /EmbeddedFiles tree and through the file
    // annotation on the first page. The text is a marker that the test later searches for in the
    // output.
    QPDFObjectHandle data = q.newStream("secret attachment data");
    data.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
    QPDFObjectHandle file_entry = q.makeIndirectObject(parse(q, "<< /Type /Filespec /F (secret.txt) /UF (secret.txt) >>"));
    file_entry.replaceKey("/EF", QPDFObjectHandle::parse("<< >>"));
    file_entry.getKey("/EF").replaceKey("/F", data);
    QPDFObjectHandle names = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle js_tree = QPDFObjectHandle::newDictionary();
    js_tree.replaceKey("/Names", QPDFObjectHandle::newArray({QPDFObjectHandle::newString("a"), js}));
    QPDFObjectHandle ef_tree = QPDFObjectHandle::newDictionary();
    ef_tree.replaceKey("/Names", QPDFObjectHandle::newArray({QPDFObjectHandle::newString("secret.txt"), file_entry}));
    // A harmless named destination beside the two trees that have to go: it makes sure /Names is
    // thinned out and not dropped whole.
    QPDFObjectHandle dests = QPDFObjectHandle::newDictionary();
    dests.replaceKey("/Names", QPDFObjectHandle::newArray({QPDFObjectHandle::newString("top"),
                                                          QPDFObjectHandle::newArray({page0, QPDFObjectHandle::newName("/Fit")})}));
    names.replaceKey("/JavaScript", js_tree);
    names.replaceKey("/EmbeddedFiles", ef_tree);
    names.replaceKey("/Dests", dests);
    root.replaceKey("/Names", names);

    // Carries an action in /A and another in /AA, so a clean-up that looks at one key only is
    // caught. The annotation itself is expected to stay.
    QPDFObjectHandle widget = q.makeIndirectObject(parse(
        q, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (ok) /Rect [50 50 150 80] "
           "/A << /S /JavaScript /JS (app.alert\\(3\\)) >> /AA << /D << /S /Launch /F (calc.exe) >> >> >>"));
    QPDFObjectHandle attachment = q.makeIndirectObject(parse(q, "<< /Type /Annot /Subtype /FileAttachment /Rect [200 50 220 70] >>"));
    attachment.replaceKey("/FS", file_entry);
    QPDFObjectHandle note = q.makeIndirectObject(parse(q, "<< /Type /Annot /Subtype /Text /Contents (note) /Rect [300 50 320 70] >>"));
    // The first action is a harmless jump and the form submission hides behind it in /Next, so
    // judging an action by its own /S alone would miss it.
    QPDFObjectHandle stamp = q.makeIndirectObject(parse(
        q, "<< /Type /Annot /Subtype /Stamp /Rect [350 50 400 70] "
           "/A << /S /GoTo /D [0 /Fit] /Next << /S /SubmitForm /F (http://example.invalid) >> >> >>"));
    // Makes a new indirect link annotation for each call, differing only in its action.
    auto link = [&](const char* action) {
        QPDFObjectHandle l = q.makeIndirectObject(parse(q, "<< /Type /Annot /Subtype /Link /Rect [10 10 40 40] >>"));
        l.replaceKey("/A", parse(q, action));
        return l;
    };
    // Six annotations, of which the widget, the note and the stamp should remain in this order;
    // both links and the file attachment should go.
    page0.replaceKey("/Annots", QPDFObjectHandle::newArray({link("<< /S /URI /URI (http://example.invalid) >>"), widget,
                                                           link("<< /S /Launch /F (cmd.exe) >>"), attachment, note, stamp}));
    page0.replaceKey("/AA", parse(q, "<< /O << /S /JavaScript /JS (app.alert\\(4\\)) >> >>"));
    page0.replaceKey("/Thumb", q.newStream("thumbnail"));
    // Both links should go, even the one that only jumps inside the document, which leaves this
    // page with no annotation at all.
    pages[1].getObjectHandle().replaceKey("/Annots", QPDFObjectHandle::newArray({link("<< /S /GoTo /D [0 /Fit] >>"),
                                                                                link("<< /S /ImportData /F (x.fdf) >>")}));
    pages[2].getObjectHandle().replaceKey("/Annots", QPDFObjectHandle::newArray());

    root.replaceKey("/AcroForm", QPDFObjectHandle::newDictionary());
    // The form lists the same widget object that the first page shows, so the widget has to
    // outlive the removal of /AcroForm.
    root.getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray({widget}));
    root.replaceKey("/Metadata", q.newStream("<x:xmpmeta>author</x:xmpmeta>"));
    root.replaceKey("/StructTreeRoot", q.makeIndirectObject(parse(q, "<< /Type /StructTreeRoot >>")));
    root.replaceKey("/MarkInfo", parse(q, "<< /Marked true >>"));

    QPDFObjectHandle outlines = q.makeIndirectObject(parse(q, "<< /Type /Outlines /Count 2 >>"));
    // The first bookmark opens another file and should lose its action; the second jumps within
    // this document and should keep it.
    QPDFObjectHandle o1 = q.makeIndirectObject(parse(q, "<< /Title (run) /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >> >>"));
    QPDFObjectHandle o2 = q.makeIndirectObject(parse(q, "<< /Title (top) >>"));
    o2.replaceKey("/A", QPDFObjectHandle::parse("<< /S /GoTo >>"));
    o2.getKey("/A").replaceKey("/D", QPDFObjectHandle::newArray({page0, QPDFObjectHandle::newName("/Fit")}));
    // The entries are linked both ways and to their parent by hand, as qpdf treats the outline as
    // plain objects and does not fill in these keys.
    o1.replaceKey("/Parent", outlines);
    o1.replaceKey("/Next", o2);
    o2.replaceKey("/Parent", outlines);
    o2.replaceKey("/Prev", o1);
    outlines.replaceKey("/First", o1);
    outlines.replaceKey("/Last", o2);
    root.replaceKey("/Outlines", outlines);

    q.getTrailer().replaceKey("/Info", q.makeIndirectObject(parse(q, "<< /Author (someone) /Title (hostile) >>")));
    pdf_steps::save_pdf(q, path);
    return path;
}

// Subtypes in array order, so a comparison checks the order of the annotations as well as which
// ones are left.
QStringList subtypes(QPDFObjectHandle annots)
{
    QStringList out;
    for (auto a : annots.aitems())
        out << QString::fromStdString(a.getKey("/Subtype").getName());
    return out;
}

}  // namespace

// The safety clean-up of converted PDFs.
class TestPdfSanitize : public QObject {
    Q_OBJECT
    QString dir_;

private slots:
    void initTestCase() { vnk_test::prepare_document_environment(); }
    void init() { dir_ = vnk_test::make_temp_dir(QStringLiteral("clean")); }

    void hostile_content_removed()
    {
        const QString pdf = hostile_pdf(dir_ + QStringLiteral("/doc.pdf"));
        QVERIFY(vnk_test::qdf_text(pdf).contains("/JavaScript"));   // the fixture is what it claims
        // The clean-up works in place and returns the path it was given.
        QCOMPARE(pdf_sanitize::sanitize_pdf(pdf), pdf);

        QPDF q;
        q.processFile(QFile::encodeName(pdf).constData());
        QVERIFY(!q.getTrailer().hasKey("/Info"));
        QPDFObjectHandle root = q.getRoot();
        for (const char* key : {"/OpenAction", "/AA", "/StructTreeRoot", "/MarkInfo", "/AcroForm", "/Metadata"})
            QVERIFY2(!root.hasKey(key), key);
        QPDFObjectHandle names = root.getKey("/Names");
        QVERIFY(names.hasKey("/Dests") && !names.hasKey("/JavaScript") && !names.hasKey("/EmbeddedFiles"));

        auto pages = QPDFPageDocumentHelper(q).getAllPages();
        QCOMPARE(pages.size(), size_t(3));
        QPDFObjectHandle page0 = pages[0].getObjectHandle();
        QVERIFY(!page0.hasKey("/AA") && !page0.hasKey("/Thumb"));
        QCOMPARE(subtypes(page0.getKey("/Annots")), (QStringList{"/Widget", "/Text", "/Stamp"}));
        for (auto a : page0.getKey("/Annots").aitems()) {
            QVERIFY(a.isIndirect());   // references stay references
            QVERIFY(!a.hasKey("/A") && !a.hasKey("/AA"));
        }
        // A page whose annotations all went loses the key, while the third page's array, empty
        // from the start, is left as it was.
        QVERIFY(!pages[1].getObjectHandle().hasKey("/Annots"));
        QVERIFY(pages[2].getObjectHandle().getKey("/Annots").isArray());

        // Bookmarks stay; only the one that opens another file loses its action.
        QPDFObjectHandle first = root.getKey("/Outlines").getKey("/First");
        QVERIFY(!first.hasKey("/A"));
        QCOMPARE(first.getKey("/Next").getKey("/A").getKey("/S").getName(), std::string("/GoTo"));

        // Searches the text of the whole file, so content left under a key that was not looked at
        // above is found too.
        const QByteArray all = vnk_test::qdf_text(pdf);
        for (const char* word : {"/JavaScript", "/JS", "/Launch", "/SubmitForm", "/ImportData", "/GoToR", "/EmbeddedFile",
                                 "secret attachment data", "/FileAttachment", "xmpmeta"})
            QVERIFY2(!all.contains(word), word);

        // Still a sound PDF that opens and shows its pages.
        QString check;
        QVERIFY2(vnk_test::qpdf_check(pdf, &check), qPrintable(check));
        QPdfDocument doc;
        QCOMPARE(doc.load(pdf), QPdfDocument::Error::None);
        QCOMPARE(doc.pageCount(), 3);
        // Text of the last page, which shows that page content came through and not just the page
        // count.
        QVERIFY(vnk_test::pdf_layout_text(pdf).contains(QStringLiteral("第3页")));
        QString detached;
        // Asks a second tool, independent of qpdf, whether any attachment is left.
        QVERIFY(vnk_test::run_program(QStringLiteral("pdfdetach"), {QStringLiteral("-list"), pdf}, 60000, &detached));
        QVERIFY2(detached.contains(QStringLiteral("0 embedded files")), qPrintable(detached));
        QCOMPARE(QDir(dir_).entryList(QDir::Files), QStringList{QStringLiteral("doc.pdf")});
    }

    void plain_pdf_rewritten_without_information()
    {
        const QString pdf = vnk_test::make_pdf(dir_ + QStringLiteral("/plain.pdf"), {QSizeF(595, 842)});
        // A file of the user's that happens to carry the old working name stays untouched.
        vnk_test::write_file(dir_ + QStringLiteral("/plain_clean.pdf"), "mine");
        // Taken before the clean-up, because the file is rewritten in place and there is nothing
        // to compare with afterwards.
        const QString text = vnk_test::pdf_layout_text(pdf);
        pdf_sanitize::sanitize_pdf(pdf);
        QPDF q;
        q.processFile(QFile::encodeName(pdf).constData());
        QVERIFY(!q.getTrailer().hasKey("/Info"));
        QCOMPARE(vnk_test::pdf_layout_text(pdf), text);
        QCOMPARE(vnk_test::read_file(dir_ + QStringLiteral("/plain_clean.pdf")), QByteArray("mine"));
        // plain.pdf and plain_clean.pdf and nothing else: no working file is left behind.
        QCOMPARE(QDir(dir_).entryList(QDir::Files).size(), 2);
    }

    // Two points of failure: "text" is input that cannot be read as a PDF at all, "busy" is a good
    // PDF whose replacement is refused at the last step.
    void failure_keeps_the_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a pdf") << QStringLiteral("text");
        QTest::newRow("rename refused") << QStringLiteral("busy");
    }
    void failure_keeps_the_file()
    {
        QFETCH(QString, kind);
        const QString pdf = dir_ + QStringLiteral("/x.pdf");
        if (kind == QLatin1String("text"))
            vnk_test::write_file(pdf, "just text");
        else
            hostile_pdf(pdf);
        const QByteArray before = vnk_test::read_file(pdf);
        // Set up only after the input is written, so the fixture's own save is not hit. It fails
        // just the rename onto the PDF itself, and only in the "busy" row; 0 lets every other
        // operation through.
        vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
            return kind == QLatin1String("busy") && op == FileOp::Rename && path == pdf ? EBUSY : 0;
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^PDF 安全清理失败（保留原文件）：.+")));
        // The path comes back after a failure too, so the return value does not tell a caller
        // whether the clean-up worked; the warning does.
        QCOMPARE(pdf_sanitize::sanitize_pdf(pdf), pdf);
        QCOMPARE(vnk_test::read_file(pdf), before);
        QCOMPARE(QDir(dir_).entryList(QDir::Files), QStringList{QStringLiteral("x.pdf")});
    }
};

VNK_TEST_MAIN(TestPdfSanitize)
#include "tst_pdf_sanitize.moc"
