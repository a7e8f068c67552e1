// The window's actions: the settings dispatch and the dialogs behind it, the folders, the data
// location, the notices, the manual, the full data export, the start-up dialogs, the backup
// reminder and the update badge.
#include <utility>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "base/clock.h"
#include "base/guard.h"
#include "base/prompt.h"
#include "database/store/sqlite_manager.h"
#include "platform/data_location.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "settings/app_settings.h"
#include "settings/config_manager.h"
#include "ui/dialogs/help/eula_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/store_follow.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/shell/main_window.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/look/toast.h"

// Carries out the window's commands, mostly by calling optional functions held in
// shell_services(), each tested before use so that a missing one ends in a message or a quiet
// return. A settings key is looked up in one table and leads to a show, open or export method. The
// export runs on a worker thread that stores its outcome in members, and the finished handler
// reports it on the window's side. At start-up the upgrade check comes before the first-run
// questions, and later timers repeat the check and start the update watch. The backup count, the
// upgrade result and the found update live in members, because the steps that fill them and those
// that use them run at different times.
Q_DECLARE_LOGGING_CATEGORY(lc_window)

namespace {


void not_available(QWidget* parent) { show_message(parent, NOT_AVAILABLE_TITLE, NOT_AVAILABLE_TEXT); }

// Runs a dialog service with these arguments, or says that the part is not there yet.
template <typename Service, typename... Args>
void run_or_not_available(const Service& service, QWidget* parent, Args&&... args)
{
    // The parent only serves the fallback message. A dialog gets its own parent among the
    // arguments, which is why callers pass the window twice.
    if (service)
        service(std::forward<Args>(args)...);
    else
        not_available(parent);
}

}  // namespace

// --- the full data export ------------------------------------------------------------------------

ExportThread::ExportThread(const QString& path, QObject* parent) : QThread(parent), path_(path) {}

// Runs on the worker thread, so it touches no widget and reports by signal only. QThread emits
// finished after this returns, so the outcome is on its way before the window cleans up.
void ExportThread::run()
{
    guarded("ExportThread::run", [this] {
        try {
            // Copies the function, so the thread works with its own copy for the whole export.
            const auto exporter = shell_services().export_all;
            // A missing exporter is thrown rather than reported separately, so it reaches the user
            // by the same failed signal as any other error.
            if (!exporter)
                throw UserError(NOT_AVAILABLE_TEXT);
            emit succeeded(exporter(path_));
        } catch (const std::exception& e) {
            emit failed(user_error_text(e));
        }
    });
}

// --- settings dispatch ---------------------------------------------------------------------------

void MainWindow::_on_settings_action(const QString& key)
{
    // The lambdas name the methods without arguments, so help opened from here passes no chapter
    // and show_help picks the one for the current page.
    const QHash<QString, std::function<void()>> actions{
        {QStringLiteral("company"), [this] { show_company_config(); }},
        {QStringLiteral("template"), [this] { show_template_manager(); }},
        {QStringLiteral("freight"), [this] { show_freight_template(); }},
        {QStringLiteral("print"), [this] { show_print_settings(); }},
        {QStringLiteral("system"), [this] { show_system_settings(); }},
        {QStringLiteral("backup"), [this] { show_backup_settings(); }},
        {QStringLiteral("data_location"), [this] { show_data_location(); }},
        {QStringLiteral("data_dir"), [this] { open_data_directory(); }},
        {QStringLiteral("output_dir"), [this] { open_output_directory(); }},
        {QStringLiteral("export"), [this] { export_all_data(); }},
        {QStringLiteral("update"), [this] { show_update(); }},
        {QStringLiteral("help"), [this] { show_help(); }},
        {QStringLiteral("eula"), [this] { show_eula(); }},
        {QStringLiteral("licenses"), [this] { show_licenses(); }},
        {QStringLiteral("about"), [this] { show_about(); }},
    };
    // Looked up with constFind because value() would return an empty std::function for an unknown
    // key, and calling that throws. An unknown key is logged and otherwise ignored.
    const auto action = actions.constFind(key);
    if (action == actions.constEnd()) {
        qCCritical(lc_window, "未知的设置项: %s", qUtf8Printable(key));
        return;
    }
    action.value()();
}

void MainWindow::show_company_config()
{
    // The company list below is refreshed whether or not the dialog changed anything, since the
    // service reports nothing back here.
    run_or_not_available(shell_services().company_dialog, this, *config_manager, this);
    // An unbuilt contract page reads the companies when it is built.
    if (ContractTab* contracts = built<ContractTab>(PageKey::CONTRACT))
        contracts->update_company_combo();
}

void MainWindow::show_template_manager()
{
    run_or_not_available(shell_services().template_dialog, this, *config_manager, this);
    if (ContractTab* contracts = built<ContractTab>(PageKey::CONTRACT))
        contracts->refresh_template_options();
}

void MainWindow::show_freight_template()
{
    // A contract page that already exists works out its total again afterwards, because it may
    // rest on the freight template just edited.
    run_or_not_available(shell_services().freight_dialog, this, *config_manager, this);
    if (ContractTab* contracts = built<ContractTab>(PageKey::CONTRACT))
        contracts->calculate_total();
}

void MainWindow::show_print_settings()
{
    run_or_not_available(shell_services().print_settings_dialog, this, this);
}

void MainWindow::show_system_settings()
{
    const auto& dialog = shell_services().system_settings_dialog;
    if (!dialog) {
        not_available(this);
        return;
    }
    // The dialog reports a new font through this callback, and on_ui_font_changed then applies it
    // to the window. The capture of this means the callback must not be kept beyond the window's
    // life.
    dialog(this, [this](const QString& key) { guarded("MainWindow::on_ui_font_changed", [&] { on_ui_font_changed(key); }); });
}

void MainWindow::show_backup_settings()
{
    const auto& dialog = shell_services().backup_settings_dialog;
    if (!dialog) {
        not_available(this);
        return;
    }
    // The dialog calls back after a restore so that pages showing the replaced data are told to
    // read it again.
    dialog(*config_manager, this, [this] { reload_after_restore(); });
}

void MainWindow::show_data_location()
{
    QString description;
    try {
        description = describe_current();
    } catch (const std::exception& e) {
        show_message(this, QStringLiteral("数据位置"), QStringLiteral("读取数据位置失败：\n") + user_error_text(e),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    // The answer is the index of the button in the list: 0 opens the folder, 1 moves the data, and
    // the close button (2) matches neither branch and does nothing.
    const int clicked = prompt().choose(
        this, Prompt::Icon::Information, QStringLiteral("数据位置"),
        QStringLiteral("当前数据目录：\n") + description
            + QStringLiteral("\n\n数据与程序是分开的两个文件夹：\n  · 卸载、重装或升级程序都不会删除数据；\n"
                             "  · 换电脑时，退出软件后把整个数据文件夹复制过去即可。\n\n"
                             "备份不在这里：备份文件的位置见「备份和恢复」。"),
        {QStringLiteral("打开文件夹"), QStringLiteral("换到别的盘…"), QStringLiteral("关闭")}, 2, 2);
    if (clicked == 0) {
        try {
            open_directory(get_writable_base_dir());
        } catch (const std::exception& e) {
            show_message(this, QStringLiteral("数据位置"), QStringLiteral("打开失败：\n") + user_error_text(e),
                         {.icon = QStringLiteral("warning")});
        }
    } else if (clicked == 1) {
        // On success the close is queued with a zero timer instead of being called here, so this
        // method and its callers return before the window starts to close.
        if (change_location(this)) {
            qCInfo(lc_window, "数据位置已切换，等待客户重启");
            // Everything this window holds (settings file, database handle) still points at the
            // old folder: the program closes now instead of working on a copy that is no longer
            // the user's data.
            QTimer::singleShot(0, this, [this] { close(); });
        }
    }
}

void MainWindow::open_directory(const QString& directory)
{
    open_folder_or_tell(this, directory, QStringLiteral("警告"));
}

void MainWindow::open_data_directory()
{
    const QString folder = QDir(get_writable_base_dir()).filePath(QStringLiteral("data"));
    // Creates missing parent folders too and changes nothing if the folder is already there, so a
    // fresh installation also has something to open.
    QDir().mkpath(folder);
    open_directory(folder);
}

void MainWindow::open_output_directory()
{
    // The contract page decides the output folder, so it is needed even when the user has not
    // opened it. The cast gives null for anything that is not a ContractTab, and then nothing is
    // opened.
    auto* contracts = qobject_cast<ContractTab*>(_page_or_box(PageKey::CONTRACT));
    if (!contracts)
        return;
    const QString folder = contracts->output_folder();
    QDir().mkpath(folder);
    open_directory(folder);
}

void MainWindow::show_update()
{
    // The badge follows what the dialog changed (a version ignored), also when it failed.
    struct Refresh {
        MainWindow* w;
        // This also runs while an exception unwinds, when a second exception would end the
        // program. _refresh_update_badge therefore catches whatever the services throw.
        ~Refresh() { w->_refresh_update_badge(); }
    } refresh{this};
    // The empty optional means no update is known in advance. The click on the badge passes the
    // one already found instead.
    run_or_not_available(shell_services().update_dialog, this, this, std::optional<UpdateInfo>());
}

void MainWindow::show_help(const QString& chapter_in)
{
    // A caller's own chapter wins; an empty one is replaced by the chapter registered for the page
    // on screen.
    const QString chapter = chapter_in.isEmpty() ? HELP_CHAPTERS.value(current_page_key()) : chapter_in;
    run_or_not_available(shell_services().manual_dialog, this, this, chapter);
}

void MainWindow::show_licenses()
{
    const QString folder = QDir(QDir(get_resource_base_dir()).filePath(QStringLiteral("resources"))).filePath(QStringLiteral("licenses"));
    QString file = QDir(folder).filePath(QStringLiteral("NOTICE.md"));
    // The fallback NOTICE file has no suffix, which makes the test further down show it as plain
    // text.
    if (!QFileInfo(file).isFile())
        file = QDir(get_resource_base_dir()).filePath(QStringLiteral("NOTICE"));
    QString text;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(f.readAll());
    else
        text = QStringLiteral("许可证清单缺失。\n\n请查看安装目录下的 resources\\licenses\\ 文件夹，或联系Kestrow获取。");
    // Asks for an opened file as well as the suffix, because the substitute message is plain text:
    // its Windows path contains backslashes, which Markdown may treat as escapes.
    const bool markdown = f.isOpen() && QFileInfo(file).suffix().compare(QLatin1String("md"), Qt::CaseInsensitive) == 0;

    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("第三方组件与许可声明"));
    dialog.resize(760, 600);
    // The dialog lives on the stack and owns this layout. Widgets created without a parent are
    // taken over by the dialog through the layouts, so they go with it and need no delete.
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTextBrowser;
    view->setReadOnly(true);
    view->setOpenExternalLinks(false);
    if (markdown)
        view->setMarkdown(text);
    else
        view->setPlainText(text);
    layout->addWidget(view, 1);
    auto* row = new QHBoxLayout;
    auto* open = new QPushButton(QStringLiteral("打开许可证文件夹"));
    open->setToolTip(QStringLiteral("各组件许可证全文（.txt）都在这个文件夹里"));
    // Without this, Enter could press the folder button, since push buttons in a dialog are
    // auto-default.
    open->setAutoDefault(false);
    // Capturing the dialog by reference is sound because it is also the connection's context: once
    // it is gone, the slot can no longer run. The folder is captured by value.
    connect(open, &QPushButton::clicked, &dialog,
            [&dialog, folder] { open_or_tell(&dialog, folder, QStringLiteral("打开文件夹")); });
    auto* close = new QPushButton(QStringLiteral("关闭"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(open);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    dialog.exec();
}

void MainWindow::show_about()
{
    run_or_not_available(shell_services().about_dialog, this, this);
}

void MainWindow::show_eula()
{
    EulaDialog dialog(this, false);
    dialog.exec();
}

void MainWindow::new_contract()
{
    // The order matters: the page must be reached first, then the typed work settled, and only
    // then is the contract cleared. Stopping at either test leaves the contract as it was.
    if (!goto_page(PageKey::CONTRACT))
        return;
    // A contract being put together is only emptied once the user said so.
    if (!_settle_typed_work(false))
        return;
    contract_page()->clear_contract();
    _lay_out_now(_current_page());
    status_bar->showMessage(QStringLiteral("已创建新合同"));
}

void MainWindow::new_customer()
{
    if (goto_page(PageKey::CUSTOMER))
        customer_page()->add_customer();
}

void MainWindow::_resume_image_downloads()
{
    // Once a run, on the first entry of the product page.
    if (std::exchange(_downloads_resumed, true))
        return;
    try {
        if (const auto& resume = shell_services().resume_image_downloads)
            resume();
    } catch (...) {
    }
}

void MainWindow::on_ui_font_changed(const QString& key)
{
    // Applies the theme already in use once more so that the new font takes effect, before the
    // table columns are fitted to it.
    _apply_theme_and_sync(theme_manager->current_theme);
    if (const auto& fit = shell_services().fit_all_tables) {
        const int widened = fit(this);
        if (widened > 0)
            qCInfo(lc_window, "界面字体切换后补宽了 %d 个表格列", widened);
    }
    // Starts as the raw key, so a key with no matching option still gives a readable status
    // message.
    QString label = key;
    for (const font_manager::FontOption& option : font_manager::font_options()) {
        if (option.key == key) {
            label = option.label;
            break;
        }
    }
    status_bar->showMessage(QStringLiteral("界面字体已切换为：") + label);
}

void MainWindow::reload_after_restore()
{
    // The door the restore opened again told the store's followers already; the settings files
    // it put back are no commit, and what waits is told now rather than after the burst's pause.
    get_shared_manager().changes().note(StoreChange::everything());
    StoreFollow::shared().flush();
}

void MainWindow::export_all_data()
{
    // Tested before the file question, so nobody picks a name for an export that cannot run. The
    // worker tests again when it starts.
    if (!shell_services().export_all) {
        not_available(this);
        return;
    }
    const QString folder = QDir(QDir(ensure_writable_layout()).filePath(QStringLiteral("output"))).filePath(QStringLiteral("导出"));
    make_dirs(folder);
    // The time stamp goes down to the minute: an export at 14:07 suggests a name ending in
    // _1407.xlsx, and a second one in the same minute suggests the same name.
    const QString suggested = QDir(folder).filePath(QStringLiteral("全部数据_") + clock_now().toString(QStringLiteral("yyyyMMdd_HHmm"))
                                                    + QStringLiteral(".xlsx"));
    const QString path =
        prompt().save_file(this, QStringLiteral("导出全部数据"), suggested, QStringLiteral("Excel 工作簿 (*.xlsx)"));
    if (path.isEmpty())
        return;

    // Minimum and maximum are both 0, which makes the bar show activity without a percentage, as
    // the exporter reports no progress.
    auto* busy = new QProgressDialog(QStringLiteral("正在导出全部数据…\n单据多时需要半分钟左右，期间请勿关闭软件。"), QString(), 0, 0, this);
    busy->setWindowTitle(QStringLiteral("导出中"));
    // Blocks input to the window while the worker runs, so a second export cannot be started from
    // it. There is no cancel button because the worker has no way to be stopped.
    busy->setWindowModality(Qt::WindowModal);
    busy->setCancelButton(nullptr);
    busy->setMinimumDuration(0);
    busy->setAutoClose(false);
    busy->setAutoReset(false);
    busy->show();
    _export_progress = busy;
    // Both outcomes are cleared, otherwise the finished handler could report the result of an
    // earlier export.
    _export_result.reset();
    _export_error.reset();

    auto* worker = new ExportThread(path, this);
    _export_thread = worker;
    // The window is the receiver and lives in the GUI thread, so these signals are queued and the
    // handlers may use widgets. Queued calls keep their order, so the stored outcome is there when
    // the finished handler runs. Connecting before start() means none is missed.
    connect(worker, &ExportThread::succeeded, this,
            [this](const QString& saved) { guarded("MainWindow::_on_export_succeeded", [&] { _on_export_succeeded(saved); }); });
    connect(worker, &ExportThread::failed, this,
            [this](const QString& error) { guarded("MainWindow::_on_export_failed", [&] { _on_export_failed(error); }); });
    connect(worker, &QThread::finished, this,
            [this] { guarded("MainWindow::_on_export_finished", [&] { _on_export_finished(); }); });
    worker->start();
}

// Only stores the path; the message waits for _on_export_finished, when the progress dialog is
// gone.
void MainWindow::_on_export_succeeded(const QString& saved) { _export_result = saved; }

void MainWindow::_on_export_failed(const QString& error) { _export_error = error; }

void MainWindow::_on_export_finished()
{
    // The progress dialog and the thread are let go before any message, so the message does not
    // appear behind a dialog that blocks the window. deleteLater leaves the deletion to the event
    // loop.
    if (_export_progress) {
        _export_progress->close();
        _export_progress->deleteLater();
        _export_progress = nullptr;
    }
    if (_export_thread) {
        _export_thread->deleteLater();
        _export_thread = nullptr;
    }
    // A stored error takes precedence over a result. If neither holds any text, the export ends
    // without a message.
    if (_export_error && !_export_error->isEmpty()) {
        show_message(this, QStringLiteral("导出失败"), QStringLiteral("数据没能导出，请把下面的信息发给技术支持。"),
                     {.informative = *_export_error, .icon = QStringLiteral("critical")});
        return;
    }
    if (_export_result && !_export_result->isEmpty()) {
        show_message(this, QStringLiteral("导出完成"), QStringLiteral("已导出到：\n") + *_export_result,
                     {.informative = QStringLiteral("包含客户、商品、供应商、销售单与明细、采购单与明细、费用、应收账款共 9 张表。")});
        open_or_tell(this, QFileInfo(*_export_result).absolutePath(), QStringLiteral("打开文件夹"));
    }
}

// --- start-up dialogs ----------------------------------------------------------------------------

void MainWindow::run_startup_dialogs()
{
    // Data an upgrade lost are told first: the dialogs below invite the first entries.
    _check_update_safety(true);
    try {
        check_first_run();
    } catch (...) {
        // The first-run steps are a help, never a condition for working.
    }
    // The window is the context of both timers, so they are dropped if it is destroyed first. The
    // check reuses the result kept from the first call instead of verifying again.
    QTimer::singleShot(1300, this, [this] { guarded("MainWindow::_check_update_safety", [&] { _check_update_safety(); }); });
    QTimer::singleShot(2600, this, [this] { guarded("MainWindow::_start_update_watch", [&] { _start_update_watch(); }); });
}

void MainWindow::check_first_run()
{
    // While a restore waits to be settled (the user was just told) backups are paused and no
    // change can be saved: the set-up questions, which say that backups are on and invite the
    // first entries, wait for a later start.
    if (restore_unsettled()) {
        qCInfo(lc_window, "上次的恢复还没有处理完，首次使用的设置和引导留到以后启动时再做");
        return;
    }
    bool first = true;
    // Until the company dialog exists the first-start question waits for it, instead of greeting
    // a new user with "not available".
    if (shell_services().company_dialog) {
        const auto store = native_settings();
        first = store->value(QStringLiteral("first_run"), true).toBool();
        // The flag is cleared and written to disk before the dialog opens, so closing the program
        // in the middle of it does not bring the question back at the next start.
        if (first) {
            store->setValue(QStringLiteral("first_run"), false);
            store->sync();
        }
    } else {
        // The stored flag is left untouched here, so a later start that has the dialog still asks.
        first = false;
    }
    if (first)
        show_company_config();
    // Runs at every start that gets here and decides for itself whether to ask. It catches its own
    // exceptions, so the guide below still gets its turn.
    ensure_backup_dir_configured();
    maybe_show_onboarding();
}

void MainWindow::maybe_show_onboarding()
{
    // Not right after being told to restore lost data before entering anything: the guide
    // invites the first entries. It comes at a later start if still needed.
    if (_lost_data_told)
        return;
    try {
        const ShellServices& s = shell_services();
        // Both functions must exist before the first is called; the guide opens only if
        // needs_onboarding() says so.
        if (!s.needs_onboarding || !s.onboarding_dialog || !s.needs_onboarding())
            return;
        run_onboarding_action(s.onboarding_dialog(this));
    } catch (const std::exception& e) {
        qCCritical(lc_window, "上手引导失败: %s", qUtf8Printable(error_message(e)));
    }
}

void MainWindow::run_onboarding_action(const QString& action)
{
    if (action == QLatin1String("company")) {
        // The company dialog opens even if the settings page could not be reached. An action that
        // matches no branch, such as an empty one, does nothing.
        if (goto_page(PageKey::SETTINGS))
            settings_page()->goto_menu(SettingsTab::MENU_COMPANY);
        show_company_config();
    } else if (action == QLatin1String("product")) {
        goto_page(PageKey::PRODUCT);
    } else if (action == QLatin1String("customer")) {
        goto_page(PageKey::CUSTOMER);
    } else if (action == QLatin1String("bill")) {
        goto_page(PageKey::BILL);
    }
}

void MainWindow::_check_update_safety(bool lost_data_only)
{
    try {
        if (!_upgrade_checked) {
            const auto& verify = shell_services().verify_after_update;
            _upgrade_check = verify ? verify() : std::nullopt;
            // Set only after verify() has returned, so a verification that threw is tried again at
            // the next call.
            _upgrade_checked = true;
        }
        // With lost_data_only, a result that is ok but has warnings returns here and stays stored
        // for a later call. A result that is not ok passes in both modes, and ok without warnings
        // is never shown.
        if (!_upgrade_check || (_upgrade_check->ok && !_upgrade_check->has_warnings)
            || (lost_data_only && _upgrade_check->ok))
            return;
        // The result is taken out before the message opens, so a timer firing while it is on
        // screen finds nothing and the report appears once.
        const UpgradeCheck check = *std::exchange(_upgrade_check, std::nullopt);
        // Makes maybe_show_onboarding hold back the guide for this run.
        _lost_data_told = !check.ok;
        show_message(this, check.ok ? QStringLiteral("升级完成，有几处变化") : QStringLiteral("升级完成，但数据需要核对"),
                     check.report, {.icon = QStringLiteral("warning")});
    } catch (const std::exception& e) {
        qCCritical(lc_window, "升级后自检失败: %s", qUtf8Printable(error_message(e)));
    }
}

// --- backup reminder -----------------------------------------------------------------------------

// Made when each of the customer, product, supplier and bill pages is built.
void MainWindow::_wire_backup_nudge(QWidget* page)
{
    // Each page class has its own signal, so the page must be cast to its type before connecting.
    // A page of any other type is left unconnected.
    auto changed = [this] { guarded("MainWindow::_on_single_change", [&] { _on_single_change(); }); };
    if (auto* customers = qobject_cast<CustomerTab*>(page))
        connect(customers, &CustomerTab::single_change_made, this, changed);
    else if (auto* products = qobject_cast<ProductTab*>(page))
        connect(products, &ProductTab::single_change_made, this, changed);
    else if (auto* suppliers = qobject_cast<SupplierTab*>(page))
        connect(suppliers, &SupplierTab::single_change_made, this, changed);
    else if (auto* bills = qobject_cast<BillTab*>(page))
        connect(bills, &BillTab::single_change_made, this, changed);
}

void MainWindow::_on_single_change()
{
    const ShellServices& s = shell_services();
    if (!s.record_change || !s.should_prompt)
        return;
    const int n = s.record_change();
    // Say the reminder fell due at 20 with a form open: the next save only raises the stored count
    // to 21, and the question shown after the form closes names 21.
    if (_backup_reminder_count > 0) {   // already due, waiting for a form to close
        _backup_reminder_count = n;
        return;
    }
    if (!s.should_prompt(n))
        return;
    // A count above 0 is the mark that a reminder is due, so it must be stored before
    // _remind_backup reads it.
    _backup_reminder_count = n;
    _remind_backup();
}

bool MainWindow::_dialog_open() const
{
    // Catches modal windows of any class; the search below adds visible dialogs that are not
    // modal. Hidden dialogs do not hold the reminder back.
    if (QApplication::activeModalWidget())
        return true;
    const QWidgetList tops = QApplication::topLevelWidgets();
    return std::any_of(tops.cbegin(), tops.cend(), [](const QWidget* w) { return w->isVisible() && qobject_cast<const QDialog*>(w); });
}

// The reminder waits until no form or other dialog is on screen: asked over a form still open
// (a customer saved from its form), it would cover the form, and its answer would open yet
// another window over it.
void MainWindow::_remind_backup()
{
    if (_backup_reminder_count == 0)
        return;
    if (_dialog_open()) {
        // The timer is created once and kept for later reminders. It repeats, so each timeout
        // comes back to this method until no dialog is left.
        if (!_backup_reminder_wait) {
            _backup_reminder_wait = new QTimer(this);
            _backup_reminder_wait->setInterval(BACKUP_REMINDER_POLL_MS);
            connect(_backup_reminder_wait, &QTimer::timeout, this,
                    [this] { guarded("MainWindow::_remind_backup", [&] { _remind_backup(); }); });
        }
        _backup_reminder_wait->start();
        return;
    }
    if (_backup_reminder_wait)
        _backup_reminder_wait->stop();
    // The count goes back to 0 and the timer is stopped before the question opens, so a poll
    // cannot ask it a second time, and changes made later are judged afresh.
    const int n = std::exchange(_backup_reminder_count, 0);
    const bool backup_now = confirm(
        this, QStringLiteral("今天改了不少，要不要备份一下？"),
        QStringLiteral("今天已经改动了 %1 处数据（客户 / 商品 / 供应商）。\n\n"
                       "这些逐条改动不会自动生成完整备份点——每次保存都备份反而会把有用的旧备份挤掉。\n\n"
                       "现在做一次全量备份吗？（会打开「备份和恢复」，点「立即备份」即可）")
            .arg(n));
    if (backup_now)
        show_backup_settings();
}

// --- update badge --------------------------------------------------------------------------------

void MainWindow::_start_update_watch()
{
    try {
        const auto& create = shell_services().create_update_watcher;
        if (!create) {
            qCInfo(lc_window, "自动检查更新尚未提供");
            return;
        }
        UpdateWatch* watcher = create(this);
        // Thrown so that a factory returning null ends in the same log entry as one that fails.
        if (!watcher)
            throw UserError(QStringLiteral("没有可用的更新检查"));
        _update_watcher = watcher;
        // Connected before start(), so an update found at once is not missed.
        connect(watcher, &UpdateWatch::found, this, [this](const UpdateInfo& info) {
            guarded("MainWindow::on_update_available", [&] { on_update_available(info); });
        });
        watcher->start();
        qCInfo(lc_window, "已启动自动检查更新");
    } catch (const std::exception& e) {
        qCCritical(lc_window, "启动自动检查更新失败: %s", qUtf8Printable(error_message(e)));
    }
}

void MainWindow::on_update_available(const UpdateInfo& info)
{
    // Kept for the click on the badge, which hands it to the dialog, and for
    // _refresh_update_badge, which judges it again later.
    _update_info = info;
    update_badge->setText(QStringLiteral("新版本 v") + info.latest);
    // The version comes from the server: a tooltip would render markup in it, so it is always
    // given as rich text with the whole sentence escaped.
    const QString tip = QStringLiteral("发现新版本 v") + info.latest + QStringLiteral("（当前 v") + info.current
                        + QStringLiteral("），点击查看更新内容");
    update_badge->setToolTip(QStringLiteral("<qt>%1</qt>").arg(tip.toHtmlEscaped()));
    update_badge->show();
    try {
        const ShellServices& s = shell_services();
        // All four functions must exist before the first is called, so a toast is never shown that
        // could not be recorded. The badge is already visible by now and stays so if this step
        // fails.
        if (s.needs_toast && s.notified_version && s.skip_version && s.set_notified_version
            && s.needs_toast(info, s.notified_version(), s.skip_version())) {
            // Recorded before the toast is shown, so the next needs_toast call is given this
            // version as already notified.
            s.set_notified_version(info.latest);
            show_toast(this, QStringLiteral("有新版本 v") + info.latest + QStringLiteral("，点右下角「新版本」查看"),
                       QStringLiteral("info"));
        }
    } catch (const std::exception& e) {
        qCWarning(lc_window, "更新提示失败: %s", qUtf8Printable(error_message(e)));
    }
}

void MainWindow::_open_update_from_badge()
{
    struct Refresh {
        MainWindow* w;
        ~Refresh() { w->_refresh_update_badge(); }
    } refresh{this};
    run_or_not_available(shell_services().update_dialog, this, this, _update_info);
}

void MainWindow::_refresh_update_badge()
{
    // Hidden is the starting point: a missing function or an exception leaves the badge off, and
    // it shows only when needs_badge agrees, given the found update and the skipped version.
    bool show = false;
    try {
        const ShellServices& s = shell_services();
        show = s.needs_badge && s.skip_version && s.needs_badge(_update_info, s.skip_version());
    } catch (...) {
        show = false;
    }
    update_badge->setVisible(show);
}
