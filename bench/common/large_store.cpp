#include "common/large_store.h"

#include <QDir>

#include "database/sqlite_manager.h"

namespace bench {

QList<Product> make_products(int count)
{
    static const char* const units[] = {"个", "条", "米", "套", "件", "卷", "箱"};
    QList<Product> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(Product({.name = QStringLiteral("不锈钢六角螺栓 M%1×%2").arg(i % 30 + 3).arg(i % 200 + 10),
                             .model = QStringLiteral("SKU-%1").arg(i, 6, 10, QLatin1Char('0')),
                             .unit = QString::fromUtf8(units[i % 7]),
                             .price = QStringLiteral("%1.%2").arg(i % 500).arg(i % 100, 2, 10, QLatin1Char('0')),
                             .weight = (i % 50) / 10.0,
                             .cost_price = QStringLiteral("%1.50").arg(i % 300),
                             .stock = double(i % 1000),
                             .image_url = QStringLiteral("https://img.example.com/p/%1.jpg").arg(i)}));
    return list;
}

QList<Customer> make_customers(int count)
{
    QList<Customer> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(Customer{.name = QStringLiteral("客户商贸有限公司%1").arg(i),
                             .contact = QStringLiteral("联系人%1").arg(i % 97),
                             .phone = QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')),
                             .address = QStringLiteral("浙江省杭州市西湖区文三路%1号").arg(i),
                             .bank_name = QStringLiteral("中国工商银行杭州分行"),
                             .bank_account = QStringLiteral("6222%1").arg(i, 15, 10, QLatin1Char('0')),
                             .tax_id = QStringLiteral("913301%1").arg(i, 12, 10, QLatin1Char('0')),
                             .province = QStringLiteral("浙江省"),
                             .city = QStringLiteral("杭州市")});
    return list;
}

void build_large_store(const QString& base, int products, int customers)
{
    QDir().mkpath(base);
    SQLiteManager db(base);
    QList<Product> p = make_products(products);
    db.save_products(p);
    QList<Customer> c = make_customers(customers);
    db.save_customers(c);
}

}  // namespace bench
