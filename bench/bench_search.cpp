// List search figures:
//  (a) building the search texts (plain text + pinyin forms) of 30,000 customers from cold;
//  (b) one keystroke's search over 100,000 products (hard terms over the plain prefixes, then
//      soft terms over the cached search texts), as p50 / p95 / max over typed queries;
//  (c) the memory of the cached search texts of 100,000 products.
// Records are generated deterministically: Chinese words, model codes and numbers.
// "bench_search texts" stops after (a); BENCH_DETAIL=1 prints the time of every keystroke.

#include "common/bench_util.h"
#include "common/record_gen.h"
#include "text/search.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The non-empty pinyin fields, the customer's contact read as a person's name.
QList<PinyinValue> non_empty(std::initializer_list<PinyinValue> fields)
{
    QList<PinyinValue> out;
    for (const PinyinValue& f : fields)
        if (!f.text.isEmpty())
            out << f;
    return out;
}

QString plain_of(const Customer& c)
{
    return plain_text({c.name, c.contact, c.phone, c.province, c.city, c.address, c.bank_name, c.bank_account,
                       c.tax_id});
}
SearchTextRef text_of(const Customer& c)
{
    return c.search_cache.get_or_build([&] {
        return build_search_text({c.name, c.contact, c.phone, c.province, c.city, c.address, c.bank_name,
                                  c.bank_account, c.tax_id},
                                 non_empty({{c.name}, {c.contact, PinyinReading::PersonName}}));
    });
}

QString plain_of(const Product& p) { return plain_text({p.name, p.model, p.unit, p.price}); }
SearchTextRef text_of(const Product& p)
{
    return p.search_cache.get_or_build(
        [&] { return build_search_text({p.name, p.model, p.unit, p.price}, non_empty({{p.name}, {p.model}})); });
}

// The records as the pages hold them: shared objects with their search text slot.
template <class R>
QList<std::shared_ptr<R>> shared(const QList<R>& records)
{
    QList<std::shared_ptr<R>> out;
    out.reserve(records.size());
    for (const R& r : records)
        out << std::make_shared<R>(r);
    return out;
}

QList<std::shared_ptr<Customer>> make_customers(int n) { return shared(bench::make_customers(n)); }
QList<std::shared_ptr<Product>> make_products(int n) { return shared(bench::make_products(n)); }

// Bytes the allocator has handed out and not taken back.
size_t heap_in_use()
{
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Builds every record's search text; gives the wall time in ms.
template <class Items>
double build_all(const Items& items)
{
    QElapsedTimer t;
    t.start();
    size_t sink = 0;
    for (const auto& it : items)
        sink += text_of(*it)->utf8().size();
    const double ms = bench::ms_since(t);
    if (sink == 0)
        std::printf("(no text)\n");
    return ms;
}

// One search request as the list page runs it: split, stage one, stage two.
template <class Items>
qsizetype search_once(const Items& items, const QString& query)
{
    const QStringList terms = split_terms(query.trimmed());
    if (terms.isEmpty())
        return items.size();
    const auto [hard, soft] = split_hard_soft(terms);
    const Items candidates = hard_candidates(items, hard, [](const auto& r) { return plain_of(r); });
    const auto result = soft_filter(candidates, soft, [](const auto& r) { return text_of(r); });
    return result ? result->size() : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    // (a) Search texts of 30,000 customers none of which is cached: first in a cold process
    // (the first use of the converter), then in a warm one.
    {
        const auto customers = make_customers(30000);
        const double cold = build_all(customers);
        bench::print_row("(a) search texts, 30,000 customers, cold process", cold, "ms");
        // Further record sets in a warm process (converter tables paged in, heap pages
        // mapped): the median of five runs, since the machine may be busy.
        std::vector<double> wall;
        for (int run = 0; run < 5; ++run)
            wall.push_back(build_all(make_customers(30000)));
        bench::print_row("(a) search texts, 30,000 customers, warm, median", bench::percentile(wall, 50), "ms");
        const auto again = make_customers(30000);
        build_all(again);
        const auto hits = search_once(again, QStringLiteral("kh00007"));
        bench::print_row("    check: \"kh00007\" finds customers", double(hits), "");
    }
    // "bench_search texts" stops here (for profiling the text building alone).
    if (app.arguments().value(1) == QLatin1String("texts"))
        return 0;

    // Stage one over records none of which is cached yet (before the warm-up has run).
    const auto products = make_products(100000);
    {
        QElapsedTimer t;
        t.start();
        search_once(products, QStringLiteral("不锈钢 20"));
        bench::print_row("(b) stage one, 100,000 products, nothing cached", bench::ms_since(t), "ms");
    }

    // (c) Memory of the cached texts: their exact bytes, and what the heap grew by (which adds
    // the allocator's own overhead per block).
    const size_t heap_before = heap_in_use();
    bench::print_row("    search texts, 100,000 products, cold", build_all(products), "ms");
    const size_t heap_after = heap_in_use();
    size_t bytes = 0, utf16 = 0;
    for (const auto& p : products) {
        const SearchTextRef t = p->search_cache.get();
        bytes += t->allocated_bytes();
        utf16 += size_t(t->text().size()) * 2;
    }
    bench::print_row("(c) cached search texts, 100,000 products", bytes / 1048576.0, "MiB");
    bench::print_row("(c) heap growth while building them", (heap_after - heap_before) / 1048576.0, "MiB");
    bench::print_row("    the same texts as UTF-16 characters alone", utf16 / 1048576.0, "MiB");

    // (b) Typing: every prefix of each query is one keystroke's search, all texts cached.
    const QStringList& queries = bench::product_queries();
    std::vector<double> times;
    qsizetype total_hits = 0;
    for (const QString& q : queries) {
        for (qsizetype k = 1; k <= q.size(); ++k) {
            QElapsedTimer t;
            t.start();
            total_hits += search_once(products, q.left(k));
            times.push_back(bench::ms_since(t));
            if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
                std::printf("      %8.2f ms  %s\n", times.back(), q.left(k).toUtf8().constData());
        }
    }
    bench::print_row("(b) keystroke search, 100,000 products, p50", bench::percentile(times, 50), "ms");
    bench::print_row("(b) keystroke search, 100,000 products, p95", bench::percentile(times, 95), "ms");
    bench::print_row("(b) keystroke search, 100,000 products, max", bench::percentile(times, 100), "ms");
    bench::print_row("    keystrokes measured", double(times.size()), "");
    bench::print_row("    records found over all keystrokes", double(total_hits), "");
    for (const QString& q : {QStringLiteral("tongqiufa dn25"), QStringLiteral("hf 304"), QStringLiteral("bxg")}) {
        std::printf("    \"%s\" finds %lld products\n", q.toUtf8().constData(),
                    static_cast<long long>(search_once(products, q)));
    }
    bench::print_row("    peak resident size", bench::peak_rss_mib(), "MiB");
    return 0;
}
