/*
 * Builds catalogue products from values of mixed kinds and offers the list of units. Both
 * from_dict and direct construction end in the Product constructor, where small converters bring
 * prices to two-decimal text, picture fields to text, and weights, stock and counters to numbers.
 * Unreadable weights and stock fall back to 0, whereas an unreadable counter throws and no product
 * is made.
 */
#include "records/product.h"

#include "base/money.h"
#include "records/record_util.h"
#include "text/text_util.h"

#include <QSet>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

QString money_text(const QVariant& value) { return fmt(QVariant(value_text(value))); }

QString picture_text(const QVariant& value) { return truthy(value) ? value_text(value) : QString(); }

// Infinity and NaN become 0 as well; a NaN would make a product unequal to itself under the
// defaulted comparison.
double real_value(const QVariant& value)
{
    const double n = to_num(value);
    return std::isfinite(n) ? n : 0.0;
}

[[noreturn]] void not_whole(const QVariant& value)
{
    throw std::invalid_argument("not a whole number: " + value_text(value).toStdString());
}

// A whole number written as text: white space at both ends, an optional sign, decimal digits
// (any script) with single underscores between them.
int whole_from_text(const QVariant& value)
{
    const std::u32string t = to_u32(strip_ws(value.toString()));
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == U'+' || t[i] == U'-'))
        negative = t[i++] == U'-';
    long long n = 0;
    bool any = false;
    for (; i < t.size(); ++i) {
        const int d = digit_value(t[i]);
        if (d >= 0) {
            n = n * 10 + d;
            // Checked after every digit, so n is at most 2147483647 before the next multiplication
            // and cannot overflow a long long. The sign is applied at the end, which makes
            // -2147483647 the lowest number accepted.
            if (n > std::numeric_limits<int>::max())
                not_whole(value);
            any = true;
        } else if (!(t[i] == U'_' && any && i + 1 < t.size() && digit_value(t[i + 1]) >= 0)) {
            // An underscore passes when a digit came before it and another follows: "1_000" gives
            // 1000, while "_1", "1_", "1__0" and "1.5" are refused.
            not_whole(value);
        }
    }
    // Reached without a digit by a text of blanks alone or by a lone sign.
    if (!any)
        not_whole(value);
    return static_cast<int>(negative ? -n : n);
}

int whole_value(const QVariant& value)
{
    if (!truthy(value))
        return 0;
    if (value.typeId() == QMetaType::QString)
        return whole_from_text(value);
    // Numbers are truncated toward zero; other kinds are no whole number.
    const double d = std::trunc(to_num(value, std::nan("")));
    // The NaN fallback above tells an unreadable value from a real 0. The range is tested before
    // the cast, since casting a double that does not fit an int is undefined; 2.9 gives 2 and -2.9
    // gives -2.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<int>::max())
        not_whole(value);
    return static_cast<int>(d);
}

}  // namespace

QStringList unit_choices(const QStringList& existing)
{
    // Starting from the preset words keeps a registered "个" from being offered twice. The set
    // serves the lookup and the list keeps the order: " 个 ", "袋", "袋" add one "袋" after "其他".
    QSet<QString> seen(PRESET_UNITS.cbegin(), PRESET_UNITS.cend());
    QStringList choices = PRESET_UNITS;
    for (const QString& entry : existing) {
        const QString unit = strip_ws(entry);
        if (unit.isEmpty() || seen.contains(unit))
            continue;
        seen.insert(unit);
        choices << unit;
    }
    return choices;
}

// stored_stock has no argument and stays unset here, so code that reads a product from the
// database has to set it afterwards.
Product::Product(const Args& a)
    : name(a.name),
      model(a.model),
      unit(a.unit),
      price(money_text(a.price)),
      image(picture_text(a.image)),
      weight(real_value(a.weight)),
      cost_price(money_text(a.cost_price)),
      stock(real_value(a.stock)),
      id(a.id),
      image_url(picture_text(a.image_url)),
      image_fail(whole_value(a.image_fail)),
      sort_order(whole_value(a.sort_order)),
      image_src(picture_text(a.image_src))
{
}

QVariantMap Product::to_dict() const
{
    return zip_dict(dict_keys(), {name, model, unit, price, image, weight, cost_price, stock,
                                  sort_order, image_src});
}

const QStringList& Product::dict_keys()
{
    static const QStringList keys = {
        QStringLiteral("name"),  QStringLiteral("model"),      QStringLiteral("unit"),
        QStringLiteral("price"), QStringLiteral("image"),      QStringLiteral("weight"),
        QStringLiteral("cost_price"), QStringLiteral("stock"), QStringLiteral("sort_order"),
        QStringLiteral("image_src")};
    return keys;
}

Product Product::from_dict(const QVariantMap& data)
{
    auto text = [&](const char* key) { return value_text(data.value(QString::fromLatin1(key))); };
    // A key that is present with a null value yields that null, not the fallback; the constructor
    // then converts it.
    auto value_or = [&](const char* key, const QVariant& fallback) {
        const QString k = QString::fromLatin1(key);
        return data.contains(k) ? data.value(k) : fallback;
    };
    Args a;
    a.name = text("name");
    a.model = text("model");
    a.unit = text("unit");
    // A missing price keeps the default of Args.
    a.price = data.contains(QStringLiteral("price")) ? QVariant(text("price")) : a.price;
    a.image = text("image");
    a.weight = value_or("weight", 0.0);
    a.cost_price = data.contains(QStringLiteral("cost_price")) ? QVariant(text("cost_price")) : a.cost_price;
    a.stock = value_or("stock", 0.0);
    a.id = optional_id(data.value(QStringLiteral("id")));
    a.image_url = text("image_url");
    a.image_fail = value_or("image_fail", 0);
    a.sort_order = value_or("sort_order", 0);
    a.image_src = text("image_src");
    return Product(a);
}
