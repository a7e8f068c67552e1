/*
 * Checks a metric card from the outside: the object names and dynamic properties a style sheet can
 * select on, its margins, and what the icon block holds for each mix of text and icon name. The
 * table-driven test builds a new card for each row and recolours it before looking at the block.
 * The last test follows the value label from its default through a number to a ready-made text.
 */
#include <QLabel>
#include <QLayout>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/theme/icons.h"
#include "ui/widgets/look/widgets.h"

class TestMetricCard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { vnk_test::use_built_resources(); }

    void structure_and_style_hooks()
    {
        MetricCard card("销售收入", "¥0.00", "#3F9169", QString(), "cash");
        QCOMPARE(card.objectName(), QStringLiteral("metricCard"));
        QCOMPARE(card.property("card"), QVariant(QStringLiteral("true")));
        QVERIFY(card.testAttribute(Qt::WA_StyledBackground));
        QCOMPARE(card.layout()->contentsMargins(), QMargins(18, 16, 18, 16));
        QCOMPARE(card.layout()->spacing(), 14);
        QVERIFY(card.icon_block);
        QCOMPARE(card.icon_block->objectName(), QStringLiteral("metricIconBlock"));
        QCOMPARE(card.icon_block->property("type").toString(), QStringLiteral("metricIcon"));
        QCOMPARE(card.icon_block->size(), QSize(40, 40));
        QCOMPARE(card.label_widget->property("type").toString(), QStringLiteral("muted"));
        QCOMPARE(card.value_label->property("type").toString(), QStringLiteral("metricValue"));
        QCOMPARE(card.label_widget->text(), QStringLiteral("销售收入"));
        QCOMPARE(card.value_label->text(), QStringLiteral("¥0.00"));
    }

    void icon_block_contents_data()
    {
        QTest::addColumn<QString>("icon_text");
        QTest::addColumn<QString>("icon_name");
        QTest::addColumn<bool>("has_block");
        QTest::addColumn<bool>("has_picture");
        QTest::addColumn<QString>("block_text");
        // The block exists as soon as either string is given. A picture that can be found replaces
        // the text; otherwise the text is kept, even when it is empty.
        QTest::newRow("neither") << "" << "" << false << false << "";
        QTest::newRow("text only") << "¥" << "" << true << false << "¥";
        QTest::newRow("icon") << "¥" << "wallet" << true << true << "";
        QTest::newRow("unknown icon keeps the text") << "¥" << "no-such-icon" << true << false << "¥";
        QTest::newRow("unknown icon, no text") << "" << "no-such-icon" << true << false << "";
    }
    void icon_block_contents()
    {
        QFETCH(QString, icon_text);
        QFETCH(QString, icon_name);
        QFETCH(bool, has_block);
        QFETCH(bool, has_picture);
        QFETCH(QString, block_text);
        MetricCard card("欠款客户", "0 家", "#4D73CC", icon_text, icon_name);
        QCOMPARE(card.icon_block != nullptr, has_block);
        card.set_accent_color("#C08A3F");
        QCOMPARE(card.accent_color, QStringLiteral("#C08A3F"));
        // With neither string icon_block is null, so the recolouring above has to work without a
        // block and the checks below would dereference null.
        if (!has_block)
            return;
        QCOMPARE(card.icon_block->text(), block_text);
        QCOMPARE(!card.icon_block->pixmap().isNull(), has_picture);
        // Drawn in the second colour: a pixmap left over from the constructor's #4D73CC would
        // differ.
        if (has_picture)
            QCOMPARE(card.icon_block->pixmap().toImage(), make_pixmap(icon_name, 20, "#C08A3F").toImage());
    }

    void values_show_as_text()
    {
        MetricCard card("本月合同");
        QCOMPARE(card.value_label->text(), QStringLiteral("0"));
        // A number is shown as bare digits, without grouping; amounts come in already formatted,
        // as in the next call.
        card.set_value(1234);
        QCOMPARE(card.value_label->text(), QStringLiteral("1234"));
        card.set_value(QStringLiteral("¥1,234.50"));
        QCOMPARE(card.value_label->text(), QStringLiteral("¥1,234.50"));
    }
};

VNK_WIDGET_TEST_MAIN(TestMetricCard)
#include "tst_metric_card.moc"
