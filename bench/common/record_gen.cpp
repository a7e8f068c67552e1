/*
 * Builds made-up customers and products from word lists and a small number generator. Each maker
 * starts its own generator from a fixed seed and draws row after row, so a shorter list equals the
 * beginning of a longer one, and neither maker affects the other. Every draw moves the generator
 * on, so adding or removing one shifts the values that follow. The search texts are a fixed list
 * and draw nothing.
 */
#include "common/record_gen.h"

#include <QSet>
#include <cstdint>

namespace bench {
namespace {

// Small deterministic generator.
struct Rng {
    uint64_t s;
    uint32_t next()
    {
        // The state wraps at 64 bits. Its low bits repeat in short cycles, so only the top 31 are
        // returned: 0 to 2147483647.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(s >> 33);
    }
    // Uses one draw. The list must not be empty, as its size is the divisor.
    template <class L>
    const auto& pick(const L& list)
    {
        return list[qsizetype(next() % uint32_t(list.size()))];
    }
};

// CITIES and PROVINCES are read with the same index, so they must keep the same length and order:
// index 6 is 深圳 here and 广东省 there.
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
const QStringList GIVEN = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军",
                           "洋", "勇", "艳", "杰", "娟", "涛", "明", "超", "秀兰", "霞"};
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
    // Even sizes from 4 to 14 and lengths from 10 to 80 in tens: remainders 2 and 2 give M8×30.
    case 0: return QStringLiteral("M%1×%2").arg(4 + 2 * (r.next() % 6)).arg(10 * (1 + r.next() % 8));
    case 1: return QStringLiteral("DN%1").arg(QList<int>{15, 20, 25, 32, 40, 50}[r.next() % 6]);
    case 2: return r.pick(INCH) + QStringLiteral(" %1米").arg(QList<int>{2, 4, 6, 20, 50, 100}[r.next() % 6]);
    case 3:
        return QStringLiteral("%1平方 %2米")
            .arg(QList<QString>{"1.5", "2.5", "4", "6"}[r.next() % 4])
            .arg(QList<int>{50, 100}[r.next() % 2]);
    default:
        return QStringLiteral("%1mm(%2超厚）").arg(10 + r.next() % 90).arg(QList<QString>{"0.3", "0.5", "0.8", "1.2"}[r.next() % 4]);
    }
}

}  // namespace

QList<Customer> make_customers(int n)
{
    Rng r{12345};
    QList<Customer> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        Customer c;
        const int city = int(r.next() % uint32_t(CITIES.size()));
        c.name = CITIES[city] + r.pick(BRANDS) + r.pick(TRADES) + r.pick(SUFFIXES);
        // Replaced only after the picks above have drawn, so the numbered name leaves the rest of
        // the row as it was. Row 7 becomes 客户00007号公司.
        if (i % 7 == 0)
            c.name = QStringLiteral("客户%1号公司").arg(i, 5, 10, QLatin1Char('0'));
        c.contact = r.pick(SURNAMES) + r.pick(GIVEN);
        // The offset keeps the drawn part at ten digits, so every phone has eleven and starts with
        // 13.
        c.phone = QStringLiteral("1%1").arg(3000000000ULL + r.next() % 999999999ULL);
        c.province = PROVINCES[city];
        c.city = CITIES[city] + QStringLiteral("市");
        c.address = c.city + r.pick(ROADS) + QStringLiteral("%1号").arg(1 + r.next() % 300);
        // Rows 0, 3, 6 and so on get bank details; the others leave these fields as constructed
        // and take fewer draws.
        if (i % 3 == 0) {
            c.bank_name = r.pick(BANKS) + CITIES[city] + QStringLiteral("分行");
            c.bank_account = QStringLiteral("6222%1%2").arg(r.next() % 100000000).arg(r.next() % 10000000);
            c.tax_id = QStringLiteral("91500%1MA%2").arg(r.next() % 1000000).arg(r.next() % 100000);
        }
        out.append(std::move(c));
    }
    return out;
}

QList<Product> make_products(int n)
{
    Rng r{67890};
    QList<Product> out;
    out.reserve(n);
    QSet<QString> codes;   // a catalogue holds each merchant code once; the made-up codes repeat
    for (int i = 0; i < n; ++i) {
        Product p;
        p.name = r.pick(BRANDS) + r.pick(MATERIALS) + r.pick(ITEMS) + u' ' + spec_text(r);
        const QString code = QStringLiteral("%1-%2")
                                 .arg(QList<QString>{"HF", "XY", "HT", "JL", "MDL", "YG"}[r.next() % 6])
                                 .arg(r.next() % 100000, 5, 10, QLatin1Char('0'));
        p.model = code;
        // A repeated code takes the first free suffix, starting at 2: HF-00042, then HF-00042-2,
        // then HF-00042-3. No draw is used, so a clash does not disturb later values.
        for (int k = 2; codes.contains(p.model); ++k)
            p.model = code + QStringLiteral("-%1").arg(k);
        codes.insert(p.model);
        p.unit = r.pick(UNITS);
        // From 0 to 999.99, written without trailing zeros: 1250 becomes 12.5.
        p.price = QString::number((r.next() % 100000) / 100.0);
        p.id = i + 1;
        out.append(std::move(p));
    }
    return out;
}

const QStringList& product_queries()
{
    static const QStringList q = {
        "bxg",      "不锈钢 m8", "lsm8",        "hf 304", "tongqiufa dn25", "铜球阀 25",     "ppr 4分 20米",
        "shuiguan", "sg 1寸",    "mdl 00123",   "hongfa lxls", "304不锈钢 m10×40", "kg cz", "zhadai 100",
        "jianche",  "xyd",       "m8×30",       "qiufa",  "长城 pvc",       "yg 20",         "dianxian 2.5平方",
    };
    return q;
}

}  // namespace bench
