/*
 * Checks the texts and boxes through which the program speaks to the user: user_error_text,
 * show_message, confirm and open_folder_or_tell. A ScriptedPrompt takes the place of real boxes
 * for as long as it lives: answers are queued first, the call under test uses them in order, and
 * asked() then gives each box with its title, text, buttons and icon. The error texts need no
 * prompt; there an exception is really thrown and the caught object is translated.
 */
#include <QDir>
#include <QtTest>

#include "base/errors.h"
#include "database/store/sqlite_db.h"
#include "support/scripted_prompt.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/confirm.h"

#include <sqlite3.h>

using Icon = Prompt::Icon;

class TestConfirm : public QObject {
    Q_OBJECT
private slots:
    // What a failure tells the user: Chinese for the database and the file system whatever the
    // words wrapped around them, a message written for the user as it is, never the technical
    // English of a library.
    void user_error_texts_data()
    {
        // This column is a key that user_error_texts matches to choose what to throw, not the text
        // of the exception.
        QTest::addColumn<QString>("raised");
        QTest::addColumn<QString>("told");
        QTest::newRow("database held") << "busy" << QString::fromUtf8("数据库正被其他程序占用，请稍后再试");
        QTest::newRow("database held, in words") << "wrapped busy" << QString::fromUtf8("数据库正被其他程序占用，请稍后再试");
        QTest::newRow("read-only database")
            << "readonly"
            << QString::fromUtf8("数据文件夹是只读的，数据库写不进去：请检查数据文件夹的权限（或磁盘是否写保护），改成可以写入后再试");
        QTest::newRow("disk full")
            << "disk full"
            << QString::fromUtf8("磁盘空间不足，数据库写不进去：请清理数据文件夹所在磁盘上不用的文件（或清空回收站）后再试");
        QTest::newRow("user message") << "user" << QString::fromUtf8("单号不能为空");
        // Paired with the next row: both raise a plain standard exception, and the language of its
        // text decides. English is replaced by the general sentence, Chinese is shown as it is.
        QTest::newRow("technical English") << "english" << QString::fromUtf8("出现意外错误（详见日志）");
        QTest::newRow("Chinese of no known kind") << "chinese" << QString::fromUtf8("不支持的档案表：products");
    }
    void user_error_texts()
    {
        QFETCH(QString, raised);
        QFETCH(QString, told);
        try {
            if (raised == "busy")
                throw SqlError(SQLITE_BUSY, SQLITE_BUSY, "database is locked");
            if (raised == "wrapped busy") {
                try {
                    throw SqlError(SQLITE_BUSY, SQLITE_BUSY, "database is locked");
                } catch (...) {
                    // Called while the inner exception is being handled, and throws again with the
                    // prefix added; the new exception leaves the inner try and reaches the outer
                    // catch. The expected text is the same as for the bare "busy", so the kind of
                    // the database error has to survive the wrapping.
                    rethrow_with_prefix(QString::fromUtf8("导入客户数据失败："));
                }
            }
            if (raised == "readonly")
                throw SqlError(SQLITE_READONLY, SQLITE_READONLY, "attempt to write a readonly database");
            if (raised == "disk full")
                throw SqlError(SQLITE_FULL, SQLITE_FULL, "database or disk is full");
            if (raised == "user")
                throw UserError(QString::fromUtf8("单号不能为空"));
            if (raised == "english")
                throw std::runtime_error("disk I/O error");
            throw std::invalid_argument(QString::fromUtf8("不支持的档案表：products").toStdString());
        } catch (const std::exception& e) {
            // Caught by reference to the base class, so the real type is still there for
            // user_error_text to tell apart.
            QCOMPARE(user_error_text(e), told);
        }
    }

    void icon_words_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("message_icon");
        QTest::addColumn<int>("confirm_icon");
        QTest::newRow("information") << "information" << int(Icon::Information) << int(Icon::Information);
        QTest::newRow("question") << "question" << int(Icon::Question) << int(Icon::Question);
        QTest::newRow("warning") << "warning" << int(Icon::Warning) << int(Icon::Warning);
        QTest::newRow("critical") << "critical" << int(Icon::Critical) << int(Icon::Critical);
        // The two functions fall back differently on a word they don't know: a message becomes
        // Information, a question becomes Warning. The next two rows show that a capital letter or
        // an empty word counts as unknown.
        QTest::newRow("other word") << "error" << int(Icon::Information) << int(Icon::Warning);
        QTest::newRow("capitalised") << "Warning" << int(Icon::Information) << int(Icon::Warning);
        QTest::newRow("empty") << "" << int(Icon::Information) << int(Icon::Warning);
    }
    void icon_words()
    {
        QFETCH(QString, word);
        QFETCH(int, message_icon);
        QFETCH(int, confirm_icon);
        ScriptedPrompt p;
        // One answer is enough for both calls: the message asks nothing, so the queued true goes
        // to confirm.
        p.answer(true);
        show_message(nullptr, "提示", "已保存", {.icon = word});
        QVERIFY(confirm(nullptr, "删除", "确定删除？", {.icon = word}));
        QCOMPARE(int(p.asked()[0].icon), message_icon);
        QCOMPARE(int(p.asked()[1].icon), confirm_icon);
    }

    void confirm_passes_buttons_and_default()
    {
        ScriptedPrompt p;
        // Answers are used in the order queued: the first box is refused, the second accepted.
        p.answer(false);
        p.answer(true);
        QVERIFY(!confirm(nullptr, "删除客户", "删除「A<B>C」？"));
        QVERIFY(confirm(nullptr, "退出", "有未保存的修改", {.ok_text = "保存"}));
        QCOMPARE(p.asked()[0].buttons, (QStringList{"确认", "取消"}));
        // The angle brackets must come through as typed; a name like A<B>C would lose part of
        // itself if it were treated as markup.
        QCOMPARE(p.asked()[0].text, QStringLiteral("删除「A<B>C」？"));
        QCOMPARE(p.asked()[0].title, QStringLiteral("删除客户"));
        QCOMPARE(p.asked()[1].buttons, (QStringList{"保存", "取消"}));
        // No icon was given in either call, so this is the default of confirm.
        QCOMPARE(p.asked()[1].icon, Icon::Warning);
        QCOMPARE(p.unexpected, 0);
    }

    void informative_text_travels_with_the_question()
    {
        ScriptedPrompt p;
        p.answer(true);
        // The informative part is joined to the main text by an empty line, for messages and
        // questions alike.
        show_message(nullptr, "导出完成", "已导出 3 张表", {.informative = "保存在 D:/导出"});
        QVERIFY(confirm(nullptr, "还原", "用备份覆盖当前数据？",
                        {.informative = "当前数据会先备份", .ok_text = "还原", .cancel_text = "不还原", .icon = "question"}));
        QCOMPARE(p.asked()[0].text, QStringLiteral("已导出 3 张表\n\n保存在 D:/导出"));
        QCOMPARE(p.asked()[1].text, QStringLiteral("用备份覆盖当前数据？\n\n当前数据会先备份"));
        QCOMPARE(p.asked()[1].buttons, (QStringList{"还原", "不还原"}));
        QCOMPARE(p.asked()[1].icon, Icon::Question);
    }

    // A folder the desktop cannot open is named in the box, so the user can open it by hand.
    void folder_that_cannot_be_opened_is_named()
    {
        ScriptedPrompt p;
        const QString folder = QDir::tempPath() + QStringLiteral("/vnk 合同");
        QDir().mkpath(folder);
        // The platform's warning is expected here: QTest fails the test if a message announced
        // this way does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not support")));
        QVERIFY(!open_folder_or_tell(nullptr, folder, QStringLiteral("警告")));
        QCOMPARE(p.asked().size(), 1);
        QVERIFY(p.asked().first().text.startsWith(QStringLiteral("无法自动打开文件夹，请手动打开。")));
        // The path is compared in the platform's own separators, the form in which the user would
        // look for it.
        QVERIFY2(p.asked().first().text.contains(QDir::toNativeSeparators(folder)), qPrintable(p.asked().first().text));
        QDir(folder).removeRecursively();
    }
};

VNK_WIDGET_TEST_MAIN(TestConfirm)
#include "tst_confirm.moc"
