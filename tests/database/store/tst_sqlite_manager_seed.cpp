/*
 * Checks what the SQLite store puts into a database while it is being opened: companies taken from
 * an old JSON file or a sample company, sample customers and products, a seal image, and regions
 * derived from addresses. The usual pattern is to prepare a temporary data folder, construct
 * SQLiteManager on it, since the constructor does the seeding, and then read the result back with
 * separate queries. Keys in the migrations table decide whether a step runs again, so several
 * tests open the same folder twice. The sample switch, the snapshot hook and the resource folder
 * are set through free functions outside the store, so tests that change them set them back. The
 * remaining tests call region filling and the unit registry directly.
 */
#include <QtTest>
#include <memory>

#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "records/sample_rows.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

using vnk_test::query_rows;
using vnk_test::query_value;

namespace {

// WriteOnly truncates, so calling this again for the same path replaces the earlier content. The
// file is closed when f goes out of scope, which means the data is on disk before the caller opens
// the store.
void write_file(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// "name|is_default|phone|seal" per company, in id order, joined by ";".
QString companies_of(const QString& db_file)
{
    // In SQLite, || with a NULL operand gives NULL, and group_concat skips NULL. A row with a NULL
    // phone or seal would therefore vanish from the text, so an expected "甲|0||" also shows that
    // missing fields are stored as empty strings. With no rows the result is NULL, which becomes
    // an empty QString. The sorted subquery supplies the id order.
    return query_value(db_file, "SELECT group_concat(name || '|' || is_default || '|' || phone || '|' || seal_image, ';') "
                                "FROM (SELECT * FROM companies ORDER BY id)")
        .toString();
}

bool key_recorded(const QString& db_file, const QString& key)
{
    // The key is bound as a parameter, and exactly one row must carry it; a key recorded twice
    // would fail just like a missing one.
    return query_value(db_file, "SELECT COUNT(*) FROM migrations WHERE key = ?", {key}).toInt() == 1;
}

// Reads as the name, default flag 1, an empty phone between the two bars, then the seal's file
// name.
const QString SAMPLE = QStringLiteral("示例公司名称|1||seal_20250316044108.png");

}  // namespace

class TestSqliteManagerSeed : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs legacy_company_file once per row of this table. The rows fall into two groups:
    // input that is taken over or absent, after which the key is recorded, and input that fails,
    // after which it is not, so that a later start can try again.
    void legacy_company_file_data()
    {
        QTest::addColumn<QByteArray>("content");   // null: no file
        QTest::addColumn<QString>("companies");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no file: the sample company") << QByteArray() << SAMPLE << true << "已创建默认示例公司";
        // The unknown member "x" does not make the entry fail.
        QTest::newRow("one object")
            << QByteArray(R"({"name": "甲贸易", "phone": "010-1", "is_default": true, "seal_image": "s.png", "x": 1})")
            << "甲贸易|1|010-1|s.png" << true << "已从 company.json 迁移 1 家公司到数据库";
        // A JSON null phone becomes an empty string. A missing or false is_default gives 0, and
        // the number 1 counts as true.
        QTest::newRow("a list in file order")
            << QByteArray(R"([{"name": "甲", "phone": null}, {"name": "乙", "is_default": false}, {"name": "丙", "is_default": 1}])")
            << "甲|0||;乙|0||;丙|1||" << true << "迁移 3 家公司";
        // 13800138000 is larger than a 32-bit integer can hold, so the expected text also shows
        // that the digits survive without overflow or exponent notation.
        QTest::newRow("numbers stored as their text")
            << QByteArray(R"({"name": "甲", "phone": 13800138000, "tax_id": 0})") << "甲|0|13800138000|" << true
            << "迁移 1 家公司";
        // An empty list counts as a successful takeover of 0 companies, so the key is recorded,
        // and the still empty table then receives the sample company.
        QTest::newRow("empty list: the sample company")
            << QByteArray("[]") << SAMPLE << true << "已从 company.json 迁移 0 家公司到数据库";
        // A failed takeover leaves the table empty: the sample company must not step in, because
        // existing companies would keep the repaired file from being taken over later.
        QTest::newRow("not JSON") << QByteArray("{name: 甲}") << QString() << false << "迁移公司信息失败，下次启动重试";
        // As Windows Notepad saves UTF-8: the mark is no part of the text.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"name\": \"甲\"}") << "甲|0||" << true
                                         << "已从 company.json 迁移 1 家公司到数据库";
        QTest::newRow("byte-order mark before a list")
            << QByteArray("\xEF\xBB\xBF[{\"name\": \"甲\"}, {\"name\": \"乙\", \"is_default\": 1}]") << "甲|0||;乙|1||"
            << true << "迁移 2 家公司";
        QTest::newRow("a number") << QByteArray("42") << QString() << false << "迁移公司信息失败";
        QTest::newRow("null") << QByteArray("null") << QString() << false << "迁移公司信息失败";
        QTest::newRow("a text") << QByteArray("\"甲\"") << QString() << false << "迁移公司信息失败";
        // The bytes C0 and C1 never occur in valid UTF-8, so the file has to be refused rather
        // than stored with replacement characters.
        QTest::newRow("not UTF-8") << QByteArray("{\"name\": \"\xC0\xC1\"}") << QString() << false << "迁移公司信息失败";
        // Entries are stored one at a time: 甲 is kept although the 7 after it fails, and the key
        // stays unrecorded.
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
        // The test is for null, not for empty: only a default-constructed QByteArray means that no
        // file is written.
        if (!content.isNull())
            write_file(folder + "/config/company.json", content);
        // The capture has to exist before the store, because the messages are logged during
        // construction.
        vnk_test::LogCapture log;
        SQLiteManager db(folder);
        QCOMPARE(companies_of(db.db_file), companies);
        QCOMPARE(key_recorded(db.db_file, "companies_seeded"), recorded);
        QVERIFY2(log.has(QtInfoMsg, logged), qPrintable(logged));
        QVERIFY(QFileInfo::exists(folder + "/config/company.json") == !content.isNull());   // never removed
    }

    void failed_takeover_retries_at_next_start()
    {
        const QString folder = vnk_test::make_data_folder();
        // The JSON is cut off in the middle of an object, so parsing fails and the first start
        // leaves the key unrecorded.
        write_file(folder + "/config/company.json", "[{\"name\": ");
        {
            // Declared ahead of the store so that it covers the warning raised in the constructor.
            // The inner block ends the first store before the file is repaired and a second one is
            // opened.
            vnk_test::ExpectedWarnings broken_file({"迁移公司信息失败，下次启动重试"});
            SQLiteManager db(folder);
            QCOMPARE(companies_of(db.db_file), QString());
            QCOMPARE(broken_file.count("company.json"), 1);
        }
        write_file(folder + "/config/company.json", R"([{"name": "修好的公司", "is_default": 1}])");
        SQLiteManager db(folder);
        QCOMPARE(companies_of(db.db_file), QString("修好的公司|1||"));
        QVERIFY(key_recorded(db.db_file, "companies_seeded"));
    }

    void existing_companies_are_never_added_to()
    {
        const QString folder = vnk_test::make_data_folder();
        vnk_test::copy_fixture_database("early_companies.db", vnk_test::db_path_of(folder));
        // The row goes in before the store first opens this database, so the takeover finds a
        // company already there. It then ignores the JSON file but still records the key.
        vnk_test::run_sql(vnk_test::db_path_of(folder), "INSERT INTO companies (name) VALUES ('已有公司');");
        write_file(folder + "/config/company.json", R"({"name": "旧文件里的公司"})");
        SQLiteManager db(folder);
        QCOMPARE(companies_of(db.db_file), QString("已有公司|0||"));
        QVERIFY(key_recorded(db.db_file, "companies_seeded"));
    }

    void sample_seal_is_laid_out()
    {
        // The seal picture is copied from the resource folder, so that folder must be set before
        // the store is constructed.
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
        const QString folder = vnk_test::make_data_folder();
        SQLiteManager db(folder);
        const QImage seal(folder + "/seals/seal_20250316044108.png");
        QCOMPARE(seal.size(), QSize(300, 300));
        QVERIFY(seal.hasAlphaChannel());
        // A pixel near the corner lies outside the circle and must be fully transparent.
        QCOMPARE(qAlpha(seal.pixel(2, 2)), 0);   // a round seal on a transparent square
        QVERIFY(qRed(seal.pixel(150, 150)) > 150);   // red star in the middle
        // a seal file of the user's own under that name is never replaced
        const QString other = vnk_test::make_data_folder();
        QFile own(other + "/seals/seal_20250316044108.png");
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("mine");
        // Closing flushes the four bytes of "mine" to disk before the store looks at the folder;
        // the size check below relies on them.
        own.close();
        SQLiteManager second(other);
        QCOMPARE(QFileInfo(other + "/seals/seal_20250316044108.png").size(), qint64(4));
        set_resource_base_dir_for_tests(vnk_test::bin_dir());   // the tests' own setting
    }

    void sample_rows_of_a_new_database()
    {
        int snapshots = 0;
        // The hook stands in for the real snapshot service and only counts calls. It is installed
        // before the store opens so that a snapshot taken during seeding would be counted too.
        set_snapshot_service([&](const std::optional<QString>&, int, bool) -> std::optional<QString> {
            ++snapshots;
            return QString("/snap");
        });
        const QString folder = vnk_test::make_data_folder();
        {
            SQLiteManager db(folder);
            const QList<Customer> customers = db.load_customers();
            QCOMPARE(customers.size(), 2);
            QCOMPARE(customers[0].id, std::optional<qint64>(1));
            QCOMPARE(customers[0].name, QString("示例公司1"));
            QCOMPARE(customers[1].tax_id, QString("91310000123456789B"));
            QVERIFY(!customers[0].contact.isEmpty() && customers[0].contact != customers[1].contact);
            QCOMPARE(query_value(db.db_file, "SELECT province FROM customers WHERE id = 2").toString(), QString("上海市"));
            const QList<Product> products = db.load_products();
            QCOMPARE(products.size(), 2);
            QCOMPARE(products[1].model, QString("XH-002"));
            // Prices are held as text with two decimals, whereas the weight is a number.
            QCOMPARE(products[1].price, QString("200.00"));
            QCOMPARE(products[1].weight, 2.0);
            QCOMPARE(products[1].sort_order, 2);
            QCOMPARE(db.load_product_units(), (QStringList{"个", "件"}));
            QVERIFY(key_recorded(db.db_file, "initial_seed"));
            QCOMPARE(snapshots, 0);   // sample rows are never snapshotted
            // the user empties both lists
            QList<Customer> no_customers;
            QList<Product> no_products;
            db.save_customers(no_customers);
            db.save_products(no_products);
            QCOMPARE(snapshots, 2);   // each full-list save of real data is snapshotted first
        }
        // Both lists are empty now, just as in a new database. Only the recorded initial_seed key
        // keeps the samples from coming back after the user has deleted them.
        SQLiteManager again(folder);
        QCOMPARE(again.count_rows("customers"), qint64(0));
        QCOMPARE(again.count_rows("products"), qint64(0));
        // The hook refers to the local counter, so it is cleared before that variable goes out of
        // scope.
        set_snapshot_service({});
    }

    // The samples as the store seeded them are told from the shop's rows: trade and sorting
    // leave them samples, a changed field makes them the shop's own.
    void untouched_samples_of_a_new_database()
    {
        const QString folder = vnk_test::make_data_folder();
        SQLiteManager db(folder);
        QCOMPARE(db.untouched_sample_rows("customers"), qint64(2));
        QCOMPARE(db.untouched_sample_rows("products"), qint64(2));
        const QList<Company> companies = db.load_companies();
        QCOMPARE(companies.size(), 1);
        QVERIFY(sample_rows::is_untouched(companies.first()));
        // Stock, sort order and the default flag are left out of the comparison, so both products
        // and the company still count as samples.
        vnk_test::run_sql(db.db_file, "UPDATE products SET stock = 5, sort_order = 7; UPDATE companies SET is_default = 0");
        QCOMPARE(db.untouched_sample_rows("products"), qint64(2));
        QVERIFY(sample_rows::is_untouched(db.load_companies().first()));
        // Unit, address and tax number do take part. One of the two products and one of the two
        // customers change, so each count drops from 2 to 1.
        vnk_test::run_sql(db.db_file, "UPDATE products SET unit = '箱' WHERE model = 'XH-002';"
                                      "UPDATE customers SET address = '北京市海淀区中关村1号' WHERE id = 1;"
                                      "UPDATE companies SET tax_id = '91330100MA27XY1234'");
        QCOMPARE(db.untouched_sample_rows("products"), qint64(1));
        QCOMPARE(db.untouched_sample_rows("customers"), qint64(1));
        QVERIFY(!sample_rows::is_untouched(db.load_companies().first()));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db.untouched_sample_rows("bills"));
    }

    // Start-up turns the sample rows off when an upgrade lost the shop's database: the new one
    // gets no sample company, customers or products, and is marked seeded, so a later start
    // adds none either. A company file of an older version is still taken over.
    void no_sample_rows_over_a_lost_database_data()
    {
        QTest::addColumn<QByteArray>("company_file");   // null: none
        QTest::addColumn<QString>("companies");
        QTest::newRow("nothing to take over") << QByteArray() << QString();
        QTest::newRow("the company file taken over") << QByteArray(R"({"name": "甲贸易"})") << "甲贸易|0||";
    }
    void no_sample_rows_over_a_lost_database()
    {
        QFETCH(QByteArray, company_file);
        QFETCH(QString, companies);
        const QString folder = vnk_test::make_data_folder();
        if (!company_file.isNull()) {
            QDir().mkpath(folder + "/config");
            write_file(folder + "/config/company.json", company_file);
        }
        // The switch must be off before construction, because the store seeds in its constructor.
        set_sample_rows_wanted(false);
        {
            SQLiteManager db(folder);
            QCOMPARE(db.count_rows("customers"), qint64(0));
            QCOMPARE(db.count_rows("products"), qint64(0));
            QCOMPARE(companies_of(db.db_file), companies);
            QVERIFY(key_recorded(db.db_file, "initial_seed"));
            QVERIFY(key_recorded(db.db_file, "companies_seeded"));
        }
        // Turned on again before the second start, so that it is the recorded keys, and not the
        // switch, that keep the samples out this time.
        set_sample_rows_wanted(true);
        SQLiteManager later(folder);
        QCOMPARE(later.count_rows("customers"), qint64(0));
        QCOMPARE(later.count_rows("products"), qint64(0));
        QCOMPARE(companies_of(later.db_file), companies);
        QVERIFY(!QFileInfo::exists(folder + "/seals/seal_20250316044108.png"));
    }

    void sample_rows_only_into_empty_lists_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<qint64>("customers");
        QTest::addColumn<qint64>("products");
        // One filled list is enough to hold back the samples for both: the customer stays alone
        // and the products remain at 0. The key is recorded in this case as well.
        QTest::newRow("customers but no products") << "INSERT INTO customers (name) VALUES ('老客户');" << qint64(1) << qint64(0);
        QTest::newRow("products but no customers") << "INSERT INTO products (name) VALUES ('老商品');" << qint64(0) << qint64(1);
        QTest::newRow("both empty, no marker") << "" << qint64(2) << qint64(2);
    }
    void sample_rows_only_into_empty_lists()
    {
        QFETCH(QString, setup);
        QFETCH(qint64, customers);
        QFETCH(qint64, products);
        const QString folder = vnk_test::make_data_folder();
        vnk_test::copy_fixture_database("early_lists.db", vnk_test::db_path_of(folder));
        vnk_test::run_sql(vnk_test::db_path_of(folder), setup);
        SQLiteManager db(folder);
        QCOMPARE(db.count_rows("customers"), customers);
        QCOMPARE(db.count_rows("products"), products);
        QVERIFY(key_recorded(db.db_file, "initial_seed"));
    }

    void regions_filled_at_start()
    {
        const QString folder = vnk_test::make_data_folder();
        vnk_test::copy_fixture_database("early_customers.db", vnk_test::db_path_of(folder));
        // 'a' names both province and city. 'b' names only the city 苏州市, from which the province
        // 江苏省 is derived. 'c' has no address and 'd' no known place, so both stay blank and the
        // log reports 2 updated rows.
        vnk_test::run_sql(vnk_test::db_path_of(folder),
                          "INSERT INTO customers (name, address) VALUES ('a', '浙江省宁波市鄞州区'), ('b', '苏州市工业园区'),"
                          " ('c', ''), ('d', '火星基地');");
        vnk_test::LogCapture log;
        SQLiteManager db(folder);
        QCOMPARE(query_value(db.db_file, "SELECT group_concat(province || '/' || city, ',') FROM "
                                         "(SELECT * FROM customers ORDER BY id)").toString(),
                 QString("浙江省/宁波市,江苏省/苏州市,/,/"));
        QVERIFY(log.has(QtInfoMsg, "customers 省市回填完成：更新 2 条"));
        QVERIFY(key_recorded(db.db_file, "customers_region_backfill"));
        // once recorded, a later start fills nothing
        vnk_test::run_sql(db.db_file, "INSERT INTO customers (name, address) VALUES ('e', '湖南省长沙市')");
        SQLiteManager again(folder);
        QCOMPARE(query_value(db.db_file, "SELECT province FROM customers WHERE name = 'e'").toString(), QString());
    }

    void regions_on_request()
    {
        SQLiteManager db(vnk_test::make_data_folder());
        // The table is emptied first so that the fixed ids and the counts below depend only on
        // these six rows.
        vnk_test::run_sql(db.db_file,
                          "DELETE FROM suppliers;"
                          "INSERT INTO suppliers (id, name, address, province, city) VALUES"
                          " (1, 'a', '四川省成都市武侯区', '', ''),"
                          " (2, 'b', '四川省成都市', '重庆市', ''),"      // the user's province stays
                          " (3, 'c', '', '', ''),"                        // no address: never touched
                          " (4, 'd', '广东省广州市', '福建省', '厦门市'),"  // complete: never touched
                          " (5, 'e', '没有地名', '', ''),"
                          " (6, 'f', '   ', NULL, NULL);");
        // Rows 1, 2, 5 and 6 count: each has a non-empty address and lacks a province or city. The
        // blanks in row 6 still count as an address, and its NULLs count as missing.
        QCOMPARE(db.count_missing_regions("suppliers"), qint64(4));
        const SQLiteManager::RegionFill first = db.backfill_missing_regions("suppliers");
        QCOMPARE(first.examined, 4);   // the two left show no region in their address
        // Row 1 gets both values. Row 2 gets only its city, even though 成都市 does not belong to the
        // province the user entered.
        QCOMPARE(first.filled, 2);
        QCOMPARE(query_value(db.db_file, "SELECT group_concat(COALESCE(province, '') || '/' || COALESCE(city, ''), ',') "
                                         "FROM (SELECT * FROM suppliers ORDER BY id)").toString(),
                 QString("四川省/成都市,重庆市/成都市,/,福建省/厦门市,/,/"));
        // Rows 5 and 6 stay incomplete, so a repeated run examines them again and fills nothing.
        QCOMPARE(db.count_missing_regions("suppliers"), qint64(2));
        const SQLiteManager::RegionFill again = db.backfill_missing_regions("suppliers");
        QCOMPARE(again.examined, 2);
        QCOMPARE(again.filled, 0);
        // Table names must match exactly: "Customers" is refused although SQLite itself ignores
        // case in table names, and so is an existing table that holds no addresses.
        for (const QString& table : {QString("products"), QString("Customers"), QString("customers; DROP TABLE x")}) {
            try {
                db.count_missing_regions(table);
                // Reached only if no exception was thrown; QFAIL then ends the test.
                QFAIL("accepted");
            } catch (const std::invalid_argument& e) {
                QCOMPARE(QString::fromUtf8(e.what()), "不支持的档案表：" + table);
            }
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db.backfill_missing_regions(table));
        }
    }

    void unit_registry()
    {
        // an older database with a customer gets no sample products, so no units either
        const QString folder = vnk_test::make_data_folder();
        vnk_test::copy_fixture_database("early_customers.db", vnk_test::db_path_of(folder));
        vnk_test::run_sql(vnk_test::db_path_of(folder), "INSERT INTO customers (name) VALUES ('老客户');");
        SQLiteManager db(folder);
        QCOMPARE(db.load_product_units(), QStringList());
        db.with_conn([](Connection& c) {
            // Names are trimmed, including the ideographic space U+3000 and the no-break space
            // U+00A0. Empty and null names are skipped, and " 箱 " and "箱" become one entry. Units
            // keep the order in which they first appear.
            SQLiteManager::_remember_units(c, {" 箱 ", "箱", "", QString(), "米", "\u3000条\u00A0"});
        });
        QCOMPARE(db.load_product_units(), (QStringList{"箱", "米", "条"}));
        const qint64 first_id = query_value(db.db_file, "SELECT id FROM product_units WHERE name = '箱'").toLongLong();
        // Registering 箱 again must neither move it nor replace its row, so only 卷 is appended and
        // the id read before stays the same.
        db.with_conn([](Connection& c) { SQLiteManager::_remember_units(c, {"卷", "箱"}); });
        QCOMPARE(db.load_product_units(), (QStringList{"箱", "米", "条", "卷"}));
        QCOMPARE(query_value(db.db_file, "SELECT id FROM product_units WHERE name = '箱'").toLongLong(), first_id);
        // a write that fails registers nothing
        QVERIFY_THROWS_EXCEPTION(SqlError, db.with_conn([](Connection& c) {
            SQLiteManager::_remember_units(c, {"扎"});
            // The NULL name makes this insert fail inside the same with_conn call that registered
            // 扎, so the exception must undo that registration too.
            c.execute("INSERT INTO products (name) VALUES (NULL)");
        }));
        QVERIFY(!db.load_product_units().contains("扎"));
    }
};

VNK_TEST_MAIN(TestSqliteManagerSeed)
#include "tst_sqlite_manager_seed.moc"
