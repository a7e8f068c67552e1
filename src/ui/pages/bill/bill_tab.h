#pragma once
// The sales bill page ("开单"): the product library on the left, the bill being made on the
// right, the history of saved bills below. A double-click puts a product on the bill, a product
// already on it only gets its quantity raised, and a saved bill leaves an empty, numbered editor
// for the next one at once. Every figure and rule comes from Bill and BillService; the page only
// collects input and shows results.
//
//   auto* page = new BillTab;                       // main window: one page, no parent
//   connect(product_tab, &ProductTab::product_updated, page, &BillTab::load_products);
//   page->save_bill(QStringLiteral("none"));        // what "仅保存" does
//
// Everything runs on the GUI thread but the catalogue and history-search reads, which run on
// workers and are applied here. Status messages go to the page's own status line (_flash),
// never into boxes: a bill must not cost an extra click.

#include <QFont>
#include <QFutureWatcher>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/bill.h"
#include "records/product.h"
#include "services/bills/bill_search.h"
#include "ui/kit/testable.h"
#include "ui/kit/worker_read.h"
#include "ui/lists/library_search.h"
#include "ui/lists/product_pick_table.h"
#include "ui/lists/table_model.h"
#include "ui/widgets/look/status_note.h"

class BillService;
class EmptyHint;
class StoreFollower;
struct StoreChange;
class PurchaseItemDialog;
class PurchaseItemLookup;

// One read of the catalogue with what the page derives from it, made on a worker.
struct BillCatalogue {
    QList<Product> products;
    // The library's search over the products (name, merchant code and unit; no pinyin), and
    // what its columns need of them.
    std::shared_ptr<LibrarySearch> library;
    pick_table::CatalogueWidths widths;
    RowList rows;   // the products as the library lists them
    // Ids by trimmed (name, merchant code); normalised names; trimmed lower-case merchant codes.
    QHash<std::pair<QString, QString>, qint64> ids;
    QSet<QString> keys;
    QSet<QString> codes;
};
class QComboBox;
class QDateEdit;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QSettings;
class QSplitter;
class QTableWidget;
class SplitOrTabs;
class QTableWidgetItem;
class QTimer;
class SQLiteManager;

namespace bill_page {

inline const QStringList ITEM_HEADERS = {QStringLiteral("规格名称"), QStringLiteral("商家编码"),
                                         QStringLiteral("单位"),     QStringLiteral("数量"),
                                         QStringLiteral("批发价(元)"), QStringLiteral("小计(元)")};
// 0 marks the column that stretches.
inline const QList<int> ITEM_WIDTHS = {0, 110, 50, 60, 80, 92};
inline constexpr int MAX_ITEMS = 60;
// Rows the line table and the history show at the least.
inline constexpr int ITEM_MIN_ROWS = 6;
inline constexpr int HISTORY_MIN_ROWS = 5;
// The largest bill total the history's amount column is made wide enough for.
inline constexpr double LARGEST_SHOWN_TOTAL = 9999999999.99;
// Columns of the line table.
inline constexpr int COL_NAME = 0;
inline constexpr int COL_MODEL = 1;
inline constexpr int COL_UNIT = 2;
inline constexpr int COL_QTY = 3;
inline constexpr int COL_PRICE = 4;
inline constexpr int COL_AMOUNT = 5;
// The largest price and quantity a cell keeps; a larger or non-finite value counts as unreadable.
inline constexpr double MAX_CELL_VALUE = 1e12;
inline const QString SPLIT_KEY = QStringLiteral("layout/bill_split");
inline const QString HISTORY_SPLIT_KEY = QStringLiteral("layout/bill_history");
inline const QString UNSETTLED_COLOR = QStringLiteral("#D9534F");
// The folder of merged PDFs made to be printed, opened or copied once.
inline const QString MERGED_TEMP_FOLDER = QStringLiteral("vnk_bills_merged");

// "¥" and the amount rounded to cents with thousands separators; no decimals when it is whole.
QString _short_money(const QVariant& value);
// The six columns of the history table over Bill rows.
QList<Column> history_columns();
// The status-line note after a save and how long it stays (ms).
std::pair<QString, int> saved_note(const Bill& bill, const QString& typed_number);
// Money with thousands separators and two decimals, no currency sign (1234.5 → "1,234.50").
QString grouped_money(double value);
// A quantity or price cell's value, or none when the text is no usable number.
std::optional<double> cell_number(const QString& text);

}  // namespace bill_page

// A one-line label that ends with "…" when its text does not fit, cut between words (a cut inside
// an amount would read as another, smaller figure); the full text is its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    void setText(const QString& text);
    QString full_text() const { return _full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _apply();
    QString _full;
    bool _applying = false;
};

// The bill's header fields on one row while the editor is wide; on a narrow one (a laptop's,
// where the product library needs the width) in two: number, date and payment above, customer
// and phone below. The editor asks only for the narrow width, so the page can give the library
// the rest; the height is that of the rows in use.
class BillHeaderFields : public QWidget {
public:
    struct Field {
        QWidget* label;
        QWidget* field;
        int stretch;
    };
    explicit BillHeaderFields(QWidget* parent = nullptr);
    // `fields`, made with this widget as their parent: number, date, customer, phone, payment.
    void set_fields(const QList<Field>& fields);
    bool two_rows() const { return _two; }
    // The width the fields need on one row.
    int one_row_width() const;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static int need(const QWidget* w);
    int _row_width(std::initializer_list<int> fields) const;
    void _arrange(bool two);

    QList<Field> _fields;
    QHBoxLayout* _rows[2] = {nullptr, nullptr};
    bool _two = false;
};

// The history table's model. A search lists every bill it found at once, by id, but a bill's
// fields are read from the store only when a view asks for one of its cells: a broad search
// costs what the visible rows cost, not what the results cost.
class BillHistoryModel : public CrudTableModel {
    Q_OBJECT
public:
    using CrudTableModel::CrudTableModel;
    // Reads the bills around `row` whose fields are not there yet.
    std::function<void(int row)> fill;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class BillTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int HISTORY_PAGE = 5000;
    // Bills read from the store at a time when the history shows rows not read yet.
    static constexpr int HISTORY_CHUNK = 60;

    // How the page is built: whole in the constructor, or (the window's page, built at the click
    // that enters it) the bill being made at once and the history's insides in a turn of the event
    // loop of its own, the page painted only once both are there.
    enum class Build { whole, in_turns };
    explicit BillTab(QWidget* parent = nullptr, Build build = Build::whole);
    ~BillTab() override;

signals:
    // Products were added to the catalogue from this page.
    void single_change_made();
    void new_product_requested();
    // The catalogue id of the product to edit, as text.
    void edit_product_requested(const QString& product_id);

public:
    // ---- for the main window ----
    void reset_bill();
    void refresh_data();
    void refresh_manually();
    // Reads the catalogue on a worker and shows it when it is there (the list keeps the last
    // catalogue meanwhile); asked again while reading, it reads once more after.
    void load_products();
    // Reads the catalogue now, on this thread.
    void read_products_now();
    // Makes the library, its search and column widths (in `font`; without `with_search` for a
    // long catalogue, whose search the page has made on a worker) and the catalogue lookups of
    // `products` (any thread).
    static BillCatalogue make_catalogue(QList<Product> products, const QFont& font = QFont(), bool with_search = true);
    // The editor holds something typed: lines, a customer, a phone or a remark.
    bool editor_typed() const;
    // What it holds, for a question about it: "客户「…」，3 项商品".
    QString typed_summary() const;
    void save_bill(const QString& action = QStringLiteral("print"));
    // Cancels the read of the search texts and waits for it (the page is going away).
    void stop_search_index();
    // Builds what the page left for a later turn (the history's insides) now; nothing once the
    // page is whole. Whatever reaches the history before that turn (a shortcut, a save, a change
    // in the store) comes through here first.
    void finish_build();

private:
    VNK_TESTABLE(BillTab);
    // ---- the page ----
    void setup_ui();
    void _flash(const QString& text, int ms = 3200);
    // A failure the user must not miss (a bill saved but not printed): it stays until the next
    // note.
    void _flash_failure(const QString& text);
    // The history tab's copy of the editor's note, while the history is the tab in front.
    void _mirror_note();
    // A note shown whole goes to its own row above the buttons, any other beside them.
    void _place_note();
    QHBoxLayout* _whole_note_row = nullptr;
    QHBoxLayout* _actions_row = nullptr;

    // ---- product library ----
    // Makes the library's search and widths of `rows` on a worker and shows them when done.
    void _build_library(const RowList& rows);
    // Takes a catalogue in and shows it.
    void _catalogue_loaded(BillCatalogue&& catalogue);
    // Waits for a catalogue read in flight and takes it in: a save never looks its lines up in a
    // catalogue older than the one asked for.
    void _settle_catalogue();
    void filter_products();
    void add_selected_product(const QModelIndex& index = QModelIndex());
    void request_new_product();
    void request_edit_product();
    std::shared_ptr<Product> _current_product() const;

    // ---- bill lines ----
    void _append_item(ContractItem item);
    int _find_same_row(const QString& name, const QString& model) const;
    std::optional<double> _remembered_price(const ContractItem& item) const;
    void edit_item_row(int row);
    void _recalc_row(int row);
    void add_manual_item();
    void batch_change_price();
    int _apply_price_to_rows(const QList<int>& rows, double value);
    void remove_selected_item();
    // The line of a table row as the saved bill holds it (cells read as _collect_items reads them).
    ContractItem _row_line(int row) const;
    QList<ContractItem> _collect_items() const;
    double _current_total() const;
    // The total line; a figure above what a bill holds is named there and in the status line.
    void _refresh_totals();
    QString _bill_date() const;
    void _refresh_auto_number();
    Bill _build_bill() const;

    // ---- saving ----
    bool _saving = false;   // a save runs (its print may let the window answer meanwhile)
    void _after_save(const std::optional<Bill>& bill);
    QList<ContractItem> _temporary_items(const Bill& bill);
    void _offer_add_to_catalog(const QList<ContractItem>& lines);
    struct CatalogAdd {
        int added = 0;
        int skipped = 0;          // name or merchant code already there
        QStringList failed;       // refused by the store: "name" or "name（code）"
    };
    CatalogAdd _add_to_catalog(const QList<ContractItem>& lines);

    // ---- history ----
    // Reads the search texts of every bill again, off the GUI thread. One read at a time: a
    // request while one runs cancels it and queues one more (a later request replaces the
    // queued one). Until the texts are there a keyword search lists nothing and runs again
    // when they arrive, so one keyword always finds by the same rule.
    void _rebuild_search_index();
    bool _search_index_ready() const;
    // Reads of the texts started, and finished with texts applied (tests and benches read them).
    int _index_reads_started = 0;
    int _index_reads_applied = 0;
    std::pair<QString, QString> _history_range() const;
    int _page_size() const { return _history_page; }
    // `summary`: also read the day and month figures again (a search leaves them as they are).
    // `wait` false: the list is read on a worker and shown when it lands (the page's entry, which
    // must not hold the window); the list on screen stays meanwhile, and a reload asked then
    // comes after it.
    void reload_history(bool summary = true, bool wait = true);
    // The search box's list: found in memory at once, the rows shown first read on a worker
    // (the list keeps what it showed until they land); before the texts are read, a reload.
    void _search_history();
    // What a reload found, and shows.
    struct HistoryFound {
        QList<qint64> ids;
        qint64 total = 0;
        QList<Bill> shown_first;   // the bills of the first rows
        QVariantMap today;
        QVariantMap month;
        bool summary = false;      // today and month were read
        bool elsewhere = false;    // the range has none, other days have
        QString failure;           // what the user is told when the store could not be read
        QString key;               // what the list is of (see _history_key)
    };
    // The words in the search box, the range and the page size: what a list of the history is of.
    QString _history_key() const;
    QString _listed_key;           // that of the list on screen
    // A refresh's list waits for the search texts read anew (the list on screen stays until
    // then); "刷新" tells the count once it is there.
    bool _history_waits_for_texts = false;
    bool _tell_refreshed = false;
    void _show_history(HistoryFound found);
    // The bills of the range and the words in the box, found in the texts in memory (ready).
    void _find_in_memory(HistoryFound& found) const;
    // Logs a failed read of the history and gives the sentence the user reads.
    static QString _history_failed(const std::exception& e);
    WorkerRead<HistoryFound> _history_read{this};   // the search box's rows
    WorkerRead<HistoryFound> _listing_read{this};   // a reload that does not wait
    bool _search_again = false;                     // typed on while its rows were read
    void load_more_history();
    void _update_history_notice();
    void _show_history_notice(const QString& text, bool more = false);
    // What the history says while it lists no bill: nothing found, nothing yet in the range.
    QString _empty_history_text() const;
    // The day and month figures read again (behind a box when the store is slow to answer).
    void _refresh_summary();
    // The day and month figures read with the history (`read` false: they could not be).
    void _show_summary(const QVariantMap& today, const QVariantMap& month, bool read);
    bool _history_reading = false;
    bool _history_again = false;
    bool _history_again_summary = false;
    void _insert_history_row(const Bill& bill);
    std::shared_ptr<Bill> _selected_bill() const;
    QList<std::shared_ptr<Bill>> _selected_bills() const;
    // The listed rows around `row` that are still bare (listed by id only).
    QList<std::shared_ptr<Bill>> _bare_rows_around(int row) const;
    // Reads the bare rows around `row` on a worker (the view shows them once read): for
    // painting, which never waits on the store.
    void _fill_history_rows(int row) const;
    // The same, read now (behind a box when the store is slow): a selection needs its bills.
    void _fill_history_now(int row) const;
    struct RowsRead {
        QList<Bill> bills;
        bool read = false;   // false: the store could not be read
    };
    // Puts the bills read into those of `rows` still bare; after a failed read they stay blank
    // and are not asked for again at the next paint.
    void _put_read_rows(const QList<std::shared_ptr<Bill>>& rows, RowsRead read) const;
    // Takes bills the store no longer holds out of the list and the search texts.
    void _drop_gone_bills(const QSet<qint64>& ids);
    mutable WorkerRead<RowsRead> _rows_read{this};
    mutable int _rows_wanted = -1;   // a row painted while a read ran, read next
    mutable QSet<const Bill*> _history_unread;
    // The bill of a history row as stored now, when it is still the bill the row shows (same id
    // and number); otherwise none, after saying so and reloading the list: the database may
    // have been replaced underneath (a restore reuses ids) or the bill deleted elsewhere.
    std::optional<Bill> _stored_bill(const Bill& row);
    // The two halves of _stored_bill: the read (on any thread; `bill` none when the row is no
    // longer the stored bill, `failed` when the store could not be read), and what the page
    // then tells and does.
    struct StoredRead {
        std::optional<Bill> bill;
        bool failed = false;
    };
    static StoredRead _read_stored(const BillService& service, const Bill& row);
    std::optional<Bill> _told_unless_stored(const Bill& row, StoredRead read);
    void _select_bill_id(qint64 bill_id);
    void settle_selected();
    std::optional<QString> _bill_pdf(const Bill& bill);
    // The seller company heading the bills, read now (behind a box while the store is held);
    // shown on the bill card. False when the user would rather not make a bill PDF under the
    // untouched sample company.
    bool _seller_confirmed();
    // Reads the seller on a worker for the bill card's title.
    void _start_seller_read();
    void _show_seller(const std::optional<Company>& seller);
    // One PDF of several bills: the file, the bills it holds (in the order given) and the
    // numbers of those whose PDF could not be made or read, which are left out.
    struct MergedPdf {
        QString path;
        QList<std::shared_ptr<Bill>> merged;
        QStringList skipped;
    };
    // Several bills are made and merged on a worker behind a progress box with a cancel button
    // (the window keeps answering); a second request meanwhile is refused with a note.
    std::optional<MergedPdf> _merged_pdf(const QList<std::shared_ptr<Bill>>& bills, bool permanent = false);
    // The folder of merged files: the archive's "合并" to keep, else the private temporary one
    // (cleared of its files older than a day); empty when it cannot be made.
    QString _merged_folder(bool permanent) const;
    // The PDF of the selected bills (merged when several) for print, copy and open; none after a
    // message (nothing selected, or the PDF failed).
    std::optional<MergedPdf> _selection_pdf();
    void print_selected();
    void copy_selected_file();
    void open_selected_pdf();
    void merge_selected();
    void reveal_selected_file();
    void delete_selected();
    void open_bill_folder();
    void _show_history_menu(const QPoint& pos);
    // The menu of the last right-click (tests read it; it runs modally).
    QStringList _last_menu_texts;

    // ---- following the store ----
    // A change elsewhere (a payment on the receivables page, a stock change, another program, a
    // restore): the catalogue read again for a change of products; for one of bills the search
    // texts of the bills added or deleted (all of them, and the next number, when the change came
    // from outside the program), then the history.
    void _follow(const StoreChange& change);
    StoreFollower* _follower = nullptr;
    // The bills a change added or deleted, read for the search texts.
    WorkerRead<std::optional<QList<Bill>>> _changed_bills{this};
    QSet<qint64> _changed_bill_ids;   // more of them, named while a read of them ran
    void _read_changed_bills(const QSet<qint64>& ids);

    // ---- state ----
    SQLiteManager* db = nullptr;
    std::unique_ptr<BillService> service;
    bool _loading = false;
    // The last figure above the limit that the status line named (named once, not on every refresh).
    std::optional<QString> _amount_problem;
    bool _number_auto = true;
    // The date field holds the date the editor was emptied on, not one the user chose.
    bool _date_auto = true;
    QList<Product> _products;
    QList<std::shared_ptr<Bill>> _history;
    std::optional<qint64> _history_total;
    int _history_page = HISTORY_PAGE;
    bool _loaded_once = false;
    bool _first_read_due = false;   // the first showing's reads wait for the page's first paint
    void _first_read();
    // The catalogue read in flight, whether another is queued behind it, reads started.
    WorkerRead<std::shared_ptr<BillCatalogue>> _catalogue_read{this};
    WorkerRead<QString> _number_read{this};   // the next automatic number
    WorkerRead<std::optional<Company>> _seller_read{this};   // the company heading the bills
    QGroupBox* _bill_card = nullptr;   // titled with that company
    bool _number_again = false;
    bool _catalogue_queued = false;
    int _catalogue_reads_started = 0;
    std::unique_ptr<QSettings> settings;
    bool _split_user_tuned = false;
    bool _history_tuned = false;

    std::unique_ptr<BillSearchIndex> _search_index;
    // The read in flight with its cancel flag, whether another is queued behind it, and what
    // this page saved or deleted since it started, applied again to the texts it returns.
    QFutureWatcher<std::optional<BillSearchIndex::Texts>>* _index_watcher = nullptr;
    std::shared_ptr<std::atomic_bool> _index_cancel;
    bool _index_queued = false;
    bool _index_building = false;
    // The reads that failed in a row (the database held by another program, say); each one is
    // tried again after a longer pause, up to INDEX_RETRY_MAX_MS.
    int _index_failures = 0;
    QString _history_failure;   // why the last read of the shown bills failed (in Chinese)
    static constexpr int INDEX_RETRY_FIRST_MS = 1000;
    static constexpr int INDEX_RETRY_MAX_MS = 60000;
    void _start_index_read();
    // A read failed: another after a pause (see _index_failures).
    void _retry_index_read();
    // Listed bills whose fields are not read yet.
    mutable QSet<const Bill*> _history_bare;
    // The fields of the bills read lately, by id: a search taken back to a list shown before
    // (the box emptied) shows its first rows from here at once instead of reading them again.
    // Forgotten whenever the bills may have changed (the store moved, a bill put or taken out).
    mutable QHash<qint64, Bill> _read_lately;
    static constexpr qsizetype READ_LATELY_MAX = 2000;
    void _forget_read_lately();

    // ---- widgets ----
    QSplitter* split = nullptr;
    // The editor above the history, or each in a tab of its own on a short screen; its
    // splitter is history_split.
    SplitOrTabs* panes = nullptr;
    QSplitter* history_split = nullptr;
    QLineEdit* product_search = nullptr;
    CrudTableView* product_table = nullptr;
    CrudTableModel* product_model = nullptr;
    EmptyHint* _library_hint = nullptr;   // over the library when it shows no product
    QString _catalogue_failure;           // why the last catalogue read failed (empty: it did not)
    // Number, date, customer, phone and payment: one row, or two on a narrow editor.
    BillHeaderFields* header_fields = nullptr;
    QLineEdit* number_input = nullptr;
    QDateEdit* date_input = nullptr;
    QLineEdit* customer_input = nullptr;
    QLineEdit* phone_input = nullptr;
    QComboBox* pay_combo = nullptr;
    QTableWidget* items_table = nullptr;
    QLabel* item_hint = nullptr;
    QLabel* total_label = nullptr;
    QLabel* settle_hint = nullptr;
    QLineEdit* remark_input = nullptr;
    StatusNote* status_label = nullptr;
    QLineEdit* search_input = nullptr;
    QComboBox* range_combo = nullptr;
    ElidedLabel* summary_label = nullptr;
    // The status line of the history while it is a tab of its own (the editor's is out of view).
    QLabel* history_status = nullptr;
    QLabel* history_notice = nullptr;
    QPushButton* more_button = nullptr;
    BillHistoryModel* history_model = nullptr;
    CrudTableView* history_table = nullptr;
    EmptyHint* _history_hint = nullptr;
    QTimer* _search_timer = nullptr;

    // ---- splits ----
    void _on_split_moved();
    void _on_history_moved();
    void _save_split(const QString& key, QSplitter* splitter);
    bool _restore_split(const QString& key, QSplitter* splitter);
    void _size_split_once();
    // The editor's share of the page's height, once, when the history is under it.
    void _size_history_once();
    // The history card waiting for its insides (null once built), and whether _size_split_once
    // passed the history's share by while it waited.
    QGroupBox* _history_card = nullptr;
    bool _history_size_due = false;
    void _set_up_history_split();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The horizontal split is sized again when it has its new width (the page's own resize
    // comes before its children are laid out).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The builders fill parts already in their place (an editor area, the history's card).
    void _build_editor(QWidget* area);
    QGroupBox* _build_product_panel();
    QGroupBox* _build_bill_panel();
    void _build_history(QGroupBox* box);
    void _on_item_changed(QTableWidgetItem* item);
    void _on_items_double_clicked(const QModelIndex& index);
    void _on_number_edited();
    void _on_date_changed();
    // At the page's entry: an editor holding nothing typed (no lines, customer, phone or remark,
    // the date and number not set by hand) is dated today and numbered for today, so a window
    // left open overnight does not date the morning's first bill on the day before.
    void _date_empty_editor_today();
    void _on_pay_method_changed();
    void _on_history_search();
    void _on_range_changed();
    void _reset_history_page() { _history_page = HISTORY_PAGE; }
    // "KD… " for one bill, "N 张单据" for several.
    static QString _selection_label(const QList<std::shared_ptr<Bill>>& bills);

    QList<Bill> _index_puts;
    QList<qint64> _index_removes;
    void _index_put(const Bill& bill);
    void _index_remove(qint64 id);

    void _start_catalogue_read();
    // The history, its search texts and the count, read again (`wait`: see reload_history).
    void _reread_history(bool wait = true);

    // The library as loaded with its search (built with each load, off this thread).
    std::shared_ptr<LibrarySearch> _library;
    WorkerRead<std::shared_ptr<BillCatalogue>> _library_build{this};
    RowList _library_rows;   // the products of the newest read, which the search is to be over
    // Catalogue lookups made with the library and only then: a save looks up its own lines and
    // never walks the whole catalogue. Ids by trimmed (name, merchant code); normalised names;
    // trimmed lower-case merchant codes.
    QHash<std::pair<QString, QString>, qint64> _product_ids;
    QSet<QString> _product_keys;
    QSet<QString> _product_codes;
    // The names the hand-typed line dialog completes and links, made from each catalogue read
    // (once more when a newer catalogue came while they were made).
    std::shared_ptr<const PurchaseItemLookup> _item_lookup;
    WorkerRead<std::shared_ptr<const PurchaseItemLookup>> _lookup_read{this};

    bool _lookup_due = false;
    void _start_lookup_read();
    void _lookup_landed(std::shared_ptr<const PurchaseItemLookup>&& lookup);
    // A hand-typed line dialog opened while the names were read gets them once they are in.
    QPointer<PurchaseItemDialog> _manual_dialog;
    void _offer_item_lookup();
    // A catalogue has been shown (the next read that finds it unchanged lands nothing).
    bool _loaded_catalogue = false;
};
