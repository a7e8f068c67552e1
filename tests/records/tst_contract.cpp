/*
 * Checks how a contract and its line items take in loose values and give them back as mappings.
 * Records are built from named arguments, then their fields and the result of to_dict() are
 * compared with fixed values, so a changed default, key or key order shows up here. Money gets the
 * closest look: the deposit is rounded both when a contract is built and when it is read later,
 * and the balance is the difference of two rounded figures. The slots share no state; table-driven
 * ones take their rows from the matching _data slot.
 */
#include <QtTest>

#include "base/money.h"
#include "records/contract.h"
#include "support/money_ties.h"
#include "support/test_env.h"

#include <cmath>

namespace {
QString s(const char* utf8) { return QString::fromUtf8(utf8); }
}

class TestContract : public QObject {
    Q_OBJECT
private slots:
    void line_defaults_and_mapping()
    {
        const ContractItem item;
        QCOMPARE(item.price, QVariant(0.0));
        // QVariant equality treats 1 and 1.0 as equal, so the stored type has to be checked by its
        // id.
        QCOMPARE(item.quantity.typeId(), int(QMetaType::Int));   // a whole 1, not 1.0
        QCOMPARE(item.quantity.toInt(), 1);
        QCOMPARE(ContractItem::dict_keys(), (QStringList{"name", "model", "unit", "price", "quantity",
                                                          "amount", "weight", "product_id"}));
        // Fields left unset still get their key, which is why three given values make a mapping of
        // eight.
        const QVariantMap d = ContractItem{.name = s("电缆"), .quantity = 3, .product_id = 9}.to_dict();
        QCOMPARE(d.size(), 8);
        QCOMPARE(d.value("name").toString(), s("电缆"));
        QCOMPARE(d.value("quantity"), QVariant(3));
        QCOMPARE(d.value("product_id").toLongLong(), 9);
        // value() returns null for a missing key too, so the contains() check below is what proves
        // the key is there with a null value.
        QVERIFY(item.to_dict().value("product_id").isNull());
        QVERIFY(item.to_dict().contains("product_id"));
    }

    void constructor_defaults()
    {
        const Contract c;
        QCOMPARE(c.quote_valid_days, 30);
        QVERIFY(c.service_fee_enabled);
        QCOMPARE(c.service_fee_type, s("技术服务费"));
        QCOMPARE(c.service_fee_rate, 0.1);
        QCOMPARE(c.min_service_fee, 50.0);
        QCOMPARE(c.received, 0.0);
        QCOMPARE(c.freight_fee, 0.0);
        QVERIFY(!c.customer);
        QVERIFY(c.company.isNull());
        QVERIFY(c.items.isEmpty());
        QVERIFY(!c.add_seal && !c.seal_center && !c.template_id && !c.random_suffix);
        QCOMPARE(FEE_TYPES.size(), 5);
        QCOMPARE(FEE_TYPES.first(), DEFAULT_FEE_TYPE);
    }

    void deposit_and_freight_data()
    {
        QTest::addColumn<QVariant>("received");
        QTest::addColumn<QVariant>("freight");
        QTest::addColumn<double>("received_after");
        QTest::addColumn<double>("freight_after");
        QTest::newRow("deposit rounded, freight not") << QVariant(s("12.345")) << QVariant(12.345) << 12.35 << 12.345;
        QTest::newRow("texts that are not numbers") << QVariant(s("abc")) << QVariant(s("运费")) << 0.0 << 0.0;
        QTest::newRow("absent") << QVariant() << QVariant() << 0.0 << 0.0;
        QTest::newRow("number texts") << QVariant(s(" 100 ")) << QVariant(s("12.5")) << 100.0 << 12.5;
        // Qt converts the text "nan" to a real NaN and reports success, so testing the conversion
        // alone would let it into the sums.
        QTest::newRow("nan deposit") << QVariant(s("nan")) << QVariant(8) << 0.0 << 8.0;
    }
    void deposit_and_freight()
    {
        QFETCH(QVariant, received);
        QFETCH(QVariant, freight);
        QFETCH(double, received_after);
        QFETCH(double, freight_after);
        const Contract c({.freight_fee = freight, .received = received});
        QCOMPARE(c.received, received_after);
        QCOMPARE(c.freight_fee, freight_after);
    }

    // What is left to pay after the deposit, as the workbook's =ROUND(total - deposit, 2) under its
    // =ROUND(...) total: a deposit of the whole total leaves nothing, whatever more than cents the
    // total was handed over with.
    void balance_data() { vnk_test::money_tie_rows(); }
    void balance()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        Contract c({.grand_total = 10.0, .received = amount});
        QCOMPARE(c.deposit(), cents);
        QCOMPARE(c.balance(), round2(10.0 - cents));
        // Plain assignment bypasses the rounding done in the constructor, so deposit() must round
        // whenever it is read.
        c.received = amount;   // set after construction, as generation options are
        QCOMPARE(c.deposit(), cents);
        // Both sides now hold the same unrounded amount. With 2.675, taking the rounded deposit
        // 2.68 from the raw total would leave -0.005 instead of 0.
        c.grand_total = amount;
        QCOMPARE(c.balance(), 0.0);
        // 0.0 and -0.0 compare equal, so the sign bit is tested separately; a negative zero could
        // be shown with a minus sign.
        QVERIFY(!std::signbit(c.balance()));
        c.received = 0.01;
        QCOMPARE(c.balance(), round2(cents - 0.01));
    }

    void mapping_has_fixed_keys()
    {
        const QStringList keys = {"number", "customer", "company", "items", "sign_date", "delivery_date",
                                  "payment_method", "remarks", "total_amount", "service_fee",
                                  "grand_total", "quote_valid_days", "is_draft", "service_fee_enabled",
                                  "service_fee_type", "service_fee_rate", "min_service_fee",
                                  "freight_fee", "free_shipping"};
        QCOMPARE(Contract::dict_keys(), keys);

        const QVariantMap bare = Contract().to_dict();
        // A QVariantMap sorts its keys, so the mapping is compared as a set; the order is pinned
        // by dict_keys() above.
        QCOMPARE(QSet<QString>(bare.keyBegin(), bare.keyEnd()), QSet<QString>(keys.begin(), keys.end()));
        QVERIFY(!bare.contains("received"));
        QCOMPARE(bare.value("customer").toMap(), QVariantMap());
        QCOMPARE(bare.value("remarks").toString(), QString());

        Company seller{.name = s("本公司"), .phone = "0571"};
        // The customer goes in as a record but the company as a mapping, and both must come out of
        // to_dict() as nested mappings.
        Contract c({.number = "HT-001",
                    .customer = Customer{.name = s("甲方公司"), .city = s("杭州市")},
                    .company = seller.to_dict(),
                    .items = {ContractItem{.name = s("水管"), .price = 2.5, .quantity = 4, .amount = 10.0}},
                    .total_amount = 10.0,
                    .received = 5});
        c.template_id = "builtin";
        const QVariantMap d = c.to_dict();
        QCOMPARE(d.value("customer").toMap().value("name").toString(), s("甲方公司"));
        // Nine entries: the customer's own fixed keys, without its id.
        QCOMPARE(d.value("customer").toMap().size(), 9);
        QCOMPARE(d.value("company").toMap().value("phone").toString(), s("0571"));
        QCOMPARE(d.value("items").toList().first().toMap().value("amount").toDouble(), 10.0);
        QVERIFY(!d.contains("template_id"));
        QCOMPARE(company_field(c.company, "name"), QVariant(s("本公司")));
    }
};

VNK_TEST_MAIN(TestContract)
#include "tst_contract.moc"
