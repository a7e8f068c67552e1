/*
 * Checks how Word and Excel files become PDFs on two roads: a LibreOffice child process, faked by
 * shell scripts in most tests, and office automation, faked by objects that write down their
 * calls. An empty program path set for tests means no LibreOffice, which sends a conversion down
 * the automation road. A conversion reports through a message callback and a progress callback,
 * whose output gathers in said_ and progress_ and is compared in order. init() gives each test a
 * fresh folder with one source workbook, and cleanup() takes back the process-wide overrides, so a
 * test must set its own before it converts.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <limits>
#include <cerrno>
#include <csignal>
#include <sys/types.h>

#include "base/errors.h"
#include "documents/office_automation.h"
#include "documents/office_converter.h"
#include "documents/office_stop.h"
#include "platform/file_layer.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/office_stand_in.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"
#include "xlsx/xlsx_workbook.h"

namespace {

using vnk_test::fake_soffice;
using vnk_test::process_gone;

// Fake office automation that records every call.
struct Recorder {
    // One list shared by the session and the objects it hands out, so session steps and document
    // calls stand in a single order that a test can compare as a whole.
    QStringList calls;
    // Matched as a prefix of the recorded call: "Documents.Open" also hits
    // "Documents.Open(报价.docx,ReadOnly=true,AddToRecentFiles=false)". Empty means that nothing
    // raises.
    QString fail_on;      // a call that raises
    QString pdf;          // the PDF the conversion answers with
    bool writes = true;   // ExportAsFixedFormat writes the file it is told to
};

// Plays the application, its collections and the document alike. An object is nothing but a name
// and the shared recorder; the name becomes the prefix of the calls recorded on it, such as
// "app.Visible=false".
class FakeObject : public office_automation::Object {
public:
    FakeObject(Recorder* r, QString name) : r_(r), name_(std::move(name)) {}
    void set_property(const QString& name, const QVariant& value) override
    {
        note(QStringLiteral("%1.%2=%3").arg(name_, name, value.toString()));
    }
    std::unique_ptr<office_automation::Object> get_object(const QString& name) override
    {
        // The new object carries the property's name alone, not the path to it, so what is opened
        // through app.Workbooks is recorded as "Workbooks.Open(...)" and not as
        // "app.Workbooks.Open(...)".
        note(QStringLiteral("%1.%2").arg(name_, name));
        return std::make_unique<FakeObject>(r_, name);
    }
    std::unique_ptr<office_automation::Object> call(const QString& method, const QVariantList& positional,
                                                    const office_automation::NamedArgs& named) override
    {
        // Paths are cut to their file name, because the temporary folder differs from run to run
        // and the export may go to a working folder first. The expected call lists can then be
        // fixed text. A value without a slash, such as false, comes through unchanged.
        QStringList args;
        for (const QVariant& v : positional)
            args << QFileInfo(v.toString()).fileName();
        // Named arguments are recorded in the order given, as key=value; a string is treated as a
        // path and cut, other types are printed as they are, as in "Type=0".
        for (const auto& [k, v] : named)
            args << k + QLatin1Char('=') + (v.typeId() == QMetaType::QString ? QFileInfo(v.toString()).fileName() : v.toString());
        // Recorded before the file is written: a call told to fail throws here and leaves no PDF
        // behind, as an export that breaks off would.
        note(QStringLiteral("%1.%2(%3)").arg(name_, method, args.join(QLatin1Char(','))));
        if (method == QLatin1String("ExportAsFixedFormat") && r_->writes) {
            // Excel's export names its target Filename and Word's names it OutputFileName;
            // accepting both lets one fake serve both programs.
            for (const auto& [k, v] : named)
                if (k == QLatin1String("Filename") || k == QLatin1String("OutputFileName"))
                    vnk_test::write_file(v.toString(), "%PDF-1.4 exported");
        }
        // Open is the one method whose result is used further, as "doc". Close, Quit and the
        // export answer null, so a caller must not go on with what they return.
        return method == QLatin1String("Open") ? std::make_unique<FakeObject>(r_, QStringLiteral("doc")) : nullptr;
    }

private:
    void note(const QString& call)
    {
        // The call is listed first and raises afterwards, so a failing call is still the last
        // entry before the clean-up calls.
        r_->calls << call;
        // A plain runtime_error and not a UserError: the converter has to turn it into a message
        // for the user itself, which the failure rows check.
        if (!r_->fail_on.isEmpty() && call.startsWith(r_->fail_on))
            throw std::runtime_error("automation failed: " + call.toStdString());
    }
    // Not owned. The recorder is a local of the test and has to outlive the calls made through the
    // session and its objects.
    Recorder* r_;
    QString name_;
};

// Its own steps go straight into the list and not through note(), so fail_on has no effect on
// initialize, create, pause or uninitialize.
class FakeSession : public office_automation::Session {
public:
    explicit FakeSession(Recorder* r) : r_(r) {}
    bool available() const override { return true; }
    void initialize() override { r_->calls << QStringLiteral("initialize"); }
    void uninitialize() override { r_->calls << QStringLiteral("uninitialize"); }
    std::unique_ptr<office_automation::Object> create(const QString& prog_id) override
    {
        r_->calls << QStringLiteral("create ") + prog_id;
        return std::make_unique<FakeObject>(r_, QStringLiteral("app"));
    }
    // Writes the wait down and returns at once, so the pauses of the Excel road can be counted
    // without the test taking that time.
    void pause(double seconds) override { r_->calls << QStringLiteral("pause %1").arg(seconds); }

private:
    Recorder* r_;
};

}  // namespace

// Word and Excel files to PDF: the LibreOffice child process (a stand-in, and the real one),
// and the office automation road taken when no LibreOffice exists.
class TestOfficeConverter : public QObject {
    Q_OBJECT
    QString dir_;
    QString src_;
    // What the converter said, oldest first; the tests often look at the last entry, which is the
    // outcome.
    QStringList said_;
    QList<int> progress_;

    // A new converter for each conversion, all of them adding to the same said_. In the test that
    // converts on a worker thread the callback runs there, with no lock, so said_ may be read only
    // after that thread has been waited for.
    OfficeConverter converter()
    {
        return OfficeConverter([this](const QString& m) { said_ << m; });
    }
    OfficeConverter::ProgressFn progress()
    {
        return [this](int p) { progress_ << p; };
    }
    QStringList recorded_args() const
    {
        // The fake office leaves its arguments in this file, one to a line. Empty lines are
        // dropped, so an empty argument would show up as a lower count and not as an empty entry.
        return QString::fromUtf8(vnk_test::read_file(dir_ + QStringLiteral("/args"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Converts src_ and checks that it ends in the time-out; how long that took (ms), or a
    // large figure when it did not time out.
    qint64 timed_out_after()
    {
        QElapsedTimer timer;
        timer.start();
        try {
            converter().convert_excel_to_pdf(src_, std::nullopt, {}, progress());
        } catch (const UserError& e) {
            // The time-out is known by its exact text, which says 180 seconds even when the test
            // has set a limit of a second or so. A different error is printed, and it and a
            // successful conversion both give the largest number, so the caller's "less than"
            // check fails for either.
            if (e.message() == QStringLiteral("LibreOffice 转换超时（超过180秒），请检查文件是否损坏或被其他程序占用"))
                return timer.elapsed();
            qWarning().noquote() << "not a time-out:" << e.message();
        }
        return std::numeric_limits<qint64>::max();
    }

private slots:
    void initTestCase() { vnk_test::prepare_document_environment(); }
    void init()
    {
        dir_ = vnk_test::make_temp_dir(QStringLiteral("office"));
        src_ = dir_ + QStringLiteral("/报价.xlsx");
        // The source must hold the content of an office file and not just the ending: the
        // converter looks inside before it starts anything and would refuse plain text.
        vnk_test::write_file(src_, vnk_test::office_bytes("workbook"));
        said_.clear();
        progress_.clear();
    }
    void cleanup()
    {
        // These overrides are static and would reach into the next test. QtTest runs cleanup()
        // after a failed or skipped test too. Note the difference between nullopt, which lifts the
        // override, and an empty string, which says that there is no LibreOffice.
        OfficeConverter::set_soffice_for_tests(std::nullopt);
        OfficeConverter::set_time_limit_for_tests(std::nullopt);
        OfficeConverter::set_warm_stand_in_for_tests(false);
        office_automation::set_session_for_tests(nullptr);
    }

    void pdf_paths_data()
    {
        QTest::addColumn<QString>("src");
        QTest::addColumn<QVariant>("pdf");   // invalid: none
        QTest::addColumn<QString>("out_dir");
        QTest::addColumn<QString>("expected");
        const QString cwd = QDir::currentPath();
        QTest::newRow("beside the source") << "/d/合同.xlsx" << QVariant() << "" << "/d/合同.pdf";
        QTest::newRow("last suffix only") << "/d/x.final.xlsx" << QVariant() << "" << "/d/x.final.pdf";
        // Only the stem of the given PDF path counts once a folder is given: /c/tmp/x.pdf with
        // /e/out becomes /e/out/x.pdf, and /c/tmp is dropped.
        QTest::newRow("folder wins, pdf names the stem") << "/d/a.xlsx" << QVariant("/c/tmp/x.pdf") << "/e/out"
                                                         << "/e/out/x.pdf";
        QTest::newRow("folder and the source's stem") << "/d/a.b.docx" << QVariant() << "/e/out" << "/e/out/a.b.pdf";
        // A relative path is taken from the current folder and its ending is left alone, so
        // out.bin does not become out.pdf.
        QTest::newRow("pdf path kept as given") << "/d/a.xlsx" << QVariant("out.bin") << "" << cwd + "/out.bin";
    }
    void pdf_paths()
    {
        QFETCH(QString, src);
        QFETCH(QVariant, pdf);
        QFETCH(QString, out_dir);
        QFETCH(QString, expected);
        // An invalid variant becomes nullopt, "no path given", which is not the same as an empty
        // path.
        const auto pdf_file = pdf.isValid() ? std::optional<QString>(pdf.toString()) : std::nullopt;
        QCOMPARE(OfficeConverter::resolve_pdf_output(src, pdf_file, out_dir), expected);
    }

    void libreoffice_run()
    {
        OfficeConverter::set_soffice_for_tests(
            fake_soffice(dir_, QStringLiteral("printf 'converted' > \"$out/$stem.pdf\"\nexit 0\n")));
        // Two levels that do not exist yet: the converter has to make the whole path.
        const QString out_dir = dir_ + QStringLiteral("/out/sub");
        const QString pdf = converter().convert_excel_to_pdf(src_, std::nullopt, out_dir, progress());
        QCOMPARE(pdf, out_dir + QStringLiteral("/报价.pdf"));
        QCOMPARE(vnk_test::read_file(pdf), QByteArray("converted"));
        // 20 is reported before the wait for a turn at the office, 90 once the office has ended,
        // and 100 after the PDF stands at its target. On this road a failure therefore stops at 20
        // or 90.
        QCOMPARE(progress_, (QList<int>{20, 90, 100}));
        QCOMPARE(said_, (QStringList{QStringLiteral("开始将Excel转换为PDF: 报价.xlsx"), QStringLiteral("Excel转换为PDF成功: 报价.pdf")}));
        const QStringList args = recorded_args();
        // One profile setting, seven fixed words, the output folder, the source and a closing
        // "recalc": 1 + 7 + 1 + 1 + 1 = 11. The indexes below depend on this order.
        QCOMPARE(args.size(), 11);
        QVERIFY(args[0].startsWith(QStringLiteral("-env:UserInstallation=file:///")));
        QCOMPARE(args.mid(1, 7), (QStringList{"--headless", "--nologo", "--nolockcheck", "--norestore", "--convert-to", "pdf", "--outdir"}));
        // A fresh working folder beside the target, gone afterwards.
        QCOMPARE(QFileInfo(args[8]).absolutePath(), out_dir);
        QVERIFY(!QFileInfo::exists(args[8]));
        QCOMPARE(args[9], src_);
        QCOMPARE(args[10], QStringLiteral("recalc"));
        // Hidden entries are listed as well, because a working folder whose name starts with a dot
        // would otherwise go unseen.
        QCOMPARE(QDir(out_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("报价.pdf")});
    }

    // A PDF already at the target (the shop's own file of that name) is replaced only by a
    // finished PDF: whichever way a conversion fails, on either road, the file stays byte for
    // byte, is never taken for the result, and no working file is left beside it.
    void failed_conversion_keeps_the_existing_pdf_data()
    {
        QTest::addColumn<bool>("automation");
        QTest::addColumn<QString>("body");         // the LibreOffice stand-in
        QTest::addColumn<QString>("fail_on");      // the automation call that raises
        QTest::addColumn<bool>("rename_refused");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QList<int>>("progress");
        const QString nothing = QStringLiteral("PDF文件未能成功生成");
        // The office may report success and still leave no PDF. The exit code alone is not enough,
        // so this ends in an error too.
        QTest::newRow("office wrote nothing") << false << "exit 0\n" << "" << false << nothing << "no PDF produced"
                                              << QList<int>{20, 90};
        QTest::newRow("office failed") << false << "echo boom >&2\nexit 1\n" << "" << false
                                       << "LibreOffice 转换失败，请检查文件格式与 LibreOffice 安装状态" << ""
                                       << QList<int>{20, 90};
        // Stops at 20 where the failed run above reaches 90: the office was ended and did not
        // finish by itself.
        QTest::newRow("office timed out") << false << "sleep 60\n" << "" << false
                                          << "LibreOffice 转换超时（超过180秒），请检查文件是否损坏或被其他程序占用" << ""
                                          << QList<int>{20};
        // The office does its part here; it is the last step, moving the PDF to its name, that
        // fails. Hence 90 and no 100.
        QTest::newRow("finished PDF refused at the target")
            << false << "printf 'converted' > \"$out/$stem.pdf\"\n" << "" << true
            << "新的PDF放不进去，同名文件可能正被其他程序打开：报价.pdf" << "PDF not put in place" << QList<int>{20, 90};
        // On the Excel automation road the progress runs to 100 even though the export raised, so
        // 100 by itself does not mean that a PDF is there.
        QTest::newRow("automation export failed") << true << "" << "doc.ExportAsFixedFormat" << false
                                                  << "Excel 文件转换为 PDF 失败" << "" << QList<int>{20, 40, 60, 80, 100};
        QTest::newRow("automation wrote nothing") << true << "" << "" << false << nothing << "no PDF produced"
                                                  << QList<int>{20, 40, 60, 80, 100};
    }
    void failed_conversion_keeps_the_existing_pdf()
    {
        QFETCH(bool, automation);
        QFETCH(QString, body);
        QFETCH(QString, fail_on);
        QFETCH(bool, rename_refused);
        QFETCH(QString, message);
        QFETCH(QString, warning);
        QFETCH(QList<int>, progress);
        // The place a conversion of src_ writes to when neither a PDF path nor a folder is given:
        // beside the source, with its stem.
        const QString existing = dir_ + QStringLiteral("/报价.pdf");
        const QByteArray own = "%PDF-1.4 the shop's own signed copy";
        vnk_test::write_file(existing, own);
        // The time is compared besides the bytes, so a file that was rewritten or put back with
        // the same content is noticed as well.
        const QDateTime stamped = QFileInfo(existing).lastModified();
        Recorder recorder;
        if (automation) {
            OfficeConverter::set_soffice_for_tests(QString());
            recorder.fail_on = fail_on;
            recorder.writes = false;   // the failing export raises before it would write
            office_automation::set_session_for_tests(std::make_shared<FakeSession>(&recorder));
        } else {
            OfficeConverter::set_soffice_for_tests(fake_soffice(dir_, body));
            OfficeConverter::set_time_limit_for_tests(1000);
        }
        // Answers the file layer with an error number, or 0 to let the step through. Only a rename
        // onto the shop's own file is refused, so other file steps of the conversion go on. The
        // guard lasts to the end of the function, which covers the checks below.
        const vnk_test::FaultGuard refuse([&](FileOp op, const QString& path) {
            return rename_refused && op == FileOp::Rename && path == existing ? EACCES : 0;
        });
        // Must be announced before the conversion, and it works both ways: QtTest also fails the
        // test when an announced warning does not come. Rows that expect none must therefore not
        // announce one.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        try {
            // Written with this-> because the fetched column named progress hides the method of
            // the same name.
            converter().convert_excel_to_pdf(src_, std::nullopt, {}, this->progress());
            QFAIL("no error");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(vnk_test::read_file(existing), own);
        QCOMPARE(QFileInfo(existing).lastModified(), stamped);
        // Only the start is compared, since what follows can be the raw cause, such as the text of
        // the automation error, and not the message shown to the user.
        QVERIFY(said_.last().startsWith(QStringLiteral("Excel转换为PDF失败: ")));
        QCOMPARE(progress_, progress);
        const QStringList left = QDir(dir_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(left.filter(QStringLiteral(".vnk-convert-")).isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

    // A finished PDF takes the place of the one there, on both roads.
    void finished_pdf_replaces_the_existing_one()
    {
        const QString existing = dir_ + QStringLiteral("/报价.pdf");
        vnk_test::write_file(existing, "%PDF-1.4 older");
        OfficeConverter::set_soffice_for_tests(
            fake_soffice(dir_, QStringLiteral("printf 'converted' > \"$out/$stem.pdf\"\n")));
        QCOMPARE(converter().convert_excel_to_pdf(src_), existing);
        QCOMPARE(vnk_test::read_file(existing), QByteArray("converted"));

        // The second half runs on the automation road over the PDF that the first half left. The
        // two write different bytes, so a PDF left standing from the first would be seen.
        OfficeConverter::set_soffice_for_tests(QString());
        Recorder recorder;
        office_automation::set_session_for_tests(std::make_shared<FakeSession>(&recorder));
        QCOMPARE(converter().convert_excel_to_pdf(src_), existing);
        QCOMPARE(vnk_test::read_file(existing), QByteArray("%PDF-1.4 exported"));
        QCOMPARE(QDir(dir_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter(QStringLiteral(".vnk-")),
                 QStringList());
    }

    // A source with nothing to convert is refused before the office is asked, on either road,
    // and nothing is written: no working folder, no PDF.
    void nothing_to_convert_from_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString not_office = QStringLiteral("文件内容不是 Word 或 Excel 文件（可能已损坏，或只是改了扩展名），无法转换：%1");
        QTest::newRow("missing") << "missing" << "空.xlsx" << QStringLiteral("要转换的文件不存在：空.xlsx");
        QTest::newRow("empty") << "empty" << "空.xlsx" << QStringLiteral("文件是空的（0 字节），没有可以转换的内容：空.xlsx");
        QTest::newRow("a folder") << "folder" << "空.xlsx" << QStringLiteral("“空.xlsx”不是一个文件，无法转换");
        // A file that is not what its ending says never reaches the office.
        QTest::newRow("random bytes named .xlsx") << "random" << "空.xlsx" << not_office.arg("空.xlsx");
        QTest::newRow("random bytes named .docx") << "random" << "空.docx" << not_office.arg("空.docx");
        QTest::newRow("a text named .xlsx") << "text" << "空.xlsx" << not_office.arg("空.xlsx");
        QTest::newRow("random bytes named .xls") << "random" << "空.xls" << not_office.arg("空.xls");
        QTest::newRow("a zip of pictures named .docx") << "zip" << "空.docx" << not_office.arg("空.docx");
        QTest::newRow("a zip of pictures named .xlsx") << "zip" << "空.xlsx" << not_office.arg("空.xlsx");
    }
    void nothing_to_convert_from()
    {
        QFETCH(QString, shape);
        QFETCH(QString, name);
        QFETCH(QString, message);
        // This office would succeed if it were asked, so a source that slips past the check ends
        // at "converted" and fails the test.
        OfficeConverter::set_soffice_for_tests(fake_soffice(dir_, QStringLiteral("printf 'converted' > \"$out/$stem.pdf\"\n")));
        const QString src = dir_ + QStringLiteral("/") + name;
        // The shape "missing" matches none of the branches, so no file is made for it.
        if (shape == "empty")
            vnk_test::write_file(src, {});
        else if (shape == "folder")
            QVERIFY(QDir().mkpath(src));
        else if (shape == "random") {
            // Fixed bytes that look random: the first two are 13 and (7919 + 13) % 251 = 151. They
            // match neither the "PK" that opens a zip package nor the start of the older binary
            // office files, and they are the same on each run.
            QByteArray bytes(3000, '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919 + 13) % 251);
            vnk_test::write_file(src, bytes);
        } else if (shape == "text")
            vnk_test::write_file(src, "name,price\nbolt,1.50\n");
        else if (shape == "zip")
            vnk_test::write_file(src, vnk_test::office_bytes("\x89PNG picture", "IMG_0001.png"));
        const QString out = dir_ + QStringLiteral("/out");
        try {
            converter().convert_excel_to_pdf(src, std::nullopt, out, progress());
            QFAIL("converted");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(said_.last(), QStringLiteral("Excel转换为PDF失败: ") + message);   // every file as a workbook here
        // The fake office writes its arguments to this file when it runs, so its absence shows
        // that the office was not started.
        QVERIFY(!QFileInfo::exists(dir_ + QStringLiteral("/args")));
        // The refusal comes before the output folder is made, unlike the case of a good source
        // with no program to convert it, where the folder is there afterwards.
        QVERIFY(!QFileInfo::exists(out));
    }

    void libreoffice_failure()
    {
        // The blanks around "boom" are there to be trimmed. What the office printed goes to the
        // message callback only; the error for the user stays general.
        OfficeConverter::set_soffice_for_tests(fake_soffice(dir_, QStringLiteral("echo '  boom ' >&2\nexit 1\n")));
        vnk_test::write_file(dir_ + QStringLiteral("/a.docx"), vnk_test::office_bytes("document"));
        try {
            converter().convert_word_to_pdf(dir_ + QStringLiteral("/a.docx"), std::nullopt, {}, progress());
            QFAIL("no error");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("LibreOffice 转换失败，请检查文件格式与 LibreOffice 安装状态"));
        }
        QVERIFY(said_.contains(QStringLiteral("LibreOffice转换失败: boom")));
        QCOMPARE(said_.last(), QStringLiteral("Word转换为PDF失败: LibreOffice 转换失败，请检查文件格式与 LibreOffice 安装状态"));
        QCOMPARE(progress_, (QList<int>{20, 90}));
    }

    // On time-out the whole process group goes, soffice.bin included, and the call returns.
    void time_out_kills_the_group()
    {
        // The script starts one sleep in the background, notes its process id and waits in a
        // second one. Ending the script alone would leave the noted sleep running, so its death
        // shows that the whole group was reached.
        OfficeConverter::set_soffice_for_tests(fake_soffice(
            dir_, QStringLiteral("sleep 60 &\necho $! > '%1/child'\nsleep 60\n").arg(dir_)));
        OfficeConverter::set_time_limit_for_tests(1500);
        QVERIFY(timed_out_after() < 15000);
        QVERIFY(said_.contains(QStringLiteral("LibreOffice转换超时（180秒），已终止子进程")));
        const qint64 child = vnk_test::read_file(dir_ + QStringLiteral("/child")).trimmed().toLongLong();
        // A missing or empty file reads as 0, which is no process to ask about.
        QVERIFY(child > 0);
        // Asked repeatedly, because a killed process may take a moment to disappear after the call
        // has returned.
        QTRY_VERIFY_WITH_TIMEOUT(process_gone(child), 5000);
        QCOMPARE(progress_, QList<int>{20});
    }

    // One limit over the whole conversion: an office that never answers takes the warm road's
    // start and then the cold run's, and the two share the conversion's time instead of having
    // one limit each (once 120 s for the start plus 180 s for the cold run).
    void one_time_limit_over_the_whole_conversion()
    {
        // Appends its process id, so a second start adds a line and does not overwrite the first.
        OfficeConverter::set_soffice_for_tests(
            fake_soffice(dir_, QStringLiteral("echo $$ >> '%1/started'\nsleep 600\n").arg(dir_)));
        OfficeConverter::set_warm_stand_in_for_tests(true);
        const int limit = 3000;
        OfficeConverter::set_time_limit_for_tests(limit);
        const qint64 took = timed_out_after();
        QVERIFY2(took < limit + 4000, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QVERIFY(said_.contains(QStringLiteral("LibreOffice转换超时（180秒），已终止子进程")));
        // Every office the conversion started is gone.
        const QList<QByteArray> started = vnk_test::read_file(dir_ + QStringLiteral("/started")).trimmed().split('\n');
        // Splitting an empty text still gives one empty entry, so the list's size alone would not
        // show that no office was started.
        QVERIFY(!started.isEmpty() && !started.first().isEmpty());
        for (const QByteArray& pid : started)
            QTRY_VERIFY_WITH_TIMEOUT(process_gone(pid.toLongLong()), 5000);
    }

    // A conversion whose thread is asked to stop (the window closing) ends its office run with
    // the whole process group at once, long before the time limit.
    void stop_ends_the_running_office()
    {
        OfficeConverter::set_soffice_for_tests(fake_soffice(
            dir_, QStringLiteral("sleep 60 &\necho $! > '%1/child'\nsleep 60\n").arg(dir_)));
        QString error;
        QThread* worker = QThread::create([&] {
            // The consent belongs to the thread that makes it and lasts as long as this object, so
            // it is made inside the worker and before the conversion.
            const office_stop::OnInterruption stoppable;
            try {
                converter().convert_excel_to_pdf(src_);
            } catch (const UserError& e) {
                error = e.message();
            }
        });
        worker->start();
        // Waits until the office is really running; a stop asked for earlier could end the
        // conversion before it began and would not test the killing.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_ + QStringLiteral("/child")), 20000);
        const qint64 child = vnk_test::read_file(dir_ + QStringLiteral("/child")).trimmed().toLongLong();
        // Only sets a flag on the thread. The conversion has to notice it while it waits for the
        // office, which would otherwise sleep for 60 seconds.
        worker->requestInterruption();
        QVERIFY(worker->wait(30000));
        // Deleted after wait() has returned, as a QThread must not be destroyed while it runs. The
        // same wait makes it possible to read error and said_ here.
        delete worker;
        QCOMPARE(error, OfficeConverter::CANCELLED_MESSAGE);
        QVERIFY(said_.contains(QStringLiteral("程序关闭，已终止 LibreOffice 转换")));
        QTRY_VERIFY_WITH_TIMEOUT(process_gone(child), 5000);
    }

    // A thread that did not allow it (contract generation) converts to the end when asked to
    // stop: only the file tools' conversions are ended on closing.
    void stop_request_ignored_without_consent()
    {
        // The second of sleep after the mark leaves time for the stop request to arrive in the
        // middle of the run; the PDF is written only after it.
        OfficeConverter::set_soffice_for_tests(fake_soffice(
            dir_, QStringLiteral("touch '%1/started'\nsleep 1\nprintf 'converted' > \"$out/$stem.pdf\"\n").arg(dir_)));
        QString result;
        QThread* worker = QThread::create([&] { result = OfficeConverter().convert_excel_to_pdf(src_); });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_ + QStringLiteral("/started")), 20000);
        worker->requestInterruption();
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(result, dir_ + QStringLiteral("/报价.pdf"));
        QCOMPARE(vnk_test::read_file(result), QByteArray("converted"));
    }

    // Conversions from several threads pass one at a time. One asked to stop while it waits for
    // its turn leaves the queue without running; the queue passes over its place, so the ones
    // before and after it still convert.
    void stop_while_waiting_leaves_the_queue()
    {
        // A run notes itself and then holds the turn until the file "go" appears. The first job is
        // kept there for as long as the test needs, and a later run finds the file and finishes at
        // once.
        OfficeConverter::set_soffice_for_tests(fake_soffice(
            dir_, QStringLiteral("echo run >> '%1/runs'\n"
                                 "while [ ! -e '%1/go' ]; do sleep 0.05; done\n"
                                 "printf 'converted' > \"$out/$stem.pdf\"\n")
                      .arg(dir_)));
        // The worker fills in result and error, which are read after its wait(). asked_turn is
        // read while the worker is still running and is therefore atomic.
        struct Job {
            QString src;
            QString result;
            QString error;
            QAtomicInt asked_turn;   // progress 20 comes just before the queue
            QThread* thread = nullptr;
        };
        Job jobs[3];
        for (int i = 0; i < 3; ++i) {
            Job& job = jobs[i];
            job.src = dir_ + QStringLiteral("/j%1.xlsx").arg(i);
            vnk_test::write_file(job.src, vnk_test::office_bytes("workbook"));
            // The lambda refers to the element of jobs and not to the loop's variable, so it stays
            // valid after this pass. The array lives until the threads have been waited for.
            job.thread = QThread::create([&job] {
                const office_stop::OnInterruption stoppable;
                try {
                    job.result = OfficeConverter().convert_excel_to_pdf(job.src, std::nullopt, {}, [&job](int p) {
                        if (p == 20)
                            job.asked_turn = 1;
                    });
                } catch (const UserError& e) {
                    job.error = e.message();
                }
            });
        }
        // Started alone and watched until its office runs, so that it surely holds the turn before
        // the others come.
        jobs[0].thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_ + QStringLiteral("/runs")), 20000);   // holds the turn
        jobs[1].thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(jobs[1].asked_turn.loadRelaxed() == 1, 20000);
        jobs[1].thread->requestInterruption();
        // "go" does not exist yet, so the first job still holds the turn. The second can end now
        // only by giving up its wait.
        QVERIFY(jobs[1].thread->wait(30000));
        QCOMPARE(jobs[1].error, OfficeConverter::CANCELLED_MESSAGE);
        // Joins after the stopped job has left. If the place left behind still counted, this one
        // would wait for a turn that does not come and the wait() below would run out.
        jobs[2].thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(jobs[2].asked_turn.loadRelaxed() == 1, 20000);
        vnk_test::write_file(dir_ + QStringLiteral("/go"), "");
        for (Job& job : jobs) {
            QVERIFY(job.thread->wait(30000));
            delete job.thread;
        }
        QCOMPARE(jobs[0].result, dir_ + QStringLiteral("/j0.pdf"));
        QCOMPARE(jobs[2].result, dir_ + QStringLiteral("/j2.pdf"));
        QVERIFY(!QFile::exists(dir_ + QStringLiteral("/j1.pdf")));
        // Two runs of the office: the stopped conversion never started one.
        QCOMPARE(vnk_test::read_file(dir_ + QStringLiteral("/runs")), QByteArray("run\nrun\n"));
    }

    void program_that_cannot_start()
    {
        // A path that points to nothing is a third case beside "no LibreOffice" and "LibreOffice
        // failed": it has a message of its own and does not fall over to the automation road.
        OfficeConverter::set_soffice_for_tests(dir_ + QStringLiteral("/missing/soffice"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("LibreOffice did not start")));
        try {
            converter().convert_excel_to_pdf(src_);
            QFAIL("no error");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("无法启动 LibreOffice，请检查 LibreOffice 安装状态"));
        }
    }

    // Without LibreOffice and without office automation: the message names what to install, and
    // the PDF's folder has been made.
    void nothing_to_convert_with_data()
    {
        QTest::addColumn<bool>("excel");
        QTest::addColumn<QString>("message");
        QTest::newRow("excel") << true << QStringLiteral("Windows 下 Excel 转 PDF 需要安装 Microsoft Excel 并确保 pywin32 库可用，或安装 LibreOffice");
        QTest::newRow("word") << false << QStringLiteral("Windows 下 Word 转 PDF 需要安装 Microsoft Word 并确保 pywin32 库可用，或安装 LibreOffice");
    }
    void nothing_to_convert_with()
    {
        QFETCH(bool, excel);
        QFETCH(QString, message);
        // No program here, and no fake session either, since cleanup() removed the last one:
        // neither road is open.
        OfficeConverter::set_soffice_for_tests(QString());
        const QString out_dir = dir_ + QStringLiteral("/new/folder");
        vnk_test::write_file(dir_ + QStringLiteral("/a.doc"), vnk_test::office_bytes("document"));
        try {
            if (excel)
                converter().convert_excel_to_pdf(src_, std::nullopt, out_dir, progress());
            else
                converter().convert_word_to_pdf(dir_ + QStringLiteral("/a.doc"), std::nullopt, out_dir, progress());
            QFAIL("no error");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), message);
        }
        QVERIFY(QFileInfo(out_dir).isDir());
        // Even the first step, 20, is not reported until a way to convert has been found.
        QVERIFY(progress_.isEmpty());
        QCOMPARE(said_.last(), (excel ? QStringLiteral("Excel") : QStringLiteral("Word")) + QStringLiteral("转换为PDF失败: ") + message);
    }

    void automation_road_data()
    {
        QTest::addColumn<bool>("excel");
        QTest::addColumn<QString>("fail_on");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<int>>("progress");
        // The call that creates the program comes between initialize and the settings, which is
        // why the rows below use start.mid(1) and write initialize themselves.
        const QStringList start = {"initialize", "app.Visible=false", "app.DisplayAlerts=false", "app.AutomationSecurity=3"};
        const QStringList finish = {"doc.Close(false)", "app.Quit()", "uninitialize"};
        const QString excel_export = "doc.ExportAsFixedFormat(Type=0,Filename=报价.pdf,Quality=0,IncludeDocProperties=true,"
                                     "IgnorePrintAreas=false,OpenAfterPublish=false)";
        // Five pauses of 0.5, 2.5 seconds in all, lie between opening the workbook and the export.
        // The Word row has none.
        QTest::newRow("excel") << true << QString()
                               << QStringList{"initialize", "create Excel.Application"} + start.mid(1) +
                                      QStringList{"app.Workbooks", "Workbooks.Open(报价.xlsx,UpdateLinks=0)", "pause 0.5",
                                                  "pause 0.5", "pause 0.5", "pause 0.5", "pause 0.5", excel_export} +
                                      finish
                               << QList<int>{20, 40, 60, 80, 100};
        QTest::newRow("word") << false << QString()
                              << QStringList{"initialize", "create Word.Application"} + start.mid(1) +
                                     QStringList{"app.Documents", "Documents.Open(报价.docx,ReadOnly=true,AddToRecentFiles=false)",
                                                 "doc.ExportAsFixedFormat(OutputFileName=报价.pdf,ExportFormat=17,"
                                                 "OpenAfterExport=false,OptimizeFor=0,IncludeDocProps=true,KeepIRM=true,"
                                                 "CreateBookmarks=1,DocStructureTags=true)"} +
                                     finish
                              << QList<int>{20, 90};
        // Nothing was opened, so there is no document to close, but the program must still quit
        // and uninitialize must still come last; otherwise a hidden Word would be left running.
        QTest::newRow("open fails: quit, no close") << false << QStringLiteral("Documents.Open")
                                                    << QStringList{"initialize", "create Word.Application"} + start.mid(1) +
                                                           QStringList{"app.Documents",
                                                                       "Documents.Open(报价.docx,ReadOnly=true,AddToRecentFiles=false)",
                                                                       "app.Quit()", "uninitialize"}
                                                    << QList<int>{20};
    }
    void automation_road()
    {
        QFETCH(bool, excel);
        QFETCH(QString, fail_on);
        QFETCH(QStringList, calls);
        QFETCH(QList<int>, progress);
        OfficeConverter::set_soffice_for_tests(QString());
        Recorder recorder;
        recorder.fail_on = fail_on;
        recorder.pdf = dir_ + QStringLiteral("/报价.pdf");
        office_automation::set_session_for_tests(std::make_shared<FakeSession>(&recorder));
        const QString src = excel ? src_ : dir_ + QStringLiteral("/报价.docx");
        // For the Excel row this overwrites the workbook that init() made; the content only has to
        // pass as an office file.
        vnk_test::write_file(src, vnk_test::office_bytes("document"));
        bool failed = false;
        try {
            const QString pdf = excel ? converter().convert_excel_to_pdf(src, std::nullopt, {}, this->progress())
                                      : converter().convert_word_to_pdf(src, std::nullopt, {}, this->progress());
            QCOMPARE(pdf, recorder.pdf);
        } catch (const UserError& e) {
            failed = true;
            // Word's text is enough, because the one row that raises is a Word row.
            QCOMPARE(e.message(), QStringLiteral("Word 文件转换为 PDF 失败"));
            QVERIFY(said_.last().startsWith(QStringLiteral("Word转换为PDF失败: automation failed: Documents.Open")));
        }
        // Catches both mistakes: a row that should fail and does not, and one that fails without
        // being told to.
        QCOMPARE(failed, !fail_on.isEmpty());
        QCOMPARE(recorder.calls, calls);
        QCOMPARE(progress_, progress);
    }

    // The real LibreOffice, with a workbook whose cached figures are stale: the PDF shows the
    // totals of the current lines, because every conversion recalculates on load.
    void real_libreoffice_recalculates()
    {
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        ws.set_value(1, 1, XlsxValue::text(QStringLiteral("商品")));
        ws.set_value(1, 2, XlsxValue::text(QStringLiteral("数量")));
        ws.set_value(1, 3, XlsxValue::text(QStringLiteral("单价")));
        ws.set_value(1, 4, XlsxValue::text(QStringLiteral("金额")));
        // The line totals are 3 × 12.5 = 37.5, 10 × 4.2 = 42 and 2 × 100 = 200, together 279.5,
        // the figure looked for in the PDF.
        const QList<std::tuple<QString, double, double>> lines = {
            {QStringLiteral("螺丝M8×80"), 3, 12.5}, {QStringLiteral("垫片"), 10, 4.2}, {QStringLiteral("扳手"), 2, 100}};
        for (int i = 0; i < lines.size(); ++i) {
            const int r = i + 2;
            ws.set_value(r, 1, XlsxValue::text(std::get<0>(lines[i])));
            ws.set_value(r, 2, XlsxValue::number(std::get<1>(lines[i])));
            ws.set_value(r, 3, XlsxValue::number(std::get<2>(lines[i])));
            // Lines start in row 2, under the header, and arg() fills both places at once:
            // "=ROUND(B2*C2, 2)". The cached 1 is wrong on purpose and would be printed if nothing
            // were recalculated.
            ws.set_value(r, 4, XlsxValue::formula(QStringLiteral("=ROUND(B%1*C%1, 2)").arg(r), XlsxValue::number(1)));
        }
        ws.set_value(5, 3, XlsxValue::text(QStringLiteral("合计金额")));
        ws.set_value(5, 4, XlsxValue::formula(QStringLiteral("=ROUND(SUM(D2:D4), 2)"), XlsxValue::number(999.99)));
        const QString xlsx = dir_ + QStringLiteral("/合同.xlsx");
        wb.save(xlsx);
        const QString pdf = converter().convert_excel_to_pdf(xlsx, std::nullopt, {}, progress());
        QCOMPARE(pdf, dir_ + QStringLiteral("/合同.pdf"));
        QCOMPARE(progress_, (QList<int>{20, 90, 100}));
        const QString text = vnk_test::pdf_layout_text(pdf);
        QVERIFY2(text.contains(QStringLiteral("279.5")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("37.5")) && text.contains(QStringLiteral("螺丝M8×80")), qPrintable(text));
        // The stale total must be gone; finding 279.5 alone would not rule out that it is printed
        // somewhere as well.
        QVERIFY(!text.contains(QStringLiteral("999.99")));
        QStringList left = QDir(dir_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.sort();
        // The third file is the workbook that init() puts into the folder; the conversion itself
        // may add nothing but the PDF.
        QCOMPARE(left, (QStringList{QStringLiteral("合同.pdf"), QStringLiteral("合同.xlsx"), QStringLiteral("报价.xlsx")}));
    }

    // The warm office dies between two conversions: the next conversion still gives the right
    // PDF (from a cold run), and a fresh warm office is up afterwards.
    void warm_office_replaced_after_it_died()
    {
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        XlsxWorkbook wb;
        wb.sheet(0).set_value(1, 1, XlsxValue::text(QStringLiteral("螺丝M8×80")));
        // The cached 1 is stale here too, so the 42 looked for later shows that the replacement
        // run recalculates as well.
        wb.sheet(0).set_value(1, 2, XlsxValue::formula(QStringLiteral("=6*7"), XlsxValue::number(1)));
        const QString xlsx = dir_ + QStringLiteral("/合同.xlsx");
        wb.save(xlsx);
        converter().convert_excel_to_pdf(xlsx);
        const qint64 first = OfficeConverter::warm_office_group();
        // Has to be checked before the kill: with 0 the signal would go to the test's own process
        // group.
        QVERIFY(first > 0);
        // A negative number addresses the whole process group. The result 0 also shows that the
        // first conversion did leave an office running.
        QCOMPARE(::kill(-pid_t(first), SIGKILL), 0);

        // Written under another name, so the PDF of the first conversion cannot be mistaken for
        // this one's result.
        const QString pdf = converter().convert_excel_to_pdf(xlsx, dir_ + QStringLiteral("/again.pdf"), {}, progress());
        QCOMPARE(progress_, (QList<int>{20, 90, 100}));
        const QString text = vnk_test::pdf_layout_text(pdf);
        QVERIFY2(text.contains(QStringLiteral("螺丝M8×80")) && text.contains(QStringLiteral("42")), qPrintable(text));
        const qint64 second = OfficeConverter::warm_office_group();
        QVERIFY(second > 0);
        QVERIFY(second != first);
        // Signal 0 sends nothing and only asks whether the group exists, so this checks that the
        // new office is alive and not just that its number is known.
        QCOMPARE(::kill(-pid_t(second), 0), 0);
    }
};

VNK_TEST_MAIN(TestOfficeConverter)
#include "tst_office_converter.moc"
