#pragma once
// The receivables page ("应收"): who owes money on sales bills, how much and for how long. Four
// cards (open total, customers, bills more than 30 days old, the oldest debt), the four age
// buckets, filters by seller company, province, age and search text, four views (by customer,
// by bill, by company, by province and city) with drill-down from a group to exactly its bills,
// payment registration, customer statements as A5 PDFs and the ledger workbook.
//
// Every figure comes from one list of unpaid bills read once (receivable_stats), so no two figures
// disagree. Page entry costs a look whether anyone committed since the last read, and only then
// one fingerprint query (bill count, unpaid and received sums); the list is read again only when
// that changed, on "刷新", or while the page holds no rows. The read runs on a worker thread and
// the page stays usable meanwhile; filters, views and drill-down work on the rows in memory. A payment changes the paid row in place and takes a new fingerprint, so
// neither the payment nor the next entry reads the list again; the figures a large shop's page
// works out on a worker follow the payment as well (work begun before a change is done again).
//
//   auto* page = new ReceivableTab;   // reads nothing yet
//   page->refresh();                  // on each entry; the rows arrive with data_loaded()
#include <QFutureWatcher>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "records/bill.h"
#include "records/party.h"
#include "services/shop/receivable_stats.h"
#include "text/text_scan.h"
#include "ui/kit/testable.h"
#include "ui/lists/early_search.h"
#include "ui/lists/table_model.h"
#include "ui/widgets/look/status_note.h"

class MetricCard;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SQLiteManager;
class ReceivableLoader;
class StatementDialog;

// The page's own texts and cell rules, shared with its tests.
namespace receivables {

struct AgeFilter {
    QString label;
    int min_days;
};
inline const QList<AgeFilter> AGE_FILTERS = {{QStringLiteral("全部账龄"), 0},
                                             {QStringLiteral("逾期 30 天以上"), 30},
                                             {QStringLiteral("逾期 60 天以上"), 60},
                                             {QStringLiteral("逾期 90 天以上"), 90}};
struct ViewEntry {
    QString label;
    QString key;
};
inline const QList<ViewEntry> VIEWS = {{QStringLiteral("按客户"), QStringLiteral("customer")},
                                       {QStringLiteral("按单据"), QStringLiteral("bill")},
                                       {QStringLiteral("按公司"), QStringLiteral("company")},
                                       {QStringLiteral("按省市"), QStringLiteral("city")}};
inline const QString VIEW_BILL = QStringLiteral("bill");
inline constexpr int DANGER_DAYS = 90;
inline const QString EMPTY_HINT = QStringLiteral("还没有欠款。开单时没收全款，这里会自动出现。");
inline const QString NO_MATCH_HINT = QStringLiteral("没有符合条件的结果。换一组筛选条件试试。");
// Shown on the cards and over the table until the first read has brought the bills: before
// that, "¥0.00" would read as "nobody owes me".
inline const QString LOADING_TEXT = QStringLiteral("正在读取…");
inline constexpr int ROW_HEIGHT = 36;
inline constexpr int FLASH_MS = 3200;
inline constexpr int SEARCH_PAUSE_MS = 300;

// "¥" + the amount with "," between thousands and two decimals from the exact value of the
// double, ties to even (0.125 gives ¥0.12); a minus sign after "¥". Null, "" and 0 give ¥0.00;
// numeric text is read; other text raises std::invalid_argument.
QString _money(const QVariant& value);
// The column set of a view: "bill", "customer", "company", anything else the province-and-city set.
QList<Column> _columns_for(const QString& view);
// The theme's danger colour for a bill (its days) or group (its oldest_days) of 90 days or more.
QVariant overdue_red(const RowObject& record);
// "开单时客户名：" + the name on the bill + "\n现名：" + the current name, when both are set and
// differ; else "".
QString _customer_rename_tooltip(const receivable_stats::ReceivableRow& record);
// The file-name form of a customer name: no white space, each of < > : " / \ | ? * as "_",
// ".", "_", "-" and spaces stripped from both ends (again after the cut), at most `max_len`
// characters; "客户" when nothing is left.
QString _safe_name(const QVariant& text, int max_len = 40);
// The part of a statement's file name that names its customer, so that no two customers share a
// file: the safe name, "_" and the customer's id ("张三_5"); a customer known by name alone (no
// id) keeps the bare safe name unless the cleaning changed the name, a disk that ignores case
// would take it for another, or it ends like an id ("_12"): then "~" and a tag of the exact name
// follow ("A_B~3f2a91c0" for "A/B").
QString _statement_customer_part(const QString& customer_name, std::optional<qint64> customer_id);
// The period part of a statement's file name: the one month of the rows' bill dates as six
// digits ("202503"), or "全部" when they fall in none or in several. A date that does not begin
// with a year and month ("2025/03/05") counts as no date: no path character reaches the name.
QString _statement_period(const receivable_stats::Rows& rows);

}  // namespace receivables

class ReceivableTab : public QWidget {
    Q_OBJECT
public:
    explicit ReceivableTab(QWidget* parent = nullptr);
    ~ReceivableTab() override;

    // Reads the unpaid bills again when the data changed since the last read (or `force`, or
    // nothing is loaded), then refilters; data_loaded() follows once the rows are in place.
    void refresh(bool force = false);
    // After a theme change (the icon cache already emptied): button icons, card accents and the
    // table's colours.
    void refresh_icons();
    // The card accents from the current theme (the argument is ignored).
    void apply_card_theme(const QString& _theme = QString());

    // The page's actions (its buttons).
    void generate_statement();
    void export_ledger();
    void settle_selected();

    // True while a read of the bills is under way.
    bool is_loading() const;
    // True until the first read has brought the bills: the figures are not known yet.
    bool awaiting_first_read() const { return !_loaded_once; }

signals:
    // A refresh has finished: the rows (read again or kept) are filtered and shown.
    void data_loaded();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    VNK_TESTABLE(ReceivableTab);
    // The page's own reader of the bills (receivable_tab.cpp).
    friend class ReceivableLoader;

    // ---- widgets
    MetricCard* card_total = nullptr;
    MetricCard* card_customers = nullptr;
    MetricCard* card_overdue = nullptr;
    MetricCard* card_oldest = nullptr;
    QList<std::pair<QString, QLabel*>> bucket_labels;   // by bucket label, in bucket order
    QComboBox* company_combo = nullptr;
    QComboBox* province_combo = nullptr;
    QComboBox* age_combo = nullptr;
    QLineEdit* search_input = nullptr;
    QPushButton* refresh_button = nullptr;
    // The drill-down in force, shown as a condition ("客户：X ×"); a click removes it.
    QPushButton* drill_chip = nullptr;
    QComboBox* view_combo = nullptr;
    QPushButton* statement_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* settle_button = nullptr;
    CrudTableModel* model = nullptr;
    CrudTableView* table = nullptr;
    StatusNote* status_label = nullptr;

    // Bill count and the unpaid and received sums over all bills, to cents.
    struct Fingerprint {
        qint64 count = 0;
        double unpaid = 0;
        double received = 0;
        bool operator==(const Fingerprint&) const = default;
    };
    // A drill-down in force: the group's key in its dimension and the name the chip shows. It
    // narrows the bills on top of the filters, which keep working, until it is removed or the
    // view is changed.
    struct Drill {
        QString by;
        QVariant key;
        QString label;
        bool operator==(const Drill&) const = default;
    };
    struct FilterSignature {
        QVariant company;
        QString province;
        int min_days = 0;
        QString search;
        std::optional<Drill> drill;
        bool operator==(const FilterSignature&) const = default;
    };
    // `rows_serial`: which state of `rows` the fill was worked out from (see _rows_serial).
    struct FillKey {
        QString view;
        FilterSignature filters;
        int rows_serial = 0;
        bool operator==(const FillKey&) const = default;
    };
    // What one view under one set of filters shows: worked out from the rows alone, so a read
    // can work it out off the GUI thread for the view and filters in force when it began.
    struct Fill {
        QString view;
        FilterSignature filters;
        int rows_serial = 0;
        receivable_stats::Rows filtered;
        receivable_stats::Summary summary;
        qsizetype overdue = 0;   // bills of the overdue card's age or older
        RowList table_rows;
    };
    // The search texts of a list of rows in one buffer (row i is text i), with the hash of each
    // row's number key: one scan of the buffer finds a word in every bill, where a look into
    // each row's own text walked the heap at every keystroke.
    struct RowTexts {
        TextScan texts;
        std::vector<size_t> key_hashes;
    };
    static std::shared_ptr<const RowTexts> _texts_of(const receivable_stats::Rows& rows);
    // `texts`: those of `rows` (none, or of other rows: each row's own text is looked into).
    static Fill _work_out_fill(const receivable_stats::Rows& rows, const QString& view, const FilterSignature& filters,
                               int rows_serial = 0, const RowTexts* texts = nullptr);

    // ---- layout, cards, theme ----
    void setup_ui();
    QHBoxLayout* _build_cards();
    QFrame* _build_buckets_bar();
    QHBoxLayout* _build_filter_bar();
    QHBoxLayout* _build_view_bar();
    StatusNote* _build_status_label();
    void _set_button_icons();
    void _flash(const QString& text, int ms = receivables::FLASH_MS);
    // A failure the user must not miss: it stays until the next note.
    void _flash_failure(const QString& text);

    // ---- loading, filtering, figures ----
    // `on_snapshot`, when given, is called once the sums' moment is fixed, before they are summed.
    // No fingerprint when it cannot be read; `held`, when given, takes the failure when it was
    // another program holding the database (a read of the bills would wait for it in vain too).
    static std::optional<Fingerprint> _data_fingerprint(const SQLiteManager& manager,
                                                        const std::function<void()>& on_snapshot = {},
                                                        std::exception_ptr* held = nullptr);
    std::optional<Fingerprint> _data_fingerprint() const { return _data_fingerprint(manager); }
    // The count of changes the store has noted (with a look for other programs' commits first
    // when `look`: never on the window's thread): while it stands still nobody has committed, so
    // a fingerprint summed after it still holds. None when the store cannot tell (nobody follows
    // it, or a look could not be made).
    static std::optional<quint64> _store_mark(const SQLiteManager& manager, bool look);
    // `looked`: the look before loading found a commit or the database held (`held`: by another
    // program, which the loader then tells without waiting again); the loader is started at once.
    void _start_load(bool force, bool looked = false, std::exception_ptr held = {});
    // Before an entry reads anything: a look whether anyone has committed since the fingerprint
    // was summed; only then is the loader started.
    void _look_before_loading();
    // What that look found: the store's mark, and whether another program holds the database.
    struct EntryLook {
        std::optional<quint64> mark;
        std::exception_ptr held;
    };
    // On a worker: the mark, and while it is still `known` a probe of the bills (a held database
    // is told as when the bills were summed).
    static EntryLook _look_at_store(const SQLiteManager& manager, quint64 known);
    void _on_load_finished();
    // The end of a refresh (`read`: the bills were read, `error`: why that failed): a refresh
    // asked for meanwhile starts, else data_loaded() and an action waiting for the first read.
    void _refresh_done(bool read, const QString& error);
    // `companies`: the seller companies read with the rows (none: they could not be read).
    void _sync_filter_options(const std::optional<QList<Company>>& companies);
    void _sync_company_options(const std::optional<QList<Company>>& companies);
    void _sync_province_options();
    receivable_stats::Rows _filter_rows() const;
    static receivable_stats::Rows _filter_rows(const receivable_stats::Rows& rows, const FilterSignature& filters,
                                               const RowTexts* texts = nullptr);
    FilterSignature _filter_signature() const;
    // `now`: worked out here even for a large shop (an action needs the figures at once).
    void _apply_and_fill(bool now = false);
    // Shows a fill worked out for the view and filters in force.
    void _show_fill(Fill fill);
    // Lands a fill being worked out on a worker now (an action needs what the filters show).
    void _settle_fill();
    // Forgets a fill being worked out on a worker (waiting for it to stop reading the rows).
    void _drop_fill(bool wait);
    void _on_search_changed();
    void _on_filter_changed();
    void _update_stats();
    void _show_stats(const receivable_stats::Summary& s, qsizetype overdue);

    // ---- table, views, drill-down ----
    CrudTableView* _build_table();
    void _fill_table();
    static RowList _table_rows(const receivable_stats::Rows& filtered, const QString& view);
    void _show_table(const RowList& table_rows);
    // The bill (or group) selected before a refill, selected again after it.
    QVariant _selected_identity() const;
    void _select_again(const QVariant& identity);
    void _apply_column_widths();
    void _update_empty_hint();
    void _on_view_changed();
    RowObject _payload(int row) const;
    void _on_double_clicked(int row, int column);
    void _drill_down(const QString& by, const receivable_stats::GroupRow& group);
    void _clear_drill();
    void _show_drill_chip();
    // The cards, buckets and table say the bills are being read, with no figures.
    void _show_loading();
    // True when the last read failed, so the page holds no bills it can speak of: an action
    // that needs them then says so, not that nobody owes anything.
    bool _unread() const { return !_read_failure.isEmpty(); }
    bool _tell_unread();
    QString _failure_note() const { return QStringLiteral("读取欠款数据失败：") + _read_failure; }
    // Runs an action that needs the bills now, or once the first read has brought them.
    void _when_loaded(void (ReceivableTab::*action)());
    void _switch_view(const QString& key);

    // ---- payments, statements, ledger ----
    void _settle(const receivable_stats::RowPtr& record);
    // The statement dialog's key of the customer in view: the customer of the selected row (a
    // bill, or a row of the customer view), else the customer drilled down to, else the one
    // customer all bills in view belong to; invalid when none of them tells one.
    QVariant _customer_in_view() const;
    // The statement of the customer (its id when it has one) over `rows` into the statement
    // folder, under a name that is that customer's alone; indexed. Returns the path.
    QString _write_statement_pdf(const QString& customer_name, std::optional<qint64> customer_id,
                                 const receivable_stats::Rows& rows, const QString& period_label);
    QVariant _default_company() const;

    SQLiteManager& manager;
    receivable_stats::Rows rows;
    // The search texts of `rows`, made with them on the reader's thread and kept in step by a
    // payment here (a copy: a fill on a worker may still read the one it was given).
    std::shared_ptr<const RowTexts> _row_texts;
    receivable_stats::Rows filtered;
    QString view;
    QString _built_view;
    QTimer* _search_timer = nullptr;
    bool _syncing_filters = false;
    QLabel* _empty_hint = nullptr;
    std::optional<Fingerprint> _fingerprint;
    std::optional<quint64> _fingerprint_mark;   // taken before the fingerprint's sums (see _store_mark)
    std::optional<FillKey> _fill_key;
    // The fills shown lately for the rows in force (the most recent last): going back to a
    // search shown before (a key taken back, the box emptied) shows its list again at once.
    QList<Fill> _shown_fills;
    static constexpr qsizetype SHOWN_FILLS = 8;
    void _remember_fill(const Fill& fill);
    // The fill for the search box's text, worked out as soon as the key was shown (on a worker
    // for a long list: the pause that comes while it is at it waits for it as for its own) and
    // kept for the typing's pause.
    std::optional<Fill> _early_fill;
    QFutureWatcher<Fill>* _early_watcher = nullptr;
    // The last early fill started, until it lands (also when a key made it useless): a long
    // list's next early fill waits for it, so fast typing never queues one fill per key on the
    // workers ahead of the pause's.
    QPointer<QFutureWatcher<Fill>> _early_running;
    FillKey _early_key;
    EarlySearch* _early = nullptr;
    void _fill_early();
    void _drop_early_fill();
    // Works `key` out on a worker from the rows as they are now; _fill_landed() takes the fill.
    QFutureWatcher<Fill>* _fill_on_worker(const FillKey& key);
    void _fill_landed(QFutureWatcher<Fill>* watcher);
    // Moves with every change of `rows` (a read landing, a payment here): a fill worked out from
    // an earlier state is never shown, and one under way when the rows change is worked out again.
    int _rows_serial = 0;
    // The bill to select once the table is filled again after a payment, and the row it stood
    // in (a bill paid in full leaves: the row that takes its place is selected).
    struct Reselect {
        qint64 id = 0;
        int row = -1;
    };
    std::optional<Reselect> _reselect;
    // From this many bills a filter, search or view change works its fill out on a worker and
    // the page shows it when it lands (the table keeps what it showed meanwhile).
    qsizetype _worker_fill_from = 5000;
    QFutureWatcher<Fill>* _fill_watcher = nullptr;

    QSet<QString> _stored_provinces;      // the province texts of `rows` at the last read, as stored
    std::optional<Drill> _drill;
    bool _loaded_once = false;            // a read has brought the bills (or failed) at least once
    QString _read_failure;                // why the last read failed (in Chinese); empty once one worked
    void (ReceivableTab::*_after_load)() = nullptr;   // an action asked for during the first read
    QPointer<ReceivableLoader> _loader;   // the read under way
    QFutureWatcher<EntryLook>* _entry_look = nullptr;   // the look under way (see _look_before_loading)
    bool _reload_pending = false;         // a refresh asked for while reading
    bool _pending_force = false;
    int _data_changes = 0;                // payments made here; a read begun before one is stale
    QPointer<StatementDialog> _statement;   // open over the page: each read of the bills reaches it
};
