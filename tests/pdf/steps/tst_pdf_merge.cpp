/*
 * Checks merge_pdfs and its naming helpers by merging small generated PDFs and reading the result
 * back through page text, bookmarks, raw outline objects and qpdf. Before each test a new folder
 * is filled with a.pdf, b.pdf and c.pdf of 2, 1 and 3 pages, and each page's text names its file
 * and page, so page order can be read straight from the output. The tests cover item order and
 * bookmarks, unused file names, inputs that drop out, an output name chosen by callback, an empty
 * merge, and what stays on disk when a write fails.
 */
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>
#include <cerrno>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/errors.h"
#include "pdf/steps/pdf_merge.h"
#include "platform/file_layer.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using pdf_merge::merge_pdfs;

namespace {

// A PDF of `pages` pages, each showing "<tag> p<n>".
QString make_pdf(const QString& dir, const QString& tag, int pages)
{
    // The tag is both the file name and the page text: tag "a" with 2 pages gives a.pdf showing "a
    // p1" and "a p2".
    const QString path = dir + QLatin1Char('/') + tag + QStringLiteral(".pdf");
    QPdfWriter writer(path);
    writer.setResolution(72);
    // Declared after the writer so that it is destroyed first: the painter must end before its
    // device goes away, and the PDF is complete only once both are gone, on return.
    QPainter p(&writer);
    // A face whose text copies out of the PDF exactly.
    p.setFont(QFont(QStringLiteral("WenQuanYi Micro Hei"), 12));
    for (int i = 1; i <= pages; ++i) {
        // The writer already starts on a page, so asking for one at i = 1 would put a blank page
        // in front.
        if (i > 1)
            writer.newPage();
        p.drawText(QPointF(60, 80), QStringLiteral("%1 p%2").arg(tag).arg(i));
    }
    return path;
}

// The outline's top-level titles walked both ways: from /First along /Next, and from /Last along
// /Prev (reversed back), with /Count; a reader that opens the list from its end (or counts it)
// relies on the second walk as much as the side panel relies on the first.
struct OutlineWalk {
    QStringList forward;
    QStringList backward;
    // Stays -1 when there is no outline or its /Count is not an integer, which keeps that case
    // apart from a count of 0.
    long long count = -1;
};
OutlineWalk walk_outline(const QString& pdf)
{
    QPDF q;
    q.processFile(QFile::encodeName(pdf).constData());
    OutlineWalk walk;
    QPDFObjectHandle outlines = q.getRoot().getKey("/Outlines");
    // A PDF without bookmarks gives two empty lists and a count of -1 instead of an error.
    if (!outlines.isDictionary())
        return walk;
    if (outlines.getKey("/Count").isInteger())
        walk.count = outlines.getKey("/Count").getIntValue();
    // The walk ends where a link key is absent, since the handle is then no dictionary. The guard
    // ends it after 100 entries when the links form a loop, so a broken outline fails the
    // comparison instead of hanging the test.
    int guard = 0;
    for (QPDFObjectHandle e = outlines.getKey("/First"); e.isDictionary() && guard < 100; e = e.getKey("/Next"), ++guard)
        walk.forward << QString::fromStdString(e.getKey("/Title").getUTF8Value());
    guard = 0;
    // Prepending turns the last-to-first walk back into reading order, so both lists can be
    // compared with the same expected titles.
    for (QPDFObjectHandle e = outlines.getKey("/Last"); e.isDictionary() && guard < 100; e = e.getKey("/Prev"), ++guard)
        walk.backward.prepend(QString::fromStdString(e.getKey("/Title").getUTF8Value()));
    return walk;
}

// One entry per page, in page order; pages count from 1 here. simplified() trims and collapses
// white space, so the spacing of the layout text does not matter to the comparison.
QStringList page_texts(const QString& pdf)
{
    QStringList texts;
    for (int page = 1; page <= vnk_test::pdf_page_count(pdf); ++page)
        texts << vnk_test::pdf_layout_text(pdf, page).simplified();
    return texts;
}

}  // namespace

class TestPdfMerge : public QObject {
    Q_OBJECT

    QString dir_;
    QString a_, b_, c_;

private slots:
    // Runs before each test, so no test sees another's outputs or changed inputs. The different
    // page counts make a wrong bookmark offset or a swapped file show up.
    void init()
    {
        dir_ = vnk_test::make_temp_dir(QStringLiteral("merge"));
        a_ = make_pdf(dir_, QStringLiteral("a"), 2);
        b_ = make_pdf(dir_, QStringLiteral("b"), 1);
        c_ = make_pdf(dir_, QStringLiteral("c"), 3);
    }

    // Pages in item order, one bookmark per titled file at its first page, Chinese titles whole.
    void merges_with_bookmarks()
    {
        // Neither "new" nor "deeper" exists yet; the merge has to create the folders.
        const QString out = dir_ + QStringLiteral("/new/deeper/merged.pdf");
        // b_ has no title and must add its page without a bookmark; a_ comes twice and must be
        // merged twice, each time under its own title.
        const pdf_merge::MergeResult r = merge_pdfs({{a_, QStringLiteral("KD20261114-001 五金店")},
                                                     {b_, QString()},
                                                     {c_, QStringLiteral("KD20261114-003 散客")},
                                                     {a_, QStringLiteral("again")}},
                                                    out);
        QCOMPARE(r.output, out);
        QCOMPARE(r.used, 4);
        QVERIFY(r.failed.isEmpty());
        QCOMPARE(page_texts(out), (QStringList{"a p1", "a p2", "b p1", "c p1", "c p2", "c p3", "a p1", "a p2"}));
        // The number after "@" is the first page counted from 0: a_ fills 0-1, b_ 2, c_ 3-5, so
        // the second a_ starts at 6.
        QCOMPARE(vnk_test::pdf_bookmarks(out),
                 (QStringList{"KD20261114-001 五金店@0", "KD20261114-003 散客@3", "again@6"}));
        const OutlineWalk walk = walk_outline(out);
        const QStringList titles{"KD20261114-001 五金店", "KD20261114-003 散客", "again"};
        QCOMPARE(walk.forward, titles);
        QCOMPARE(walk.backward, titles);
        QCOMPARE(walk.count, 3LL);
        QString check;
        QVERIFY2(vnk_test::run_program(QStringLiteral("qpdf"), {QStringLiteral("--check"), out}, 60000, &check),
                 qPrintable(check));
    }

    // A merged file never takes the name of one already there (a link counts as there).
    void unused_names()
    {
        const QString base = dir_ + QStringLiteral("/合并_20261114_093015_3张.pdf");
        QCOMPARE(pdf_merge::unused_path(base), base);
        vnk_test::write_file(base, "first");
        const QString second = dir_ + QStringLiteral("/合并_20261114_093015_3张_2.pdf");
        QCOMPARE(pdf_merge::unused_path(base), second);
        // The link points at nothing, so an existence test that follows links would call the name
        // free; the expected "_3" shows that the link itself counts.
        QVERIFY(QFile::link(dir_ + QStringLiteral("/nowhere"), second));
        QCOMPARE(pdf_merge::unused_path(base), dir_ + QStringLiteral("/合并_20261114_093015_3张_3.pdf"));
        QCOMPARE(vnk_test::read_file(base), QByteArray("first"));
    }

    // Files that cannot be used drop out and are named; the others still merge.
    void skips_what_cannot_be_used()
    {
        const QString folder = dir_ + QStringLiteral("/folder");
        QVERIFY(QDir().mkpath(folder));
        const QString text = dir_ + QStringLiteral("/notes.pdf");
        vnk_test::write_file(text, "this is no PDF");
        const QString damaged = dir_ + QStringLiteral("/damaged.pdf");
        // Only the first 200 bytes of a real PDF: it begins like one but breaks off early, unlike
        // notes.pdf, which never was one.
        vnk_test::write_file(damaged, vnk_test::read_file(b_).left(200));
        const QString empty = dir_ + QStringLiteral("/empty.pdf");
        vnk_test::write_file(empty, QByteArray());
        // Only the three files that exist but cannot be read as PDFs are expected to log a
        // warning. QtTest fails the test if an announced message does not arrive.
        for (const char* name : {"notes.pdf", "damaged.pdf", "empty.pdf"})
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^skipped .*%1").arg(QLatin1String(name))));
        const pdf_merge::MergeResult r =
            merge_pdfs({{a_, QStringLiteral("A")},
                        {dir_ + QStringLiteral("/missing.pdf"), QStringLiteral("M")},
                        {QString(), QStringLiteral("E")},
                        {folder, QStringLiteral("F")},
                        {folder + QLatin1Char('/'), QStringLiteral("F/")},
                        {text, QStringLiteral("T")},
                        {damaged, QStringLiteral("D")},
                        {empty, QStringLiteral("Z")},
                        {dir_ + QStringLiteral("\\win\\gone.pdf"), QStringLiteral("W")},
                        {c_, QStringLiteral("C")}},
                       dir_ + QStringLiteral("/out.pdf"));
        QCOMPARE(r.used, 2);
        // One entry per dropped item, in item order. The empty path and the folder path ending in
        // "/" have no last name part, so the fixed text stands in for them; the path with
        // backslashes is cut after the last one, giving "gone.pdf".
        QCOMPARE(r.failed, (QStringList{"missing.pdf", "（文件不存在）", "folder", "（文件不存在）", "notes.pdf",
                                        "damaged.pdf", "empty.pdf", "gone.pdf"}));
        // Positions in the list passed in, counted from 0; items 0 and 9 are the two that merged.
        QCOMPARE(r.failed_items, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        // Dropped items take up no pages: A fills 0-1, so C starts at 2, and 2 + 3 pages make 5.
        QCOMPARE(vnk_test::pdf_bookmarks(r.output), (QStringList{"A@0", "C@2"}));
        QCOMPARE(vnk_test::pdf_page_count(r.output), 5);
    }

    // A file named by what it holds is named once the merge knows how many files are in it;
    // nothing is asked when nothing could be merged.
    void named_by_the_files_merged()
    {
        QList<int> asked;
        // Records each call, so the test can tell how often and with which count the merge asked
        // for a name.
        const auto name = [&](int used) {
            asked << used;
            return dir_ + QStringLiteral("/合并_%1张.pdf").arg(used);
        };
        const pdf_merge::MergeResult r =
            merge_pdfs({{a_, QStringLiteral("A")}, {dir_ + QStringLiteral("/missing.pdf"), QStringLiteral("M")},
                        {c_, QStringLiteral("C")}},
                       name);
        // Three items go in and one is missing, so the callback is asked once, with 2, and that
        // count ends up in the file name.
        QCOMPARE(asked, QList<int>{2});
        QCOMPARE(r.output, dir_ + QStringLiteral("/合并_2张.pdf"));
        QCOMPARE(vnk_test::pdf_page_count(r.output), 5);
        QVERIFY_THROWS_EXCEPTION(UserError, merge_pdfs({{dir_ + QStringLiteral("/missing.pdf"), QStringLiteral("M")}}, name));
        // Still the single call from the first merge: the second one threw before asking for a
        // name.
        QCOMPARE(asked, QList<int>{2});
        QCOMPARE(pdf_merge::skipped_note({}), QString());
        QCOMPARE(pdf_merge::skipped_note({QStringLiteral("KD1"), QStringLiteral("KD2")}),
                 QStringLiteral("；2 张没能生成，已跳过：KD1、KD2"));
    }

    void nothing_to_merge_writes_nothing()
    {
        const QString out = dir_ + QStringLiteral("/none/merged.pdf");
        // Two ways to have nothing: an empty list, and a list whose only file does not exist. Both
        // must end in the same message.
        for (const auto& items : {QList<std::pair<QString, QString>>{},
                                  QList<std::pair<QString, QString>>{{dir_ + QStringLiteral("/x.pdf"), QStringLiteral("X")}}}) {
            try {
                merge_pdfs(items, out);
                QFAIL("nothing was there to merge");
            } catch (const UserError& e) {
                QCOMPARE(e.message(), QStringLiteral("没有可合并的 PDF（文件可能都没生成成功）"));
            }
        }
        // The output folder itself must not appear, so it may be created only after some input has
        // proved usable.
        QVERIFY(!QFileInfo::exists(dir_ + QStringLiteral("/none")));
    }

    // An existing output is replaced whole, or, when the write fails, kept whole.
    void replaces_the_output_atomically()
    {
        const QString out = dir_ + QStringLiteral("/out.pdf");
        merge_pdfs({{a_, QStringLiteral("A")}}, out);
        QCOMPARE(vnk_test::pdf_page_count(out), 2);
        merge_pdfs({{b_, QStringLiteral("B")}}, out);
        QCOMPARE(vnk_test::pdf_page_count(out), 1);
        const QByteArray before = vnk_test::read_file(out);
        // Breaks the save at two points, while the bytes are written and when the finished file is
        // renamed into place; both must leave the old output byte for byte and no .tmp file.
        for (const FileOp failing : {FileOp::Write, FileOp::Rename}) {
            vnk_test::FaultGuard fault([&](FileOp op, const QString&) { return op == failing ? ENOSPC : 0; });
            QVERIFY_THROWS_EXCEPTION(FileError, merge_pdfs({{c_, QStringLiteral("C")}}, out));
        }
        QCOMPARE(vnk_test::read_file(out), before);
        QCOMPARE(QDir(dir_).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());

        const QString cwd = QDir::currentPath();
        QDir::setCurrent(dir_);
        // A relative output is resolved against the current folder and reported as an absolute
        // path. The old folder is set back before the comparisons, because a failing QCOMPARE
        // returns at once.
        const pdf_merge::MergeResult r = merge_pdfs({{a_, QString()}}, QStringLiteral("rel/m.pdf"));
        QDir::setCurrent(cwd);
        QCOMPARE(r.output, dir_ + QStringLiteral("/rel/m.pdf"));
        QVERIFY(vnk_test::pdf_bookmarks(r.output).isEmpty());
    }
};

VNK_TEST_MAIN(TestPdfMerge)
#include "tst_pdf_merge.moc"
