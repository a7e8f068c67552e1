/*
 * Checks how provinces and cities are recognised in single typed values and in free address text.
 * The data-driven tests come as pairs: Qt Test calls the slot ending in _data to fill a table,
 * then runs the slot of the same name without that ending once per row. The table of divisions is
 * checked first, because later rows depend on whether a city is in it or not. Address rows carry
 * two results, the raw cut of parse_region and the finished answer of region_of, so they show
 * which step supplies a province or completes a city name.
 */
#include <QtTest>

#include <QSet>

#include "support/test_env.h"
#include "text/regions.h"

// Lets Region be a column type: addColumn<Region> and QFETCH(Region, ...) both go through Qt's
// meta-type system. The macro has to stand at global scope and before the first such use.
Q_DECLARE_METATYPE(Region)

namespace {
// Decodes the literals as UTF-8, so the source must be saved in that encoding. Wrapped in
// QVariant, the result is a string value and not a char pointer.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }
}

// Has no fields, so no test depends on what another one left behind.
class TestRegions : public QObject {
    Q_OBJECT
private slots:
    // Counts the cities twice: count takes every list entry, the set only distinct names. Both
    // must be 359, so a name listed in two provinces, or twice in one, shows as a set smaller than
    // count. A city added to the table raises both numbers by one.
    void table_holds_every_division_once()
    {
        const QStringList& all = provinces();
        QCOMPARE(all.size(), 34);
        QCOMPARE(all.first(), s("北京市"));
        QCOMPARE(all.last(), s("澳门特别行政区"));
        QSet<QString> cities;
        int count = 0;
        for (const QString& p : all) {
            const QStringList list = cities_of(p);
            // The province is the failure message, since a bare QVERIFY in a loop would not tell
            // which entry is empty. The first failure ends the whole test.
            QVERIFY2(!list.isEmpty(), qPrintable(p));
            for (const QString& c : list) {
                cities.insert(c);
                ++count;
                // Every canonical name leads back to its own province.
                QCOMPARE(province_of_city(c), p);
            }
        }
        QCOMPARE(count, 359);
        QCOMPARE(cities.size(), 359);
        // Short names are accepted as well as full ones, and a municipality has itself as its only
        // city. The first and last cities of two provinces pin the order inside their lists.
        QCOMPARE(cities_of(s("北京")), QStringList{s("北京市")});
        QCOMPARE(cities_of(s("浙江")).first(), s("杭州市"));
        QCOMPARE(cities_of(s("湖北省")).last(), s("神农架林区"));
        // An unknown province and an absent value both give an empty list, so callers can loop
        // over the result without a check of their own.
        QVERIFY(cities_of(s("火星")).isEmpty());
        QVERIFY(cities_of(QVariant()).isEmpty());
    }

    void normalize_province_forms_data()
    {
        // The column is QVariant so that an absent value can be a row next to blank text. Each
        // value has to be wrapped in QVariant explicitly, because Qt Test insists that the
        // streamed type is the column's type.
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full name") << QVariant(s("浙江省")) << s("浙江省");
        QTest::newRow("without 省") << QVariant(s("浙江")) << s("浙江省");
        // A single character is enough here because the whole value is meant to be a province. In
        // addresses the same abbreviations are not read, as the 宁德市 row shows.
        QTest::newRow("one character") << QVariant(s("浙")) << s("浙江省");
        QTest::newRow("second abbreviation") << QVariant(s("陇")) << s("甘肃省");
        QTest::newRow("municipality without 市") << QVariant(s("北京")) << s("北京市");
        QTest::newRow("short form") << QVariant(s("广西")) << s("广西壮族自治区");
        QTest::newRow("short form 内蒙古") << QVariant(s("内蒙古")) << s("内蒙古自治区");
        // Neither 浙江市 nor 浙江省省 is a real name, yet both lead to 浙江省: the ending is repaired as
        // long as the stem is a province.
        QTest::newRow("wrong ending") << QVariant(s("浙江市")) << s("浙江省");
        QTest::newRow("doubled ending") << QVariant(s("浙江省省")) << s("浙江省");
        QTest::newRow("surrounded by spaces") << QVariant(s("\u3000浙江 ")) << s("浙江省");
        QTest::newRow("white space only") << QVariant(s(" \u3000")) << QString();
        QTest::newRow("absent") << QVariant() << QString();
        QTest::newRow("unknown") << QVariant(s("火星")) << QString();
        // The repair of endings stops at municipalities: 上海市市 gives an empty string, while 浙江省省
        // above gives 浙江省.
        QTest::newRow("municipality with wrong ending") << QVariant(s("上海市市")) << QString();
    }
    void normalize_province_forms()
    {
        QFETCH(QVariant, text);
        QFETCH(QString, expected);
        QCOMPARE(normalize_province(text), expected);
    }

    void normalize_city_forms_data()
    {
        // Unlike a province, a city the table does not know is kept instead of rejected, and gets
        // 市 when it has no ending. The province column only narrows the lookup; an empty one means
        // that no province is given.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("province");
        QTest::addColumn<QString>("expected");
        QTest::newRow("canonical") << s("苏州市") << QString() << s("苏州市");
        QTest::newRow("short") << s("苏州") << QString() << s("苏州市");
        // The table is tried before 市 is added, otherwise 延边 would become 延边市 instead of the
        // prefecture's full name.
        QTest::newRow("prefecture prefix") << s("延边") << QString() << s("延边朝鲜族自治州");
        // Two table names begin with 张家. Without a province the answer is 张家口市; with 湖南省, or just
        // 湖南, it is 张家界市.
        QTest::newRow("shared beginning") << s("张家") << QString() << s("张家口市");
        QTest::newRow("shared beginning in province") << s("张家") << s("湖南省") << s("张家界市");
        QTest::newRow("province in short form") << s("张家") << s("湖南") << s("张家界市");
        // A province that is not recognised counts as none given, so a bad province does not spoil
        // a good city.
        QTest::newRow("unknown province: whole table") << s("苏州") << s("火星") << s("苏州市");
        QTest::newRow("county-level city kept") << s("昆山市") << QString() << s("昆山市");
        QTest::newRow("county-level city completed") << s("昆山") << QString() << s("昆山市");
        QTest::newRow("district kept") << s("浦东新区") << QString() << s("浦东新区");
        QTest::newRow("punctuation trimmed") << s(" ，杭州；\u3000") << QString() << s("杭州市");
        // One character is too little to pick a city by its beginning, so 杭 does not become 杭州市
        // and only gets the ending. 州 in the next row is itself an ending and stays as it is.
        QTest::newRow("one character never prefix") << s("杭") << QString() << s("杭市");
        QTest::newRow("one character ending") << s("州") << QString() << s("州");
        // Trimming comes before completion: once the punctuation is gone nothing is left, and the
        // result is empty and not a bare 市.
        QTest::newRow("only punctuation") << s("，。") << QString() << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
    }
    void normalize_city_forms()
    {
        QFETCH(QString, text);
        QFETCH(QString, province);
        QFETCH(QString, expected);
        QCOMPARE(normalize_city(text, province), expected);
    }

    // White space around the name is ignored, but nothing is completed: 杭州 gives no province,
    // although normalize_city turns it into 杭州市. A caller with typed text therefore has to
    // normalize the city first. 昆山市 gives nothing because it is not in the table.
    void province_of_city_exact_names_only()
    {
        QCOMPARE(province_of_city(s("吉林市")), s("吉林省"));
        QCOMPARE(province_of_city(s(" 杭州市 ")), s("浙江省"));
        QCOMPARE(province_of_city(s("北京市")), s("北京市"));
        QCOMPARE(province_of_city(s("杭州")), QString());
        QCOMPARE(province_of_city(s("昆山市")), QString());
        QCOMPARE(province_of_city(QVariant()), QString());
    }

    // parse_region cuts strings out of the text; region_of then cleans the city and derives a
    // missing province from it.
    void addresses_data()
    {
        // Both results are written out even where they are equal, so a change in only one of the
        // two functions shows up.
        QTest::addColumn<QString>("address");
        QTest::addColumn<Region>("parsed");
        QTest::addColumn<Region>("read");
        // Stands for nothing read. QString compares null and empty strings as equal, so a row does
        // not tell the two apart.
        const Region none;
        QTest::newRow("province and county-level city")
            << s("江苏省昆山市前进路100号") << Region{s("江苏省"), s("昆山市")} << Region{s("江苏省"), s("昆山市")};
        QTest::newRow("municipality") << s("北京市朝阳区建国路1号") << Region{s("北京市"), s("北京市")}
                                      << Region{s("北京市"), s("北京市")};
        QTest::newRow("nothing to read") << s("随便写的地址") << none << none;
        QTest::newRow("city only: province from table")
            << s("杭州市西湖区文三路1号") << Region{QString(), s("杭州市")} << Region{s("浙江省"), s("杭州市")};
        // 昆山市 has the form of a city but is not in the table, so region_of has nothing to derive a
        // province from and leaves it empty.
        QTest::newRow("county-level city only: province not guessed")
            << s("昆山市前进路") << Region{QString(), s("昆山市")} << Region{QString(), s("昆山市")};
        QTest::newRow("stem without 省") << s("浙江杭州市西湖区") << Region{s("浙江省"), s("杭州市")}
                                          << Region{s("浙江省"), s("杭州市")};
        // The two characters of 浙江 are the third and fourth of the text, just inside the first
        // four. In the next row 我们在 moves them to the fourth and fifth, and nothing is read.
        QTest::newRow("stem inside first four") << s("我在浙江杭州") << Region{s("浙江省"), s("杭州市")}
                                                << Region{s("浙江省"), s("杭州市")};
        QTest::newRow("stem beyond first four") << s("我们在浙江杭州") << none << none;
        // Both stems lie within the first four characters. 河北 wins although 山西 stands first in the
        // text, so the table's order decides here and not the position.
        QTest::newRow("two stems: table order wins")
            << s("山西河北邯郸市") << Region{s("河北省"), s("邯郸市")} << Region{s("河北省"), s("邯郸市")};
        QTest::newRow("municipality without 市") << s("上海浦东新区张江路") << none << none;
        QTest::newRow("short form at start") << s("内蒙古包头市昆都仑区")
                                             << Region{s("内蒙古自治区"), s("包头市")}
                                             << Region{s("内蒙古自治区"), s("包头市")};
        QTest::newRow("short form then direction word")
            << s("广西南宁市青秀区") << Region{s("广西壮族自治区"), s("南宁市")}
            << Region{s("广西壮族自治区"), s("南宁市")};
        QTest::newRow("stem then direction word") << s("江西南昌市") << Region{s("江西省"), s("南昌市")}
                                                  << Region{s("江西省"), s("南昌市")};
        // 宁 is also an abbreviation of 宁夏. Reading it here would put 宁德市 in the wrong province, so
        // parse_region leaves the province empty and region_of takes 福建省 from the table.
        QTest::newRow("abbreviation never read") << s("宁德市蕉城区") << Region{QString(), s("宁德市")}
                                                 << Region{s("福建省"), s("宁德市")};
        QTest::newRow("earliest full name wins")
            << s("广东省深圳市南山区（原籍湖南省）") << Region{s("广东省"), s("深圳市")}
            << Region{s("广东省"), s("深圳市")};
        // The text between the province and 市 is 仓库，杭州. Only what follows the last separator is
        // kept, which leaves 杭州.
        QTest::newRow("cut at last separator") << s("浙江省仓库，杭州市西湖区") << Region{s("浙江省"), s("杭州市")}
                                               << Region{s("浙江省"), s("杭州市")};
        // 市 follows the province directly, so no name is left in front of it. The city stays empty
        // instead of becoming a bare 市.
        QTest::newRow("nothing before 市") << s("浙江省市区某路") << Region{s("浙江省"), QString()}
                                           << Region{s("浙江省"), QString()};
        QTest::newRow("blacklisted candidate") << s("浙江省本市西湖区") << Region{s("浙江省"), QString()}
                                               << Region{s("浙江省"), QString()};
        // Thirteen characters stand before 市. The cut keeps twelve, up to 乙, and so loses both 丙
        // and 市; region_of then sees a name without an ending and adds 市 again.
        QTest::newRow("long candidate cut to 12")
            << s("浙江省一二三四五六七八九十甲乙丙市") << Region{s("浙江省"), s("一二三四五六七八九十甲乙")}
            << Region{s("浙江省"), s("一二三四五六七八九十甲乙市")};
        // A prefecture named like its province, at the start: the city, and its province.
        QTest::newRow("city named like its province") << s("吉林市船营区") << Region{s("吉林省"), s("吉林市")}
                                                      << Region{s("吉林省"), s("吉林市")};
        QTest::newRow("that city after its province") << s("吉林省吉林市丰满区") << Region{s("吉林省"), s("吉林市")}
                                                      << Region{s("吉林省"), s("吉林市")};
        // The same two characters as in the row 吉林市 above, but not followed by 市, so they are the
        // province and 长春市 is the city.
        QTest::newRow("the province's own short form") << s("吉林长春市朝阳区") << Region{s("吉林省"), s("长春市")}
                                                       << Region{s("吉林省"), s("长春市")};
        // The prefecture's ending 自治州 counts like 市, and 延边朝鲜族自治州 comes before the county-level
        // 延吉市, so the larger division is taken.
        QTest::newRow("prefecture suffix first") << s("吉林省延边朝鲜族自治州延吉市")
                                                 << Region{s("吉林省"), s("延边朝鲜族自治州")}
                                                 << Region{s("吉林省"), s("延边朝鲜族自治州")};
        QTest::newRow("league") << s("内蒙古自治区锡林郭勒盟锡林浩特市")
                                << Region{s("内蒙古自治区"), s("锡林郭勒盟")}
                                << Region{s("内蒙古自治区"), s("锡林郭勒盟")};

        // Region names that are only part of a street or place name give no province or city.
        QTest::newRow("street named after a region")
            << s("杭州市西湖区香港路8号") << Region{QString(), s("杭州市")} << Region{s("浙江省"), s("杭州市")};
        QTest::newRow("address starting with such a street") << s("香港路8号") << none << none;
        QTest::newRow("西藏路") << s("西藏路100号") << none << none;
        QTest::newRow("宁夏路") << s("宁夏路88号甲") << none << none;
        // A direction word between the name and 路 does not free the name: 香港中路 is as much a street
        // as 香港路.
        QTest::newRow("street with direction") << s("青岛市香港中路") << Region{QString(), s("青岛市")}
                                               << Region{s("山东省"), s("青岛市")};
        QTest::newRow("stem street") << s("四川北路1号") << none << none;
        QTest::newRow("stem avenue") << s("山东大道8号") << none << none;
        // 河北 followed by 区 is a district, so the stem at the very start of the text is still no
        // province.
        QTest::newRow("district named like a province") << s("河北区中山路5号") << none << none;
        // 海南 begins the name of a prefecture in 青海省. Taking it as the province 海南省 would
        // contradict the city, so the full prefecture name is recognised first.
        QTest::newRow("prefecture of another province")
            << s("海南藏族自治州共和县") << Region{QString(), s("海南藏族自治州")}
            << Region{s("青海省"), s("海南藏族自治州")};
        QTest::newRow("league in a street name") << s("浙江省杭州市滨江区联盟路1号")
                                                 << Region{s("浙江省"), s("杭州市")}
                                                 << Region{s("浙江省"), s("杭州市")};
        // 盟 in 联盟 is not a league's ending. With no other candidate the city stays empty, and 联盟
        // is not offered in its place.
        QTest::newRow("only a league street") << s("内蒙古自治区联盟路1号") << Region{s("内蒙古自治区"), QString()}
                                              << Region{s("内蒙古自治区"), QString()};
        QTest::newRow("league inside a building name") << s("杭州市联盟大厦8楼")
                                                       << Region{QString(), s("杭州市")}
                                                       << Region{s("浙江省"), s("杭州市")};
        QTest::newRow("real league") << s("内蒙古兴安盟乌兰浩特市") << Region{s("内蒙古自治区"), s("兴安盟")}
                                     << Region{s("内蒙古自治区"), s("兴安盟")};
        // 地区 can end a prefecture's name, but here it belongs to the name of a road, so it must
        // not displace 广州市.
        QTest::newRow("district word in a name") << s("广州市番禺地区大道") << Region{QString(), s("广州市")}
                                                 << Region{s("广东省"), s("广州市")};
        // The 市 in 城市场 belongs to 市场, a market. Without a look at the next character, 常熟招商城市 would
        // be read as a city.
        QTest::newRow("market") << s("江苏省常熟招商城市场3号") << Region{s("江苏省"), QString()}
                                << Region{s("江苏省"), QString()};
        // The market's 场 as the address's last character: no city made up of its name.
        QTest::newRow("address ending in a market") << s("江苏省常熟招商城市场") << Region{s("江苏省"), QString()}
                                                    << Region{s("江苏省"), QString()};
        QTest::newRow("municipality with such a street") << s("上海市西藏南路100号")
                                                         << Region{s("上海市"), s("上海市")}
                                                         << Region{s("上海市"), s("上海市")};

        // A short form after other text names the province when one of its prefectures follows.
        QTest::newRow("short form after a country")
            << s("中国广西南宁市青秀区") << Region{s("广西壮族自治区"), s("南宁市")}
            << Region{s("广西壮族自治区"), s("南宁市")};
        QTest::newRow("short form after a label")
            << s("收货地址：新疆乌鲁木齐市") << Region{s("新疆维吾尔自治区"), s("乌鲁木齐市")}
            << Region{s("新疆维吾尔自治区"), s("乌鲁木齐市")};
        QTest::newRow("short form then a prefecture without its ending")
            << s("发往内蒙古包头昆都仑区") << Region{s("内蒙古自治区"), s("包头市")}
            << Region{s("内蒙古自治区"), s("包头市")};
        // 银川 is a prefecture of 宁夏, which would normally confirm the short form, but 路 after it
        // makes both names part of a street.
        QTest::newRow("short form and a prefecture as a street")
            << s("青岛市市南区宁夏银川路8号") << Region{QString(), s("青岛市")} << Region{s("山东省"), s("青岛市")};
        QTest::newRow("short form street with direction") << s("西藏中路88号") << none << none;
        QTest::newRow("short form inside a building name")
            << s("深圳市福田区香港中心大厦") << Region{QString(), s("深圳市")} << Region{s("广东省"), s("深圳市")};
        // A city that is not in the table never takes in the text in front of a province; after
        // the country's name the short form is the province.
        QTest::newRow("short form before a county-level city")
            << s("中国广西凭祥市友谊路") << Region{s("广西壮族自治区"), s("凭祥市")} << Region{s("广西壮族自治区"), s("凭祥市")};
        // 凭祥市 is not in the table, so it cannot confirm 广西 in the middle of the text, and the
        // province stays empty. The city must still come out as 凭祥市, without 发往广西 in front.
        QTest::newRow("county-level city after a short form inside text")
            << s("发往广西凭祥市友谊路") << Region{QString(), s("凭祥市")} << Region{QString(), s("凭祥市")};
        // A province without 省 is read wherever a province may begin: after a label, a blank or
        // other punctuation; street names stay streets.
        QTest::newRow("stem after a label") << s("收货地址：浙江杭州市西湖区") << Region{s("浙江省"), s("杭州市")}
                                            << Region{s("浙江省"), s("杭州市")};
        QTest::newRow("stem after a label, no 市")
            << s("收货地址：浙江杭州西湖区文三路8号") << Region{s("浙江省"), s("杭州市")} << Region{s("浙江省"), s("杭州市")};
        QTest::newRow("stem after a blank") << s("王某 江苏苏州市姑苏区") << Region{s("江苏省"), s("苏州市")}
                                            << Region{s("江苏省"), s("苏州市")};
        // 广东 stands far beyond the first four characters, but right after a comma, where a
        // province may begin again.
        QTest::newRow("stem after a comma") << s("张三，13800000000，广东深圳市南山区")
                                            << Region{s("广东省"), s("深圳市")} << Region{s("广东省"), s("深圳市")};
        QTest::newRow("street after a label") << s("收货地址：北京路8号") << none << none;
        QTest::newRow("short-form street after a label") << s("地址：香港路1号") << none << none;
        QTest::newRow("stem street after a blank") << s("仓库 山东大道8号") << none << none;
        // The stem is still too far in to be read, but 杭州市 with its ending is found anyway, and
        // region_of gets the province from it.
        QTest::newRow("stem beyond first four, city after it")
            << s("我们在浙江杭州市") << Region{QString(), s("杭州市")} << Region{s("浙江省"), s("杭州市")};
        QTest::newRow("label before a city") << s("地址:南宁市民族大道") << Region{QString(), s("南宁市")}
                                             << Region{s("广西壮族自治区"), s("南宁市")};
        // A prefecture written without 市 right after its province is read from the province's
        // own cities; a street named after it stays a street, and a municipality without 市 is
        // still no province.
        QTest::newRow("湖北武汉") << s("湖北武汉洪山区光谷大道1号") << Region{s("湖北省"), s("武汉市")}
                                  << Region{s("湖北省"), s("武汉市")};
        QTest::newRow("浙江宁波") << s("浙江宁波鄞州区") << Region{s("浙江省"), s("宁波市")}
                                  << Region{s("浙江省"), s("宁波市")};
        QTest::newRow("四川成都") << s("四川成都高新区天府大道") << Region{s("四川省"), s("成都市")}
                                  << Region{s("四川省"), s("成都市")};
        QTest::newRow("福建厦门") << s("福建厦门思明区") << Region{s("福建省"), s("厦门市")}
                                  << Region{s("福建省"), s("厦门市")};
        QTest::newRow("full province name, city without 市")
            << s("湖北省武汉洪山区") << Region{s("湖北省"), s("武汉市")} << Region{s("湖北省"), s("武汉市")};
        QTest::newRow("blank between province and city")
            << s("福建 厦门思明区") << Region{s("福建省"), s("厦门市")} << Region{s("福建省"), s("厦门市")};
        // 长沙 is not a city of 湖北省. The city is left empty, because a pair that contradicts itself
        // would be worse than a missing city.
        QTest::newRow("city of another province is not read")
            << s("湖北长沙岳麓区") << Region{s("湖北省"), QString()} << Region{s("湖北省"), QString()};
        QTest::newRow("南京路 after its province") << s("江苏南京路8号") << Region{s("江苏省"), QString()}
                                                 << Region{s("江苏省"), QString()};
        QTest::newRow("北京路 after a province") << s("广东北京路8号") << Region{s("广东省"), QString()}
                                               << Region{s("广东省"), QString()};
        QTest::newRow("长春路 after its province") << s("吉林长春路8号") << Region{s("吉林省"), QString()}
                                                 << Region{s("吉林省"), QString()};
        // Without 市, 南京 before 新街口 may be part of a street name and is not read. The row 江苏省南京市新街口
        // further down has the ending and gives the city.
        QTest::newRow("新街口 after its province") << s("江苏南京新街口") << Region{s("江苏省"), QString()}
                                                 << Region{s("江苏省"), QString()};
        QTest::newRow("南京路 alone") << s("南京路100号") << none << none;
        QTest::newRow("municipality without 市, district after it") << s("北京朝阳区建国路") << none << none;
        // A prefecture of the table is never taken for part of a street name.
        QTest::newRow("city before a street with a direction word")
            << s("江苏省南京市新街口") << Region{s("江苏省"), s("南京市")} << Region{s("江苏省"), s("南京市")};
        QTest::newRow("city before a street with 中") << s("辽宁省沈阳市中街") << Region{s("辽宁省"), s("沈阳市")}
                                                       << Region{s("辽宁省"), s("沈阳市")};
        QTest::newRow("city alone before a street") << s("南京市新街口100号") << Region{QString(), s("南京市")}
                                                    << Region{s("江苏省"), s("南京市")};
        QTest::newRow("municipality before a street with 中")
            << s("天津市中街8号") << Region{s("天津市"), s("天津市")} << Region{s("天津市"), s("天津市")};
    }
    // Compares province and city one by one, so a failure names the wrong field. A failed
    // comparison ends the row, so region_of is not looked at until parse_region gives what the row
    // expects.
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(Region, parsed);
        QFETCH(Region, read);
        const Region p = parse_region(address);
        QCOMPARE(p.province, parsed.province);
        QCOMPARE(p.city, parsed.city);
        // Starts again from the address and not from p, so region_of is tested as callers use it.
        const Region r = region_of(address);
        QCOMPARE(r.province, read.province);
        QCOMPARE(r.city, read.city);
    }

    // The functions take a QVariant, so values that are no text have to be harmless: an absent
    // value, blanks and a number all give an empty Region.
    void empty_and_other_values_read_nothing()
    {
        QCOMPARE(parse_region(QVariant()), Region());
        QCOMPARE(region_of(QVariant(s("  \u3000"))), Region());
        QCOMPARE(region_of(QVariant(12345)), Region());
    }
};

VNK_TEST_MAIN(TestRegions)
#include "tst_regions.moc"
