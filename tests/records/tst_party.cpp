/*
 * Checks the customer, supplier and company records: how they are read from stored values, which
 * keys they write back, and how missing data is filled. Customers and suppliers derive province
 * and city from the address, while values already picked are kept. The three readers differ in
 * strictness: a customer row may carry an extra column, but a company row with an unknown key is
 * refused. company_field() is tested as the common way to read one company value, whether the
 * company is a record, a mapping or absent.
 */
#include <QtTest>

#include "records/party.h"
#include "support/test_env.h"

#include <stdexcept>

namespace {
QString s(const char* utf8) { return QString::fromUtf8(utf8); }
}

class TestParty : public QObject {
    Q_OBJECT
private slots:
    void region_tags_from_address_data()
    {
        QTest::addColumn<QString>("province");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("province_after");
        QTest::addColumn<QString>("city_after");
        // The address names the city but no province, so the province has to be worked out from
        // the city: 杭州市 gives 浙江省.
        const QString hangzhou = s("杭州市西湖区文三路1号");
        QTest::newRow("both from the address") << QString() << QString() << hangzhou << s("浙江省") << s("杭州市");
        // A picked value wins even when it disagrees with the address; only the empty field is
        // filled, so 江苏省 ends up beside 杭州市.
        QTest::newRow("picked province kept") << s("江苏省") << QString() << hangzhou << s("江苏省") << s("杭州市");
        QTest::newRow("picked city kept") << QString() << s("宁波市") << hangzhou << s("浙江省") << s("宁波市");
        QTest::newRow("both picked") << s("上海市") << s("上海市") << hangzhou << s("上海市") << s("上海市");
        QTest::newRow("no address") << QString() << QString() << QString() << QString() << QString();
        // A city that matches no known region is still the user's text and must not be cleared.
        QTest::newRow("nothing recognised") << QString() << s("某市") << s("随便写的") << QString() << s("某市");
        // The address begins with the name of a region, but 香港路 is a road, so matching on the
        // leading characters alone would tag it wrongly.
        QTest::newRow("street named after a region") << QString() << QString() << s("香港路8号") << QString()
                                                     << QString();
    }
    void region_tags_from_address()
    {
        QFETCH(QString, province);
        QFETCH(QString, city);
        QFETCH(QString, address);
        QFETCH(QString, province_after);
        QFETCH(QString, city_after);

        // A customer built field by field gets its region through an explicit ensure_region()
        // call.
        const Customer c = Customer{.address = address, .province = province, .city = city}.ensure_region();
        QCOMPARE(c.province, province_after);
        QCOMPARE(c.city, city_after);
        // from_dict() fills the region on its own for a supplier, and has to agree with the
        // customer route on each row.
        const Supplier sp = Supplier::from_dict({{"address", address}, {"province", province}, {"city", city}});
        QCOMPARE(sp.province, province_after);
        QCOMPARE(sp.city, city_after);
    }

    void customer_from_stored_values()
    {
        // Whole numbers stay whole; a real keeps its ".0", as the stored cell was a real.
        const Customer c = Customer::from_dict({{"name", QVariant()}, {"phone", qint64(13800000000)},
                                                {"tax_id", 12345}, {"id", 8}, {"created_at", "2026"}});
        QCOMPARE(c.name, QString());
        // Eleven digits do not fit a 32-bit int, so the number must be turned into text from its
        // 64-bit value.
        QCOMPARE(c.phone, s("13800000000"));
        QCOMPARE(c.tax_id, s("12345"));
        QCOMPARE(c.id, std::optional<qint64>(8));
        const Customer real_phone = Customer::from_dict({{"phone", 13800000000.0}});
        QCOMPARE(real_phone.phone, s("13800000000.0"));

        const Customer empty = Customer::from_dict({});
        // The row above also carried created_at, which was ignored; an empty row likewise raises
        // no error and equals a default record.
        QCOMPARE(empty, Customer());
        QVERIFY(!empty.id);
    }

    void mappings_have_fixed_keys_without_id()
    {
        const QStringList customer_keys = {"name", "contact", "phone", "address", "bank_name",
                                           "bank_account", "tax_id", "province", "city"};
        QStringList supplier_keys = customer_keys;
        // Index 7 puts the remark right after tax_id and before province, and the comparison below
        // depends on that order.
        supplier_keys.insert(7, "remark");
        // Taking the first seven keys drops province and city, which a company does not have. With
        // the four added next, that makes eleven.
        QStringList company_keys = customer_keys.mid(0, 7);
        company_keys << "is_default" << "seal_image" << "logo_path" << "brand_color";
        QCOMPARE(Customer::dict_keys(), customer_keys);
        QCOMPARE(Supplier::dict_keys(), supplier_keys);
        QCOMPARE(Company::dict_keys(), company_keys);

        const Customer c{.name = s("甲"), .phone = "1", .id = 5};
        QCOMPARE(c.to_dict().size(), 9);
        QVERIFY(!c.to_dict().contains("id"));
        QCOMPARE(Supplier{.remark = s("现款")}.to_dict().value("remark").toString(), s("现款"));
        QCOMPARE(Supplier().to_dict().size(), 10);
        const QVariantMap company = Company{.name = "A", .is_default = true, .id = 2}.to_dict();
        QCOMPARE(company.size(), 11);
        QCOMPARE(company.value("is_default"), QVariant(true));
        QVERIFY(!company.contains("id"));

        // A mapping read back gives an equal record, without the id.
        Customer full{.name = s("客户"), .contact = s("张"), .phone = "0571-1", .address = s("杭州市西湖区"),
                      .bank_name = s("银行"), .bank_account = "62", .tax_id = "91", .province = s("浙江省"),
                      .city = s("杭州市"), .id = 4};
        // Province and city are both set in the original, so deriving them from the address could
        // not alter the copy.
        Customer back = Customer::from_dict(full.to_dict());
        QVERIFY(!back.id);
        // The mapping does not carry the id, so it is put back by hand before the two records are
        // compared.
        back.id = full.id;
        QCOMPARE(back, full);
    }

    void supplier_remark_null_is_empty()
    {
        const Supplier sp = Supplier::from_dict({{"name", s("供货商")}, {"remark", QVariant()}});
        QCOMPARE(sp.remark, QString());
        QCOMPARE(sp.name, s("供货商"));
    }

    void company_from_dict_fills_defaults()
    {
        const Company c = Company::from_dict({{"name", s("本公司")}, {"logo_path", QVariant()}});
        QCOMPARE(c.name, s("本公司"));
        QCOMPARE(c.logo_path, QString());
        QCOMPARE(c.contact, QString());
        QVERIFY(!c.is_default);
        QVERIFY(!c.id);
        QCOMPARE(Company::from_dict({}).name, QString());
        // A null flag reads as false, and a stored number 1 reads as true on the next line.
        QVERIFY(!Company::from_dict({{"is_default", QVariant()}}).is_default);
        QVERIFY(Company::from_dict({{"is_default", 1}, {"id", 3}}).is_default);
        QCOMPARE(Company::from_dict({{"id", 3}}).id, std::optional<qint64>(3));
    }

    void company_from_dict_refuses_unknown_keys()
    {
        // The same created_at key that a customer row may carry makes a company row throw, so
        // callers must strip extra columns first.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 Company::from_dict({{"name", "A"}, {"created_at", "2026"}}));
    }

    void company_field_reads_record_mapping_or_null_data()
    {
        QTest::addColumn<QVariant>("company");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        // The fallback text differs from each stored value below, so a row can tell "fell back"
        // from "found an empty value".
        const QVariant fallback(s("缺省"));
        const Company record{.name = s("记录公司"), .brand_color = "", .id = 6};
        QTest::newRow("null company") << QVariant() << "name" << fallback;
        QTest::newRow("mapping value") << QVariant(QVariantMap{{"name", s("甲")}}) << "name" << QVariant(s("甲"));
        // A null value counts as missing and gives the fallback. The empty text in the next row is
        // a real value and is returned as it is.
        QTest::newRow("mapping null value") << QVariant(QVariantMap{{"name", QVariant()}}) << "name" << fallback;
        QTest::newRow("mapping empty text") << QVariant(QVariantMap{{"name", ""}}) << "name" << QVariant(QString());
        QTest::newRow("mapping without key") << QVariant(QVariantMap{{"name", s("甲")}}) << "phone" << fallback;
        QTest::newRow("record field") << QVariant::fromValue(record) << "name" << QVariant(s("记录公司"));
        QTest::newRow("record empty field") << QVariant::fromValue(record) << "brand_color" << QVariant(QString());
        // The id can be read from a record here even though to_dict() leaves it out.
        QTest::newRow("record id") << QVariant::fromValue(record) << "id" << QVariant(qint64(6));
        QTest::newRow("record has no such field") << QVariant::fromValue(record) << "remark" << fallback;
        QTest::newRow("not a company") << QVariant(s("文本")) << "name" << fallback;
    }
    void company_field_reads_record_mapping_or_null()
    {
        QFETCH(QVariant, company);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        QCOMPARE(company_field(company, key, QVariant(s("缺省"))), expected);
    }

    void company_field_default_is_empty_text()
    {
        // With no third argument the fallback is empty text, not a null value.
        QCOMPARE(company_field(QVariant(), "name"), QVariant(QString()));
        // A Company can be passed directly, without wrapping it in QVariant::fromValue() first.
        QCOMPARE(company_field(Company{.name = "X"}, "name"), QVariant("X"));
        QCOMPARE(company_field(Company{.name = "X", .is_default = true}, "is_default"), QVariant(true));
    }
};

VNK_TEST_MAIN(TestParty)
#include "tst_party.moc"
