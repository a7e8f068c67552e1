#pragma once
// The workbench, the start page: a next-step bar that names the first missing basic (company
// letterhead, products, customers), four figures (customers, products, contracts this month and
// in all), the ten most recent contract files with open, copy and show-in-folder, and quick
// actions that ask the main window to switch pages or start an import.
//
//   auto* page = new DashboardTab;
//   connect(page, &DashboardTab::switch_tab_requested, window, &MainWindow::goto_page);
//   page->refresh();   // on entry, F5, after a restore or a generated document
//
// Each showing refreshes the page at once; while it is visible a 10 s timer re-reads the figures
// and the hint and rebuilds the recent list only when the list changed, so a tick neither loses
// the table's selection nor makes it flicker. A hidden workbench reads nothing. Contract figures
// come from the document index, never from listing folders (documents go into one folder per
// customer). A refresh (entry, F5) and a tick both read on a worker and the GUI thread only
// applies what they read (counting a large catalogue on a fresh connection takes tens of
// milliseconds, and a database another program holds makes every read wait seconds); a refresh
// that could not read says why with a retry, a tick only logs it.
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "services/shop/onboarding.h"
#include "ui/kit/testable.h"
#include "ui/kit/worker_read.h"

class ExcelHandler;
class QDate;
class MetricCard;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTimer;
class SQLiteManager;

class DashboardTab : public QWidget {
    Q_OBJECT
public:
    // The automatic refresh period while the page is visible.
    static constexpr int AUTO_REFRESH_MS = 10000;

    // One recent contract file as the document index holds it.
    struct RecentFile {
        QString file_path;   // absolute path as indexed
        QString file_type;   // "Excel" or "PDF"
        QString mtime_str;   // local "MM-dd HH:mm", empty without a time
        double mtime_ts = 0.0;
    };
    // What the recent list is compared by: base name and timestamp per entry, in order.
    using Signature = QList<QPair<QString, double>>;

    explicit DashboardTab(QWidget* parent = nullptr);
    ~DashboardTab() override;

    // ---- for the main window ----
    // Re-reads the figures and the hint and rebuilds the recent list.
    void refresh();
    // Accent colours of the four cards from the named theme's table (unknown name: "light").
    void apply_card_theme(const QString& theme_name);
    // Gives the page's buttons (and the next-step bar) their icons and colours again in the
    // current theme.
    void refresh_icons();

    // ---- figures and document index ----
    // The readers of the figures and the list, safe on any thread; they raise when the index
    // cannot be read, so that no count or list stands for one that was not read.
    static QPair<qint64, qint64> contract_counts(const SQLiteManager& manager, const QDate& today);
    static QList<RecentFile> recent_files(const SQLiteManager& manager, int limit);

    // ---- recent documents ----
    void open_contract_file();
    void open_contracts_folder();
    // Opens a file or folder with the system; a failure is told in a warning box titled `title`.

    // What one automatic tick reads, away from the GUI thread.
    struct TickData {
        bool ok = false;
        QString error;   // when not ok: the failure, for the log
        QString told;    // and as the user reads it
        qint64 customers = 0;   // every stored row, as the lists show them
        qint64 products = 0;
        // Those the shop made its own (the untouched samples left out): what the next step asks.
        qint64 own_customers = 0;
        qint64 own_products = 0;
        std::optional<QPair<qint64, qint64>> contracts;   // (this month, in all); none: not read
        bool company = false;
        std::optional<QList<RecentFile>> files;            // none: the index could not be read
        QString index_told;   // why the document index could not be read, as the user reads it
    };
    // Reads on the calling thread (after indexing `scan`, when given); touches no widget and
    // nothing of the page.
    static TickData read_tick(SQLiteManager* manager, const QDate& today, const QString& scan = QString());

private:
    VNK_TESTABLE(DashboardTab);
    // Once per run: registers unindexed files of the output folder and repairs stale rows.
    void _ensure_docs_indexed();
    // The contracts folder to index once per run: empty after the first call or without one.
    QString _folder_to_index();
    // The file to use for an indexed path: the path itself when it exists, else its "_image" or
    // "_sealed" sibling (the index row then moves to it); empty when there is none.
    QString _resolve_doc_path(const QString& file_path);
    // Newest first, at most `limit`; empty (logged) when the index cannot be read.
    QList<RecentFile> _get_recent_contract_files(int limit = 10);
    // Rebuilds the table; without `force` only when the list's signature changed.
    void _show_recent(const QList<RecentFile>& files, bool force);
    // The list could not be read: one shown before stays, else the panel says why.
    void _show_recent_unread(const QString& why);
    // The context menu of the row at `pos` (viewport coordinates); null below the last row or on
    // a row without a path. The caller owns it.
    QMenu* _make_recent_menu(const QPoint& pos);
    void _show_recent_menu(const QPoint& pos);
    void _copy_recent_file(const QString& file_path);
    void _reveal_recent_file(const QString& file_path);
    // `asked`: a refresh asked for it: the recent list is rebuilt, and a failure told with a retry.
    void _apply_tick(const TickData& data, bool asked = false);
    // Starts reading on a worker unless a read is under way (which then counts as asked when
    // this one is).
    void _start_tick(bool asked);

    // ---- next-step bar ----
    void _show_next_step(const std::optional<onboarding::NextAction>& next);
    void _on_next_step_clicked();
    // A timer tick: starts reading on a worker (unless a read is under way); the result is
    // applied on this thread and announced by tick_applied.
    void _auto_refresh();
    // The database manager (named as the pages name it; it is no workbook object).
    SQLiteManager* excel_manager = nullptr;
    // The document engine; its output folder is the contracts folder.
    std::unique_ptr<ExcelHandler> excel_handler;
    std::optional<Signature> _recent_signature;
    bool _docs_indexed = false;

    QFrame* next_step_bar = nullptr;
    QLabel* next_step_icon = nullptr;
    QLabel* next_step_label = nullptr;
    QPushButton* next_step_button = nullptr;
    QString _next_action;

    MetricCard* card_customers = nullptr;
    MetricCard* card_products = nullptr;
    MetricCard* card_monthly = nullptr;
    MetricCard* card_total = nullptr;
    // Whether the two kinds of figure have been read once: until then a failed read shows none
    // (a "0" would say the shop has no customers or contracts).
    bool _counts_shown = false;
    bool _contracts_shown = false;

    QSplitter* splitter = nullptr;
    QPushButton* refresh_btn = nullptr;
    QTableWidget* recent_table = nullptr;
    QLabel* empty_label = nullptr;
    QTimer* _auto_refresh_timer = nullptr;
    bool _asked_pending = false;
    WorkerRead<TickData> _tick{this};   // last: its worker is waited for before the rest goes

signals:
    // An automatic tick has been applied to the page.
    void tick_applied();
    // A page key: the quick actions and the next-step bar ask to switch pages.
    void switch_tab_requested(const QString& page_key);
    void import_customers_requested();
    void import_products_requested();
    void company_config_requested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setup_ui();
    QFrame* _build_next_step_bar();
    void _style_next_step_bar();
    QLayout* _build_stats_row();
    QSplitter* _build_splitter();
    QWidget* _build_recent_panel();
    QWidget* _build_quick_actions_panel();
};
