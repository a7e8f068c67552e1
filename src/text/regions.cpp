#include "text/regions.h"

#include "text/text_util.h"

#include <QHash>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

struct RegionRow {
    const char16_t* full;
    const char16_t* short_name;   // multi-character short form, or empty
    const char16_t* abbreviations;   // one-character abbreviations, or empty
    const char16_t* cities;       // prefecture-level names separated by "、"
};

// Administrative order; within a province the official order of its prefecture-level divisions,
// followed by the county-level units the province administers directly.
constexpr RegionRow REGION_ROWS[] = {
    {u"北京市", u"", u"京",
     u"北京市"},
    {u"天津市", u"", u"津",
     u"天津市"},
    {u"河北省", u"", u"冀",
     u"石家庄市、唐山市、秦皇岛市、邯郸市、邢台市、保定市、张家口市、承德市、沧州市、廊坊市、衡水市"},
    {u"山西省", u"", u"晋",
     u"太原市、大同市、阳泉市、长治市、晋城市、朔州市、晋中市、运城市、忻州市、临汾市、吕梁市"},
    {u"内蒙古自治区", u"内蒙古", u"蒙",
     u"呼和浩特市、包头市、乌海市、赤峰市、通辽市、鄂尔多斯市、呼伦贝尔市、巴彦淖尔市、乌兰察布市、兴安盟、锡林郭勒盟、阿拉善盟"},
    {u"辽宁省", u"", u"辽",
     u"沈阳市、大连市、鞍山市、抚顺市、本溪市、丹东市、锦州市、营口市、阜新市、辽阳市、盘锦市、铁岭市、朝阳市、葫芦岛市"},
    {u"吉林省", u"", u"吉",
     u"长春市、吉林市、四平市、辽源市、通化市、白山市、松原市、白城市、延边朝鲜族自治州"},
    {u"黑龙江省", u"黑龙江", u"黑",
     u"哈尔滨市、齐齐哈尔市、鸡西市、鹤岗市、双鸭山市、大庆市、伊春市、佳木斯市、七台河市、牡丹江市、黑河市、绥化市、大兴安岭地区"},
    {u"上海市", u"", u"沪",
     u"上海市"},
    {u"江苏省", u"", u"苏",
     u"南京市、无锡市、徐州市、常州市、苏州市、南通市、连云港市、淮安市、盐城市、扬州市、镇江市、泰州市、宿迁市"},
    {u"浙江省", u"", u"浙",
     u"杭州市、宁波市、温州市、嘉兴市、湖州市、绍兴市、金华市、衢州市、舟山市、台州市、丽水市"},
    {u"安徽省", u"", u"皖",
     u"合肥市、芜湖市、蚌埠市、淮南市、马鞍山市、淮北市、铜陵市、安庆市、黄山市、滁州市、阜阳市、宿州市、六安市、亳州市、池州市、宣城市"},
    {u"福建省", u"", u"闽",
     u"福州市、厦门市、莆田市、三明市、泉州市、漳州市、南平市、龙岩市、宁德市"},
    {u"江西省", u"", u"赣",
     u"南昌市、景德镇市、萍乡市、九江市、新余市、鹰潭市、赣州市、吉安市、宜春市、抚州市、上饶市"},
    {u"山东省", u"", u"鲁",
     u"济南市、青岛市、淄博市、枣庄市、东营市、烟台市、潍坊市、济宁市、泰安市、威海市、日照市、临沂市、德州市、聊城市、滨州市、菏泽市"},
    {u"河南省", u"", u"豫",
     u"郑州市、开封市、洛阳市、平顶山市、安阳市、鹤壁市、新乡市、焦作市、濮阳市、许昌市、漯河市、三门峡市、南阳市、商丘市、信阳市、周口市、驻马店市、济源市"},
    {u"湖北省", u"", u"鄂",
     u"武汉市、黄石市、十堰市、宜昌市、襄阳市、鄂州市、荆门市、孝感市、荆州市、黄冈市、咸宁市、随州市、恩施土家族苗族自治州、仙桃市、潜江市、天门市、神农架林区"},
    {u"湖南省", u"", u"湘",
     u"长沙市、株洲市、湘潭市、衡阳市、邵阳市、岳阳市、常德市、张家界市、益阳市、郴州市、永州市、怀化市、娄底市、湘西土家族苗族自治州"},
    {u"广东省", u"", u"粤",
     u"广州市、韶关市、深圳市、珠海市、汕头市、佛山市、江门市、湛江市、茂名市、肇庆市、惠州市、梅州市、汕尾市、河源市、阳江市、清远市、东莞市、中山市、潮州市、揭阳市、云浮市"},
    {u"广西壮族自治区", u"广西", u"桂",
     u"南宁市、柳州市、桂林市、梧州市、北海市、防城港市、钦州市、贵港市、玉林市、百色市、贺州市、河池市、来宾市、崇左市"},
    {u"海南省", u"", u"琼",
     u"海口市、三亚市、三沙市、儋州市、五指山市、琼海市、文昌市、万宁市、东方市"},
    {u"重庆市", u"", u"渝",
     u"重庆市"},
    {u"四川省", u"", u"川蜀",
     u"成都市、自贡市、攀枝花市、泸州市、德阳市、绵阳市、广元市、遂宁市、内江市、乐山市、南充市、眉山市、宜宾市、广安市、达州市、雅安市、巴中市、资阳市、阿坝藏族羌族自治州、甘孜藏族自治州、凉山彝族自治州"},
    {u"贵州省", u"", u"黔贵",
     u"贵阳市、六盘水市、遵义市、安顺市、毕节市、铜仁市、黔西南布依族苗族自治州、黔东南苗族侗族自治州、黔南布依族苗族自治州"},
    {u"云南省", u"", u"滇云",
     u"昆明市、曲靖市、玉溪市、保山市、昭通市、丽江市、普洱市、临沧市、楚雄彝族自治州、红河哈尼族彝族自治州、文山壮族苗族自治州、西双版纳傣族自治州、大理白族自治州、德宏傣族景颇族自治州、怒江傈僳族自治州、迪庆藏族自治州"},
    {u"西藏自治区", u"西藏", u"藏",
     u"拉萨市、日喀则市、昌都市、林芝市、山南市、那曲市、阿里地区"},
    {u"陕西省", u"", u"陕秦",
     u"西安市、铜川市、宝鸡市、咸阳市、渭南市、延安市、汉中市、榆林市、安康市、商洛市"},
    {u"甘肃省", u"", u"甘陇",
     u"兰州市、嘉峪关市、金昌市、白银市、天水市、武威市、张掖市、平凉市、酒泉市、庆阳市、定西市、陇南市、临夏回族自治州、甘南藏族自治州"},
    {u"青海省", u"", u"青",
     u"西宁市、海东市、海北藏族自治州、黄南藏族自治州、海南藏族自治州、果洛藏族自治州、玉树藏族自治州、海西蒙古族藏族自治州"},
    {u"宁夏回族自治区", u"宁夏", u"宁",
     u"银川市、石嘴山市、吴忠市、固原市、中卫市"},
    {u"新疆维吾尔自治区", u"新疆", u"新",
     u"乌鲁木齐市、克拉玛依市、吐鲁番市、哈密市、昌吉回族自治州、博尔塔拉蒙古自治州、巴音郭楞蒙古自治州、阿克苏地区、克孜勒苏柯尔克孜自治州、喀什地区、和田地区、伊犁哈萨克自治州、塔城地区、阿勒泰地区、石河子市"},
    {u"台湾省", u"", u"台",
     u"台北市、新北市、桃园市、台中市、台南市、高雄市、基隆市、新竹市、嘉义市"},
    {u"香港特别行政区", u"香港", u"",
     u"香港特别行政区"},
    {u"澳门特别行政区", u"澳门", u"",
     u"澳门特别行政区"},
};

// Suffixes ending a city in an address, tried in this order (a priority, not a position rule).
const std::u32string CITY_SUFFIXES[] = {U"自治州", U"地区", U"盟", U"市"};
// Words that end in a city suffix but name no city.
const std::u32string CITY_BLACKLIST[] = {U"县级市", U"市区", U"本市", U"城市", U"地市", U"外市", U"全市"};
const std::u32string MUNICIPALITIES[] = {U"北京市", U"天津市", U"重庆市", U"上海市"};
// Endings that make a typed city a finished place name.
const QString CITY_ENDINGS[] = {QStringLiteral("市"), QStringLiteral("州"), QStringLiteral("盟"),
                                QStringLiteral("地区"), QStringLiteral("林区"), QStringLiteral("县"),
                                QStringLiteral("区")};
// Trimmed from both ends of a typed city.
constexpr char32_t CITY_TRIM[] = {U'，', U',', U'。', U'、', U'；', U';', U' ', U'\u3000'};
// A city candidate is cut after the last of these; the colons end a label such as "收货地址：".
constexpr char32_t CITY_SEPARATORS[] = {U'，', U',', U'。', U'、', U'；', U';', U' ', U'：', U':'};
// Endings stripped from a prefecture's name to give the name an address writes before them.
const std::u32string CITY_NAME_ENDINGS[] = {U"特别行政区", U"自治州", U"地区", U"林区", U"盟", U"市"};

// A region name directly followed by one of these (after at most one modifier such as 东 or 大)
// is part of a street name: 香港路, 西藏南路, 联盟大道.
constexpr char32_t STREET_ENDS[] = {U'路', U'街', U'道', U'巷', U'弄'};
constexpr char32_t STREET_MODIFIERS[] = {U'东', U'西', U'南', U'北', U'中', U'大', U'一', U'二',
                                         U'三', U'四', U'五', U'六', U'七', U'八', U'九', U'新', U'老'};
// A province short form or stem directly followed by one of these names a district, county or
// village elsewhere (天津市河北区, 乌海市海南区), not the province.
constexpr char32_t PLACE_ENDS[] = {U'区', U'县', U'镇', U'乡', U'村'};

template <typename Container, typename Value>
bool contains(const Container& c, const Value& v)
{
    return std::find(std::begin(c), std::end(c), v) != std::end(c);
}

struct CityEntry {
    std::u32string name;
    std::u32string stem;   // the name without its ending: 南宁, 乌鲁木齐, 延边朝鲜族
    int province = 0;
};

std::u32string city_stem(const std::u32string& name)
{
    for (const std::u32string& ending : CITY_NAME_ENDINGS)
        if (name.size() > ending.size() + 1 && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return name.substr(0, name.size() - ending.size());
    return name;
}

struct Tables {
    QStringList provinces;
    std::vector<std::u32string> provinces_u32;
    std::vector<std::u32string> stems;   // full name without trailing "省"
    QHash<QString, QStringList> cities_by_province;
    QStringList all_cities;
    std::vector<CityEntry> all_cities_u32;
    std::vector<std::pair<std::u32string, int>> short_names;   // in table order
    QHash<QString, QString> single_char;
};

Tables build_tables()
{
    Tables t;
    int index = 0;
    for (const RegionRow& row : REGION_ROWS) {
        const QString full = QString::fromUtf16(row.full);
        t.provinces << full;
        t.provinces_u32.push_back(to_u32(full));
        std::u32string stem = to_u32(full);
        while (!stem.empty() && stem.back() == U'省')
            stem.pop_back();
        t.stems.push_back(stem);
        const QStringList cities = QString::fromUtf16(row.cities).split(QStringLiteral("、"));
        t.cities_by_province.insert(full, cities);
        for (const QString& c : cities) {
            t.all_cities << c;
            t.all_cities_u32.push_back({to_u32(c), city_stem(to_u32(c)), index});
        }
        const QString short_name = QString::fromUtf16(row.short_name);
        if (!short_name.isEmpty())
            t.short_names.push_back({to_u32(short_name), index});
        for (QChar c : QString::fromUtf16(row.abbreviations))
            t.single_char.insert(QString(c), full);
        ++index;
    }
    return t;
}

const Tables& tables()
{
    static const Tables t = build_tables();
    return t;
}

QString text_of(const QVariant& value) { return strip_ws(value_text(value)); }

bool starts_with_at(const std::u32string& text, std::size_t pos, const std::u32string& word)
{
    return pos + word.size() <= text.size() && text.compare(pos, word.size(), word) == 0;
}

bool street_follows(const std::u32string& text, std::size_t end)
{
    if (end < text.size() && contains(STREET_ENDS, text[end]))
        return true;
    return end + 1 < text.size() && contains(STREET_MODIFIERS, text[end]) && contains(STREET_ENDS, text[end + 1]);
}

// A province found at `pos` by a short form or stem of `length` characters that is really the
// start of another place: a street (香港路), a district or county (河北区), or a prefecture of
// another province whose name begins with it (海南藏族自治州 lies in 青海省).
bool names_other_place(const std::u32string& text, std::size_t pos, std::size_t length, int province)
{
    const std::size_t end = pos + length;
    if (street_follows(text, end))
        return true;
    if (end < text.size() && contains(PLACE_ENDS, text[end]))
        return true;
    for (const CityEntry& c : tables().all_cities_u32)
        if (c.province != province && starts_with_at(text, pos, c.name))
            return true;
    return false;
}

// The province's own prefecture written without its ending at `pos` (武汉 of 湖北武汉洪山区), when
// no street name goes on from there (南宁路, 长春路 are streets): its full name, else "".
std::u32string own_city_stem_at(const std::u32string& text, std::size_t pos, int province)
{
    for (const CityEntry& c : tables().all_cities_u32)
        if (c.province == province && starts_with_at(text, pos, c.stem) && !street_follows(text, pos + c.stem.size()))
            return c.name;
    return {};
}

// One of the province's own prefectures begins at `pos`: its name, or its name without the
// ending when no street name goes on from there.
bool own_city_at(const std::u32string& text, std::size_t pos, int province)
{
    for (const CityEntry& c : tables().all_cities_u32)
        if (c.province == province && starts_with_at(text, pos, c.name))
            return true;
    return !own_city_stem_at(text, pos, province).empty();
}

bool is_table_city(const std::u32string& name)
{
    for (const CityEntry& c : tables().all_cities_u32)
        if (c.name == name)
            return true;
    return false;
}

// Where the last province named in `text` ends (its full name, short form or stem, not as part of
// a street or another place), or npos when the text names none.
std::size_t end_of_last_province(const std::u32string& text)
{
    const Tables& t = tables();
    std::size_t last = std::u32string::npos;
    auto consider = [&](const std::u32string& word, int province, bool full_name) {
        if (word.size() < 2)
            return;
        for (std::size_t pos = text.find(word); pos != std::u32string::npos; pos = text.find(word, pos + 1)) {
            const bool other = full_name ? street_follows(text, pos + word.size())
                                         : names_other_place(text, pos, word.size(), province);
            if (!other && (last == std::u32string::npos || pos + word.size() > last))
                last = pos + word.size();
        }
    };
    for (std::size_t i = 0; i < t.provinces_u32.size(); ++i) {
        consider(t.provinces_u32[i], int(i), true);
        consider(t.stems[i], int(i), false);
    }
    for (const auto& [short_name, province] : t.short_names)
        consider(short_name, province, false);
    return last;
}

// Whether a province may begin at `pos`: at the start, after a label or other punctuation, after
// white space, or after the country's name. Inside running text a stem is mostly something else.
bool province_may_start(const std::u32string& text, std::size_t pos)
{
    static const std::u32string openers = U"：:，,。;；、()（）【】[]《》<>\"'“”‘’|/";
    if (pos == 0)
        return true;
    const char32_t before = text[pos - 1];
    if (openers.find(before) != std::u32string::npos || is_white_space(before))
        return true;
    static const std::u32string country = U"中国";
    return pos >= country.size() && text.compare(pos - country.size(), country.size(), country) == 0;
}

struct ProvinceMatch {
    QString full;
    std::u32string fragment;
    std::ptrdiff_t position = -1;
};

ProvinceMatch match_province(const std::u32string& text)
{
    const Tables& t = tables();
    ProvinceMatch best;

    // 1. Full names anywhere: the earliest wins, ties by table order. A municipality is a city
    //    of the table, never part of a street name (天津市中街).
    for (std::size_t i = 0; i < t.provinces_u32.size(); ++i) {
        const std::u32string& name = t.provinces_u32[i];
        for (std::size_t pos = text.find(name); pos != std::u32string::npos; pos = text.find(name, pos + 1)) {
            if (!contains(MUNICIPALITIES, name) && street_follows(text, pos + name.size()))
                continue;
            if (best.position < 0 || static_cast<std::ptrdiff_t>(pos) < best.position)
                best = {t.provinces[static_cast<int>(i)], name, static_cast<std::ptrdiff_t>(pos)};
            break;
        }
    }
    if (best.position >= 0)
        return best;

    // 2. Multi-character short forms: where the address begins with one, or where one of the
    //    province's own prefectures follows it at once (中国广西南宁市, 收货地址：新疆乌鲁木齐市).
    //    Elsewhere inside an address they are mostly street and building names (香港路, 西藏路,
    //    宁夏路). The earliest wins, ties by table order.
    for (const auto& [short_name, province] : t.short_names) {
        for (std::size_t pos = text.find(short_name); pos != std::u32string::npos;
             pos = text.find(short_name, pos + 1)) {
            if (best.position >= 0 && static_cast<std::ptrdiff_t>(pos) >= best.position)
                break;
            if (names_other_place(text, pos, short_name.size(), province))
                continue;
            if (province_may_start(text, pos) || own_city_at(text, pos + short_name.size(), province)) {
                best = {t.provinces[province], short_name, static_cast<std::ptrdiff_t>(pos)};
                break;
            }
        }
    }
    if (best.position >= 0)
        return best;

    // 3. Province stems within the first four characters; table order decides.
    const std::u32string head = text.substr(0, 4);
    for (std::size_t i = 0; i < t.stems.size(); ++i) {
        const std::u32string& stem = t.stems[i];
        if (stem.size() < 2)
            continue;
        const std::size_t pos = head.find(stem);
        if (pos == std::u32string::npos)
            continue;
        if (names_other_place(text, pos, stem.size(), static_cast<int>(i)))
            continue;
        return {t.provinces[static_cast<int>(i)], stem, static_cast<std::ptrdiff_t>(pos)};
    }

    // 4. Province stems where a province may begin (after a label such as "收货地址："); the
    //    earliest wins, ties by table order.
    for (std::size_t i = 0; i < t.stems.size(); ++i) {
        const std::u32string& stem = t.stems[i];
        if (stem.size() < 2)
            continue;
        for (std::size_t pos = text.find(stem); pos != std::u32string::npos; pos = text.find(stem, pos + 1)) {
            if (best.position >= 0 && static_cast<std::ptrdiff_t>(pos) >= best.position)
                break;
            if (!province_may_start(text, pos) || names_other_place(text, pos, stem.size(), static_cast<int>(i)))
                continue;
            best = {t.provinces[static_cast<int>(i)], stem, static_cast<std::ptrdiff_t>(pos)};
            break;
        }
    }
    return best;
}

// A suffix occurrence that ends a street or market name (联盟路, 商城市场) ends no city.
bool suffix_ends_other_name(const std::u32string& segment, std::size_t end, const std::u32string& suffix)
{
    if (street_follows(segment, end))
        return true;
    return suffix == U"市" && end < segment.size() && segment[end] == U'场';
}

bool ends_with_known_city(const std::u32string& candidate)
{
    for (const CityEntry& c : tables().all_cities_u32)
        if (candidate.size() >= c.name.size()
            && candidate.compare(candidate.size() - c.name.size(), c.name.size(), c.name) == 0)
            return true;
    return false;
}

std::u32string extract_city(const std::u32string& segment)
{
    if (segment.empty())
        return {};
    for (const std::u32string& suffix : CITY_SUFFIXES) {
        const std::size_t pos = segment.find(suffix);
        if (pos == std::u32string::npos)
            continue;
        const std::size_t end = pos + suffix.size();
        std::u32string candidate = to_u32(strip_ws(from_u32(segment.substr(0, end))));
        for (char32_t sep : CITY_SEPARATORS) {
            const std::size_t cut = candidate.rfind(sep);
            if (cut != std::u32string::npos)
                candidate = candidate.substr(cut + 1);
        }
        if (candidate.size() <= suffix.size())
            continue;
        if (contains(CITY_BLACKLIST, candidate))
            continue;
        // A prefecture of the table is a city whatever follows it (南京市新街口, 沈阳市中街).
        if (is_table_city(candidate))
            return candidate;
        if (suffix_ends_other_name(segment, end, suffix))
            continue;
        // Prefectures, leagues and autonomous prefectures are all in the table; such a suffix
        // inside another name ("杭州市联盟大厦") must not make up a city.
        if (suffix != U"市" && !ends_with_known_city(candidate))
            continue;
        // A city that is not in the table never takes in the text in front of a province
        // (收货地址：浙江杭州市 gives 杭州市, not the whole head of the address).
        const std::size_t after_province = end_of_last_province(candidate);
        if (after_province != std::u32string::npos) {
            candidate = candidate.substr(after_province);
            if (candidate.size() <= suffix.size())
                continue;
        }
        return candidate.substr(0, 12);
    }
    return {};
}

QString strip_city_trim(const QString& s)
{
    std::u32string u = to_u32(s);
    std::size_t b = 0, e = u.size();
    while (b < e && contains(CITY_TRIM, u[b]))
        ++b;
    while (e > b && contains(CITY_TRIM, u[e - 1]))
        --e;
    return from_u32(u.substr(b, e - b));
}

}  // namespace

const QStringList& provinces() { return tables().provinces; }

QStringList cities_of(const QVariant& province)
{
    return tables().cities_by_province.value(normalize_province(province));
}

QString normalize_province(const QVariant& text)
{
    const QString t = text_of(text);
    if (t.isEmpty())
        return {};
    const Tables& tb = tables();
    if (tb.cities_by_province.contains(t))
        return t;
    const std::u32string u = to_u32(t);
    for (const auto& [short_name, province] : tb.short_names)
        if (short_name == u)
            return tb.provinces[province];
    for (const QString& ending : {QStringLiteral("省"), QStringLiteral("市")})
        if (tb.cities_by_province.contains(t + ending))
            return t + ending;
    if (tb.single_char.contains(t))
        return tb.single_char.value(t);
    QString rest = t;
    while (rest.endsWith(QStringLiteral("省")) || rest.endsWith(QStringLiteral("市")))
        rest.chop(1);
    if (!rest.isEmpty() && tb.cities_by_province.contains(rest + QStringLiteral("省")))
        return rest + QStringLiteral("省");
    return {};
}

QString normalize_city(const QVariant& text, const QVariant& province)
{
    const QString s = strip_city_trim(text_of(text));
    if (s.isEmpty())
        return {};
    QStringList pool = cities_of(province);
    if (pool.isEmpty())
        pool = tables().all_cities;
    if (pool.contains(s))
        return s;
    if (cp_length(s) >= 2) {
        for (const QString& name : pool)
            if (name.startsWith(s))
                return name;
    }
    for (const QString& ending : CITY_ENDINGS)
        if (s.endsWith(ending))
            return s;
    return s + QStringLiteral("市");
}

QString province_of_city(const QVariant& city)
{
    const QString c = text_of(city);
    if (c.isEmpty())
        return {};
    const Tables& t = tables();
    for (const QString& p : t.provinces)
        if (t.cities_by_province.value(p).contains(c))
            return p;
    return {};
}

Region parse_region(const QVariant& address)
{
    const std::u32string text = to_u32(text_of(address));
    if (text.empty())
        return {};
    const ProvinceMatch m = match_province(text);
    if (m.position < 0)
        return {QString(), from_u32(extract_city(text))};
    if (contains(MUNICIPALITIES, to_u32(m.full)))
        return {m.full, m.full};
    const std::size_t after = static_cast<std::size_t>(m.position) + m.fragment.size();
    // A prefecture named like its province, written where the province would stand (吉林市船营区):
    // the short form is the city's name, not the province's.
    if (after < text.size() && text[after] == U'市') {
        const QString named = from_u32(m.fragment) + QStringLiteral("市");
        if (cities_of(m.full).contains(named))
            return {m.full, named};
    }
    std::u32string city = extract_city(text.substr(after));
    if (city.empty()) {
        // A prefecture written without 市 right after its province (浙江宁波鄞州区).
        std::size_t start = after;
        while (start < text.size() && is_white_space(text[start]))
            ++start;
        city = own_city_stem_at(text, start, int(provinces().indexOf(m.full)));
    }
    return {m.full, from_u32(city)};
}

Region region_of(const QVariant& address)
{
    Region r = parse_region(address);
    if (!r.city.isEmpty())
        r.city = normalize_city(r.city);
    if (r.province.isEmpty() && !r.city.isEmpty())
        r.province = province_of_city(r.city);
    return r;
}
