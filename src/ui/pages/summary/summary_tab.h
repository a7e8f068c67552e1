#pragma once
// The business summary page ("经营汇总"): how the shop did in a chosen period. Four cards (sales
// income, purchase cost, expenses, net profit), a ten-row breakdown down to gross profit, net
// profit and net cash inflow, one plain sentence on why profit and cash differ, and four detail
// tabs: the period's expenses (recorded and deleted here), the comparison with the previous
// period and the same dates a year earlier, and the profit ranking by customer and by product.
//
// The figures of a range and of the two earlier ranges it is compared with are read together on a
// worker thread and shown as they arrive (figures_shown(), then figures_loaded() with the
// comparison); the window stays responsive
// meanwhile. They are read again whenever the range changed or anything at all may have been
// committed to the database since the figures shown were read: a connection kept open on the
// file tells that (its commit counter, data_version, which moves with every commit of any other
// connection, this program's or another's), also across the times the page is hidden (the
// database and its log found as they were left, and no commit of this program since); a file
// put in place by a restore cannot rule anything out and reads again. "刷新" always reads.
// The ranking is the one costly figure: it is computed only for the ranking tab on screen, once
// per range and load, on a worker thread, and painted when it arrives (ranking_filled()); until
// then the tab shows no rows of another range.
//
//   auto* page = new SummaryTab;   // reads nothing yet
//   page->refresh();               // on each entry; skipped while nothing changed
#include <QDate>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>

#include "ui/kit/testable.h"
#include "ui/kit/worker_read.h"
#include "ui/lists/table_model.h"
#include "ui/widgets/look/status_note.h"

class CommitWatch;
class MetricCard;
class QComboBox;
class QDateEdit;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QThread;
class SQLiteManager;

// The page's own rules and texts, shared with its tests.
namespace summary {

struct Period {
    QString label;
    QString key;
};
inline const QList<Period> PERIODS = {{QStringLiteral("本月"), QStringLiteral("month")},
                                      {QStringLiteral("上月"), QStringLiteral("last_month")},
                                      {QStringLiteral("本季度"), QStringLiteral("quarter")},
                                      {QStringLiteral("今年"), QStringLiteral("year")},
                                      {QStringLiteral("去年"), QStringLiteral("last_year")},
                                      {QStringLiteral("自定义"), QStringLiteral("custom")}};
inline constexpr int DEFAULT_PERIOD = 3;   // "今年"
inline constexpr int FLASH_MS = 3200;
inline constexpr int ROW_HEIGHT = 32;
inline constexpr int RANK_LIMIT = 50;
inline const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");

// A range of days as ISO texts, both ends included.
using Range = std::pair<QString, QString>;

// The amount text of the page: "," between thousands, two decimals by the money rule round2
// (1.125 → "1.13", 2.675 → "2.68"), "-" before a negative amount, no currency sign. Null, "", 0
// and -0.0 give "0.00"; numeric text is read; other text raises std::invalid_argument.
QString _money(const QVariant& value);
// The inclusive range of a preset on `today`: "month", "last_month", "quarter", "year",
// "last_year"; any other key (custom included) gives today to today.
Range period_range(const QString& key, const QDate& today);
// The previous run of days of the same length, ending the day before `start`; and the same
// dates a year earlier, 29 February becoming the 28th (each end moved on its own).
Range previous_range(const QDate& start, const QDate& end);
Range year_earlier_range(const QDate& start, const QDate& end);
// A rate or share with one decimal, "." as its point whatever the locale ("12.5", "-0.0").
QString one_decimal(double value);
// The change of `current` against `base` in percent, signed, one decimal ("+12.5%", "-0.0%");
// "—" when the base is zero.
QString change_text(double current, double base);
// The four columns of the expense list (date, category, amount, remark) over expense maps.
QList<Column> expense_columns();

}  // namespace summary

class SummaryTab : public QWidget {
    Q_OBJECT
public:
    explicit SummaryTab(QWidget* parent = nullptr);
    ~SummaryTab() override;

    // Puts a preset's period of today into the date edits, then reads the page's figures for
    // that range on a worker thread; unless forced, skipped
    // when the range is the one shown (or being read) and nothing can have been committed since
    // its figures were read. Never throws: a failed read is shown on the status line.
    void refresh(bool force = false);
    // After a theme change: button icons and card accents, then a refresh (skipped when
    // nothing changed).
    void refresh_icons();
    // The card accents from the current theme (the argument is ignored).
    void apply_card_theme(const QString& _theme = QString());
    // The chosen range (start, end), ordered.
    summary::Range date_range() const;

    // The two expense commands (the buttons of the expense tab).
    void add_expense();
    void delete_expense();

signals:
    // The figures of the range wanted are on screen; the comparison follows.
    void figures_shown();
    // A load has landed in full: its figures and comparison shown, or its failure on the
    // status line.
    void figures_loaded();
    // A ranking has been written into its table (rows, or the failure in its hint).
    void ranking_filled(const QString& by);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    VNK_TESTABLE(SummaryTab);
    // The page's own worker of the rankings (summary_details.cpp).
    friend class RankingReader;

    // ---- widgets
    QComboBox* period_combo = nullptr;
    QDateEdit* start_edit = nullptr;
    QDateEdit* end_edit = nullptr;
    QLabel* range_label = nullptr;
    QPushButton* refresh_button = nullptr;
    MetricCard* card_income = nullptr;
    MetricCard* card_purchase = nullptr;
    MetricCard* card_expense = nullptr;
    MetricCard* card_profit = nullptr;
    QTableWidget* table = nullptr;   // the breakdown
    QLabel* hint_label = nullptr;
    QTabWidget* detail_tabs = nullptr;
    QLabel* category_label = nullptr;
    QPushButton* add_expense_button = nullptr;
    QPushButton* delete_expense_button = nullptr;
    CrudTableModel* expense_model = nullptr;
    CrudTableView* expense_table = nullptr;
    QTableWidget* compare_table = nullptr;
    QLabel* compare_hint = nullptr;
    QHash<QString, QTableWidget*> rank_tables;   // "customer", "product"
    QHash<QString, QLabel*> rank_hints;
    StatusNote* status_label = nullptr;

    // Where the database stood when figures were read: which connection watched it (a new one
    // for every showing of the page, every file put in place and every restore), and that
    // connection's count of the commits of others.
    struct Stamp {
        quint64 watch = 0;
        qint64 version = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct RefreshKey {
        summary::Range range;
        Stamp stamp;
        bool operator==(const RefreshKey&) const = default;
    };
    // The six figures of one range, in display order.
    using Metrics = QList<std::pair<QString, double>>;
    // What one load reads on its worker: the range's three summaries and its expense rows, and
    // the six figures of the two earlier ranges; each part with the failure that stopped it.
    struct Loaded {
        summary::Range range;
        QVariantMap income, purchase, expense;
        QList<QVariantMap> expenses;
        QString error;   // the range's own figures could not be read
        summary::Range previous, year_ago;
        Metrics before, earlier;
        QString compare_error;   // the earlier ranges could not be read
    };

    // ---- frame ----
    void setup_ui();
    QHBoxLayout* _build_period_bar();
    QHBoxLayout* _build_cards();
    QTableWidget* _build_breakdown();
    QLabel* _build_hint_label();
    StatusNote* _build_status_label(QWidget* corner);
    QTabWidget* _build_detail_tabs();
    QWidget* _build_tab_corner();
    void _sync_tab_corner();
    void _fit_tab_corner();
    void _build_expense_section(QFrame* frame);
    void _build_compare_page(QWidget* page);
    void _build_rank_page(QWidget* page, const QString& by);
    QTableWidget* _make_table(QWidget* parent, const QStringList& headers, const QHash<int, int>& widths = {});
    // Widens the figure columns of `t` (every column but the first, which takes what is left) to
    // the widest of a shop's largest figure, the header and the cells, so that no figure is cut.
    void _fit_figure_columns(QTableWidget* t);
    void _set_icons();
    void _flash(const QString& text, int ms = summary::FLASH_MS);
    // A failure the user must not miss: it stays until the next note.
    void _flash_failure(const QString& text);

    // ---- periods and loading ----
    void _sync_period_dates();
    void _on_period_changed();
    void _on_custom_date_changed();
    // Where the database stands now, or none when that cannot be told (the page is hidden, or
    // the file cannot be opened).
    std::optional<Stamp> _commit_stamp();
    void _refresh(bool force);
    void _start_load();
    void _on_figures(const Loaded& data);
    void _on_loaded(const RefreshKey& key, int serial, const Loaded& data);
    void _show_figures(const Loaded& data);
    void _show_range_label();
    // The reads of one load, on the worker (never throwing): the range's own, then the earlier.
    static Loaded _read_figures(const SQLiteManager& manager, const summary::Range& range);
    static void _read_comparison(const SQLiteManager& manager, Loaded& data);
    static Metrics _period_metrics(const SQLiteManager& manager, const QString& start, const QString& end);
    static Metrics _metrics_of(const QVariantMap& income, const QVariantMap& purchase, const QVariantMap& expense);

    // ---- breakdown, hint, expenses, comparison ----
    void _fill_breakdown(const QVariantMap& income, const QVariantMap& purchase, const QVariantMap& expense,
                         double gross, double net, double cash);
    void _sync_breakdown_height();
    void _fill_hint(const QVariantMap& income, const QVariantMap& purchase, const QVariantMap& expense, double net,
                    double cash);
    void _fill_expenses(const QVariantMap& expense);
    void _fill_compare(const Loaded& data, const Metrics& now);

    // ---- ranking ----
    std::optional<QString> _current_rank_by() const;
    void _on_detail_tab_changed(int index);
    void _fill_rankings(int token, const QString& start, const QString& end, const QString& by = {});
    void _fill_ranking(const QString& by, const QString& start, const QString& end);
    void _on_ranking_read(const QString& by, const summary::Range& range, int serial, const QVariantMap& data,
                          const QString& error);
    void _write_ranking(const QString& by, const QVariantMap& data);
    static QString _ranking_hint(const QString& by, const QVariantMap& data, int shown);

    SQLiteManager& manager;
    QList<QVariantMap> expenses;   // the expense rows of the range last loaded
    bool _loading = false;         // true while preset dates are written into the edits
    bool _loaded_once = false;
    std::optional<RefreshKey> _shown_key;    // the figures on screen (none: none, or unknown)
    std::optional<RefreshKey> _wanted_key;   // asked for and not shown yet
    int _want_serial = 0;                    // counts the refreshes that asked for a load
    int _failure_serial = 0;                 // _want_serial when the failure on the status line was told
    summary::Range _shown_range;             // the range of the figures on screen
    summary::Range _compare_range;           // the range the comparison on screen belongs to
    summary::Range _rank_range;
    QHash<QString, summary::Range> _rank_filled;
    QHash<QString, int> _rank_tab_index;
    int _rank_token = 0;
    QHash<QString, int> _rank_serial;    // per kind: the newest ranking read started
    QHash<QString, summary::Range> _rank_shown;   // per kind: the range of the rows in its table
    QList<QPointer<QThread>> _readers;   // ranking reads still running
    // Asks, while the page shows, whether anything was committed since (see CommitWatch). Closed
    // when the page hides, so that another program can have the file to itself meanwhile; it
    // goes on as the same watch when the page is entered again and nothing was committed, so
    // that entry reads nothing. The program's own restore has it let go, and the look after
    // that reads again.
    std::unique_ptr<CommitWatch> _watch;
    WorkerRead<Loaded> _load{this};   // last: destroyed first, its worker waited for before the rest goes
};
