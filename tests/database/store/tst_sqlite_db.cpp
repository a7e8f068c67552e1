// The thin layer over SQLite: how a bound value of each type is stored.
#include <QFile>
#include <QtTest>

#include "database/store/sqlite_db.h"
#include "support/file_helpers.h"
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

    // A read that holds writers off takes the write lock also on a connection that refuses
    // writes, and that connection still refuses every write inside it.
    void writers_held_off_by_a_refusing_reader()
    {
        const QString db = vnk_test::make_temp_dir("hold") + "/x.db";
        Connection setup = Connection::open(db);
        setup.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
        setup.commit();
        Connection reader = Connection::open(db);
        reader.refuse_writes(QStringLiteral("不能保存"));
        reader.hold_writers_off();
        QVERIFY(reader.in_transaction());
        QVERIFY_THROWS_EXCEPTION(WriteRefused, reader.execute("INSERT INTO t VALUES (2)"));
        Connection writer = Connection::open(db);
        sqlite3_busy_timeout(writer.handle(), 0);
        try {
            writer.begin_write();
            QFAIL("a second writer got the lock");
        } catch (const SqlError& e) {
            QVERIFY(e.busy());
        }
        reader.rollback();
        writer.begin_write();
        writer.rollback();
        QCOMPARE(reader.scalar("SELECT COUNT(*) FROM t").toInt(), 1);
    }

    // The file's bytes as the connection's own descriptor reads them: the whole file, and fewer
    // only past its end.
    void file_read_through_the_connection()
    {
        const QString db = vnk_test::make_temp_dir("bytes") + "/x.db";
        Connection c = Connection::open(db);
        c.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES (hex(randomblob(20000)))");
        const qint64 size = c.file_size();
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray expected = f.readAll();
        QCOMPARE(size, expected.size());
        QByteArray got(size + 100, '\0');
        QCOMPARE(c.read_file(0, got.data(), got.size()), size);
        QCOMPARE(got.left(size), expected);
        QCOMPARE(c.read_file(size - 10, got.data(), 100), qint64(10));
        QCOMPARE(c.read_file(size + 5, got.data(), 100), qint64(0));
    }
};

VNK_TEST_MAIN(TestSqliteDb)
#include "tst_sqlite_db.moc"
