// The trade records store on a large shop file (300,000 bills with 600,000 lines, 20,000
// customers, 100,000 products, purchases and expenses over five years): the queries behind the
// summary, receivables, bill and customer pages, and the speed of saving bills.
// Usage: bench_trade_store [folder [only]]: a folder holding a store built earlier is reused;
// `only` runs just the cases whose label contains it.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "services/shop/receivable_stats.h"

namespace {

constexpr int RUNS = 7;

// The profit ranking as a single aggregate query, kept beside the store's own for scale and to
// check that both give the same figures. %1..%4: key id, label, model, grouping columns.
const char* const REFERENCE_RANKING =
    "WITH lines AS ("
    " SELECT i.bill_id, %1 AS key_id, %2 AS label, %3 AS model, i.quantity AS q, i.amount AS a,"
    "  CASE WHEN p.cost_price IS NOT NULL THEN CAST(p.cost_price AS REAL)"
    "   ELSE COALESCE((SELECT CAST(n.cost_price AS REAL) FROM products n"
    "    WHERE n.name = i.name AND n.model = i.model LIMIT 1), 0) END AS uc"
    " FROM bill_items i LEFT JOIN products p ON p.id = i.product_id"
    " WHERE i.bill_date >= ? AND i.bill_date <= ? AND EXISTS (SELECT 1 FROM bills b WHERE b.id = i.bill_id)"
    "), grouped AS ("
    " SELECT key_id, label, model, SUM(q) AS qty, SUM(a) AS amount, SUM(q * uc) AS cost,"
    "  SUM(CASE WHEN uc > 0 THEN 0 ELSE a END) AS missing, COUNT(DISTINCT bill_id) AS bills"
    " FROM lines GROUP BY %4)"
    " SELECT key_id, label, model, qty, amount, cost, bills, SUM(amount) OVER () AS all_amount,"
    "  SUM(cost) OVER () AS all_cost, SUM(missing) OVER () AS all_missing, COUNT(*) OVER () AS all_groups"
    " FROM grouped ORDER BY amount DESC LIMIT ?";

QString g_only;   // when set, only the cases whose label contains it run

struct Timing {
    double median = 0;   // wall time
    double best = 0;
    double cpu = 0;      // median CPU time of this thread: steadier on a busy machine
};

double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Every call opens its own connection, so each run starts with an empty SQLite cache and finds
// the file in the operating system's cache, as a page reloading its figures does.
Timing measure(const std::function<void()>& f, int runs = RUNS)
{
    f();
    std::vector<double> ms, cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double c0 = thread_cpu_ms();
        t.start();
        f();
        ms.push_back(bench::ms_since(t));
        cpu.push_back(thread_cpu_ms() - c0);
    }
    return {bench::percentile(ms, 50), *std::min_element(ms.begin(), ms.end()), bench::percentile(cpu, 50)};
}

// Runs f (which returns the number of rows or groups it got) and prints its figures.
void timed(const QString& what, const std::function<qint64()>& f, int runs = RUNS)
{
    if (!g_only.isEmpty() && !what.contains(g_only))
        return;
    qint64 rows = 0;
    const Timing t = measure([&] { rows = f(); }, runs);
    const QString label = what + QStringLiteral(" [%1]").arg(rows);
    std::printf("%-62s %8.2f ms  (best %7.2f, cpu %7.2f)\n", label.toUtf8().constData(), t.median, t.best, t.cpu);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    if (argc > 2)
        g_only = QString::fromLocal8Bit(argv[2]);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path() + QStringLiteral("/store");
    qputenv("VNK_HOME", folder.toUtf8());
    set_resource_base_dir_for_tests(QCoreApplication::applicationDirPath() + "/../bin");
    // The figures are read as on the last day of the generated years.
    set_clock_for_tests(QDateTime(QDate(2025, 12, 31), QTime(17, 0)));

    const bool reuse = QFileInfo::exists(folder + QStringLiteral("/data/vnk.db"));
    if (!reuse) {
        const bench::LargeStore store = bench::make_large_store(folder);
        std::printf("built the store in %.1f s\n", store.build_ms / 1000.0);
    }
    QElapsedTimer open_timer;
    open_timer.start();
    SQLiteManager db(folder);
    std::printf("opened the store in %.1f ms; file %.1f MiB\n", bench::ms_since(open_timer),
                QFileInfo(db.db_file).size() / 1048576.0);
    std::printf("bills %lld, lines %lld, customers %lld, products %lld, purchases %lld, moves %lld, expenses %lld\n",
                db.count_rows("bills"), db.with_conn([](Connection& c) { return c.scalar("SELECT COUNT(*) FROM bill_items").toLongLong(); }),
                db.count_rows("customers"), db.count_rows("products"),
                db.with_conn([](Connection& c) { return c.scalar("SELECT COUNT(*) FROM purchases").toLongLong(); }),
                db.with_conn([](Connection& c) { return c.scalar("SELECT COUNT(*) FROM stock_moves").toLongLong(); }),
                db.with_conn([](Connection& c) { return c.scalar("SELECT COUNT(*) FROM expenses").toLongLong(); }));
    std::printf("each figure: the median of %d runs after one warm-up\n\n", RUNS);

    // Who and what the cases ask about, taken from the generated data.
    const auto pick = [&](const char* sql) {
        return db.with_conn([&](Connection& c) { return c.rows(QString::fromLatin1(sql)).value(0); });
    };
    const QVariantMap big = pick("SELECT customer_id AS id, customer_name AS name FROM bills WHERE customer_id IS NOT "
                                 "NULL GROUP BY customer_id ORDER BY COUNT(*) DESC LIMIT 1");
    const QVariantMap rare = pick("SELECT customer_id AS id, customer_name AS name FROM bills WHERE customer_id IS NOT "
                                  "NULL GROUP BY customer_id ORDER BY COUNT(*), customer_id LIMIT 1");
    const QVariantMap top = pick("SELECT name, model FROM bill_items WHERE product_id IS NOT NULL GROUP BY product_id "
                                 "ORDER BY COUNT(*) DESC LIMIT 1");
    const QString top_model = top.value("model").toString();
    const QList<QVariantMap> catalogue = db.with_conn([](Connection& c) {
        return c.rows("SELECT id, name, model FROM products ORDER BY id LIMIT 500");
    });

    // ---- profit ranking of one year (the summary page asks for 50 rows) ----
    // Beside it, the same ranking as one aggregate query (a join to products and an existence
    // check per line, grouped and sorted by the database), the way it was computed before. The
    // two run in turns, so that a busy machine slows both alike; the ratio is the steady figure.
    for (const char* by : {"customer", "product"}) {
        const QString label = QStringLiteral("profit ranking, one year, by %1 (target <= 80 ms)").arg(by);
        if (!g_only.isEmpty() && !label.contains(g_only))
            continue;
        const bool cust = QString::fromLatin1(by) == "customer";
        const QString ref_sql = QString::fromLatin1(REFERENCE_RANKING)
                                    .arg(cust ? "i.customer_id" : "i.product_id", cust ? "i.customer_name" : "i.name",
                                         cust ? "NULL" : "i.model", cust ? "key_id, label" : "key_id, label, model");
        qint64 groups = 0;
        std::vector<double> mine, ref;
        for (int i = 0; i <= RUNS; ++i) {
            QElapsedTimer t;
            t.start();
            groups = db.profit_ranking("2025-01-01", "2025-12-31", by, 50).value("count").toLongLong();
            const double a = bench::ms_since(t);
            t.restart();
            db.with_conn([&](Connection& c) { return c.rows(ref_sql, {"2025-01-01", "2025-12-31", 50}).size(); });
            const double b = bench::ms_since(t);
            if (i > 0) {   // the first round warms the file cache
                mine.push_back(a);
                ref.push_back(b);
            }
        }
        const double m = bench::percentile(mine, 50), r = bench::percentile(ref, 50);
        std::printf("%-62s %8.2f ms  (best %7.2f) [%lld groups]\n", label.toUtf8().constData(), m,
                    *std::min_element(mine.begin(), mine.end()), groups);
        std::printf("  %-60s %8.2f ms  (best %7.2f); ratio %.2f\n", "the same as one aggregate query", r,
                    *std::min_element(ref.begin(), ref.end()), m / r);
    }
    // Both forms must give the same figures.
    for (const char* by : {"customer", "product"}) {
        if (!g_only.isEmpty() && !QStringLiteral("ranking agrees").contains(g_only))
            break;
        const QVariantMap mine = db.profit_ranking("2025-01-01", "2025-12-31", by, 50);
        const bool cust = QString::fromLatin1(by) == "customer";
        const QList<QVariantMap> ref = db.with_conn([&](Connection& c) {
            return c.rows(QString::fromLatin1(REFERENCE_RANKING)
                              .arg(cust ? "i.customer_id" : "i.product_id", cust ? "i.customer_name" : "i.name",
                                   cust ? "NULL" : "i.model", cust ? "key_id, label" : "key_id, label, model"),
                          {"2025-01-01", "2025-12-31", 50});
        });
        QString diff;
        const QVariantList rows = mine.value("rows").toList();
        if (rows.size() != ref.size() || mine.value("count").toLongLong() != ref.value(0).value("all_groups").toLongLong())
            diff = "row count";
        for (int i = 0; diff.isEmpty() && i < rows.size(); ++i) {
            const QVariantMap a = rows[i].toMap();
            const QVariantMap& b = ref[i];
            if (std::fabs(a["amount"].toDouble() - b["amount"].toDouble()) > 0.006 ||
                std::fabs(a["cost"].toDouble() - b["cost"].toDouble()) > 0.006 ||
                a["bills"].toLongLong() != b["bills"].toLongLong())
                diff = QStringLiteral("row %1 (%2)").arg(i).arg(a["label"].toString());
        }
        if (diff.isEmpty() && (std::fabs(mine["total_amount"].toDouble() - ref.value(0)["all_amount"].toDouble()) > 0.006 ||
                               std::fabs(mine["total_cost"].toDouble() - ref.value(0)["all_cost"].toDouble()) > 0.006 ||
                               std::fabs(mine["missing_cost"].toDouble() - ref.value(0)["all_missing"].toDouble()) > 0.006))
            diff = "totals";
        std::printf("  ranking agrees with the one-query form, by %s: %s\n", by,
                    diff.isEmpty() ? "yes" : qPrintable("NO, " + diff));
    }
    timed("profit ranking, one month, by customer", [&] {
        return db.profit_ranking("2025-06-01", "2025-06-30", "customer", 50).value("count").toLongLong();
    });
    timed("profit ranking, five years, by product", [&] {
        return db.profit_ranking("2021-01-01", "2025-12-31", "product", 50).value("count").toLongLong();
    }, 3);

    // ---- receivables list with each filter ----
    std::printf("\n");
    const auto receivables = [&](const QString& what, const ReceivableFilter& f) {
        timed(QStringLiteral("receivables, %1").arg(what), [&] { return qint64(db.list_receivables(f).size()); });
    };
    receivables("no filter (the page)", {});
    receivables("company 2", {.company_id = 2});
    receivables("the biggest customer", {.customer_id = big.value("id").toLongLong()});
    receivables("province 浙江省", {.province = QStringLiteral("浙江省")});
    receivables("province 未分类", {.province = UNCLASSIFIED});
    receivables("city 杭州市", {.city = QStringLiteral("杭州市")});
    receivables("keyword 五金", {.keyword = QStringLiteral("五金")});
    receivables("at least 60 days old", {.min_days = 60});
    receivables("limit 100", {.limit = 100});

    // ---- the bill page: newest bills and their count ----
    std::printf("\n");
    timed("bill list, newest 200 without lines", [&] { return qint64(db.load_bills({}, {}, {}, 200, false).size()); });
    timed("bill count, all", [&] { return db.count_bills(); });
    timed("bill list, one month, 200 with lines",
          [&] { return qint64(db.load_bills("2025-11-01", "2025-11-30", {}, 200, true).size()); });
    timed("bill count, one month", [&] { return db.count_bills("2025-11-01", "2025-11-30"); });
    timed("bill list, keyword 客户0012, newest 200",
          [&] { return qint64(db.load_bills({}, {}, QStringLiteral("客户0012"), 200, false).size()); }, 3);
    timed("bill count, keyword 客户0012", [&] { return db.count_bills({}, {}, QStringLiteral("客户0012")); }, 3);
    timed(QStringLiteral("bill count, keyword %1 (a line's model)").arg(top_model),
          [&] { return db.count_bills({}, {}, top_model); }, 3);
    timed("bill figures, one month",
          [&] { return db.bill_summary("2025-12-01", "2025-12-31").value("count").toLongLong(); });
    timed("last price, the most sold product, a regular customer", [&] {
        return qint64(db.last_item_price(big.value("name").toString(), top.value("name").toString(), top_model)
                          .has_value());
    });

    // ---- a customer's statistics ----
    std::printf("\n");
    for (const auto& [who, what] : {std::pair{big, "the biggest customer"}, std::pair{rare, "a rare customer"}})
        timed(QStringLiteral("customer statistics, %1 (id and name)").arg(what), [&] {
            return db.customer_sales_stats(who.value("id").toLongLong(), who.value("name").toString())
                .value("count")
                .toLongLong();
        });

    // ---- purchases and expenses ----
    std::printf("\n");
    timed("purchase figures, one year",
          [&] { return db.purchase_summary("2025-01-01", "2025-12-31").value("count").toLongLong(); });
    timed("purchase figures, one month",
          [&] { return db.purchase_summary("2025-12-01", "2025-12-31").value("count").toLongLong(); });
    timed("expense figures, one year",
          [&] { return db.expense_summary("2025-01-01", "2025-12-31").value("count").toLongLong(); });
    timed("purchase list, whole history", [&] { return qint64(db.load_purchases().size()); }, 3);
    timed("purchased names (500)", [&] { return qint64(db.purchase_product_names().size()); }, 3);

    // ---- saving bills, each in its own transaction as the bill page saves them ----
    std::printf("\n");
    // Each save is the only connection to the file, so closing it checkpoints the log into the
    // file; the third run holds another connection open meanwhile, as a second reader would.
    for (const int mode : {0, 1, 2}) {
        const bool numbered_by_store = mode > 0;
        std::optional<Connection> held;
        if (mode == 2)
            held.emplace(Connection::open(db.db_file));
        const char* const labels[] = {"bill save, number proposed first", "bill save, numbered inside the save",
                                      "bill save, numbered inside, another connection open"};
        const char* label = labels[mode];
        if (!g_only.isEmpty() && !QString::fromUtf8(label).contains(g_only))
            continue;
        constexpr int SAVES = 300;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < SAVES; ++i) {
            const QVariantMap& goods = catalogue[i % catalogue.size()];
            Bill b({.bill_date = "2025-12-31",
                    .customer_name = i % 2 ? big.value("name").toString() : rare.value("name").toString(),
                    .items = {ContractItem{.name = goods.value("name").toString(),
                                           .model = goods.value("model").toString(),
                                           .unit = "个",
                                           .price = 2.5,
                                           .quantity = 4,
                                           .product_id = goods.value("id").toLongLong()},
                              ContractItem{.name = "手工配件", .unit = "个", .price = 3, .quantity = 1}}});
            if (!numbered_by_store)
                b.number = db.next_bill_number(b.bill_date);
            db.create_bill(b);
        }
        const double ms = bench::ms_since(t);
        std::printf("%-64s %9.1f bills/s (%.2f ms each)\n",
                    label,
                    SAVES / (ms / 1000.0), ms / SAVES);
    }
    // ---- deleting bills: the stock of each line goes back through the ledger ----
    if (g_only.isEmpty() || QStringLiteral("bill delete").contains(g_only)) {
        const QList<QVariantMap> newest = db.load_bills({}, {}, {}, 100, false);
        QElapsedTimer t;
        t.start();
        for (const QVariantMap& b : newest)
            db.delete_bill(b.value("id").toLongLong());
        const double ms = bench::ms_since(t);
        std::printf("%-62s %8.1f bills/s (%.2f ms each)\n", "bill delete, stock put back", newest.size() / (ms / 1000.0),
                    ms / newest.size());
    }
    std::printf("\npeak memory %.1f MiB\n", bench::peak_rss_mib());
    return 0;
}
