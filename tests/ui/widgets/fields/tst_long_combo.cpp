// A drop-down of many entries takes them in one insertion, keeps their order and data, lays its
// rows out at one height and sizes itself without measuring every entry.
#include <QComboBox>
#include <QListView>
#include <QSignalSpy>
#include <QtTest>

#include "support_ui/widget_test_main.h"
#include "ui/widgets/fields/long_combo.h"

class TestLongCombo : public QObject {
    Q_OBJECT
private slots:
    void fill_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("set_up");
        QTest::newRow("none") << 0 << true;
        QTest::newRow("one") << 1 << true;
        QTest::newRow("twenty thousand") << 20000 << true;
        // Filling must also work on a box that make_long_combo() never touched, and must leave its
        // row layout setting alone.
        QTest::newRow("a plain box") << 300 << false;
    }
    void fill()
    {
        QFETCH(int, count);
        QFETCH(bool, set_up);
        QComboBox box;
        if (set_up)
            make_long_combo(&box);
        // An entry from before, so that the count below proves that filling replaces the list
        // instead of adding to it.
        box.addItem(QStringLiteral("旧的"), 7);
        QList<std::pair<QString, QVariant>> entries;
        // Mixes data types: row 3 carries the text 名3, row 4 the number 4.
        for (int i = 0; i < count; ++i)
            entries.append({QStringLiteral("客户 %1").arg(i), i % 3 ? QVariant(qint64(i)) : QVariant(QStringLiteral("名%1").arg(i))});
        // Created after the old entry went in, so that its insertion is not counted.
        QSignalSpy inserted(box.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&box, &QComboBox::currentIndexChanged);
        fill_long_combo(&box, entries);
        QCOMPARE(box.count(), count);
        QCOMPARE(inserted.size(), count ? 1 : 0);
        // Filling is silent although the current entry is replaced; listeners hear of no change.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(box.currentIndex(), count ? 0 : -1);
        // First, middle and last row. A count of 0 gives 0, 0 and -1, all skipped.
        for (int i : {0, count / 2, count - 1}) {
            if (i < 0 || i >= count)
                continue;
            QCOMPARE(box.itemText(i), entries[i].first);
            QCOMPARE(box.itemData(i), entries[i].second);
        }
        if (count > 0)
            QCOMPARE(box.findData(entries.last().second), count - 1);
        QCOMPARE(qobject_cast<QListView*>(box.view())->uniformItemSizes(), set_up);
    }

    // Its width comes from a number of characters, not from its longest entry.
    void width_does_not_follow_the_entries()
    {
        QComboBox box;
        make_long_combo(&box, 20);
        fill_long_combo(&box, {{QStringLiteral("短"), 1}});
        const int narrow = box.sizeHint().width();
        // Two hundred wide characters against one: the size hint must not move.
        fill_long_combo(&box, {{QString(200, QChar(0x957F)), 1}});
        QCOMPARE(box.sizeHint().width(), narrow);
    }
};

VNK_WIDGET_TEST_MAIN(TestLongCombo)
#include "tst_long_combo.moc"
