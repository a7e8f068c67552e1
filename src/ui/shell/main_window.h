#pragma once
// The one top-level window: twelve pages in a two-level tab navigation addressed by page keys,
// the status bar with the update badge and the help button, the window shortcuts, the settings
// actions, the start-up dialogs, the backup reminder, theme propagation and the orderly close.
//
// The window builds its frame (every page's tab and scroll area) and only the page shown at
// start; every other page is built the first time it is needed: entered, reached through another
// page's action, or asked for through its accessor (dashboard_page() ... settings_page(), which
// never return null). What the window does over all pages (theme, restore reload, closing) only
// reaches the pages built so far: an unbuilt page takes the theme in force and reads fresh data
// when it is built.

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/dialogs/help/about_dialog.h"
#include "ui/shell/shell_services.h"

class BillTab;
class ConfigManager;
class ContractTab;
class CustomerTab;
class DashboardTab;
class OptionTab;
class PdfToImageTab;
class ProductTab;
class PurchaseTab;
class QProgressDialog;
class QPushButton;
class QScreen;
class QScrollArea;
class QShortcut;
class QStatusBar;
class QTabBar;
class QTabWidget;
class QTimer;
class ReceivableTab;
class SettingsTab;
class SummaryTab;
class SupplierTab;
class ThemeManager;

inline constexpr int BASE_WIDTH = 1520;
inline constexpr int BASE_HEIGHT = 1080;
inline constexpr double DEFAULT_WINDOW_RATIO = 0.69;
inline constexpr int WINDOW_MARGIN_W = 40;
inline constexpr int WINDOW_MARGIN_H = 48;
inline constexpr int MIN_WINDOW_WIDTH = 1200;
inline constexpr int MIN_WINDOW_HEIGHT = 800;

// The default window size for an available screen area (0 x 0: no screen): never beyond the
// desktop less the margins, at least BASE_WIDTH x BASE_HEIGHT where the desktop allows, 69 % of
// large desktops, down to the minimums (and below them on a desktop that is smaller).
std::pair<int, int> preferred_window_size(int avail_w, int avail_h, int min_w = MIN_WINDOW_WIDTH,
                                          int min_h = MIN_WINDOW_HEIGHT);
// A frameless, widget-resizable scroll area holding `widget`: a window smaller than the page's
// layout shows scroll bars instead of running off the screen. Null: the area without a widget yet.
QScrollArea* wrap_page_scroll(QWidget* widget);

// True once a close gave up waiting for a worker thread: the process must then end without
// destroying that thread's objects (main ends it directly).
bool worker_threads_left_running();

// The worker of the full data export: runs the export service on its own thread and reports
// exactly one of succeeded (the path written) or failed (the error text), then finished.
class ExportThread : public QThread {
    Q_OBJECT
public:
    ExportThread(const QString& path, QObject* parent = nullptr);

signals:
    void succeeded(const QString& path);
    void failed(const QString& error);

protected:
    void run() override;

private:
    QString path_;
};

class MainWindow : public QMainWindow, public about::LicenseHost {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // --- construction and size ------------------------------------------------------------
    void setup_ui();
    void _apply_default_window_size();
    void _center_on_screen(QScreen* screen = nullptr);

    // --- pages ------------------------------------------------------------------------------
    // Each builds its page now if it was not built yet.
    DashboardTab* dashboard_page();
    CustomerTab* customer_page();
    ProductTab* product_page();
    ContractTab* contract_page();
    BillTab* bill_page();
    ReceivableTab* receivable_page();
    SupplierTab* supplier_page();
    PurchaseTab* purchase_page();
    SummaryTab* summary_page();
    OptionTab* option_page();
    PdfToImageTab* pdf_to_image_page();
    SettingsTab* settings_page();
    // The page of a key, built now if it was not yet; null for an unknown key.
    QWidget* page(const QString& page_key);
    // The page of a key if it has been built, else null (never builds).
    QWidget* built_page(const QString& page_key) const;
    template <typename T>
    T* built(const QString& page_key) const
    {
        return qobject_cast<T*>(built_page(page_key));
    }

    // --- navigation -------------------------------------------------------------------------
    // Adds a page's place to a tab widget: a scroll area of its own, the page still to come.
    QScrollArea* _wrapped(QTabWidget* into, const QString& title);
    std::pair<int, int> _locate(const QString& page_key) const;
    QString current_page_key() const;
    bool goto_page(const QString& page_key);
    void on_tab_changed(int index);
    // For a page that writes into the output folder while that folder cannot be had: " · " and
    // a short note for the status bar (the whole reason in a box, once until it is back); else
    // empty.
    QString _output_folder_note(const QString& page_key);
    bool _output_folder_told = false;
    // Applies the layouts still waiting inside the page shown, before the next paint.
    void _lay_out_now(QWidget* shown);
    // A press on a tab whose page is still to be built: the page area keeps showing what it
    // showed while the page is built and laid out, and the page is painted in the next turn.
    void _hold_area_for_entry(QTabBar* bar, const QPoint& at);
    void _release_held_area();
    QPointer<QWidget> _held_area;   // the page area held, until the tab row has been painted
    QPointer<QTabBar> _held_bar;
    QString _title_for(QWidget* widget) const;
    QWidget* _current_page() const;
    void on_dashboard_switch_tab(const QString& page_key);
    void on_dashboard_import_customers();
    void on_dashboard_import_products();
    void on_document_generated(const QString& doc_type_name);

    // --- icons and theme ------------------------------------------------------------------
    void _apply_tab_icons();
    void _refresh_icons();
    void _apply_theme_and_sync(const QString& theme);

    // --- shortcuts ------------------------------------------------------------------------
    void create_menus();
    void _install_shortcuts();
    void _focus_current_search();
    void _clear_current_selection();
    void _refresh_current_page();
    void _refresh_shown_page();

    // --- settings and tool actions --------------------------------------------------------
    void _on_settings_action(const QString& key);
    void show_company_config();
    void show_template_manager();
    void show_freight_template();
    void show_print_settings();
    void show_system_settings();
    void show_backup_settings();
    void show_data_location();
    void open_data_directory();
    void open_output_directory();
    void open_directory(const QString& directory);
    void show_update();
    void show_help(const QString& chapter = QString());
    void show_licenses() override;
    void show_about();
    void show_eula();
    void new_contract();
    void new_customer();
    void _resume_image_downloads();
    void on_ui_font_changed(const QString& key);
    // Every page follows a restore by itself (the store tells it); this tells them at once, the
    // settings included, for the road that has just restored on this thread.
    void reload_after_restore();
    void export_all_data();
    void _on_export_succeeded(const QString& saved);
    void _on_export_failed(const QString& error);
    void _on_export_finished();

    // --- start-up dialogs and backup reminder ---------------------------------------------
    void run_startup_dialogs();
    void check_first_run();
    void ensure_backup_dir_configured();
    void maybe_show_onboarding();
    void run_onboarding_action(const QString& action);
    // Shows what the check after an upgrade found (the check runs once; `lost_data_only`: only
    // data gone, which is told before anything else of the start).
    void _check_update_safety(bool lost_data_only = false);
    void _wire_backup_nudge(QWidget* page);
    void _on_single_change();
    void _remind_backup();
    // A form or another dialog is on screen (the backup reminder waits for it).
    bool _dialog_open() const;

    // --- update badge -----------------------------------------------------------------------
    void _start_update_watch();
    void on_update_available(const UpdateInfo& info);
    void _open_update_from_badge();
    void _refresh_update_badge();

    // --- building a page ----------------------------------------------------------------------
    QScrollArea* _place(const QString& page_key) const;
    // Builds the page of a key in its place and makes its connections to the window.
    QWidget* _build_page(const QString& page_key);
    // The page of a key, built if it is not yet; when it cannot read its data (another program
    // holds the database, say), its place shows why in Chinese with a button to try again, and
    // the result is null. Never the crash box.
    // The page, built now when it is not yet (the bill page's history then comes a turn later).
    QWidget* _entered_page(const QString& page_key);
    QWidget* _page_or_tell(const QString& page_key);
    // The page of a key for an action started elsewhere (the bill page's "新增商品"): when it
    // cannot be built, a box says why and the result is null.
    QWidget* _page_or_box(const QString& page_key);
    // The entry of a built page failed to read its data: a box says why, with a retry.
    void _tell_entry_failed(const QString& page_key, const std::exception& error);
    // Shown in a page's place while the page could not be built.
    QWidget* _unread_notice(const QString& page_key, const QString& why);
    void _wire_page(const QString& page_key, QWidget* page);
    // The page's follower of the store's changes, for the pages that read through their public
    // refresh (see ui/kit/store_follow.h).
    void _follow_store(QWidget* page);

    // --- closing ----------------------------------------------------------------------------
    QList<QThread*> _running_task_threads() const;
    void _stop_search_threads();
    // Before the window closes (`closing`) or the contract form is emptied for a new contract:
    // what is typed on the bill editor and the purchase order being entered (closing only) and
    // the contract form is saved, dropped or kept as the user answers, each shown on its page
    // while it is asked. True: go on.
    bool _settle_typed_work(bool closing);

    // --- members ------------------------------------------------------------------------------
    std::unique_ptr<ConfigManager> config_manager;
    std::unique_ptr<ThemeManager> theme_manager;
    QStatusBar* status_bar = nullptr;
    QTabWidget* tab_widget = nullptr;
    // Page key -> the page's scroll area in its tab, for every page, in navigation order.
    QList<std::pair<QString, QScrollArea*>> _places;
    // Page key -> page, for the pages built so far.
    QHash<QString, QWidget*> _pages;
    // Keys of the pages being built right now (a page asking for itself while it is built is a
    // programming error, reported instead of recursing).
    QStringList _building;
    // Page key -> the group's inner tab widget, or null for a page on the outer tabs.
    QHash<QString, QTabWidget*> _page_containers;
    QHash<QWidget*, QScrollArea*> _scroll_wrappers;
    QList<QTabWidget*> _inner_tabs;
    QPushButton* update_badge = nullptr;
    QPushButton* help_button = nullptr;
    QList<QShortcut*> _shortcuts;
    QPointer<UpdateWatch> _update_watcher;
    std::optional<UpdateInfo> _update_info;
    bool _upgrade_checked = false;
    bool _downloads_resumed = false;              // the pictures left over were put in the queue
    std::optional<UpgradeCheck> _upgrade_check;   // found and not shown yet
    bool _lost_data_told = false;                 // this start told that an upgrade lost data
    QPointer<QProgressDialog> _export_progress;
    QPointer<ExportThread> _export_thread;
    std::optional<QString> _export_result;
    std::optional<QString> _export_error;
    // Today's change count of a backup reminder waiting for the forms on screen to close; 0: none.
    int _backup_reminder_count = 0;
    QPointer<QTimer> _backup_reminder_wait;
    static constexpr int BACKUP_REMINDER_POLL_MS = 250;

    // Runs each named step in turn; a step that raises is handed to `on_error` with its name and
    // the error's text, and the next step still runs.
    using NamedStep = std::pair<const char*, std::function<void()>>;
    static void _run_each(const QList<NamedStep>& steps,
                          const std::function<void(const char* name, const QString& error)>& on_error);

    // Every page the window builds goes through _theme_page, and so does every built page after a
    // theme change: the two together make a page built at any time look like one built at the
    // start.
    void _theme_page(QWidget* page, const QString& theme);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
