// The settings page inside the real main window: every entry reaches a handler of the window's
// dispatch, the theme and page requests arrive, the freight dialog is the real one, the backup
// reminder counts with the program's own services, and the full data export keeps the window
// (and its thread) alive until the workbook is written.
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStackedWidget>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>
#include <atomic>

#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "recording_services.h"
#include "base/clock.h"
#include "platform/runtime_paths.h"
#include "settings/config_manager.h"
#include "support_ui/page_probes.h"
#include "ui/dialogs/settings/freight_template_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/lists/table_fit.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/shell/main_window.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

namespace {

class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Lets the export go on once the window's destructor says it waits for it.
QSemaphore* g_release = nullptr;
std::atomic<bool> g_released_by_wait{false};
QtMessageHandler g_previous = nullptr;
void release_on_wait(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_release && message.contains(QStringLiteral("等待数据导出结束后再关闭窗口"))) {
        g_released_by_wait = true;
        g_release->release();
    }
    if (g_previous)
        g_previous(type, context, message);
}

}  // namespace

class TestMainWindowActions : public QObject {
    Q_OBJECT

    QString data_;
    UrlSink urls_;
    QStringList calls_;

    // An export that holds until `release` is released, then writes its workbook; started
    // through the window with the file `name` chosen. Returns the target path once it runs.
    QString start_held_export(MainWindow& w, ScriptedPrompt& p, QSemaphore& release, const QString& name)
    {
        auto started = std::make_shared<QSemaphore>();
        shell_services().export_all = [started, &release](const QString& path) {
            started->release();
            release.acquire();
            vnk_test::write_file(path, "workbook");
            return path;
        };
        const QString target = data_ + "/" + name;
        p.answer(target);
        w.export_all_data();
        started->acquire();
        return target;
    }

    std::unique_ptr<MainWindow> shown_window()
    {
        auto w = std::make_unique<MainWindow>();
        w->resize(1366, 768);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning("window not exposed");
        return w;
    }

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler("file", &urls_, "open");
        vnk_test::use_built_resources();
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }
    void init()
    {
        data_ = vnk_test::make_temp_dir("data");
        qputenv("VNK_HOME", data_.toUtf8());
        reset_runtime_paths_for_tests();
        vnk_test::clear_saved_theme();
        urls_.opened.clear();
        calls_.clear();
        install_recording_services(calls_);
    }
    void cleanup()
    {
        shell_services() = default_shell_services();
        set_clock_for_tests({});
        vnk_test::clear_saved_theme();
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    // Each entry button of the settings page, clicked in the window: every action key has a
    // handler (an unknown key would be logged as such) and reaches the service or box behind it.
    void every_settings_entry_reaches_its_handler()
    {
        auto w = shown_window();
        QVERIFY(w->goto_page(PageKey::SETTINGS));
        ScriptedPrompt p;
        p.answer(2);           // the data location box: 关闭
        p.answer(QString());   // the export: no file chosen
        QStringList closed;    // the read-only viewers (agreement, notices), closed as they come up
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                closed << d->windowTitle();
                d->reject();
            }
        });
        closer.start(20);
        vnk_test::ExpectedWarnings unknown({"未知的设置项"});
        int clicked = 0;
        for (const auto& [menu, section] : SettingsTab::SECTIONS) {
            w->settings_page()->goto_menu(menu);
            auto* page = qobject_cast<SettingsActionPage*>(vnk_test::probe(w->settings_page()).stack->currentWidget());
            QVERIFY(page);
            for (const auto& [button, icon] : page->_entry_buttons) {
                QVERIFY2(button->isVisible(), qPrintable(button->text()));
                QTest::mouseClick(button, Qt::LeftButton);
                ++clicked;
            }
        }
        closer.stop();
        QCOMPARE(clicked, 15);
        QCOMPARE(unknown.count("未知的设置项", QtCriticalMsg), 0);
        QCOMPARE(calls_, QStringList({"company", "template", "freight", "print", "system", "backup", "update:none",
                                      "manual:" + HELP_CHAPTERS.value(PageKey::SETTINGS), "about"}));
        QCOMPARE(closed.size(), 2);   // user agreement and open-source notices
        QCOMPARE(urls_.opened, QList<QUrl>({QUrl::fromLocalFile(data_ + "/data"), QUrl::fromLocalFile(data_ + "/output")}));
        QCOMPARE(p.asked().size(), 2);
        QCOMPARE(p.asked()[0].title, QStringLiteral("数据位置"));
        QCOMPARE(p.asked()[1].kind, QStringLiteral("save_file"));
        QCOMPARE(p.unexpected, 0);
    }

    void theme_and_page_requests_reach_the_window()
    {
        auto w = shown_window();
        QVERIFY(w->goto_page(PageKey::SETTINGS));
        QCOMPARE(w->settings_page()->marked_theme(), QStringLiteral("light"));
        w->settings_page()->goto_menu(SettingsTab::MENU_THEME);
        auto* themes = qobject_cast<SettingsThemePage*>(vnk_test::probe(w->settings_page()).stack->currentWidget());
        QVERIFY(themes);
        QTest::mouseClick(themes->_buttons.value("indigo"), Qt::LeftButton);
        QCOMPARE(w->theme_manager->current_theme, QStringLiteral("indigo"));
        QCOMPARE(w->settings_page()->marked_theme(), QStringLiteral("indigo"));

        w->settings_page()->goto_menu(SettingsTab::MENU_PAGES);
        QPushButton* link = vnk_test::button_with_text(vnk_test::probe(w->settings_page()).stack->currentWidget(), QStringLiteral("应收账款"));
        QVERIFY(link);
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(w->current_page_key(), PageKey::RECEIVABLE);
    }

    // The first-use guide's company step opens the settings page at its company menu.
    void onboarding_opens_the_company_menu()
    {
        auto w = shown_window();
        w->settings_page()->goto_menu(SettingsTab::MENU_PAGES);
        w->run_onboarding_action(QStringLiteral("company"));
        QCOMPARE(w->current_page_key(), PageKey::SETTINGS);
        QCOMPARE(w->settings_page()->current_menu(), SettingsTab::MENU_COMPANY);
        QCOMPARE(calls_, QStringList({"company"}));
    }

    // A wider interface font, applied by the window's font-change handler with the program's
    // own services: a column of a built page whose text fitted the old font and no longer fits
    // the new one is widened to hold it; one that still holds its text keeps its width.
    void font_change_widens_the_columns_that_no_longer_fit()
    {
        shell_services().fit_all_tables = default_shell_services().fit_all_tables;
        QSettings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)).setValue(font_manager::KEY_SIZE, font_manager::SIZE_NORMAL);
        auto w = shown_window();
        QVERIFY(w->goto_page(PageKey::BILL));
        BillTab* bills = w->bill_page();
        const QString code = QStringLiteral("LS-M8X80-304-A2");
        vnk_test::probe(bills)._append_item(ContractItem{.name = QStringLiteral("不锈钢六角螺栓"), .model = code, .unit = QStringLiteral("个"),
                                         .price = 1.5, .quantity = 10});
        QTableWidget* lines = vnk_test::probe(bills).items_table;
        const int narrow = QFontMetrics(lines->font()).horizontalAdvance(code) + CELL_EXTRA;
        lines->setColumnWidth(bill_page::COL_MODEL, narrow);   // fits the font in use exactly
        const int unit_width = lines->columnWidth(bill_page::COL_UNIT);
        QSettings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)).setValue(font_manager::KEY_SIZE, font_manager::SIZE_LARGE);
        const auto normal_again = qScopeGuard([] {
            QSettings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)).remove(font_manager::KEY_SIZE);
        });
        w->on_ui_font_changed(font_manager::load_choice());
        QCoreApplication::processEvents();
        const int need = QFontMetrics(lines->font()).horizontalAdvance(code) + CELL_EXTRA;
        QVERIFY2(need > narrow, qPrintable(QStringLiteral("%1 / %2").arg(need).arg(narrow)));
        QCOMPARE(lines->columnWidth(bill_page::COL_MODEL), need);
        QVERIFY(lines->columnWidth(bill_page::COL_UNIT) >= unit_width);
        QVERIFY(w->status_bar->currentMessage().startsWith(QStringLiteral("界面字体已切换为：")));
    }

    // Every part of the program the window reaches is wired into the program's own services:
    // an empty entry shows "该功能尚未提供", or is skipped without a word for what runs by itself.
    void program_services_are_all_wired()
    {
        const ShellServices s = default_shell_services();
        const std::pair<const char*, bool> entries[] = {
            {"company_dialog", bool(s.company_dialog)},
            {"template_dialog", bool(s.template_dialog)},
            {"freight_dialog", bool(s.freight_dialog)},
            {"print_settings_dialog", bool(s.print_settings_dialog)},
            {"system_settings_dialog", bool(s.system_settings_dialog)},
            {"backup_settings_dialog", bool(s.backup_settings_dialog)},
            {"about_dialog", bool(s.about_dialog)},
            {"manual_dialog", bool(s.manual_dialog)},
            {"update_dialog", bool(s.update_dialog)},
            {"needs_onboarding", bool(s.needs_onboarding)},
            {"onboarding_dialog", bool(s.onboarding_dialog)},
            {"record_change", bool(s.record_change)},
            {"should_prompt", bool(s.should_prompt)},
            {"export_all", bool(s.export_all)},
            {"verify_after_update", bool(s.verify_after_update)},
            {"resume_image_downloads", bool(s.resume_image_downloads)},
            {"fit_all_tables", bool(s.fit_all_tables)},
            {"create_update_watcher", bool(s.create_update_watcher)},
            {"needs_badge", bool(s.needs_badge)},
            {"needs_toast", bool(s.needs_toast)},
            {"notified_version", bool(s.notified_version)},
            {"set_notified_version", bool(s.set_notified_version)},
            {"skip_version", bool(s.skip_version)}};
        for (const auto& [name, wired] : entries)
            QVERIFY2(wired, name);
    }

    void freight_entry_opens_the_real_dialog()
    {
        shell_services().freight_dialog = default_shell_services().freight_dialog;
        auto w = shown_window();
        QVERIFY(w->config_manager->set_setting("Backup", "enabled", "0"));
        QVERIFY(w->goto_page(PageKey::SETTINGS));
        ScriptedPrompt p;
        bool seen = false;
        vnk_test::on_dialog<FreightTemplateDialog>([&](FreightTemplateDialog* d) {
            seen = true;
            QCOMPARE(d->first_fee->value(), 15.0);
            vnk_test::retype(d->additional_fee, QStringLiteral("6"));
            QTest::mouseClick(vnk_test::button_with_text(d, QStringLiteral("保存")), Qt::LeftButton);
        });
        auto* page = qobject_cast<SettingsActionPage*>(vnk_test::probe(w->settings_page()).stack->currentWidget());
        QTest::mouseClick(vnk_test::button_with_text(page, QStringLiteral("运费设置")), Qt::LeftButton);
        QVERIFY(seen);
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked().first().text, QStringLiteral("运费设置已保存"));
        QCOMPARE(w->config_manager->calculate_freight(3.2), 33.0);
    }

    // The program's own reminder services: the third change of a day asks, a restart keeps the
    // day's count and answer, and the next day counts from the start again.
    void backup_reminder_with_the_program_services()
    {
        ShellServices& s = shell_services();
        s.record_change = default_shell_services().record_change;
        s.should_prompt = default_shell_services().should_prompt;
        set_clock_for_tests(QDateTime(QDate(2025, 6, 2), QTime(17, 0)));
        ScriptedPrompt p;
        p.answer(false);
        {
            auto w = std::make_unique<MainWindow>();
            emit w->customer_page()->single_change_made();
            emit w->product_page()->single_change_made();
            QCOMPARE(p.asked().size(), 0);
        }
        {
            auto w = std::make_unique<MainWindow>();   // a restart
            emit w->supplier_page()->single_change_made();
            QCOMPARE(p.asked().size(), 1);
            QVERIFY(p.asked().first().text.startsWith(QStringLiteral("今天已经改动了 3 处数据")));
            emit w->customer_page()->single_change_made();
            QCOMPARE(p.asked().size(), 1);
            set_clock_for_tests(QDateTime(QDate(2025, 6, 3), QTime(8, 0)));
            p.answer(false);
            for (int i = 0; i < 3; ++i)
                emit w->product_page()->single_change_made();
            QCOMPARE(p.asked().size(), 2);
            QVERIFY(p.asked().last().text.startsWith(QStringLiteral("今天已经改动了 3 处数据")));
        }
        QCOMPARE(calls_, QStringList());   // both answered no: no backup dialog
    }

    // Closing while the export writes: the window stays, the thread runs on, and once it is done
    // the workbook is there and the window closes.
    void close_waits_for_the_export()
    {
        QSemaphore release;
        auto w = shown_window();
        ScriptedPrompt p;
        const QString target = start_held_export(*w, p, release, "全部.xlsx");
        QPointer<ExportThread> thread = w->_export_thread;
        QVERIFY(thread && thread->isRunning());

        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QVERIFY(thread && thread->isRunning());
        QCOMPARE(p.asked().last().title, QStringLiteral("正在导出"));
        QVERIFY(!worker_threads_left_running());

        release.release();
        QTRY_VERIFY(!w->_export_thread);
        QCOMPARE(vnk_test::read_file(target), QByteArray("workbook"));
        QCOMPARE(p.asked().last().title, QStringLiteral("导出完成"));
        QVERIFY(w->close());
    }

    // A window destroyed without a close (the application quitting) while the export runs waits
    // for the export instead of destroying its running thread.
    void destroyed_window_waits_for_the_export()
    {
        QSemaphore release;
        auto w = shown_window();
        ScriptedPrompt p;
        const QString target = start_held_export(*w, p, release, "quit.xlsx");
        QVERIFY(w->_export_thread->isRunning());

        g_release = &release;
        g_released_by_wait = false;
        g_previous = qInstallMessageHandler(release_on_wait);
        w.reset();
        qInstallMessageHandler(g_previous);
        g_release = nullptr;
        QVERIFY(g_released_by_wait);
        QCOMPARE(vnk_test::read_file(target), QByteArray("workbook"));
    }
    // The settings page (every menu) and the freight dialog in each theme at a laptop and a
    // desktop size, kept under build/ui-gallery for a look; no entry text may be cut off.
    void pictures()
    {
        const QString dir = QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery");
        QDir().mkpath(dir);
        for (const QString& theme : theme_names()) {
            vnk_test::save_theme(theme);
            auto w = shown_window();
            w->setMinimumSize(0, 0);   // a laptop screen is lower than the default minimum
            QVERIFY(w->goto_page(PageKey::SETTINGS));
            QScrollArea* area = w->_scroll_wrappers.value(w->settings_page());
            QVERIFY(area);
            for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
                w->resize(size);
                for (const SettingsMenu& menu : SettingsTab::MENUS) {
                    w->settings_page()->goto_menu(menu.key);
                    QCoreApplication::processEvents();
                    QVERIFY(!area->horizontalScrollBar()->isVisible());
                    QVERIFY(!area->verticalScrollBar()->isVisible());
                    QVERIFY2(vnk_test::cut_off_texts(vnk_test::probe(w->settings_page()).stack->currentWidget()).isEmpty(),
                             qPrintable(vnk_test::cut_off_texts(vnk_test::probe(w->settings_page()).stack->currentWidget()).join(", ")));
                    const QImage img = vnk_test::render(w.get());
                    QVERIFY(img.save(QStringLiteral("%1/settings-%2-%3x%4-%5.png")
                                         .arg(dir, theme)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(menu.key)));
                }
            }
            FreightTemplateDialog d(*w->config_manager, w.get());
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY2(vnk_test::cut_off_texts(&d).isEmpty(), qPrintable(vnk_test::cut_off_texts(&d).join(", ")));
            QVERIFY(vnk_test::render(&d).save(QStringLiteral("%1/freight-%2.png").arg(dir, theme)));
        }
        vnk_test::clear_saved_theme();
    }
};

VNK_WIDGET_TEST_MAIN(TestMainWindowActions)
#include "tst_main_window_actions.moc"
