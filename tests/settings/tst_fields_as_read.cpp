// The rule a settings save follows over a store another program writes too: a field changed in
// the form is written, one left as shown only while the store still holds what was read.
#include <QtTest>

#include "settings/fields_as_read.h"
#include "support/test_env.h"

class TestFieldsAsRead : public QObject {
    Q_OBJECT

private slots:
    void may_write_data()
    {
        QTest::addColumn<QVariant>("read");      // the store's value when the form was filled
        QTest::addColumn<QVariant>("shown");     // what the form showed then
        QTest::addColumn<QVariant>("stored");    // the store's value at the save
        QTest::addColumn<QVariant>("now");       // what the form holds at the save
        QTest::addColumn<bool>("written");
        QTest::newRow("untouched, store as read") << QVariant("5") << QVariant(5) << QVariant("5") << QVariant(5) << true;
        QTest::newRow("untouched, stored anew elsewhere") << QVariant("5") << QVariant(5) << QVariant("7") << QVariant(5) << false;
        QTest::newRow("changed here, stored anew elsewhere") << QVariant("5") << QVariant(5) << QVariant("7") << QVariant(6) << true;
        QTest::newRow("changed here, store as read") << QVariant("5") << QVariant(5) << QVariant("5") << QVariant(6) << true;
        QTest::newRow("not stored, untouched") << QVariant() << QVariant(1.5) << QVariant() << QVariant(1.5) << true;
        QTest::newRow("not stored, then stored elsewhere") << QVariant() << QVariant(1.5) << QVariant("2") << QVariant(1.5) << false;
        QTest::newRow("removed elsewhere") << QVariant("a4") << QVariant("a4") << QVariant() << QVariant("a4") << false;
        // A shown value the store's text does not spell the same way (a margin held to its box).
        QTest::newRow("shown held to a limit, untouched") << QVariant("500") << QVariant(100.0) << QVariant("500") << QVariant(100.0) << true;
    }
    void may_write()
    {
        QFETCH(QVariant, read);
        QFETCH(QVariant, shown);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, now);
        QFETCH(bool, written);
        QVariant store = read;
        FieldsAsRead fields([&](const QString& key) { return key == QLatin1String("k") ? store : QVariant(); });
        fields.note(QStringLiteral("k"), shown);
        store = stored;
        QCOMPARE(fields.may_write(QStringLiteral("k"), now), written);
        QVariantMap values{{QStringLiteral("other"), 1}};
        fields.put(values, QStringLiteral("k"), now);
        QCOMPARE(values.contains(QStringLiteral("k")), written);
        if (written)
            QCOMPARE(values.value(QStringLiteral("k")), now);
        QCOMPARE(values.value(QStringLiteral("other")), QVariant(1));
    }

    // A key never noted, or noted before clear(), is always written; noted again, it is compared
    // with what was read then.
    void unnoted_keys_and_clear()
    {
        QVariant store = QStringLiteral("5");
        FieldsAsRead fields([&](const QString&) { return store; });
        QVERIFY(fields.may_write(QStringLiteral("k"), 5));
        fields.note(QStringLiteral("k"), 5);
        store = QStringLiteral("7");
        QVERIFY(!fields.may_write(QStringLiteral("k"), 5));
        fields.clear();
        QVERIFY(fields.may_write(QStringLiteral("k"), 5));
        fields.note(QStringLiteral("k"), 7);
        QVERIFY(fields.may_write(QStringLiteral("k"), 7));
        store = QStringLiteral("8");
        QVERIFY(!fields.may_write(QStringLiteral("k"), 7));
        // Without a store to read, nothing can have changed elsewhere.
        FieldsAsRead blind;
        blind.note(QStringLiteral("k"), 1);
        QVERIFY(blind.may_write(QStringLiteral("k"), 1));
    }
};

VNK_TEST_MAIN(TestFieldsAsRead)
#include "tst_fields_as_read.moc"
