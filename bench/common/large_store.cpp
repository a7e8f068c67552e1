/*
 * Builds a shop's database of a chosen size, with a history that runs day by day. The program's
 * own storage class first writes products and customers; a plain connection then adds companies,
 * suppliers, purchases, sales, stock moves and expenses in one transaction. The products stay in
 * memory meanwhile, each with a running stock that every move changes and that goes back to the
 * table at the end. The random choices made here share one seeded generator, so adding, dropping
 * or reordering a draw changes what later draws produce.
 */
#include "common/large_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "base/money.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"

namespace bench {
namespace {

// The index is drawn as uniform(0, 4), so that range has to follow the length of this array.
const char* const PAY[] = {"微信", "现金", "支付宝", "银行转账", "赊账"};

// The standard fixes the output of mt19937 but not that of the distributions, so one seed may give
// different data with another standard library.
class Rng {
public:
    explicit Rng(quint32 seed) : gen_(seed) {}
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
    double real() { return std::uniform_real_distribution<double>(0.0, 1.0)(gen_); }
    // Skewed towards small indexes: a few regular customers and best-selling goods carry most sales.
    int skewed(int n)
    {
        // Cubing pulls the draw towards 0: with n = 1000, u = 0.5 gives index 125, so half of the
        // draws land in the first eighth. The min keeps the index valid should u round up to 1. n
        // must be at least 1, as 0 would give -1.
        const double u = real();
        return std::min(n - 1, static_cast<int>(n * u * u * u));
    }

private:
    std::mt19937 gen_;
};

// Year first and zero-padded, so that sorting the text sorts the dates.
QString date_text(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }

// A product as the generator holds it. `stock` runs ahead of the products table, which gets the
// final value after the last day.
struct ProductRow {
    qint64 id = 0;
    QString name;
    QString model;
    QString unit;
    double price = 0;
    double stock = 0;
};

}  // namespace

LargeStore make_large_store(const QString& dir, const LargeStoreOptions& o)
{
    QElapsedTimer timer;
    timer.start();
    LargeStore out;
    out.data_dir = QDir(dir).absolutePath();
    // The catalogue and the customers as the program stores them (schema, migrations, sample rows).
    build_large_store(out.data_dir, o.products, o.customers);
    // The storage class in build_large_store has been destroyed by now, so this connection does
    // not work beside it.
    out.db_file = out.data_dir + QStringLiteral("/data/") + QString::fromLatin1(DB_FILE_NAME);

    Rng rng(o.seed);
    Connection c = Connection::open(out.db_file);
    // A negative cache_size counts KiB: 262144 KiB is 256 MiB of page cache.
    c.exec(QStringLiteral("PRAGMA cache_size=-262144"));
    // One transaction spans everything up to the commit; otherwise each insert would be committed
    // on its own, which is far slower.
    c.begin_write();

    // Cost prices (some never filled in) and the stock the products were created with.
    std::vector<ProductRow> products;
    {
        Statement st = c.prepare(QStringLiteral("SELECT id, name, model, unit, price FROM products ORDER BY id"));
        while (st.step()) {
            ProductRow p;
            p.id = st.int64(0);
            p.name = st.text(1);
            p.model = st.text(2);
            p.unit = st.text(3);
            // A price that is not a number reads as 0 and becomes 0.5, so no catalogue line is
            // sold for nothing. The raised price is used for the lines below and is not written
            // back to the product.
            p.price = round2(std::max(0.5, st.text(4).toDouble()));
            // No stock move is written for this opening quantity; a product's first move simply
            // starts from it.
            p.stock = rng.uniform(0, 500);
            products.push_back(p);
        }
        Statement set = c.prepare(QStringLiteral("UPDATE products SET cost_price = ?, stock = ? WHERE id = ?"));
        for (const ProductRow& p : products) {
            // A filled-in cost lies between 55 % and 85 % of the price: for a price of 10, from
            // 5.50 to 8.50.
            const QString cost =
                rng.real() < o.no_cost_share ? QStringLiteral("0.00") : fmt(p.price * (0.55 + 0.3 * rng.real()));
            set.bind_all({cost, p.stock, p.id}).run();
            set.reset();
        }
    }
    // Customers, some never given a region.
    QList<std::pair<qint64, QString>> customers;
    {
        Statement st = c.prepare(QStringLiteral("SELECT id, name FROM customers ORDER BY id"));
        while (st.step())
            customers.append({st.int64(0), st.text(1)});
        Statement clear = c.prepare(QStringLiteral("UPDATE customers SET province = '', city = '' WHERE id = ?"));
        for (const auto& [id, name] : customers)
            if (rng.real() < o.unclassified_share)
                clear.bind_all({id}).run(), clear.reset();
    }
    // Seller companies, the first one the default; suppliers.
    c.execute(QStringLiteral("DELETE FROM companies"));
    {
        Statement st = c.prepare(QStringLiteral("INSERT INTO companies (id, name, is_default) VALUES (?,?,?)"));
        // The ids are set explicitly to 1..companies, because each bill later draws its company_id
        // from that range.
        for (int i = 1; i <= o.companies; ++i)
            st.bind_all({i, QStringLiteral("五金商行%1号店").arg(i), i == 1 ? 1 : 0}).run(), st.reset();
        Statement sup = c.prepare(QStringLiteral("INSERT INTO suppliers (name) VALUES (?)"));
        for (int i = 1; i <= o.suppliers; ++i)
            sup.bind_all({QStringLiteral("供应商%1").arg(i)}).run(), sup.reset();
    }
    // SQLite assigned the supplier ids, so they are counted from the smallest one. The n-th
    // supplier is taken to have id first_supplier + n - 1, which needs consecutive ids and no
    // earlier suppliers in the table.
    const qint64 first_supplier = c.scalar(QStringLiteral("SELECT MIN(id) FROM suppliers")).toLongLong();

    Statement move = c.prepare(QStringLiteral(
        "INSERT INTO stock_moves (product_id, product_name, move_date, kind, quantity, balance_after, ref_type, "
        "ref_id, ref_number, remark, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)"));
    // `product` is an index into `products`, not a database id, and `qty` carries the sign:
    // positive for goods coming in, negative for goods going out. The running stock is changed
    // before binding because the row records the balance after the move: 120 with -5 stores 115.
    // Nothing stops at zero, so a balance can become negative.
    const auto write_move = [&](int product, double qty, const QString& date, const char* kind, const char* ref_type,
                                qint64 ref_id, const QString& number, const char* remark) {
        ProductRow& p = products[size_t(product)];
        // Rounding to three decimals keeps floating-point residue from building up over many
        // moves.
        p.stock = std::nearbyint((p.stock + qty) * 1000.0) / 1000.0;
        move.bind_all({p.id, p.name, date, QString::fromLatin1(kind), qty, p.stock,
                       QString::fromLatin1(ref_type), ref_id, number, QString::fromUtf8(remark),
                       date + QStringLiteral(" 10:00:00")})
            .run();
        move.reset();
    };

    // Purchases and sales are written in date order, as a shop writes them day by day.
    const int days = static_cast<int>(o.first_date.daysTo(o.last_date)) + 1;
    // Counting both ends, the recent period covers the last 91 days. Purchases and bills in it are
    // more loosely settled or follow their own unpaid share.
    const QDate recent_from = o.last_date.addDays(-90);
    Statement bill = c.prepare(QStringLiteral(
        "INSERT INTO bills (id, number, bill_date, customer_name, customer_phone, total_amount, received, unpaid, "
        "pay_method, remark, status, company_id, customer_id, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    // The statement text belongs to SQLiteManager, so the values bound below must keep to its
    // column order.
    Statement item = c.prepare(SQLiteManager::BILL_ITEM_INSERT);
    Statement purchase = c.prepare(QStringLiteral(
        "INSERT INTO purchases (id, number, supplier_id, supplier_name, purchase_date, total_amount, paid, unpaid, "
        "remark, status, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)"));
    Statement purchase_item = c.prepare(QStringLiteral(
        "INSERT INTO purchase_items (purchase_id, product_id, product_name, product_key, model, unit, price, "
        "quantity, amount, line_no) VALUES (?,?,?,?,?,?,?,?,?,?)"));
    Statement expense = c.prepare(QStringLiteral(
        "INSERT INTO expenses (expense_date, category, amount, remark, created_at) VALUES (?,?,?,?,?)"));

    qint64 bill_id = 0, lines_left = o.lines, purchase_id = 0, purchase_lines_left = o.purchase_lines;
    int expenses_left = o.expenses;
    // Each day's count is the difference of two running totals, total * (day + 1) / days less
    // total * day / days, so the days add up to the exact total. 10 bills over 4 days fall as 2,
    // 3, 2, 3. The products are taken in 64 bits to avoid overflow.
    for (int day = 0; day < days; ++day) {
        const QDate date = o.first_date.addDays(day);
        const QString dtext = date_text(date);
        const QString digits = date.toString(QStringLiteral("yyyyMMdd"));
        const bool recent = date >= recent_from;
        // Purchases of the day.
        const int purchases_today = static_cast<int>((qint64(o.purchases) * (day + 1)) / days - (qint64(o.purchases) * day) / days);
        for (int k = 0; k < purchases_today; ++k) {
            ++purchase_id;
            const qint64 supplier = first_supplier + rng.uniform(0, o.suppliers - 1);
            const QString number = QStringLiteral("CG%1-%2").arg(digits).arg(k + 1, 3, 10, QLatin1Char('0'));
            // Older purchases all have an amount; about half of the recent ones do not. Those
            // store NULL as the total instead of 0, with paid and unpaid at 0 and a status of
            // their own.
            const bool entered = !recent || rng.real() < 0.5;
            const double amount = round2(rng.uniform(500, 200000) / 10.0);
            // An older purchase is paid in full, a recent one by 0 to 10 tenths: an amount of 1000
            // with a draw of 3 gives 300 paid and 700 unpaid.
            const double paid = entered ? (recent ? round2(amount * rng.uniform(0, 10) / 10.0) : amount) : 0.0;
            purchase.bind_all({purchase_id, number, supplier, QStringLiteral("供应商%1").arg(supplier - first_supplier + 1), dtext,
                               entered ? QVariant(amount) : QVariant(), paid, entered ? round2(amount - paid) : 0.0,
                               QString(), entered ? (paid >= amount ? QStringLiteral("已付清") : QStringLiteral("未付清"))
                                                  : QStringLiteral("待结算"),
                               dtext + QStringLiteral(" 09:00:00")})
                .run();
            purchase.reset();
            const qint64 remaining_orders = o.purchases - purchase_id + 1;
            // Takes the average still needed per order, varies it by one and keeps it within 1 to
            // 8. With 30 lines left for 10 orders that is 2 to 4. Later orders absorb the
            // variation, but the sum is not forced to match purchase_lines.
            const int n_lines = std::max<qint64>(1, std::min<qint64>(purchase_lines_left / std::max<qint64>(1, remaining_orders) + rng.uniform(-1, 1), 8));
            for (int l = 0; l < n_lines; ++l) {
                const ProductRow& pr = products[size_t(rng.skewed(int(products.size())))];
                const double qty = rng.uniform(5, 200);
                // Price and amount are 0 on each line; the money of a purchase is in its header
                // alone and is not the sum of its lines.
                purchase_item.bind_all({purchase_id, pr.id, pr.name, normalize_product_key(pr.name), pr.model, pr.unit,
                                        0.0, qty, 0.0, l + 1})
                    .run();
                purchase_item.reset();
                // The address difference recovers the index that write_move needs. It holds
                // because `pr` refers into the vector itself, not to a copy.
                write_move(int(&pr - products.data()), qty, dtext, "in", "purchase", purchase_id, number, "采购入库");
            }
            purchase_lines_left -= n_lines;
        }
        // Sales of the day.
        const int bills_today = static_cast<int>((qint64(o.bills) * (day + 1)) / days - (qint64(o.bills) * day) / days);
        for (int k = 0; k < bills_today; ++k) {
            ++bill_id;
            const QString number = QStringLiteral("KD%1-%2").arg(digits).arg(k + 1, 3, 10, QLatin1Char('0'));
            const bool walk_in = rng.real() < 0.05;
            // Drawn for walk-in sales too, where the result goes unused; the bill then has an
            // empty name and a NULL customer id.
            const auto& chosen = customers[rng.skewed(int(customers.size()))];
            const qint64 customer = walk_in ? 0 : chosen.first;
            const QString customer_name = walk_in ? QString() : chosen.second;
            const qint64 remaining_bills = o.bills - bill_id + 1;
            const qint64 avg = std::max<qint64>(1, lines_left / std::max<qint64>(1, remaining_bills));
            // Works like the purchase lines but without an upper limit: 900 lines left for 300
            // bills give 2 to 4.
            const int n_lines = static_cast<int>(std::max<qint64>(1, avg + rng.uniform(-1, 1)));
            // A line is held here until its bill has been written. `product` is the index into
            // `products`, and -1 marks a hand-typed line, whose product_id stays NULL.
            struct Line {
                QVariant product_id;
                int product = -1;
                QString name, model, unit;
                double price, qty, amount;
            };
            std::vector<Line> lines;
            double total = 0;
            for (int l = 0; l < n_lines; ++l) {
                Line ln;
                const int p = rng.skewed(int(products.size()));
                const ProductRow& pr = products[size_t(p)];
                ln.qty = rng.uniform(1, 20);
                if (rng.real() < o.hand_typed_share) {
                    // Typed by hand: half of them name a catalogue product, half are goods the
                    // catalogue does not know.
                    if (rng.real() < 0.5) {
                        ln.name = pr.name;
                        ln.model = pr.model;
                        // Lines of older files: no product id, no stock moved; the cost
                        // of such a line is found by name and model.
                    } else {
                        ln.name = QStringLiteral("临时配件%1").arg(rng.uniform(1, 500));
                    }
                    ln.unit = QStringLiteral("个");
                    // Between 1.00 and 200.00 whatever the catalogue says, so a typed line naming
                    // a known product can carry a different price.
                    ln.price = round2(rng.uniform(100, 20000) / 100.0);
                } else {
                    ln.product = p;
                    ln.product_id = pr.id;
                    ln.name = pr.name;
                    ln.model = pr.model;
                    ln.unit = pr.unit;
                    ln.price = pr.price;
                }
                ln.amount = round2(ln.price * ln.qty);
                // Adds the already rounded amounts, so the bill's total agrees with the lines as
                // stored.
                total = round2(total + ln.amount);
                lines.push_back(ln);
            }
            const bool owed = rng.real() < (recent ? o.recent_unpaid_share : o.old_unpaid_share);
            // An owing customer has paid at most half: a total of 80 with a draw of 3 gives 24
            // received and 56 unpaid.
            const double received = owed ? round2(total * rng.uniform(0, 5) / 10.0) : total;
            const double unpaid = round2(total - received);
            bill.bind_all({bill_id, number, dtext, customer_name, QString(), total, received, unpaid,
                           QString::fromUtf8(PAY[rng.uniform(0, 4)]), k % 50 == 0 ? QStringLiteral("送货上门") : QString(),
                           unpaid > 0 ? QStringLiteral("未结清") : QStringLiteral("已结清"), rng.uniform(1, o.companies),
                           walk_in ? QVariant() : QVariant(customer), dtext + QStringLiteral(" 10:00:00")})
                .run();
            bill.reset();
            for (int l = 0; l < n_lines; ++l) {
                const Line& ln = lines[l];
                // The position is bound from 0 here, while purchase lines count from 1. Date and
                // customer are repeated from the bill and must match it.
                item.bind_all({bill_id, l, ln.product_id, ln.name, ln.model, ln.unit, ln.price, ln.qty, ln.amount, 0.0,
                               dtext, walk_in ? QVariant() : QVariant(customer), customer_name})
                    .run();
                item.reset();
                // Hand-typed lines leave the stock alone; the others take their quantity out.
                if (ln.product >= 0)
                    write_move(ln.product, -ln.qty, dtext, "out", "bill", bill_id, number, "销售出库");
            }
            lines_left -= n_lines;
        }
        // Expenses of the day.
        const int expenses_today = static_cast<int>((qint64(o.expenses) * (day + 1)) / days - (qint64(o.expenses) * day) / days);
        for (int k = 0; k < expenses_today && expenses_left > 0; ++k, --expenses_left) {
            // The draw 0 to 5 needs at least six entries in EXPENSE_CATEGORIES.
            expense.bind_all({dtext, SQLiteManager::EXPENSE_CATEGORIES[rng.uniform(0, 5)],
                              round2(rng.uniform(100, 500000) / 100.0), QString(), dtext + QStringLiteral(" 18:00:00")})
                .run();
            expense.reset();
        }
    }
    {
        // Replaces the opening stock written earlier, so that each product's stock equals the
        // balance of its last move.
        Statement st = c.prepare(QStringLiteral("UPDATE products SET stock = ? WHERE id = ?"));
        for (const ProductRow& p : products)
            st.bind_all({p.stock, p.id}).run(), st.reset();
    }
    c.commit();
    // Runs after the commit, when the tables are full, so the query planner's statistics describe
    // the finished data.
    if (o.analyze)
        c.exec(QStringLiteral("ANALYZE"));
    // Copies the write-ahead log into the database file and empties the log; this cannot be done
    // inside the write transaction.
    c.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    // Covers the whole build, including the catalogue, ANALYZE and the checkpoint.
    out.build_ms = timer.nsecsElapsed() / 1e6;
    return out;
}

// Creates the directory, then saves generated products and customers through a local
// SQLiteManager, which is destroyed on return. make_large_store depends on that before it opens
// the same file itself.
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
