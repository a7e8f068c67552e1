#pragma once
// A large shop for benchmarks: a catalogue and a customer list of realistic shape, and a data
// folder whose database holds them; on request also years of trade records on top of them.
#include <QDate>
#include <QList>
#include <QString>

#include "common/record_gen.h"
#include "records/party.h"
#include "records/product.h"

namespace bench {

inline constexpr int LARGE_PRODUCTS = 100000;
inline constexpr int LARGE_CUSTOMERS = 20000;

// Lays out the data folder `base` and stores `products` products and `customers` customers in its
// database through the store, as the program itself would.
void build_large_store(const QString& base, int products = LARGE_PRODUCTS, int customers = LARGE_CUSTOMERS);

struct LargeStoreOptions {
    int products = LARGE_PRODUCTS;
    int customers = LARGE_CUSTOMERS;
    int bills = 300000;
    int lines = 600000;   // about lines / bills per bill, at least one each
    int suppliers = 400;
    int purchases = 15000;
    int purchase_lines = 45000;
    int expenses = 6000;
    int companies = 3;
    QDate first_date = QDate(2021, 1, 1);
    QDate last_date = QDate(2025, 12, 31);
    quint32 seed = 20251217;
    // Share of customers whose province and city were never filled in.
    double unclassified_share = 0.1;
    // Share of catalogue products whose cost price was never filled in ("0.00").
    double no_cost_share = 0.1;
    // Share of lines typed by hand: half of them name a catalogue product (as lines of older
    // files do, without product id and without a stock move), half name goods it does not know.
    double hand_typed_share = 0.05;
    // Share of bills still owed: older bills are mostly paid, the last 90 days much less so.
    double old_unpaid_share = 0.02;
    double recent_unpaid_share = 0.35;
    // Run ANALYZE on the filled file (a real file keeps the statistics taken when it was new).
    bool analyze = false;
};

struct LargeStore {
    QString data_dir;   // the data folder (holds data/vnk.db)
    QString db_file;
    double build_ms = 0;
};

// The large shop of build_large_store, then costs, opening stock, unclassified customers, seller
// companies, suppliers and the years of sales bills, purchase orders, stock moves and expenses,
// written in date order as a shop writes them day by day, each row shaped exactly as the stores
// write it. `dir` is an empty folder (created when missing). Same options, same rows.
LargeStore make_large_store(const QString& dir, const LargeStoreOptions& options = {});

}  // namespace bench
