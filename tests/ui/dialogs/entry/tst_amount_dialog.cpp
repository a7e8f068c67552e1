// The box that asks for one amount: what it shows, typing over the amount proposed, an amount
// typed above the most kept as typed with the red hint and "确定" and Enter refused, within it
// accepted by either, no most at all, Esc and cancel, and the house's buttons in place of the
// platform's pictures.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "support/scripted_prompt.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/entry/amount_dialog.h"

class TestAmountDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vnk_test::use_built_resources(); }

    void typed_amounts_data()
    {
        QTest::addColumn<QVariant>("most");   // invalid: no most
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("hint");    // empty: hidden, the amount can be confirmed
        QTest::addColumn<double>("value");    // what the box holds
        QTest::newRow("within the most") << QVariant(170.0) << "120.5" << "" << 120.5;
        QTest::newRow("the most itself") << QVariant(170.0) << "170" << "" << 170.0;
        QTest::newRow("500 where 170 is the most") << QVariant(170.0) << "500" << "最多可登记 ¥170.00" << 500.0;
        QTest::newRow("a cent above") << QVariant(1234.5) << "1234.51" << "最多可登记 ¥1,234.50" << 1234.51;
        QTest::newRow("no most") << QVariant() << "99999999" << "" << 99999999.0;
        // Commas as people write them: never a hundred times the amount meant.
        QTest::newRow("decimal comma") << QVariant(5000.0) << "12,50" << "" << 12.5;
        QTest::newRow("thousands") << QVariant(5000.0) << "1,200.50" << "" << 1200.5;
        QTest::newRow("decimal comma above the most") << QVariant(1000.0) << "1200,5" << "最多可登记 ¥1,000.00" << 1200.5;
        // One number rule for every width.
        QTest::newRow("full-width digits and comma") << QVariant(5000.0) << QString::fromUtf8("１，２００") << "" << 1200.0;
        QTest::newRow("full-width decimal comma") << QVariant(5000.0) << QString::fromUtf8("１２,５") << "" << 12.5;
        QTest::newRow("full-width digits and point") << QVariant(5000.0) << QString::fromUtf8("１２．５") << "" << 12.5;
    }
    void typed_amounts()
    {
        QFETCH(QVariant, most);
        QFETCH(QString, typed);
        QFETCH(QString, hint);
        QFETCH(double, value);
        const std::optional<double> limit = most.isValid() ? std::optional<double>(most.toDouble()) : std::nullopt;
        AmountDialog d(QStringLiteral("登记付款"), QStringLiteral("CG20261114-001\n还欠 ¥170.00"), 170, limit);
        QCOMPARE(d.windowTitle(), QStringLiteral("登记付款"));
        QCOMPARE(d.label->text(), QStringLiteral("CG20261114-001\n还欠 ¥170.00"));
        QCOMPARE(d.value(), 170.0);
        QVERIFY(d.limit_hint->isHidden());
        d.open();
        QLineEdit* edit = d.amount_spin->findChild<QLineEdit*>();
        edit->selectAll();
        vnk_test::type_text(edit, typed);
        QCOMPARE(edit->text(), typed);   // no key dropped
        QCOMPARE(d.limit_hint->isVisible(), !hint.isEmpty());
        QCOMPARE(d.ok_button->isEnabled(), hint.isEmpty());
        QTest::keyClick(edit, Qt::Key_Return);
        if (!hint.isEmpty()) {
            QCOMPARE(d.limit_hint->text(), hint);
            QCOMPARE(d.limit_hint->property("type").toString(), QStringLiteral("danger"));
            QVERIFY(d.isVisible());   // Enter took nothing
            QTest::mouseClick(d.ok_button, Qt::LeftButton);
            QVERIFY(d.isVisible());
            QCOMPARE(d.value(), value);   // still what was typed
            // What was typed is dropped only once the user said so; it cannot be saved.
            ScriptedPrompt prompt;
            prompt.answer(0);
            QTest::mouseClick(d.cancel_button, Qt::LeftButton);
            QCOMPARE(prompt.asked().size(), 1);
            QCOMPARE(prompt.asked().first().buttons, (QStringList{QStringLiteral("不保存"), QStringLiteral("取消")}));
            QCOMPARE(d.result(), int(QDialog::Rejected));
            return;
        }
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.value(), value);
    }
    void shows_what_it_asks()
    {
        AmountDialog d(QStringLiteral("登记付款"), QStringLiteral("CG20261114-001\n还欠 ¥300.00"), 300, 300);
        QCOMPARE(d.windowTitle(), QStringLiteral("登记付款"));
        QVERIFY(vnk_test::label_with_text(&d, QStringLiteral("登记付款")));
        QCOMPARE(d.label->text(), QStringLiteral("CG20261114-001\n还欠 ¥300.00"));
        QCOMPARE(d.amount_spin->text(), QStringLiteral("300.00"));
        for (QPushButton* b : {d.ok_button, d.cancel_button})
            QVERIFY(b->icon().isNull());
        QCOMPARE(d.ok_button->text(), QStringLiteral("确定"));
        QCOMPARE(d.ok_button->property("type").toString(), QStringLiteral("success"));
        QCOMPARE(d.cancel_button->property("type").toString(), QStringLiteral("secondary"));
    }

    // Shown, the box has the keyboard with the amount selected: what is typed replaces it.
    void typing_replaces_the_amount_proposed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << "120" << 120.0;
        QTest::newRow("cents") << "99.5" << 99.5;
    }
    void typing_replaces_the_amount_proposed()
    {
        QFETCH(QString, typed);
        QFETCH(double, value);
        AmountDialog d(QStringLiteral("结算金额"), QStringLiteral("新的结算金额："), 250, 500);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTRY_VERIFY(d.amount_spin->hasFocus());
        vnk_test::type_text(d.amount_spin, typed);
        QTest::keyClick(d.amount_spin, Qt::Key_Return);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.value(), value);
    }

    void escape_cancels()
    {
        AmountDialog d(QStringLiteral("结算金额"), QString(), 10, 100);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::keyClick(&d, Qt::Key_Escape);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        vnk_test::on_dialog<AmountDialog>([](AmountDialog* box) { QTest::mouseClick(box->cancel_button, Qt::LeftButton); });
        QCOMPARE(AmountDialog::ask(nullptr, QStringLiteral("结算金额"), QString(), 10, 100), std::nullopt);
        vnk_test::on_dialog<AmountDialog>([](AmountDialog* box) { QTest::mouseClick(box->ok_button, Qt::LeftButton); });
        QCOMPARE(AmountDialog::ask(nullptr, QStringLiteral("结算金额"), QString(), 10.005, 100), std::optional<double>(10.01));
    }

    // The same box for a quantity: the quantity text, three decimals (a fourth is not taken as it
    // is typed); a count beyond the range stays as typed with the red hint, and Enter takes nothing.
    void typed_quantities_data()
    {
        QTest::addColumn<double>("least");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");   // what the field holds after the typing
        QTest::addColumn<QString>("hint");    // empty: hidden, the count can be confirmed
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << -1e6 << "120" << "120" << "" << 120.0;
        QTest::newRow("three decimals") << -1e6 << "1000.125" << "1000.125" << "" << 1000.125;
        QTest::newRow("a fourth decimal refused") << -1e6 << "2.1255" << "2.125" << "" << 2.125;
        QTest::newRow("short by three") << -1e6 << "-3" << "-3" << "" << -3.0;
        QTest::newRow("minus from zero up") << 0.0 << "-3" << "-3" << "数量不能是负数" << -3.0;
        QTest::newRow("beyond the most") << -1e6 << "12345678" << "12345678" << "数量最多可填 9999999" << 12345678.0;
        QTest::newRow("full-width digits") << -1e6 << "１２" << "１２" << "" << 12.0;
        // Commas as people write them, kept as typed: never ten times the count.
        QTest::newRow("decimal comma") << -1e6 << "12,5" << "12,5" << "" << 12.5;
        QTest::newRow("thousands") << -1e6 << "1,200" << "1,200" << "" << 1200.0;
        QTest::newRow("full-width digits, comma") << -1e6 << "１,２００" << "１,２００" << "" << 1200.0;
        QTest::newRow("full-width digits and comma") << -1e6 << "１，２００" << "１，２００" << "" << 1200.0;
        QTest::newRow("full-width decimal comma") << -1e6 << "１２,５" << "１２,５" << "" << 12.5;
    }
    void typed_quantities()
    {
        QFETCH(double, least);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, hint);
        QFETCH(double, value);
        AmountDialog d(QStringLiteral("调整库存"), QStringLiteral("螺丝\n请输入实际盘点数量："), 98, AmountDialog::Quantity{least, 9999999});
        QCOMPARE(d.amount_spin->text(), QStringLiteral("98"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTRY_VERIFY(d.amount_spin->hasFocus());
        vnk_test::type_text(d.amount_spin, typed);
        QLineEdit* edit = d.amount_spin->findChild<QLineEdit*>();
        QCOMPARE(edit->text(), shown);
        QCOMPARE(d.limit_hint->isVisible(), !hint.isEmpty());
        QCOMPARE(d.limit_hint->text(), hint);
        QCOMPARE(d.ok_button->isEnabled(), hint.isEmpty());
        QTest::keyClick(d.amount_spin, Qt::Key_Return);
        QCOMPARE(d.value(), value);   // what was typed, in every case
        if (!hint.isEmpty()) {
            QVERIFY(d.isVisible());   // Enter took nothing
            return;
        }
        QCOMPARE(d.result(), int(QDialog::Accepted));
        vnk_test::on_dialog<AmountDialog>([](AmountDialog* box) { QTest::mouseClick(box->ok_button, Qt::LeftButton); });
        QCOMPARE(AmountDialog::ask_quantity(nullptr, QStringLiteral("调整库存"), QString(), 2.5, least, 10), std::optional<double>(2.5));
    }

    // A figure proposed beyond the limits is shown as it is and taken unchanged; once typed over,
    // the limits hold.
    void proposed_figure_beyond_the_limits()
    {
        AmountDialog d(QStringLiteral("调整库存"), QString(), 2500000.5, AmountDialog::Quantity{-1e6, 1e6});
        QCOMPARE(d.amount_spin->text(), QStringLiteral("2500000.5"));
        QCOMPARE(d.value(), 2500000.5);
        QVERIFY(d.ok_button->isEnabled());
        QCOMPARE(d.limit_hint->text(), QStringLiteral("原来的数量超过可填的 1000000，不改就按原样保存"));
        d.amount_spin->setValue(2000000);
        QVERIFY(!d.ok_button->isEnabled());
        QCOMPARE(d.limit_hint->text(), QStringLiteral("数量最多可填 1000000"));
        d.amount_spin->setValue(2500000.5);   // back at the figure proposed
        QVERIFY(d.ok_button->isEnabled());
        QCOMPARE(d.value(), 2500000.5);
        AmountDialog money(QStringLiteral("批量改价"), QString(), 12000000, 9999999.0, nullptr, QStringLiteral("单价最高可填 "));
        QCOMPARE(money.value(), 12000000.0);
        QVERIFY(money.ok_button->isEnabled());
    }

    // Another box's words before the most.
    void hint_words_of_the_box()
    {
        AmountDialog d(QStringLiteral("批量改价"), QString(), 10, 100, nullptr, QStringLiteral("单价最高可填 "));
        d.amount_spin->setValue(120);
        QCOMPARE(d.limit_hint->text(), QStringLiteral("单价最高可填 ¥100.00"));
        QVERIFY(!d.ok_button->isEnabled());
    }
};

VNK_WIDGET_TEST_MAIN(TestAmountDialog)
#include "tst_amount_dialog.moc"
