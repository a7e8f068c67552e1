#pragma once
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "database/store/sqlite_manager.h"

// Small builders for tests of the trade records store: an empty store on a real file, and the
// master rows and documents its operations work on.
namespace vnk_test {

// A store in a fresh data folder, with the sample customers, products and companies removed.
std::unique_ptr<SQLiteManager> make_empty_store();
// The store of one test function of trade records: an empty store on a clock fixed at
// 2026-10-31 10:00. end_trade_test checks the stock rule of its file (a breach fails the test),
// closes it and lets the clock go.
std::unique_ptr<SQLiteManager> begin_trade_test();
void end_trade_test(std::unique_ptr<SQLiteManager>& db);

qint64 add_product(SQLiteManager& db, const QString& name, const QString& model = {}, double stock = 0,
                   const QVariant& cost_price = QStringLiteral("0.00"));
qint64 add_customer(SQLiteManager& db, const QString& name, const QString& province = {},
                    const QString& city = {});
qint64 add_company(SQLiteManager& db, const QString& name, int is_default = 0);
qint64 add_supplier(SQLiteManager& db, const QString& name);
double stock_of(const SQLiteManager& db, qint64 product_id);
// The first column of the first row of a query, as an integer.
qint64 count_of(const SQLiteManager& db, const QString& sql, const QVariantList& params = {});
// A row of "bills" or "purchases" that holds only a number and a date (numbers the store would
// never make itself).
void put_number(SQLiteManager& db, const QString& table, const QString& number, const QString& date);

ContractItem line(const QString& name, const QString& model, double price, double quantity,
                  std::optional<qint64> product_id = std::nullopt);
// A bill with its figures computed (nothing received).
Bill bill(const QString& date, const QString& customer, const QList<ContractItem>& items, const QString& number = {});
// Stores a bill through the store and returns its id.
qint64 save_bill(SQLiteManager& db, const QString& date, const QString& customer,
                 const QList<ContractItem>& items, const QString& number = {});

PurchaseItem purchase_line(const QString& name, double quantity, std::optional<qint64> product_id = std::nullopt);
Purchase purchase(const QString& date, const QList<PurchaseItem>& items, const QVariant& total_amount = {},
                  const QString& number = {});

}  // namespace vnk_test
