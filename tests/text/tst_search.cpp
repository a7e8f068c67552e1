/*
 * Exercises text search from the typed query to the list of records found. A query is split into
 * terms; hard terms such as numbers and Chinese are looked up in a record's plain text, while soft
 * terms in ASCII letters may also match the pinyin written after it. Each record caches that
 * combined text, and the helpers at the top imitate a list page by building it on first use. The
 * order of calls matters in the cache tests: the same search is run on fresh records and then on
 * the records it has already touched, and both must agree. Later tests cover stopping early,
 * ownership of the cached text and threads filling one cache together.
 */
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <memory>
#include <numeric>
#include <vector>

#include "support/test_env.h"
#include "text/search.h"
#include "text/text_util.h"

namespace {

// A record as the list pages hold them: two searchable fields (both also pinyin fields) and
// the cache slot.
struct Rec {
    QString name;
    QString model;
    // Starts empty and is filled on first use. It describes name and model as they were at that
    // moment.
    SearchCache search_cache;
};
using RecPtr = std::shared_ptr<Rec>;
using Recs = QList<RecPtr>;

// An empty model still leaves its separator, so 银行 gives the name plus one blank. This is why the
// texts expected in the ownership tests have two blanks before the pinyin.
QString plain_of(const Rec& r) { return plain_text({r.name, r.model}); }

// Only the text of each PinyinValue is given; its other settings keep their defaults.
QList<PinyinValue> values_of(const QStringList& texts)
{
    QList<PinyinValue> v;
    for (const QString& t : texts)
        v.append({t});
    return v;
}

// Leaves empty fields out, unlike plain_of, which keeps their place.
QList<PinyinValue> pinyin_values_of(const Rec& r)
{
    QStringList v;
    for (const QString& f : {r.name, r.model})
        if (!f.isEmpty())
            v << f;
    return values_of(v);
}

// The lambda runs only when the slot is empty. It works on a const record, since searching fills
// the cache without changing the record's data. The plain text comes from the same plain_of that
// the tests hand to the first stage, so both stages see the same text.
SearchTextRef text_of(const Rec& r)
{
    return r.search_cache.get_or_build([&] { return make_search_text(plain_of(r), pinyin_values_of(r)); });
}

// Creates new records with empty caches on each call, which is how the tests get a cold start. The
// records are shared pointers, so a test can look into a record's cache after a search has
// returned it.
Recs make_recs(const QStringList& names)
{
    Recs out;
    for (const QString& n : names)
        out << std::make_shared<Rec>(Rec{n, QString(), {}});
    return out;
}

// Keeps the order of the records, so comparing names also checks that a search does not reorder
// its results.
QStringList names_of(const Recs& recs)
{
    QStringList out;
    for (const RecPtr& r : recs)
        out << r->name;
    return out;
}

// Tests refer to these entries by index, so new ones belong at the end. Several are near misses on
// purpose: 15米 beside 115米, and 00001 beside 00011.
const QStringList CATALOGUE = {
    QStringLiteral("1寸304外径25mm(0.3超厚）20米"),
    QStringLiteral("4分20米水管"),
    QStringLiteral("1寸水管120米"),
    QStringLiteral("15米卷尺"),
    QStringLiteral("115米卷尺"),
    QStringLiteral("客户00001号公司"),
    QStringLiteral("客户00011号公司"),
    QStringLiteral("重庆五金机电"),
    QStringLiteral("厦门宏发贸易"),
    QStringLiteral("长沙银行"),
    QStringLiteral("MDL-00123 不锈钢螺丝 M8"),
    QStringLiteral("规格 0.5 垫片"),
};

}  // namespace

class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void split_terms_data()
    {
        // A term ends where the kind of character changes between ASCII letters, numbers and other
        // text. Blanks and punctuation end a term without forming one.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("terms");
        QTest::newRow("kinds change") << "1寸20米" << QStringList{"1", "寸", "20", "米"};
        // A dot belongs to a number only between digits, and only once: 12. loses it, 0.3 keeps
        // it, and 1.2.3 becomes 1.2 and 3.
        QTest::newRow("trailing dot") << "12." << QStringList{"12"};
        QTest::newRow("decimal") << "0.3" << QStringList{"0.3"};
        QTest::newRow("two dots") << "1.2.3" << QStringList{"1.2", "3"};
        // The hyphen separates, and the digits keep their leading zeros: a number term is text to
        // be found, not a value.
        QTest::newRow("code with hyphen") << "MDL-00123" << QStringList{"mdl", "00123"};
        QTest::newRow("punctuation only") << "  ，。！" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("chinese then letters") << "宏发hongfa" << QStringList{"宏发", "hongfa"};
        // Full-width forms pasted from spreadsheets read as ASCII: letters and digits make
        // letter runs and numbers, punctuation separates.
        QTest::newRow("full-width letters and digits folded")
            << QStringLiteral("ＭＤＬ８") << QStringList{"mdl", "8"};
        QTest::newRow("full-width digits make a number")
            << QStringLiteral("１２３．５米") << QStringList{"123.5", "米"};
        QTest::newRow("full-width comma separates")
            << QStringLiteral("ＡＢ，ｃ") << QStringList{"ab", "c"};
        // Not every wide or blank-looking character is folded or separates. The yen sign and the
        // no-break space stay as terms of their own, so a record must contain them to be found.
        QTest::newRow("full-width yen sign is text") << QStringLiteral("\uFFE5１００")
                                                     << QStringList{QStringLiteral("\uFFE5"), "100"};
        QTest::newRow("no-break space is text")
            << QStringLiteral("a\u00a0b") << QStringList{"a", QStringLiteral("\u00a0"), "b"};
        QTest::newRow("ideographic space separates")
            << QStringLiteral("银行\u3000长沙") << QStringList{"银行", "长沙"};
        // U+20000 takes two UTF-16 units. It has to come out as one whole term, not as two halves.
        QTest::newRow("beyond the basic plane")
            << QStringLiteral("X\U00020000y") << QStringList{"x", QStringLiteral("\U00020000"), "y"};
        QTest::newRow("size text with symbol") << "3.5MM×20" << QStringList{"3.5", "mm", "×", "20"};
        // Lower-cased, but not an ASCII letter, so ü is text and the word falls into two terms.
        QTest::newRow("accented letter is text") << "Ünal" << QStringList{"ü", "nal"};
        QTest::newRow("brackets and slash") << "(M8)/20" << QStringList{"m", "8", "20"};
    }
    void split_terms()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, terms);
        // The leading :: is needed here and in the slots below: the test slot has the same name
        // and would otherwise hide the free function.
        QCOMPARE(::split_terms(query), terms);
    }

    void split_hard_soft_data()
    {
        // Numbers and non-ASCII text are hard: pinyin conversion copies or replaces them, so the
        // plain text is enough to find them. ASCII letters are soft, since they may be a reading
        // or initials.
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QStringList>("hard");
        QTest::addColumn<QStringList>("soft");
        QTest::newRow("mixed") << QStringList{"宏发", "hongfa", "20", "0.3", "m"} << QStringList{"宏发", "20", "0.3"}
                               << QStringList{"hongfa", "m"};
        QTest::newRow("other non-ASCII is hard") << QStringList{QStringLiteral("äb")} << QStringList{QStringLiteral("äb")}
                                                 << QStringList{};
        // No digit and no character outside ASCII, so nothing makes this term hard.
        QTest::newRow("dots only is soft") << QStringList{"."} << QStringList{} << QStringList{"."};
        QTest::newRow("empty") << QStringList{} << QStringList{} << QStringList{};
    }
    void split_hard_soft()
    {
        QFETCH(QStringList, terms);
        QFETCH(QStringList, hard);
        QFETCH(QStringList, soft);
        const auto [h, s] = ::split_hard_soft(terms);
        QCOMPARE(h, hard);
        QCOMPARE(s, soft);
        // needs_pinyin has to be true exactly when there is a soft term; otherwise a search would
        // skip the pinyin stage or run it for nothing.
        QCOMPARE(needs_pinyin(terms), !soft.isEmpty());
    }

    void matches_data()
    {
        // All terms must be found, in any order. A number of one or two digits must also stand
        // alone, with no digit or decimal dot joined to it, while 304 is found inside 1304. The
        // end column limits the search to the first characters of the haystack.
        QTest::addColumn<QString>("haystack");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("end");   // -1: whole haystack
        QTest::addColumn<bool>("found");
        const QString pipe = QStringLiteral("1寸304外径25mm(0.3超厚）20米");
        QTest::newRow("terms in any order") << pipe << "1寸20米" << -1 << true;
        QTest::newRow("other fitting") << pipe << "4分20米" << -1 << false;
        QTest::newRow("15 not in 115") << "115米" << "15米" << -1 << false;
        QTest::newRow("5 alone before unit") << "5米" << "5" << -1 << true;
        QTest::newRow("5 after letter") << "a5" << "5" << -1 << true;
        QTest::newRow("5 not in 15") << "15" << "5" << -1 << false;
        QTest::newRow("5 not in 0.5") << "0.5" << "5" << -1 << false;
        QTest::newRow("5 not in 5.0") << "5.0" << "5" << -1 << false;
        QTest::newRow("20 not in 120") << "120" << "20" << -1 << false;
        QTest::newRow("20 not in 20.5") << "20.5" << "20" << -1 << false;
        QTest::newRow("20 not in 2020") << "2020" << "20" << -1 << false;
        // The first two occurrences of 20 lie inside 2020 and fail. The scan must go on after them
        // to reach the one that stands alone.
        QTest::newRow("20 alone after longer") << "2020 长 20米" << "20" << -1 << true;
        // 11 occurs at 0 and at 1, and each time another 1 touches it, so neither counts.
        QTest::newRow("overlapping occurrences") << "111" << "11" << -1 << false;
        QTest::newRow("three digits are substrings") << "1304" << "304" << -1 << true;
        QTest::newRow("decimal term") << pipe << "0.3" << -1 << true;
        QTest::newRow("upper-case query") << "mdl00123" << "MDL" << -1 << true;
        QTest::newRow("full-width query finds ASCII") << "m8" << QStringLiteral("Ｍ８") << -1 << true;
        QTest::newRow("full-width short number stands alone") << "m18" << QStringLiteral("Ｍ８") << -1 << false;
        QTest::newRow("yen sign missing") << "价格100" << QStringLiteral("\uFFE5100") << -1 << false;
        QTest::newRow("no-break space missing") << "a b" << QStringLiteral("a\u00a0b") << -1 << false;
        QTest::newRow("chinese word contiguous") << "外 径" << "外径" << -1 << false;
        // With no terms nothing can fail, so an empty query matches every text.
        QTest::newRow("no terms") << "abc" << "" << -1 << true;
        QTest::newRow("term beyond end") << "abc xyz" << "xyz" << 3 << false;
        QTest::newRow("term inside end") << "abc xyz" << "abc" << 3 << true;
        // The query splits into c and x. c at index 2 lies within the first four characters, but x
        // at index 4 is already outside, and one missing term is enough to fail.
        QTest::newRow("term crossing end") << "abc xyz" << "c x" << 4 << false;
        // A short number at the end of the plain prefix: the character after is the blank.
        QTest::newRow("number at end of prefix") << "x 20 hao20" << "20" << 4 << true;
        // The neighbour after the limit still counts.
        QTest::newRow("neighbour beyond limit") << "x 205 y" << "20" << 4 << false;
        // The two rare characters are indexes 0 and 1, the blank is 2 and the 5 is 3, so a limit
        // of 4 includes it. Counted in UTF-16 units the 5 would be at index 5 and wrongly left
        // out.
        QTest::newRow("end counts code points")
            << QStringLiteral("\U00020000\U00020000 5 x") << "5" << 4 << true;
        // The scan keys on the needle's least common byte; occurrences at either edge, and
        // near-misses around that byte, must still be judged right.
        QTest::newRow("chinese at start") << "外径25" << "外径" << -1 << true;
        QTest::newRow("chinese at end") << "25外径" << "外径" << -1 << true;
        QTest::newRow("chinese shares lead bytes") << "外侧径向" << "外径" << -1 << false;
        QTest::newRow("rare byte first in haystack") << "bab" << "ab" << -1 << true;
        QTest::newRow("rare byte without its neighbour") << "ba" << "ab" << -1 << false;
        QTest::newRow("needle longer than haystack") << "ab" << "abq" << -1 << false;
        // a at index 1 is inside the limit of 2, b at index 2 is not. A match has to end within
        // the limit, not just begin there.
        QTest::newRow("rare byte inside end, match beyond") << "xab" << "ab" << 2 << false;
        // The counterpart of the row above with the same haystack: the 5 is at index 3, so a limit
        // of 3 leaves it out.
        QTest::newRow("end counts code points, before")
            << QStringLiteral("\U00020000\U00020000 5 x") << "5" << 3 << false;
    }
    void matches()
    {
        QFETCH(QString, haystack);
        QFETCH(QString, query);
        QFETCH(int, end);
        QFETCH(bool, found);
        const QStringList terms = ::split_terms(query);
        // A table column cannot leave its value out, so -1 stands for no limit and is turned into
        // nullopt here.
        QCOMPARE(::matches(haystack, terms, end < 0 ? std::nullopt : std::optional<qsizetype>(end)), found);
    }

    void contains_number()
    {
        // The 20 inside 120 has a digit before it and fails; the one at 4 and 5 ends exactly at
        // the limit of 6 and counts.
        QVERIFY(::contains_number("120 20", "20", 6));
        QVERIFY(!::contains_number("120 20", "20", 5));   // the standalone one ends beyond the limit
        // The first 20 follows a 1 and the second follows a dot, so both belong to a longer
        // number.
        QVERIFY(!::contains_number("120.20", "20", 6));
        QVERIFY(::contains_number("20", "20", 2));
        // The limit may be larger than the text; an empty text simply holds no number.
        QVERIFY(!::contains_number("", "20", 5));
    }

    void pinyin_forms_data()
    {
        // The result holds two forms with a blank between them: the full syllables, then the first
        // letter of each. Characters without a reading, digits and letters are copied into both,
        // so 客户00001号 can be found by kh00001 as well as by kehu00001.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("forms");
        QTest::newRow("digits stay whole") << "客户00001号公司" << "kehu00001haogongsi kh00001hgs";
        QTest::newRow("chongqing") << "重庆五金" << "chongqingwujin cqwj";
        QTest::newRow("bank") << "银行" << "yinhang yh";
        QTest::newRow("changsha") << "长沙" << "changsha cs";
        QTest::newRow("xiamen") << "厦门" << "xiamen xm";
        // Case is kept at this point; make_search_text lowers it later.
        QTest::newRow("model code kept with case") << "MDL00123" << "MDL00123 MDL00123";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only") << "   " << "";
        // ü is written v, as in the full reading, and the initial is still l.
        QTest::newRow("u umlaut as v") << "绿" << "lv l";
        QTest::newRow("inner blank kept") << "长沙 A1" << "changsha A1 cs A1";
        // The forms are " yinhang" and " yh". Joined with a blank and trimmed at the outer ends
        // only, they leave two blanks in the middle. The next row gets the same result from a
        // trailing blank.
        QTest::newRow("leading blank") << " 银行" << "yinhang  yh";
        QTest::newRow("trailing blank") << "银行 " << "yinhang  yh";
        QTest::newRow("trailing ideographic space")
            << QStringLiteral("厦门\u3000") << QStringLiteral("xiamen\u3000 xm");
        QTest::newRow("not converted")
            << QStringLiteral("\u3007\uF900\U00020000") << QStringLiteral("\u3007\uF900\U00020000 \u3007\uF900\U00020000");
        QTest::newRow("no reading") << "㐂号" << "㐂hao 㐂h";
    }
    void pinyin_forms()
    {
        QFETCH(QString, text);
        QFETCH(QString, forms);
        QCOMPARE(::pinyin_forms(text), forms);
    }

    // A person's name reads its first character as a surname when only white space stands
    // before it; later names in the same field keep their everyday readings.
    void pinyin_forms_of_person_names_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("forms");
        QTest::newRow("surname") << "曾伟" << "zengwei zw";
        QTest::newRow("after blanks") << QStringLiteral(" \u3000曾伟") << QStringLiteral("zengwei  \u3000zw");
        // A letter stands before 曾, so it is no longer the start of the name and reads ceng, not
        // zeng.
        QTest::newRow("after latin letters") << "Mr曾" << "Mrceng Mrc";
        // 单 would read shan as a surname, but only the start of the field is treated as one, so it
        // stays dan.
        QTest::newRow("second name keeps its reading") << "曾伟/单丽" << "zengwei/danli zw/dl";
        QTest::newRow("no han") << "Tom" << "Tom Tom";
    }
    void pinyin_forms_of_person_names()
    {
        QFETCH(QString, text);
        QFETCH(QString, forms);
        QCOMPARE(::pinyin_forms(text, PinyinReading::PersonName), forms);
    }

    void search_text_layout_data()
    {
        // The plain text comes first and unchanged, followed by a blank and the lower-cased forms
        // of each value. plain_len marks where the plain part ends.
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("plain_len");
        // The plain length is 10 characters for the name, 1 blank and 8 for the code, together 19.
        // The code comes out twice in the pinyin part because both of its forms are the same.
        QTest::newRow("name and model") << "客户00001号公司 mdl00123" << QStringList{"客户00001号公司", "MDL00123"}
                                        << "客户00001号公司 mdl00123 kehu00001haogongsi kh00001hgs mdl00123 mdl00123" << 19;
        // With no pinyin values nothing is added, not even the separating blank, and the plain
        // length is the whole text.
        QTest::newRow("no pinyin field") << "abc  12" << QStringList{} << "abc  12" << 7;
        QTest::newRow("empty values skipped") << "x" << QStringList{"", ""} << "x" << 1;
        // Three code points, although the string has four UTF-16 units: plain_len counts code
        // points, like the limit of matches.
        QTest::newRow("code points")
            << QStringLiteral("\U00020000ab") << QStringList{} << QStringLiteral("\U00020000ab") << 3;
        QTest::newRow("pinyin part lowered") << "äb银行" << QStringList{"ÄB银行"} << "äb银行 äbyinhang äbyh" << 4;
        QTest::newRow("pinyin part folded") << "ab1 银行" << QStringList{QStringLiteral("ＡＢ１\u3000银行")}
                                            << "ab1 银行 ab1 yinhang ab1 yh" << 6;
        // Lower-casing the pinyin part may lengthen it; the plain length must not move.
        QTest::newRow("lengthening lower case")
            << "i" << QStringList{QStringLiteral("\u0130")} << QStringLiteral("i i\u0307 i\u0307") << 1;
        QTest::newRow("empty everything") << "" << QStringList{} << "" << 0;
    }
    void search_text_layout()
    {
        QFETCH(QString, plain);
        QFETCH(QStringList, values);
        QFETCH(QString, text);
        QFETCH(int, plain_len);
        const SearchTextRef t = make_search_text(plain, values_of(values));
        QCOMPARE(t->text(), text);
        QCOMPARE(t->plain_len(), plain_len);
        // Built from pointer and size, since the plain part is followed directly by the pinyin
        // part and has no terminator of its own.
        QCOMPARE(QString::fromUtf8(t->plain_utf8().data(), qsizetype(t->plain_utf8().size())), plain);
        // The object and the exact UTF-8 bytes of the text make up the whole figure, so spare room
        // or a second copy of the plain text would show here.
        QCOMPARE(t->allocated_bytes(), sizeof(SearchText) + size_t(text.toUtf8().size()));
    }

    // Writing the plain text straight into a search text lower-cases it exactly as
    // QString::toLower does, for every code point, so the cached plain prefix always equals
    // what plain_text gives.
    void lower_case_matches_qt_everywhere()
    {
        QString chunk;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // Surrogates are halves of a pair and no characters of their own, so they are left
            // out.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            chunk += QString::fromUcs4(&c, 1);
            // Working in chunks saves building a text for each code point. The test for the last
            // code point is needed to check the remainder, which is usually shorter than a full
            // chunk.
            if (chunk.size() >= 4096 || c == 0x10FFFF) {
                // One field and no pinyin values, so the text consists of the folded chunk alone.
                const SearchTextRef t = build_search_text({chunk}, {});
                const QString expected = search_fold(chunk);
                // A plain comparison would print thousands of characters; the message gives the
                // last code point of the chunk instead, which narrows the search to that chunk.
                if (t->text() != expected)
                    QFAIL(qPrintable(QStringLiteral("differs in the chunk ending at U+%1").arg(uint(c), 0, 16)));
                // Counted through UCS-4, because size() would count characters above U+FFFF twice.
                QCOMPARE(t->plain_len(), qsizetype(expected.toUcs4().size()));
                chunk.clear();
            }
        }
    }

    void build_equals_make_data()
    {
        // Compares two ways to the same text: build_search_text takes the fields themselves,
        // make_search_text a plain text that is already joined and folded.
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("customer") << QStringList{"重庆宏发五金有限公司", "张伟", "13800000000", "", "重庆市", "", "", "", "91500MA01"}
                                  << QStringList{"重庆宏发五金有限公司", "张伟"};
        QTest::newRow("product") << QStringList{"不锈钢六角螺丝 M8×30", "HF-00123", "个", "12.5"}
                                 << QStringList{"不锈钢六角螺丝 M8×30", "HF-00123"};
        // These letters change their UTF-8 length when lowered: U+0130 goes from two bytes to
        // three, U+023A from two to three, and U+212A from three to one. A buffer sized from the
        // input would be wrong in either direction.
        QTest::newRow("special lower case") << QStringList{QStringLiteral("\u0130stanbul \u023A \u212A"), "ΑΣ"}
                                            << QStringList{QStringLiteral("\u0130stanbul \u212A")};
        QTest::newRow("full-width forms") << QStringList{QStringLiteral("ＰＶＣ管\u3000２０ｍｍ"), QStringLiteral("ＨＦ－１")}
                                          << QStringList{QStringLiteral("ＰＶＣ管")};
        QTest::newRow("no fields") << QStringList{} << QStringList{};
        QTest::newRow("empty fields keep their place") << QStringList{"", "", "a"} << QStringList{};
    }
    void build_equals_make()
    {
        QFETCH(QStringList, fields);
        QFETCH(QStringList, values);
        const SearchTextRef built = build_search_text(fields, values_of(values));
        const QString plain = plain_text(fields);
        const SearchTextRef made = make_search_text(plain, values_of(values));
        QCOMPARE(built->text(), made->text());
        QCOMPARE(built->plain_len(), made->plain_len());
        // Compares with an independent count of the plain text, since the check above would also
        // pass if both builders were wrong in the same way.
        QCOMPARE(built->plain_len(), cp_length(plain));
        QVERIFY(built->text().startsWith(plain));
    }

    // The two-stage search finds exactly what matching every term over the whole search text
    // finds, for numbers, Chinese, pinyin, initials and mixtures.
    void two_stage_equals_one_stage_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("size words any order") << "1寸20米" << QStringList{CATALOGUE[0]};
        QTest::newRow("other fitting") << "4分20米" << QStringList{CATALOGUE[1]};
        QTest::newRow("short number alone") << "15米" << QStringList{CATALOGUE[3]};
        // Splits into kh and 00001. kh is also found in the initials of the other customer, but
        // 00011 does not contain 00001, so the number decides.
        QTest::newRow("initials then number") << "kh00001" << QStringList{CATALOGUE[5]};
        QTest::newRow("full pinyin") << "chongqingwujin" << QStringList{CATALOGUE[7]};
        QTest::newRow("initials") << "cqwj" << QStringList{CATALOGUE[7]};
        QTest::newRow("xiamen") << "xiamen" << QStringList{CATALOGUE[8]};
        QTest::newRow("chinese and pinyin") << "长沙 yinhang" << QStringList{CATALOGUE[9]};
        // 123 has three digits and may therefore be part of a longer number, here 00123.
        QTest::newRow("model code") << "mdl 123" << QStringList{CATALOGUE[10]};
        // The catalogue has a 5 in 25mm, 15米, 115米 and 0.5, but each time joined to a digit or a
        // dot, so nothing is found.
        QTest::newRow("number 5 alone") << "5" << QStringList{};
        QTest::newRow("decimal") << "0.5" << QStringList{CATALOGUE[11]};
        QTest::newRow("empty query") << "" << CATALOGUE;
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }
    void two_stage_equals_one_stage()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const QStringList terms = ::split_terms(query);
        // Has to be a fresh list: the first search must meet empty caches and may fill them, and
        // the second is there to use what the first has left.
        const Recs cold = make_recs(CATALOGUE);
        QCOMPARE(names_of(search_objects(cold, terms, text_of, plain_of)), expected);
        // The same records, now cached, through the plain prefix of their texts.
        QCOMPARE(names_of(search_objects(cold, terms, text_of, plain_of)), expected);
        // New records again, this time without the plain-text getter, so the whole query is
        // matched against the full search texts.
        QCOMPARE(names_of(search_objects(make_recs(CATALOGUE), terms, text_of)), expected);
    }

    // Full-width letters and digits, as pasted from spreadsheets, and ASCII find each other:
    // both the queries and the records are folded.
    void width_folded_on_both_sides_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // The same four names are written out again in the test slot, and the rows take their
        // expected names from here by index, so the two lists have to be changed together.
        const QStringList recs = {QStringLiteral("ＡＢＣ螺丝１２３"), QStringLiteral("abc螺母 456"),
                                  QStringLiteral("管件\u3000Ｍ８"), QStringLiteral("Ｍ１８ 螺栓")};
        QTest::newRow("ascii letters find full-width") << "abc" << QStringList{recs[0], recs[1]};
        QTest::newRow("full-width letters find ascii") << QStringLiteral("ＡＢＣ") << QStringList{recs[0], recs[1]};
        QTest::newRow("ascii digits find full-width") << "123" << QStringList{recs[0]};
        QTest::newRow("full-width digits find ascii") << QStringLiteral("４５６") << QStringList{recs[1]};
        // Ｍ１８ also contains an 8, but a 1 touches it. The rule for short numbers therefore applies
        // after folding too.
        QTest::newRow("short number stands alone") << "8" << QStringList{recs[2]};
        QTest::newRow("full-width short number") << QStringLiteral("１８") << QStringList{recs[3]};
        QTest::newRow("ideographic space between terms") << QStringLiteral("管件\u3000m８") << QStringList{recs[2]};
        QTest::newRow("mixed widths with chinese") << QStringLiteral("螺丝１23") << QStringList{recs[0]};
    }
    void width_folded_on_both_sides()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const QStringList names = {QStringLiteral("ＡＢＣ螺丝１２３"), QStringLiteral("abc螺母 456"),
                                   QStringLiteral("管件\u3000Ｍ８"), QStringLiteral("Ｍ１８ 螺栓")};
        const QStringList terms = ::split_terms(query);
        const Recs recs = make_recs(names);
        QCOMPARE(names_of(search_objects(recs, terms, text_of, plain_of)), expected);   // cold
        QCOMPARE(names_of(search_objects(recs, terms, text_of, plain_of)), expected);   // cached
        QCOMPARE(names_of(search_objects(make_recs(names), terms, text_of)), expected);
    }

    // Shops are found by the reading of their names: 行 after a trade word is hang.
    void shop_names_found_by_their_reading_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Repeated in the test slot below; both lists must stay the same.
        const QStringList shops = {"宏发五金行", "曾记电器行", "六安建材行", "步行街商店"};
        QTest::newRow("initials") << "wjh" << QStringList{shops[0]};
        QTest::newRow("full pinyin") << "wujinhang" << QStringList{shops[0]};
        QTest::newRow("another trade") << "dqh" << QStringList{shops[1]};
        QTest::newRow("place name") << "luanjiancaihang" << QStringList{shops[2]};
        // This would find the first shop if 行 were always read xing.
        QTest::newRow("the wrong reading finds nothing") << "wujinxing" << QStringList{};
        QTest::newRow("walking street keeps xing") << "buxingjie" << QStringList{shops[3]};
    }
    void shop_names_found_by_their_reading()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const Recs recs = make_recs({"宏发五金行", "曾记电器行", "六安建材行", "步行街商店"});
        QCOMPARE(names_of(search_objects(recs, ::split_terms(query), text_of, plain_of)), expected);
    }

    // Any indexable list of record references works, and results hold the same references.
    void raw_pointer_vectors()
    {
        // The raw pointers below own nothing, so this list has to stay alive for the whole test.
        const Recs owned = make_recs(CATALOGUE);
        std::vector<const Rec*> recs;
        for (const RecPtr& r : owned)
            recs.push_back(r.get());
        // The result has the type of the list that was passed in, here a vector of pointers.
        const std::vector<const Rec*> found = search_objects(recs, ::split_terms("cqwj"), text_of, plain_of);
        QCOMPARE(found.size(), size_t(1));
        // Compares addresses: the search must return the caller's own record, not an equal copy.
        QCOMPARE(found[0], owned[7].get());
        QCOMPARE(search_objects(recs, ::split_terms("yh"), text_of).size(), size_t(1));
    }

    void hard_candidates_reads_the_cache()
    {
        // Of the three records only the second is left without a cached text, so it is the only
        // one for which the plain getter should be needed.
        Recs recs = make_recs({"abc", "qq 20", "x"});
        // A cached text whose pinyin part holds "12": stage one looks at the plain prefix only.
        recs[0]->search_cache.publish(SearchText::create("abc xyz 12", 3, 3));
        // A cached empty text is a cached text and holds no term.
        recs[2]->search_cache.publish(SearchText::create("", 0, 0));
        int plain_calls = 0;
        auto counting_plain = [&](const Rec& r) {
            ++plain_calls;
            return plain_of(r);
        };
        QCOMPARE(names_of(hard_candidates(recs, {"12"}, counting_plain)), QStringList{});
        QCOMPARE(plain_calls, 1);   // only the record without a cache
        QCOMPARE(names_of(hard_candidates(recs, {"abc"}, counting_plain)), QStringList{"abc"});
        // The third record is named x, but its cached empty text is what counts. In the first
        // record the x of xyz lies behind the plain prefix of three characters.
        QCOMPARE(names_of(hard_candidates(recs, {"x"}, counting_plain)), QStringList{});
        plain_calls = 0;
        // Without hard terms the first stage has nothing to rule out and returns all records
        // without reading any of them.
        QCOMPARE(hard_candidates(recs, {}, counting_plain), recs);
        QCOMPARE(plain_calls, 0);
        // Stage one never builds a search text.
        QVERIFY(!recs[1]->search_cache.get());
    }

    void soft_filter_callbacks()
    {
        // 1100 records are enough for three questions, before candidates 0, 512 and 1024, and too
        // few for a fourth at 1536.
        const Recs recs = make_recs(QStringList(1100, QStringLiteral("银行")));
        int text_calls = 0;
        // Counts requests, not builds: once a record has its text, text_of returns the cached one,
        // but the call is still counted.
        auto counting_text = [&](const Rec& r) {
            ++text_calls;
            return text_of(r);
        };
        int abort_calls = 0;

        // Stopped at once: no result, no text built.
        auto stop_now = [&] {
            ++abort_calls;
            return true;
        };
        // A stopped search gives no value at all, which callers can tell apart from a finished
        // search with an empty list.
        QVERIFY(!soft_filter(recs, {"yh"}, counting_text, stop_now).has_value());
        QCOMPARE(text_calls, 0);

        // No soft term: all candidates, no callback at all.
        abort_calls = 0;
        // Even a callback that would stop at once is not asked, because without soft terms there
        // is no work to interrupt.
        const auto all = soft_filter(recs, {}, counting_text, stop_now);
        QVERIFY(all.has_value());
        QCOMPARE(all->size(), recs.size());
        QCOMPARE(text_calls + abort_calls, 0);

        // Asked before candidates 0, 512 and 1024; stopping at the third question drops the
        // partial result after exactly 1024 candidates.
        abort_calls = 0;
        auto stop_third = [&] { return ++abort_calls == 3; };
        QVERIFY(!soft_filter(recs, {"yh"}, counting_text, stop_third).has_value());
        QCOMPARE(abort_calls, 3);
        QCOMPARE(text_calls, 1024);

        abort_calls = 0;
        auto never = [&] {
            ++abort_calls;
            return false;
        };
        // Both terms must match: yinhang is found in the full form and yh in the initials of the
        // same text.
        const auto found = soft_filter(recs, {"yinhang", "yh"}, counting_text, never);
        QCOMPARE(abort_calls, 3);
        QVERIFY(found.has_value());
        QCOMPARE(found->size(), recs.size());
        // Compares the pointers, so the records themselves and their order must be unchanged.
        QVERIFY(*found == recs);
    }

    // Without a plain-text getter every record gets its search text, even for no terms.
    void search_objects_without_plain_builds_all()
    {
        const Recs recs = make_recs(CATALOGUE);
        QCOMPARE(search_objects(recs, {}, text_of).size(), recs.size());
        for (const RecPtr& r : recs)
            QVERIFY(r->search_cache.get());
    }

    // The cache follows the record's data: a copy starts without a text, a move takes the text
    // along, and assignment gives up whatever the target had before.
    void cache_copy_move_assign()
    {
        Rec a{"银行", "", {}};
        // The reference is gone after this line, but the cache of a still holds the text, so the
        // raw pointer stays valid.
        const SearchText* built = text_of(a).get();
        QCOMPARE(text_of(a).get(), built);   // second call returns the first text

        Rec copy = a;   // a copy is a new record
        QVERIFY(!copy.search_cache.get());

        Rec b{"长沙", "", {}};
        const SearchTextRef held = text_of(b);   // a reader still holds b's text
        b = a;   // b's fields changed: its old text must go
        // Neither the old text nor that of a may be there: b builds its own when it is next asked.
        QVERIFY(!b.search_cache.has_text());
        QCOMPARE(text_of(b)->text(), text_of(a)->text());
        // The reader's text outlived the reassignment.
        QCOMPARE(held->text(), QStringLiteral("长沙  changsha cs"));

        Rec moved = std::move(a);
        QCOMPARE(moved.search_cache.get().get(), built);
        Rec target{"厦门", "", {}};
        // Fills the target first, so that the move has an old text to replace; otherwise only the
        // easy case of an empty slot would be tested.
        text_of(target);
        target = std::move(moved);
        QCOMPARE(target.search_cache.get().get(), built);
    }

    // A text lives as long as its last holder: the record's cache, or any reader that took it.
    void text_outlives_its_record()
    {
        // Declared outside the inner block, where the record and its cache are destroyed. From
        // then on this reference alone keeps the text alive.
        SearchTextRef kept;
        {
            auto rec = std::make_shared<Rec>(Rec{"重庆五金", "", {}});
            kept = text_of(*rec);
        }
        QCOMPARE(kept->text(), QStringLiteral("重庆五金  chongqingwujin cqwj"));
        SearchTextRef copy = kept;
        // Gives up the first holder, so that copy is the last one when its text is read.
        kept = SearchTextRef();
        // Four characters of the name and the blank that the empty model leaves behind.
        QCOMPARE(copy->plain_len(), 5);
    }

    // Many threads filling the same records at once all end with one complete text per record.
    void concurrent_cache_fill()
    {
        QStringList names;
        // The number makes each text different, so the check at the end would notice a text stored
        // in the wrong record.
        for (int i = 0; i < 3000; ++i)
            names << QStringLiteral("重庆五金%1号 银行").arg(i);
        const Recs recs = make_recs(names);
        // The items to map are the worker numbers 0 to 7, not the records, so that each worker
        // goes through the whole list.
        QList<int> workers(8);
        std::iota(workers.begin(), workers.end(), 0);
        // A pool of its own with eight threads does not depend on the number of processor cores,
        // unlike the global pool's default.
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        const QList<QList<const SearchText*>> seen =
            QtConcurrent::blockingMapped<QList<QList<const SearchText*>>>(&pool, workers, [&](int w) {
                QList<const SearchText*> out;
                for (qsizetype k = 0; k < recs.size(); ++k) {
                    // Each worker walks in its own order so threads meet on the same records.
                    const qsizetype i = w % 2 ? k : recs.size() - 1 - k;
                    // Keeps only the address. The reference is dropped at once, so the text must
                    // live on in the record's cache for the comparison below to mean anything.
                    out << text_of(*recs[i]).get();
                }
                return out;
            });
        for (qsizetype i = 0; i < recs.size(); ++i) {
            const SearchTextRef t = recs[i]->search_cache.get();
            QVERIFY(t);
            // size() counts UTF-16 units and plain_len code points; they agree here because all
            // characters in these names take one unit.
            QCOMPARE(t->plain_len(), plain_of(*recs[i]).size());
            QVERIFY(t->text().endsWith(QStringLiteral("cqwj%1h yh").arg(i)));
        }
        for (int w = 0; w < workers.size(); ++w)
            for (qsizetype k = 0; k < recs.size(); ++k) {
                // Repeats the worker's walking order, to find the record it visited at step k: for
                // worker 0, step 0 is record 2999.
                const qsizetype i = w % 2 ? k : recs.size() - 1 - k;
                // Each worker must have received the very text that the record kept. A thread that
                // built its own text but came second has to be given the winner's, or the
                // addresses would differ.
                QCOMPARE(seen[w][k], recs[i]->search_cache.get().get());
            }
    }
};

VNK_TEST_MAIN(TestSearch)
#include "tst_search.moc"
