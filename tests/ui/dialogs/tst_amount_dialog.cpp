// The purchase page's amount box: the label and starting amount, an amount typed above the most
// kept as typed with the red hint and "确定" and Enter refused, within it accepted by either, no
// most at all, and cancel.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/amount_dialog.h"

class TestAmountDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vnk_test::use_built_resources(); }

    void typed_amounts_data()
    {
        QTest::addColumn<QVariant>("most");   // invalid: no most
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("hint");    // empty: hidden, the amount can be confirmed
        QTest::newRow("within the most") << QVariant(170.0) << "120.5" << "";
        QTest::newRow("the most itself") << QVariant(170.0) << "170" << "";
        QTest::newRow("500 where 170 is the most") << QVariant(170.0) << "500" << "最多可登记 ¥170.00";
        QTest::newRow("a cent above") << QVariant(1234.5) << "1234.51" << "最多可登记 ¥1,234.50";
        QTest::newRow("no most") << QVariant() << "99999999" << "";
    }
    void typed_amounts()
    {
        QFETCH(QVariant, most);
        QFETCH(QString, typed);
        QFETCH(QString, hint);
        const std::optional<double> limit = most.isValid() ? std::optional<double>(most.toDouble()) : std::nullopt;
        AmountDialog d(QStringLiteral("登记付款"), QStringLiteral("CG20261114-001\n还欠 ¥170.00"), 170, limit);
        QCOMPARE(d.windowTitle(), QStringLiteral("登记付款"));
        QCOMPARE(d.label->text(), QStringLiteral("CG20261114-001\n还欠 ¥170.00"));
        QCOMPARE(d.value(), 170.0);
        QVERIFY(d.limit_hint->isHidden());
        d.open();
        QLineEdit* edit = d.amount_spin->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, typed);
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
            QCOMPARE(d.value(), typed.toDouble());   // still what was typed
            QTest::mouseClick(d.cancel_button, Qt::LeftButton);
            QCOMPARE(d.result(), int(QDialog::Rejected));
            return;
        }
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.value(), typed.toDouble());
    }
};

VNK_WIDGET_TEST_MAIN(TestAmountDialog)
#include "tst_amount_dialog.moc"
