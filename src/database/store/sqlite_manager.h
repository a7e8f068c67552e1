#pragma once
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "database/store/sqlite_db.h"
#include "records/bill.h"
#include "records/party.h"
#include "records/product.h"
#include "records/purchase.h"

namespace ranking_lines {
class Cache;
}
class StoreChanges;

// The one database of the data folder ("data/vnk.db") and every operation on it. Each
// operation opens its own tuned connection, runs as one transaction (committed at its normal
// end, rolled back when it fails) and closes the connection, so the one process-wide manager
// is shared by the GUI thread and the workers without a lock and keeps nothing between calls
// but one copy of the sales lines for the profit ranking (checked against the file each time).

// The connection scope of one operation. Owns the connection; `finish` commits and closes,
// the destructor of an unfinished scope (the operation ended by an error) rolls back and
// closes. A commit that fails closes the connection and raises its error.
class ConnCtx {
public:
    explicit ConnCtx(Connection conn) : conn_(std::move(conn)) {}
    ConnCtx(ConnCtx&&) noexcept = default;
    ConnCtx& operator=(ConnCtx&&) noexcept = default;
    ~ConnCtx() = default;   // Connection's destructor rolls back and closes

    Connection& conn() { return conn_; }
    void finish();

private:
    Connection conn_;
};

// Filters of the receivables list; every field left at its default adds no condition.
struct ReceivableFilter {
    std::optional<qint64> company_id{};
    std::optional<qint64> customer_id{};   // the bills this customer owns (customer_bills)
    QString province{};   // UNCLASSIFIED: the customer's province is empty or unknown
    QString city{};       // the same rule for the city
    QString keyword{};    // LIKE "%keyword%": "%" and "_" act as wildcards
    int min_days = 0;     // only bills at least this many days old (0 or less: all)
    std::optional<int> limit{};   // none or 0: every bill
};

// One unpaid bill as the receivables read gives it, every field as stored but the customer's:
// customer_id is the customer the bill belongs to by the rule of customer_bills (null for none),
// customer_name that customer's current name, else the name on the bill (which
// bill_customer_name keeps).
struct ReceivableRecord {
    QVariant id, number, bill_date, customer_name, customer_phone, total_amount, received, unpaid, pay_method,
        status, remark, company_id, customer_id, company_name, province, city, bill_customer_name, days;
    // The fields under the store's names, as list_receivables hands them out.
    QVariantMap to_map() const;
};

// Connection tuning of one memory tier.
struct MemoryProfile {
    qint64 cache_size = 0;
    qint64 mmap_size = 0;
    QString temp_store;
};

// The snapshot service the backup trigger hands its work to: takes the folder (nullopt: the
// service chooses), the number of snapshots to keep and whether the user asked for this snapshot
// (else it is taken before a save); returns the new snapshot folder or nullopt. A snapshot the
// user asked for that failed raises UserError with its reason, which the trigger passes on; the
// service tells of an automatic one itself. Until the backup service installs itself, the
// trigger only logs that no snapshot service is present.
using SnapshotService =
    std::function<std::optional<QString>(const std::optional<QString>& backup_dir, int keep, bool asked)>;
void set_snapshot_service(SnapshotService service);

// The kinds of document whose numbers are given out once: sales bills, purchase orders, and
// contracts with quotations (the two share one numbering).
enum class DocumentKind { Bill, Purchase, Contract };
// Whether a number is taken outside the database (a file of it left in an archive folder):
// asked wherever the store gives out or accepts a number for a new document.
using NumberTakenElsewhere = std::function<bool(const QString& number)>;

class SQLiteManager {
public:
    static constexpr qint64 JOURNAL_LIMIT = 67108864;
    static constexpr int BUSY_TIMEOUT = 5000;
    static constexpr int BACKUP_KEEP = 30;
    static constexpr const char BILL_NUMBER_PREFIX[] = "KD";
    static const QStringList EXPENSE_CATEGORIES;
    static const QStringList COUNTABLE_TABLES;
    static const QStringList SIBLING_SUFFIXES;
    // Version of the purchase line name key stored in purchase_items.product_key.
    static const QString PURCHASE_KEY_META;

    // Finds the data folder through ensure_writable_layout, then opens/creates and upgrades
    // the database and writes the sample rows of a new one.
    SQLiteManager();
    // The same on a given data folder (which must exist).
    explicit SQLiteManager(const QString& base_dir);
    // Brings the database file of the data folder `base_dir` to this version's structure as a
    // start does, without the sample rows of a new file: for a file put in place while the
    // program runs (a restore of a snapshot an earlier release wrote). Raises as the set-up does.
    static void set_up(const QString& base_dir);

    SQLiteManager(const SQLiteManager&) = delete;
    SQLiteManager& operator=(const SQLiteManager&) = delete;

    const QString base_dir;   // the data folder
    const QString data_dir;   // base_dir/data
    const QString db_file;    // data_dir/vnk.db

    // ---- connections -------------------------------------------------------------------------
    // How long a connection waits for a file another connection holds locked when it is given no
    // time of its own: BUSY_TIMEOUT, or the time a test set (none: BUSY_TIMEOUT again), so that
    // tests of a file held by another program need not wait the full time at every read.
    static int busy_timeout();
    static void set_busy_timeout_for_tests(std::optional<int> ms);
    // `busy_ms`: how long its statements wait for a file another connection holds locked (none:
    // busy_timeout()).
    ConnCtx _connect(std::optional<int> busy_ms = std::nullopt) const;
    // Runs f(Connection&) in one scope: committed when f returns, rolled back when it throws.
    template <typename F>
    auto with_conn(F&& f) const -> std::invoke_result_t<F, Connection&>;
    static MemoryProfile _memory_profile();

    // ---- operations on an open connection ----------------------------------------------------
    static QString _db_meta_value(Connection& conn, const QString& key);
    static void _write_db_meta(Connection& conn, int schema_version);
    static void _set_db_meta(Connection& conn, const QString& key, const QString& value);
    // Column names of one of the schema's tables (any other name is refused).
    static QSet<QString> _table_columns(Connection& conn, const QString& table);
    // The identity of the database file: a random text in db_meta ("file_id"), given to a file
    // that has none when it is opened and anew by a restore to the file it puts in place, so
    // that the file put in place is told from the one it replaces however alike the two are
    // (one may be a copy of the other). Empty when there is none.
    static QString _file_id(Connection& conn);
    // Gives the file a new identity (in the caller's transaction) and returns it.
    static QString _renew_file_id(Connection& conn);

    // ---- start-up ----------------------------------------------------------------------------
    void _init_db();
    bool _migration_applied(const QString& key, Connection* conn = nullptr) const;
    void _mark_migration(const QString& key, Connection* conn = nullptr);

    // ---- stock ledger ------------------------------------------------------------------------
    static void _ensure_stock_moves_table(Connection& conn);
    // Writes the moves in the caller's transaction; returns how many were written.
    static int _apply_stock_moves(Connection& conn, const QList<QVariantMap>& moves);
    // Moves of a sales bill. A line without product id is matched by name and model; the
    // matched id is written back into the line ("product_id"), so the stored bill line keeps
    // the product its stock came from.
    QList<QVariantMap> _bill_stock_moves(qint64 bill_id, const QString& number, const QString& bill_date,
                                         QList<QVariantMap>& items, bool revert = false,
                                         Connection* conn = nullptr) const;
    // The moves that undo everything the ledger holds for one document (ref_type, ref_id):
    // per product, minus the net quantity already moved. Deleting a document reverses stock on
    // exactly the products its moves touched, whatever has been renamed since.
    static QList<QVariantMap> _reversal_moves(Connection& conn, const QString& ref_type, qint64 ref_id,
                                              const QString& kind, const QString& remark,
                                              const QString& ref_number, const QString& move_date);
    std::optional<qint64> _match_product_id(const QString& name, const QString& model,
                                            Connection* conn = nullptr) const;
    // Whether the product stored under `id` is still the one a line (its name and code) was made
    // for. An id outlives its product: deleted, or a restore of a snapshot older than it, which
    // also gives the id again to the next product added. A product renamed, or given another
    // code, is the same one, and so is a name its stock was moved under before.
    static bool _line_product_stands(Connection& conn, qint64 id, const QString& name, const QString& model);
    QList<QVariantMap> list_stock_moves(std::optional<qint64> product_id = std::nullopt,
                                        std::optional<int> limit = std::nullopt) const;
    // False when no product has the id. With `as_seen`, the stored id, name and model are handed
    // to it under the write lock first; a product it says is not the one the user counted (a
    // restore put another product under the id meanwhile) is left as it is: false too.
    bool adjust_product_stock(qint64 product_id, const QVariant& new_stock,
                              const QString& remark = QStringLiteral("手工盘点调整"),
                              const std::function<bool(const QVariantMap&)>& as_seen = {});
    // One counted quantity of a stock take, and what became of it.
    struct StockCount {
        qint64 product_id = 0;
        double counted = 0.0;
    };
    enum class CountOutcome { Missing, Unchanged, Adjusted };
    // Sets the stock of every counted product the way adjust_product_stock does (an "adjust"
    // move of the change rounded to 3 decimals, nothing for a change below 1e-9, nothing for a
    // product that no longer exists), all in one write transaction: an error, or the process
    // dying half-way, leaves every product as it was. Returns the outcome of each count, in order.
    // With `as_seen`, as adjust_product_stock: a product it refuses is Missing.
    QList<CountOutcome> adjust_products_stock(const QList<StockCount>& counts, const QString& remark,
                                              const std::function<bool(const QVariantMap&)>& as_seen = {});

    // ---- sales bills ---------------------------------------------------------------------------
    // Numbers are "KD" + the date's digits + "-" + a sequence of at least three digits. The
    // sequence follows the highest one of the date that can still be followed (a typed sequence
    // at the largest qint64 is passed over), never negative and never one already stored.
    // A number `elsewhere` knows is passed over as a stored one is.
    QString next_bill_number(const QString& bill_date, const NumberTakenElsewhere& elsewhere = {}) const;
    // Whether the number was ever given to a bill: document_number_used for bills.
    bool bill_number_exists(const QString& number) const;
    // Stores the bill with its lines and stock-out moves in one write transaction and returns
    // the new id (also written into bill.id). The number and customer name are stored as
    // clean_record_text gives them (a number of more than MAX_DOCUMENT_NUMBER_CHARS raises
    // UserError before anything is written). A bill without number is numbered inside that
    // transaction (bill.number is set), so concurrent saves never draw the same number; a given
    // number that was ever given to a bill (or that `elsewhere` knows) fails with NumberTaken and
    // leaves no trace. The number stays used after the bill is deleted. Company: the given one,
    // else the default seller company; customer: the given one, else the lowest id with exactly
    // the bill's customer name. busy_ms: how long to wait for another writer's lock before the
    // busy SqlError (none: the store's own busy timeout).
    qint64 create_bill(Bill& bill, std::optional<qint64> company_id = std::nullopt,
                       std::optional<qint64> customer_id = std::nullopt, std::optional<int> busy_ms = std::nullopt,
                       const NumberTakenElsewhere& elsewhere = {});
    // Puts back the stock the bill's moves took (per product, whatever was renamed since), then
    // removes its lines and the bill. False when no bill has the id. With `as_seen`, the stored
    // number, bill_date, customer_name, total_amount and received are handed to it under the
    // write lock first; when it says the bill is not the one the user saw (changed or replaced
    // by a restore meanwhile), raises UserError and writes nothing.
    bool delete_bill(qint64 bill_id, const std::function<bool(const QVariantMap&)>& as_seen = {});

    // The shared condition of the bill list and its count: " AND ..." for a query on bills
    // whose own condition is always true, and its bound values. The keyword matches customer
    // name, number, any line's name or model, or remark.
    static std::pair<QString, QVariantList> _bill_filter(const QString& start_date, const QString& end_date,
                                                         const QString& keyword);
    qint64 count_bills(const QString& start_date = {}, const QString& end_date = {},
                       const QString& keyword = {}) const;
    // Bill rows (every column) newest first; with_items adds "items": the line maps (name,
    // model, unit, price, quantity, amount, weight, product_id) in line order.
    QList<QVariantMap> load_bills(const QString& start_date = {}, const QString& end_date = {},
                                  const QString& keyword = {}, std::optional<int> limit = std::nullopt,
                                  bool with_items = true) const;
    static constexpr int ITEM_CHUNK = 900;
    static void _attach_bill_items(Connection& conn, QList<QVariantMap>& rows);
    std::optional<QVariantMap> get_bill(qint64 bill_id) const;
    // Unit price of the newest sale of that product (name and model) to that customer name.
    std::optional<double> last_item_price(const QString& customer_name, const QString& name,
                                          const QString& model = {}) const;
    // The bill's amounts as the payer saw them when the payment was asked for.
    struct SettleSeen {
        double total_amount = 0;
        double received = 0;
    };
    // Sets the bill's cumulative received amount (kept within 0..total) and the status that
    // follows; an empty method keeps the stored one. False when no bill has the id. Raises
    // UserError for a negative or non-finite amount, and, with `seen`, when the stored total or
    // received amount differs from it (another payment or an edit came first): nothing written.
    // With `as_seen`, the bill's row (number, bill_date, total_amount, received)
    // must pass it too (else UserError: a restore put another bill under the id).
    bool settle_bill(qint64 bill_id, double received, const QString& pay_method = {},
                     const std::optional<SettleSeen>& seen = std::nullopt,
                     const std::function<bool(const QVariantMap&)>& as_seen = {});
    // {count, total, received, unpaid, unsettled} of the bills dated start..end (both applied).
    QVariantMap bill_summary(const QString& start_date, const QString& end_date) const;

    // ---- document numbers ----------------------------------------------------------------------
    // Whether a document of the kind was ever given the number: a stored bill or order, one
    // deleted since, a contract or quotation in the document index; compared by
    // document_number_key, so "kd20261114-01" is used once "KD20261114-001" was.
    bool document_number_used(DocumentKind kind, const QString& number) const;

    // ---- receivables -------------------------------------------------------------------------
    // Bills with something unpaid, oldest first, each with company_name, the customer's current
    // province, city and name (customer_name; the bill's own in bill_customer_name) and days.
    QList<QVariantMap> list_receivables(const ReceivableFilter& filter = {}) const;
    // The same bills in the same order, handed one at a time (a large shop's hundred thousand
    // unpaid bills are read without building a map for each).
    void visit_receivables(const ReceivableFilter& filter, const std::function<void(const ReceivableRecord&)>& visit) const;

    // ---- purchase orders ---------------------------------------------------------------------
    // "CG" + the date's digits + "-" + a sequence of at least three digits, numbered as bills are.
    QString next_purchase_number(const QString& purchase_date, const NumberTakenElsewhere& elsewhere = {}) const;
    // Stores the order (recalc() first) and returns its id (written into purchase.id). The
    // number and the supplier name snapshot are stored as clean_record_text gives them (a number
    // of more than MAX_DOCUMENT_NUMBER_CHARS raises UserError before anything is written). A new
    // order posts its catalogue lines into stock; an order saved again gets its header and
    // lines replaced and leaves stock alone. A new order without number is numbered inside the
    // write transaction. A number ever given to an order (or known `elsewhere`) fails with
    // NumberTaken for a new order, and for an order saved again under another number; it stays
    // used after the order is deleted. busy_ms as for create_bill.
    qint64 create_purchase(Purchase& purchase, const NumberTakenElsewhere& elsewhere = {},
                           std::optional<int> busy_ms = std::nullopt);
    QList<QVariantMap> load_purchases(const QString& start_date = {}, const QString& end_date = {},
                                      const QString& keyword = {}, std::optional<int> limit = std::nullopt) const;
    // Every order as the history lists it, newest purchase date first, then by id descending.
    QList<PurchaseRow> list_purchase_rows() const;
    // Every purchase line, grouped by order id, in line order.
    QMap<qint64, QList<QVariantMap>> purchase_items_map() const;
    std::optional<QVariantMap> get_purchase(qint64 purchase_id) const;
    // Takes out of stock what the order's moves put in, then removes its lines and the order.
    bool delete_purchase(qint64 purchase_id);
    // Enters the settlement amount (rounded to cents; 0 or less: false, nothing written); paid
    // none keeps the stored paid amount, clamped into 0..amount. An amount that is NaN or
    // infinite, and a paid figure that is negative too, raise UserError before anything is read
    // or written. With `as_seen`, the order's row (number, supplier_name, purchase_date,
    // total_amount, paid), read under the write lock, must pass it: else a Refusal, nothing
    // written (the order changed since it was listed, or a restore put another under its id).
    bool set_purchase_amount(qint64 purchase_id, double amount, std::optional<double> paid = std::nullopt,
                             const std::function<bool(const QVariantMap&)>& as_seen = {});
    // Sets the running total paid (clamped to the amount); false without an entered amount. A
    // negative amount, NaN or an infinity raises UserError before anything is read or written,
    // as settle_bill does; so does, with `seen` (its received is the paid amount shown), a stored
    // amount or paid that differs from it, and, with `as_seen`, a row that does not pass it (read
    // as set_purchase_amount reads it).
    bool settle_purchase(qint64 purchase_id, double paid, const std::optional<SettleSeen>& seen = std::nullopt,
                         const std::function<bool(const QVariantMap&)>& as_seen = {});
    // {product_id, product_name, model, unit, price, last_date} per name purchased before,
    // most recently purchased first; product_id is null unless that product is still stored.
    QList<QVariantMap> purchase_product_names(int limit = 500) const;
    // {count, total, paid, unpaid, unsettled, pending} of the orders dated start..end.
    QVariantMap purchase_summary(const QString& start_date, const QString& end_date) const;

    // ---- customer statistics -----------------------------------------------------------------
    // The bills of a customer as a row source (bill_date, total_amount, received, unpaid) for
    // "SELECT ... FROM (source)", and its bound values. An id: the bills that customer owns by the
    // rule of customer_bills (its own, and those of a customer gone since printed with its name);
    // name only: every bill under that name; neither: every bill.
    static std::pair<QString, QVariantList> _customer_filter(std::optional<qint64> customer_id,
                                                             const QString& customer_name = {});
    // The unpaid bills the stored customers among `customers` own (the bills their statistics
    // count, by the rule of customer_bills), each counted once and summed to cents.
    struct Unpaid {
        qint64 bills = 0;
        double amount = 0;
    };
    Unpaid unpaid_of_customers(const QList<Customer>& customers) const;
    // {count, total, received, unpaid, first_date, last_date, monthly, yearly} of one customer.
    QVariantMap customer_sales_stats(std::optional<qint64> customer_id = std::nullopt,
                                     const QString& customer_name = {}) const;

    // ---- expenses ----------------------------------------------------------------------------
    // Stores |amount| rounded to cents (UserError "费用金额必须大于 0" when that is 0); an unknown
    // category becomes "其他". Returns the new id.
    qint64 add_expense(const QString& expense_date, const QString& category, const QVariant& amount,
                       const QString& remark = {});
    QList<QVariantMap> load_expenses(const QString& start_date = {}, const QString& end_date = {},
                                     std::optional<int> limit = std::nullopt) const;
    // False when no expense has the id. With `as_seen`, the stored expense_date, category, amount
    // and remark are handed to it under the write lock first; when it says the row is not the one
    // the user saw (a restore put another expense under the id meanwhile), raises Refusal and
    // writes nothing.
    bool delete_expense(qint64 expense_id, const std::function<bool(const QVariantMap&)>& as_seen = {});
    // {total, count, by_category}; by_category is a list of {category, amount}, largest first.
    QVariantMap expense_summary(const QString& start_date, const QString& end_date) const;

    // ---- profit ranking ----------------------------------------------------------------------
    // Customers or products ("customer" / "product") of the sales lines dated start..end by
    // sales amount: {rows, count, total_amount, total_cost, total_profit, missing_cost}.
    QVariantMap profit_ranking(const QString& start_date, const QString& end_date,
                               const QString& by = QStringLiteral("customer"), int limit = 20) const;
    // The in-memory copy of the sales lines the ranking reads.
    ranking_lines::Cache& ranking_cache() const { return *ranking_cache_; }

    // ---- changes -----------------------------------------------------------------------------
    // What the store tells of its changes (see store_changes.h): every connection of _connect
    // reports what its commits touched there.
    StoreChanges& changes() const { return *changes_; }

    // ---- row counts and backup ---------------------------------------------------------------
    qint64 count_rows(const QString& table_name) const;
    // How many rows of "customers" or "products" are still the samples of a new database as they
    // were seeded (sample_rows::is_untouched); std::invalid_argument for another table.
    qint64 untouched_sample_rows(const QString& table) const;
    bool _table_empty(const QString& table_name) const;
    bool is_backup_enabled() const;
    int _backup_keep() const;
    // A snapshot of the data when automatic backups are on (always with `force`) and there are
    // records to keep; nothing otherwise. A failed snapshot is logged, and with `force` (the user
    // asked for it) raised with its reason.
    std::optional<QString> backup_database(bool force = false,
                                           const std::optional<QString>& backup_dir = std::nullopt) const;

    // ---- document index ----------------------------------------------------------------------
    QString _to_relative(const QString& path) const;
    QString to_absolute(const QString& rel_path) const;
    bool index_document(const QString& path, const QString& kind = {},
                        std::optional<qint64> customer_id = std::nullopt, const QString& customer_name = {},
                        const QString& number = {}, const QString& doc_date = {});
    QList<QVariantMap> list_documents(const QString& kind = {}, std::optional<qint64> customer_id = std::nullopt,
                                      const QString& keyword = {}, const QString& order = QStringLiteral("doc_date"),
                                      int limit = 500) const;
    bool remove_document(const QString& path);
    // Whether the index holds a row for the file at `path` (whether or not it still exists).
    // A failure to read is logged and answered with false.
    bool document_recorded(const QString& path) const;
    // The contract and quotation numbers ever recorded that hold `text` (every one when it is
    // empty): those of the index's rows, and those of documents whose rows went since (a file deleted, a row
    // rewritten), which the index keeps apart so that a number given out stays given out.
    QStringList document_numbers(const QString& text = {}) const;
    // Gives a number back, when no row of the index holds it any more: for a document the user
    // discarded before it left the program. False when nothing was given back.
    bool release_document_number(const QString& number);
    // Rows of files that are gone: moved to the file's "_image"/"_sealed" sibling (move_document),
    // removed when there is none and the file's folder is there. The rows changed.
    int repair_documents();
    static std::optional<QString> find_document_sibling(const QString& abs_path);
    // The index row of the file `from`, which is gone, moves to the file `to` that took its
    // place, with what it tells (kind, customer, number, date); a row `to` had gives way. False
    // when `from` has no row. Raises SqlError.
    bool move_document(const QString& from, const QString& to);
    qint64 count_documents(const QString& kind = {}, const QString& since = {}, const QString& ext = {}) const;
    // What a scan learns of a file: its index kind and number ("" when it cannot tell).
    struct FoundDocument {
        QString kind;
        QString number;
    };
    // Registers the workbooks and PDFs below `root` the index does not hold or that changed since,
    // and rows of files it holds without a kind: under the kind and number `identify` reads from
    // the file (`kind`, none, when it tells nothing), their numbers recorded as used. Folders
    // `skip_folder` names are not entered (a backup folder inside the output folder). Returns the
    // rows written.
    int scan_documents(const QString& root, const QString& kind = {}, bool recursive = true,
                       const std::function<FoundDocument(const QString& path)>& identify = {},
                       const std::function<bool(const QString& dir)>& skip_folder = {});

    // ---- bill lines --------------------------------------------------------------------------
    // Insert rows of bill_items for one bill's lines (maps keyed by the line's field names).
    static QList<QVariantList> _item_rows(const QVariant& bill_id, const QList<QVariantMap>& items,
                                          const QString& bill_date, const QVariant& customer_id,
                                          const QString& customer_name);
    static const QString BILL_ITEM_INSERT;
    static QList<QVariantMap> _parse_items_json(const QVariant& raw);

    // ---- a form's edit of one stored record ----------------------------------------------------
    // A form knows the record it was built from (`seen`) and the fields the user changed in it
    // (`fields`, the record's dict keys). Its save writes those fields of `edited`, and nothing
    // else, onto the row as stored at that moment, in one write transaction: a figure nobody
    // typed is never written back. When the row no longer equals `seen` in a field the form shows
    // (another page, a restore or another program changed it since), nothing is written unless
    // `over_newer` (the user chose to keep their fields over the new row): the result is Changed,
    // with the row as stored now.
    enum class EditOutcome {
        Stored,    // written; `now` is the row as stored afterwards
        Changed,   // the row changed since the form read it: nothing written, `now` is the row
        Gone,      // no row has the record's id: nothing written
    };
    template <class R>
    struct Edit {
        EditOutcome outcome = EditOutcome::Stored;
        R now{};
    };
    // The product fields are the dict keys name, model, unit, price, cost_price, weight, stock and
    // image (with image_src, the picture as a whole); stock is written as the user's change of it
    // (edited.stock - seen.stock) onto the stock stored then, as a move, like update_product.
    Edit<Product> edit_product(const Product& seen, const Product& edited, const QSet<QString>& fields,
                               bool over_newer = false);
    // Every dict key of the party is a field; the region is filled from the address as
    // update_customer fills it.
    Edit<Customer> edit_customer(const Customer& seen, const Customer& edited, const QSet<QString>& fields,
                                 bool over_newer = false);
    Edit<Supplier> edit_supplier(const Supplier& seen, const Supplier& edited, const QSet<QString>& fields,
                                 bool over_newer = false);

    // ---- customers, suppliers, seller companies -------------------------------------------------
    // Records passed in are changed in place: new ids, the name in the form clean_record_text
    // gives it, and (customers) an empty province or city filled from the address before it is
    // written.
    QList<Customer> load_customers() const;
    qint64 insert_customer(Customer& customer);
    bool update_customer(Customer& customer);
    // With `as_seen`, the stored id and name of each customer among the ids are handed to it
    // under the write lock first; when it says one is not the customer the user ticked (a restore
    // put another one under the id meanwhile), raises Refusal and deletes none. Customers already
    // gone are not handed.
    int delete_customers(const QVariantList& customer_ids, const std::function<bool(const QVariantMap&)>& as_seen = {});
    // The complete list: stored customers missing from it are deleted.
    bool save_customers(QList<Customer>& customers);
    // Adds the customers as new rows in one transaction, after the batch snapshot (as
    // save_customers takes it); stored customers are left as they are. The ids are written
    // into the records only once everything is committed. Nothing to add: no database access.
    void insert_customers(QList<Customer>& customers);

    // ---- customer workbooks ------------------------------------------------------------------
    // One column vocabulary for both directions, position by position: record field and
    // workbook header. Also the column order of the export.
    static const QStringList CUSTOMER_HEADERS;
    static const QStringList CUSTOMER_HEADER_NAMES;
    // A workbook header without the required marks "*", "（必填）" and "(必填)", trimmed.
    static QString _clean_header(const QString& header);
    // Customers of the workbook's active sheet in row order: row 1 names the columns (in any
    // order, unknown ones ignored, the rightmost of a repeated header wins); a row without a
    // company name is skipped. Cell values arrive in their text form (a whole number as its
    // digits). Workbook errors pass unchanged.
    static QList<Customer> _read_customers_from_excel(const QString& file_path);
    // Reads a customer workbook without storing or deduplicating anything. Returns the
    // customers and the messages for the user ("第 N 行：公司名称不能为空" for a row that has
    // data but no company name). A phone, account or tax id the sheet keeps as a number comes
    // as its digits with a message, or, when digits were lost (more than a spreadsheet keeps,
    // a fraction), its row is left out and named ("账号在表格里存成了数字，后几位已丢失"); never
    // in exponent form. Calls progress_callback(100) once after a successful read. Any failure is
    // raised as UserError "导入客户数据失败：" + its text (a file of another kind is named so).
    static std::pair<QList<Customer>, QStringList> import_customers(
        const QString& file_path, const std::function<void(int)>& progress_callback = {});
    // Writes the customers, in list order, with the table writer (ExcelUtils::export_data):
    // every field as text. Failures are raised as UserError "导出数据失败：" + their text; no file
    // is written then. progress_callback gets (rows written, total) after each row. Returns one
    // message per sheet row that the import would not bring back as it is (no company name, a
    // name an earlier row has, a name with blanks at its ends), naming the row; empty when the
    // workbook imports to the same records.
    static QStringList export_customers(const QList<Customer>& customers, const QString& file_path,
                                        const std::function<void(int, int)>& progress_callback = {});
    static QStringList _export_gaps(const QList<Customer>& customers);

    // ---- products ----------------------------------------------------------------------------
    // Loaded and stored records carry `stored_stock`; an edit then writes only the user's change
    // of stock (stock - stored_stock) onto what the database holds at that moment, as a move.
    QList<Product> load_products() const;
    // The id, name and merchant code of every product, position by position in catalogue order:
    // what matching a sheet against the catalogue needs, without reading every record whole.
    struct ProductKeys {
        QList<qint64> ids;
        QStringList names;
        QStringList models;
    };
    ProductKeys load_product_keys() const;
    // These products as load_products reads them, in no particular order; ids without a row
    // are left out.
    QList<Product> load_products_by_ids(const QList<qint64>& ids) const;
    qint64 insert_product(Product& product);
    bool update_product(Product& product);
    // With `as_seen`: as delete_customers, the stored id, name and model handed to it.
    int delete_products(const QVariantList& product_ids, const std::function<bool(const QVariantMap&)>& as_seen = {});
    int reorder_products(const QVariantList& ordered_ids);
    // The complete catalogue: stored products missing from it are deleted.
    bool save_products(QList<Product>& products);
    // New and changed products only (an import): each found as save_products finds it (by id,
    // else by a stored product's merchant code, else inserted), its stock change booked the
    // same way, and of a stored product only the columns whose values differ written (none: the
    // row is left as it is); the units registered as that save registers them; every product
    // not in the list is left as stored, none deleted. So a list of the whole catalogue gives
    // the values save_products gives, without rewriting what did not change. `progress` gets
    // (written, total) now and then.
    bool save_product_changes(QList<Product>& products, const std::function<void(int, int)>& progress = {});

    // Writes `products` in list order into a new workbook: "vnk" (or "") the simple layout with
    // a picture column, "wangdian" / "jushuitan" the ERP layouts (see product_export.h). Reads
    // nothing from the database.
    static void export_products(const QList<Product>& products, const QString& file_path,
                                const std::function<void(int, int)>& progress_callback = {},
                                const QString& template_key = QStringLiteral("vnk"));

    // ---- product pictures --------------------------------------------------------------------
    // Maps {id, model, image_url} of the products whose picture still has to be downloaded
    // (of `only_ids` when not empty), in id order.
    QList<QVariantMap> pending_image_targets(const QVariantList& only_ids = {}) const;
    // {image, image_fail, image_src, image_error}; empty when no product has the id.
    QVariantMap load_product_image_state(qint64 product_id) const;
    // Stores the picture and ends any failure state (mark, reason, tries).
    void set_product_image(qint64 product_id, const QString& filename);
    void mark_image_failed(const QVariantList& product_ids);
    // A link is tried by itself at most this many times (the first download and the retries at
    // later starts) while it fails in ways that may mend (time-outs, refused connections,
    // server errors); any other failure uses them up at once.
    static constexpr int IMAGE_TRIES = 3;
    // Marks the product failed with the reason (Chinese, shown to the user) and counts the try;
    // true when the link is tried again at a later start.
    bool record_image_failure(qint64 product_id, const QString& reason, bool transient);
    // Clears the failure marks of the products whose link has tries left (at start-up); returns
    // how many.
    int resume_image_retries();
    struct ImageFailure {
        QString reason;          // empty for a failure recorded before reasons were kept
        bool retried = false;    // tried again at the next start by itself
    };
    // The failed products: id → why.
    QHash<qint64, ImageFailure> image_failures() const;
    // Clears the failure state (mark, reason, tries) of the given products (all products for an
    // empty list): the user asks for a new try. Returns the rows matched.
    int reset_image_fail(const QVariantList& product_ids = {});

    // ---- suppliers ---------------------------------------------------------------------------
    QList<Supplier> load_suppliers() const;
    qint64 insert_supplier(Supplier& supplier);
    bool update_supplier(Supplier& supplier);
    // With `as_seen`: as delete_customers.
    int delete_suppliers(const QVariantList& supplier_ids, const std::function<bool(const QVariantMap&)>& as_seen = {});
    bool save_suppliers(QList<Supplier>& suppliers);

    // ---- seller companies --------------------------------------------------------------------
    QList<Company> load_companies() const;
    // The complete list of companies (records get their new ids in place).
    bool save_companies(QList<Company>& companies);
    // The same from plain mappings with the record's field names (a key that names no field
    // fails the save, which then changes nothing).
    bool save_companies(const QList<QVariantMap>& companies);

    // ---- regions -----------------------------------------------------------------------------
    // Rows of "customers" or "suppliers" with an address but an empty province or city.
    qint64 count_missing_regions(const QString& table) const;
    // Fills those rows' empty province and city from the address; returns the rows looked at
    // and those filled (the others' addresses show no region).
    struct RegionFill {
        int examined = 0;
        int filled = 0;
    };
    RegionFill backfill_missing_regions(const QString& table);

    // ---- units -------------------------------------------------------------------------------
    static void _remember_units(Connection& conn, const QStringList& units);
    QStringList load_product_units() const;

private:
    // The store of `base_dir` with its database set up (set_up), sample rows left out.
    struct SetUpOnly {};
    SQLiteManager(const QString& base_dir, SetUpOnly);

    void _ensure_schema_tables(Connection& conn);
    void _ensure_product_columns(Connection& conn, const QString& key,
                                 const QList<std::pair<QString, QString>>& columns);
    void _ensure_products_image_column(Connection& conn);
    void _ensure_products_weight_column(Connection& conn);
    void _ensure_products_cost_column(Connection& conn);
    void _ensure_products_stock_column(Connection& conn);
    void _ensure_products_image_source_columns(Connection& conn);
    void _ensure_products_image_src_column(Connection& conn);
    void _ensure_products_sort_order_column(Connection& conn);
    void _ensure_products_image_failure_columns(Connection& conn);
    // Rows whose sort order is a text (or a blob) take numeric positions after the last numeric
    // one, in id order: every start, since another program may write such orders.
    void _repair_sort_orders(Connection& conn);
    // Once: a stored stock with more than three decimals (an earlier release kept them) is rounded
    // to three, with an "adjust" move of exactly the difference, so that every stock stays its
    // opening figure plus its moves.
    void _round_legacy_stocks(Connection& conn);
    void _ensure_product_units_seeded(Connection& conn);
    void _ensure_companies_seeded(Connection& conn);
    void _ensure_companies_brand_columns(Connection& conn);
    // Once: companies that share a seal or logo file each get a copy of their own.
    void _separate_company_pictures(Connection& conn);
    void _ensure_bills_company_columns(Connection& conn);
    void _ensure_customers_region_columns(Connection& conn);
    void _ensure_suppliers_region_columns(Connection& conn);
    void _ensure_region_columns(const QString& table, const QString& key, Connection& conn);
    void _backfill_customer_region(Connection& conn);
    void _backfill_supplier_region(Connection& conn);
    void _backfill_region(const QString& table, const QString& key, Connection& conn);
    void _ensure_bill_items_denormalized(Connection& conn);
    void _migrate_bill_items(Connection& conn);
    void _cleanup_orphan_bill_items(Connection& conn);
    void _drop_bill_items_json(Connection& conn);
    void _ensure_perf_indexes(Connection& conn);
    void _ensure_trade_indexes(Connection& conn);
    void _ensure_document_numbers(Connection& conn);
    void _refold_document_number_keys(Connection& conn);
    void _fold_party_tax_ids(Connection& conn);
    void _refresh_purchase_keys(Connection& conn);
    void _seed_if_empty();
    bool _has_business_rows() const;
    int _delete_ids(const QString& table, const QVariantList& raw_ids,
                    const std::function<bool(const QVariantMap&)>& as_seen, const QString& noun);
    void _lay_sample_seal() const;

    QString canonical_base_;
    std::atomic<bool> _seeding{false};
    std::shared_ptr<ranking_lines::Cache> ranking_cache_;
    std::shared_ptr<StoreChanges> changes_;
};

// ---- default backup folder --------------------------------------------------------------------
// Free functions, so that the settings dialogs and the start-up prompt need no manager.

// The folder made on another disk or in Documents for snapshots.
inline constexpr const char BACKUP_FOLDER_NAME[] = "Varnook备份";
// The least free space a disk must have to take the backups (2 GiB; exactly that qualifies).
inline constexpr qint64 MIN_BACKUP_FREE_BYTES = 2147483648LL;
// Where snapshots go when neither the caller nor the settings name a folder: another local fixed
// disk with room, else (data on the system disk) the Documents folder, else "data/backups" in
// the data folder. The data-folder error of ensure_writable_layout passes to the caller.
QString default_backup_dir();
// Whether a path lies on the disk that holds the operating system (the one answer for every
// "your backups are on the system disk" hint). A relative path, "" and a network share: false.
bool is_system_drive_path(const QString& path);

// The process-wide manager, constructed on the first call (on the main thread, before any
// worker uses the database). A construction that fails stores nothing; the next call tries
// again.
SQLiteManager& get_shared_manager();
// The process-wide manager when one was made, else null (nothing is opened).
SQLiteManager* shared_manager_if_made();
// Makes the settings accessor reach the seller companies through the shared manager (done by the
// first get_shared_manager; start-up may call it earlier).
void install_company_store();
// Whether a new database gets its sample rows (a sample seller company, two customers, two
// products). Start-up turns them off when an upgrade lost the shop's database: samples made over
// the loss would pass for the shop's own data. The database is then marked as seeded all the same.
void set_sample_rows_wanted(bool wanted);
bool sample_rows_wanted();

template <typename F>
auto SQLiteManager::with_conn(F&& f) const -> std::invoke_result_t<F, Connection&>
{
    ConnCtx ctx = _connect();
    if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
        std::forward<F>(f)(ctx.conn());
        ctx.finish();
    } else {
        auto result = std::forward<F>(f)(ctx.conn());
        ctx.finish();
        return result;
    }
}
