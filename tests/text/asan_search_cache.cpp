// Records reassigned on the GUI thread while a search thread reads their cached search texts.
//
// A list page hands its records to a search thread and may replace a record's contents
// meanwhile (copy or move assignment), which lets go of the record's cached text. The text must
// stay alive while the search thread reads it. This program is built with AddressSanitizer
// (see search_cache_asan.cmake), which stops at the first read of freed memory; the same reads
// without the sanitizer would mostly go unnoticed.

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "records/party.h"
#include "records/product.h"
#include "text/search.h"

namespace {

// The search texts as the customer and product pages build them.
SearchTextRef text_of(const Customer& c)
{
    return c.search_cache.get_or_build([&] {
        return build_search_text({c.name, c.contact, c.phone, c.province, c.city, c.address, c.bank_name,
                                  c.bank_account, c.tax_id},
                                 {{c.name}, {c.contact, PinyinReading::PersonName}});
    });
}

SearchTextRef text_of(const Product& p)
{
    return p.search_cache.get_or_build(
        [&] { return build_search_text({p.name, p.model, p.unit, p.price}, {{p.name}, {p.model}}); });
}

// Long names make long texts, so a reader spends a while inside each one.
QString long_name(int i, const QString& trade)
{
    QString name = QStringLiteral("%1%2号").arg(trade).arg(i, 5, 10, QLatin1Char('0'));
    for (int k = 0; k < 12; ++k)
        name += QStringLiteral("不锈钢六角螺丝膨胀管件");
    return name;
}

// Every second record matches "hfwj" (宏发五金 by its initials); the rest do not, and are
// scanned to their end.
QList<std::shared_ptr<Customer>> customers(int n)
{
    QList<std::shared_ptr<Customer>> out;
    for (int i = 0; i < n; ++i)
        out << std::make_shared<Customer>(Customer{.name = long_name(i, i % 2 ? QStringLiteral("长沙银行") : QStringLiteral("宏发五金")),
                                                   .contact = QStringLiteral("曾经理"),
                                                   .phone = QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0'))});
    return out;
}

QList<std::shared_ptr<Product>> products(int n)
{
    QList<std::shared_ptr<Product>> out;
    for (int i = 0; i < n; ++i) {
        auto p = std::make_shared<Product>();
        p->name = long_name(i, i % 2 ? QStringLiteral("电器行") : QStringLiteral("宏发五金"));
        p->model = QStringLiteral("HF-%1").arg(i);
        out << p;
    }
    return out;
}

// Searches `records` on a thread of its own, round after round, while this thread reassigns
// every record again and again (copies of the same contents, so every round finds the same
// records) and rebuilds the texts it dropped, as a warm-up would.
template <class R>
void search_while_reassigning(const QList<std::shared_ptr<R>>& records, int rounds)
{
    for (const auto& r : records)
        text_of(*r);
    const QStringList soft = {QStringLiteral("hfwj")};
    const qsizetype expected = records.size() / 2;

    std::atomic<bool> stop{false};
    std::atomic<int> searches{0};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const auto found = soft_filter(records, soft, [](const R& r) { return text_of(r); },
                                           [&] { return stop.load(); });
            if (!found)
                break;
            if (found->size() != expected)
                ++wrong;
            ++searches;
        }
    });

    std::vector<R> copies;
    for (const auto& r : records)
        copies.push_back(*r);   // the same contents, without a cached text
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < records.size(); ++i) {
            if ((i + round) % 2) {
                *records[i] = copies[size_t(i)];   // copy assignment drops the record's text
            } else {
                R fresh = copies[size_t(i)];
                *records[i] = std::move(fresh);    // so does move assignment from a fresh copy
            }
            text_of(*records[i]);
        }
    }
    // Let the reader finish at least one search over the reassigned records.
    const int seen = searches.load();
    while (searches.load() < seen + 1)
        std::this_thread::yield();
    stop = true;
    reader.join();

    QVERIFY(searches.load() > 0);
    QCOMPARE(wrong.load(), 0);
    for (const auto& r : records)
        QVERIFY(search_cache_of(*r).has_text());
}

}  // namespace

class TestSearchCacheAsan : public QObject {
    Q_OBJECT
private slots:
    void customers_reassigned_during_a_threaded_search() { search_while_reassigning(customers(400), 300); }
    void products_reassigned_during_a_threaded_search() { search_while_reassigning(products(400), 300); }
};

QTEST_GUILESS_MAIN(TestSearchCacheAsan)
#include "asan_search_cache.moc"
