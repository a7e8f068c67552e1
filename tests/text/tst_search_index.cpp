// The search index against the plain scan it replaces: over a made-up table of mixed Chinese
// names, pinyin, codes, numbers, case and full-width text, every query finds exactly the records
// the two-stage scan finds.
#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "support/test_env.h"
#include "text/search.h"
#include "text/search_bytes.h"
#include "text/search_index.h"

namespace {

struct Rec {
    QString name;
    QString model;
    QString unit;
    QString price;
    SearchCache search_cache;
};
using RecPtr = std::shared_ptr<Rec>;
using Recs = QList<RecPtr>;

QString plain_of(const Rec& r) { return plain_text({r.name, r.model, r.unit, r.price}); }
SearchTextRef text_of(const Rec& r)
{
    return r.search_cache.get_or_build([&] {
        QList<PinyinValue> pinyin;
        for (const QString& v : {r.name, r.model})
            if (!v.isEmpty())
                pinyin.append({v});
        return build_search_text({r.name, r.model, r.unit, r.price}, pinyin);
    });
}

// Names, codes and the odd characters shop data holds: polyphones read by their word (长城,
// 银行, 重庆), full-width letters and digits, upper case, a dotted capital I, symbols, blanks.
const QStringList NAME_PARTS = {"长城", "宏发", "不锈钢", "铜球阀", "水管", "银行", "重庆", "五金行", "压力表",
                                "ＰＶＣ", "ＡＢ１２", "PPR", "Dn25", "M8×30", "4分", "1寸", "20米", "0.3", "（加厚）",
                                "İstanbul", "曾", "单", "·", "KG", "304", "5", "15", "2.5平方", "", " "};
const QStringList CODE_PARTS = {"MDL-", "hf", "XY", "", "Ｈ", "00123", "7", "12", "305.5", "-2", "ｋｇ"};
const QStringList UNITS = {"个", "米", "PCS", "", "套", "kg"};

Recs make_table(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    const auto pick = [&](const QStringList& l) { return l[int(rng() % unsigned(l.size()))]; };
    Recs out;
    for (int i = 0; i < n; ++i) {
        auto r = std::make_shared<Rec>();
        const int parts = 1 + int(rng() % 4);
        for (int k = 0; k < parts; ++k)
            r->name += pick(NAME_PARTS);
        const int code_parts = int(rng() % 3);
        for (int k = 0; k < code_parts; ++k)
            r->model += pick(CODE_PARTS);
        r->unit = pick(UNITS);
        r->price = rng() % 4 ? QString::number(int(rng() % 2000) / 100.0) : QString();
        out << r;
    }
    return out;
}

// The scan: both stages over every record, as the list pages search without an index.
QList<int> scan(const Recs& recs, const QStringList& terms)
{
    QList<int> positions;
    QList<const Rec*> rows;
    for (const RecPtr& r : recs)
        rows << r.get();
    const QList<const Rec*> found = search_objects(
        rows, terms, [](const Rec& r) { return text_of(r); }, [](const Rec& r) { return plain_of(r); });
    qsizetype at = 0;
    for (const Rec* r : found) {
        while (rows[at] != r)
            ++at;
        positions << int(at);
    }
    return positions;
}

QList<int> indexed(const SearchIndex& index, const QStringList& terms)
{
    const auto [hard, soft] = split_hard_soft(terms);
    const SearchIndex::Bits bits = index.match(hard, soft);
    QList<int> positions;
    for (size_t i = 0; i < index.size(); ++i)
        if (bits[i / 64] >> (i % 64) & 1)
            positions << int(i);
    return positions;
}

// Queries of every kind: each character that occurs (one-character queries), pieces cut out
// of the search texts (pinyin and initials included) at random places, and several such
// pieces joined by blanks or run together.
QStringList make_queries(const Recs& recs, unsigned seed)
{
    std::mt19937 rng(seed);
    QSet<QString> chars;
    QStringList out;
    for (const RecPtr& r : recs)
        for (const QChar c : text_of(*r)->text() + r->name + r->model)
            chars.insert(QString(c));
    for (const QString& c : chars)
        out << c << c.toUpper();
    const auto piece = [&] {
        const QString t = text_of(*recs[int(rng() % unsigned(recs.size()))])->text();
        if (t.isEmpty())
            return QString();
        const int at = int(rng() % unsigned(t.size()));
        return t.mid(at, 1 + int(rng() % 6));
    };
    for (int i = 0; i < 1500; ++i)
        out << piece();
    for (int i = 0; i < 800; ++i)
        out << piece() + QStringLiteral(" ") + piece() << piece() + piece() + QStringLiteral("，") + piece();
    out << "" << "  " << "，。" << "12." << "5" << "15米" << "20" << "1寸20米" << "dn25" << "ＰＶＣ" << "pvc"
        << "ab12" << "Ａｂ" << "kh" << "yinhang" << "chongqing" << "changcheng" << "wujinhang" << "zeng"
        << "istanbul" << "i̇stanbul" << "·" << "×" << "m8×30" << "0.3" << ".3" << "305.5" << "-2" << "mdl 00123";
    return out;
}

}  // namespace

class TestSearchIndex : public QObject {
    Q_OBJECT
private slots:
    void finds_what_the_scan_finds_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<unsigned>("seed");
        QTest::newRow("one record") << 1 << 7u;
        QTest::newRow("64 records, one word of bits") << 64 << 11u;
        QTest::newRow("3000 records") << 3000 << 23u;
    }
    void finds_what_the_scan_finds()
    {
        QFETCH(int, records);
        QFETCH(unsigned, seed);
        const Recs recs = make_table(records, seed);
        SearchIndex index;
        for (const RecPtr& r : recs) {
            const SearchTextRef t = text_of(*r);
            index.add(t->utf8(), t->plain_bytes());
        }
        index.finish();
        QCOMPARE(index.size(), size_t(records));
        int answered = 0, skipped = 0, matched_some = 0;
        for (const QString& q : make_queries(recs, seed + 1)) {
            const QStringList terms = split_terms(q);
            if (terms.isEmpty())
                continue;   // the pages show every record for these without searching
            if (!SearchIndex::answers(terms)) {
                ++skipped;
                continue;
            }
            const QList<int> want = scan(recs, terms);
            const QList<int> got = indexed(index, terms);
            if (got != want)
                QFAIL(qPrintable(QStringLiteral("query \"%1\": index %2 records, scan %3").arg(q).arg(got.size()).arg(want.size())));
            ++answered;
            matched_some += !want.isEmpty();
        }
        // The index answers nearly every query, and over a real table the queries are no
        // empty test.
        QVERIFY2(skipped * 100 < answered, qPrintable(QString::number(skipped)));
        if (records >= 64)
            QVERIFY(matched_some * 2 > answered);
    }

    // A token few records hold is listed by record, one that many hold is kept as a bit set;
    // either way a term finds exactly its records, and a hard term never those that hold it
    // only in the pinyin part. `held` records (of 200, every third from record 1) hold "ge" and
    // "个" in their plain part, every record holds "ge" in its pinyin part.
    void common_and_rare_tokens_find_the_same_data()
    {
        QTest::addColumn<int>("held");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("just below a bit set") << 8;
        QTest::newRow("just a bit set") << 9;
        QTest::newRow("most") << 66;
    }
    void common_and_rare_tokens_find_the_same()
    {
        QFETCH(int, held);
        constexpr int N = 200;
        SearchIndex index;
        QList<int> holders;
        for (int i = 0; i < N; ++i) {
            const bool holds = i % 3 == 1 && holders.size() < held;
            if (holds)
                holders << i;
            const std::string plain = holds ? "铜管 ge 个" : "铜管 x" + std::to_string(i);
            const std::string text = plain + " tongguan ge";
            index.add(text, plain.size());
        }
        index.finish();
        QList<int> all;
        for (int i = 0; i < N; ++i)
            all << i;
        const auto listed = [&](const QStringList& hard, const QStringList& soft) {
            const SearchIndex::Bits bits = index.match(hard, soft);
            QList<int> out;
            for (int i = 0; i < N; ++i)
                if (bits[size_t(i) / 64] >> (i % 64) & 1)
                    out << i;
            return out;
        };
        QCOMPARE(listed({"ge"}, {}), holders);
        QCOMPARE(listed({"个"}, {}), holders);
        QCOMPARE(listed({}, {"ge"}), all);
        QCOMPARE(listed({"个"}, {"ge"}), holders);
        QCOMPARE(listed({}, {"tongguan"}), all);
        QCOMPARE(listed({"铜管"}, {"g"}), all);
    }

    // Terms whose bytes are of mixed kinds (a case folding that brings ASCII into a Chinese
    // term) are left to the scan; the usual kinds are answered.
    void answers_the_usual_kinds_of_term_data()
    {
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<bool>("answered");
        QTest::newRow("letters") << QStringList{"bxg"} << true;
        QTest::newRow("number") << QStringList{"0.3", "12"} << true;
        QTest::newRow("chinese") << QStringList{"不锈钢", "×"} << true;
        QTest::newRow("folded capital I with dot") << split_terms(QStringLiteral("İ")) << false;
        QTest::newRow("blank inside") << QStringList{"a b"} << false;
    }
    void answers_the_usual_kinds_of_term()
    {
        QFETCH(QStringList, terms);
        QFETCH(bool, answered);
        QCOMPARE(SearchIndex::answers(terms), answered);
    }

    void an_empty_index_finds_nothing()
    {
        SearchIndex index;
        index.finish();
        QVERIFY(index.match({"钢"}, {"a"}).empty());
        QCOMPARE(index.size(), size_t(0));
    }

    // The count of token ends the index numbers its tokens by, eight bytes at a time: over bytes
    // of every value (UTF-8's high bytes among them, 0x8a being '\n' with its high bit set), at
    // every start and length around a word's width.
    void counts_a_byte_among_any_bytes()
    {
        std::mt19937 random(7);
        std::string bytes(200, '\0');
        for (char& b : bytes) {
            const int pick = int(random() % 6);
            b = pick == 0 ? '\n' : pick == 1 ? char(0x8a) : pick == 2 ? char(0xe9) : char(random() % 256);
        }
        for (const char byte : {'\n', char(0x8a), '\0', char(0xff)})
            for (size_t from = 0; from < 9; ++from)
                for (size_t len = 0; len < 40; ++len) {
                    const char* a = bytes.data() + from;
                    QCOMPARE(search_bytes::count(a, a + len, byte), size_t(std::count(a, a + len, byte)));
                }
        const std::string ends(1000, '\n');
        QCOMPARE(search_bytes::count(ends.data(), ends.data() + ends.size(), '\n'), ends.size());
    }
};

VNK_TEST_MAIN(TestSearchIndex)
#include "tst_search_index.moc"
