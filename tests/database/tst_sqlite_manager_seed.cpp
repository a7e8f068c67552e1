/*
 * Checks what a store writes into its database when it is opened on a data folder: companies taken
 * over from config/company.json or a sample one, and the registry of product units. The
 * constructor does the take-over, so each test first prepares the folder, then builds an
 * SQLiteManager and reads the result from the database file. The key companies_seeded in
 * migrations marks the take-over as done; a failure leaves it out, and the next start tries again.
 */
#include <QtTest>
#include <memory>

#include "database/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

using vnk_test::query_rows;
using vnk_test::query_value;

namespace {

// The folder of path must exist already, since opening a file creates no folders. The data is
// flushed when f goes out of scope, before a store reads it. A failed QVERIFY leaves only this
// helper, not the test that called it.
void write_file(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// "name|is_default|phone|seal" per company, in id order, joined by ";".
QString companies_of(const QString& db_file)
{
    // An empty table gives NULL, read as an empty string. A NULL in one of the joined columns
    // would make its whole row vanish from the result, so "甲|0||" also proves that the missing
    // phone and seal were stored as empty texts.
    return query_value(db_file, "SELECT group_concat(name || '|' || is_default || '|' || phone || '|' || seal_image, ';') "
                                "FROM (SELECT * FROM companies ORDER BY id)")
        .toString();
}

bool key_recorded(const QString& db_file, const QString& key)
{
    return query_value(db_file, "SELECT COUNT(*) FROM migrations WHERE key = ?", {key}).toInt() == 1;
}

const QString SAMPLE = QStringLiteral("示例公司名称|1||seal_20250316044108.png");

}  // namespace

class TestSqliteManagerSeed : public QObject {
    Q_OBJECT
private slots:
    void legacy_company_file_data()
    {
        QTest::addColumn<QByteArray>("content");   // null: no file
        QTest::addColumn<QString>("companies");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no file: the sample company") << QByteArray() << SAMPLE << true << "已创建默认示例公司";
        QTest::newRow("one object")
            << QByteArray(R"({"name": "甲贸易", "phone": "010-1", "is_default": true, "seal_image": "s.png", "x": 1})")
            << "甲贸易|1|010-1|s.png" << true << "已从 company.json 迁移 1 家公司到数据库";
        // A null phone becomes an empty text; a default flag that is missing or false becomes 0,
        // and the number 1 counts as true.
        QTest::newRow("a list in file order")
            << QByteArray(R"([{"name": "甲", "phone": null}, {"name": "乙", "is_default": false}, {"name": "丙", "is_default": 1}])")
            << "甲|0||;乙|0||;丙|1||" << true << "迁移 3 家公司";
        // The phone is beyond 32 bits and must keep all its digits, with no exponent or decimals.
        QTest::newRow("numbers stored as their text")
            << QByteArray(R"({"name": "甲", "phone": 13800138000, "tax_id": 0})") << "甲|0|13800138000|" << true
            << "迁移 1 家公司";
        // A readable list without companies counts as a finished take-over, so the sample is added
        // and the key recorded.
        QTest::newRow("empty list: the sample company")
            << QByteArray("[]") << SAMPLE << true << "已从 company.json 迁移 0 家公司到数据库";
        QTest::newRow("not JSON") << QByteArray("{name: 甲}") << QString() << false << "迁移公司信息失败，下次启动重试";
        // The JSON after the mark is well formed; the three leading bytes alone make the take-over
        // fail.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"name\": \"甲\"}") << QString() << false
                                         << "迁移公司信息失败";
        QTest::newRow("a number") << QByteArray("42") << QString() << false << "迁移公司信息失败";
        QTest::newRow("null") << QByteArray("null") << QString() << false << "迁移公司信息失败";
        QTest::newRow("a text") << QByteArray("\"甲\"") << QString() << false << "迁移公司信息失败";
        // The bytes C0 and C1 never occur in valid UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("{\"name\": \"\xC0\xC1\"}") << QString() << false << "迁移公司信息失败";
        // The entries are not taken over all or nothing: 甲 stays in the table although 7 is no
        // company, but the key is not recorded.
        QTest::newRow("second entry broken: the first stays")
            << QByteArray(R"([{"name": "甲"}, 7])") << "甲|0||" << false << "迁移公司信息失败";
        QTest::newRow("nested value") << QByteArray(R"([{"name": "甲"}, {"name": {"a": 1}}])") << "甲|0||" << false
                                      << "迁移公司信息失败";
    }
    void legacy_company_file()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, companies);
        QFETCH(bool, recorded);
        QFETCH(QString, logged);
        const QString folder = vnk_test::make_data_folder();
        // Tests for null and not for empty, as only a null content stands for a missing file.
        if (!content.isNull())
            write_file(folder + "/config/company.json", content);
        // Must exist before the store, whose constructor writes the messages looked for below.
        vnk_test::LogCapture log;
        SQLiteManager db(folder);
        QCOMPARE(companies_of(db.db_file), companies);
        QCOMPARE(key_recorded(db.db_file, "companies_seeded"), recorded);
        // A failed take-over is expected at info level too, and does not keep the store from
        // opening.
        QVERIFY2(log.has(QtInfoMsg, logged), qPrintable(logged));
        QVERIFY(QFileInfo::exists(folder + "/config/company.json") == !content.isNull());   // never removed
    }

    void failed_takeover_retries_at_next_start()
    {
        const QString folder = vnk_test::make_data_folder();
        // Cut off in the middle, so it cannot be parsed.
        write_file(folder + "/config/company.json", "[{\"name\": ");
        {
            // The block closes this store before the file is mended; the second store on the same
            // folder plays the next start.
            SQLiteManager db(folder);
            QCOMPARE(companies_of(db.db_file), QString());
        }
        write_file(folder + "/config/company.json", R"([{"name": "修好的公司", "is_default": 1}])");
        SQLiteManager db(folder);
        QCOMPARE(companies_of(db.db_file), QString("修好的公司|1||"));
        QVERIFY(key_recorded(db.db_file, "companies_seeded"));
    }

    void existing_companies_are_never_added_to()
    {
        const QString folder = vnk_test::make_data_folder();
        // The table is made before any store opens the folder, so the constructor finds a company
        // already there. It must then leave the file's company out and still record the key.
        vnk_test::run_sql(vnk_test::db_path_of(folder),
                          "CREATE TABLE companies (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
                          " contact TEXT DEFAULT '', phone TEXT DEFAULT '', address TEXT DEFAULT '', bank_name TEXT"
                          " DEFAULT '', bank_account TEXT DEFAULT '', tax_id TEXT DEFAULT '', is_default INTEGER DEFAULT 0,"
                          " seal_image TEXT DEFAULT '', created_at TEXT);"
                          "INSERT INTO companies (name) VALUES ('已有公司');");
        write_file(folder + "/config/company.json", R"({"name": "旧文件里的公司"})");
        SQLiteManager db(folder);
        QCOMPARE(companies_of(db.db_file), QString("已有公司|0||"));
        QVERIFY(key_recorded(db.db_file, "companies_seeded"));
    }

    void unit_registry()
    {
        // an older database with a customer gets no sample products, so no units either
        const QString folder = vnk_test::make_data_folder();
        vnk_test::run_sql(vnk_test::db_path_of(folder),
                          "CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, contact TEXT,"
                          " phone TEXT, address TEXT, bank_name TEXT, bank_account TEXT, tax_id TEXT, created_at TEXT,"
                          " updated_at TEXT); INSERT INTO customers (name) VALUES ('老客户');");
        SQLiteManager db(folder);
        QCOMPARE(db.load_product_units(), QStringList());
        db.with_conn([](Connection& c) {
            // Six entries give three units: spaces around a name are cut, the ideographic and the
            // no-break space included, the second 箱 is a duplicate, and the empty and null texts
            // are skipped.
            SQLiteManager::_remember_units(c, {" 箱 ", "箱", "", QString(), "米", "\u3000条\u00A0"});
        });
        QCOMPARE(db.load_product_units(), (QStringList{"箱", "米", "条"}));
        const qint64 first_id = query_value(db.db_file, "SELECT id FROM product_units WHERE name = '箱'").toLongLong();
        db.with_conn([](Connection& c) { SQLiteManager::_remember_units(c, {"卷", "箱"}); });
        // Units come back in the order they were first registered, so 卷 goes last although it was
        // passed before 箱.
        QCOMPARE(db.load_product_units(), (QStringList{"箱", "米", "条", "卷"}));
        // A unit that is already known keeps its row; replacing it would give it a new id.
        QCOMPARE(query_value(db.db_file, "SELECT id FROM product_units WHERE name = '箱'").toLongLong(), first_id);
        // a write that fails registers nothing
        QVERIFY_THROWS_EXCEPTION(SqlError, db.with_conn([](Connection& c) {
            // The unit is registered in the same transaction as the product. The NULL name makes
            // the insert throw, and the rollback takes 扎 away with it.
            SQLiteManager::_remember_units(c, {"扎"});
            c.execute("INSERT INTO products (name) VALUES (NULL)");
        }));
        QVERIFY(!db.load_product_units().contains("扎"));
    }
};

VNK_TEST_MAIN(TestSqliteManagerSeed)
#include "tst_sqlite_manager_seed.moc"
