// The update dialog driven as a user does: its states on opening and after each outcome, the
// manual check on its worker thread, ignoring a version, the switch, and the snapshot taken
// before the download page opens (the browser is a URL handler of the test). Each state is also
// drawn in each theme into build/ui-gallery/update-<state>-<theme>.png.
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextTable>
#include <QTextFrame>
#include <memory>
#include <QScrollBar>
#include <QtTest>

#include "../../../update/manifest_server.h"
#include "../../../update/update_test_util.h"
#include "base/clock.h"
#include "base/version.h"
#include "platform/runtime_paths.h"
#include "services/backup/data_guard.h"
#include "settings/app_settings.h"
#include "support/backup_fixture.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/settings/update_dialog.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/theme_manager.h"
#include "update/update_endpoints.h"
#include "update/update_prefs.h"
#include "update/update_watcher.h"

using update::UpdateInfo;

namespace {
// Expected texts are built from the version compiled in, so a version bump needs no edits here.
// Passing V as both the running and the latest version makes an up-to-date result.
const QString V = QString::fromUtf8(VERSION);
// The spaces on both sides of the dot are full-width ones. Labels are compared character for
// character, so ordinary spaces here would fail every state that uses it.
const QString SEP = QStringLiteral("　·　");
// The fixed clock that init() installs. Stored check times and the 今天 10:30 label are compared
// against it, so neither depends on when the tests run.
const QDateTime NOW(QDate(2026, 11, 9), QTime(10, 30));

// The test's browser: records what the dialog opens.
class Browser : public QObject {
    Q_OBJECT
public:
    // The handlers are registered for the whole process, by scheme and slot name. Only http and
    // https addresses are caught here.
    Browser()
    {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    // Gives the two schemes back, so a Browser made by one test does not receive what a later test
    // opens.
    ~Browser() override
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QStringList opened;
    // The dialog's note as it stood at the moment the address was opened. Reading the label after
    // the click could not tell whether the snapshot came before or after the opening.
    QString note_when_opened;
    std::function<QString()> note;
public slots:
    // Called by name through the meta-object system, which is why it has to be a slot that takes a
    // QUrl and matches the name given to setUrlHandler.
    void open(const QUrl& url)
    {
        opened << url.toString();
        // Calling an empty std::function throws, and tests that do not care about the order leave
        // it unset.
        if (note)
            note_when_opened = note();
    }
};

// A result whose version is above the running one, complete with notes, date and size. Pass an
// empty url for a manifest that gave no download address.
UpdateInfo newer(const QString& url = "https://dl.example.invalid/vnk-setup.exe")
{
    UpdateInfo info = info_of(V, "99.1.0", "- 单据可以批量打印\n- 修复统计错误", "2026-11-05", url);
    info.size = 12345678;
    return info;
}

// Reads the dynamic property "type", which tells the main button of the dialog from the secondary
// ones. A button without the property gives an empty string.
QString type_of(QPushButton* b) { return b->property("type").toString(); }
}  // namespace

// Qt Test runs init() and cleanup() around each data row, so every row starts with a new data
// folder, the fixed clock and no endpoint left from the row before. Tests may therefore change
// process-wide settings without restoring them.
class TestUpdateDialog : public QObject {
    Q_OBJECT

    QString home_;

    // A local manifest, named through the runtime override (a file path is a source too).
    void write_manifest(const QByteArray& body)
    {
        const QString path = vnk_test::make_temp_dir(QStringLiteral("manifest")) + "/update.json";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The bytes are flushed to disk when f goes out of scope on return, which is before the
        // caller starts a check.
        f.write(body);
        update::set_endpoint(path);
    }
    // The check button is disabled while a check runs and enabled again with its outcome, so it
    // marks the end. The macro keeps the event loop turning, which a result coming from the worker
    // thread needs. The 20 seconds leave room for the check's own 8-second limit.
    static void wait_for_check(UpdateDialog& d)
    {
        QTRY_VERIFY_WITH_TIMEOUT(d.check_button->isEnabled(), 20000);
    }

private slots:
    // Runs once, before the first dialog is made, because resources and fonts are shared by all
    // the tests.
    void initTestCase()
    {
        vnk_test::use_built_resources();
        font_manager::init_fonts();
    }
    void init()
    {
        home_ = vnk_test::fresh_data_folder();
        set_clock_for_tests(NOW);
    }
    // Runs after a failed test too, which is why the overrides are taken back here and not at the
    // end of each test: a QVERIFY that fails returns at once and would skip them.
    void cleanup()
    {
        update::set_endpoint();
        update::set_timeout_for_tests(0);
        qunsetenv("VNK_DOWNLOAD_PAGE");
        set_clock_for_tests({});
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    void opening_without_a_result_data()
    {
        QTest::addColumn<QString>("source");   // "", "online" or "local"
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("can_check");
        QTest::newRow("nothing configured") << "" << "手动更新" << false;
        // The scheme is in capitals on purpose. Since a file path is a source too, a
        // case-sensitive comparison would take this address for a path and show the local state.
        QTest::newRow("online, capital scheme") << "online" << "在线检查" << true;
        QTest::newRow("local manifest") << "local" << "读取本地更新清单" << true;
    }
    void opening_without_a_result()
    {
        QFETCH(QString, source);
        QFETCH(QString, state);
        QFETCH(bool, can_check);
        if (source == "online")
            update::set_endpoint("HTTPS://updates.example.invalid/vnk/update.json");
        else if (source == "local")
            write_manifest("{\"version\": \"1.0\"}");
        UpdateDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("软件更新"));
        QCOMPARE(d.state_label->text(), "当前版本：v" + V + SEP + state);
        QCOMPARE(d.check_button->isEnabled(), can_check);
        QCOMPARE(type_of(d.check_button), QStringLiteral("primary"));
        // isHidden() is asked because the dialog itself is not shown yet: isVisible() would be
        // false for every child and prove nothing.
        QVERIFY(d.download_button->isHidden() && d.skip_button->isHidden());
        // Having a source is not enough to start a check; opening the dialog leaves that to the
        // user.
        QVERIFY(!d.current_thread());
        QCOMPARE(d.last_check_label->text(), QStringLiteral("上次检查：从未检查"));
        // The long text is compared as a list of lines, so a failure names the first line that
        // differs.
        if (can_check)
            QCOMPARE(d.markdown(), QStringLiteral("点击「检查更新」查看是否有新版本。"));
        else
            QCOMPARE(d.markdown().split('\n'),
                     QStringList({"### 暂未配置在线检查", "", "当前版本没有接入更新服务器。升级方式：", "",
                                  "1. 向售后索取最新安装包（或到官网下载）；", "2. 关闭本软件，运行新安装包覆盖安装；",
                                  "3. 重新打开软件，版本号会显示在「关于」里。", "",
                                  "已录入的数据保存在本机数据目录，覆盖安装不会删除。"}));
    }

    // Opened with the result the background check found: shown at once, no second check.
    void opening_with_a_result_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("url");
        // The configured page is the fallback, used when the manifest's own address is missing or
        // has a scheme that is not opened.
        QTest::addColumn<QString>("page");   // the configured download page
        QTest::addColumn<QString>("skipped");
        QTest::addColumn<QString>("opens");  // "" : no download button
        QTest::addColumn<bool>("skip_shown");
        const QString setup = "https://dl.example.invalid/vnk-setup.exe";
        QTest::newRow("newer with an address") << "99.1.0" << setup << "" << "" << setup << true;
        // Skipping a version hides only the skip button; the download stays on offer.
        QTest::newRow("newer, already skipped") << "99.1.0" << setup << "" << "99.1.0" << setup << false;
        QTest::newRow("newer, the page instead") << "99.1.0" << "" << "https://example.invalid/vnk/" << ""
                                                 << "https://example.invalid/vnk/" << true;
        // With neither address nor page there is nothing to open, yet the version can still be
        // skipped.
        QTest::newRow("newer without any address") << "99.1.0" << "" << "" << "" << "" << true;
        // No page is set in this row, so refusing the file address leaves no download button at
        // all. The next row sets one, and the refused address gives way to it.
        QTest::newRow("a local file is never opened") << "99.1.0" << "file:///etc/hostname" << "" << "" << "" << true;
        QTest::newRow("another program's scheme") << "99.1.0" << "ms-settings:windowsupdate"
                                                  << "https://example.invalid/vnk/" << ""
                                                  << "https://example.invalid/vnk/" << true;
    }
    void opening_with_a_result()
    {
        QFETCH(QString, latest);
        QFETCH(QString, url);
        QFETCH(QString, page);
        QFETCH(QString, skipped);
        QFETCH(QString, opens);
        QFETCH(bool, skip_shown);
        // The page has to be in the environment before the dialog is made. cleanup() removes it,
        // so rows with an empty page find none.
        if (!page.isEmpty())
            qputenv("VNK_DOWNLOAD_PAGE", page.toUtf8());
        // Stored ahead of the dialog, as an earlier press of the skip button would have left it.
        // An empty string stands for no skipped version.
        update::set_skip_version(skipped);
        UpdateInfo info = newer(url);
        info.latest = latest;
        UpdateDialog d(nullptr, info);   // nothing configured to check, yet checking stays possible
        QVERIFY(!d.current_thread());
        QCOMPARE(d.state_label->text(), "当前版本：v" + V + "　→　新版本：v" + latest);
        QCOMPARE(d.markdown(), UpdateDialog::_update_markdown(info));
        QVERIFY(d.check_button->isEnabled());
        // The data folder is new and held no check time, so the value found here was recorded by
        // opening with a result.
        QCOMPARE(update::last_check_at(), double(NOW.toSecsSinceEpoch()));
        QCOMPARE(d.last_check_label->text(), QStringLiteral("上次检查：今天 10:30"));
        // The button is shown exactly when the row names an address it would open.
        QCOMPARE(!d.download_button->isHidden(), !opens.isEmpty());
        QCOMPARE(!d.skip_button->isHidden(), skip_shown);
        // Only one button is the primary one: the download when there is something to open,
        // otherwise the check.
        if (opens.isEmpty()) {
            QCOMPARE(type_of(d.check_button), QStringLiteral("primary"));
        } else {
            // The tooltip carries the address that was chosen, so the choice can be tested without
            // opening anything.
            QCOMPARE(d.download_button->toolTip(), opens);
            QCOMPARE(type_of(d.download_button), QStringLiteral("primary"));
            QCOMPARE(type_of(d.check_button), QStringLiteral("secondary"));
        }
    }

    void opening_up_to_date()
    {
        // Running and latest version are equal, so the result counts as a finished check with
        // nothing to install.
        UpdateDialog d(nullptr, info_of(V, V));
        QCOMPARE(d.state_label->text(), "当前版本：v" + V + SEP + "已是最新");
        QCOMPARE(d.markdown(), "### 已是最新版本\n\n当前 v" + V + " 已经是最新版本，没有需要更新的内容。");
        QVERIFY(d.download_button->isHidden() && d.skip_button->isHidden());
    }

    void release_notes_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("min_version");
        QTest::addColumn<QStringList>("lines");
        const QString how = "升级方式：关闭软件 → 运行下载的安装包覆盖安装 → 重新打开。已录入的数据不会丢失。";
        // Without date and size the line that holds them disappears together with the blank line
        // after it, leaving no gap under the heading.
        QTest::newRow("version only") << "" << qint64(0) << "" << ""
                                      << QStringList({"### 发现新版本 v2.0.28", "", "本次更新未提供说明。", "", "---", "", how});
        // 12345678 / 1048576 is about 11.77, shown as 11.8 MB. The units are 1024-based; dividing
        // by 1,000,000 would give 12.3.
        QTest::newRow("size only") << "" << qint64(12345678) << "" << ""
                                   << QStringList({"### 发现新版本 v2.0.28", "", "安装包大小：11.8 MB", "",
                                                   "本次更新未提供说明。", "", "---", "", how});
        // The minimum is 1.0 and the running version 2.0.27, so this user is not affected; the
        // remark is printed all the same.
        QTest::newRow("everything, minimum below the running version")
            << "2026-11-05" << qint64(1048576) << "- 新增\n- 修复" << "1.0"
            << QStringList({"### 发现新版本 v2.0.28", "", "发布日期：2026-11-05　·　安装包大小：1.0 MB", "",
                            "**本次更新内容**", "", "- 新增", "- 修复", "", "注意：低于 v1.0 的版本建议先升级到该版本。", "",
                            "---", "", how});
    }
    // Works on the static text builder alone, with fixed version numbers, so neither a dialog nor
    // the compiled-in version plays a part.
    void release_notes()
    {
        QFETCH(QString, published);
        QFETCH(qint64, size);
        QFETCH(QString, notes);
        QFETCH(QString, min_version);
        QFETCH(QStringList, lines);
        UpdateInfo info = info_of("2.0.27", "2.0.28", notes, published);
        info.size = size;
        info.min_version = min_version;
        QCOMPARE(UpdateDialog::_update_markdown(info).split('\n'), lines);
    }

    // Notes longer than what is shown: their first lines, an open code block closed, then one
    // line saying the rest is cut; notes within the bounds stay as they are.
    void shown_notes_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<int>("kept_lines");   // -1: the notes whole
        QTest::addColumn<QString>("closing");  // the fence closing an open block, if any
        QString table = "| 模块 | 变化 |\n|---|---|\n";
        // One arg() call replaces both %1 marks, so row 7 reads 第7项 and 修复了问题 7.
        for (int i = 1; i <= 2000; ++i)
            table += QStringLiteral("| 第%1项 | 修复了问题 %1 |\n").arg(i);
        // The table has 2,002 lines, counting its header and separator, and those two use up part
        // of the line limit.
        QTest::newRow("a 2,000-row table") << table << UpdateDialog::NOTES_SHOWN_LINES << "";
        QString exactly;
        for (int i = 0; i < UpdateDialog::NOTES_SHOWN_LINES; ++i)
            exactly += QStringLiteral("- 第%1项\n").arg(i);
        // The text ends with a newline, so splitting it gives one empty piece more than there are
        // lines. That piece must not count as a line too many.
        QTest::newRow("exactly as many lines as shown") << exactly << -1 << "";
        QTest::newRow("short notes") << "- 新增\n- 修复" << -1 << "";
        // A single line can exceed the character limit by itself. It is then cut in the middle and
        // still reported as one line.
        QTest::newRow("one line of a megabyte") << QString(1 << 20, QLatin1Char('x')) << 1 << "";
        QString fenced = "```\n";
        for (int i = 0; i < 500; ++i)
            fenced += QStringLiteral("line %1\n").arg(i);
        // The cut falls between the opening fence and its end. Left open, the block would swallow
        // the closing remark and everything after the notes.
        QTest::newRow("inside a code block") << fenced << UpdateDialog::NOTES_SHOWN_LINES << "```";
        // A block opened with tildes is not closed by backticks, so the added fence has to be of
        // the kind that opened it.
        QTest::newRow("inside a tilde block") << QString(fenced).replace("```", "~~~") << UpdateDialog::NOTES_SHOWN_LINES
                                              << "~~~";
        QString long_lines;
        for (int i = 0; i < 100; ++i)
            long_lines += QString(400, QChar(0x4E2D)) + QLatin1Char('\n');
        // Each line takes 400 characters and a newline, 401 in all, and the integer division
        // counts the whole lines that fit. The row holds only while that count is below both 100
        // and NOTES_SHOWN_LINES, or another limit would decide.
        QTest::newRow("long lines, cut by characters")
            << long_lines << int(UpdateDialog::NOTES_SHOWN_CHARS / 401) << "";
    }
    // Takes the shortened text apart from its end: the remark, the blank line, the closing fence
    // if one was needed, and then what was kept of the notes.
    void shown_notes()
    {
        QFETCH(QString, notes);
        QFETCH(int, kept_lines);
        QFETCH(QString, closing);
        const QString shown = UpdateDialog::_shown_notes(notes);
        // For notes within the bounds the text must come back identical, trailing newline
        // included.
        if (kept_lines < 0) {
            QCOMPARE(shown, notes);
            return;
        }
        QStringList lines = shown.split('\n');
        QCOMPARE(lines.takeLast(), QStringLiteral("（更新说明较长，这里只显示前 %1 行，其余内容略去，请到下载页查看完整说明。）").arg(kept_lines));
        QCOMPARE(lines.takeLast(), QString());   // the note stands apart: a table or list ends before it
        if (!closing.isEmpty())
            QCOMPARE(lines.takeLast(), closing);
        QCOMPARE(lines.size(), kept_lines);
        // What is left has to be a prefix of the original: lines are dropped from the end, never
        // reworded. This also holds for a line cut in the middle.
        QVERIFY(notes.startsWith(lines.join('\n')));
        // The 200 characters of slack cover what is added after the cut: the fence, the blank line
        // and the remark.
        QVERIFY(shown.size() <= UpdateDialog::NOTES_SHOWN_CHARS + 200);
    }

    // Notes of a 2,000-row table, through the badge (the dialog opened with the automatic
    // check's result) and through the dialog's own check: the dialog opens at once with a short
    // note, the notes are laid out on a worker and shown when ready, cut after their first
    // lines, and still load nothing they name.
    void long_notes_laid_out_off_the_window_data()
    {
        QTest::addColumn<bool>("badge");
        QTest::newRow("opened from the badge") << true;
        QTest::newRow("the dialog's own check") << false;
    }
    void long_notes_laid_out_off_the_window()
    {
        QFETCH(bool, badge);
        // The picture comes first so that it lies within the lines that are kept; further down,
        // the cut would remove it and the loading test below would prove nothing.
        QString table = "![图](file:///etc/hostname)\n\n| 模块 | 变化 |\n|---|---|\n";
        for (int i = 1; i <= 2000; ++i)
            table += QStringLiteral("| 第%1项 | 修复了问题 %1 |\n").arg(i);
        UpdateInfo info = newer();
        info.notes = table;
        std::unique_ptr<UpdateDialog> d;
        if (badge) {
            d = std::make_unique<UpdateDialog>(nullptr, info);
            // Nothing is laid out while the dialog is made: it opens at once.
            QVERIFY(d->content_pending());
            // A placeholder stands in the viewer until the layout is ready.
            QCOMPARE(d->viewer->toPlainText(), QStringLiteral("正在显示更新说明…"));
            d->show();
        } else {
            // The JSON is built by Qt because the table is full of newlines, which have to be
            // escaped inside a JSON string.
            write_manifest(QJsonDocument(QJsonObject{{"version", "99.1.0"}, {"notes", table},
                                                     {"download_url", "https://dl.example.invalid/x.exe"}})
                               .toJson());
            d = std::make_unique<UpdateDialog>();
            d->show();
            d->check();
            // This wait ends with the check, not with the layout of the notes, which has its own
            // wait below.
            wait_for_check(*d);
        }
        // Guards the next line, which dereferences the result.
        QVERIFY(d->info());
        // markdown() gives the complete text as soon as the result is known, whether or not the
        // viewer has caught up with it.
        QCOMPARE(d->markdown(), UpdateDialog::_update_markdown(*d->info()));
        QTRY_VERIFY(!d->content_pending());
        const QString shown = d->viewer->toPlainText();
        QVERIFY(shown.contains(QStringLiteral("第1项")));
        // The picture, the blank line, the header and the separator take four lines, so row n
        // stands on line n + 4. With a limit of 100, the last row shown would be 96.
        QVERIFY(shown.contains(QStringLiteral("第%1项").arg(UpdateDialog::NOTES_SHOWN_LINES - 4)));
        QVERIFY(!shown.contains(QStringLiteral("第2000项")));
        QVERIFY(shown.contains(QStringLiteral("其余内容略去")));
        // The upgrade advice follows the notes in the text, so finding it shows that only the
        // notes were cut.
        QVERIFY(shown.contains(QStringLiteral("升级方式")));
        // Counted in the laid-out document, because plain text would look much the same if the
        // table had not been recognised. The header counts as a row; the separator line does not.
        int table_rows = 0;
        for (QTextFrame* f : d->viewer->document()->rootFrame()->childFrames())
            if (auto* t = qobject_cast<QTextTable*>(f))
                table_rows += t->rows();
        QVERIFY(table_rows > 0 && table_rows <= UpdateDialog::NOTES_SHOWN_LINES);
        // If the file had been read, the resource would hold an image or at least its bytes, so
        // both are tested for being empty.
        const QVariant image = d->viewer->document()->resource(QTextDocument::ImageResource, QUrl("file:///etc/hostname"));
        QVERIFY(image.value<QImage>().isNull() && image.toByteArray().isEmpty());
        // Laid out for the viewer's width: nothing sticks out.
        QVERIFY(d->viewer->document()->size().width() <= d->viewer->viewport()->width() + 1);
        // Closed while the next notes are laid out: nothing is left behind.
        d->check();
        // The destruction is itself the test: a QThread destroyed while it still runs aborts the
        // process.
        d.reset();
    }

    void notes_from_outside_stay_text()
    {
        UpdateInfo info = newer();
        info.notes = "<a href=\"file:///etc/passwd\">点我</a> <img src=\"file:///etc/hostname\"> [链接](file:///etc/passwd)";
        UpdateDialog d(nullptr, info);
        // Both settings are needed: openLinks off stops the browser from following a link itself,
        // and openExternalLinks off stops it from handing one to the desktop.
        QVERIFY(!d.viewer->openLinks() && !d.viewer->openExternalLinks());
        // Short notes are in the viewer as soon as the constructor returns, so there is no layout
        // to wait for here.
        QVERIFY(d.viewer->toPlainText().contains("<a href="));   // raw HTML shown as typed, never run
        const QVariant image = d.viewer->document()->resource(QTextDocument::ImageResource, QUrl("file:///etc/hostname"));
        QVERIFY(image.value<QImage>().isNull() && image.toByteArray().isEmpty());
    }

    void manual_check()
    {
        write_manifest("{\"version\": \"99.2.0\", \"notes\": \"大更新\", "
                       "\"download_url\": \"https://dl.example.invalid/x.exe\"}");
        UpdateDialog d;
        d.show();
        QTest::mouseClick(d.check_button, Qt::LeftButton);
        QVERIFY(d.current_thread());
        // Reading a local file may be over before the click returns, so the state in between is
        // tested only if it is still there. No events are processed inside this block, so a queued
        // result cannot change the texts halfway.
        if (!d.check_button->isEnabled()) {   // still running: the checking state
            QCOMPARE(d.check_button->text(), QStringLiteral("检查中…"));
            QCOMPARE(d.markdown(), QStringLiteral("正在检查更新，请稍候…（最多 8 秒）"));
        }
        wait_for_check(d);
        QCOMPARE(d.check_button->text(), QStringLiteral("检查更新"));
        QCOMPARE(d.state_label->text(), "当前版本：v" + V + "　→　新版本：v99.2.0");
        QVERIFY(d.markdown().contains("大更新"));
        QVERIFY(!d.download_button->isHidden());
        // A check that succeeds records its time, here the fixed clock.
        QCOMPARE(update::last_check_at(), double(NOW.toSecsSinceEpoch()));
    }

    void failed_check_keeps_the_earlier_result()
    {
        Browser browser;
        write_manifest("<html>not a manifest</html>");
        // Pressing download takes a snapshot before opening the address, so there has to be data
        // to back up.
        vnk_test::fill_store(home_, home_ + "/backups");
        UpdateDialog d(nullptr, newer());
        d.show();
        // Opening with a result has just recorded the time. This distinct value replaces it, so
        // that a failed check that wrote the clock again would be noticed.
        update::set_last_check_at(1000);
        QTest::mouseClick(d.check_button, Qt::LeftButton);
        wait_for_check(d);
        QCOMPARE(d.state_label->text(), "当前版本：v" + V + SEP + "检查失败");
        QCOMPARE(d.markdown(), QStringLiteral("### 检查失败\n\n更新清单格式不对，请向售后索取新的清单文件\n\n"
                                              "可以稍后重试，或直接向售后索取最新安装包。"));
        QCOMPARE(update::last_check_at(), 1000.0);   // a failure records nothing
        // The text reports the failure, but the buttons still belong to the version found earlier,
        // and the click below opens that version's address.
        QVERIFY(!d.download_button->isHidden() && !d.skip_button->isHidden());
        QTest::mouseClick(d.download_button, Qt::LeftButton);
        QCOMPARE(browser.opened, QStringList({"https://dl.example.invalid/vnk-setup.exe"}));
    }

    void a_second_press_during_a_check_does_nothing()
    {
        ManifestServer server;
        QVERIFY(server.running());
        update::set_endpoint(server.url("/silent"));
        // Made on the heap so that the test decides when it is destroyed and can look at the
        // thread afterwards.
        auto* d = new UpdateDialog;
        d->show();
        d->check();
        // A QPointer turns null when its object is destroyed. The last line of this test relies on
        // that.
        QPointer<update::UpdateCheckThread> first = d->current_thread();
        QVERIFY(first && first->isRunning());
        QVERIFY(!d->check_button->isEnabled());
        // Calls check() directly, because a disabled button would swallow a click and the method's
        // own guard would go untested.
        d->check();
        QCOMPARE(d->current_thread(), first.data());
        // Closing the window waits a little for the check, then closes all the same.
        QVERIFY(d->close());
        QVERIFY(d->isHidden());
        delete d;   // the check is interrupted and has ended: a running thread is never destroyed
        // The thread object has to be gone when delete returns; no event loop runs in between that
        // could still remove it.
        QVERIFY(!first);
    }

    // Every way of closing the window asks a hanging check to stop at once: the window is gone
    // without waiting on it, and the check ends long before its own 8-second time-out.
    void closing_interrupts_a_hanging_check_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("the window's close control") << "close";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("关闭") << "button";
    }
    void closing_interrupts_a_hanging_check()
    {
        QFETCH(QString, road);
        ManifestServer server;
        QVERIFY(server.running());
        update::set_endpoint(server.url("/silent"));
        UpdateDialog d;
        d.show();
        // The window has to be on screen before the key press and the mouse click are sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.check();
        QPointer<update::UpdateCheckThread> thread = d.current_thread();
        QVERIFY(thread && thread->isRunning());
        if (road == "close")
            QVERIFY(d.close());
        else if (road == "esc")
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            QTest::mouseClick(d.close_button, Qt::LeftButton);
        QVERIFY(d.isHidden());
        // By the time the close returns the check was asked to stop (it may have ended already):
        // the close never sat waiting on a check left to run into its own time-out.
        QVERIFY(!thread || thread->isFinished() || thread->isInterruptionRequested());
        // Two seconds are well under the check's 8-second limit, so running into that limit cannot
        // pass for an interruption. A null pointer means the thread has ended and been deleted
        // already.
        QTRY_VERIFY_WITH_TIMEOUT(!thread || thread->isFinished(), 2000);
    }

    // What a failed check says is the program's own Chinese sentence, shown as plain text: a
    // server's markup (a link, a picture) shows as nothing clickable and loads nothing, and a
    // server dripping a byte at a time is given up within the check's one time-out.
    void failure_texts_are_plain_chinese_data()
    {
        QTest::addColumn<QString>("path");
        // 0 keeps the normal time-out, the same value cleanup() uses to take an override back.
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<QString>("message");
        QTest::newRow("reason phrase with markup") << "/html-reason" << 0 << "连不上更新服务器：服务器返回了错误（状态码 404）";
        // A byte every 0.2 s means that no single wait reaches 0.6 s, so a limit on idle time
        // would never strike. Only a limit on the whole check ends this one, and 600 ms appears in
        // the message as 0.6 秒.
        QTest::newRow("a byte every 0.2 s") << "/drip" << 600 << "连不上更新服务器：等待超时（0.6 秒内没有完成）";
    }
    void failure_texts_are_plain_chinese()
    {
        QFETCH(QString, path);
        QFETCH(int, timeout_ms);
        QFETCH(QString, message);
        ManifestServer server;
        QVERIFY(server.running());
        update::set_endpoint(server.url(path));
        update::set_timeout_for_tests(timeout_ms);
        UpdateDialog d;
        d.show();
        d.check();
        // Waits only 4 seconds, where wait_for_check() allows 20: a check that ignored the
        // shortened time-out and ran for its usual 8 seconds must fail here.
        QTRY_VERIFY_WITH_TIMEOUT(d.check_button->isEnabled(), 4000);
        update::set_timeout_for_tests(0);
        QCOMPARE(d.state_label->text(), "当前版本：v" + V + SEP + "检查失败");
        // The plain text has one line per block, and the heading's ### marks are gone because the
        // failure text is laid out as Markdown. That is why the message in its middle needs
        // protecting.
        QCOMPARE(d.viewer->toPlainText().split('\n'),
                 QStringList({"检查失败", message, "可以稍后重试，或直接向售后索取最新安装包。"}));
        // Goes through every fragment, since the plain text alone cannot show that a piece of it
        // is clickable.
        for (QTextBlock b = d.viewer->document()->begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f) {
                QVERIFY(!f.fragment().charFormat().isAnchor());
                QVERIFY(!f.fragment().charFormat().isImageFormat());
            }
    }

    // A failure that quotes what the manifest wrote (a version that is no version, written as
    // a link and a picture) shows those characters as they are: no link, no picture, no loading.
    void failure_quoting_the_manifest_stays_text()
    {
        // Contains a link, a picture and bold marks, each of which would vanish or change if the
        // message were read as Markdown.
        const QString version = "[下载](http://example.invalid/x) ![图](http://example.invalid/p.png) **新**";
        write_manifest(QJsonDocument(QJsonObject{{"version", version}}).toJson());
        UpdateDialog d;
        d.show();
        d.check();
        wait_for_check(d);
        QCOMPARE(d.state_label->text(), "当前版本：v" + V + SEP + "检查失败");
        // The quoted version has to appear with every bracket and star in place.
        QCOMPARE(d.viewer->toPlainText().split('\n'),
                 QStringList({"检查失败", "版本号无法识别：'" + version + "'", "可以稍后重试，或直接向售后索取最新安装包。"}));
        for (QTextBlock b = d.viewer->document()->begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f) {
                QVERIFY(!f.fragment().charFormat().isAnchor());
                QVERIFY(!f.fragment().charFormat().isImageFormat());
                if (b.text().startsWith("版本号无法识别"))   // "**新**" stays two stars each side, not bold
                    QVERIFY(f.fragment().charFormat().fontWeight() <= QFont::Normal);
            }
    }

    // Versions, date and minimum from a manifest are shown as written; only the notes are
    // Markdown.
    void manifest_texts_beside_the_notes_stay_text()
    {
        UpdateInfo info = newer();
        // Markdown and HTML together, because escaping one of them would not neutralise the other.
        info.latest = "99.1.0 [下载](http://127.0.0.1/x) <b>x</b>";
        // The bare www address has no markup at all, yet Markdown with automatic links would make
        // it clickable.
        info.published = "www.example.com ![图](http://127.0.0.1/p.png)";
        info.min_version = "1.0 **粗**";
        info.notes = "**本版**";
        UpdateDialog d(nullptr, info);
        const QString shown = d.viewer->toPlainText();
        QVERIFY(shown.contains("发现新版本 v99.1.0 [下载](http://127.0.0.1/x) <b>x</b>"));
        QVERIFY(shown.contains("发布日期：www.example.com ![图](http://127.0.0.1/p.png)"));
        QVERIFY(shown.contains("注意：低于 v1.0 **粗** 的版本"));
        QVERIFY(shown.contains("本版") && !shown.contains("**本版**"));   // the notes are Markdown
        for (QTextBlock b = d.viewer->document()->begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f) {
                QVERIFY(!f.fragment().charFormat().isAnchor());
                QVERIFY(!f.fragment().charFormat().isImageFormat());
            }
        // The label shows the latest version as well. With QLabel's default automatic format, the
        // <b> in it could be taken for rich text.
        QCOMPARE(d.state_label->textFormat(), Qt::PlainText);
    }

    void ignoring_a_version()
    {
        {
            UpdateDialog d(nullptr, newer());
            QTest::mouseClick(d.skip_button, Qt::LeftButton);
            // Skipping also closes the dialog, with Accepted as its result.
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(update::skip_version(), QStringLiteral("99.1.0"));
        }
        UpdateDialog again(nullptr, newer());
        // The skipped version is read from the settings by a new dialog, so the choice outlives
        // the one it was made in.
        QVERIFY(again.skip_button->isHidden());
        // A later version shows again.
        UpdateInfo later = newer();
        // What is stored is one version and not a general refusal: 99.1.0 was skipped, 99.2.0 is
        // offered as usual.
        later.latest = "99.2.0";
        UpdateDialog later_dialog(nullptr, later);
        QVERIFY(!later_dialog.skip_button->isHidden());
    }

    void the_switch_is_stored_at_once()
    {
        UpdateDialog d;
        d.show();
        // In a new data folder the automatic check is on until the user turns it off.
        QVERIFY(d.auto_check_box->isChecked());
        QTest::mouseClick(d.auto_check_box, Qt::LeftButton);
        // Read while the dialog is still open: the change does not wait for it to be closed.
        QVERIFY(!update::auto_check_enabled());
        UpdateDialog next;
        QVERIFY(!next.auto_check_box->isChecked());
    }

    void download_takes_a_snapshot_first()
    {
        Browser browser;
        vnk_test::fill_store(home_, home_ + "/backups");
        UpdateDialog d(nullptr, newer());
        // Called from inside Browser::open(), so it catches the label before the click handler has
        // returned.
        browser.note = [&] { return d.note_label->text(); };
        QTest::mouseClick(d.download_button, Qt::LeftButton);
        QCOMPARE(browser.opened, QStringList({"https://dl.example.invalid/vnk-setup.exe"}));
        QVERIFY(browser.note_when_opened.startsWith("✓ 已自动做升级前备份：" + home_ + "/backups/"));
        // What follows the fixed prefix is the snapshot's full path, used below to find the folder
        // and to compare it with the marker.
        const QString snap = browser.note_when_opened.mid(QStringLiteral("✓ 已自动做升级前备份：").size());
        QVERIFY(QFileInfo(snap).isDir());
        // The marker ties the snapshot to the version it was taken for, so it has to name the same
        // folder as the note on screen.
        QFile marker(update::marker_path());
        QVERIFY(marker.open(QIODevice::ReadOnly));
        const QJsonObject m = QJsonDocument::fromJson(marker.readAll()).object();
        QCOMPARE(m.value("target_version").toString(), QStringLiteral("99.1.0"));
        QCOMPARE(m.value("backup").toString(), snap);
        QCOMPARE(d.result(), 0);   // the dialog stays open
    }

    void failed_snapshot_still_opens_the_page()
    {
        Browser browser;
        vnk_test::fill_store(home_, home_ + "/backups");
        // A plain file takes the name of the backup folder, so no folder can be created there and
        // the snapshot has to fail.
        QFile blocker(home_ + "/backups");
        QVERIFY(blocker.open(QIODevice::WriteOnly));   // a file where the snapshots go
        blocker.close();
        // Announces the warning that the failed backup logs.
        vnk_test::ExpectedWarnings expected({"备份失败"});
        UpdateDialog d(nullptr, newer());
        QTest::mouseClick(d.download_button, Qt::LeftButton);
        QCOMPARE(d.note_label->text(),
                 QStringLiteral("⚠ 升级前自动备份没有成功（数据库可能正被占用），建议先在「设置 → 备份和恢复」手动做一次。"));
        // The failed snapshot leads to a warning in the dialog but does not keep the user from the
        // download.
        QCOMPARE(browser.opened.size(), 1);
    }

    void no_download_address()
    {
        Browser browser;
        ScriptedPrompt prompt;
        // The answer is queued before the click, because the message comes up while the click is
        // being handled.
        prompt.answer(QVariant());
        UpdateDialog d(nullptr, info_of(V, V));   // up to date, nothing configured
        // With nothing to download the button is hidden and takes no mouse clicks, so its click()
        // slot is invoked directly to reach the branch without an address.
        QMetaObject::invokeMethod(d.download_button, "click");
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, QStringLiteral("提示"));
        QCOMPARE(prompt.asked().first().text, QStringLiteral("还没有配置下载地址，请联系售后获取最新安装包。"));
        QVERIFY(browser.opened.isEmpty());
        // The address is looked for before the snapshot is taken: without one, no marker is left
        // behind.
        QVERIFY(!QFileInfo::exists(update::marker_path()));   // no snapshot either
    }

    void gallery_data() { vnk_test::theme_rows(); }
    void gallery()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        // Three days before the fixed clock, 6 November at 10:30, so the pictures of dialogs
        // opened without a result show an earlier check.
        update::set_last_check_at(double(NOW.addSecs(-3 * 86400).toSecsSinceEpoch()));
        // Shows the dialog, saves its picture and fails if a text does not fit its widget. The
        // state is part of the file name, so each call needs its own.
        auto look_at = [&](UpdateDialog& d, const QString& state) {
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(vnk_test::save_gallery(&d, "update-" + state + "-" + theme));
            const QStringList cut = vnk_test::cut_off_texts(&d);
            QVERIFY2(cut.isEmpty(), qPrintable(state + ": " + cut.join(" | ")));
            d.hide();
        };
        {
            UpdateDialog manual;
            look_at(manual, "manual");
        }
        {
            update::set_endpoint("https://updates.example.invalid/vnk/update.json");
            UpdateDialog online;
            look_at(online, "online");
            // Cleared again so that the address serves this one picture only.
            update::set_endpoint();
        }
        {
            UpdateInfo info = newer();
            // A minimum version adds the remark about older versions, so the picture includes that
            // line too.
            info.min_version = "2.0.0";
            UpdateDialog found(nullptr, info);
            look_at(found, "newer");
        }
        {
            UpdateDialog latest(nullptr, info_of(V, V));
            look_at(latest, "latest");
        }
        {
            // Notes of a long table: their first lines, and the line that says the rest is cut.
            UpdateInfo info = newer();
            info.notes = "| 模块 | 变化 |\n|---|---|\n";
            for (int i = 1; i <= 2000; ++i)
                info.notes += QStringLiteral("| 第%1项 | 修复了问题 %1 |\n").arg(i);
            UpdateDialog long_notes(nullptr, info);
            long_notes.show();
            // Without this wait the picture could show the placeholder instead of the table.
            QTRY_VERIFY(!long_notes.content_pending());
            // Scrolls to the end, where the remark about the cut stands; the top would show only
            // table rows.
            long_notes.viewer->verticalScrollBar()->setValue(long_notes.viewer->verticalScrollBar()->maximum());
            look_at(long_notes, "long-notes");
        }
        {
            // Valid JSON without a version, which makes the check fail while the file itself can
            // be read.
            write_manifest("{}");
            UpdateDialog failed;
            failed.check();
            wait_for_check(failed);
            look_at(failed, "failed");
        }
    }
};

// Supplies the program's main(). The .moc file is included after it because the Q_OBJECT classes
// are defined in this source file and not in a header.
VNK_WIDGET_TEST_MAIN(TestUpdateDialog)
#include "tst_update_dialog.moc"
