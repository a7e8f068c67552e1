/*
 * Checks purchase orders: how the amount and the paid figure settle into an unpaid rest and a
 * status, how order lines fill in their values, and how product names become keys for matching
 * goods. The constructor settles an order at once, but fields changed later need a call to
 * recalc() before the rest and status can be relied on. Lines compute their amount from price and
 * quantity unless a stored row brings its own. The last slots guard the balance in product keys
 * between joining different spellings and keeping different sizes apart.
 */
#include <QtTest>

#include "records/purchase.h"
#include "support/test_env.h"

namespace {
QString s(const char* utf8) { return QString::fromUtf8(utf8); }
// A null QVariant stands both for input that was not given and, in the amount_after column, for an
// amount that counts as not entered.
const QVariant ABSENT;
}

class TestPurchase : public QObject {
    Q_OBJECT
private slots:
    void settlement_data()
    {
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<QVariant>("paid");
        QTest::addColumn<QVariant>("amount_after");   // null: not entered
        QTest::addColumn<double>("paid_after");
        QTest::addColumn<double>("unpaid");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing") << ABSENT << ABSENT << ABSENT << 0.0 << 0.0 << s("待结算");
        // Zero, a negative and unreadable text are all treated like no amount at all, so the order
        // stays 待结算 and is not shown as paid.
        QTest::newRow("amount 0") << QVariant(0) << ABSENT << ABSENT << 0.0 << 0.0 << s("待结算");
        QTest::newRow("negative amount") << QVariant(-10) << ABSENT << ABSENT << 0.0 << 0.0 << s("待结算");
        QTest::newRow("amount not a number") << QVariant(s("abc")) << ABSENT << ABSENT << 0.0 << 0.0 << s("待结算");
        // With an amount but no paid figure, the order counts as paid in full.
        QTest::newRow("amount without paid figure") << QVariant(100) << ABSENT << QVariant(100.0) << 100.0 << 0.0
                                                    << s("已付清");
        QTest::newRow("part paid") << QVariant(100) << QVariant(30) << QVariant(100.0) << 30.0 << 70.0
                                   << s("未付清");
        // The paid figure is held between 0 and the total: 150 becomes 100 here, and -5 becomes 0
        // in the next row.
        QTest::newRow("overpaid") << QVariant(100) << QVariant(150) << QVariant(100.0) << 100.0 << 0.0
                                  << s("已付清");
        QTest::newRow("negative paid") << QVariant(100) << QVariant(-5) << QVariant(100.0) << 0.0 << 100.0
                                       << s("未付清");
        // Without an amount there is no upper limit, so the 50 is kept, but nothing is reported as
        // unpaid.
        QTest::newRow("paid without amount") << ABSENT << QVariant(50) << ABSENT << 50.0 << 0.0 << s("待结算");
        QTest::newRow("negative paid without amount") << ABSENT << QVariant(-5) << ABSENT << 0.0 << 0.0
                                                      << s("待结算");
        // Both figures are rounded before subtracting: 12.35 - 2.68 = 9.67.
        QTest::newRow("amount rounded on its text") << QVariant(s("12.345")) << QVariant(2.675)
                                                    << QVariant(12.35) << 2.68 << 9.67 << s("未付清");
        // Rounding comes before the test for an entered amount: 0.001 becomes 0.00 and so counts
        // as not entered.
        QTest::newRow("tiny amount rounding to 0") << QVariant(0.001) << ABSENT << ABSENT << 0.0 << 0.0
                                                   << s("待结算");
    }
    void settlement()
    {
        QFETCH(QVariant, amount);
        QFETCH(QVariant, paid);
        QFETCH(QVariant, amount_after);
        QFETCH(double, paid_after);
        QFETCH(double, unpaid);
        QFETCH(QString, status);
        const Purchase p({.paid = paid, .total_amount = amount});
        QCOMPARE(p.amount_entered(), !amount_after.isNull());
        // total_amount is optional and may be dereferenced only when set; the check above has
        // already compared its presence with the row.
        if (p.total_amount)
            QCOMPARE(*p.total_amount, amount_after.toDouble());
        // The paid figure is filled in even when none was given, either with the total or with 0.
        QVERIFY(p.paid.has_value());
        QCOMPARE(*p.paid, paid_after);
        QCOMPARE(p.unpaid, unpaid);
        QCOMPARE(p.status, status);
    }

    void amount_entered_later()
    {
        Purchase p({.supplier_name = s("供货商")});
        QCOMPARE(p.status, Purchase::STATUS_PENDING);
        // Assigning a field updates nothing else; the status stays as it was until recalc() runs.
        p.total_amount = 80.0;
        p.paid.reset();   // no paid figure: counts as paid in full
        p.recalc();
        QCOMPARE(*p.paid, 80.0);
        QCOMPARE(p.status, Purchase::STATUS_SETTLED);
        // The first recalc() has stored 80 as paid. Replacing it with 20 leaves 80 - 20 = 60 open.
        p.paid = 20.0;
        p.recalc();
        QCOMPARE(p.unpaid, 60.0);
        QCOMPARE(p.status, Purchase::STATUS_UNSETTLED);
        // A zero total set later is treated as not entered, just as in the constructor, so a
        // settled state can go back to pending.
        p.total_amount = 0.0;
        p.recalc();
        QVERIFY(!p.amount_entered());
        QCOMPARE(p.status, Purchase::STATUS_PENDING);
    }

    void records_own_their_lines()
    {
        Purchase a;
        Purchase b;
        // Adding a line to one order must not show up in another, as it would if the default list
        // were shared.
        a.items << PurchaseItem({.name = s("水管")});
        QVERIFY(b.items.isEmpty());
        QCOMPARE(Purchase::NUMBER_PREFIX, s("CG"));
    }

    void mapping_has_fixed_keys()
    {
        const QStringList keys = {"id", "number", "supplier_id", "supplier_name", "purchase_date",
                                  "total_amount", "amount_entered", "paid", "unpaid", "remark", "status"};
        QCOMPARE(Purchase::dict_keys(), keys);
        const QVariantMap d = Purchase({.supplier_id = 2, .created_at = "2026"}).to_dict();
        QCOMPARE(QSet<QString>(d.keyBegin(), d.keyEnd()), QSet<QString>(keys.begin(), keys.end()));
        // The set comparison above proves the key exists, so null here means "not entered" and not
        // "missing".
        QVERIFY(d.value("total_amount").isNull());
        QCOMPARE(d.value("amount_entered"), QVariant(false));
        QCOMPARE(d.value("supplier_id").toLongLong(), 2);
        QVERIFY(d.value("id").isNull());

        const QStringList item_keys = {"id", "product_id", "product_name", "product_key", "model",
                                       "unit", "price", "quantity", "amount"};
        QCOMPARE(PurchaseItem::dict_keys(), item_keys);
        const QVariantMap item = PurchaseItem({.name = s("PPR 管20mm"), .quantity = 2}).to_dict();
        // The line's name field is written under the key product_name, and product_key is derived
        // from it.
        QCOMPARE(item.value("product_name").toString(), s("PPR 管20mm"));
        QCOMPARE(item.value("product_key").toString(), s("ppr管20mm"));
        QCOMPARE(item.size(), 9);
    }

    void line_values_data()
    {
        QTest::addColumn<QVariant>("price");
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<double>("price_after");
        QTest::addColumn<double>("quantity_after");
        QTest::addColumn<double>("amount");
        QTest::newRow("new line without price") << QVariant(0) << QVariant(5) << 0.0 << 5.0 << 0.0;
        // The unit price keeps its third decimal; only the line amount is rounded to cents, from
        // 2.675 to 2.68.
        QTest::newRow("priced line") << QVariant(2.675) << QVariant(1) << 2.675 << 1.0 << 2.68;
        // A quantity of 0 is replaced by 1, as are absent and unreadable ones, so the amount is 3
        // × 1 = 3.
        QTest::newRow("quantity 0") << QVariant(3) << QVariant(0) << 3.0 << 1.0 << 3.0;
        QTest::newRow("quantity absent") << QVariant(3) << QVariant() << 3.0 << 1.0 << 3.0;
        QTest::newRow("quantity not a number") << QVariant(3) << QVariant(s("abc")) << 3.0 << 1.0 << 3.0;
        QTest::newRow("price not a number") << QVariant(s("abc")) << QVariant(s("2.5")) << 0.0 << 2.5 << 0.0;
    }
    void line_values()
    {
        QFETCH(QVariant, price);
        QFETCH(QVariant, quantity);
        QFETCH(double, price_after);
        QFETCH(double, quantity_after);
        QFETCH(double, amount);
        const PurchaseItem item({.price = price, .quantity = quantity});
        QCOMPARE(item.price, price_after);
        QCOMPARE(item.quantity, quantity_after);
        QCOMPARE(item.amount, amount);
    }

    void line_from_stored_row()
    {
        // Both name keys are given to show that product_name wins. The stored amount is not 2 × 3
        // = 6, so recomputing it would be noticed.
        const PurchaseItem kept = PurchaseItem::from_dict(
            {{"id", 1}, {"product_id", 9}, {"product_name", s("阀门")}, {"name", s("别名")},
             {"model", QVariant()}, {"price", 2}, {"quantity", 3}, {"amount", s("7.005")}});
        QCOMPARE(kept.name, s("阀门"));
        QCOMPARE(kept.model, QString());
        QCOMPARE(kept.amount, 7.01);   // the stored amount survives, rounded to cents
        QCOMPARE(kept.id, std::optional<qint64>(1));
        QVERIFY(!kept.is_temporary());

        // An empty product_name gives way to name, and a null amount is computed as 2 × 3 = 6.
        const PurchaseItem computed = PurchaseItem::from_dict(
            {{"product_name", ""}, {"name", s("别名")}, {"price", 2}, {"quantity", 3}, {"amount", QVariant()}});
        QCOMPARE(computed.name, s("别名"));
        QCOMPARE(computed.amount, 6.0);
        QVERIFY(computed.is_temporary());

        const PurchaseItem bare = PurchaseItem::from_dict({});
        QCOMPARE(bare.price, 0.0);
        QCOMPARE(bare.quantity, 1.0);
        QCOMPARE(bare.amount, 0.0);
        // A product id of 0 refers to no product, so the line counts as temporary, the same as
        // with no id.
        QVERIFY(PurchaseItem::from_dict({{"product_id", 0}}).is_temporary());

        // A line's own mapping reads back to the same line.
        const PurchaseItem line({.name = s("弯头"), .price = 1.5, .quantity = 4, .product_id = 3, .id = 8});
        // The computed amount, 1.5 × 4 = 6, returns as a stored amount, and the name travels
        // through product_name; both must come back unchanged.
        QCOMPARE(PurchaseItem::from_dict(line.to_dict()).to_dict(), line.to_dict());
    }

    void product_key_data()
    {
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("absent") << QVariant() << QString();
        // This row and the next differ only in where the space sits, and must give one key.
        QTest::newRow("spaces between words") << QVariant(s("PPR管 20mm")) << s("ppr管20mm");
        QTest::newRow("spaces moved") << QVariant(s("PPR 管20mm")) << s("ppr管20mm");
        // Full-width letters and digits are folded to their plain forms, then lowercased, and the
        // full-width brackets are dropped.
        QTest::newRow("full-width forms") << QVariant(s("ＰＰＲ（２０）")) << s("ppr20");
        QTest::newRow("brackets and dots") << QVariant(s("【促销】水管·白色、大号")) << s("促销水管白色大号");
        QTest::newRow("ideographic punctuation") << QVariant(s("水管，白色。\u3000大号")) << s("水管白色大号");
        QTest::newRow("marks") << QVariant(s("a-b_c/d\\e[f]g(h)")) << s("abcdefgh");
        // Letters outside Latin and Chinese are lowercased but not stripped, or names in other
        // scripts would lose their key.
        QTest::newRow("other scripts kept") << QVariant(s("Труба Ø20")) << s("трубаø20");
        QTest::newRow("decimal point kept") << QVariant(s("水管 1.5寸")) << s("水管1.5寸");
        QTest::newRow("full-width decimal point") << QVariant(s("水管１．５寸")) << s("水管1.5寸");
        // A point is kept only between two digits. Here one follows a letter and the other ends
        // the text, so both go.
        QTest::newRow("point not between digits") << QVariant(s("No. 5.")) << s("no5");
        QTest::newRow("number") << QVariant(20) << s("20");
    }
    void product_key()
    {
        QFETCH(QVariant, name);
        QFETCH(QString, key);
        QCOMPARE(normalize_product_key(name), key);
    }

    void different_sizes_stay_different_goods()
    {
        // If the decimal point were removed with the other marks, both names would become 水管15寸
        // and two sizes would be merged.
        QVERIFY(normalize_product_key(s("水管1.5寸")) != normalize_product_key(s("水管15寸")));
        QCOMPARE(normalize_product_key(s("PPR 20")), s("ppr20"));
        // Only spacing, marks and letter forms are evened out; an extra word such as 管 still makes
        // a different product.
        QVERIFY(normalize_product_key(s("PPR 20")) != normalize_product_key(s("PPR管20")));
    }
};

VNK_TEST_MAIN(TestPurchase)
#include "tst_purchase.moc"
