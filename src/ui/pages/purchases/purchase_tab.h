#pragma once
// The purchasing page ("采购管理"): the order being entered above, the history of saved orders
// below, the status line at the bottom. An order names goods and quantities, never prices: the
// money side is one supplier settlement amount per order, entered with the order or later from
// the history, with the payments made against it. Catalogue lines move stock in when a new order
// is saved; temporary lines (goods not in the catalogue) stay on the order only.
//
//   auto* page = new PurchaseTab;    // the main window: one page, no parent
//   page->refresh_data();            // on every entry of the page (the first showing reads too)
//
// The suppliers, the history and the line dialog's lists are read on workers (the page shows what
// it read last until a read lands); the writes of an order call the store on the GUI thread.
// Outcomes go to the page's own status line (_flash), failures of the store into boxes or
// toasts; nothing escapes a slot.

#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "records/party.h"
#include "records/product.h"
#include "records/purchase.h"
#include "services/bills/purchase_service.h"
#include "text/text_scan.h"
#include "ui/kit/testable.h"
#include "ui/kit/worker_read.h"
#include "ui/lists/table_model.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/look/status_note.h"

class PurchaseItemDialog;
class PurchaseItemLookup;
class EmptyHint;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class SplitOrTabs;
class SQLiteManager;

Q_DECLARE_LOGGING_CATEGORY(lcPurchaseTab)

namespace purchase_page {

inline const QStringList ITEM_HEADERS = {QStringLiteral("规格名称"), QStringLiteral("商家编码"), QStringLiteral("单位"),
                                         QStringLiteral("数量")};
// 0 marks the column that stretches.
inline const QList<int> ITEM_WIDTHS = {0, 140, 80, 90};
// Rows the line table and the history show at the least.
inline constexpr int ITEM_MIN_ROWS = 6;
inline constexpr int HISTORY_MIN_ROWS = 5;
// The sizes of the editor and the history one above the other, in the native settings.
inline const QString HISTORY_SPLIT_KEY = QStringLiteral("layout/purchase_history");
// One largest settlement amount for the editor and the amount dialog: the larger of the two
// bounds the forms once had, so that an amount entered in one can always be shown in the other.
inline constexpr double MAX_AMOUNT = amount_limit::TYPED_MAX;
inline const QString ARCHIVE_FOLDER = PurchaseService::ARCHIVE_FOLDER;
// This user's private folder (in the temporary folder) of merged files made only for copying.
inline const QString MERGED_TEMP_FOLDER = QStringLiteral("vnk_purchases_merged");
// The longest part of a file name an order number takes, in bytes of UTF-8.
inline constexpr int NUMBER_PART_BYTES = 120;
inline constexpr int SUPPLIER_PART_CHARS = 12;

// "¥" and the amount with "," between thousands and two decimals (the list pages' rule: exact
// value, ties to even); null, "" and 0 give ¥0.00; a minus sign after "¥".
QString _money(const QVariant& value);
// The seven columns of the history over the orders as the store lists them.
QList<Column> _history_columns();
// The archive file name of an order: date digits, "_", number, "_", supplier, ".pdf". The number
// and the supplier are made safe as file name parts (no separators, reserved, control or
// invisible characters, no leading dots, no device names); the number ("未编号" when empty) is
// cut to NUMBER_PART_BYTES and tagged when cleaning changed it or it is not in upper case (so
// no two numbers share a file on a disk that ignores case), the supplier ("供应商" when
// nothing is left) cut to 12 characters.
QString archive_name(const Purchase& purchase);
// The order record a document is drawn from: number, supplier, date, remark and lines of a
// stored order mapping (as get_purchase returns it); no amount, payment or status.
Purchase document_record(const QVariantMap& data);
// The bookmark of an order in a merged file: number ("采购单" when empty), a blank and the
// supplier, trimmed.
QString bookmark_title(const QVariantMap& data);

}  // namespace purchase_page

class PurchaseTab : public QWidget {
    Q_OBJECT
public:
    explicit PurchaseTab(QWidget* parent = nullptr);

    // ---- the page (frame) ----
    void refresh_data();
    void refresh_icons();

    // ---- order entry ----
    void add_item();
    void edit_item();
    void remove_item();
    void save_purchase();
    void reset_purchase(bool confirm_discard = false);
    // The order being entered holds something typed that no save has taken: lines, a settlement
    // amount or a remark (the supplier, the date and the number alone do not count).
    bool editor_typed() const;
    // What it holds, for a question about it: "供应商「…」，3 项明细".
    QString typed_summary() const;

    // ---- history ----
    // Reads every order from the store again on a worker, then shows those the search text
    // finds; the orders shown stay until the read lands (an empty history says it is read).
    // "刷新" lets go of the orders chosen; an action's own read keeps them chosen.
    void reload_history();
    // What a read of the history brings: the suppliers (when asked for), every order and the
    // texts the search looks in, and why a part could not be read (for the user).
    struct HistoryRead {
        std::optional<QList<Supplier>> suppliers;
        QList<std::shared_ptr<PurchaseRow>> rows;
        TextScan texts;     // each order's folded text, in one buffer
        QStringList keys;   // each order's number key, as the search compares a typed number
        std::vector<size_t> key_hashes;   // qHash of each key
        QString suppliers_error;
        QString history_error;
    };
    // A read of the history is in flight.
    bool history_reading() const { return _history_reader.running(); }

    // ---- files ----
    // The order's archive file made afresh from `data` (a stored order with its lines), or why
    // it was not made (for the user); on any thread.
    struct OrderFile {
        std::optional<QString> path;
        QString failure;
    };
    // The file that stands for `records` (history records, in the wanted order), the records it
    // holds and the numbers of those left out (deleted meanwhile, their PDF not made, or not
    // readable by the merge): one order's archive file, or several orders merged (kept in "合并"
    // when `permanent`, else in the private temporary folder); none after a toast.
    struct MergedPdf {
        QString path;
        QList<std::shared_ptr<PurchaseRow>> merged;
        QStringList skipped;
    };
    void merge_selected();
    void copy_selected_file();

    // ---- settlement ----
    void set_amount_selected();
    void settle_selected();

private:
    VNK_TESTABLE(PurchaseTab);
    void _flash(const QString& text, int ms = 3200);
    // A failure the user must not miss: it stays until the next note.
    void _flash_failure(const QString& text);
    QString _purchase_date() const;
    void _refresh_auto_number();
    void _fill_items();
    void _refresh_totals();
    // The settlement amount changed: the paid value is lowered to it when above, then the
    // totals are refreshed.
    void _on_amount_changed();
    void _reread_history() { _read_history(false, true); }
    // Waits for a read of the history in flight and shows it.
    void _settle_history();
    // Shows the read orders whose number, supplier or remark holds the trimmed search text (Latin
    // letters in either case, as the store's own search): a keystroke filters what was read, so
    // it costs no query. This page makes every change to the orders and reads them again after
    // each, and every entry of the page reads them again.
    void _filter_history(bool keep_selection = false);
    // Lists `history`; `keep_selection`: the orders chosen (by id) stay chosen.
    void _fill_history(bool keep_selection = false);
    static HistoryRead _read_history_rows(SQLiteManager* store, bool suppliers);
    // Starts a read of the history (`suppliers`: the suppliers too; `keep_selection`: the orders
    // chosen stay chosen when it lands); asked while one runs, it reads again after, as much as
    // was asked.
    void _read_history(bool suppliers, bool keep_selection = false);
    void _history_landed(HistoryRead&& read);
    void _show_suppliers(const QList<Supplier>& suppliers);
    std::shared_ptr<PurchaseRow> _selected_record() const;
    QList<std::shared_ptr<PurchaseRow>> _selected_records() const;
    // The archive folder ("采购单" in the output folder), created when missing; FileError when it
    // cannot be made.
    QString _purchase_output_dir() const;
    OrderFile _order_file(const QVariantMap& data) const;
    // The toast "生成采购单 PDF 失败：" and why.
    void _tell_no_pdf(const QString& failure);
    // The order's archive file; none after the toast.
    std::optional<QString> _purchase_pdf(const QVariantMap& data);
    // Several orders are made and merged on a worker behind a progress box with a cancel button
    // (the window keeps answering); a second request meanwhile is refused with a note.
    std::optional<MergedPdf> _merged_pdf(const QList<std::shared_ptr<PurchaseRow>>& records, bool permanent = false);
    // The default seller company, else the first one; none without companies or when they
    // cannot be read.
    std::optional<Company> _default_company() const;
    // ---- state ----
    SQLiteManager* manager = nullptr;
    // Numbers and stores the orders this page saves.
    std::unique_ptr<PurchaseService> service;
    QList<PurchaseItem> items;
    QList<std::shared_ptr<PurchaseRow>> history;        // the orders listed now
    QList<std::shared_ptr<PurchaseRow>> _all_history;   // every order as last read
    // What the search looks in, per order, in one buffer: one scan of it finds a keyword in
    // every order, where looking into each order's own text walked the heap at every keystroke.
    TextScan _history_texts;
    QStringList _history_keys;                 // each order's number key, per order
    std::vector<size_t> _history_key_hashes;   // qHash of each, per order
    // What the line dialog offers: the catalogue's names and the names bought before. Both are
    // read on a worker when the page is entered, the names bought before again after each save
    // (a save changes nothing else the dialog shows); a dialog opened while a read runs waits
    // for it, so it never offers what the store no longer holds.
    struct ItemLists {
        std::shared_ptr<const PurchaseItemLookup> catalogue;   // none: the catalogue was not read
        QList<QVariantMap> bought;
        QString error;                                          // empty: both read
    };
    std::shared_ptr<const PurchaseItemLookup> _catalogue;
    QList<QVariantMap> _completions;
    bool _lists_read = false;         // read once without a failure
    bool _lists_due = false;          // an entry asked for a read that has not begun yet
    bool _lists_failed = false;       // the last read failed: the next dialog reads again
    bool _read_once = false;          // the page's data has been read at least once
    // Starts a read of the lists on a worker (`catalogue`: the catalogue too, else the names
    // bought before only); asked while one runs, it reads again after, as much as was asked.
    void _read_item_lists(bool catalogue);
    // Whether the lists the line dialog offers are being read (a read starts when one is due or
    // none succeeded yet); a dialog opened meanwhile waits for them (_waiting_dialog).
    bool _item_lists_pending();
    // The line dialog over `item` (none: a new line); none when cancelled.
    std::optional<PurchaseItem> _ask_item(const std::optional<PurchaseItem>& item);
    QPointer<PurchaseItemDialog> _waiting_dialog;
    int _list_reads_started = 0;
    bool _number_touched = false;
    // The user set the order's date (not the page on building or emptying the editor).
    bool _date_chosen = false;
    bool _setting_date = false;

    // ---- widgets ----
    // The editor above the history, or each in a tab of its own on a short screen.
    SplitOrTabs* panes = nullptr;
    QSplitter* splitter = nullptr;
    StatusNote* status_label = nullptr;
    QComboBox* supplier_combo = nullptr;
    QDateEdit* date_edit = nullptr;
    QLineEdit* number_edit = nullptr;
    QLineEdit* remark_edit = nullptr;
    QTableWidget* item_table = nullptr;
    QPushButton* add_item_button = nullptr;
    QPushButton* edit_item_button = nullptr;
    QPushButton* remove_item_button = nullptr;
    QDoubleSpinBox* amount_spin = nullptr;
    QDoubleSpinBox* paid_spin = nullptr;
    QLabel* unpaid_label = nullptr;
    QPushButton* reset_button = nullptr;
    QPushButton* save_button = nullptr;
    QLineEdit* search_input = nullptr;
    QPushButton* merge_button = nullptr;
    QPushButton* amount_button = nullptr;
    CrudTableModel* history_model = nullptr;
    CrudTableView* history_table = nullptr;

signals:
    // After an order was stored.
    void purchase_updated();

protected:
    // The first showing reads the page's data, from the event loop, when nothing has yet (the
    // shell reads this page again on every entry).
    void showEvent(QShowEvent* event) override;

private:

    void setup_ui();
    QGroupBox* _build_editor(QWidget* parent);
    QGroupBox* _build_history(QWidget* parent);
    void _on_date_changed();
    void _on_number_edited(const QString& text);
    // The editor's date set by the page: today's, with the number that follows from it.
    void _date_today();
    // At the page's entry: an editor holding nothing entered (no lines, amount or remark, the
    // date and number not set by hand; the supplier kept from the last order does not count) is
    // dated today, so a window left open
    // overnight does not date the morning's first order on the day before.
    void _date_empty_editor_today();
    void _on_item_double_clicked(int row, int column);
    void _on_history_double_clicked(int row, int column);
    static ItemLists _read_lists(SQLiteManager* store, bool catalogue);
    void _lists_landed(ItemLists&& lists);
    WorkerRead<ItemLists> _lists_reader{this};
    WorkerRead<HistoryRead> _history_reader{this};
    WorkerRead<QString> _number_reader{this};   // the next automatic number
    bool _number_again = false;
    bool _history_queued = false;
    bool _keep_selection = false;
    bool _queued_suppliers = false;
    EmptyHint* _history_hint = nullptr;
    QString _history_failure;   // why the last read of the history failed (in Chinese)
    QSettings _settings;   // the native store: the panes' sizes
    bool _lists_queued = false;
    bool _queued_catalogue = false;
    // Asks for an amount in a modal amount box (AmountDialog: more than `most` stays as typed
    // and cannot be confirmed) and hands it to `store` (the write, true once the store took it),
    // the box staying open with what was typed after a refusal or failure, which `store` has
    // told; the amount stored, none when the box was cancelled.
    std::optional<double> _ask_amount(const QString& title, const QString& label, double value,
                                      std::optional<double> most, const std::function<bool(QWidget* box, double)>& store);
};
