// Figures of the record layer: reading 50,000 stored bills (3 lines each) with and without
// their lines, as the bill history and the printing path do, and the cost of one round2.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "base/money.h"
#include "common/bench_util.h"
#include "records/bill.h"

// The records are built once, before any timer starts, and both passes read the same list, so the
// gap between the two printed times is what the lines cost.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int BILLS = 50000;

    QList<QVariantMap> records;
    records.reserve(BILLS);
    for (int i = 0; i < BILLS; ++i) {
        QVariantList lines;
        for (int k = 0; k < 3; ++k)
            lines << QVariantMap{{"name", QStringLiteral("货品%1").arg(k)}, {"model", "M8"},
                                 {"unit", QStringLiteral("个")}, {"price", 12.5 + k},
                                 {"quantity", 3}, {"amount", 37.5}, {"weight", 0.2}, {"product_id", k + 1}};
        records << QVariantMap{{"id", i + 1}, {"number", QStringLiteral("KD20260101-%1").arg(i)},
                               {"bill_date", "2026-01-01"}, {"customer_name", QStringLiteral("客户")},
                               {"customer_phone", "13800000000"}, {"pay_method", QStringLiteral("微信")},
                               {"remark", ""}, {"created_at", "2026-01-01 10:00:00"},
                               {"total_amount", 115.5}, {"received", 0.0}, {"unpaid", 115.5},
                               {"status", QStringLiteral("未结清")}, {"items", lines}};
    }

    for (bool with_items : {false, true}) {
        QElapsedTimer t;
        t.start();
        // Adding up item_count() gives each parsed bill a use, and the total printed below shows
        // how many lines the pass really produced.
        qsizetype lines = 0;
        for (const QVariantMap& r : records)
            lines += Bill::from_record(r, with_items).item_count();
        bench::print_row(with_items ? "from_record 50,000 bills with lines" : "from_record 50,000 bills without lines",
                         bench::ms_since(t), "ms");
        bench::print_row("  lines built", double(lines), "");
    }

    QElapsedTimer t;
    t.start();
    double sum = 0;
    constexpr int N = 1000000;
    // The argument changes on every call, from 0.005 up to 1000.004 in steps of 0.001, so no
    // single value is timed over and over.
    for (int i = 0; i < N; ++i)
        sum += round2(i * 0.001 + 0.005);
    // Milliseconds times 1e6 are nanoseconds, divided by N calls: 25 ms in total prints as 25 ns
    // each, loop and addition included.
    bench::print_row("round2 of a double", bench::ms_since(t) * 1e6 / N, "ns each");
    // Returning a result that depends on sum keeps the compiler from dropping the timed loop as
    // unused work.
    return sum > 0 ? 0 : 1;
}
