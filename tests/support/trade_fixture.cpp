/*
 * Gives a trade test its own store on a real SQLite file, copied from a template database, and
 * builds the rows and documents the test works on. begin_trade_test fixes the clock and opens the
 * copy; end_trade_test checks the ledger, closes the store and frees the clock, so the two belong
 * in pairs. The add functions and put_number write rows with plain SQL, past the store's own
 * operations, while save_bill goes through create_bill.
 */
#include "support/trade_fixture.h"

#include "base/clock.h"
#include "support/db_fixture.h"
#include "support/stock_invariant.h"

#include <QFile>
#include <QtTest>
#include <stdexcept>

namespace vnk_test {

std::unique_ptr<SQLiteManager> make_empty_store()
{
    // The schema is built once per test process; each store starts from a copy of that file.
    static QString template_db;
    if (template_db.isEmpty()) {
        SQLiteManager first(make_data_folder());
        first.with_conn([](Connection& c) {
            c.execute(QStringLiteral("DELETE FROM products"));
            c.execute(QStringLiteral("DELETE FROM customers"));
            c.execute(QStringLiteral("DELETE FROM companies"));
            // SQLite remembers the last AUTOINCREMENT id of a table here even after its rows are
            // deleted, so new rows would otherwise be numbered after the removed samples.
            c.execute(QStringLiteral("DELETE FROM sqlite_sequence"));
        });
        // Only the path outlives this block: the store itself goes out of scope before the copy
        // below, since an open SQLite database can hold content outside its main file.
        template_db = first.db_file;
    }
    const QString folder = make_data_folder();
    // QFile::copy does not overwrite, so the copy has to come before a store is opened on the
    // folder; a database file already there ends in the exception.
    if (!QFile::copy(template_db, db_path_of(folder)))
        throw std::runtime_error("cannot copy the template database");
    return std::make_unique<SQLiteManager>(folder);
}

std::unique_ptr<SQLiteManager> begin_trade_test()
{
    set_clock_for_tests(QDateTime(QDate(2026, 10, 31), QTime(10, 0)));
    return make_empty_store();
}

void end_trade_test(std::unique_ptr<SQLiteManager>& db)
{
    // The breach is read while the store still gives its path, but reported last: QVERIFY2 returns
    // from the function on failure, which would leave the store open and the clock fixed for the
    // next test. A null store counts as no breach.
    const QString breach = db ? stock_invariant_violation(db->db_file) : QString();
    db.reset();
    set_clock_for_tests({});
    QVERIFY2(breach.isEmpty(), qPrintable(breach));
}

namespace {
qint64 insert(SQLiteManager& db, const QString& sql, const QVariantList& values)
{
    return db.with_conn([&](Connection& c) {
        c.execute(sql, values);
        return c.last_insert_id();
    });
}
}  // namespace

qint64 add_product(SQLiteManager& db, const QString& name, const QString& model, double stock,
                   const QVariant& cost_price)
{
    // The stock is written without a move. end_trade_test passes no opening stocks, so a chain
    // starts at its first move: stock 5, then a move of -2 with balance 3, agrees with a stock of
    // 3.
    return insert(db, QStringLiteral("INSERT INTO products (name, model, stock, cost_price) VALUES (?,?,?,?)"),
                  {name, model, stock, cost_price});
}

qint64 add_customer(SQLiteManager& db, const QString& name, const QString& province, const QString& city)
{
    return insert(db, QStringLiteral("INSERT INTO customers (name, province, city) VALUES (?,?,?)"),
                  {name, province, city});
}

qint64 add_company(SQLiteManager& db, const QString& name, int is_default)
{
    return insert(db, QStringLiteral("INSERT INTO companies (name, is_default) VALUES (?,?)"), {name, is_default});
}

qint64 add_supplier(SQLiteManager& db, const QString& name)
{
    return insert(db, QStringLiteral("INSERT INTO suppliers (name) VALUES (?)"), {name});
}

double stock_of(const SQLiteManager& db, qint64 product_id)
{
    return query_value(db.db_file, QStringLiteral("SELECT stock FROM products WHERE id = ?"), {product_id}).toDouble();
}

qint64 count_of(const SQLiteManager& db, const QString& sql, const QVariantList& params)
{
    return query_value(db.db_file, sql, params).toLongLong();
}

void put_number(SQLiteManager& db, const QString& table, const QString& number, const QString& date)
{
    // Every table other than "bills" gets the date column of purchases.
    const QString date_column = table == QStringLiteral("bills") ? QStringLiteral("bill_date")
                                                                 : QStringLiteral("purchase_date");
    db.with_conn([&](Connection& c) {
        c.execute(QStringLiteral("INSERT INTO %1 (number, %2) VALUES (?, ?)").arg(table, date_column), {number, date});
    });
}

ContractItem line(const QString& name, const QString& model, double price, double quantity,
                  std::optional<qint64> product_id)
{
    ContractItem item;
    item.name = name;
    item.model = model;
    item.unit = QStringLiteral("个");
    item.price = price;
    item.quantity = quantity;
    item.product_id = product_id;
    return item;
}

Bill bill(const QString& date, const QString& customer, const QList<ContractItem>& items, const QString& number)
{
    return Bill({.number = number, .bill_date = date, .customer_name = customer, .items = items});
}

qint64 save_bill(SQLiteManager& db, const QString& date, const QString& customer,
                 const QList<ContractItem>& items, const QString& number)
{
    Bill b = bill(date, customer, items, number);
    return db.create_bill(b);
}

PurchaseItem purchase_line(const QString& name, double quantity, std::optional<qint64> product_id)
{
    return PurchaseItem({.name = name, .quantity = quantity, .product_id = product_id});
}

Purchase purchase(const QString& date, const QList<PurchaseItem>& items, const QVariant& total_amount,
                  const QString& number)
{
    return Purchase(
        {.number = number, .purchase_date = date, .items = items, .total_amount = total_amount});
}

}  // namespace vnk_test
