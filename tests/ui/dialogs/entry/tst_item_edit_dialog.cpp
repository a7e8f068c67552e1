// The line editor of the contract and bill pages: the unit list, the starting values of the number
// boxes, the live amount, decimal quantities in quantity text, an untouched quantity coming back
// as it was, and the ways the dialog ends.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cmath>

#include "base/money.h"
#include "records/product.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/widgets/fields/quantity_spin_box.h"

namespace {

QStringList items_of(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

}  // namespace

class TestItemEditDialog : public QObject {
    Q_OBJECT

private slots:
    void unit_list_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QStringList>("registered");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("shown");
        QTest::newRow("preset unit") << "米" << QStringList{"张"} << (PRESET_UNITS + QStringList{"张"}) << "米";
        QTest::newRow("registered unit") << " 张 " << QStringList{"张"} << (PRESET_UNITS + QStringList{"张"}) << "张";
        QTest::newRow("unit of an old document first") << "扎" << QStringList{} << (QStringList{"扎"} + PRESET_UNITS)
                                                       << "扎";
        QTest::newRow("no unit") << "" << QStringList{} << PRESET_UNITS << "";
        QTest::newRow("repeats, blanks and presets add nothing")
            << "个" << QStringList{" 张", "张", "", "条"} << (PRESET_UNITS + QStringList{"张"}) << "个";
    }
    void unit_list()
    {
        QFETCH(QString, unit);
        QFETCH(QStringList, registered);
        QFETCH(QStringList, expected);
        QFETCH(QString, shown);
        QCOMPARE(ItemEditDialog::_unit_candidates(unit, registered), expected);
        ItemEditDialog d("螺丝", "M8", unit, 1, 1, nullptr, registered);
        QCOMPARE(items_of(d.unit_combo), expected);
        QVERIFY(d.unit_combo->isEditable());
        QCOMPARE(d.unit_combo->insertPolicy(), QComboBox::NoInsert);
        QCOMPARE(d.unit_combo->currentText(), shown);
        QCOMPARE(d.values().unit, shown);   // an empty unit: the page keeps the line's own
    }

    void typed_unit_is_returned_not_listed()
    {
        ItemEditDialog d("螺丝", "M8", "个", 1, 1);
        d.show();
        QLineEdit* edit = d.unit_combo->lineEdit();
        edit->selectAll();
        vnk_test::type_text(edit, "  捆 ");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(d.values().unit, QStringLiteral("捆"));
        QCOMPARE(items_of(d.unit_combo), PRESET_UNITS);
    }

    void starting_values_data()
    {
        QTest::addColumn<QVariant>("price");
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<double>("price_box");
        QTest::addColumn<QString>("quantity_text");
        QTest::addColumn<double>("returned_quantity");
        QTest::newRow("plain line") << QVariant(12.5) << QVariant(3) << 12.5 << "3" << 3.0;
        QTest::newRow("texts") << QVariant("19.99") << QVariant("2") << 19.99 << "2" << 2.0;
        QTest::newRow("price letters") << QVariant("abc") << QVariant(1) << 0.0 << "1" << 1.0;
        QTest::newRow("price negative") << QVariant(-5) << QVariant(1) << 0.0 << "1" << 1.0;
        // Above what can be typed: shown and returned as the line holds it.
        QTest::newRow("price above the limit") << QVariant(12345678) << QVariant(1) << 12345678.0 << "1" << 1.0;
        QTest::newRow("price is money") << QVariant(2.675) << QVariant(1) << 2.68 << "1" << 1.0;
        QTest::newRow("price not finite") << QVariant("inf") << QVariant(1) << 0.0 << "1" << 1.0;
        QTest::newRow("quantity zero") << QVariant(1) << QVariant(0) << 1.0 << "1" << 1.0;
        QTest::newRow("quantity negative") << QVariant(1) << QVariant(-3) << 1.0 << "1" << 1.0;
        QTest::newRow("quantity letters") << QVariant(1) << QVariant("abc") << 1.0 << "1" << 1.0;
        QTest::newRow("quantity 1e400") << QVariant(1) << QVariant("1e400") << 1.0 << "1" << 1.0;
        QTest::newRow("quantity nan") << QVariant(1) << QVariant("nan") << 1.0 << "1" << 1.0;
        // Fractions stay fractions, in quantity text.
        QTest::newRow("metres") << QVariant(1) << QVariant(2.7) << 1.0 << "2.7" << 2.7;
        QTest::newRow("three decimals") << QVariant(1) << QVariant("0.125") << 1.0 << "0.125" << 0.125;
        // A line holding more than can be typed keeps its quantity.
        QTest::newRow("above the maximum") << QVariant(1) << QVariant(150000) << 1.0 << "150000" << 150000.0;
        // More decimals than a quantity has: shown at three, returned as it was while untouched.
        QTest::newRow("more decimals than kept") << QVariant(1) << QVariant(2.12345) << 1.0 << "2.123" << 2.12345;
    }
    void starting_values()
    {
        QFETCH(QVariant, price);
        QFETCH(QVariant, quantity);
        QFETCH(double, price_box);
        QFETCH(QString, quantity_text);
        QFETCH(double, returned_quantity);
        ItemEditDialog d("螺丝", "M8", "个", price, quantity);
        QCOMPARE(d.price_spin->value(), price_box);
        QCOMPARE(d.price_spin->decimals(), 2);
        QVERIFY(d.save_button->isEnabled());   // a line's own figures can always be saved
        QCOMPARE(d.quantity_spin->text(), quantity_text);
        const ItemEditDialog::Values v = d.values();
        QCOMPARE(v.price, price_box);
        QCOMPARE(v.quantity, returned_quantity);
        // The amount is that of the values returned.
        QCOMPARE(d.amount_label->text(), fmt(round2(price_box * returned_quantity)));
    }

    void amount_follows_every_change()
    {
        ItemEditDialog d("规格", "M8", "个", "12.50", 3);
        QCOMPARE(d.amount_label->text(), QStringLiteral("37.50"));
        d.show();
        vnk_test::retype(d.price_spin, "19.99");
        QCOMPARE(d.amount_label->text(), QStringLiteral("59.97"));
        QCOMPARE(d.values().price, 19.99);
        QCOMPARE(d.values().quantity, 3.0);
        vnk_test::retype(d.price_spin, "19,99");   // a decimal comma, never 1999
        QCOMPARE(d.values().price, 19.99);
        // Decimal quantities typed as in the line table; the amount rounds on the decimal text
        // of the product (2.01 × 0.5 = 1.005 gives 1.01, not the binary value's 1.00).
        vnk_test::retype(d.price_spin, "2.01");
        vnk_test::retype(d.quantity_spin, "0.5");
        QCOMPARE(d.quantity_spin->text(), QStringLiteral("0.5"));
        QCOMPARE(d.values().quantity, 0.5);
        QCOMPARE(d.amount_label->text(), QStringLiteral("1.01"));
        vnk_test::retype(d.quantity_spin, "2.5");
        QCOMPARE(d.values().quantity, 2.5);
        vnk_test::retype(d.quantity_spin, "0.0015");   // a fourth decimal is not taken
        QCOMPARE(d.values().quantity, 0.001);
        // The arrows step whole units.
        d.quantity_spin->setValue(4);
        d.quantity_spin->stepUp();
        QCOMPARE(d.values().quantity, 5.0);
        QCOMPARE(d.amount_label->text(), QStringLiteral("10.05"));
        // Once edited, the box is the quantity, also back at a value above the maximum.
        ItemEditDialog big("规格", "M8", "个", 1, 150000);
        big.quantity_spin->setValue(120000.5);
        QCOMPARE(big.values().quantity, 120000.5);
    }

    // A line above the limits keeps its figures when only its unit is edited; a figure typed
    // beyond them stays as typed, the red hint names the limit and "保存" (and Enter) waits.
    void figures_beyond_the_limits_data()
    {
        QTest::addColumn<QVariant>("price");
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<QString>("box");      // "price", "quantity", or "" for no typing
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("hint");     // the hint shown afterwards, "" for none
        QTest::addColumn<bool>("saved");
        QTest::addColumn<double>("price_back");
        QTest::addColumn<double>("quantity_back");
        QTest::newRow("price above, only the unit changed")
            << QVariant("12000000.00") << QVariant(1.005) << "" << "" << "原来的批发价超过可填的 ¥9,999,999.99，不改就按原样保存"
            << true << 12000000.0 << 1.005;
        QTest::newRow("price typed above") << QVariant(10) << QVariant(1) << "price" << "12000000"
                                           << "批发价最多可填 ¥9,999,999.99" << false << 12000000.0 << 1.0;
        QTest::newRow("price typed at the limit") << QVariant(10) << QVariant(1) << "price" << "9999999.99" << ""
                                                  << true << 9999999.99 << 1.0;
        QTest::newRow("quantity typed above") << QVariant(10) << QVariant(1) << "quantity" << "150000"
                                              << "数量最多可填 99999" << false << 10.0 << 150000.0;
        QTest::newRow("quantity typed zero") << QVariant(10) << QVariant(1) << "quantity" << "0" << "数量要大于 0"
                                             << false << 10.0 << 0.0;
    }
    void figures_beyond_the_limits()
    {
        QFETCH(QVariant, price);
        QFETCH(QVariant, quantity);
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, hint);
        QFETCH(bool, saved);
        QFETCH(double, price_back);
        QFETCH(double, quantity_back);
        ItemEditDialog d("规格", "M8", "个", price, quantity);
        d.open();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.unit_combo->setCurrentText(QStringLiteral("米"));
        if (box == "price")
            vnk_test::retype(d.price_spin, typed);
        else if (box == "quantity")
            vnk_test::retype(d.quantity_spin, typed);
        QLabel* shown = vnk_test::label_with_text(&d, hint);
        QVERIFY2(hint.isEmpty() || (shown && shown->isVisible()), qPrintable(hint));
        QCOMPARE(d.save_button->isEnabled(), saved);
        QCOMPARE(d.values().price, price_back);
        QCOMPARE(d.values().quantity, quantity_back);
        QCOMPARE(d.amount_label->text(), fmt(round2(price_back * quantity_back)));
        QTest::keyClick(d.price_spin, Qt::Key_Return);
        QCOMPARE(d.result(), saved ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(d.isVisible(), !saved);
    }

    void identity_is_shown_literally()
    {
        const QString long_name = QString(8, QChar(0x4E2D)) + QStringLiteral("<b>粗体</b>") + QString(60, QChar(0x87BA));
        ItemEditDialog d(long_name, "<i>M8</i>", "个", 1, 1);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QLabel* name = vnk_test::label_with_text(&d, long_name);
        QLabel* model = vnk_test::label_with_text(&d, QStringLiteral("<i>M8</i>"));
        QVERIFY(name && model);
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(model->textFormat(), Qt::PlainText);
        QVERIFY(name->wordWrap());
        // A long name wraps inside the dialog instead of widening it.
        QVERIFY2(d.width() < 700, qPrintable(QString::number(d.width())));
        QVERIFY(name->height() > 2 * name->fontMetrics().height());
        QCOMPARE(d.windowTitle(), QStringLiteral("编辑商品"));
    }

    void ways_to_end_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("save") << "保存" << int(QDialog::Accepted);
        QTest::newRow("cancel") << "取消" << int(QDialog::Rejected);
        QTest::newRow("escape") << "esc" << int(QDialog::Rejected);
    }
    void ways_to_end()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        ItemEditDialog d("规格", "M8", "个", 1, 1);
        d.open();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        if (how == "esc")
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            QTest::mouseClick(vnk_test::button_with_text(&d, how), Qt::LeftButton);
        QCOMPARE(d.result(), result);
        QVERIFY(!d.isVisible());
    }
};

VNK_WIDGET_TEST_MAIN(TestItemEditDialog)
#include "tst_item_edit_dialog.moc"
