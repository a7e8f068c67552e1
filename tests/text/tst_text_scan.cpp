// Many texts in one buffer: finding a piece of text (at every offset around the blocks the search
// reads at once, at the very end, in Chinese), and texts put in or taken out in the middle,
// against the plain search of the standard library.
#include <QtTest>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_env.h"
#include "text/text_scan.h"

namespace {

// Where `needle` first stands in `hay`, by the standard library; -1 when nowhere.
int reference_at(std::string_view hay, std::string_view needle)
{
    const size_t at = hay.find(needle);
    return at == std::string_view::npos ? -1 : int(at);
}

int found_at(const std::string& hay, const std::string& needle)
{
    const char* hit = TextScan::find(hay.data(), hay.size(), needle);
    return hit ? int(hit - hay.data()) : -1;
}

// The texts holding `needle`, looked at one by one.
std::vector<size_t> holding_one_by_one(const std::vector<std::string>& texts, const std::string& needle)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].find(needle) != std::string::npos)
            out.push_back(i);
    return out;
}

void expect_same(const TextScan& scan, const std::vector<std::string>& texts)
{
    QCOMPARE(scan.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        QCOMPARE(std::string(scan.text(i)), texts[i]);
    for (const std::string needle : {"a", "ab", "bc", "水管", "-1", "xyz"})
        QCOMPARE(scan.holding(needle, 0, scan.size()), holding_one_by_one(texts, needle));
}

}  // namespace

class TestTextScan : public QObject {
    Q_OBJECT

private slots:
    void find_data()
    {
        QTest::addColumn<QString>("hay");
        QTest::addColumn<QString>("needle");
        const QString sixteen = QStringLiteral("0123456789abcdef");
        QTest::newRow("at the start") << sixteen + sixteen << "01";
        QTest::newRow("across the first block's end") << sixteen + QStringLiteral("xyz") << "efx";
        QTest::newRow("starting at the second block") << sixteen + QStringLiteral("xyz") + sixteen << "xyz";
        QTest::newRow("last bytes of a long text") << sixteen + sixteen + QStringLiteral("kd") << "kd";
        QTest::newRow("in the tail shorter than a block") << QStringLiteral("abc") << "bc";
        QTest::newRow("first and last byte match, middle not") << QStringLiteral("axxb_axyb_axzb") + sixteen << "axzb";
        QTest::newRow("runs of the first byte") << QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab") << "aab";
        QTest::newRow("needle as long as the text") << sixteen << sixteen;
        QTest::newRow("needle longer than the text") << QStringLiteral("abc") << "abcd";
        QTest::newRow("one byte") << sixteen + sixteen << "f";
        QTest::newRow("nowhere") << sixteen + sixteen + sixteen << "zhang";
        QTest::newRow("chinese across blocks") << QStringLiteral("东方304不锈钢三通 1.5寸 20米?乌鲁木齐重联贸易五金店") << "五金";
        QTest::newRow("end byte between texts") << QStringLiteral("abc?def") << "cd";
    }

    void find()
    {
        QFETCH(QString, hay);
        QFETCH(QString, needle);
        // "?" stands for the byte that ends each text in the buffer.
        std::string h = hay.toStdString();
        for (char& c : h)
            if (c == '?')
                c = '\xff';
        const std::string n = needle.toStdString();
        QCOMPARE(found_at(h, n), reference_at(h, n));
        // The same at every start offset, so each place falls at every position of a block.
        for (size_t skip = 1; skip < h.size(); ++skip) {
            const std::string rest = h.substr(skip);
            QCOMPARE(found_at(rest, n), reference_at(rest, n));
        }
    }

    // Made-up buffers of a few letters, so pieces are found often and in every position.
    void find_matches_library_search()
    {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> letter(0, 3);
        for (int round = 0; round < 2000; ++round) {
            std::string hay(size_t(rng() % 80), 'a');
            for (char& c : hay)
                c = char('a' + letter(rng));
            std::string needle(size_t(1 + rng() % 6), 'a');
            for (char& c : needle)
                c = char('a' + letter(rng));
            QCOMPARE(found_at(hay, needle), reference_at(hay, needle));
        }
    }

    void insert_and_erase()
    {
        std::vector<std::string> texts{"ab-1", "水管 sg-20", "bcd", "xabc", "合页"};
        TextScan scan;
        for (const std::string& t : texts)
            scan.append(t);
        expect_same(scan, texts);
        // At the front, in the middle, at the end, and past the end (appended).
        const std::vector<std::pair<size_t, std::string>> puts{{0, "abab"}, {3, "水管-1"}, {7, "zbc"}, {99, "last ab"}};
        for (const auto& [at, text] : puts) {
            scan.insert(at, text);
            texts.insert(texts.begin() + std::ptrdiff_t(std::min(at, texts.size())), text);
            expect_same(scan, texts);
        }
        for (const size_t at : {size_t(0), size_t(4), texts.size() - 1, size_t(99)}) {
            scan.erase(at);
            if (at < texts.size())
                texts.erase(texts.begin() + std::ptrdiff_t(at));
            expect_same(scan, texts);
        }
        // Into an empty scan.
        TextScan fresh;
        fresh.insert(0, "ab");
        expect_same(fresh, {"ab"});
        fresh.erase(0);
        expect_same(fresh, {});
    }

    // Many texts, as a shop's bills or orders: a needle few of them hold (a letter, a digit, a
    // code) is looked for in the texts whose marks hold its bytes, a common or Chinese one in
    // all of them; both find what a look at each text finds, over every part of the texts, and
    // after texts were put in and taken out.
    void many_texts()
    {
        std::mt19937 rng(11);
        const std::vector<std::string> words{"水管", "合页", "kd2026", "dn20", "ppr", "sg-20", "m8×80", "五金", "zhang", "q7"};
        std::vector<std::string> texts;
        TextScan scan;
        for (int i = 0; i < 20000; ++i) {
            std::string t = "kd2026" + std::to_string(100000 + i);
            const int n = int(rng() % 4);
            for (int w = 0; w < n; ++w) {
                // The rare words in about one text of a hundred.
                const size_t k = rng() % 100 < 2 ? 8 + rng() % 2 : rng() % 8;
                t += " " + words[k];
            }
            texts.push_back(t);
            scan.append(t);
        }
        const auto agrees = [&] {
            for (const std::string needle : {"z", "zh", "zhang", "q", "q7", "7", "20", "kd", "水管", "五金", "×8", "Z", "-"})
                for (const auto& [first, last] : {std::pair<size_t, size_t>{0, texts.size()}, {3000, 17000}, {0, 4096}}) {
                    std::vector<size_t> expected;
                    for (size_t i = first; i < last; ++i)
                        if (texts[i].find(needle) != std::string::npos)
                            expected.push_back(i);
                    QCOMPARE(scan.holding(needle, first, last), expected);
                }
            // What a needle adds to texts found already (none, every third one, all of them).
            for (const size_t every : {size_t(0), size_t(3), size_t(1)}) {
                std::vector<uint32_t> besides;
                for (size_t i = 0; every && i < texts.size(); i += every)
                    besides.push_back(uint32_t(i));
                for (const std::string needle : {"z", "q7", "7", "水管", "-"}) {
                    std::vector<size_t> expected, added;
                    for (size_t i = 0; i < texts.size(); ++i)
                        if (texts[i].find(needle) != std::string::npos && !(every && i % every == 0))
                            expected.push_back(i);
                    scan.for_each_holding_besides(needle, besides, [&](size_t i) { added.push_back(i); });
                    QCOMPARE(added, expected);
                }
            }
        };
        agrees();
        if (QTest::currentTestFailed())
            return;
        for (size_t k = 0; k < 50; ++k) {
            const size_t at = rng() % texts.size();
            if (k % 2) {
                scan.erase(at);
                texts.erase(texts.begin() + std::ptrdiff_t(at));
            } else {
                const std::string t = "new q7 zhang " + std::to_string(k);
                scan.insert(at, t);
                texts.insert(texts.begin() + std::ptrdiff_t(at), t);
            }
        }
        agrees();
    }
};

VNK_TEST_MAIN(TestTextScan)
#include "tst_text_scan.moc"
