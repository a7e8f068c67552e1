#pragma once
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "database/sqlite_db.h"
#include "models/party.h"
#include "models/product.h"

// The one database of the data folder ("data/vnk.db") and every operation on it. Each
// operation opens its own tuned connection, runs as one transaction (committed at its normal
// end, rolled back when it fails) and closes the connection, so the one process-wide manager
// is shared by the GUI thread and the workers without a lock and keeps nothing between calls.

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

// Connection tuning of one memory tier.
struct MemoryProfile {
    qint64 cache_size = 0;
    qint64 mmap_size = 0;
    QString temp_store;
};

// The snapshot service the backup trigger hands its work to: takes the folder (nullopt: the
// service chooses) and the number of snapshots to keep; returns the new snapshot folder or
// nullopt. It must not throw (a throw is caught and logged by the trigger). Until the backup
// service installs itself, the trigger only logs that no snapshot service is present.
using SnapshotService = std::function<std::optional<QString>(const std::optional<QString>& backup_dir, int keep)>;
void set_snapshot_service(SnapshotService service);

class SQLiteManager {
public:
    static constexpr qint64 _JOURNAL_LIMIT = 67108864;
    static constexpr int _BUSY_TIMEOUT = 5000;
    static constexpr int BACKUP_KEEP = 30;
    static constexpr const char BILL_NUMBER_PREFIX[] = "KD";
    static const QStringList EXPENSE_CATEGORIES;
    static const QStringList _COUNTABLE_TABLES;
    static const QStringList _SIBLING_SUFFIXES;
    // Version of the purchase line name key stored in purchase_items.product_key.
    static const QString PURCHASE_KEY_META;

    // Finds the data folder through ensure_writable_layout, then opens/creates and upgrades
    // the database and writes the sample rows of a new one.
    SQLiteManager();
    // The same on a given data folder (which must exist).
    explicit SQLiteManager(const QString& base_dir);

    SQLiteManager(const SQLiteManager&) = delete;
    SQLiteManager& operator=(const SQLiteManager&) = delete;

    const QString base_dir;   // the data folder
    const QString data_dir;   // base_dir/data
    const QString db_file;    // data_dir/vnk.db

    // ---- connections -------------------------------------------------------------------------
    ConnCtx _connect() const;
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

    // ---- start-up ----------------------------------------------------------------------------
    void _init_db();
    bool _migration_applied(const QString& key, Connection* conn = nullptr) const;
    void _mark_migration(const QString& key, Connection* conn = nullptr) const;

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
    QList<QVariantMap> list_stock_moves(std::optional<qint64> product_id = std::nullopt,
                                        std::optional<int> limit = std::nullopt) const;
    bool adjust_product_stock(qint64 product_id, const QVariant& new_stock,
                              const QString& remark = QStringLiteral("手工盘点调整")) const;

    // ---- row counts and backup ---------------------------------------------------------------
    qint64 count_rows(const QString& table_name) const;
    bool _table_empty(const QString& table_name) const;
    bool is_backup_enabled() const;
    int _backup_keep() const;
    std::optional<QString> backup_database(bool force = false,
                                           const std::optional<QString>& backup_dir = std::nullopt) const;

    // ---- document index ----------------------------------------------------------------------
    QString _to_relative(const QString& path) const;
    QString to_absolute(const QString& rel_path) const;
    bool index_document(const QString& path, const QString& kind = {},
                        std::optional<qint64> customer_id = std::nullopt, const QString& customer_name = {},
                        const QString& number = {}, const QString& doc_date = {}) const;
    QList<QVariantMap> list_documents(const QString& kind = {}, std::optional<qint64> customer_id = std::nullopt,
                                      const QString& keyword = {}, const QString& order = QStringLiteral("doc_date"),
                                      int limit = 500) const;
    bool remove_document(const QString& path) const;
    int repair_documents() const;
    static std::optional<QString> find_document_sibling(const QString& abs_path);
    qint64 count_documents(const QString& kind = {}, const QString& since = {}, const QString& ext = {}) const;
    int scan_documents(const QString& root, const QString& kind = {}, bool recursive = true) const;

    // ---- bill lines --------------------------------------------------------------------------
    // Insert rows of bill_items for one bill's lines (maps keyed by the line's field names).
    static QList<QVariantList> _item_rows(const QVariant& bill_id, const QList<QVariantMap>& items,
                                          const QString& bill_date, const QVariant& customer_id,
                                          const QString& customer_name);
    static const QString BILL_ITEM_INSERT;
    static QList<QVariantMap> _parse_items_json(const QVariant& raw);

    // ---- customers ---------------------------------------------------------------------------
    // Records passed in are changed in place: new ids, and an empty province or city filled
    // from the address before it is written.
    QList<Customer> load_customers() const;
    qint64 insert_customer(Customer& customer) const;
    bool update_customer(Customer& customer) const;
    int delete_customers(const QVariantList& customer_ids) const;
    // The complete list: stored customers missing from it are deleted.
    bool save_customers(QList<Customer>& customers) const;

    // ---- products ----------------------------------------------------------------------------
    // Loaded and stored records carry `stored_stock`; an edit then writes only the user's change
    // of stock (stock - stored_stock) onto what the database holds at that moment, as a move.
    QList<Product> load_products() const;
    qint64 insert_product(Product& product) const;
    bool update_product(Product& product) const;
    int delete_products(const QVariantList& product_ids) const;
    int reorder_products(const QVariantList& ordered_ids) const;
    // The complete catalogue: stored products missing from it are deleted.
    bool save_products(QList<Product>& products) const;

    // ---- product pictures --------------------------------------------------------------------
    // Maps {id, model, image_url} of the products whose picture still has to be downloaded
    // (of `only_ids` when not empty), in id order.
    QList<QVariantMap> pending_image_targets(const QVariantList& only_ids = {}) const;
    // {image, image_fail, image_src}; empty when no product has the id.
    QVariantMap load_product_image_state(qint64 product_id) const;
    void set_product_image(qint64 product_id, const QString& filename) const;
    void mark_image_failed(const QVariantList& product_ids) const;
    // Clears the failure marks of the given products (all products for an empty list); returns
    // the rows matched.
    int reset_image_fail(const QVariantList& product_ids = {}) const;

    // ---- suppliers ---------------------------------------------------------------------------
    QList<Supplier> load_suppliers() const;
    qint64 insert_supplier(Supplier& supplier) const;
    bool update_supplier(Supplier& supplier) const;
    int delete_suppliers(const QVariantList& supplier_ids) const;
    bool save_suppliers(QList<Supplier>& suppliers) const;

    // ---- seller companies --------------------------------------------------------------------
    QList<Company> load_companies() const;
    // The complete list of companies (records get their new ids in place).
    bool save_companies(QList<Company>& companies) const;
    // The same from plain mappings with the record's field names (a key that names no field
    // fails the save, which then changes nothing).
    bool save_companies(const QList<QVariantMap>& companies) const;

    // ---- regions -----------------------------------------------------------------------------
    // Rows of "customers" or "suppliers" with an address but an empty province or city.
    qint64 count_missing_regions(const QString& table) const;
    // Fills those rows' empty province and city from the address; returns the rows changed.
    int backfill_missing_regions(const QString& table) const;

    // ---- units -------------------------------------------------------------------------------
    static void _remember_units(Connection& conn, const QStringList& units);
    QStringList load_product_units() const;

private:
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
    void _ensure_product_units_seeded(Connection& conn);
    void _ensure_companies_seeded(Connection& conn);
    void _ensure_companies_brand_columns(Connection& conn);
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
    void _refresh_purchase_keys(Connection& conn);
    void _seed_if_empty();
    bool _has_business_rows() const;
    int _delete_ids(const QString& table, const QVariantList& raw_ids) const;
    void _lay_sample_seal() const;

    QString canonical_base_;
    std::atomic<bool> _seeding{false};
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
// Makes the settings accessor reach the seller companies through the shared manager (done by the
// first get_shared_manager; start-up may call it earlier).
void install_company_store();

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
