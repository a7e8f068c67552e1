/*
 * Fills an existing set of tables with customers, products, sales bills and purchases through
 * prepared statements on one connection. Customers and products go in first, because later rows
 * refer to them by computed names and ids instead of looking them up. Names, prices and dates
 * follow from the loop counters; the buyer, the goods and the quantities come from a generator
 * with a fixed seed.
 */
#include "common/bill_store_sql.h"

#include <QRandomGenerator>

#include "database/store/sqlite_db.h"

namespace bench {

qint64 fill_bill_store(const QString& db_file, const BillStoreSize& size)
{
    Connection c = Connection::open(db_file);
    // SQLite cannot switch to WAL inside a transaction, so this comes before begin_write.
    c.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    c.begin_write();
    // The constant seed makes repeated runs with the same sizes draw the same values.
    QRandomGenerator rng(16);
    qint64 rows = 0;
    Statement customer = c.prepare(QStringLiteral("INSERT INTO customers (name, phone, address) VALUES (?, ?, ?)"));
    for (int i = 0; i < size.customers; ++i) {
        customer.bind_all({QStringLiteral("客户%1").arg(i), QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')),
                           QStringLiteral("浙江省杭州市某路%1号").arg(i)});
        customer.run();
        // SQLite takes new bindings on a statement that has been stepped only after a reset.
        customer.reset();
        ++rows;
    }
    Statement product = c.prepare(QStringLiteral(
        "INSERT INTO products (name, model, unit, price, cost_price, stock, image) VALUES (?, ?, '个', ?, ?, ?, ?)"));
    for (int i = 0; i < size.products; ++i) {
        product.bind_all({QStringLiteral("商品%1").arg(i), QStringLiteral("M-%1").arg(i), QString::number(10 + i % 90),
                          QString::number(5 + i % 40), 100, QStringLiteral("images/products/%1/p%2.jpg").arg(i % 20).arg(i)});
        product.run();
        product.reset();
        ++rows;
    }
    Statement bill = c.prepare(QStringLiteral(
        "INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    Statement line = c.prepare(QStringLiteral(
        "INSERT INTO bill_items (bill_id, line_no, product_id, name, model, unit, price, quantity, amount, bill_date, "
        "customer_name) VALUES (?, ?, ?, ?, ?, '个', ?, ?, ?, ?, ?)"));
    for (int b = 1; b <= size.bills; ++b) {
        // The day stays within 1 to 28, so it exists in every month. Bill 100 gets month 1 + 100 %
        // 12 = 5 and day 1 + 100 % 28 = 17: 2020-05-17. Only the year grows with the id; months
        // and days cycle, so ids are not in date order.
        const QString date = QStringLiteral("20%1-%2-%3")
                                 .arg(20 + b / 60000)
                                 .arg(1 + b % 12, 2, 10, QLatin1Char('0'))
                                 .arg(1 + b % 28, 2, 10, QLatin1Char('0'));
        const QString who = QStringLiteral("客户%1").arg(rng.bounded(size.customers));
        double total = 0;
        for (int l = 1; l <= size.lines_per_bill; ++l) {
            const int p = static_cast<int>(rng.bounded(size.products));
            // Same formula as the catalogue price above, so line and product agree. The id p + 1
            // relies on product ids running from 1.
            const double price = 10 + p % 90;
            const int qty = 1 + static_cast<int>(rng.bounded(20));
            total += price * qty;
            line.bind_all({b, l, p + 1, QStringLiteral("商品%1").arg(p), QStringLiteral("M-%1").arg(p), price, qty,
                           price * qty, date, who});
            line.run();
        line.reset();
            ++rows;
        }
        // Every third bill is wholly unpaid, the others are paid in full; there are no part
        // payments.
        const bool paid = b % 3 != 0;
        // The bill's row follows its lines because the total is known only after they are summed.
        // Bill 100 is numbered KD20200517-000100.
        bill.bind_all({b, QStringLiteral("KD%1-%2").arg(date.left(4) + date.mid(5, 2) + date.mid(8, 2)).arg(b, 6, 10, QLatin1Char('0')),
                       date, who, total, paid ? total : 0.0, paid ? 0.0 : total,
                       paid ? QStringLiteral("已结清") : QStringLiteral("未结清")});
        bill.run();
        bill.reset();
        ++rows;
    }
    Statement purchase = c.prepare(QStringLiteral(
        "INSERT INTO purchases (id, number, supplier_name, purchase_date, total_amount) VALUES (?, ?, ?, ?, ?)"));
    Statement pline = c.prepare(QStringLiteral(
        "INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, line_no) VALUES (?, ?, ?, ?, 1)"));
    for (int i = 1; i <= size.purchases; ++i) {
        purchase.bind_all({i, QStringLiteral("CG%1").arg(i, 8, 10, QLatin1Char('0')), QStringLiteral("供应商%1").arg(i % 50),
                           QStringLiteral("2024-01-01"), 100.0 * (i % 30)});
        purchase.run();
        purchase.reset();
        // The remainder is an index from 0, hence p + 1 as the id; purchases go round the
        // catalogue in turn.
        const int p = i % size.products;
        pline.bind_all({i, p + 1, QStringLiteral("商品%1").arg(p), 10});
        pline.run();
        pline.reset();
        rows += 2;
    }
    c.commit();
    // With the default sizes: 2,000 + 5,000 + 300,000 x 4 + 20,000 x 2 = 1,247,000.
    return rows;
}

}  // namespace bench
