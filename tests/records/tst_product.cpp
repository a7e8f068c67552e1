/*
 * Checks how a product record turns loose input into fixed field types, and how the unit list is
 * extended. Prices become texts with two decimals, weight and stock become reals, and counters
 * become ints. Bad input is handled in two ways: prices, weight and stock fall back to zero,
 * whereas the whole-number fields throw on text they cannot read. The constructor and from_dict()
 * are expected to follow the same rules, and a mapping written by to_dict() must survive being
 * read back.
 */
#include <QtTest>

#include "records/product.h"
#include "support/test_env.h"

#include <limits>
#include <stdexcept>

namespace {
QString s(const char* utf8) { return QString::fromUtf8(utf8); }
}

class TestProduct : public QObject {
    Q_OBJECT
private slots:
    void defaults()
    {
        const Product p;
        QCOMPARE(p.price, s("0.00"));
        QCOMPARE(p.cost_price, s("0.00"));
        QCOMPARE(p.weight, 0.0);
        QCOMPARE(p.stock, 0.0);
        QCOMPARE(p.image_fail, 0);
        QCOMPARE(p.sort_order, 0);
        QVERIFY(!p.id);
        // Default construction, empty arguments and an empty row are three ways in, and all must
        // give the same record.
        QCOMPARE(Product(Product::Args{}), p);
        QCOMPARE(Product::from_dict({}), p);
    }

    void prices_become_cent_texts_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer") << QVariant(12) << s("12.00");
        QTest::newRow("real") << QVariant(12.5) << s("12.50");
        QTest::newRow("tie on the text") << QVariant(s("12.345")) << s("12.35");
        // The double nearest 1.005 lies slightly below it, so rounding the binary value would give
        // 1.00. Getting 1.01 means rounding the decimal number as written.
        QTest::newRow("tie as a real") << QVariant(1.005) << s("1.01");
        QTest::newRow("spaces around") << QVariant(s(" 8 ")) << s("8.00");
        QTest::newRow("negative stays") << QVariant(-5) << s("-5.00");
        QTest::newRow("not a number") << QVariant(s("abc")) << s("0.00");
        // A grouped number is not read as 1200 or cut to 1; the whole text counts as no number and
        // gives zero.
        QTest::newRow("thousands separator") << QVariant(s("1,200")) << s("0.00");
        QTest::newRow("currency sign") << QVariant(s("¥12")) << s("0.00");
        QTest::newRow("empty text") << QVariant(s("")) << s("0.00");
        QTest::newRow("null") << QVariant() << s("0.00");
        // A flag is not a price, although the whole-number fields further down do accept true as
        // 1.
        QTest::newRow("flag") << QVariant(true) << s("0.00");
        QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << s("0.00");
    }
    void prices_become_cent_texts()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        // One value feeds both prices, so selling price and cost price cannot drift apart in their
        // rules.
        const Product p({.price = value, .cost_price = value});
        QCOMPARE(p.price, expected);
        QCOMPARE(p.cost_price, expected);
    }

    void weight_and_stock_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("text") << QVariant(s("1.5")) << 1.5;
        QTest::newRow("integer") << QVariant(3) << 3.0;
        QTest::newRow("negative kept") << QVariant(-2.5) << -2.5;
        QTest::newRow("null") << QVariant() << 0.0;
        QTest::newRow("empty text") << QVariant(s("")) << 0.0;
        QTest::newRow("not a number") << QVariant(s("abc")) << 0.0;
        // The text "nan" does convert to a double, so it needs its own check to end up as 0.
        QTest::newRow("nan text") << QVariant(s("nan")) << 0.0;
    }
    void weight_and_stock()
    {
        QFETCH(QVariant, value);
        QFETCH(double, expected);
        const Product p({.weight = value, .stock = value});
        QCOMPARE(p.weight, expected);
        QCOMPARE(p.stock, expected);
    }

    void whole_number_fields_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected");
        // The fraction is cut towards zero: 2.7 gives 2 and -2.7 gives -2. QVariant::toInt() would
        // round 2.7 to 3 instead.
        QTest::newRow("real truncated") << QVariant(2.7) << 2;
        QTest::newRow("negative real truncated") << QVariant(-2.7) << -2;
        QTest::newRow("text") << QVariant(s("3")) << 3;
        QTest::newRow("text with spaces and sign") << QVariant(s(" +4 ")) << 4;
        QTest::newRow("full-width digits") << QVariant(s("１２")) << 12;
        QTest::newRow("integer") << QVariant(7) << 7;
        QTest::newRow("flag") << QVariant(true) << 1;
        QTest::newRow("null") << QVariant() << 0;
        // Empty text counts as no value and gives 0, but text made of spaces is refused in the
        // next table.
        QTest::newRow("empty text") << QVariant(s("")) << 0;
        QTest::newRow("zero") << QVariant(0.0) << 0;
    }
    void whole_number_fields()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        const Product p({.image_fail = value, .sort_order = value});
        QCOMPARE(p.image_fail, expected);
        QCOMPARE(p.sort_order, expected);
    }

    void whole_number_fields_refuse_other_texts_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("word") << QVariant(s("abc"));
        // A real 1.5 would be cut to 1, yet the text "1.5" is refused: text must spell a whole
        // number.
        QTest::newRow("decimal text") << QVariant(s("1.5"));
        QTest::newRow("blank text") << QVariant(s("  "));
        // The digits are valid but exceed the largest 32-bit int, 2147483647, so the value must be
        // refused and not wrapped around.
        QTest::newRow("too large") << QVariant(s("99999999999"));
        QTest::newRow("infinite real") << QVariant(std::numeric_limits<double>::infinity());
    }
    void whole_number_fields_refuse_other_texts()
    {
        QFETCH(QVariant, value);
        // The constructor is tried with one field and from_dict() with the other, so both fields
        // and both entry points are seen to throw.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Product({.sort_order = value}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Product::from_dict({{"image_fail", value}}));
    }

    void picture_fields_empty_for_null_empty_or_zero()
    {
        // Null, 0 and false all mean "no picture"; without this rule the texts "0" or "false"
        // would pass for an image path.
        const Product p({.image = QVariant(), .image_url = 0, .image_src = false});
        QCOMPARE(p.image, QString());
        QCOMPARE(p.image_url, QString());
        QCOMPARE(p.image_src, QString());
        const Product q({.image = s("a.jpg"), .image_url = s("http://x/a.jpg"), .image_src = 5});
        QCOMPARE(q.image, s("a.jpg"));
        QCOMPARE(q.image_url, s("http://x/a.jpg"));
        // A number other than zero is kept as its text.
        QCOMPARE(q.image_src, s("5"));
    }

    void from_stored_row()
    {
        // A row as storage may hand it over, with nulls, numbers and texts mixed. The created_at
        // column has no field here and is passed over without an error.
        const Product p = Product::from_dict({{"id", 11},
                                              {"name", s("水管")},
                                              {"model", 6901234567890LL},
                                              {"unit", QVariant()},
                                              {"price", 12.345},
                                              {"cost_price", QVariant()},
                                              {"weight", QVariant()},
                                              {"stock", s("4.5")},
                                              {"image", QVariant()},
                                              {"image_url", s("http://x/p.png")},
                                              {"image_fail", QVariant()},
                                              {"sort_order", 3},
                                              {"created_at", "2026-01-01"}});
        QCOMPARE(p.id, std::optional<qint64>(11));
        QCOMPARE(p.model, s("6901234567890"));   // a barcode stored as a number stays whole
        QCOMPARE(p.unit, QString());
        QCOMPARE(p.price, s("12.35"));
        QCOMPARE(p.cost_price, s("0.00"));
        QCOMPARE(p.weight, 0.0);
        QCOMPARE(p.stock, 4.5);
        QCOMPARE(p.image_url, s("http://x/p.png"));
        QCOMPARE(p.image_fail, 0);
        QCOMPARE(p.sort_order, 3);
    }

    void mapping_has_fixed_keys()
    {
        const QStringList keys = {"name", "model", "unit", "price", "image", "weight", "cost_price",
                                  "stock", "sort_order", "image_src"};
        QCOMPARE(Product::dict_keys(), keys);
        // The id, image_url and image_fail are set on purpose: the key check below shows that they
        // stay out of the mapping.
        const QVariantMap d = Product({.price = 3, .id = 4, .image_url = s("u"), .image_fail = 1}).to_dict();
        QCOMPARE(QSet<QString>(d.keyBegin(), d.keyEnd()), QSet<QString>(keys.begin(), keys.end()));
        QCOMPARE(d.value("price").toString(), s("3.00"));
        // Read back, the mapping gives the same record apart from the fields it leaves out.
        Product back = Product::from_dict(d);
        // Mappings are compared, not records, because the copy has lost those three fields. The
        // price text "3.00" must also read back unchanged.
        QCOMPARE(back.to_dict(), d);
    }

    void unit_choices_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("nothing") << QStringList() << QStringList();
        // Two entries are presets once trimmed: 条, and 千克 after its ideographic space is removed.
        // Empty and null texts are skipped and the second 根 is a repeat, which leaves 根 and 扎 in
        // the order first seen.
        QTest::newRow("trimmed, empty and repeated skipped")
            << QStringList{s(" 条 "), s("根"), s(""), QString(), s("根"), s("扎"), s("千克\u3000")}
            << QStringList{s("根"), s("扎")};
        // Matching is exact after trimming, so 千 克 with a space inside is not taken for the preset
        // 千克.
        QTest::newRow("letter case and inner space kept apart")
            << QStringList{"kg", "KG", s("千 克")} << QStringList{"kg", "KG", s("千 克")};
    }
    void unit_choices()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, extra);
        const QStringList presets = {s("个"), s("条"), s("米"), s("套"), s("件"), s("卷"),
                                     s("台"), s("箱"), s("千克"), s("吨"), s("其他")};
        QCOMPARE(PRESET_UNITS, presets);
        // The leading :: is needed because this slot has the same name and would hide the free
        // function. Presets come first, then the new units.
        QCOMPARE(::unit_choices(existing), presets + extra);
        QCOMPARE(PRESET_UNITS.size(), 11);   // the preset list itself never grows
    }
};

VNK_TEST_MAIN(TestProduct)
#include "tst_product.moc"
