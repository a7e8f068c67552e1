// The manual viewer: the shipped manual has a chapter for every page's help keyword, the chapter
// rule on awkward headings, the keyword lookup, the jump to a chapter, find with wrap-around,
// Enter in the find field, and the page shown for a missing or damaged manual file.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "platform/runtime_paths.h"
#include "support/expected_warnings.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/help/manual_dialog.h"
#include "ui/kit/page_keys.h"

namespace {

// A resource root of the test's own holding `manual` as the manual file (none when null).
QString root_with_manual(const QByteArray& manual, bool present = true)
{
    const QString root = vnk_test::make_temp_dir("res");
    QDir(root).mkpath("resources/manual");
    if (present) {
        QFile f(QDir(root).filePath("resources/manual/USER_MANUAL.md"));
        if (f.open(QIODevice::WriteOnly))
            f.write(manual);
    }
    set_resource_base_dir_for_tests(root);
    return root;
}

QByteArray long_manual()
{
    QByteArray text = "# 说明书\n\n";
    for (int chapter = 1; chapter <= 6; ++chapter) {
        text += QString("## %1、第%1章\n\n").arg(chapter).toUtf8();
        for (int p = 0; p < (chapter == 6 ? 2 : 30); ++p)
            text += QString("第%1章的第%2段，讲一件事。\n\n").arg(chapter).arg(p).toUtf8();
    }
    text += "结尾有 螺丝 一处。\n";
    return text;
}

}  // namespace

class ManualOpens : public QObject {
    Q_OBJECT
public:
    QStringList paths;
public slots:
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

class TestManualDialog : public QObject {
    Q_OBJECT
    ManualOpens opened;

private slots:
    void initTestCase() { QDesktopServices::setUrlHandler("file", &opened, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }
    void init() { opened.paths.clear(); }
    void cleanup() { set_resource_base_dir_for_tests(std::nullopt); }

    // F1 on any page, the guide and the about box land on a chapter whose title holds their
    // keyword, in the manual the program ships.
    void shipped_manual_has_every_chapter()
    {
        vnk_test::use_built_resources();
        const manual::Loaded loaded = manual::load_manual();
        QVERIFY2(loaded.ok, qPrintable(loaded.detail));
        QStringList keywords = HELP_CHAPTERS.values();
        keywords << "第一次使用";
        keywords.removeDuplicates();
        QCOMPARE(keywords.size(), 10);
        for (const QString& keyword : keywords) {
            ManualDialog dialog(nullptr, keyword);
            QListWidgetItem* current = dialog.chapter_list->currentItem();
            QVERIFY2(current && current->text().contains(keyword), qPrintable(keyword));
            // The title is found in the rendered text, so choosing it moves the view there.
            QVERIFY2(!dialog.browser->document()->find(current->text()).isNull(), qPrintable(current->text()));
        }
        ManualDialog shown(nullptr, "快速开单");
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        QVERIFY(vnk_test::save_gallery(&shown, "manual_dialog"));
        // Every page has its keyword.
        for (const QString& key : PAGE_ORDER)
            QVERIFY2(!HELP_CHAPTERS.value(key).isEmpty(), qPrintable(key));
    }

    void chapter_rule_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("plain") << QByteArray("## 一、甲\ntext\n## 二、乙  \n") << QStringList{"一、甲", "二、乙"};
        QTest::newRow("not chapters") << QByteArray("### 小节\n##紧贴\n  ## 缩进\n## 真的\n") << QStringList{"真的"};
        QTest::newRow("closing marks kept") << QByteArray("## 五、快速开单 ##\n") << QStringList{"五、快速开单 ##"};
        QTest::newRow("title on the next line") << QByteArray("##   \nX\n") << QStringList{"X"};
        QTest::newRow("two headings in one") << QByteArray("## \n## 乙\n") << QStringList{"## 乙"};
        QTest::newRow("byte-order mark first") << QByteArray("\xEF\xBB\xBF## 一、甲\n## 二、乙\n") << QStringList{"二、乙"};
        QTest::newRow("windows line ends") << QByteArray("## 一、甲\r\ntext\r\n## 二、乙\r\n") << QStringList{"一、甲", "二、乙"};
        QTest::newRow("old mac line ends") << QByteArray("## 一、甲\rtext\r## 二、乙\r") << QStringList{"一、甲", "二、乙"};
        QTest::newRow("no chapters") << QByteArray("# 只有标题\n正文\n") << QStringList();
    }
    void chapter_rule()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, titles);
        root_with_manual(text);
        const manual::Loaded loaded = manual::load_manual();
        QVERIFY(loaded.ok);
        QCOMPARE(loaded.chapters, titles);
        QVERIFY(!loaded.text.contains('\r'));
        ManualDialog dialog;
        QCOMPARE(dialog.chapter_list->count(), titles.size());
        QCOMPARE(dialog.chapter_list->currentRow(), titles.isEmpty() ? -1 : 0);
        QVERIFY(dialog.search_input->isEnabled());
    }

    void keyword_lookup_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("row");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("blank") << "  " << 0;
        QTest::newRow("no title holds it") << "不存在" << 0;
        QTest::newRow("earliest of two") << "基础档案" << 1;
        QTest::newRow("body words do not count") << "正文" << 0;
        QTest::newRow("case counts") << "abc" << 0;
        QTest::newRow("exact case") << "ABC" << 3;
    }
    void keyword_lookup()
    {
        QFETCH(QString, keyword);
        QFETCH(int, row);
        root_with_manual("## 一、开始\n正文\n## 二、基础档案（客户）\n## 三、基础档案（商品）\n## 四、ABC 工具\n");
        ManualDialog dialog(nullptr, keyword);
        QCOMPARE(dialog.chapter_list->currentRow(), row);
    }

    // Choosing a chapter puts its heading 8 px below the top of the view.
    void chapter_jump()
    {
        root_with_manual(long_manual());
        ManualDialog dialog(nullptr, "第4章");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.browser->verticalScrollBar()->value() > 0);
        QTRY_COMPARE(dialog.browser->cursorRect().top(), 8);
        QCOMPARE(dialog.browser->textCursor().block().text(), QString("4、第4章"));
        // By mouse: the first chapter returns to the top.
        QListWidget* list = dialog.chapter_list;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(dialog.browser->textCursor().block().text(), QString("1、第1章"));
        // The last chapter: the scroll bar stops at its end, the heading stays lower.
        list->setCurrentRow(5);
        QCOMPARE(dialog.browser->verticalScrollBar()->value(), dialog.browser->verticalScrollBar()->maximum());
    }

    void find_wraps_around()
    {
        root_with_manual("## 一、甲\n螺丝 第一处\n\n## 二、乙\n螺丝 第二处\n\n唯一词\n");
        ManualDialog dialog;
        auto selected = [&] { return dialog.browser->textCursor().selectedText(); };
        auto at = [&] { return dialog.browser->textCursor().block().text(); };
        dialog.search_input->setText("  ");
        QVERIFY(!dialog._find(false));
        dialog.browser->moveCursor(QTextCursor::Start);
        dialog.search_input->setText("螺丝");
        QVERIFY(dialog._find(false));
        QCOMPARE(at(), QString("螺丝 第一处"));
        QVERIFY(dialog._find(false));
        QCOMPARE(at(), QString("螺丝 第二处"));
        QVERIFY(dialog._find(false));   // wraps to the first
        QCOMPARE(at(), QString("螺丝 第一处"));
        QVERIFY(dialog._find(true));    // and back before the first: the last
        QCOMPARE(at(), QString("螺丝 第二处"));
        dialog.search_input->setText("唯一词");
        for (int i = 0; i < 3; ++i) {
            QVERIFY(dialog._find(false));
            QCOMPARE(selected(), QString("唯一词"));
        }
        dialog.search_input->setText("没有这个");
        QVERIFY(!dialog._find(false));
        QVERIFY(!dialog.browser->textCursor().hasSelection());
        QCOMPARE(dialog.browser->textCursor().position(), 0);
        QVERIFY(!dialog._find(true));
        QVERIFY(dialog.browser->textCursor().atEnd());
    }

    // Enter in the find field finds the next match and leaves the window open.
    void enter_finds_next()
    {
        root_with_manual("## 一、甲\n螺丝 第一处\n\n螺丝 第二处\n");
        ManualDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.browser->moveCursor(QTextCursor::Start);
        dialog.search_input->setFocus();
        dialog.search_input->setText("螺丝");
        QTest::keyClick(dialog.search_input, Qt::Key_Return);
        QCOMPARE(dialog.browser->textCursor().block().text(), QString("螺丝 第一处"));
        QTest::keyClick(dialog.search_input, Qt::Key_Enter);
        QCOMPARE(dialog.browser->textCursor().block().text(), QString("螺丝 第二处"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(opened.paths, QStringList());
    }

    // The missing-file page for a file that is not there or not UTF-8; the program goes on.
    void unreadable_manual_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << false << "";
        QTest::newRow("not UTF-8") << QByteArray("## 一、甲\n\xFF\xFE 坏字节\n") << true << "不是有效的 UTF-8";
    }
    void unreadable_manual()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, present);
        QFETCH(QString, reason);
        root_with_manual(bytes, present);
        vnk_test::ExpectedWarnings expected({"说明书读取失败"});
        ManualDialog dialog(nullptr, "快速开单");
        QCOMPARE(expected.count("说明书读取失败"), 1);
        const QString shown = dialog.browser->toPlainText();
        QVERIFY(shown.startsWith("说明书文件缺失"));
        QVERIFY(shown.contains("resources/manual/USER_MANUAL.md"));
        QVERIFY(shown.contains("或联系Kestrow获取说明书文件。"));
        QCOMPARE(shown.contains("原因："), !reason.isEmpty());
        QVERIFY(shown.contains(reason));
        QCOMPARE(dialog.chapter_list->count(), 0);
        for (QWidget* w : std::initializer_list<QWidget*>{dialog.chapter_list, dialog.search_input, dialog.prev_button,
                                                          dialog.next_button})
            QVERIFY(!w->isEnabled());
        // The file's folder still opens when a file is there, so it can be replaced by hand.
        QVERIFY(dialog.open_button->isEnabled());
        QTest::mouseClick(dialog.open_button, Qt::LeftButton);
        QCOMPARE(opened.paths.size(), present ? 1 : 0);
        QVERIFY(dialog.browser->toPlainText().startsWith("说明书文件缺失"));
    }

    // A desktop with no file manager: the button says so instead of doing nothing.
    void open_button_tells_a_failed_open()
    {
        root_with_manual("## 一、甲\n正文\n");
        ManualDialog dialog;
        ScriptedPrompt prompt;
        QDesktopServices::unsetUrlHandler("file");
        const auto restore = qScopeGuard([this] { QDesktopServices::setUrlHandler("file", &opened, "open"); });
        vnk_test::ExpectedWarnings desktop;   // the test platform has no program to open anything
        QTest::mouseClick(dialog.open_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked()[0].title, QString("打开文件夹"));
        QCOMPARE(prompt.asked()[0].text, QString("打开文件夹失败：系统没有可用的文件管理器"));
        QCOMPARE(prompt.asked()[0].icon, Prompt::Icon::Warning);
    }

    // The open button shows the manual's folder; once the file is gone, the missing page.
    void open_button()
    {
        const QString root = root_with_manual("## 一、甲\n正文\n");
        ManualDialog dialog;
        QTest::mouseClick(dialog.open_button, Qt::LeftButton);
        QCOMPARE(opened.paths, QStringList{QDir(root).filePath("resources/manual")});
        QVERIFY(QFile::remove(QDir(root).filePath("resources/manual/USER_MANUAL.md")));
        QTest::mouseClick(dialog.open_button, Qt::LeftButton);
        QCOMPARE(opened.paths.size(), 1);
        QVERIFY(dialog.browser->toPlainText().startsWith("说明书文件缺失"));
        QVERIFY(!dialog.chapter_list->isEnabled());
        QCOMPARE(dialog.chapter_list->count(), 1);
    }
};

VNK_WIDGET_TEST_MAIN(TestManualDialog)
#include "tst_manual_dialog.moc"
