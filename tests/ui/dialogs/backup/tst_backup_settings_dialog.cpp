// The backup settings dialog over a real data folder and real snapshots: what it shows, what
// "保存" stores or refuses, the usage line, and the actions, which run off the GUI thread.
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QUrl>
#include <QtTest>
#include <atomic>
#include <optional>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/platform.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_location.h"
#include "services/backup/backup_service.h"
#include "settings/config_manager.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/backup/backup_settings_dialog.h"
#include "ui/dialogs/backup/restore_dialog.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme_manager.h"

using namespace vnk_test;

namespace {

// Every path on one disk, or the data on a disk of its own beside the system's.
class TwoDisks : public DriveProbe {
public:
    explicit TwoDisks(bool data_on_system) : data_on_system_(data_on_system) {}
    QStringList volume_roots() const override { return {}; }
    DriveKind drive_kind(const QString&) const override { return DriveKind::Fixed; }
    std::optional<qint64> free_bytes(const QString&) const override { return std::nullopt; }
    QString volume_id(const QString& path) const override
    {
        return !data_on_system_ && is_inside(path, temp_root()) ? QStringLiteral("data") : QStringLiteral("system");
    }
    QString system_root() const override { return QStringLiteral("/"); }

private:
    bool data_on_system_;
};

// Receives the folders the dialog asks the desktop to open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

QStringList titles(const ScriptedPrompt& p)
{
    QStringList out;
    for (const auto& a : p.asked())
        out << a.title;
    return out;
}

void click(QWidget* root, const QString& text)
{
    QPushButton* b = button_with_text(root, text);
    QVERIFY2(b, qPrintable(text));
    QTest::mouseClick(b, Qt::LeftButton);
}

void set_field(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    type_text(edit, text);
}

// Shown as the user sees it, once its first count of the backup folder is done.
void wait_for_usage(BackupSettingsDialog& d)
{
    if (!d.isVisible()) {
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
    }
    QTRY_VERIFY(!d.usage_pending());
}

}  // namespace

class TestBackupSettingsDialog : public QObject {
    Q_OBJECT

    QString folder_;
    QString backups_;

    // "$DATA", "$BACKUPS", "$TMP" and "$DEFAULT" of a table row as paths.
    QString expand(QString text, const QString& default_dir, const QString& tmp) const
    {
        return text.replace("$DATA", folder_).replace("$BACKUPS", backups_).replace("$TMP", tmp).replace("$DEFAULT", default_dir);
    }

private slots:
    void initTestCase()
    {
        use_built_resources();
        font_manager::init_fonts();
    }
    void init()
    {
        // The real probe may find another disk of this machine and make the default folder there.
        set_drive_probe(std::make_shared<TwoDisks>(true));
        folder_ = fresh_data_folder();
        backups_ = make_temp_dir("backups");
        fill_store(folder_, backups_, 0);
        set_clock_for_tests(QDateTime());
        install_backup_service();   // as start-up does: the database's snapshots go through it
    }
    void cleanup()
    {
        set_file_fault_hook({});
        set_drive_probe(nullptr);
        wait_for_snapshot_checks();
    }

    // Both dialogs in each theme as the user sees them (build/ui-gallery), with snapshots listed:
    // nothing cut off, wrapped texts given their height, and room on a 1366 x 768 screen.
    void gallery_data() { theme_rows(); }
    void gallery()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        clear_icon_cache();
        WarningCatcher warnings;
        QVERIFY(BackupService().create_snapshot(backups_));
        QVERIFY(BackupService().create_snapshot(backups_));
        wait_for_snapshot_checks();
        ConfigManager config;
        SQLiteManager manager(folder_);
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        RestoreDialog r(std::make_shared<BackupService>(), backups_);
        r.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r));
        for (QWidget* w : {static_cast<QWidget*>(&d), static_cast<QWidget*>(&r)}) {
            const QString name = QString(w == &d ? "backup-settings-" : "restore-") + theme;
            QCoreApplication::processEvents();
            QVERIFY(save_gallery(w, name));
            QVERIFY2(cut_off_texts(w).isEmpty(), qPrintable(name + ": " + cut_off_texts(w).join(" | ")));
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->isVisible() && l->wordWrap() && !l->text().isEmpty())
                    QVERIFY2(l->height() >= l->heightForWidth(l->width()), qPrintable(name + ": " + l->text()));
            QVERIFY2(w->width() <= 1366 && w->height() <= 728, qPrintable(name));
            // Maximised on a large screen: the extra room goes to the fields and the table.
            w->resize(1920, 1040);
            QCoreApplication::processEvents();
            QVERIFY(save_gallery(w, name + "-1920"));
            QVERIFY2(cut_off_texts(w).isEmpty(), qPrintable(name + " large: " + cut_off_texts(w).join(" | ")));
        }
        // Style sheet errors; the offscreen platform's note on resizing a window is no fault.
        QStringList problems = warnings.messages();
        problems.removeIf([](const QString& m) { return m.contains("propagateSizeHints"); });
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
    }

    void layout_and_loaded_values()
    {
        ConfigManager config;
        QVERIFY(config.save_backup_settings({{"enabled", false}, {"keep", 12}, {"include_output", false}}));
        SQLiteManager manager(folder_);
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        QCOMPARE(d.windowTitle(), QStringLiteral("备份和恢复"));
        QVERIFY(d.minimumWidth() >= 640);
        QCOMPARE(d.dir_edit->text(), backups_);
        QCOMPARE(d.dir_edit->placeholderText(), QStringLiteral("留空则使用默认位置"));
        QVERIFY(!d.enable_check->isChecked());
        // What is said of automatic backups is true: single edits take none.
        QCOMPARE(d.enable_check->text(), QStringLiteral("导入、批量修改和改设置之前自动备份"));
        QStringList texts;
        for (const QLabel* l : d.findChildren<QLabel*>())
            texts << l->text();
        QVERIFY2(texts.join('\n').contains(AUTOMATIC_SNAPSHOT_TEXT), qPrintable(texts.join('\n')));
        QVERIFY(!texts.join('\n').contains(QStringLiteral("每次保存")));
        QCOMPARE(d.keep_spin->value(), 12);
        QCOMPARE(d.keep_spin->suffix(), QStringLiteral(" 份"));
        QCOMPARE(d.keep_spin->minimum(), 1);
        QCOMPARE(d.keep_spin->maximum(), 999);
        QVERIFY(!d.output_check->isChecked());
        QVERIFY(d.images_check->isChecked());
        QVERIFY(d.default_dir_tip->text().startsWith(QStringLiteral("默认位置：") + d.default_dir()));
        for (const char* text : {"立即备份", "恢复备份…", "打开备份文件夹", "保存", "取消"}) {
            QPushButton* b = button_with_text(&d, text);
            QVERIFY2(b && b->minimumHeight() >= 36, qPrintable(text));
        }
        QCOMPARE(button_with_text(&d, "保存")->property("type").toString(), QStringLiteral("primary"));
        QVERIFY(button_with_text(&d, "取消")->minimumWidth() >= 100);
    }

    // The warning concerns where the default folder lies, whatever the field holds.
    void system_drive_warning_data()
    {
        QTest::addColumn<bool>("data_on_system");
        QTest::newRow("data on the system disk") << true;
        QTest::newRow("data on a disk of its own") << false;
    }
    void system_drive_warning()
    {
        QFETCH(bool, data_on_system);
        set_drive_probe(std::make_shared<TwoDisks>(data_on_system));
        ConfigManager config;
        SQLiteManager manager(folder_);
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        const QString warning = QStringLiteral("注意：默认位置在系统盘上，重装系统会连备份一起丢失，建议改到其它盘。");
        QCOMPARE(d.default_dir_tip->text(),
                 QStringLiteral("默认位置：") + d.default_dir() + (data_on_system ? "\n" + warning : QString()));
        QCOMPARE(is_system_drive_path(d.default_dir()), data_on_system);
        // The first-start question names the same disk the way this platform does.
        QCOMPARE(system_drive_label(), QStringLiteral("根分区 /"));
    }

    void save_data()
    {
        QTest::addColumn<QString>("stored");      // the folder saved before the dialog opens
        QTest::addColumn<QString>("field");       // what the field shows on opening
        QTest::addColumn<QString>("typed");       // typed over it ("-": left as it is)
        QTest::addColumn<QString>("saved");       // "dir" afterwards
        QTest::addColumn<bool>("made");           // the saved folder exists afterwards
        QTest::newRow("nothing saved, left") << "" << "$DEFAULT" << "-" << "" << false;
        QTest::newRow("saved folder, left") << "$BACKUPS" << "$BACKUPS" << "-" << "$BACKUPS" << true;
        QTest::newRow("blanks") << "$BACKUPS" << "$BACKUPS" << "   " << "" << false;
        QTest::newRow("default with a slash") << "$BACKUPS" << "$BACKUPS" << "$DEFAULT/" << "" << false;
        QTest::newRow("default with a dot") << "$BACKUPS" << "$BACKUPS" << "$DEFAULT/." << "" << false;
        QTest::newRow("new folder") << "" << "$DEFAULT" << "$TMP/新的/备份" << "$TMP/新的/备份" << true;
        QTest::newRow("blanks around") << "" << "$DEFAULT" << "  $TMP/备份  " << "$TMP/备份" << true;
    }
    void save()
    {
        QFETCH(QString, stored);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QFETCH(bool, made);
        const QString tmp = make_temp_dir("choice");
        ConfigManager config;
        QVERIFY(config.save_backup_settings({{"dir", expand(stored, {}, tmp)}, {"prompted", false}}));
        SQLiteManager manager(folder_);
        ScriptedPrompt p;
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        QCOMPARE(d.dir_edit->text(), expand(field, d.default_dir(), tmp));
        if (typed != "-")
            set_field(d.dir_edit, expand(typed, d.default_dir(), tmp));
        // The other options go along with the folder.
        QTest::mouseClick(d.enable_check, Qt::LeftButton, {}, QPoint(4, d.enable_check->height() / 2));
        QTest::mouseClick(d.output_check, Qt::LeftButton, {}, QPoint(4, d.output_check->height() / 2));
        retype(d.keep_spin, "7");
        click(&d, "保存");

        QCOMPARE(titles(p), QStringList{"成功"});
        QCOMPARE(p.asked()[0].text, QStringLiteral("备份和恢复设置已保存"));
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const BackupSettings after = ConfigManager().get_backup_settings();
        QCOMPARE(after.dir, expand(saved, d.default_dir(), tmp));
        QVERIFY(after.prompted);
        QVERIFY(!after.enabled);
        QCOMPARE(after.keep, 7);
        QVERIFY(!after.include_output);
        QVERIFY(after.include_images);
        if (made)
            QVERIFY(QFileInfo(after.dir).isDir());
    }

    void keep_data()
    {
        QTest::addColumn<QString>("stored");   // the text in "settings.ini" ("-": none)
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("saved");
        QTest::newRow("none") << "-" << 30 << "1" << 1;
        QTest::newRow("zero") << "0" << 1 << "999" << 999;
        QTest::newRow("above the limit") << "1200" << 999 << "45" << 45;
        QTest::newRow("not a number") << "viele" << 30 << "2" << 2;
        QTest::newRow("typed past the limit") << "5" << 5 << "5000" << 500;
    }
    void keep()
    {
        QFETCH(QString, stored);
        QFETCH(int, shown);
        QFETCH(QString, typed);
        QFETCH(int, saved);
        write_file(folder_ + "/config/settings.ini",
                   "[backup]\ndir = " + backups_.toUtf8() + (stored == "-" ? QByteArray() : "\nkeep = " + stored.toUtf8()) + "\n");
        ConfigManager config;
        SQLiteManager manager(folder_);
        ScriptedPrompt p;
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        QCOMPARE(d.keep_spin->value(), shown);
        retype(d.keep_spin, typed);
        click(&d, "保存");
        QCOMPARE(titles(p), QStringList{"成功"});
        QCOMPARE(ConfigManager().get_backup_settings().keep, saved);
    }

    // A second program on the same data folder changed a setting while the dialog was open: the
    // settings changed here are stored, the others keep what the second program stored.
    void save_keeps_what_another_program_stored_data()
    {
        QTest::addColumn<QString>("here");    // the setting changed in the dialog
        QTest::addColumn<QString>("there");   // the one the second program changed
        QTest::newRow("keep here, switched off there") << "keep" << "enabled";
        QTest::newRow("switched off here, keep there") << "enabled" << "keep";
        QTest::newRow("documents here, pictures there") << "include_output" << "include_images";
    }
    void save_keeps_what_another_program_stored()
    {
        QFETCH(QString, here);
        QFETCH(QString, there);
        ConfigManager config;
        QVERIFY(config.save_backup_settings({{"dir", backups_}, {"enabled", true}, {"keep", 20},
                                             {"include_output", true}, {"include_images", true}}));
        SQLiteManager manager(folder_);
        ScriptedPrompt p;
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        ConfigManager other;
        QVERIFY(other.save_backup_settings({{there, there == "keep" ? QVariant(7) : QVariant(false)}}));
        if (here == "keep")
            retype(d.keep_spin, "12");
        else if (here == "enabled")
            d.enable_check->setChecked(false);
        else
            d.output_check->setChecked(false);
        click(&d, "保存");
        QCOMPARE(titles(p), QStringList{"成功"});
        const BackupSettings after = ConfigManager().get_backup_settings();
        QCOMPARE(after.keep, here == "keep" ? 12 : there == "keep" ? 7 : 20);
        QCOMPARE(after.enabled, here != "enabled" && there != "enabled");
        QCOMPARE(after.include_output, here != "include_output");
        QCOMPARE(after.include_images, there != "include_images");
        QCOMPARE(after.dir, backups_);
        QVERIFY(after.prompted);
    }

    // Refused folders store nothing, not even "prompted", and leave the dialog open.
    void refused_folder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");   // the start of the message
        const QString mirror_output = "备份位置不能放在合同/报价单产物文件夹（output）里面";
        const QString mirror_images = "备份位置不能放在商品图片文件夹里面";
        QTest::newRow("output folder") << "$DATA/output" << mirror_output;
        QTest::newRow("inside output") << "$DATA/output/备份" << mirror_output;
        QTest::newRow("relative, inside output") << "output/备份" << mirror_output;
        QTest::newRow("inside the pictures") << "$DATA/data/images/products/备份" << mirror_images;
        QTest::newRow("cannot be made") << "$TMP/a-file/备份" << "无法创建或访问该文件夹：\n$TMP/a-file/备份\n\n";
    }
    void refused_folder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        const QString tmp = make_temp_dir("refused");
        write_file(tmp + "/a-file", "not a folder");
        ConfigManager config;
        SQLiteManager manager(folder_);
        const QByteArray before = read_file(folder_ + "/config/settings.ini");
        ScriptedPrompt p;
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        set_field(d.dir_edit, expand(typed, d.default_dir(), tmp));
        click(&d, "保存");
        QCOMPARE(titles(p), QStringList{"路径不可用"});
        QCOMPARE(p.asked()[0].icon, Prompt::Icon::Warning);
        QVERIFY2(p.asked()[0].text.startsWith(expand(text, {}, tmp)), qPrintable(p.asked()[0].text));
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(read_file(folder_ + "/config/settings.ini"), before);
        QVERIFY(!ConfigManager().get_backup_settings().prompted);
        QVERIFY(!QFileInfo::exists(expand("$DATA/output/备份", {}, tmp)));
    }

    void usage_line_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("two snapshots") << "two";
        QTest::newRow("a file in its place") << "file";
    }
    void usage_line()
    {
        QFETCH(QString, state);
        const QString dir = make_temp_dir("usage") + "/备份";
        if (state == "two") {
            QVERIFY(BackupService().create_snapshot(dir));
            QVERIFY(BackupService().create_snapshot(dir));
            // The background check records its result in each snapshot: the size is final after it.
            wait_for_snapshot_checks();
        } else if (state == "file") {
            write_file(dir, "x");
        }
        ConfigManager config;
        QVERIFY(config.save_backup_settings({{"dir", dir}}));
        SQLiteManager manager(folder_);
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        if (state == "missing")
            QCOMPARE(d.usage_label->text(), QStringLiteral("当前备份：0 个备份点，实际占用 0 B"));
        else if (state == "two")
            QCOMPARE(d.usage_label->text(),
                     QStringLiteral("当前备份：2 个备份点，实际占用 ") + human_size(double(disk_usage(dir))));
        else
            QVERIFY2(d.usage_label->text().startsWith(QStringLiteral("备份占用统计失败：无法读取备份目录：")),
                     qPrintable(d.usage_label->text()));
        // The line is filled in with the window up: the window grows to hold it (a failure wraps),
        // it never runs over the options' frame or the buttons below.
        QWidget* group = d.usage_label->parentWidget();
        QTRY_VERIFY2(d.usage_label->height() >= d.usage_label->heightForWidth(d.usage_label->width()),
                     qPrintable(QStringLiteral("the line is %1 high of the %2 it needs")
                                    .arg(d.usage_label->height())
                                    .arg(d.usage_label->heightForWidth(d.usage_label->width()))));
        QVERIFY2(group->contentsRect().contains(d.usage_label->geometry()),
                 qPrintable(QStringLiteral("%1 high in a frame of %2").arg(d.usage_label->height()).arg(group->height())));
        QVERIFY(group->geometry().bottom() < button_with_text(&d, "保存")->mapTo(&d, QPoint(0, 0)).y());

        // Another folder in the field changes nothing until the next backup, restore or opening.
        const QString before = d.usage_label->text();
        ScriptedPrompt p;
        p.answer(backups_);
        click(&d, "换备份位置");
        QCOMPARE(p.asked()[0].title, QStringLiteral("选择数据库备份文件夹"));
        QCOMPARE(d.dir_edit->text(), backups_);
        QVERIFY(!d.usage_pending());
        QCOMPARE(d.usage_label->text(), before);
        p.answer(QVariant());   // cancelled: the field stays
        click(&d, "换备份位置");
        QCOMPARE(d.dir_edit->text(), backups_);
        click(&d, "恢复默认");
        QCOMPARE(d.dir_edit->text(), d.default_dir());
        QCOMPARE(d.usage_label->text(), before);
    }

    // "立即备份" writes into the folder of the form (saved or not), whatever the automatic switch
    // says, with the contents the saved options give; on a worker thread, the window painting.
    void backup_now_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("full");   // the backup folder's disk is full
        QTest::newRow("a shop with data") << false << false;
        QTest::newRow("no business records") << true << false;
        QTest::newRow("the backup disk full") << false << true;
    }
    void backup_now()
    {
        QFETCH(bool, empty);
        QFETCH(bool, full);
        ConfigManager config;
        QVERIFY(config.save_backup_settings({{"enabled", false}, {"include_images", true}}));
        SQLiteManager manager(folder_);
        if (empty)
            run_sql(db_path_of(folder_), "DELETE FROM customers; DELETE FROM products; DELETE FROM suppliers; DELETE FROM bills;"
                                         "DELETE FROM purchases; DELETE FROM expenses;");
        const QString unsaved = make_temp_dir("unsaved") + "/备份";
        ScriptedPrompt p;
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        set_field(d.dir_edit, unsaved);
        d.images_check->setChecked(false);   // not saved: the saved option decides

        std::atomic<bool> off_gui{false};
        std::atomic<bool> gui_answered{false};
        QSemaphore answered;
        std::atomic<bool> first{true};
        set_file_fault_hook([&](FileOp op, const QString& path) {
            if (first.exchange(false) && QThread::currentThread() != qApp->thread()) {
                off_gui = true;
                QMetaObject::invokeMethod(qApp, [&answered] { answered.release(); }, Qt::QueuedConnection);
                gui_answered = answered.tryAcquire(1, 30000);
            }
            return full && is_inside(path, unsaved) && (op == FileOp::Write || op == FileOp::Copy) ? ENOSPC : 0;
        });
        std::optional<ExpectedWarnings> logged;
        if (full)
            logged.emplace(QStringList{"备份失败（不影响数据保存）"});
        click(&d, "立即备份");
        QCoreApplication::processEvents();   // a notice would be told from the event loop
        set_file_fault_hook({});

        QVERIFY(!p.asked().isEmpty());
        QCOMPARE(p.asked()[0].kind, QStringLiteral("progress"));
        QCOMPARE(p.asked()[0].title, QStringLiteral("立即备份"));
        QVERIFY(button_with_text(&d, "立即备份")->isEnabled());
        const QList<SnapshotItem> made = BackupService().list_items(unsaved);
        if (full) {
            // Why, to the one who asked, and no second box about automatic backups.
            QCOMPARE(titles(p), QStringList({"立即备份", "备份失败"}));
            QVERIFY2(p.asked()[1].text.startsWith(QStringLiteral("备份过程出错：\n备份文件夹所在的磁盘空间不足，没能生成备份：")),
                     qPrintable(p.asked()[1].text));
            QVERIFY(made.isEmpty());
            return;
        }
        if (empty) {
            QCOMPARE(titles(p), QStringList({"立即备份", "未生成备份"}));
            QCOMPARE(p.asked()[1].text, QStringLiteral("当前没有可备份的数据（或数据库文件不存在）。"));
            QVERIFY(made.isEmpty());
            return;
        }
        QVERIFY(off_gui);
        QVERIFY(gui_answered);
        QCOMPARE(made.size(), 1);
        QCOMPARE(titles(p), QStringList({"立即备份", "备份完成"}));
        QCOMPARE(p.asked()[1].text, QStringLiteral("已生成备份：\n") + made[0].path);
        QVERIFY(made[0].images > 0);
        wait_for_usage(d);
        QVERIFY(d.usage_label->text().startsWith(QStringLiteral("当前备份：1 个备份点，实际占用 ")));
        // Nothing was saved.
        QCOMPARE(ConfigManager().get_backup_settings().dir, backups_);
    }

    // The restore dialog gets the folder of the form; the usage line is counted again afterwards,
    // whichever way it closed.
    void restore_opens_on_the_form_folder()
    {
        ConfigManager config;
        SQLiteManager manager(folder_);
        QVERIFY(BackupService().create_snapshot(backups_));
        int restored = 0;
        BackupSettingsDialog d(config, manager, nullptr, [&] { ++restored; });
        wait_for_usage(d);
        QVERIFY(d.usage_label->text().startsWith(QStringLiteral("当前备份：1 个")));
        const QString other = make_temp_dir("other");
        QVERIFY(BackupService().create_snapshot(other));
        QVERIFY(BackupService().create_snapshot(other));
        set_field(d.dir_edit, other);
        QString seen;
        int rows = -1;
        on_dialog<RestoreDialog>([&](RestoreDialog* r) {
            seen = r->backup_dir;
            rows = r->table->rowCount();
            r->reject();
        });
        click(&d, "恢复备份…");
        QCOMPARE(seen, other);
        QCOMPARE(rows, 2);
        QCOMPARE(restored, 0);
        wait_for_usage(d);
        QVERIFY(d.usage_label->text().startsWith(QStringLiteral("当前备份：2 个")));
    }

    void open_folder_data()
    {
        QTest::addColumn<bool>("can_make");
        QTest::newRow("missing folder, made") << true;
        QTest::newRow("cannot be made") << false;
    }
    void open_folder()
    {
        QFETCH(bool, can_make);
        const QString tmp = make_temp_dir("open");
        write_file(tmp + "/a-file", "x");
        const QString dir = can_make ? tmp + "/新备份" : tmp + "/a-file/备份";
        UrlSink sink;
        QDesktopServices::setUrlHandler("file", &sink, "open");
        ConfigManager config;
        SQLiteManager manager(folder_);
        ScriptedPrompt p;
        BackupSettingsDialog d(config, manager);
        wait_for_usage(d);
        set_field(d.dir_edit, dir);
        click(&d, "打开备份文件夹");
        p.answer(1);   // the folder typed is asked about at 取消; "不保存" leaves it
        click(&d, "取消");
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(p.asked().last().kind, QString("choose"));
        if (can_make) {
            QCOMPARE(titles(p), QStringList{"备份和恢复"});
            QCOMPARE(sink.opened, QList<QUrl>{QUrl::fromLocalFile(dir)});
            QVERIFY(QFileInfo(dir).isDir());   // made, although the dialog was cancelled
        } else {
            QCOMPARE(titles(p), (QStringList{"无法打开", "备份和恢复"}));
            QVERIFY(p.asked()[0].text.startsWith("无法创建或访问该文件夹：\n" + dir + "\n\n"));
            QVERIFY(sink.opened.isEmpty());
        }
    }
};

VNK_WIDGET_TEST_MAIN(TestBackupSettingsDialog)
#include "tst_backup_settings_dialog.moc"
