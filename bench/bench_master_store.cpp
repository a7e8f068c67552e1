// Full-list save and load of a large catalogue and customer list through the store, next to the
// same rows written and read by plain SQLite in one transaction. The ratio is the figure:
// the store's bookkeeping (ids kept, merchant-code take-over, stock moves, unit registry, region
// fill) should cost at most about twice plain SQLite's own work.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "common/bench_util.h"
#include "common/large_store.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"

namespace {


// The plain side gets the store's own connection tuning, so that only the store's work differs.
sqlite3* open_plain(const QString& file)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA cache_size=-65536; PRAGMA mmap_size=268435456; PRAGMA temp_store=MEMORY;", nullptr,
                 nullptr, nullptr);
    return db;
}
void bind_text(sqlite3_stmt* st, int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Plain SQLite: one connection, one transaction, one prepared statement, values bound as the
// store binds them.
template <typename Record, typename Bind>
double plain_insert(const QString& file, const char* sql, const QList<Record>& list, Bind bind_row)
{
    sqlite3* db = open_plain(file);
    QElapsedTimer t;
    t.start();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    int n = 0;
    for (const Record& r : list) {
        bind_row(st, r, ++n);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = bench::ms_since(t);
    sqlite3_close(db);
    return ms;
}

double plain_insert_products(const QString& file, const QList<Product>& list)
{
    return plain_insert(file,
                        "INSERT INTO products (name, model, unit, price, image, weight, cost_price, stock, image_url, "
                        "image_fail, image_src, sort_order) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                        list, [](sqlite3_stmt* st, const Product& p, int order) {
                            bind_text(st, 1, p.name);
                            bind_text(st, 2, p.model);
                            bind_text(st, 3, p.unit);
                            bind_text(st, 4, p.price);
                            bind_text(st, 5, p.image);
                            sqlite3_bind_double(st, 6, p.weight);
                            bind_text(st, 7, p.cost_price);
                            sqlite3_bind_double(st, 8, p.stock);
                            bind_text(st, 9, p.image_url);
                            sqlite3_bind_int(st, 10, p.image_fail);
                            bind_text(st, 11, p.image_src);
                            sqlite3_bind_int(st, 12, order);
                        });
}

double plain_insert_customers(const QString& file, const QList<Customer>& list)
{
    return plain_insert(file,
                        "INSERT INTO customers (name, contact, phone, address, bank_name, bank_account, tax_id, "
                        "province, city) VALUES (?,?,?,?,?,?,?,?,?)",
                        list, [](sqlite3_stmt* st, const Customer& c, int) {
                            const QString values[] = {c.name,      c.contact,      c.phone,  c.address, c.bank_name,
                                                      c.bank_account, c.tax_id, c.province, c.city};
                            for (int i = 0; i < 9; ++i)
                                bind_text(st, i + 1, values[i]);
                        });
}

// Plain SQLite read of the same columns into Qt texts and numbers.
double plain_read(const QString& file, const char* sql, int columns, qint64* rows_out)
{
    sqlite3* db = open_plain(file);
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    qint64 rows = 0;
    QList<QStringList> kept;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                     sqlite3_column_bytes(st, i));
        kept.append(row);
        ++rows;
    }
    sqlite3_finalize(st);
    const double ms = bench::ms_since(t);
    sqlite3_close(db);
    *rows_out = rows;
    return ms;
}

template <typename F>
double timed(F&& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return bench::ms_since(t);
}

double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

void row(const char* what, double ms, double reference_ms)
{
    bench::print_row(what, ms, "ms");
    bench::print_row("  ratio to the plain SQLite insert", ms / reference_ms, "x");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir store_dir, plain_dir;
    qputenv("VNK_HOME", store_dir.path().toUtf8());   // the settings the store reads lie here too
    set_resource_base_dir_for_tests(QCoreApplication::applicationDirPath() + "/../bin");
    // An empty database of the same shape for each side (the store's own sample rows removed).
    SQLiteManager db(store_dir.path());
    SQLiteManager plain_shape(plain_dir.path());
    auto empty_tables = [](SQLiteManager& m) {
        m.with_conn([](Connection& c) {
            c.execute("DELETE FROM products");
            c.execute("DELETE FROM customers");
        });
    };
    const QString plain_file = plain_shape.db_file;
    std::printf("rows: %d products, %d customers; each figure the median of 3 runs\n", bench::LARGE_PRODUCTS, bench::LARGE_CUSTOMERS);
    const QList<Product> products = bench::make_products(bench::LARGE_PRODUCTS);
    const QList<Customer> customers = bench::make_customers(bench::LARGE_CUSTOMERS);

    // Plain SQLite inserts the same rows in one transaction; the store saves a new list, loads it
    // and saves the loaded list back with 1% of the stock figures edited. Interleaved, so that
    // both sides see the same machine.
    double plain_p[3], plain_c[3];
    double save_new_p[3], load_p[3], save_again_p[3], save_new_c[3], load_c[3], save_again_c[3];
    QList<Product> loaded;
    QList<Customer> loaded_customers;
    for (int i = 0; i < 3; ++i) {
        empty_tables(plain_shape);
        plain_p[i] = plain_insert_products(plain_file, products);
        plain_c[i] = plain_insert_customers(plain_file, customers);
        empty_tables(db);
        QList<Product> fresh = products;
        save_new_p[i] = timed([&] { db.save_products(fresh); });
        load_p[i] = timed([&] { loaded = db.load_products(); });
        for (int k = 0; k < loaded.size(); k += 100)
            loaded[k].stock += 1;
        save_again_p[i] = timed([&] { db.save_products(loaded); });
        QList<Customer> fresh_c = customers;
        save_new_c[i] = timed([&] { db.save_customers(fresh_c); });
        load_c[i] = timed([&] { loaded_customers = db.load_customers(); });
        save_again_c[i] = timed([&] { db.save_customers(loaded_customers); });
    }
    const double plain_products = median3(plain_p[0], plain_p[1], plain_p[2]);
    const double plain_customers = median3(plain_c[0], plain_c[1], plain_c[2]);
    qint64 rows = 0;
    const double plain_read_p = plain_read(
        plain_file,
        "SELECT id, name, model, unit, price, image, weight, cost_price, stock, image_url, image_fail, sort_order, "
        "image_src FROM products ORDER BY sort_order, id",
        13, &rows);
    const double plain_read_c = plain_read(
        plain_file,
        "SELECT id, name, contact, phone, address, bank_name, bank_account, tax_id, province, city FROM customers "
        "ORDER BY id",
        10, &rows);

    bench::print_row("products: plain SQLite insert, one transaction", plain_products, "ms");
    row("products: store save of a new list", median3(save_new_p[0], save_new_p[1], save_new_p[2]), plain_products);
    row("products: store save of the loaded list (1% stock)", median3(save_again_p[0], save_again_p[1], save_again_p[2]),
        plain_products);
    row("products: store load", median3(load_p[0], load_p[1], load_p[2]), plain_products);
    bench::print_row("  (plain SQLite read into texts, for comparison)", plain_read_p, "ms");
    bench::print_row("customers: plain SQLite insert, one transaction", plain_customers, "ms");
    row("customers: store save of a new list", median3(save_new_c[0], save_new_c[1], save_new_c[2]), plain_customers);
    row("customers: store save of the loaded list", median3(save_again_c[0], save_again_c[1], save_again_c[2]),
        plain_customers);
    row("customers: store load", median3(load_c[0], load_c[1], load_c[2]), plain_customers);
    bench::print_row("  (plain SQLite read into texts, for comparison)", plain_read_c, "ms");

    // An older file in which two products share a merchant code: no unique index, so each write
    // checks the codes itself until the user tells the two apart.
    db.with_conn([&](Connection& c) {
        c.exec("DROP INDEX idx_products_model_unique");
        c.execute("UPDATE products SET model = (SELECT model FROM products WHERE id = ?) WHERE id = ?",
                  {loaded.first().id.value_or(0), loaded.last().id.value_or(0)});
    });
    double shared_save[3], shared_edit[3];
    for (int i = 0; i < 3; ++i) {
        loaded = db.load_products();
        for (int k = 0; k < loaded.size(); k += 100)
            loaded[k].stock += 1;
        shared_save[i] = timed([&] { db.save_products(loaded); });
        Product one = loaded[loaded.size() / 2];
        one.price = QStringLiteral("9.90");
        shared_edit[i] = timed([&] { db.update_product(one); });
    }
    row("products, a code shared: save of the loaded list", median3(shared_save[0], shared_save[1], shared_save[2]),
        plain_products);
    bench::print_row("products, a code shared: one edit", median3(shared_edit[0], shared_edit[1], shared_edit[2]), "ms");
    bench::print_row("peak memory", bench::peak_rss_mib(), "MiB");
    return loaded.size() == bench::LARGE_PRODUCTS && loaded_customers.size() == bench::LARGE_CUSTOMERS ? 0 : 1;
}
