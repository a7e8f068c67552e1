// The database's tables and the start-up sequence that creates or upgrades them.
#include <QStringList>

#include "database/store/db_users.h"
#include "database/store/ranking_lines.h"
#include "database/store/schema_guard.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"

// Builds the SQLite structure when the store opens and brings files from earlier builds up to it.
// _init_db checks the file's version, runs the CREATE statements and then a fixed chain of steps
// that add columns, fill them and make indexes, and stamps the version last. Many steps are
// recorded under a key, so later opens skip them, and they look at the columns really present
// before altering a table. The order matters, because some steps read tables or columns that an
// earlier one supplies. The unique index on product codes stands apart: duplicates in the data may
// block it without stopping the start.
const char* const DOCUMENTS_TABLE_SQL =
    "CREATE TABLE IF NOT EXISTS documents ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " path TEXT NOT NULL UNIQUE,"
    " kind TEXT DEFAULT '',"
    " customer_id INTEGER,"
    " customer_name TEXT DEFAULT '',"
    " number TEXT DEFAULT '',"
    " doc_date TEXT DEFAULT '',"
    " ext TEXT DEFAULT '',"
    " size INTEGER DEFAULT 0,"
    " mtime REAL DEFAULT 0,"
    " indexed_at TEXT DEFAULT CURRENT_TIMESTAMP)";

// The pair (kind, key) is the primary key, so a key holds one number within a kind, while the same
// key may appear again under another kind. CREATE_STATEMENTS does not include this table.
const char* const DOCUMENT_NUMBERS_TABLE_SQL =
    "CREATE TABLE IF NOT EXISTS document_numbers (kind TEXT NOT NULL, key TEXT NOT NULL, "
    "number TEXT NOT NULL, PRIMARY KEY (kind, key))";

namespace {

// Table set-up, in this order. A new file gets customers without province/city and bills
// without company_id/customer_id: the keyed steps add them, as they do on older files.
const char* const CREATE_STATEMENTS[] = {
    "CREATE TABLE IF NOT EXISTS migrations ("
    " key TEXT PRIMARY KEY,"
    " applied_at TEXT DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS db_meta ("
    " key TEXT PRIMARY KEY,"
    " value TEXT DEFAULT '')",

    "CREATE TABLE IF NOT EXISTS customers ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " contact TEXT,"
    " phone TEXT,"
    " address TEXT,"
    " bank_name TEXT,"
    " bank_account TEXT,"
    " tax_id TEXT,"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS products ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " model TEXT,"
    " unit TEXT,"
    " price TEXT,"
    " image TEXT,"
    " weight REAL DEFAULT 0,"
    " cost_price TEXT DEFAULT '0.00',"
    " stock REAL DEFAULT 0,"
    " image_url TEXT DEFAULT '',"
    " image_fail INTEGER DEFAULT 0,"
    " image_src TEXT DEFAULT '',"
    " sort_order INTEGER DEFAULT 0,"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS product_units ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS bills ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " number TEXT NOT NULL UNIQUE,"
    " bill_date TEXT NOT NULL,"
    " customer_name TEXT DEFAULT '',"
    " customer_phone TEXT DEFAULT '',"
    " total_amount REAL DEFAULT 0,"
    " received REAL DEFAULT 0,"
    " unpaid REAL DEFAULT 0,"
    " pay_method TEXT DEFAULT '',"
    " remark TEXT DEFAULT '',"
    " status TEXT DEFAULT '未结清',"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS bill_items ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " bill_id INTEGER NOT NULL,"
    " line_no INTEGER DEFAULT 0,"
    " product_id INTEGER,"
    " name TEXT DEFAULT '',"
    " model TEXT DEFAULT '',"
    " unit TEXT DEFAULT '',"
    " price REAL DEFAULT 0,"
    " quantity REAL DEFAULT 1,"
    " amount REAL DEFAULT 0,"
    " weight REAL DEFAULT 0,"
    " bill_date TEXT DEFAULT '',"
    " customer_id INTEGER,"
    " customer_name TEXT DEFAULT '')",

    "CREATE INDEX IF NOT EXISTS idx_bill_items_bill ON bill_items(bill_id)",
    "CREATE INDEX IF NOT EXISTS idx_bill_items_product ON bill_items(product_id)",
    "CREATE INDEX IF NOT EXISTS idx_bill_items_name ON bill_items(name, model)",
    "CREATE INDEX IF NOT EXISTS idx_products_name_model ON products(name, model)",
    nullptr,   // the unique merchant-code index, created apart (see ensure_model_unique_index)

    "CREATE TABLE IF NOT EXISTS suppliers ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " contact TEXT DEFAULT '',"
    " phone TEXT DEFAULT '',"
    " address TEXT DEFAULT '',"
    " province TEXT DEFAULT '',"
    " city TEXT DEFAULT '',"
    " bank_name TEXT DEFAULT '',"
    " bank_account TEXT DEFAULT '',"
    " tax_id TEXT DEFAULT '',"
    " remark TEXT DEFAULT '',"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS purchases ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " number TEXT NOT NULL UNIQUE,"
    " supplier_id INTEGER,"
    " supplier_name TEXT DEFAULT '',"
    " purchase_date TEXT NOT NULL,"
    " total_amount REAL DEFAULT 0,"
    " paid REAL DEFAULT 0,"
    " unpaid REAL DEFAULT 0,"
    " remark TEXT DEFAULT '',"
    " status TEXT DEFAULT '未付清',"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS purchase_items ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " purchase_id INTEGER NOT NULL,"
    " product_id INTEGER,"
    " product_name TEXT DEFAULT '',"
    " product_key TEXT DEFAULT '',"
    " model TEXT DEFAULT '',"
    " unit TEXT DEFAULT '',"
    " price REAL DEFAULT 0,"
    " quantity REAL DEFAULT 1,"
    " amount REAL DEFAULT 0,"
    " line_no INTEGER DEFAULT 0)",

    "CREATE INDEX IF NOT EXISTS idx_purchase_items_purchase ON purchase_items(purchase_id)",
    "CREATE INDEX IF NOT EXISTS idx_purchase_items_product ON purchase_items(product_id)",

    "CREATE TABLE IF NOT EXISTS expenses ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " expense_date TEXT NOT NULL,"
    " category TEXT DEFAULT '其他',"
    " amount REAL DEFAULT 0,"
    " remark TEXT DEFAULT '',"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP)",

    "CREATE INDEX IF NOT EXISTS idx_expenses_date ON expenses(expense_date)",

    DOCUMENTS_TABLE_SQL,

    "CREATE INDEX IF NOT EXISTS idx_documents_customer ON documents(customer_id)",
    "CREATE INDEX IF NOT EXISTS idx_documents_kind ON documents(kind)",
    "CREATE INDEX IF NOT EXISTS idx_documents_date ON documents(doc_date)",

    "CREATE TABLE IF NOT EXISTS companies ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " contact TEXT DEFAULT '',"
    " phone TEXT DEFAULT '',"
    " address TEXT DEFAULT '',"
    " bank_name TEXT DEFAULT '',"
    " bank_account TEXT DEFAULT '',"
    " tax_id TEXT DEFAULT '',"
    " is_default INTEGER DEFAULT 0,"
    " seal_image TEXT DEFAULT '',"
    " logo_path TEXT DEFAULT '',"
    " brand_color TEXT DEFAULT '',"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
};

// The log of changes that the profit ranking's copy of the sales lines follows: made, or brought
// back to its shape, on every open (a second program may have dropped a trigger, an earlier build
// left triggers of its own), and recorded once under its key.
void ensure_sales_change_log(SQLiteManager& store, Connection& conn)
{
    // The key does not gate the work here, unlike in the other keyed steps: the log is ensured
    // first on each call, and the key is looked at only to avoid recording it twice.
    const QString key = QStringLiteral("sales_change_log");
    ranking_lines::ensure_change_log(conn);
    conn.commit();
    if (!store._migration_applied(key, &conn))
        store._mark_migration(key, &conn);
}

}  // namespace

// An older file may hold two products with one merchant code; the unique index cannot be made
// then. The program must still open such a file: nothing is deleted, the conflict is logged, and
// the product writes stand in for the index (they refuse a code another product has) until the
// user has told the products apart; the write that does so makes the index.
bool ensure_model_unique_index(Connection& conn, bool report_clashes)
{
    // Returns true when the index exists afterwards, whether it was made now or was there before,
    // and false when duplicate codes prevent it. The index is partial: products with a NULL or
    // empty model stay outside it, so any number of them may lack a code, while two rows with
    // model 'A1' clash.
    try {
        conn.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON products(model) "
                                 "WHERE model IS NOT NULL AND model <> ''")
                      .arg(QString::fromLatin1(MODEL_UNIQUE_INDEX)));
        return true;
    } catch (const SqlError& e) {
        // Only a constraint failure means duplicate codes. Other errors are passed on, since
        // reporting them as a clash would hide the real cause and let the start continue.
        if (!e.constraint())
            throw;
    }
    if (report_clashes) {
        QStringList clashes;
        // The filter is the same as the index's, so exactly the rows that block it are listed. The
        // inner query sorts by id so that the ids are joined in ascending order: products 3 and 8
        // sharing 'A1' give one row with 'A1' and '3,8'.
        Statement st = conn.prepare(QStringLiteral(
            "SELECT model, group_concat(id, ',') FROM (SELECT id, model FROM products WHERE model IS NOT NULL "
            "AND model <> '' ORDER BY id) GROUP BY model HAVING COUNT(*) > 1 ORDER BY model"));
        while (st.step())
            clashes << QStringLiteral("%1（商品 id %2）").arg(st.text(0), st.text(1));
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("商家编码重复，暂不建唯一索引（数据未改动；编码重复期间不再接受重复的编码，改好后自动补建）：%1")
                   .arg(clashes.join(QStringLiteral("；")));
    }
    // Duplicates are an expected outcome, not an error, so the caller learns of them from the
    // result and not from an exception.
    return false;
}

// Looks the index up by name in SQLite's own catalogue, without trying to create it. No matching
// row yields an invalid value, which becomes false.
bool model_unique_index_present(Connection& conn)
{
    return conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"),
                       {QString::fromLatin1(MODEL_UNIQUE_INDEX)})
        .isValid();
}

// Runs the list from top to bottom. The nullptr entry marks the place of the merchant-code index,
// which must come after the products table. Its result is ignored on purpose: with duplicate codes
// the remaining tables must still be created. As the statements say IF NOT EXISTS, a table that is
// already there keeps its old columns, whatever its CREATE text says now; the later steps must add
// what is missing.
void SQLiteManager::_ensure_schema_tables(Connection& conn)
{
    for (const char* sql : CREATE_STATEMENTS) {
        if (!sql)
            ensure_model_unique_index(conn, true);
        else
            conn.exec(QString::fromUtf8(sql));
    }
}

// Runs the whole set-up on one connection. Apart from the two checks at the top, the stored
// version does not select which steps run: they are called on each normal open, and each decides
// for itself whether there is work left. A new step therefore has to tolerate being called again
// on a finished file.
void SQLiteManager::_init_db()
{
    ConnCtx ctx = _connect();
    Connection& conn = ctx.conn();

    // SQLite gives a new file the user_version 0, so a new file counts as older than this version
    // and passes through the full sequence.
    const int version = static_cast<int>(conn.scalar(QStringLiteral("PRAGMA user_version")).toLongLong());
    // This check comes before the first write, so a file from a newer build is refused with its
    // structure and version number untouched.
    if (version > SCHEMA_VERSION)
        throw DatabaseTooNewError(version, SCHEMA_VERSION, db_file, _db_meta_value(conn, QStringLiteral("app_version")));
    if (!store_write_block(canonical_base_).isEmpty()) {
        // A restore waits to be settled: a file of this version is read as it is; an older or new
        // one is still brought to this version's structure, without which nothing could be read.
        if (version == SCHEMA_VERSION) {
            // Returning here skips the journal mode, the tables, all upgrade steps and the version
            // stamp. That is possible only because an equal version number means the sequence
            // already ran to its end on this file.
            qCInfo(lcSqliteManager) << "restore not settled: the database is opened without setting it up";
            return;
        }
        conn.refuse_writes(QString());
    }

    // SQLite cannot switch into or out of WAL inside a transaction, so this goes before the
    // statements that create and change tables. The mode is stored in the file and stays in force
    // for later opens.
    conn.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    _ensure_schema_tables(conn);

    // ANALYZE creates sqlite_stat1, so its absence means that no statistics were ever gathered.
    // The test looks for the table and not for rows in it, so this block does not run again even
    // if the three tables were empty the first time.
    if (!conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name='sqlite_stat1'")).isValid()) {
        conn.exec(QStringLiteral("ANALYZE bills"));
        conn.exec(QStringLiteral("ANALYZE bill_items"));
        conn.exec(QStringLiteral("ANALYZE products"));
    }
    conn.commit();

    // From here on the order carries dependencies. Steps that work on a column follow the step
    // that guarantees it, and the companies are seeded before _ensure_bills_company_columns, which
    // picks a company for old bills and, once its key is set, does not try again.
    _ensure_products_image_column(conn);
    _ensure_products_weight_column(conn);
    _ensure_products_cost_column(conn);
    _ensure_stock_moves_table(conn);
    _ensure_products_stock_column(conn);
    _ensure_products_image_source_columns(conn);
    _ensure_products_image_src_column(conn);
    _ensure_products_sort_order_column(conn);
    _ensure_products_image_failure_columns(conn);
    _repair_sort_orders(conn);
    _round_legacy_stocks(conn);
    _ensure_product_units_seeded(conn);
    _ensure_companies_seeded(conn);
    _ensure_companies_brand_columns(conn);
    _separate_company_pictures(conn);
    _ensure_bills_company_columns(conn);
    _ensure_customers_region_columns(conn);
    _backfill_customer_region(conn);
    _ensure_suppliers_region_columns(conn);
    _backfill_supplier_region(conn);
    _fold_party_tax_ids(conn);
    _ensure_bill_items_denormalized(conn);
    _migrate_bill_items(conn);
    _cleanup_orphan_bill_items(conn);
    _drop_bill_items_json(conn);
    // Must stay after _ensure_bills_company_columns: two of its indexes are on bills.customer_id
    // and bills.company_id, which the CREATE statement for bills does not contain, so on a new
    // file they would fail any earlier.
    _ensure_perf_indexes(conn);
    _ensure_trade_indexes(conn);
    _ensure_document_numbers(conn);
    _refold_document_number_keys(conn);
    ensure_sales_change_log(*this, conn);
    _refresh_purchase_keys(conn);

    conn.exec(QStringLiteral("PRAGMA optimize"));
    conn.exec(QStringLiteral("PRAGMA user_version=%1").arg(SCHEMA_VERSION));
    _write_db_meta(conn, SCHEMA_VERSION);
    // An id that is already there is kept, so opening the same file again does not change it.
    if (_file_id(conn).isEmpty())
        _renew_file_id(conn);
    ctx.finish();
}

// ---- product columns -------------------------------------------------------------------------

void SQLiteManager::_ensure_product_columns(Connection& conn, const QString& key,
                                            const QList<std::pair<QString, QString>>& columns)
{
    // Shared by the steps that only add columns to products. Once the key is recorded, the table
    // is not inspected any more, so a column added to the list of an existing key would never
    // reach files that have it; such a column needs a key of its own.
    if (_migration_applied(key, &conn))
        return;
    // SQLite has no IF NOT EXISTS for ADD COLUMN and reports an error for a column that exists. On
    // a new file most of these columns come from the CREATE statement, so the step then just
    // records its key.
    const QSet<QString> have = _table_columns(conn, QStringLiteral("products"));
    for (const auto& [name, statement] : columns)
        if (!have.contains(name))
            conn.exec(statement);
    // Recorded only after all columns are in place. If image_url was added and image_fail then
    // failed, the next run finds the first, adds just the second and sets the key.
    _mark_migration(key, &conn);
}

void SQLiteManager::_ensure_products_image_column(Connection& conn)
{
    // There is no default, so existing products get NULL here, as in the CREATE statement, and not
    // an empty string.
    _ensure_product_columns(conn, QStringLiteral("products_add_image"),
                            {{QStringLiteral("image"), QStringLiteral("ALTER TABLE products ADD COLUMN image TEXT")}});
}

void SQLiteManager::_ensure_products_weight_column(Connection& conn)
{
    _ensure_product_columns(conn, QStringLiteral("products_add_weight"),
                            {{QStringLiteral("weight"),
                              QStringLiteral("ALTER TABLE products ADD COLUMN weight REAL DEFAULT 0")}});
}

void SQLiteManager::_ensure_products_cost_column(Connection& conn)
{
    // Stored as text like price, so existing products get the string '0.00' and not a number.
    _ensure_product_columns(conn, QStringLiteral("products_add_cost_price"),
                            {{QStringLiteral("cost_price"),
                              QStringLiteral("ALTER TABLE products ADD COLUMN cost_price TEXT DEFAULT '0.00'")}});
}

void SQLiteManager::_ensure_products_stock_column(Connection& conn)
{
    _ensure_product_columns(conn, QStringLiteral("products_add_stock"),
                            {{QStringLiteral("stock"),
                              QStringLiteral("ALTER TABLE products ADD COLUMN stock REAL DEFAULT 0")}});
}

void SQLiteManager::_ensure_products_image_source_columns(Connection& conn)
{
    // Both columns share one key but are checked one by one, so a file that has only one of them
    // gets the other.
    _ensure_product_columns(
        conn, QStringLiteral("products_add_image_source"),
        {{QStringLiteral("image_url"), QStringLiteral("ALTER TABLE products ADD COLUMN image_url TEXT DEFAULT ''")},
         {QStringLiteral("image_fail"),
          QStringLiteral("ALTER TABLE products ADD COLUMN image_fail INTEGER DEFAULT 0")}});
}

void SQLiteManager::_ensure_products_image_src_column(Connection& conn)
{
    _ensure_product_columns(conn, QStringLiteral("products_add_image_src"),
                            {{QStringLiteral("image_src"),
                              QStringLiteral("ALTER TABLE products ADD COLUMN image_src TEXT DEFAULT ''")}});
}

// Why a picture download failed and how often the link was tried. A failure marked by an older
// version has no reason and no tries yet: it is tried once more at the next start, as that
// version would have done, and then keeps its reason.
void SQLiteManager::_ensure_products_image_failure_columns(Connection& conn)
{
    // These two columns are not in the CREATE statement for products, so new files get them here
    // as well.
    _ensure_product_columns(
        conn, QStringLiteral("products_add_image_failure"),
        {{QStringLiteral("image_error"), QStringLiteral("ALTER TABLE products ADD COLUMN image_error TEXT DEFAULT ''")},
         {QStringLiteral("image_tries"),
          QStringLiteral("ALTER TABLE products ADD COLUMN image_tries INTEGER DEFAULT 0")}});
}

void SQLiteManager::_ensure_products_sort_order_column(Connection& conn)
{
    // Does not use _ensure_product_columns because the rows must also be numbered before the key
    // is set. The number is the row's rank by id over the whole table: products 4, 7 and 9, all
    // unplaced, get 1, 2 and 3. Only rows with sort_order NULL or 0 are changed, so a position
    // already given survives.
    const QString key = QStringLiteral("products_add_sort_order");
    if (_migration_applied(key, &conn))
        return;
    if (!_table_columns(conn, QStringLiteral("products")).contains(QStringLiteral("sort_order")))
        conn.exec(QStringLiteral("ALTER TABLE products ADD COLUMN sort_order INTEGER DEFAULT 0"));
    // Keep the order the list showed before (ascending id) for rows not yet placed.
    conn.execute(QStringLiteral(
        "UPDATE products SET sort_order = (SELECT r.rn FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY id) AS rn "
        "FROM products) r WHERE r.id = products.id) WHERE COALESCE(sort_order, 0) = 0"));
    _mark_migration(key, &conn);
}

// ---- companies and bills ---------------------------------------------------------------------

void SQLiteManager::_ensure_companies_brand_columns(Connection& conn)
{
    // Has no key: the columns are compared on each call, and a missing one is added whenever it is
    // found missing.
    const QSet<QString> have = _table_columns(conn, QStringLiteral("companies"));
    if (!have.contains(QStringLiteral("logo_path")))
        conn.exec(QStringLiteral("ALTER TABLE companies ADD COLUMN logo_path TEXT DEFAULT ''"));
    if (!have.contains(QStringLiteral("brand_color")))
        conn.exec(QStringLiteral("ALTER TABLE companies ADD COLUMN brand_color TEXT DEFAULT ''"));
    conn.commit();
}

void SQLiteManager::_ensure_bills_company_columns(Connection& conn)
{
    const QString key = QStringLiteral("bills_add_company_customer");
    if (_migration_applied(key, &conn))
        return;
    // Both columns are added without a default, so old bills hold NULL in them, and that is how
    // the two updates below recognise the rows to fill.
    const QSet<QString> have = _table_columns(conn, QStringLiteral("bills"));
    if (!have.contains(QStringLiteral("company_id")))
        conn.exec(QStringLiteral("ALTER TABLE bills ADD COLUMN company_id INTEGER"));
    if (!have.contains(QStringLiteral("customer_id")))
        conn.exec(QStringLiteral("ALTER TABLE bills ADD COLUMN customer_id INTEGER"));
    // Links by exact name. If customers 2 and 5 have the same name, the bill gets 2, the lowest
    // id; if no customer matches, the subquery gives NULL and the bill stays unlinked.
    conn.execute(QStringLiteral(
        "UPDATE bills SET customer_id = (SELECT c.id FROM customers c WHERE c.name = bills.customer_name "
        "ORDER BY c.id LIMIT 1) WHERE customer_id IS NULL"));
    // The default company sorts first, then the lowest id. With company 1 not default and company
    // 3 default, old bills get 3; with no default at all they get 1. An empty companies table
    // would leave NULL.
    conn.execute(QStringLiteral(
        "UPDATE bills SET company_id = (SELECT co.id FROM companies co ORDER BY co.is_default DESC, co.id LIMIT 1) "
        "WHERE company_id IS NULL"));
    // The data is committed before the key is set. If the program stops in between, the step runs
    // again, which does no harm because only rows that are still NULL are filled.
    conn.commit();
    _mark_migration(key, &conn);
}

// ---- region columns --------------------------------------------------------------------------

void SQLiteManager::_ensure_customers_region_columns(Connection& conn)
{
    // Customers and suppliers have separate keys, so one table being done does not hide that the
    // other still needs its columns.
    _ensure_region_columns(QStringLiteral("customers"), QStringLiteral("customers_add_region"), conn);
}

void SQLiteManager::_ensure_suppliers_region_columns(Connection& conn)
{
    // The CREATE statement for suppliers already has province and city, so this alters only
    // supplier tables made without them.
    _ensure_region_columns(QStringLiteral("suppliers"), QStringLiteral("suppliers_add_region"), conn);
}

void SQLiteManager::_ensure_region_columns(const QString& table, const QString& key, Connection& conn)
{
    if (_migration_applied(key, &conn))
        return;
    // `table` is one of the two fixed names passed above.
    const QSet<QString> have = _table_columns(conn, table);
    // Each column is tested separately, so a table with only one of them is completed. The table
    // name is inserted as text because SQLite cannot bind identifiers as parameters.
    if (!have.contains(QStringLiteral("province")))
        conn.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN province TEXT DEFAULT ''").arg(table));
    if (!have.contains(QStringLiteral("city")))
        conn.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN city TEXT DEFAULT ''").arg(table));
    conn.commit();
    _mark_migration(key, &conn);
}

// ---- performance indexes ---------------------------------------------------------------------

void SQLiteManager::_ensure_perf_indexes(Connection& conn)
{
    // A set of statements that is applied and recorded as one. Changing the statements under an
    // existing key has no effect on files that already recorded it; a changed index needs a new
    // group.
    struct Group {
        const char* key;
        QStringList statements;
    };
    // Groups run in list order. The summary indexes come before the drops for a reason: they begin
    // with the date and so serve searches by date, while number has the index of its UNIQUE
    // constraint. They also hold the amounts, so totals over a date range can be read from the
    // index alone. idx_bills_receivable contains only bills with unpaid above 0, so SQLite can use
    // it only for queries that imply this condition. ANALYZE follows a new index because older
    // statistics know nothing of it.
    const QList<Group> groups = {
        {"perf_indexes_v1",
         {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_bills_unpaid ON bills(unpaid)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS idx_bills_customer ON bills(customer_id)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS idx_bills_company ON bills(company_id)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS idx_purchases_supplier ON purchases(supplier_id)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS idx_documents_number ON documents(number)")}},
        {"perf_indexes_v2",
         {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_bills_summary ON bills(bill_date, total_amount, received, unpaid)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS idx_purchases_summary ON purchases(purchase_date, total_amount, "
                         "paid, unpaid)")}},
        {"perf_indexes_v3",
         {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_bills_customer_name ON bills(customer_name, bill_date)")}},
        {"perf_drop_redundant_indexes",
         {QStringLiteral("DROP INDEX IF EXISTS idx_bills_number"), QStringLiteral("DROP INDEX IF EXISTS idx_bills_date")}},
        {"perf_drop_redundant_purchase_indexes",
         {QStringLiteral("DROP INDEX IF EXISTS idx_purchases_number"),
          QStringLiteral("DROP INDEX IF EXISTS idx_purchases_date")}},
        {"perf_receivable_index",
         {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_bills_receivable ON bills(bill_date, id) WHERE unpaid > 0"),
          QStringLiteral("ANALYZE")}},
        {"perf_customers_name_index",
         {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_customers_name ON customers(name)"), QStringLiteral("ANALYZE")}},
        {"perf_analyze", {QStringLiteral("ANALYZE")}},
    };
    // The keys are checked before any statement runs, so on a file that is up to date the method
    // ends after these look-ups.
    QList<QString> missing;
    for (const Group& g : groups)
        if (!_migration_applied(QString::fromLatin1(g.key), &conn))
            missing << QString::fromLatin1(g.key);
    if (missing.isEmpty())
        return;
    for (const Group& g : groups) {
        if (!missing.contains(QString::fromLatin1(g.key)))
            continue;
        for (const QString& sql : g.statements)
            conn.exec(sql);
        // Each group is recorded as soon as its own statements are through. If a later group
        // fails, the finished ones are not repeated, and the failed one can start over because its
        // statements tolerate indexes that are already made or already dropped.
        _mark_migration(QString::fromLatin1(g.key), &conn);
    }
}
