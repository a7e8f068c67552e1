/*
 * Starts the store on throwaway data folders and checks what it leaves in the database: cleaned
 * texts, connection settings, table shapes, upgrades of older files, refusals and rollbacks. A
 * test makes a folder, often puts a prepared file in it with plain SQL, and then constructs
 * SQLiteManager, whose constructor does the upgrade work. Results are read back mostly through
 * helpers that take the path of the file, so a wrong answer of the manager cannot vouch for
 * itself. Preparation must come before construction, because start-up steps are recorded and not
 * repeated. The test of the process-wide manager has to stay last.
 */
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "base/version.h"
#include "database/store/schema_guard.h"
#include "database/store/sqlite_manager.h"
#include "platform/memory_guard.h"
#include "records/purchase.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/hostile_texts.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "text/text_util.h"

using vnk_test::query_rows;
using vnk_test::query_value;
using vnk_test::run_sql;

namespace {

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files of the database this process still holds open.
QStringList open_db_handles(const QString& db_file)
{
    // Under Linux each entry of /proc/self/fd is a link to what the descriptor has open. The list
    // is a snapshot of this moment, so it belongs after the operations whose handles should be
    // gone.
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Descriptors may point at pipes, sockets or deleted files; QDir leaves such links out unless
    // System is given, and Dirs is needed for descriptors on folders.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        // Compared as a prefix, so that vnk.db-wal and vnk.db-shm count as well as vnk.db itself.
        if (target.startsWith(db_file))
            held << target;
    }
    return held;
}

// Compared as a whole list with the indexes of a new file: an index added to or dropped from the
// schema must be changed here too, at its place in name order.
const QStringList ALL_INDEXES = {
    "idx_bill_items_bill", "idx_bill_items_date", "idx_bill_items_name", "idx_bill_items_product",
    "idx_bills_company", "idx_bills_customer", "idx_bills_customer_name", "idx_bills_receivable",
    "idx_bills_summary", "idx_bills_unpaid", "idx_customers_name", "idx_documents_customer",
    "idx_documents_date", "idx_documents_kind", "idx_documents_number", "idx_expenses_date",
    "idx_products_cost", "idx_products_model_unique", "idx_products_name_model", "idx_products_trim_name",
    "idx_purchase_items_product", "idx_purchase_items_purchase", "idx_purchases_summary", "idx_purchases_supplier",
    "idx_stock_moves_product", "idx_stock_moves_ref"};

// Only looked up one by one among the recorded keys, so the order here does not matter and a
// further key in the file fails nothing.
const QStringList STARTUP_KEYS = {
    "products_add_image", "products_add_weight", "products_add_cost_price", "products_add_stock",
    "products_add_image_source", "products_add_image_src", "products_add_sort_order", "products_add_image_failure",
    "product_units_seeded",
    "companies_seeded", "company_pictures_own", "bills_add_company_customer", "customers_add_region", "customers_region_backfill",
    "suppliers_add_region", "suppliers_region_backfill", "bill_items_denormalized", "bill_items_split",
    "bill_items_orphan_cleanup", "bill_items_drop_json", "perf_indexes_v1", "perf_indexes_v2", "perf_indexes_v3",
    "perf_drop_redundant_indexes", "perf_drop_redundant_purchase_indexes", "perf_receivable_index",
    "perf_customers_name_index", "perf_analyze", "trade_store_indexes", "document_numbers", "sales_change_log"};

}  // namespace

namespace {
// A data folder holding a file of an older version in which two products share the merchant code
// "A-1" (ids 1 and 2; id 3 has "B-2"): (folder, database file).
std::pair<QString, QString> old_file_sharing_a_code()
{
    // No manager is started here: the upgrade is left to the caller, who can set up a log capture
    // first. The rows go in by plain SQL because the manager's own product writes refuse a second
    // "A-1".
    const QString folder = vnk_test::make_data_folder();
    const QString file = vnk_test::db_path_of(folder);
    vnk_test::copy_fixture_database("before_regions.db", file);
    run_sql(file, "INSERT INTO products (name, model) VALUES ('甲', 'A-1'), ('乙', 'A-1'), ('丙', 'B-2');");
    return {folder, file};
}
}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. The last test depends on that order.
class TestSqliteManager : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test and every data row, also a failed one, so the memory figure injected
    // by connections_are_tuned_by_memory does not reach the tests after it.
    void cleanup() { set_memory_reader_for_tests({}); }

    // The one cleaning rule over every text a user types or imports: written through every road
    // of the store with direction marks, zero-width characters, tabs and blanks around, every
    // text column of every table holds none of them afterwards (a supplier's remark keeps its
    // line breaks, nothing else), and the records handed back hold what was stored.
    void every_user_text_is_stored_clean_data() { vnk_test::hostile_text_rows(QStringLiteral("花洒A")); }
    // Writes each kind of record through its own road first and only then scans the whole
    // database, so one pass judges all of them. Single fields are also compared with the expected
    // text, which proves that the text was cleaned and not simply lost.
    void every_user_text_is_stored_clean()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        std::unique_ptr<SQLiteManager> db = vnk_test::make_empty_store();
        // The digit keeps names and codes apart, so that no record is taken for another. It also
        // puts whatever ends the typed text inside the name, which is why exact comparisons use
        // the fields without a digit.
        const auto typed_n = [&](int n) { return typed + QString::number(n); };
        Customer customer{.name = typed_n(1), .contact = typed, .phone = typed, .address = typed, .bank_name = typed,
                          .bank_account = typed, .tax_id = typed, .province = typed, .city = typed};
        db->insert_customer(customer);
        QCOMPARE(customer.contact, stored);
        // The rows just loaded go back together with a new one, so this save covers a stored
        // record and a record without id in one call.
        QList<Customer> customers = db->load_customers();
        customers.append(Customer{.name = typed_n(2), .contact = typed});
        db->save_customers(customers);
        QList<Customer> more{Customer{.name = typed_n(3), .address = typed}};
        db->insert_customers(more);
        // U+202E is the right-to-left override, an invisible mark. It ends the second line here
        // and must go, while the line break before it must stay.
        Supplier supplier{.name = typed_n(4), .contact = typed, .remark = typed + QStringLiteral("\r\n第二行\u202E")};
        db->insert_supplier(supplier);
        // A remark keeps its lines (a line break typed in it too), nothing hidden, no blank at a line's end.
        QStringList remark_lines = supplier.remark.split('\n');
        // A null QString equals an empty one, so this drops every empty line. A line break at the
        // edge of the typed text may leave one, and that is allowed.
        remark_lines.removeAll(QString());
        QCOMPARE(remark_lines, (QStringList{stored, QStringLiteral("第二行")}));
        QList<Company> companies{Company{.name = typed_n(5), .contact = typed, .address = typed, .tax_id = typed}};
        db->save_companies(companies);
        Product product({.name = typed_n(6), .model = typed_n(6), .unit = typed, .image_url = typed});
        // The insert fills in product.id. The sale, the purchase and the stock adjustment below
        // use it, so this step has to come before them.
        db->insert_product(product);
        QCOMPARE(product.unit, stored);
        product.name = typed_n(7);
        db->update_product(product);
        QList<Product> products{Product({.name = typed_n(8), .model = typed_n(8), .unit = typed})};
        db->save_product_changes(products);
        Bill sale = vnk_test::bill("2026-10-20", typed_n(9), {vnk_test::line(typed, typed, 5, 1, product.id)});
        sale.customer_phone = typed;
        sale.remark = typed;
        db->create_bill(sale);
        QCOMPARE(sale.items.first().name, stored);
        // One line names no product and the other carries a product id, so both forms of a
        // purchase line are written.
        Purchase order = vnk_test::purchase("2026-10-20", {vnk_test::purchase_line(typed, 2), vnk_test::purchase_line(typed_n(7), 1, product.id)});
        order.supplier_name = typed_n(11);
        order.remark = typed;
        order.items.first().model = typed;
        order.items.first().unit = typed;
        db->create_purchase(order);
        db->add_expense(QStringLiteral("2026-10-20"), QStringLiteral("房租"), 100, typed);
        db->adjust_product_stock(*product.id, 3, typed);

        // Every text column of every table.
        int texts = 0;
        // The tables are taken from the schema itself, so a table added later is scanned without a
        // change here. SQLite's own tables are read too, and their texts must pass the same rule.
        for (const QVariantMap& table : vnk_test::query_rows(db->db_file, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
            const QString name = table.value("name").toString();
            for (const QVariantMap& row : vnk_test::query_rows(db->db_file, QStringLiteral("SELECT * FROM \"%1\"").arg(name))) {
                for (auto it = row.cbegin(); it != row.cend(); ++it) {
                    // Numbers, NULLs and blobs are passed over; only values that come back as text
                    // are judged.
                    if (it.value().typeId() != QMetaType::QString)
                        continue;
                    ++texts;
                    const QString text = it.value().toString();
                    // A text counts as clean when cleaning it once more changes nothing. The
                    // supplier's remark has to be measured with the note rule, since the record
                    // rule is not the one that keeps its line breaks.
                    const QString kept = name == "suppliers" && it.key() == "remark" ? clean_note_text(text) : clean_record_text(text);
                    QVERIFY2(text == kept, qPrintable(QStringLiteral("%1.%2: %3").arg(name, it.key(), text.toHtmlEscaped())));
                }
            }
        }
        // Guards the scan itself: if the queries returned nothing, the loops above would pass
        // without having looked at a single text.
        QVERIFY(texts > 50);
        // The purchase line's name, its key and the order's remark in particular.
        const QList<QVariantMap> line = vnk_test::query_rows(db->db_file, "SELECT product_name, product_key, model, unit FROM purchase_items ORDER BY id LIMIT 1");
        QCOMPARE(line.value(0).value("product_name").toString(), stored);
        // The key must come from the cleaned name. Built from the typed text, it could carry a
        // hidden character and miss other purchases of the same product.
        QCOMPARE(line.value(0).value("product_key").toString(), normalize_product_key(stored));
        QCOMPARE(line.value(0).value("model").toString(), stored);
        QCOMPARE(vnk_test::query_value(db->db_file, "SELECT remark FROM purchases").toString(), stored);
    }

    // The rows sit on both sides of each limit: 1024 and more, or unknown, gives the largest
    // settings, 400 to 1023 the middle ones, 399 the smallest. A negative cache_size is in KiB, so
    // -65536 is 64 MiB, -16384 is 16 MiB and -8192 is 8 MiB. The mmap sizes are in bytes: 256 MiB,
    // 64 MiB and 0, which turns mapping off.
    void connections_are_tuned_by_memory_data()
    {
        QTest::addColumn<qint64>("available");   // -1: cannot be read
        QTest::addColumn<qint64>("cache");
        QTest::addColumn<qint64>("mmap");
        QTest::addColumn<int>("temp_store");     // 1 FILE, 2 MEMORY
        QTest::newRow("unknown") << qint64(-1) << qint64(-65536) << qint64(268435456) << 2;
        QTest::newRow("1024 MB") << qint64(1024) << qint64(-65536) << qint64(268435456) << 2;
        QTest::newRow("1023 MB") << qint64(1023) << qint64(-16384) << qint64(67108864) << 2;
        QTest::newRow("400 MB") << qint64(400) << qint64(-16384) << qint64(67108864) << 2;
        QTest::newRow("399 MB") << qint64(399) << qint64(-8192) << qint64(0) << 1;
    }
    void connections_are_tuned_by_memory()
    {
        QFETCH(qint64, available);
        QFETCH(qint64, cache);
        QFETCH(qint64, mmap);
        QFETCH(int, temp_store);
        // One manager serves all rows, and it is built before the first row sets its reader. The
        // expected values can therefore only come from tuning done when with_conn hands out a
        // connection, not from a choice made once at construction.
        static std::unique_ptr<SQLiteManager> db;
        if (!db)
            db = std::make_unique<SQLiteManager>(vnk_test::make_data_folder());
        set_memory_reader_for_tests([available]() -> std::optional<qint64> {
            // The -1 of the data row becomes an empty optional, so "cannot be read" stays distinct
            // from a machine with no memory left.
            if (available < 0)
                return std::nullopt;
            return available;
        });
        db->with_conn([&](Connection& c) {
            QCOMPARE(c.scalar("PRAGMA cache_size").toLongLong(), cache);
            QCOMPARE(c.scalar("PRAGMA mmap_size").toLongLong(), mmap);
            QCOMPARE(c.scalar("PRAGMA temp_store").toInt(), temp_store);
            // From here on the values are the same whatever the memory: a log limit of 64 MiB and
            // a lock wait of 5000 ms. WAL mode is stored in the database file, while the limit,
            // the wait and the synchronous level belong to one connection and have to be set on
            // each.
            QCOMPARE(c.scalar("PRAGMA journal_size_limit").toLongLong(), qint64(67108864));
            QCOMPARE(c.scalar("PRAGMA busy_timeout").toInt(), 5000);
            QCOMPARE(c.scalar("PRAGMA journal_mode").toString(), QString("wal"));
            QCOMPARE(c.scalar("PRAGMA synchronous").toInt(), 2);   // FULL
        });
    }

    // Follows one table through the ways a scope can end: by an exception, normally after a commit
    // in the middle, and without finish. After each, the names are read in a new scope, which sees
    // only what was really committed.
    void scope_commits_rolls_back_and_closes()
    {
        SQLiteManager db(vnk_test::make_data_folder());
        // group_concat over no rows is NULL, which reads as an empty string; that is what the
        // check after the rollback expects. The inner query fixes the order by id.
        auto names = [&] {
            return db.with_conn([](Connection& c) {
                return c.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM expenses_probe ORDER BY id)")
                    .toString();
            });
        };
        // Ends normally, so the table is committed. It has to exist before the failing block, or
        // the rollback there would take it away as well.
        db.with_conn([](Connection& c) { c.exec("CREATE TABLE expenses_probe (id INTEGER PRIMARY KEY, name TEXT)"); });

        // an error in the block: nothing of it stays, and the same error reaches the caller
        try {
            db.with_conn([](Connection& c) {
                c.execute("INSERT INTO expenses_probe (name) VALUES ('lost')");
                // Deliberately not a database error: the rollback must happen for any exception
                // that leaves the block, and the caller must get it with its type and text
                // unchanged.
                throw std::logic_error("boom");
            });
            QFAIL("no error");
        } catch (const std::logic_error& e) {
            QCOMPARE(QString(e.what()), QString("boom"));
        }
        QCOMPARE(names(), QString());

        // an explicit commit in the middle, then more writes: all of it stays
        db.with_conn([](Connection& c) {
            // 'a' is made permanent by the explicit commit, which leaves no transaction open. The
            // next insert opens a new one by itself, and the normal end of the scope commits 'b',
            // hence "a,b". A QVERIFY that fails in here leaves only the lambda, not the test.
            c.execute("INSERT INTO expenses_probe (name) VALUES ('a')");
            c.commit();
            QVERIFY(!c.in_transaction());
            c.execute("INSERT INTO expenses_probe (name) VALUES ('b')");
            QVERIFY(c.in_transaction());
        });
        QCOMPARE(names(), QString("a,b"));

        // the raw scope form used by the pages' own queries
        {
            // The destructor at the closing brace has to undo the insert. Code that uses this form
            // must call finish to keep its writes; here 'c' never shows up among the names.
            ConnCtx ctx = db._connect();
            ctx.conn().execute("INSERT INTO expenses_probe (name) VALUES ('c')");
            // left without finish: rolled back
        }
        QCOMPARE(names(), QString("a,b"));

        // a database error is a SqlError with the constraint recognised
        try {
            db.with_conn([](Connection& c) { c.execute("INSERT INTO bills (number, bill_date) VALUES (NULL, '')"); });
            QFAIL("no error");
        } catch (const SqlError& e) {
            QVERIFY(e.constraint());
        }
        // no handle on the database, its log or its shared memory outlives an operation
        QCOMPARE(open_db_handles(db.db_file), QStringList());
    }

    void meta_reader_writer_and_columns()
    {
        const QString folder = vnk_test::make_data_folder();
        // Made by plain SQL and not by a manager, so db_meta is really absent at first and the
        // reader can be tried without the table, then without the row, then with a value.
        const QString bare = folder + "/bare.db";
        run_sql(bare, "CREATE TABLE t (a)");
        Connection c = Connection::open(bare);
        QCOMPARE(SQLiteManager::_db_meta_value(c, "app_version"), QString());   // no table
        c.exec("CREATE TABLE db_meta (key TEXT PRIMARY KEY, value TEXT DEFAULT '')");
        QCOMPARE(SQLiteManager::_db_meta_value(c, "app_version"), QString());   // no row
        // Written twice on purpose: key is the primary key, so the second call must replace the
        // rows and not add or fail. The number 1 comes back as "1" because the column has type
        // TEXT.
        SQLiteManager::_write_db_meta(c, 1);
        SQLiteManager::_write_db_meta(c, 1);
        c.commit();
        QCOMPARE(c.rows("SELECT key, value FROM db_meta ORDER BY key"),
                 (QList<QVariantMap>{{{"key", "app_version"}, {"value", QString(VERSION)}},
                                     {{"key", "schema_version"}, {"value", "1"}}}));
        QCOMPARE(SQLiteManager::_db_meta_value(c, "app_version"), QString(VERSION));
        QCOMPARE(SQLiteManager::_table_columns(c, "expenses"), QSet<QString>());   // table absent
        QCOMPARE(SQLiteManager::_table_columns(c, "db_meta"), (QSet<QString>{"key", "value"}));
        // only the schema's own table names may enter statement text
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SQLiteManager::_table_columns(c, "t"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SQLiteManager::_table_columns(c, "db_meta); DROP TABLE t; --"));
    }

    void new_database_shape()
    {
        const QString folder = vnk_test::make_data_folder();
        SQLiteManager db(folder);
        QCOMPARE(db.db_file, folder + "/data/vnk.db");
        QVERIFY(QFileInfo(db.db_file).isFile());
        // Read from the file and compared in full, so an index too many fails as well as one too
        // few.
        QCOMPARE(vnk_test::index_names(db.db_file), ALL_INDEXES);
        QStringList tables;
        for (const auto& row : query_rows(db.db_file, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"))
            tables << row.value("name").toString();
        // Two of these are made by SQLite itself: sqlite_sequence comes with AUTOINCREMENT
        // columns, and sqlite_stat1 is written by ANALYZE.
        QCOMPARE(tables, (QStringList{"bill_items", "bills", "companies", "customers", "db_meta", "document_numbers",
                                      "documents", "expenses", "migrations", "product_units", "products", "purchase_items",
                                      "purchases", "sales_changes", "sales_log", "sqlite_sequence", "sqlite_stat1", "stock_moves",
                                      "suppliers"}));
        QCOMPARE(query_value(db.db_file, "PRAGMA user_version").toInt(), 1);
        QCOMPARE(query_value(db.db_file, "PRAGMA journal_mode").toString(), QString("wal"));
        QCOMPARE(query_value(db.db_file, "SELECT value FROM db_meta WHERE key='schema_version'").toString(), QString("1"));
        QCOMPARE(query_value(db.db_file, "SELECT value FROM db_meta WHERE key='app_version'").toString(), QString(VERSION));
        QStringList keys;
        for (const auto& row : query_rows(db.db_file, "SELECT key FROM migrations"))
            keys << row.value("key").toString();
        for (const QString& k : STARTUP_KEYS)
            QVERIFY2(keys.contains(k), qPrintable(k));
        // the steps' columns stand at the end of their tables, also in a new file
        QCOMPARE(vnk_test::column_names(db.db_file, "customers").mid(10), (QStringList{"province", "city"}));
        // mid(12) takes everything from the thirteenth column on, so bills has 14 columns in all.
        // The upgrade row "resumed back-fill keeps what was filled" counts on the same number.
        QCOMPARE(vnk_test::column_names(db.db_file, "bills").mid(12), (QStringList{"company_id", "customer_id"}));
        // the one sample company
        QCOMPARE(query_rows(db.db_file, "SELECT name, is_default, seal_image FROM companies"),
                 (QList<QVariantMap>{{{"name", "示例公司名称"}, {"is_default", 1}, {"seal_image", "seal_20250316044108.png"}}}));
    }

    void second_start_changes_no_key()
    {
        const QString folder = vnk_test::make_data_folder();
        SQLiteManager first(folder);
        const auto keys = query_rows(first.db_file, "SELECT key, applied_at FROM migrations ORDER BY key");
        // A stamp that no start would write. A step that ran again and recorded itself anew would
        // replace it with the current time, whereas comparing real stamps could miss a rewrite
        // within the same second.
        run_sql(first.db_file, "UPDATE migrations SET applied_at = '2000-01-01 00:00:00'");
        SQLiteManager second(folder);
        const auto after = query_rows(first.db_file, "SELECT key, applied_at FROM migrations ORDER BY key");
        // The number of keys must hold too: the loop below sees only the rows that are there and
        // would not notice a lost one.
        QCOMPARE(after.size(), keys.size());
        for (const auto& row : after)
            QCOMPARE(row.value("applied_at").toString(), QString("2000-01-01 00:00:00"));
    }

    // The second file has no record of the version that wrote it; the refusal must still come,
    // with an empty created_by.
    void newer_database_is_refused_untouched_data()
    {
        QTest::addColumn<QString>("fixture");   // a file of structure version 2
        QTest::addColumn<QString>("created_by");
        QTest::newRow("with meta") << "written_by_2_1_0.db" << "2.1.0";
        QTest::newRow("without meta") << "newer_without_meta.db" << "";
    }
    void newer_database_is_refused_untouched()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, created_by);
        const QString folder = vnk_test::make_data_folder();
        const QString file = vnk_test::db_path_of(folder);
        vnk_test::copy_fixture_database(fixture, file);
        // Taken before the manager is constructed, as the state that a refused start has to leave
        // behind byte for byte.
        const QByteArray before = read_all(file);
        try {
            SQLiteManager db(folder);
            QFAIL("opened a newer database");
        } catch (const DatabaseTooNewError& e) {
            // The error carries both structure versions, the path and the writer's version, so
            // that a message can be made from it without opening the database again.
            QCOMPARE(e.db_version, 2);
            QCOMPARE(e.supported, 1);
            QCOMPARE(e.db_path.value_or(QString()), file);
            QCOMPARE(e.created_by, created_by);
        }
        QCOMPARE(read_all(file), before);   // not even the journal mode changed
        // In WAL mode writes go to this file first, so comparing the bytes of the main file alone
        // could miss them.
        QVERIFY(!QFileInfo::exists(file + "-wal"));
    }

    // Each row changes the old file by SQL, lets one start upgrade it and reduces the outcome to
    // one text. The setups leave out rows, columns or recorded keys to copy a file stopped at a
    // certain stage.
    void older_files_are_upgraded_data()
    {
        QTest::addColumn<QString>("setup");   // run on the file of the release before regions
        QTest::addColumn<QString>("check");   // one value
        QTest::addColumn<QString>("expected");
        QTest::newRow("product columns appended in order")
            << "INSERT INTO products (name, model, unit, price) VALUES ('螺丝', 'M8', '个', '1.50');"
            << "SELECT group_concat(name, ',') FROM pragma_table_info('products')"
            << "id,name,model,unit,price,created_at,updated_at,image,weight,cost_price,stock,image_url,image_fail,"
               "image_src,sort_order,image_error,image_tries";
        // quote() is needed for the picture: joining a plain NULL with || would make the whole
        // result NULL. Read in order, the picture is NULL, weight 0.0, cost 0.00 and stock 0.0;
        // the empty places are empty texts. The 1 is sort_order, which the upgrade has already
        // filled from the id, so it is not the column's default.
        QTest::newRow("new product columns take their defaults")
            << "INSERT INTO products (name, model, unit, price) VALUES ('螺丝', 'M8', '个', '1.50');"
            << "SELECT quote(image)||'|'||weight||'|'||cost_price||'|'||stock||'|'||image_url||'|'||image_fail"
               "||'|'||image_src||'|'||sort_order||'|'||image_error||'|'||image_tries FROM products"
            << "NULL|0.0|0.00|0.0||0||1||0";
        // A 0 counts as not placed yet and takes the row's id, so rows 1 and 3 become 1 and 3. Row
        // 2 keeps its 5.
        QTest::newRow("sort order numbered by id, placed rows kept")
            << "ALTER TABLE products ADD COLUMN sort_order INTEGER DEFAULT 0;"
               "INSERT INTO products (id, name, sort_order) VALUES (1, 'a', 0), (2, 'b', 5), (3, 'c', 0);"
            << "SELECT group_concat(sort_order, ',') FROM (SELECT sort_order FROM products ORDER BY id)"
            << "1,5,3";
        // K1 matches customers 4 and 9 and takes the lower id. K2 has no customer of its name. K3
        // differs by a leading blank and is not matched, as names must be equal exactly. COALESCE
        // is there because group_concat skips NULLs, which would hide the two unmatched bills.
        QTest::newRow("bill customer: lowest id of equal names, unmatched stays NULL")
            << "INSERT INTO customers (id, name) VALUES (4, '甲'), (9, '甲');"
               "INSERT INTO bills (number, bill_date, customer_name) VALUES ('K1', '2024-01-01', '甲'),"
               " ('K2', '2024-01-01', '丙'), ('K3', '2024-01-01', ' 甲');"
            << "SELECT group_concat(COALESCE(customer_id, 'null'), ',') FROM (SELECT customer_id FROM bills ORDER BY id)"
            << "4,null,null";
        // Stands for an upgrade that stopped after adding the columns. The first bill keeps 7
        // although the name would give 4, only the NULL is filled, and a count of 14 shows that no
        // column was added a second time.
        QTest::newRow("resumed back-fill keeps what was filled")
            << "ALTER TABLE bills ADD COLUMN company_id INTEGER; ALTER TABLE bills ADD COLUMN customer_id INTEGER;"
               "INSERT INTO customers (id, name) VALUES (4, '甲');"
               "INSERT INTO bills (number, bill_date, customer_name, customer_id) VALUES ('K1', '2024-01-01', '甲', 7),"
               " ('K2', '2024-01-01', '甲', NULL);"
            << "SELECT group_concat(customer_id, ',') || '|' || (SELECT COUNT(*) FROM pragma_table_info('bills'))"
               " FROM (SELECT customer_id FROM bills ORDER BY id)"
            << "7,4|14";
        // The flag decides, not the lowest id: company 2 is the default, so both bills get 2.
        QTest::newRow("bills get the default company")
            << "INSERT INTO companies (id, name, is_default) VALUES (1, 'a', 0), (2, 'b', 1);"
               "INSERT INTO bills (number, bill_date) VALUES ('K1', '2024-01-01'), ('K2', '2024-01-02');"
            << "SELECT group_concat(company_id, ',') FROM bills" << "2,2";
        QTest::newRow("two defaults: the lower id")
            << "INSERT INTO companies (id, name, is_default) VALUES (3, 'a', 1), (5, 'b', 1);"
               "INSERT INTO bills (number, bill_date) VALUES ('K1', '2024-01-01');"
            << "SELECT company_id FROM bills" << "3";
        // perf_indexes_v3 is left out while keys listed before and after it are marked as done.
        // The result 1|1 means that the index exists and its key is recorded once: each step is
        // judged by its own key.
        QTest::newRow("one missing index group is made up")
            << "INSERT INTO migrations (key) VALUES ('perf_indexes_v1'), ('perf_indexes_v2'),"
               " ('perf_drop_redundant_indexes'), ('perf_drop_redundant_purchase_indexes'), ('perf_receivable_index'),"
               " ('perf_customers_name_index'), ('perf_analyze');"
            << "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_bills_customer_name') || '|' ||"
               " (SELECT COUNT(*) FROM migrations WHERE key = 'perf_indexes_v3')"
            << "1|1";
        QTest::newRow("redundant legacy indexes dropped")
            << "CREATE INDEX idx_bills_number ON bills(number); CREATE INDEX idx_bills_date ON bills(bill_date);"
            << "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_bills_number', 'idx_bills_date')" << "0";
        // The key of the customers' step says nothing about suppliers, which here still lacks both
        // columns. Read from the last column backwards, "city,province" means that province was
        // added first and city after it.
        QTest::newRow("suppliers get region columns although customers' key exists")
            << "INSERT INTO migrations (key) VALUES ('customers_add_region');"
               "ALTER TABLE customers ADD COLUMN province TEXT DEFAULT ''; ALTER TABLE customers ADD COLUMN city TEXT DEFAULT '';"
               "CREATE TABLE suppliers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, contact TEXT DEFAULT '',"
               " phone TEXT DEFAULT '', address TEXT DEFAULT '', bank_name TEXT DEFAULT '', bank_account TEXT DEFAULT '',"
               " tax_id TEXT DEFAULT '', remark TEXT DEFAULT '', created_at TEXT, updated_at TEXT);"
            << "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('suppliers') ORDER BY cid DESC"
               " LIMIT 2)"
            << "city,province";
        // logo_path is already there, so only brand_color may be added, at the end. Adding both
        // blindly would fail, since SQLite refuses a second column of the same name.
        QTest::newRow("companies: only the missing brand column is added")
            << "ALTER TABLE companies ADD COLUMN logo_path TEXT DEFAULT '';"
            << "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('companies') ORDER BY cid DESC"
               " LIMIT 3)"
            << "brand_color,logo_path,created_at";
        // ' 条 ' and '条' become one unit after trimming; the empty and the NULL unit give none. So
        // five products leave two units.
        QTest::newRow("units registered from old products, trimmed")
            << "INSERT INTO products (name, unit) VALUES ('a', ' 条 '), ('b', '条'), ('c', ''), ('d', NULL), ('e', '卷');"
            << "SELECT group_concat(name, ',') FROM (SELECT name FROM product_units ORDER BY name)" << "卷,条";
    }
    void older_files_are_upgraded()
    {
        QFETCH(QString, setup);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        const QString folder = vnk_test::make_data_folder();
        const QString file = vnk_test::db_path_of(folder);
        // The tables of a release before the region, company and picture columns.
        vnk_test::copy_fixture_database("before_regions.db", file);
        // Has to run before the first manager is built, as that start performs the steps the row
        // is about.
        run_sql(file, setup);
        {
            SQLiteManager db(folder);
            QCOMPARE(query_value(file, check).toString(), expected);
        }
        // a second start changes nothing more
        SQLiteManager again(folder);
        // Same check after another start: back-fills and numbering must not move values that the
        // first start has settled.
        QCOMPARE(query_value(file, check).toString(), expected);
        QCOMPARE(query_value(file, "PRAGMA user_version").toInt(), 1);
    }

    void purchase_keys_follow_the_key_rule()
    {
        const QString folder = vnk_test::make_data_folder();
        const QString file = vnk_test::db_path_of(folder);
        // lines stored with keys of an older rule (or none at all)
        vnk_test::copy_fixture_database("purchase_lines_older_keys.db", file);
        // The first line has a key that was never folded, the second has none, and the third has
        // blanks in its name but a key that is already right. The expected keys are m8螺丝大, 扳手1.5寸
        // and 垫片.
        run_sql(file, "INSERT INTO purchase_items (purchase_id, product_name, product_key) VALUES"
                      " (1, 'Ｍ８ 螺丝（大）', 'Ｍ８ 螺丝（大）'), (1, '扳手 1.5 寸', ''), (2, '  垫片 ', '垫片');");
        {
            SQLiteManager db(folder);
        }
        // width folded, lower case, blanks and brackets gone, the decimal point kept
        const auto rows = query_rows(file, "SELECT product_name, product_key FROM purchase_items ORDER BY id");
        QStringList keys;
        for (const QVariantMap& row : rows)
            keys << row.value("product_key").toString();
        QCOMPARE(keys, (QStringList{"m8螺丝大", "扳手1.5寸", "垫片"}));
        // Only the presence of a version is checked, not its value, so a later change of the key
        // rule does not break this line.
        QVERIFY(!query_value(file, "SELECT value FROM db_meta WHERE key = 'purchase_key_version'").toString().isEmpty());
        // done once per rule: a later start does not read the lines again
        run_sql(file, "UPDATE purchase_items SET product_key = 'left alone' WHERE id = 3");
        SQLiteManager again(folder);
        QCOMPARE(query_value(file, "SELECT product_key FROM purchase_items WHERE id = 3").toString(), QString("left alone"));
    }

    void shared_merchant_codes_do_not_lock_out()
    {
        const auto [folder, file] = old_file_sharing_a_code();
        // Must exist before the manager, since the warning is given while the manager starts.
        vnk_test::LogCapture log;
        {
            SQLiteManager db(folder);
            // The warning names the code and the ids of the products sharing it, so the user can
            // find the rows to change.
            QVERIFY(log.has(QtWarningMsg, "A-1（商品 id 1,2）"));
            // every row is still there and readable; nothing deleted or renamed
            QCOMPARE(query_value(file, "SELECT group_concat(name || '=' || model, ',') FROM (SELECT * FROM products ORDER BY id)").toString(),
                     QString("甲=A-1,乙=A-1,丙=B-2"));
            // SQLite cannot build a unique index over rows that already share a value. The start
            // has to go on without it and still finish its other steps.
            QVERIFY(!vnk_test::index_names(file).contains("idx_products_model_unique"));
            QCOMPARE(query_value(file, "PRAGMA user_version").toInt(), 1);   // the start completed
            // the products list shows both; the user gives one of them its own code
            QList<Product> products = db.load_products();
            QCOMPARE(products.size(), 3);
            QCOMPARE(products[1].model, QString("A-1"));
            products[1].model = "A-2";
            QVERIFY(db.update_product(products[1]));
            // the index is made by that edit, not only at the next start
            QVERIFY(vnk_test::index_names(file).contains("idx_products_model_unique"));
        }
        SQLiteManager again(folder);
        QVERIFY(vnk_test::index_names(file).contains("idx_products_model_unique"));
        // Goes straight to SQL and past the checks in the manager's product writes, so the refusal
        // can only come from the index itself. B-2 belongs to product 3.
        QVERIFY_THROWS_EXCEPTION(SqlError, again.with_conn([](Connection& c) {
            c.execute("UPDATE products SET model = 'B-2' WHERE id = 1");
        }));
    }

    // While the index is missing, the product writes refuse a code that another product has,
    // as the index does; the rows that already share one can still be edited.
    void shared_codes_are_not_added_data()
    {
        // A small command, split at blanks: "insert" and a code, "update" with an id and a code,
        // or "save" with a variant and its codes. "update 3 A-1" gives product 3 the code A-1.
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a new product with the shared code") << "insert A-1" << true;
        QTest::newRow("a new product with another product's code") << "insert B-2" << true;
        QTest::newRow("a new product with a new code") << "insert C-3" << false;
        QTest::newRow("an edit taking another product's code") << "update 3 A-1" << true;
        QTest::newRow("an edit of a sharing product keeping its code") << "update 2 A-1" << false;
        QTest::newRow("a full save adding the shared code") << "save new A-1" << true;
        QTest::newRow("a full save taking over a row by its code") << "save takeover A-1" << false;
        // Product 2 gives up A-1 for B-9 while product 3 takes A-1, so two rows would share the
        // code, as many as before. It must still be refused: what counts is that product 3 gains a
        // code held by product 1, not the number of sharers.
        QTest::newRow("a full save giving a product another's code") << "save 3 B-9,A-1" << true;
        QTest::newRow("a full save keeping every code") << "save keep" << false;
    }
    void shared_codes_are_not_added()
    {
        QFETCH(QString, write);
        QFETCH(bool, refused);
        const auto [folder, file] = old_file_sharing_a_code();
        vnk_test::LogCapture log;
        SQLiteManager db(folder);
        // Id, name, code and stock of every product in one text, so a refused write that left any
        // of them changed shows up in a single comparison.
        const QString before = query_value(file, "SELECT group_concat(id || name || model || stock, ',') FROM products").toString();
        const QStringList w = write.split(' ');
        auto run = [&] {
            if (w[0] == "insert") {
                Product p(Product::Args{.name = "丁", .model = w[1], .stock = 4});
                db.insert_product(p);
            } else if (w[0] == "update") {
                QList<Product> all = db.load_products();
                // The list position is the id less one: products 1 to 3 are loaded in that order,
                // so "3" picks index 2.
                Product& p = all[w[1].toInt() - 1];
                p.model = w[2];
                // Changes something besides the code, so an update that keeps the code is still a
                // real edit that has to go through.
                p.price = "9.90";
                QVERIFY(db.update_product(p));
            } else {
                QList<Product> all = db.load_products();
                if (w[1] == "new")   // a record whose row is gone: inserted anew
                    all.append(Product(Product::Args{.name = "丁", .model = w[2], .id = 999}));
                else if (w[1] == "takeover")   // a record without id: the row of its code is updated
                    all.append(Product(Product::Args{.name = "丁", .model = w[2]}));
                else if (w[1] == "3") {
                    // "B-9,A-1" is cut at the comma: B-9 goes to product 2 and A-1 to product 3.
                    all[1].model = w[2].section(',', 0, 0);
                    all[2].model = w[2].section(',', 1);
                }
                all[0].stock = 50;   // with a stock change, whose move must go with a refused save
                db.save_products(all);
            }
        };
        if (refused) {
            try {
                run();
                QFAIL("the write went through");
            } catch (const SqlError& e) {
                // The manager's own check has to raise the same kind of error as the missing index
                // would, so that callers need to know only one.
                QVERIFY(e.unique_violation());
            }
            QCOMPARE(query_value(file, "SELECT group_concat(id || name || model || stock, ',') FROM products").toString(),
                     before);
            // A save writes its stock moves along with the products; finding none shows that the
            // whole write was undone, not just the product rows.
            QCOMPARE(query_value(file, "SELECT COUNT(*) FROM stock_moves").toInt(), 0);
        } else {
            run();
        }
        // Holds for both outcomes. A refused write changes nothing, and an accepted one adds no
        // sharer: the takeover updates a row that has the code instead of inserting a third. With
        // two rows still sharing it, the index must stay away.
        QCOMPARE(query_value(file, "SELECT COUNT(*) FROM products WHERE model = 'A-1'").toInt(), 2);
        QVERIFY(!vnk_test::index_names(file).contains("idx_products_model_unique"));
    }

    void the_index_comes_back_once_codes_differ_data()
    {
        QTest::addColumn<QString>("fix");
        QTest::newRow("one of them deleted") << "delete";
        QTest::newRow("one of them given its own code") << "update";
        QTest::newRow("a full save without the second") << "save";
    }
    // Each way leaves product 1 as the only holder of A-1, and the index must be there right after
    // that write, without a new start.
    void the_index_comes_back_once_codes_differ()
    {
        QFETCH(QString, fix);
        const auto [folder, file] = old_file_sharing_a_code();
        vnk_test::LogCapture log;
        SQLiteManager db(folder);
        QList<Product> all = db.load_products();
        if (fix == "delete") {
            QCOMPARE(db.delete_products({2}), 1);
        } else if (fix == "update") {
            // The code is emptied, not replaced by another; that too ends the sharing.
            all[1].model = "";
            QVERIFY(db.update_product(all[1]));
        } else {
            // A full save takes the list as the complete stock of products, so leaving out the
            // second one removes its row.
            all.removeAt(1);
            QVERIFY(db.save_products(all));
        }
        QVERIFY(vnk_test::index_names(file).contains("idx_products_model_unique"));
        // Product 1 still has A-1, so the returned index must turn this insert away.
        Product third(Product::Args{.name = "丁", .model = "A-1"});
        QVERIFY_THROWS_EXCEPTION(SqlError, db.insert_product(third));
    }

    // Last: the shared manager stays bound to its data folder for the rest of the process.
    void shared_manager_and_company_store()
    {
        const QString folder = vnk_test::make_data_folder();
        {
            // A plain file named "data" makes it impossible to create the folder of that name,
            // which forces the first call to fail. The inner block closes the file before it is
            // removed.
            QFile blocker(folder + "/data");   // a file where the database folder must go
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVERIFY_THROWS_EXCEPTION(std::exception, get_shared_manager());
        QVERIFY(QFile::remove(folder + "/data"));
        // A manager that failed to start must not be kept; otherwise this call would fail again
        // although the folder can now be made.
        SQLiteManager& first = get_shared_manager();   // the failed call stored nothing
        QCOMPARE(&get_shared_manager(), &first);
        QCOMPARE(first.db_file, QDir(folder).filePath("data/vnk.db"));

        // the settings accessor reaches the seller companies through the shared manager
        ConfigManager config;
        QList<Company> companies = config.get_companies();
        QCOMPARE(companies.size(), 1);
        QCOMPARE(companies[0].name, QString("示例公司名称"));
        companies.append(Company{.name = "第二家公司"});
        // Fills in the id of the new company in the caller's own list, as the next line checks.
        // Without that the list could not equal the one loaded from the store.
        QVERIFY(config.save_companies(companies));
        QVERIFY(companies[1].id.has_value());
        QCOMPARE(first.load_companies(), companies);
        // Adding a second company must not move the default flag away from the sample company.
        QCOMPARE(config.get_default_company().value_or(Company{}).name, QString("示例公司名称"));
    }
};

// Q_OBJECT is used inside a .cpp here, so the moc file included below is needed for the class to
// link.
VNK_TEST_MAIN(TestSqliteManager)
#include "tst_sqlite_manager.moc"
