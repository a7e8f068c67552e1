#pragma once
#include <QString>

// A large shop for benchmarks, written with plain SQL into a database that already has the
// program's tables: customers, products, sales bills with their lines, purchases.
namespace bench {

struct BillStoreSize {
    int customers = 2000;
    int products = 5000;
    int bills = 300000;
    int lines_per_bill = 3;
    int purchases = 20000;
};

// Fills `db_file` in one transaction; returns the number of rows written.
qint64 fill_bill_store(const QString& db_file, const BillStoreSize& size = {});

}  // namespace bench
