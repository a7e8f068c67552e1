// The Word/Excel to PDF page over the program's document service: which files it takes, the
// conversion through a stand-in office program (progress, A4 result, image-only copy, failure),
// two conversions at once sharing the office queue, closing while the office works, and a real
// .docx and .xlsx converted end to end by LibreOffice and read back.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "database/store/sqlite_manager.h"
#include "documents/office_converter.h"
#include "services/documents/document_service.h"
#include "support/expected_warnings.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/office_stand_in.h"
#include "support/pdf_finish_fixture.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/pages/filetools/option_tab.h"
#include "ui/theme/styles.h"
#include "xlsx/xlsx_workbook.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The page's refusal text in full. The tests compare it whole, so a change of wording on the page
// has to be made here too.
const QString REFUSED = QString::fromUtf8("请选择 Word(.docx/.doc) 或 Excel(.xlsx/.xls) 文件");

// Goes by the status text alone. Any other text counts as idle, even the one a newly picked file
// puts there while a conversion is still running, so the tests that need the work to be over look
// at the thread as well.
bool busy(const OptionTab& page)
{
    return vnk_test::probe(page).status_label->text() == s("正在转换...");
}

// A minimal Word document (letter paper) with one line of text, zipped by Python's standard
// library, so no office program is involved in making it.
QString make_docx(const QString& path, const QString& text)
{
    // The path arrives as argv[1] and the text as argv[2]. The text goes into the XML unescaped,
    // so it must not hold characters such as & or <. The page size is in twentieths of a point:
    // 12240 x 15840 is 612 x 792 points, which is not A4, so an A4 result cannot simply be the
    // source's own size.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr('[Content_Types].xml', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>')\n"
        "z.writestr('_rels/.rels', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>')\n"
        "z.writestr('word/document.xml', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:r><w:t>' + sys.argv[2] + '</w:t></w:r></w:p><w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:body></w:document>')\n"
        "z.close()\n");
    QString said;
    // A failed script only logs what it said. The path is returned all the same, and the test then
    // fails at the conversion, with this warning above it in the output.
    if (!vnk_test::run_program(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path, text}, 30000, &said))
        qWarning().noquote() << "docx not written:" << said;
    return path;
}

}  // namespace

class TestOptionTab : public QObject {
    Q_OBJECT
    QString dir_;
    QString letter_pdf_;   // what the stand-in office "converts" every file into

    // Has the stand-in office run `body` for every conversion.
    void stand_in(const QString& body) { OfficeConverter::set_soffice_for_tests(vnk_test::fake_soffice(dir_, body)); }
    QString copy_letter() const { return QStringLiteral("cp '%1' \"$out/$stem.pdf\"\n").arg(letter_pdf_); }

    // Both conditions are needed: the text shows that the page has taken in the result, the thread
    // that the worker is done. The macro keeps the event loop running, so results queued from the
    // worker can arrive. On a timeout it returns from this helper only; the calling test is marked
    // as failed but goes on to its next checks. With no conversion started the thread is null and
    // the wait runs to its end.
    static void wait_done(const OptionTab& page)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!busy(page) && page.conversion_thread() && page.conversion_thread()->isFinished(), 60000);
    }

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
    void init()
    {
        // Runs before each data row too, so files such as "runs", "go" or "args" from one row
        // cannot be mistaken for those of the next.
        dir_ = vnk_test::make_temp_dir(QStringLiteral("word"));
        letter_pdf_ = vnk_test::make_pdf(dir_ + QStringLiteral("/fixture/letter.pdf"), {QSizeF(612, 792), QSizeF(612, 792)});
        // Puts the output folder back to its default, beside the source. Without this the folder
        // chosen in one conversion() row would still apply in the tests after it.
        vnk_test::set_user_setting(QStringLiteral("option/pdf_output_dir"), QVariant());
    }
    // Runs after a failed test as well, so a blocking or failing script never reaches the next
    // test.
    void cleanup() { OfficeConverter::set_soffice_for_tests(std::nullopt); }

    void which_files_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");   // "" refused
        QTest::newRow("word, upper case") << "Report.DOCX" << s("已识别为Word 文档：Report.DOCX，点击「点击转化」开始转换");
        QTest::newRow("chinese word") << s("合同.docx") << s("已识别为Word 文档：合同.docx，点击「点击转化」开始转换");
        QTest::newRow("old word") << "a.doc" << s("已识别为Word 文档：a.doc，点击「点击转化」开始转换");
        QTest::newRow("excel, upper case") << "budget.XLSX" << s("已识别为Excel 表格：budget.XLSX，点击「点击转化」开始转换");
        QTest::newRow("macro workbook") << "macro.xlsm" << s("已识别为Excel 表格：macro.xlsm，点击「点击转化」开始转换");
        QTest::newRow("old excel") << "b.xls" << s("已识别为Excel 表格：b.xls，点击「点击转化」开始转换");
        QTest::newRow("text") << "notes.txt" << "";
        // Only the last extension counts: the name contains .docx but ends in .bak.
        QTest::newRow("backup of a docx") << "archive.docx.bak" << "";
        QTest::newRow("no extension") << "README" << "";
        // The name ends in .docx but has no stem in front of the dot, so a plain look at the
        // ending would let it through.
        QTest::newRow("only a dot name") << ".docx" << "";
        QTest::newRow("pdf") << "a.pdf" << "";
    }
    void which_files()
    {
        QFETCH(QString, name);
        QFETCH(QString, status);
        OptionTab page;
        // No file is created at this path. Picking goes by the name alone; what the file holds is
        // looked at only when the conversion starts, as empty_or_unreadable_source() shows.
        const QString path = dir_ + QStringLiteral("/") + name;
        page.pick_file(path);
        if (status.isEmpty()) {
            QCOMPARE(vnk_test::probe(page).status_label->text(), REFUSED);
            QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("error"));
            QVERIFY(!page.current_file().has_value());
            QVERIFY(!vnk_test::probe(page).convert_button->isEnabled());
            QCOMPARE(vnk_test::probe(page).file_name_label->text(), s("未选择文件"));
            QVERIFY(!page.accepts_drop({path}));
            return;
        }
        QCOMPARE(vnk_test::probe(page).status_label->text(), status);
        QCOMPARE(page.current_file(), std::optional<QString>(path));
        QCOMPARE(vnk_test::probe(page).file_name_label->text(), name);
        QCOMPARE(vnk_test::probe(page).file_path_label->text(), path);
        QVERIFY(vnk_test::probe(page).drop_hint_label->isHidden());
        QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("success"));
        QVERIFY(vnk_test::probe(page).convert_button->isEnabled());
        // There is nothing to open until a conversion has succeeded.
        QVERIFY(!vnk_test::probe(page).open_button->isEnabled());
        // One usable file among those dropped is enough, and it need not be the first.
        QVERIFY(page.accepts_drop({dir_ + QStringLiteral("/x.txt"), path}));
    }

    // After an accepted file, a refused one keeps the labels but clears the choice.
    void refused_after_accepted()
    {
        OptionTab page;
        page.pick_file(dir_ + s("/合同.docx"));
        page.pick_file(dir_ + QStringLiteral("/notes.txt"));
        QCOMPARE(vnk_test::probe(page).file_name_label->text(), s("合同.docx"));
        QCOMPARE(vnk_test::probe(page).file_path_label->text(), dir_ + s("/合同.docx"));
        // The labels still name 合同.docx here, so the choice itself has to be gone: with the button
        // left enabled, a click would convert a file while the status line says the pick was
        // refused.
        QVERIFY(!page.current_file().has_value());
        QVERIFY(!vnk_test::probe(page).convert_button->isEnabled());
        QCOMPARE(vnk_test::probe(page).status_label->text(), REFUSED);
    }

    // The open-file dialog starts in the document output folder.
    void dialog_starts_in_the_output_folder()
    {
        OptionTab page;
        QCOMPARE(page.default_open_dir(), page.document_service->get_output_folder());
        // The folder must exist already when the dialog asks for it, not only after a first
        // conversion.
        QVERIFY(QFileInfo(page.default_open_dir()).isDir());
    }

    // One conversion through the office road: the bar shows 0, 20, 90, 100 and goes; the PDF
    // is A4 beside the source (or in the chosen folder); with the image option the image-only
    // copy is the result and the plain PDF stays.
    void conversion_data()
    {
        // The two rows switch both options together. They do not cover the image copy beside the
        // source or the plain PDF in a chosen folder.
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("chosen_folder");
        QTest::newRow("plain, beside the source") << false << false;
        QTest::newRow("image-only, chosen folder") << true << true;
    }
    void conversion()
    {
        QFETCH(bool, image);
        QFETCH(bool, chosen_folder);
        stand_in(copy_letter());
        const QString src = dir_ + s("/资料/合同.docx");
        vnk_test::write_file(src, vnk_test::office_bytes());
        QString out = dir_ + s("/资料");
        if (chosen_folder) {
            out = dir_ + QStringLiteral("/chosen");
            QDir().mkpath(out);
            vnk_test::set_user_setting(QStringLiteral("option/pdf_output_dir"), out);
        }
        OptionTab page;
        page.pick_file(src);
        page.image_pdf_checkbox->setChecked(image);
        QList<int> shown;
        // Connected before the click so that the first step is caught. valueChanged is sent only
        // when the value really changes, so a list that starts with 0 also shows that the bar did
        // not stand at 0 before.
        connect(vnk_test::probe(page).progress_bar, &QProgressBar::valueChanged, this, [&](int v) { shown << v; });
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        // Checked straight after the click, without a wait: the page has to lock its buttons in
        // the click itself, or a quick second click could start the same file again.
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("正在转换..."));
        QVERIFY(!vnk_test::probe(page).progress_bar->isHidden());
        QVERIFY(!vnk_test::probe(page).convert_button->isEnabled());
        QVERIFY(!vnk_test::probe(page).reset_button->isEnabled());
        wait_done(page);
        QCOMPARE(shown, (QList<int>{0, 20, 90, 100}));
        const QString plain = out + s("/合同.pdf");
        // With the image option 合同.docx gives two files, 合同.pdf and 合同_image.pdf, and the page
        // reports the second one.
        const QString result = image ? out + s("/合同_image.pdf") : plain;
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换成功: ") + QFileInfo(result).fileName());
        QCOMPARE(page.output_pdf_path(), std::optional<QString>(result));
        QVERIFY(vnk_test::probe(page).progress_bar->isHidden());
        QVERIFY(vnk_test::probe(page).open_button->isEnabled());
        QVERIFY(vnk_test::probe(page).reset_button->isEnabled());
        // The finished file is not offered for conversion again; picking another file enables the
        // button.
        QVERIFY(!vnk_test::probe(page).convert_button->isEnabled());
        QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("success"));
        QCOMPARE(vnk_test::media_sizes(plain), (QList<QSizeF>{QSizeF(595, 842), QSizeF(595, 842)}));
        if (image) {
            QCOMPARE(vnk_test::pdf_page_count(result), 2);
            // At least one picture on page 1 shows that the copy was drawn as an image.
            QVERIFY(!vnk_test::pdf_images(result, 1).isEmpty());
        }
        // The option stays for the next conversion; the reset clears it.
        QCOMPARE(page.image_pdf_checkbox->isChecked(), image);
        QTest::mouseClick(vnk_test::probe(page).reset_button, Qt::LeftButton);
        QVERIFY(!page.image_pdf_checkbox->isChecked());
    }

    // A source with nothing to convert is refused before the office is asked and before anything
    // is written: the PDF of that name already beside it stays the user's own.
    void empty_or_unreadable_source_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shape");    // "empty", "folder" (a folder under the document's name), "random"
        QTest::addColumn<QString>("status");   // the file named once
        QTest::newRow("empty word document") << s("合同.docx") << "empty"
                                             << s("转换失败: 文件是空的（0 字节），没有可以转换的内容：合同.docx");
        QTest::newRow("empty workbook") << s("报价.xlsx") << "empty"
                                        << s("转换失败: 文件是空的（0 字节），没有可以转换的内容：报价.xlsx");
        QTest::newRow("a folder named like a document") << s("资料.doc") << "folder"
                                                          << s("转换失败: “资料.doc”不是一个文件，无法转换");
        QTest::newRow("random bytes named .xlsx") << s("报价.xlsx") << "random"
                                                  << s("转换失败: 文件内容不是 Word 或 Excel 文件（可能已损坏，或只是改了扩展名），无法转换：报价.xlsx");
        QTest::newRow("random bytes named .docx") << s("合同.docx") << "random"
                                                  << s("转换失败: 文件内容不是 Word 或 Excel 文件（可能已损坏，或只是改了扩展名），无法转换：合同.docx");
    }
    void empty_or_unreadable_source()
    {
        QFETCH(QString, name);
        QFETCH(QString, shape);
        QFETCH(QString, status);
        stand_in(copy_letter());
        const QString src = dir_ + QStringLiteral("/") + name;
        if (shape == "empty") {
            vnk_test::write_file(src, {});
        } else if (shape == "random") {
            QByteArray bytes(3000, '\0');
            // A fixed pattern, the same on every run: it begins 13, 151, 38 and never goes above
            // 250. The largest product, 2999 * 7919, still fits an int.
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919 + 13) % 251);
            vnk_test::write_file(src, bytes);
        } else {
            QVERIFY(QDir().mkpath(src));
        }
        const QString pdf = dir_ + QStringLiteral("/") + QFileInfo(name).completeBaseName() + QStringLiteral(".pdf");
        // Placed exactly where the conversion would write: 合同.docx leads to 合同.pdf in the same
        // folder.
        vnk_test::write_file(pdf, "the user's own PDF");
        OptionTab page;
        page.pick_file(src);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        // A refusal takes the same road as a conversion: a worker thread is started and has to
        // finish, so the same wait serves here.
        wait_done(page);
        QCOMPARE(vnk_test::probe(page).status_label->text(), status);
        QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("error"));
        QCOMPARE(vnk_test::read_file(pdf), QByteArray("the user's own PDF"));
        QVERIFY(!QFile::exists(dir_ + QStringLiteral("/args")));   // the office never ran
        // No working folder may be left over. Their names begin with a dot, so the listing finds
        // them only with QDir::Hidden.
        QCOMPARE(QDir(dir_).entryList({QStringLiteral(".vnk-convert-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
        QVERIFY(vnk_test::probe(page).convert_button->isEnabled());
        // One row is enough for the pictures of the error state, taken at two window sizes.
        if (shape == "empty" && name.endsWith(".docx"))
            for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
                page.resize(size);
                QVERIFY(vnk_test::save_gallery(&page, QStringLiteral("word-pdf-empty-source-%1").arg(size.width())));
            }
    }

    void failure_allows_retry()
    {
        // The office complains on its error output and exits with 1. The page shows its own
        // general message, not the word "broken".
        stand_in(QStringLiteral("echo broken >&2\nexit 1\n"));
        const QString src = dir_ + QStringLiteral("/bad.xlsx");
        vnk_test::write_file(src, vnk_test::office_bytes("x"));
        OptionTab page;
        page.pick_file(src);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        wait_done(page);
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换失败（bad.xlsx）: LibreOffice 转换失败，请检查文件格式与 LibreOffice 安装状态"));
        QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("error"));
        QVERIFY(vnk_test::probe(page).convert_button->isEnabled());
        QVERIFY(vnk_test::probe(page).reset_button->isEnabled());
        QVERIFY(vnk_test::probe(page).progress_bar->isHidden());
        // The file stays chosen after a failure, so the second click below needs no new pick.
        QCOMPARE(page.current_file(), std::optional<QString>(src));
        // The retry goes through once the office works again.
        stand_in(copy_letter());
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        wait_done(page);
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换成功: bad.pdf"));
    }

    // A second file converted while the first is still in the office waits for its turn in the
    // shared queue; both PDFs arrive and the first worker stays alive until it has finished.
    void second_conversion_waits_its_turn()
    {
        // Each office run first adds its stem to "runs" and then waits until "go" exists, so the
        // test decides how long the first conversion lasts. arg() fills in every %1 with the
        // folder; copy_letter() is joined on afterwards.
        stand_in(QStringLiteral("echo \"$stem\" >> '%1/runs'\n"
                                "while [ ! -e '%1/go' ]; do sleep 0.05; done\n")
                     .arg(dir_)
                 + copy_letter());
        const QString first = dir_ + QStringLiteral("/first.docx");
        const QString second = dir_ + QStringLiteral("/second.xlsx");
        vnk_test::write_file(first, vnk_test::office_bytes("1"));
        vnk_test::write_file(second, vnk_test::office_bytes("2"));
        OptionTab page;
        page.pick_file(first);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        QThread* first_worker = page.conversion_thread();
        // Once "runs" exists the first file is in the office for certain. Picking the second one
        // earlier would leave open which of them came first.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_ + QStringLiteral("/runs")), 30000);
        // Choosing a file during a conversion enables the convert button again.
        page.pick_file(second);
        QVERIFY(vnk_test::probe(page).convert_button->isEnabled());
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        // conversion_thread() now gives the newer worker, which is why the first pointer was kept
        // above.
        QThread* second_worker = page.conversion_thread();
        QVERIFY(second_worker != first_worker);
        // The first worker cannot have finished, since "go" is not written yet, so the pointer is
        // still good here. After "go" the test does not touch it again.
        QVERIFY(first_worker->isRunning());
        vnk_test::write_file(dir_ + QStringLiteral("/go"), "");
        QTRY_VERIFY_WITH_TIMEOUT(second_worker->isFinished() && !busy(page), 60000);
        QVERIFY(QFile::exists(dir_ + QStringLiteral("/first.pdf")));
        QVERIFY(QFile::exists(dir_ + QStringLiteral("/second.pdf")));
        // Each file went through the office exactly once, in the order of the clicks.
        QCOMPARE(vnk_test::read_file(dir_ + QStringLiteral("/runs")), QByteArray("first\nsecond\n"));
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换成功: second.pdf"));
    }

    // A file picked while another converts is converted after it, without a second click; the
    // first one's failure is told by its own name, never under the new file's.
    void file_picked_meanwhile_follows_data()
    {
        QTest::addColumn<bool>("first_fails");
        QTest::newRow("first fails") << true;
        QTest::newRow("first works") << false;
    }
    void file_picked_meanwhile_follows()
    {
        QFETCH(bool, first_fails);
        // The script fails only for the stem "broken" and only if the file "fail" exists. The same
        // text so serves both rows, and "next" succeeds in either.
        stand_in(QStringLiteral("echo \"$stem\" >> '%1/runs'\n"
                                "while [ ! -e '%1/go' ]; do sleep 0.05; done\n"
                                "if [ \"$stem\" = broken ] && [ -e '%1/fail' ]; then echo bad >&2; exit 1; fi\n")
                     .arg(dir_)
                 + copy_letter());
        if (first_fails)
            vnk_test::write_file(dir_ + QStringLiteral("/fail"), "");
        const QString first = dir_ + QStringLiteral("/broken.xlsx");
        const QString next = dir_ + QStringLiteral("/next.docx");
        vnk_test::write_file(first, vnk_test::office_bytes("1"));
        vnk_test::write_file(next, vnk_test::office_bytes("2"));
        // Takes the place of the message boxes, so a failure notice is recorded instead of
        // blocking the run.
        ScriptedPrompt prompt;
        OptionTab page;
        page.pick_file(first);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_ + QStringLiteral("/runs")), 30000);
        page.pick_file(next);
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("已识别为Word 文档：next.docx，当前的转换完成后自动开始"));
        vnk_test::write_file(dir_ + QStringLiteral("/go"), "");
        // wait_done() would not do here: the status line already holds the text of the waiting
        // file, which busy() takes for idle, and the first worker could be the one found finished.
        // Only the final text shows that the second conversion is through.
        QTRY_COMPARE_WITH_TIMEOUT(vnk_test::probe(page).status_label->text(), s("转换成功: next.pdf"), 60000);
        QCOMPARE(vnk_test::read_file(dir_ + QStringLiteral("/runs")), QByteArray("broken\nnext\n"));
        QVERIFY(QFile::exists(dir_ + QStringLiteral("/next.pdf")));
        QCOMPARE(vnk_test::probe(page).file_name_label->text(), QStringLiteral("next.docx"));
        QCOMPARE(vnk_test::probe(page).drop_zone_frame->property("state").toString(), QStringLiteral("success"));
        if (first_fails) {
            // The status line belongs to next.docx by now, so the first file's failure is told in
            // a message box of its own, once.
            QCOMPARE(prompt.asked().size(), 1);
            QCOMPARE(prompt.asked().first().title, s("转换失败"));
            QVERIFY2(prompt.asked().first().text.startsWith(s("「broken.xlsx」没有转换成功：")),
                     qPrintable(prompt.asked().first().text));
        } else {
            QVERIFY(prompt.asked().isEmpty());
            QVERIFY(QFile::exists(dir_ + QStringLiteral("/broken.pdf")));
            QCOMPARE(vnk_test::toast_texts().last(), s("「broken.xlsx」已转换完成，接着转换「next.docx」"));
        }
        // The success text can appear a moment before the thread ends, so the thread is waited for
        // before the page goes.
        QTRY_VERIFY_WITH_TIMEOUT(page.conversion_thread()->isFinished(), 30000);
    }

    // Closing while the office works: the window's stop request ends the office with its whole
    // process group; the page then goes without waiting for the time limit.
    void closing_ends_the_office()
    {
        // The script starts a second process, notes its number in "child" and then sleeps itself.
        // Ending the script alone would leave that second process running for up to two minutes.
        stand_in(QStringLiteral("sleep 120 &\necho $! > '%1/child'\nsleep 120\n").arg(dir_));
        const QString src = dir_ + QStringLiteral("/slow.docx");
        vnk_test::write_file(src, vnk_test::office_bytes("x"));
        // Held by pointer so that the test chooses the moment the page is destroyed.
        auto page = std::make_unique<OptionTab>();
        page->pick_file(src);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_ + QStringLiteral("/child")), 30000);
        const qint64 child = vnk_test::read_file(dir_ + QStringLiteral("/child")).trimmed().toLongLong();
        QThread* worker = page->conversion_thread();
        QVERIFY(worker->isRunning());
        worker->requestInterruption();   // as the main window does on closing
        // This blocks the test's own thread, so no events are handled meanwhile: the worker has to
        // end without any help from the page.
        QVERIFY(worker->wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(vnk_test::process_gone(child), 10000);
        // The worker's last message is still queued after the blocking wait and reaches the page
        // only while this check lets events run.
        QTRY_COMPARE_WITH_TIMEOUT(vnk_test::probe(page).status_label->text(), s("转换失败（slow.docx）: 转换已取消"), 5000);
        page.reset();
        QVERIFY(!QFile::exists(dir_ + QStringLiteral("/slow.pdf")));
    }

    // A page that goes away with a conversion still running waits for it instead of leaving the
    // worker with a service that no longer exists.
    void page_destroyed_mid_conversion()
    {
        // The office needs about a second after writing "runs", so the page is destroyed while the
        // worker is truly busy.
        stand_in(QStringLiteral("echo run > '%1/runs'\nsleep 1\n").arg(dir_) + copy_letter());
        const QString src = dir_ + QStringLiteral("/gone.docx");
        vnk_test::write_file(src, vnk_test::office_bytes("x"));
        auto page = std::make_unique<OptionTab>();
        page->pick_file(src);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_ + QStringLiteral("/runs")), 30000);
        // QPointer turns null when the thread object is deleted. It is checked right after the
        // page is gone, with no event loop in between, so the deletion must happen within the
        // page's destructor.
        QPointer<QThread> worker = page->conversion_thread();
        page.reset();   // asks the worker to stop and waits for it
        QVERIFY(worker.isNull());
    }

    // A document the program generated (a sealed contract in the document index) is never
    // replaced by a converted file: the conversion goes to "<stem>(1).pdf" beside it. A PDF the
    // program did not generate is replaced as before.
    void generated_document_is_kept_data()
    {
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<bool>("image");
        QTest::newRow("sealed contract PDF") << true << false;
        QTest::newRow("sealed image-only contract PDF") << true << true;
        QTest::newRow("the user's own PDF") << false << false;
    }
    void generated_document_is_kept()
    {
        QFETCH(bool, indexed);
        QFETCH(bool, image);
        stand_in(copy_letter());
        const QString folder = dir_ + s("/城东五金");
        const QString src = folder + s("/SC-20261114-001_城东五金_合同.xlsx");
        vnk_test::write_file(src, vnk_test::office_bytes());
        // This is the very name the conversion would pick: the image row protects the _image file,
        // the other rows the plain one.
        const QString generated = folder + (image ? s("/SC-20261114-001_城东五金_合同_image.pdf") : s("/SC-20261114-001_城东五金_合同.pdf"));
        // Only a recognisable content, compared byte for byte later; nothing opens it as a PDF.
        const QByteArray sealed = "%PDF-1.4 sealed by the program";
        vnk_test::write_file(generated, sealed);
        // The file is already on disk when it is entered in the index. This entry is the only
        // difference between a kept file and the user's own, which is replaced.
        if (indexed)
            QVERIFY(get_shared_manager().index_document(generated, QStringLiteral("contract"), std::nullopt, s("城东五金"),
                                                        QStringLiteral("SC-20261114-001")));
        OptionTab page;
        page.pick_file(src);
        page.image_pdf_checkbox->setChecked(image);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        wait_done(page);
        if (!indexed) {
            QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换成功: SC-20261114-001_城东五金_合同.pdf"));
            QVERIFY(vnk_test::read_file(generated) != sealed);
            return;
        }
        QCOMPARE(vnk_test::read_file(generated), sealed);
        // The number belongs to the stem, so it stands before _image: 合同(1)_image.pdf, not
        // 合同_image(1).pdf. In the image row it is used although the plain 合同.pdf is free.
        const QString made = image ? s("SC-20261114-001_城东五金_合同(1)_image.pdf") : s("SC-20261114-001_城东五金_合同(1).pdf");
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换成功: ") + made);
        QCOMPARE(page.output_pdf_path(), std::optional<QString>(folder + QLatin1Char('/') + made));
        QCOMPARE(vnk_test::pdf_page_count(folder + QLatin1Char('/') + made), 2);
        // The older document also keeps its place in the index.
        QVERIFY(get_shared_manager().document_recorded(generated));
    }

    // A folder standing where the PDF goes is named as the cause, not a file held open.
    void folder_where_the_pdf_goes()
    {
        // The office itself works here, so the failure can only come from putting the finished PDF
        // in its place.
        stand_in(copy_letter());
        const QString src = dir_ + s("/合同.docx");
        vnk_test::write_file(src, vnk_test::office_bytes());
        QVERIFY(QDir().mkpath(dir_ + s("/合同.pdf")));
        // Set up before the conversion starts, because both warnings are logged while it runs.
        vnk_test::ExpectedWarnings expected({QStringLiteral("PDF not put in place"), QStringLiteral("file error")});
        OptionTab page;
        page.pick_file(src);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        wait_done(page);
        QCOMPARE(vnk_test::probe(page).status_label->text(),
                 s("转换失败（合同.docx）: 新的PDF放不进去：输出目录里有一个同名的文件夹「合同.pdf」，请把它改名或换一个输出目录"));
    }

    // A conversion that fails while the user is in the file dialog picking the next file is
    // told once the dialog is gone, before the new pick takes the status line.
    void failure_behind_the_file_dialog_is_told()
    {
        stand_in(copy_letter());
        const QString empty = dir_ + QStringLiteral("/empty.docx");
        vnk_test::write_file(empty, {});
        const QString next = dir_ + QStringLiteral("/next.docx");
        vnk_test::write_file(next, vnk_test::office_bytes());
        ScriptedPrompt prompt;
        OptionTab page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.pick_file(empty);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        // In the dialog: the conversion fails meanwhile.
        prompt.before_answer = [&](const ScriptedPrompt::Asked& asked) {
            // Runs while the scripted file dialog counts as open. The waiting macro handles
            // events, so the failure reaches the page during the dialog, just as it would for a
            // user who is still choosing.
            if (asked.kind == QLatin1String("open_file"))
                QTRY_VERIFY_WITH_TIMEOUT(vnk_test::probe(page).status_label->text().startsWith(s("转换失败")), 30000);
        };
        prompt.answer(next);
        QTest::mouseClick(vnk_test::probe(page).drop_zone_frame, Qt::LeftButton);
        // First the file dialog, then the message about the failure.
        QCOMPARE(prompt.asked().size(), 2);
        QCOMPARE(prompt.asked().at(1).kind, QStringLiteral("message"));
        QCOMPARE(prompt.asked().at(1).title, s("转换失败"));
        QCOMPARE(prompt.asked().at(1).text, s("转换失败: 文件是空的（0 字节），没有可以转换的内容：empty.docx"));
        // The new pick has the last word on the status line; the failure was told before it and
        // does not cover it.
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("已识别为Word 文档：next.docx，点击「点击转化」开始转换"));
        // A failure the user saw on the page is not told again.
        page.pick_file(empty);
        QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
        // This time the failure is on the page before the dialog opens, so the user has already
        // seen it.
        QTRY_VERIFY_WITH_TIMEOUT(vnk_test::probe(page).status_label->text().startsWith(s("转换失败")), 30000);
        prompt.before_answer = {};
        prompt.answer(next);
        QTest::mouseClick(vnk_test::probe(page).drop_zone_frame, Qt::LeftButton);
        // Two from the first round and one more file dialog; a repeated message would make it
        // four.
        QCOMPARE(prompt.asked().size(), 3);
        QCOMPARE(prompt.unexpected, 0);
    }

    // A real Word document and a real workbook through LibreOffice, read back.
    void real_office_end_to_end()
    {
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        const QString docx = make_docx(dir_ + s("/采购合同.docx"), s("采购合同 ABC-123"));
        XlsxWorkbook wb;
        wb.sheet(0).set_value(1, 1, XlsxValue::text(s("螺丝M8×80")));
        // The stored result 42 equals 6*7, so the PDF shows the same number whether LibreOffice
        // recalculates the formula or takes the stored value.
        wb.sheet(0).set_value(1, 2, XlsxValue::formula(QStringLiteral("=6*7"), XlsxValue::number(42)));
        const QString xlsx = dir_ + s("/报价.xlsx");
        wb.save(xlsx);
        OptionTab page;
        // Both files go through the same page one after the other, so a finished conversion must
        // not stand in the way of the next pick.
        for (const QString& src : {docx, xlsx}) {
            page.pick_file(src);
            QTest::mouseClick(vnk_test::probe(page).convert_button, Qt::LeftButton);
            wait_done(page);
            const QString pdf = QFileInfo(src).absolutePath() + QStringLiteral("/") + QFileInfo(src).completeBaseName()
                                + QStringLiteral(".pdf");
            QCOMPARE(vnk_test::probe(page).status_label->text(), s("转换成功: ") + QFileInfo(pdf).fileName());
            // value(0) gives an invalid size when the PDF has no pages, so the comparison fails
            // instead of reading past the end of the list. The Word source was letter size.
            QCOMPARE(vnk_test::media_sizes(pdf).value(0), QSizeF(595, 842));
            // Text read back from a PDF can have its spaces placed differently, so all of them are
            // removed. That is why 采购合同 ABC-123 is looked for below without its space.
            const QString text = vnk_test::without_space(vnk_test::pdf_layout_text(pdf));
            if (src == docx)
                QVERIFY2(text.contains(s("采购合同ABC-123")), qPrintable(text));
            else
                QVERIFY2(text.contains(s("螺丝M8×80")) && text.contains(QStringLiteral("42")), qPrintable(text));
        }
    }
};

// The test class has Q_OBJECT inside a .cpp file, so its generated moc code must be included
// below, after the class; without it the class would not link.
VNK_WIDGET_TEST_MAIN(TestOptionTab)
#include "tst_option_tab.moc"
