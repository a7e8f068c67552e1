/*
 * Builds the sample company, customers and products in code and tells whether a given record still
 * equals one of them. Each is_untouched call turns the record and freshly built samples into field
 * mappings through the compared overloads and tests those for equality, so nothing is cached or
 * marked on the row itself. Changing a sample's text here therefore makes rows seeded with the
 * former text count as the user's own.
 */
#include "records/sample_rows.h"

#include <QVariantMap>
#include <algorithm>

namespace sample_rows {

namespace {

// A record's fields as compared, without those the header leaves out.
QVariantMap compared(const Company& c)
{
    QVariantMap fields = c.to_dict();
    fields.remove(QStringLiteral("is_default"));
    return fields;
}

QVariantMap compared(const Product& p)
{
    // Stock and sort order go out, while the picture is set explicitly, so a product that was
    // given a picture differs from the sample whatever to_dict carries.
    QVariantMap fields = p.to_dict();
    fields.remove(QStringLiteral("stock"));
    fields.remove(QStringLiteral("sort_order"));
    fields.insert(QStringLiteral("image_url"), p.image_url);
    return fields;
}

QVariantMap compared(const Customer& c) { return c.to_dict(); }

// One match with any sample is enough, and list position plays no part. The mappings must agree in
// every key, so a single edited field makes the row the user's own.
template <typename Record>
bool among(const Record& record, const QList<Record>& samples)
{
    const QVariantMap fields = compared(record);
    return std::any_of(samples.cbegin(), samples.cend(), [&](const Record& s) { return compared(s) == fields; });
}

}  // namespace

Company company()
{
    Company c;
    c.name = QStringLiteral("示例公司名称");
    // Seeded as the default company; compared() drops this mark, so moving the default elsewhere
    // leaves the sample untouched.
    c.is_default = true;
    c.seal_image = SAMPLE_SEAL;
    return c;
}

QList<Customer> customers()
{
    return {
        Customer{.name = QStringLiteral("示例公司1"), .contact = QStringLiteral("张伟"),
                 .phone = QStringLiteral("13800138000"), .address = QStringLiteral("北京市朝阳区xxx街道1号"),
                 .bank_name = QStringLiteral("中国工商银行北京分行"), .bank_account = QStringLiteral("6222021234567890123"),
                 .tax_id = QStringLiteral("91110000123456789A")}
            .ensure_region(),
        Customer{.name = QStringLiteral("示例公司2"), .contact = QStringLiteral("李娜"),
                 .phone = QStringLiteral("13900139000"), .address = QStringLiteral("上海市浦东新区xxx路2号"),
                 .bank_name = QStringLiteral("中国建设银行上海分行"), .bank_account = QStringLiteral("6227002234567890123"),
                 .tax_id = QStringLiteral("91310000123456789B")}
            .ensure_region(),
    };
}

QList<Product> products()
{
    return {
        Product({.name = QStringLiteral("示例商品1"), .model = QStringLiteral("XH-001"), .unit = QStringLiteral("个"),
                 .price = QStringLiteral("100.00"), .weight = 1.0}),
        Product({.name = QStringLiteral("示例商品2"), .model = QStringLiteral("XH-002"), .unit = QStringLiteral("件"),
                 .price = QStringLiteral("200.00"), .weight = 2.0}),
    };
}

// The table name is matched exactly; any other name, "companies" included, gives an empty list.
QStringList names_in(const QString& table)
{
    QStringList names;
    if (table == QLatin1String("customers"))
        for (const Customer& c : customers())
            names << c.name;
    else if (table == QLatin1String("products"))
        for (const Product& p : products())
            names << p.name;
    return names;
}

bool is_untouched(const Company& c) { return compared(c) == compared(company()); }
bool is_untouched(const Customer& c) { return among(c, customers()); }
bool is_untouched(const Product& p) { return among(p, products()); }

}  // namespace sample_rows
