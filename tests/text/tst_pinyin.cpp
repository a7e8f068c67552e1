#include <QRegularExpression>
#include <QtConcurrent>
#include <QtTest>

#include "support/test_env.h"
#include "text/pinyin.h"
#include "text/pinyin_table.h"

class TestPinyin : public QObject {
    Q_OBJECT
private slots:
    // Word context decides the reading of a character with several readings; a lone
    // character takes its most frequent reading.
    void readings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("syllables");
        QTest::newRow("bank") << "银行" << "yin hang";
        QTest::newRow("changsha") << "长沙" << "chang sha";
        QTest::newRow("xiamen") << "厦门" << "xia men";
        QTest::newRow("chongqing") << "重庆" << "chong qing";
        QTest::newRow("two words") << "重庆五金" << "chong qing wu jin";
        QTest::newRow("overlapping words") << "银行行长" << "yin hang hang zhang";
        QTest::newRow("grow up") << "长大" << "zhang da";
        QTest::newRow("again") << "重新" << "chong xin";
        QTest::newRow("music") << "音乐" << "yin yue";
        QTest::newRow("happy") << "快乐" << "kuai le";
        QTest::newRow("customer company") << "客户号公司" << "ke hu hao gong si";
        QTest::newRow("lone xing") << "行" << "xing";
        QTest::newRow("lone chang") << "长" << "chang";
        QTest::newRow("lone zhong") << "重" << "zhong";
        QTest::newRow("u umlaut green") << "绿" << "lv";
        QTest::newRow("u umlaut woman") << "女" << "nv";
        QTest::newRow("u umlaut e") << "略" << "lve";
        QTest::newRow("extension A from Unihan") << "㐀" << "qiu";
        QTest::newRow("no reading") << "㐂" << "㐂";
        QTest::newRow("outside the Han blocks") << QStringLiteral("a\u3007\uF900") << QStringLiteral("a \u3007 \uF900");
        QTest::newRow("empty") << "" << "";

        // A 行 after a trade word names a shop and reads hang.
        QTest::newRow("hardware shop") << "五金行" << "wu jin hang";
        QTest::newRow("electrical shop") << "电器行" << "dian qi hang";
        QTest::newRow("building materials shop") << "建材行" << "jian cai hang";
        QTest::newRow("electrical supplies shop") << "电料行" << "dian liao hang";
        QTest::newRow("piano shop") << "琴行" << "qin hang";
        QTest::newRow("cloth shop") << "布行" << "bu hang";
        QTest::newRow("rice shop") << "米行" << "mi hang";
        QTest::newRow("car dealer") << "车行" << "che hang";
        QTest::newRow("shop name with owner") << "张记五金行" << "zhang ji wu jin hang";
        QTest::newRow("trade word inside a longer word") << "摩托车行" << "mo tuo che hang";
        QTest::newRow("two trade words") << "五金电料行" << "wu jin dian liao hang";
        // ... but not where 行 belongs to another word or follows no trade word.
        QTest::newRow("driving") << "车行驶" << "che xing shi";
        QTest::newRow("roadway") << "车行道" << "che xing dao";
        QTest::newRow("trade") << "五金行业" << "wu jin hang ye";
        QTest::newRow("action") << "布行动" << "bu xing dong";
        QTest::newRow("walking") << "步行" << "bu xing";
        QTest::newRow("bicycle") << "自行车" << "zi xing che";
        QTest::newRow("bicycle shop") << "自行车行" << "zi xing che hang";

        // Place names and trade words the dictionaries read otherwise.
        QTest::newRow("lu'an") << "六安" << "lu an";
        QTest::newRow("lu'an city") << "六安市" << "lu an shi";
        QTest::newRow("water supply pipe") << "给水管" << "ji shui guan";
        QTest::newRow("giving fruit unchanged") << "给水果" << "gei shui guo";
        QTest::newRow("shan county") << "单县" << "shan xian";
        QTest::newRow("simple county town unchanged") << "简单县城" << "jian dan xian cheng";
        QTest::newRow("yanshan") << "铅山" << "yan shan";
        QTest::newRow("yanshan county") << "铅山县" << "yan shan xian";
        QTest::newRow("surname as ordinary text") << "曾经" << "ceng jing";
    }
    void readings()
    {
        QFETCH(QString, text);
        QFETCH(QString, syllables);
        QCOMPARE(to_pinyin(text).join(u' '), syllables);
    }

    // The first character of a person's name reads as a surname; the rest of the name, and the
    // same text read as ordinary text, keep their everyday readings.
    void person_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("as_name");
        QTest::addColumn<QString>("as_text");
        QTest::newRow("zeng") << "曾经理" << "zeng jing li" << "ceng jing li";
        QTest::newRow("shan") << "单小姐" << "shan xiao jie" << "dan xiao jie";
        QTest::newRow("xie") << "解师傅" << "xie shi fu" << "jie shi fu";
        QTest::newRow("qiu") << "仇总" << "qiu zong" << "chou zong";
        QTest::newRow("piao") << "朴老板" << "piao lao ban" << "pu lao ban";
        QTest::newRow("ou") << "区先生" << "ou xian sheng" << "qu xian sheng";
        QTest::newRow("only the first character") << "张曾" << "zhang ceng" << "zhang ceng";
        QTest::newRow("everyday surname unchanged") << "王伟" << "wang wei" << "wang wei";
    }
    void person_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, as_name);
        QFETCH(QString, as_text);
        QCOMPARE(to_pinyin(name, PinyinReading::PersonName).join(u' '), as_name);
        QCOMPARE(to_pinyin(name).join(u' '), as_text);
    }

    // Every character of the two Han blocks gives one lower-case ASCII syllable or itself,
    // so a typed query of letters can always match what the converter writes.
    void every_han_character_is_ascii_or_itself()
    {
        static const QRegularExpression syllable(QStringLiteral("^[a-z]+$"));
        int with_reading = 0;
        for (char32_t c = PINYIN_EXT_A_FIRST; c <= PINYIN_BASIC_LAST; ++c) {
            if (pinyin_han_index(c) < 0)
                continue;
            const QString ch = QString::fromUcs4(&c, 1);
            const QStringList out = to_pinyin(ch);
            QCOMPARE(out.size(), 1);
            if (out[0] == ch)
                continue;
            QVERIFY2(syllable.match(out[0]).hasMatch(), qPrintable(ch + u' ' + out[0]));
            ++with_reading;
        }
        QVERIFY2(with_reading > 26000, qPrintable(QString::number(with_reading)));
    }

    // One item per character, also for long runs mixing words, lone characters and
    // characters without a reading.
    void one_item_per_character()
    {
        QString text;
        for (int i = 0; i < 2000; ++i)
            text += QStringLiteral("重庆银行㐂长");
        const QStringList out = to_pinyin(text);
        QCOMPARE(out.size(), text.size());
        QCOMPARE(out.mid(0, 6), QStringList({"chong", "qing", "yin", "hang", "㐂", "chang"}));
        QCOMPARE(out.mid(out.size() - 6), out.mid(0, 6));
    }

    // Concurrent callers get the same answers as one caller alone.
    void concurrent_calls_agree()
    {
        QStringList texts;
        const QStringList words = {"重庆", "银行", "长沙", "厦门", "行长", "音乐", "快乐", "五金", "重新", "长大"};
        for (int i = 0; i < 400; ++i)
            texts << words[i % words.size()] + words[(i * 7 + 3) % words.size()] + words[(i * 3 + 1) % words.size()];
        QStringList expected;
        for (const QString& t : texts)
            expected << to_pinyin(t).join(u' ');
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        for (int round = 0; round < 5; ++round) {
            const QStringList got = QtConcurrent::blockingMapped<QStringList>(
                &pool, texts, [](const QString& t) { return to_pinyin(t).join(u' '); });
            QCOMPARE(got, expected);
        }
    }
};

VNK_TEST_MAIN(TestPinyin)
#include "tst_pinyin.moc"
