#pragma once
// The business summary page ("经营汇总"): how the shop did in a chosen period. Four cards (sales
// income, purchase cost, expenses, net profit), a ten-row breakdown down to gross profit, net
// profit and net cash inflow, one plain sentence on why profit and cash differ, and four detail
// tabs: the period's expenses (recorded and deleted here), the comparison with the previous
// period and the same dates a year earlier, and the profit ranking by customer and by product.
//
// Page entry costs one fingerprint query (counts and sums over bills, purchases and expenses);
// the figures are read again only when the range or that fingerprint changed, or on "刷新".
// The ranking is the one costly read: it is computed only for the ranking tab on screen, once
// per range, on a worker thread, and painted when it arrives (ranking_filled()).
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

#include "ui/lists/table_model.h"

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

// The amount text of the page: "," between thousands, two decimals from the exact value of the
// double with ties to even (0.125 → "0.12", 2.675 → "2.67"), "-" before a negative amount, no
// currency sign. Null, "", 0 and -0.0 give "0.00"; numeric text is read; other text raises
// std::invalid_argument.
QString _money(const QVariant& value);
// The inclusive range of a preset on `today`: "month", "last_month", "quarter", "year",
// "last_year"; any other key (custom included) gives today to today.
Range period_range(const QString& key, const QDate& today);
// The previous run of days of the same length, ending the day before `start`; and the same
// dates a year earlier, 29 February becoming the 28th (each end moved on its own).
Range previous_range(const QDate& start, const QDate& end);
Range year_earlier_range(const QDate& start, const QDate& end);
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

    // Recomputes the page for the chosen range; unless forced, skipped when neither the range
    // nor the data fingerprint changed since the last successful load. Never throws: a failed
    // read is shown on the status line.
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
    QLabel* status_label = nullptr;

signals:
    // A ranking has been written into its table (rows, or the failure in its hint).
    void ranking_filled(const QString& by);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class TestSummaryTab;
    friend class SummaryBench;
    friend class RankingReader;

    // The bill, purchase and expense counts and sums over whole tables.
    using Fingerprint = QList<QVariant>;
    struct RefreshKey {
        summary::Range range;
        Fingerprint fingerprint;
        bool operator==(const RefreshKey&) const = default;
    };
    // The six figures of one range, in display order.
    using Metrics = QList<std::pair<QString, double>>;

    // ---- frame ----
    void setup_ui();
    QHBoxLayout* _build_period_bar();
    QHBoxLayout* _build_cards();
    QTableWidget* _build_breakdown();
    QLabel* _build_hint_label();
    QLabel* _build_status_label();
    QTabWidget* _build_detail_tabs();
    QFrame* _build_expense_section();
    QWidget* _build_compare_page();
    QWidget* _build_rank_page(const QString& by);
    QTableWidget* _make_table(const QStringList& headers, const QHash<int, int>& widths = {});
    void _set_icons();
    void _flash(const QString& text, int ms = summary::FLASH_MS);

    // ---- periods and loading ----
    void _sync_period_dates();
    void _on_period_changed();
    void _on_custom_date_changed();
    // The eight whole-table counts and sums, or none when they cannot be read. Computed again
    // only when the database reports a commit since the last time (or was replaced).
    std::optional<Fingerprint> _data_fingerprint();
    static std::optional<Fingerprint> _read_fingerprint(const SQLiteManager& manager);
    void _refresh(bool force);
    Metrics _period_metrics(const QString& start, const QString& end) const;
    static Metrics _metrics_of(const QVariantMap& income, const QVariantMap& purchase, const QVariantMap& expense);

    // ---- breakdown, hint, expenses, comparison ----
    void _fill_breakdown(const QVariantMap& income, const QVariantMap& purchase, const QVariantMap& expense,
                         double gross, double net, double cash);
    void _sync_breakdown_height();
    void _fill_hint(const QVariantMap& income, const QVariantMap& purchase, const QVariantMap& expense, double net,
                    double cash);
    void _fill_expenses(const QVariantMap& expense);
    void _fill_compare(const QString& start, const QString& end, const std::optional<Metrics>& current = {});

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
    std::optional<RefreshKey> _last_key;
    summary::Range _rank_range;
    QHash<QString, summary::Range> _rank_filled;
    QHash<QString, int> _rank_tab_index;
    int _rank_token = 0;
    QHash<QString, int> _rank_serial;    // per kind: the newest ranking read started
    int _flash_token = 0;
    int _compare_token = 0;   // the latest comparison scheduled by a refresh
    QList<QPointer<QThread>> _readers;   // ranking reads still running
    // A connection kept open while the page shows, only to ask whether anything was committed
    // since (its data_version), with the database file it was opened on and the fingerprint read
    // then. Closed when the page hides, so a restore or a move of the data folder never finds
    // the file held open.
    struct Watch;
    std::unique_ptr<Watch> _watch;
};
