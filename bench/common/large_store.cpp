#include "common/large_store.h"

#include <QDir>

#include "database/sqlite_manager.h"

namespace bench {

void build_large_store(const QString& base, int products, int customers)
{
    QDir().mkpath(base);
    SQLiteManager db(base);
    QList<Product> p = make_products(products);
    db.save_products(p);
    QList<Customer> c = make_customers(customers);
    db.save_customers(c);
}

}  // namespace bench
