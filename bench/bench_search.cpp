// List search figures:
//  (a) building the search texts (plain text + pinyin forms) of 30,000 customers from cold;
//  (b) one keystroke's search over 100,000 products (hard terms over the plain prefixes, then
//      soft terms over the cached search texts), as p50 / p95 / max over typed queries;
//  (c) the memory of the cached search texts of 100,000 products.
// Records are generated deterministically: Chinese words, model codes and numbers.
// "bench_search texts" stops after (a); BENCH_DETAIL=1 prints the time of every keystroke.

#include "common/bench_util.h"
#include "utils/search.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Customer {
    QString name, contact, phone, province, city, address, bank_name, bank_account, tax_id;
    SearchCache search_cache;
};

struct Product {
    QString name, model, unit, price;
    SearchCache search_cache;
};

QStringList non_empty(std::initializer_list<const QString*> fields)
{
    QStringList out;
    for (const QString* f : fields)
        if (!f->isEmpty())
            out << *f;
    return out;
}

QString plain_of(const Customer& c)
{
    return plain_text({c.name, c.contact, c.phone, c.province, c.city, c.address, c.bank_name, c.bank_account,
                       c.tax_id});
}
const SearchText& text_of(const Customer& c)
{
    return c.search_cache.get_or_build([&] {
        return build_search_text({c.name, c.contact, c.phone, c.province, c.city, c.address, c.bank_name,
                                  c.bank_account, c.tax_id},
                                 non_empty({&c.name, &c.contact}));
    });
}

QString plain_of(const Product& p) { return plain_text({p.name, p.model, p.unit, p.price}); }
const SearchText& text_of(const Product& p)
{
    return p.search_cache.get_or_build(
        [&] { return build_search_text({p.name, p.model, p.unit, p.price}, non_empty({&p.name, &p.model})); });
}

// Small deterministic generator.
struct Rng {
    uint64_t s;
    uint32_t next()
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(s >> 33);
    }
    template <class L>
    const auto& pick(const L& list)
    {
        return list[qsizetype(next() % uint32_t(list.size()))];
    }
};

const QStringList CITIES = {"重庆", "长沙", "厦门", "成都", "杭州", "广州", "深圳", "武汉", "南京", "西安",
                            "郑州", "济南", "昆明", "南宁", "合肥", "福州", "贵阳", "兰州", "银川", "乌鲁木齐"};
const QStringList PROVINCES = {"重庆市", "湖南省", "福建省", "四川省", "浙江省", "广东省", "广东省", "湖北省", "江苏省",
                               "陕西省", "河南省", "山东省", "云南省", "广西壮族自治区", "安徽省", "福建省", "贵州省",
                               "甘肃省", "宁夏回族自治区", "新疆维吾尔自治区"};
const QStringList BRANDS = {"宏发", "鑫源", "恒通", "金利", "华泰", "永固", "长城", "盛达", "润丰", "银河",
                            "天行", "重联", "乐居", "合众", "东方", "顺发", "佳美", "利民", "博远", "新世纪"};
const QStringList TRADES = {"五金", "机电", "建材", "贸易", "电器", "水暖", "工具", "家居", "门窗", "管业"};
const QStringList SUFFIXES = {"有限公司", "商行", "经营部", "五金店", "批发部"};
const QStringList SURNAMES = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴", "徐", "孙", "朱", "马", "胡", "郭"};
const QStringList GIVEN = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛", "明", "超", "秀兰", "霞"};
const QStringList ROADS = {"人民路", "解放路", "中山路", "建设路", "长江路", "和平街", "五一路", "新华路"};
const QStringList BANKS = {"中国工商银行", "中国建设银行", "中国农业银行", "招商银行", "中国银行", "重庆银行"};

const QStringList MATERIALS = {"不锈钢", "镀锌", "黄铜", "铝合金", "PPR", "PVC", "碳钢", "尼龙", "304不锈钢", "球墨铸铁"};
const QStringList ITEMS = {"六角螺丝", "膨胀螺栓", "球阀", "弯头", "水管", "法兰", "垫片", "自攻钉", "合页", "拉手",
                           "铰链", "角码", "三通", "直接", "水龙头", "电线", "开关插座", "扎带", "卷尺", "钻头"};
const QStringList UNITS = {"个", "只", "套", "米", "卷", "盒", "包", "根"};
const QStringList INCH = {"4分", "6分", "1寸", "1.2寸", "1.5寸", "2寸"};

QString spec_text(Rng& r)
{
    switch (r.next() % 5) {
    case 0: return QStringLiteral("M%1×%2").arg(4 + 2 * (r.next() % 6)).arg(10 * (1 + r.next() % 8));
    case 1: return QStringLiteral("DN%1").arg(QList<int>{15, 20, 25, 32, 40, 50}[r.next() % 6]);
    case 2: return r.pick(INCH) + QStringLiteral(" %1米").arg(QList<int>{2, 4, 6, 20, 50, 100}[r.next() % 6]);
    case 3: return QStringLiteral("%1平方 %2米").arg(QList<QString>{"1.5", "2.5", "4", "6"}[r.next() % 4]).arg(QList<int>{50, 100}[r.next() % 2]);
    default: return QStringLiteral("%1mm(%2超厚）").arg(10 + r.next() % 90).arg(QList<QString>{"0.3", "0.5", "0.8", "1.2"}[r.next() % 4]);
    }
}

QList<std::shared_ptr<Customer>> make_customers(int n)
{
    Rng r{12345};
    QList<std::shared_ptr<Customer>> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        auto c = std::make_shared<Customer>();
        const int city = int(r.next() % uint32_t(CITIES.size()));
        c->name = CITIES[city] + r.pick(BRANDS) + r.pick(TRADES) + r.pick(SUFFIXES);
        if (i % 7 == 0)
            c->name = QStringLiteral("客户%1号公司").arg(i, 5, 10, QLatin1Char('0'));
        c->contact = r.pick(SURNAMES) + r.pick(GIVEN);
        c->phone = QStringLiteral("1%1").arg(3000000000ULL + r.next() % 999999999ULL);
        c->province = PROVINCES[city];
        c->city = CITIES[city] + QStringLiteral("市");
        c->address = c->city + r.pick(ROADS) + QStringLiteral("%1号").arg(1 + r.next() % 300);
        if (i % 3 == 0) {
            c->bank_name = r.pick(BANKS) + CITIES[city] + QStringLiteral("分行");
            c->bank_account = QStringLiteral("6222%1%2").arg(r.next() % 100000000).arg(r.next() % 10000000);
            c->tax_id = QStringLiteral("91500%1MA%2").arg(r.next() % 1000000).arg(r.next() % 100000);
        }
        out << c;
    }
    return out;
}

QList<std::shared_ptr<Product>> make_products(int n)
{
    Rng r{67890};
    QList<std::shared_ptr<Product>> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        auto p = std::make_shared<Product>();
        p->name = r.pick(BRANDS) + r.pick(MATERIALS) + r.pick(ITEMS) + u' ' + spec_text(r);
        p->model = QStringLiteral("%1-%2").arg(QList<QString>{"HF", "XY", "HT", "JL", "MDL", "YG"}[r.next() % 6])
                       .arg(r.next() % 100000, 5, 10, QLatin1Char('0'));
        p->unit = r.pick(UNITS);
        p->price = QString::number((r.next() % 100000) / 100.0);
        out << p;
    }
    return out;
}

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
        sink += text_of(*it).utf8().size();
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
    const auto result = soft_filter(candidates, soft, [](const auto& r) -> const SearchText& { return text_of(r); });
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
        const SearchText* t = p->search_cache.get();
        bytes += t->allocated_bytes();
        utf16 += size_t(t->text().size()) * 2;
    }
    bench::print_row("(c) cached search texts, 100,000 products", bytes / 1048576.0, "MiB");
    bench::print_row("(c) heap growth while building them", (heap_after - heap_before) / 1048576.0, "MiB");
    bench::print_row("    the same texts as UTF-16 characters alone", utf16 / 1048576.0, "MiB");

    // (b) Typing: every prefix of each query is one keystroke's search, all texts cached.
    const QStringList queries = {
        "bxg",        "不锈钢 m8",  "lsm8",      "hf 304",     "tongqiufa dn25", "铜球阀 25", "ppr 4分 20米",
        "shuiguan",   "sg 1寸",     "mdl 00123", "hongfa lxls", "304不锈钢 m10×40", "kg cz",   "zhadai 100",
        "jianche",    "xyd",        "m8×30",     "qiufa",      "长城 pvc",       "yg 20",    "dianxian 2.5平方",
    };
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
