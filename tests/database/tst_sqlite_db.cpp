// The thin layer over SQLite: how a bound value of each type is stored.
#include <QtTest>

#include "database/sqlite_db.h"
#include "support/test_env.h"

#include <sqlite3.h>

class TestSqliteDb : public QObject {
    Q_OBJECT
private slots:
    // Truth values as 0 and 1, every width of integer (the character types included) as an
    // integer, both floating types as reals, texts as texts: the number types are those every
    // other reader of values counts.
    void bound_values_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("storage");
        QTest::addColumn<QString>("stored");   // the value as SQLite prints it
        QTest::newRow("null") << QVariant() << SQLITE_NULL << "";
        QTest::newRow("true") << QVariant(true) << SQLITE_INTEGER << "1";
        QTest::newRow("false") << QVariant(false) << SQLITE_INTEGER << "0";
        QTest::newRow("int") << QVariant(-42) << SQLITE_INTEGER << "-42";
        QTest::newRow("long") << QVariant::fromValue(long(-42)) << SQLITE_INTEGER << "-42";
        QTest::newRow("long long") << QVariant(qint64(-9000000000)) << SQLITE_INTEGER << "-9000000000";
        QTest::newRow("short") << QVariant::fromValue(short(-42)) << SQLITE_INTEGER << "-42";
        QTest::newRow("char") << QVariant::fromValue(char(65)) << SQLITE_INTEGER << "65";
        QTest::newRow("signed char") << QVariant::fromValue(static_cast<signed char>(-42)) << SQLITE_INTEGER << "-42";
        QTest::newRow("unsigned int") << QVariant(4000000000u) << SQLITE_INTEGER << "4000000000";
        QTest::newRow("unsigned long") << QVariant::fromValue(ulong(42)) << SQLITE_INTEGER << "42";
        QTest::newRow("unsigned long long") << QVariant(quint64(42)) << SQLITE_INTEGER << "42";
        QTest::newRow("unsigned long long beyond the signed range")
            << QVariant(quint64(18446744073709551615ULL)) << SQLITE_INTEGER << "-1";
        QTest::newRow("unsigned short") << QVariant::fromValue(ushort(65535)) << SQLITE_INTEGER << "65535";
        QTest::newRow("unsigned char") << QVariant::fromValue(uchar(200)) << SQLITE_INTEGER << "200";
        QTest::newRow("double") << QVariant(2.5) << SQLITE_FLOAT << "2.5";
        QTest::newRow("float") << QVariant::fromValue(2.5f) << SQLITE_FLOAT << "2.5";
        QTest::newRow("text") << QVariant(QStringLiteral("42")) << SQLITE_TEXT << "42";
        QTest::newRow("bytes") << QVariant(QByteArray("42")) << SQLITE_BLOB << "42";
    }
    void bound_values()
    {
        QFETCH(QVariant, value);
        QFETCH(int, storage);
        QFETCH(QString, stored);
        Connection c = Connection::open(QStringLiteral(":memory:"));
        Statement st = c.prepare(QStringLiteral("SELECT typeof(?1), CAST(?1 AS TEXT)"));
        st.bind(1, value);
        QVERIFY(st.step());
        const QString storage_names[] = {{}, "integer", "real", "text", "blob", "null"};
        QCOMPARE(st.text(0), storage_names[storage]);
        QCOMPARE(st.text(1), stored);
    }
};

VNK_TEST_MAIN(TestSqliteDb)
#include "tst_sqlite_db.moc"
