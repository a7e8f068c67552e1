// The system settings dialog over a real data folder and a private per-user store: the font rows
// against what the font probe found, the auto-open switch as stored by the native store, and the
// log group (size line, clean-up with its question, opening the folder).
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <cerrno>
#include <memory>

#include "platform/file_layer.h"
#include "settings/app_settings.h"
#include "settings/log_manager.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/settings/system_settings_dialog.h"
#include "ui/shell/shell_services.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme_manager.h"

namespace fm = font_manager;

namespace {

// The file is closed when the function returns, so its full size is on disk before a dialog counts
// it. A failed QVERIFY leaves only this function, not the test that called it.
void write_file(const QString& path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

// Pretends the font probe found Source Han Sans installed, or nothing at all (no font file).
void probe_fonts(bool siyuan_installed)
{
    if (siyuan_installed)
        vnk_test::use_built_resources();
    else
        vnk_test::set_resource_root(vnk_test::make_temp_dir(QStringLiteral("nofonts")));
    // The list stands for the font families the system has; it is put in place before init_fonts()
    // so that the probe works from it.
    fm::detail::reset_for_tests(siyuan_installed ? QStringList{QStringLiteral("Noto Sans SC")} : QStringList{});
    fm::init_fonts();
}

}  // namespace

// Every test builds its own dialog on the state init() prepares: a new data folder, a font probe
// that finds the font, and cleared per-user choices. The scripted prompt answers and records the
// boxes the dialog raises, and the recorder of opened paths stands in for the file manager. What a
// test stores, probes or queues must be in place before the dialog or the click that uses it.
class TestSystemSettingsDialog : public QObject {
    Q_OBJECT
    vnk_test::OpenedPaths opened;
    // Only a path: init() does not create the folder, so tests that need log files make it first,
    // and open_log_folder() relies on it being absent.
    QString logs;
    std::unique_ptr<ScriptedPrompt> prompt;

    // Joins title and text of the latest box with a bar, so one comparison covers both; empty when
    // no box came up.
    QString last_box() const
    {
        return prompt->asked().isEmpty() ? QString()
                                         : prompt->asked().last().title + QLatin1Char('|') + prompt->asked().last().text;
    }

private slots:
    void init()
    {
        logs = vnk_test::make_data_folder() + QStringLiteral("/logs");
        probe_fonts(true);   // before the stored choice is cleared: a first probe stores one
        // An invalid QVariant stands for "nothing stored"; opens_without_writing() later checks
        // that this key and the font key are still in that state.
        vnk_test::set_user_setting(KEY_OPEN_FOLDER_AFTER_GENERATE, QVariant());
        vnk_test::set_user_setting(fm::KEY_FONT, QVariant());
        prompt = std::make_unique<ScriptedPrompt>();
        // The recorder lives as long as the test object, so paths opened by an earlier test would
        // otherwise still be counted.
        opened.paths.clear();
    }
    // Runs after every test and data row. The fault hook is set for the whole process, so it has
    // to be taken off here, or the failures one test scripted would hit the file operations of the
    // next.
    void cleanup()
    {
        QCOMPARE(prompt->unexpected, 0);
        prompt.reset();
        set_file_fault_hook({});
    }

    // Opening and closing writes nothing and announces nothing; the texts name this platform's
    // things.
    void opens_without_writing()
    {
        SystemSettingsDialog d;
        QSignalSpy fonts(&d, &SystemSettingsDialog::font_changed);
        QCOMPARE(d.windowTitle(), QStringLiteral("系统设置"));
        QCOMPARE(d.minimumWidth(), 620);
        QCOMPARE(d.row_keys(), QStringList({fm::FONT_SYSTEM, fm::FONT_SIYUAN}));
        QCOMPARE(d.rows()[fm::FONT_SYSTEM].radio->text(), QStringLiteral("跟随系统"));
        QCOMPARE(d.rows()[fm::FONT_SYSTEM].status->text(), QStringLiteral("系统自带"));
        QVERIFY(d.rows()[fm::FONT_SYSTEM].radio->isChecked());
        QCOMPARE(d.rows()[fm::FONT_SIYUAN].radio->text(), QStringLiteral("思源黑体"));
        QCOMPARE(d.rows()[fm::FONT_SIYUAN].hint->text(), QStringLiteral("随软件提供，字形端正，金额数字清晰"));
        // Nothing is stored at this point, so a missing entry means the switch is on.
        QVERIFY(d.auto_open_check->isChecked());
        QCOMPARE(d._close_btn->minimumHeight(), 36);
        QCOMPARE(d._close_btn->minimumWidth(), 100);
#ifndef Q_OS_WIN
        for (QLabel* l : d.findChildren<QLabel*>()) {
            QVERIFY2(!l->text().contains(QStringLiteral("Windows")), qPrintable(l->text()));
            QVERIFY2(!l->text().contains(QStringLiteral("资源管理器")), qPrintable(l->text()));
        }
        QVERIFY(vnk_test::label_with_text(&d, QStringLiteral("关闭后生成完成只在状态栏提示，不弹文件管理器，适合连续开单。")));
#endif
        QTest::mouseClick(d._close_btn, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(fonts.count(), 0);
        // The dialog has shown a ticked switch and a marked font, but these defaults must not be
        // written back just because it was closed.
        QVERIFY(!vnk_test::user_setting(KEY_OPEN_FOLDER_AFTER_GENERATE).isValid());
        QVERIFY(!vnk_test::user_setting(fm::KEY_FONT).isValid());
    }

    // The stored value may be text or a real flag. Blanks and letter case do not matter, so "
    // False " reads as off, and empty text is off too, although a missing entry is on.
    void auto_open_reading_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("text False with blanks") << QVariant(" False ") << false;
        QTest::newRow("text 0") << QVariant("0") << false;
        QTest::newRow("empty text") << QVariant("") << false;
        QTest::newRow("text true") << QVariant("true") << true;
        QTest::newRow("text 1") << QVariant("1") << true;
        QTest::newRow("text yes") << QVariant("yes") << true;
        QTest::newRow("flag off") << QVariant(false) << false;
    }
    void auto_open_reading()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, ticked);
        vnk_test::set_user_setting(KEY_OPEN_FOLDER_AFTER_GENERATE, stored);
        SystemSettingsDialog d;
        QCOMPARE(d.auto_open_check->isChecked(), ticked);
    }

    // Each click stores the switch at once, where the contract page reads it.
    void auto_open_writes_each_change()
    {
        // Each read passes the opposite of the expected state as its fallback, true where false is
        // expected and false where true is expected, so an entry that was never written cannot
        // pass.
        SystemSettingsDialog d;
        QTest::mouseClick(d.auto_open_check, Qt::LeftButton);
        QCOMPARE(auto_open_flag(native_settings()->value(KEY_OPEN_FOLDER_AFTER_GENERATE, true)), false);
        QTest::mouseClick(d.auto_open_check, Qt::LeftButton);
        QCOMPARE(auto_open_flag(native_settings()->value(KEY_OPEN_FOLDER_AFTER_GENERATE, false)), true);
    }

    // Picking the other font saves it and announces it once; the button losing its mark says
    // nothing. Without the font, its row is disabled and a stored choice of it shows as the system.
    void font_choice_data()
    {
        // "stored" is the key in the per-user store, with empty text for none, and "marked" is the
        // row that must be ticked when the dialog opens. The two differ in the last row, where
        // siyuan is stored but system is shown.
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("marked");
        QTest::newRow("installed, none stored") << true << "" << "系统已安装" << "system";
        QTest::newRow("installed, chosen") << true << "siyuan" << "系统已安装" << "siyuan";
        QTest::newRow("missing, chosen before") << false << "siyuan" << "不可用" << "system";
    }
    void font_choice()
    {
        QFETCH(bool, installed);
        QFETCH(QString, stored);
        QFETCH(QString, status);
        QFETCH(QString, marked);
        // Replaces the probe made in init(). It comes before the choice is stored for the reason
        // given there: probing may itself store one.
        probe_fonts(installed);
        vnk_test::set_user_setting(fm::KEY_FONT, stored.isEmpty() ? QVariant() : QVariant(stored));

        SystemSettingsDialog d;
        QSignalSpy fonts(&d, &SystemSettingsDialog::font_changed);
        const auto& siyuan = d.rows()[fm::FONT_SIYUAN];
        const auto& system = d.rows()[fm::FONT_SYSTEM];
        QCOMPARE(siyuan.status->text(), status);
        QCOMPARE(siyuan.radio->isEnabled(), installed);
        QCOMPARE(d.rows()[marked].radio->isChecked(), true);
        QCOMPARE(fonts.count(), 0);

        const QString other = marked == fm::FONT_SYSTEM ? fm::FONT_SIYUAN : fm::FONT_SYSTEM;
        // Stands for the result of an earlier clean-up; picking a font has to clear it, which the
        // last check confirms.
        d.tip_label->setText(QStringLiteral("已清理 1 个日志文件，释放 10 B。"));
        QTest::mouseClick(d.rows()[other].radio, Qt::LeftButton);
        // Here the other row is the disabled one, so the click must change nothing: no signal, the
        // system row still ticked, and "siyuan" still in the store although the dialog shows the
        // system font.
        if (!installed && other == fm::FONT_SIYUAN) {
            QCOMPARE(fonts.count(), 0);
            QVERIFY(system.radio->isChecked());
            QCOMPARE(vnk_test::user_setting(fm::KEY_FONT).toString(), stored);
            return;
        }
        QCOMPARE(fonts.count(), 1);
        QCOMPARE(fonts.first().first().toString(), other);
        QCOMPARE(fm::load_choice(), other);
        QVERIFY(d.rows()[other].radio->isChecked());
        QVERIFY(!d.rows()[marked].radio->isChecked());
        QCOMPARE(d.tip_label->text(), QString());
    }

    // The size line, the clean-up with its question and its outcome in the tip line.
    void clear_logs_data()
    {
        // Sizes are counted in units of 1024: 1000 and 536 bytes make 1536, shown as 1.5 KB, while
        // 100 bytes stay plain bytes without a decimal.
        QTest::addColumn<QList<qint64>>("sizes");   // log files to make; empty: no log folder
        QTest::addColumn<bool>("held");             // the first file is held open by the program
        QTest::addColumn<QVariant>("answer");       // to the question; invalid: none asked
        QTest::addColumn<bool>("removal_fails");
        QTest::addColumn<QString>("line_before");
        QTest::addColumn<QString>("line_after");
        QTest::addColumn<QString>("tip");

        QTest::newRow("no log folder") << QList<qint64>() << false << QVariant() << false << "当前占用：0 B（0 个文件）"
                                       << "当前占用：0 B（0 个文件）" << "";
        QTest::newRow("two files, cleared") << QList<qint64>{1000, 536} << false << QVariant(true) << false
                                            << "当前占用：1.5 KB（2 个文件）" << "当前占用：0 B（0 个文件）"
                                            << "已清理 2 个日志文件，释放 1.5 KB。";
        // The held file is emptied but not removed. The tip therefore counts 2 files and 2.0 KB,
        // while the size line still finds 1 file of 0 B.
        QTest::newRow("one held open") << QList<qint64>{1024, 1024} << true << QVariant(true) << false
                                       << "当前占用：2.0 KB（2 个文件）" << "当前占用：0 B（1 个文件）"
                                       << "已清理 2 个日志文件，释放 2.0 KB。";
        QTest::newRow("question declined") << QList<qint64>{1000, 536} << false << QVariant(false) << false
                                           << "当前占用：1.5 KB（2 个文件）" << "当前占用：1.5 KB（2 个文件）" << "";
        // No file is held here, so clearing means removing, and the scripted failure leaves the
        // file and the size line as they were.
        QTest::newRow("nothing could be cleared") << QList<qint64>{100} << false << QVariant(true) << true
                                                  << "当前占用：100 B（1 个文件）" << "当前占用：100 B（1 个文件）"
                                                  << "清理失败：日志文件可能正被其他程序占用，可稍后重试。";
    }
    void clear_logs()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(bool, held);
        QFETCH(QVariant, answer);
        QFETCH(bool, removal_fails);
        QFETCH(QString, line_before);
        QFETCH(QString, line_after);
        QFETCH(QString, tip);

        // Declared outside the blocks below so that the file stays open through the clean-up and
        // can still be written to at the end.
        std::shared_ptr<LogFile> holder;
        if (!sizes.isEmpty()) {
            QVERIFY(QDir().mkpath(logs));
            // The first file is app.log and the later ones carry their index, so two sizes give
            // app.log and app.log.1.
            for (int i = 0; i < sizes.size(); ++i)
                write_file(logs + QStringLiteral("/app.log") + (i ? QStringLiteral(".%1").arg(i) : QString()), sizes[i]);
            if (held)
                holder = LogFile::open(logs + QStringLiteral("/app.log"));
        }
        // Fails only removals below the log folder; returning 0 lets any other operation go ahead.
        if (removal_fails)
            set_file_fault_hook([this](FileOp op, const QString& path) {
                return op == FileOp::Remove && path.startsWith(logs) ? EBUSY : 0;
            });

        SystemSettingsDialog d;
        QCOMPARE(d.log_info_label->text(), QStringLiteral("日志目录：") + logs + QLatin1Char('\n') + line_before);
        // Queued before the click because the question is asked while the click is handled. In the
        // row without an answer there are no logs, and a plain notice is expected instead of a
        // question.
        if (answer.isValid())
            prompt->answer(answer);
        QTest::mouseClick(d.clear_log_btn, Qt::LeftButton);

        if (answer.isValid()) {
            const ScriptedPrompt::Asked& asked = prompt->asked().first();
            QCOMPARE(asked.kind, QStringLiteral("confirm"));
            QCOMPARE(asked.title, QStringLiteral("清理日志"));
            QVERIFY2(asked.text.startsWith(QStringLiteral("将清空 %1 个日志文件，共 ").arg(sizes.size())), qPrintable(asked.text));
        } else {
            QCOMPARE(last_box(), QStringLiteral("日志管理|当前没有日志文件需要清理。"));
        }
        // Only the end is compared, because the label's first line is the folder path.
        QVERIFY(d.log_info_label->text().endsWith(line_after));
        QCOMPARE(d.tip_label->text(), tip);
        if (holder) {   // emptied in place, and the program goes on writing into it
            QVERIFY(holder->write(QStringLiteral("after")));
            // The size is 6: the five letters of "after" and one more byte. It also proves that
            // writing went on from the start of the emptied file, since going on at the old offset
            // of 1024 would leave a far larger one.
            QCOMPARE(QFileInfo(logs + QStringLiteral("/app.log")).size(), qint64(6));
        }
    }

    void open_log_folder()
    {
        SystemSettingsDialog d;
        // Building the dialog must not create the folder; only the click does.
        QVERIFY(!QFileInfo::exists(logs));
        QTest::mouseClick(d.open_log_btn, Qt::LeftButton);
        QVERIFY(QFileInfo(logs).isDir());
        QCOMPARE(opened.paths, QStringList({logs}));

        // The folder has to be gone again, so that the second click needs to create it and meets
        // the scripted failure.
        QVERIFY(QDir(logs).removeRecursively());
        set_file_fault_hook([this](FileOp op, const QString& path) {
            return op == FileOp::MakeDir && path == logs ? EACCES : 0;
        });
        vnk_test::ExpectedWarnings expected;
        QTest::mouseClick(d.open_log_btn, Qt::LeftButton);
        QVERIFY2(last_box().startsWith(QStringLiteral("日志管理|无法创建日志目录：")), qPrintable(last_box()));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Warning);
        // Still the one path from the first click: after the failed creation nothing is opened.
        QCOMPARE(opened.paths.size(), 1);
    }

    // The window's entry runs the dialog and hears each saved font while it is open.
    void window_hears_the_font()
    {
        QStringList heard;
        // Registered before the entry is called, because that call runs the dialog and these
        // clicks have to happen while it is open.
        vnk_test::on_dialog<SystemSettingsDialog>([&heard](SystemSettingsDialog* d) {
            QTest::mouseClick(d->rows()[fm::FONT_SIYUAN].radio, Qt::LeftButton);
            heard << QStringLiteral("open");
            QTest::mouseClick(d->_close_btn, Qt::LeftButton);
        });
        default_shell_services().system_settings_dialog(nullptr, [&heard](const QString& key) { heard << key; });
        // The order is the point: the font key comes before "open", so the callback ran during the
        // click on the font and not after the dialog had closed.
        QCOMPARE(heard, QStringList({fm::FONT_SIYUAN, QStringLiteral("open")}));
    }

    // The dialog in each theme with a log line and a clean-up result, as build/ui-gallery keeps
    // it: no text cut off, every wrapped text given the height it needs.
    void looks_data() { vnk_test::theme_rows(); }
    void looks()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        // Icons drawn for the previous theme's row could otherwise show up in this one.
        clear_icon_cache();
        vnk_test::WarningCatcher warnings;
        QVERIFY(QDir().mkpath(logs));
        // 3 << 20 is 3 MB, which gives the size line a realistic figure; the tip text set below is
        // made up and does not depend on this file.
        write_file(logs + QStringLiteral("/app.log"), 3 << 20);

        SystemSettingsDialog d;
        d.tip_label->setText(QStringLiteral("已清理 3 个日志文件，释放 2.4 MB。"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Lets pending layout and paint events finish, so that the picture and the height checks
        // see the final geometry.
        QCoreApplication::processEvents();
        QVERIFY(vnk_test::save_gallery(&d, "system-settings-" + theme));
        QCOMPARE(vnk_test::cut_off_texts(&d), QStringList());
        // heightForWidth() gives the height the wrapped text needs at the label's present width; a
        // label lower than that would lose its last line.
        for (QLabel* l : d.findChildren<QLabel*>())
            if (l->isVisible() && l->wordWrap() && !l->text().isEmpty())
                QVERIFY2(l->height() >= l->heightForWidth(l->width()), qPrintable(l->text()));
        // The offscreen platform cannot size a window for its contents; anything else counts.
        const QStringList said = warnings.messages().filter(QRegularExpression(QStringLiteral("^(?!.*propagateSizeHints)")));
        // The pattern keeps only messages that do not mention propagateSizeHints; those left over
        // are printed with the failure.
        QVERIFY2(said.isEmpty(), qPrintable(said.join(" | ")));
    }
};

VNK_WIDGET_TEST_MAIN(TestSystemSettingsDialog)
#include "tst_system_settings_dialog.moc"
