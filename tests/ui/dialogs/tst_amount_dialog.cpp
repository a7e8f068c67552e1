// The box that asks for one amount: what it shows, typing over the amount proposed, Enter and
// Esc, the bounds, and the house's buttons in place of the platform's pictures.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/amount_dialog.h"

// Checks AmountDialog by two routes: as an object built and driven by the tests, and through the
// static ask(), which returns an optional amount. The first route types, presses Enter or Esc and
// then reads result() and value(); the second clicks a button and looks at what ask() hands back,
// nullopt after cancel and the amount after OK. In the typing rows the box proposes 250 with an
// upper bound of 500, so "120" must give 120 and "5000" must end at 500.
class TestAmountDialog : public QObject {
    Q_OBJECT

private slots:
    void shows_what_it_asks()
    {
        AmountDialog d(QStringLiteral("登记付款"), QStringLiteral("CG20261114-001\n还欠 ¥300.00"), 300, 300);
        QCOMPARE(d.windowTitle(), QStringLiteral("登记付款"));
        QVERIFY(vnk_test::label_with_text(&d, QStringLiteral("登记付款")));
        QCOMPARE(d.text_label->text(), QStringLiteral("CG20261114-001\n还欠 ¥300.00"));
        QCOMPARE(d.amount_spin->text(), QStringLiteral("300.00 元"));
        QCOMPARE(d.amount_spin->maximum(), 300.0);
        for (QPushButton* b : {d.ok_button, d.cancel_button})
            QVERIFY(b->icon().isNull());
        QCOMPARE(d.ok_button->text(), QStringLiteral("确定"));
        QCOMPARE(d.ok_button->property("type").toString(), QStringLiteral("success"));
        QCOMPARE(d.cancel_button->property("type").toString(), QStringLiteral("secondary"));
    }

    void typing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::newRow("replaces the amount proposed") << "120" << 120.0;
        QTest::newRow("cents") << "99.5" << 99.5;
        QTest::newRow("no more than the maximum") << "5000" << 500.0;
    }
    void typing()
    {
        QFETCH(QString, typed);
        QFETCH(double, value);
        AmountDialog d(QStringLiteral("结算金额"), QStringLiteral("新的结算金额："), 250, 500);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Focus arrives some time after the window is exposed, so this waits for it. Nothing is
        // clicked here: the amount box has to take focus by itself for a user to type over the 250
        // at once.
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
        // The click is arranged before ask() is called, because ask() returns only after its box
        // has been answered; the other order would leave it waiting.
        vnk_test::on_dialog<AmountDialog>([](AmountDialog* box) { QTest::mouseClick(box->cancel_button, Qt::LeftButton); });
        QCOMPARE(AmountDialog::ask(nullptr, QStringLiteral("结算金额"), QString(), 10, 100), std::nullopt);
        vnk_test::on_dialog<AmountDialog>([](AmountDialog* box) { QTest::mouseClick(box->ok_button, Qt::LeftButton); });
        // The proposed 10.005 is accepted untouched and comes back as 10.01, so the result is
        // rounded to whole cents.
        QCOMPARE(AmountDialog::ask(nullptr, QStringLiteral("结算金额"), QString(), 10.005, 100), std::optional<double>(10.01));
    }
};

VNK_WIDGET_TEST_MAIN(TestAmountDialog)
#include "tst_amount_dialog.moc"
