#include <QtTest>
#include <memory>

#include "base/errors.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/hostile_texts.h"
#include "support/test_env.h"

#include <sqlite3.h>

using vnk_test::query_rows;
using vnk_test::query_value;

namespace {

template <typename Record>
QList<qint64> ids_of(const QList<Record>& records)
{
    QList<qint64> ids;
    for (const Record& r : records)
        ids << r.id.value_or(-1);
    return ids;
}

}  // namespace

class TestSqliteManagerParties : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;
    int snapshots = 0;

    void sql(const QString& statement, const QVariantList& params = {})
    {
        db->with_conn([&](Connection& c) { c.execute(statement, params); });
    }
    qint64 seq(const QString& table)
    {
        return query_value(db->db_file, "SELECT seq FROM sqlite_sequence WHERE name = ?", {table}).toLongLong();
    }

private slots:
    void init()
    {
        db = std::make_unique<SQLiteManager>(vnk_test::make_data_folder());
        sql("DELETE FROM customers");
        sql("DELETE FROM companies");
        snapshots = 0;
        set_snapshot_service([this](const std::optional<QString>&, int, bool) -> std::optional<QString> {
            ++snapshots;
            return QString("/snap");
        });
    }
    void cleanup()
    {
        set_snapshot_service({});
        db.reset();
    }

    // Every road that renames a customer keeps the bills it owns, its lines' copies with them:
    // one saved before the customer was added (taken by name) and one it was stored with; the
    // old name given to another customer takes none of them.
    void rename_keeps_the_bills_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("update") << "update";
        QTest::newRow("form") << "form";
        QTest::newRow("whole list") << "whole list";
    }
    void rename_keeps_the_bills()
    {
        QFETCH(QString, road);
        sql("DELETE FROM bill_items");
        sql("DELETE FROM bills");
        const auto bill = [&](const QString& number) {
            Bill b({.number = number, .bill_date = "2026-11-01", .customer_name = "张三",
                    .items = {ContractItem({.name = "货", .price = 10, .quantity = 1})}});
            b.recalc();
            db->create_bill(b);
        };
        bill("KD-1");
        Customer zhang{.name = "张三"};
        db->insert_customer(zhang);
        bill("KD-2");
        Customer wang{.name = "王五"};
        db->insert_customer(wang);
        const auto renamed = [](Customer c, const QString& name) {
            c.name = name;
            return c;
        };
        const QList<std::pair<Customer, QString>> renames{{zhang, "张三五金"}, {wang, "张三"}};
        for (const auto& [before, name] : renames) {
            Customer after = renamed(before, name);
            if (road == "update") {
                QVERIFY(db->update_customer(after));
            } else if (road == "form") {
                QCOMPARE(db->edit_customer(before, after, {"name"}, false).outcome, SQLiteManager::EditOutcome::Stored);
            } else {
                QList<Customer> all = db->load_customers();
                for (Customer& c : all)
                    if (c.id == before.id)
                        c.name = name;
                QVERIFY(db->save_customers(all));
            }
        }
        QCOMPARE(db->customer_sales_stats(zhang.id)["count"].toLongLong(), 2);
        QCOMPARE(db->customer_sales_stats(wang.id)["count"].toLongLong(), 0);
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM bill_items WHERE customer_id = ?", {*zhang.id}).toInt(), 2);
    }

    // A data folder of an earlier release where companies share one seal or logo file: the first
    // start after the change gives each a copy of the picture it showed, once; files are never
    // replaced.
    void shared_pictures_are_told_apart_data()
    {
        QTest::addColumn<QStringList>("seals");     // per company: its seal_image
        QTest::addColumn<QStringList>("present");   // seal files in the folder
        QTest::addColumn<QStringList>("after");
        QTest::newRow("two full-width tax ids, one file")
            << QStringList{"__________.png", "__________.png"} << QStringList{"__________.png"}
            << QStringList{"__________.png", "91330100AB.png"};
        QTest::newRow("three companies") << QStringList{"S.png", "S.png", "S.png"} << QStringList{"S.png"}
                                         << QStringList{"S.png", "91330100AB.png", "913301AB.png"};
        // One file on a disk that ignores case; here two names, and the second names no file.
        QTest::newRow("case only, one file here") << QStringList{"T1.png", "t1.png"} << QStringList{"T1.png"}
                                                  << QStringList{"T1.png", "t1.png"};
        QTest::newRow("the wanted name is taken") << QStringList{"S.png", "S.png"}
                                                  << QStringList{"S.png", "91330100AB.png"}
                                                  << QStringList{"S.png", "91330100AB_2.png"};
        QTest::newRow("file gone") << QStringList{"gone.png", "gone.png"} << QStringList{}
                                   << QStringList{"gone.png", "gone.png"};
        QTest::newRow("nothing shared") << QStringList{"A.png", "B.png"} << QStringList{"A.png", "B.png"}
                                        << QStringList{"A.png", "B.png"};
    }
    void shared_pictures_are_told_apart()
    {
        QFETCH(QStringList, seals);
        QFETCH(QStringList, present);
        QFETCH(QStringList, after);
        const QString base = db->base_dir;
        QDir().mkpath(base + "/seals");
        QDir().mkpath(base + "/logos");
        QMap<QString, QByteArray> bytes;
        for (const QString& name : present) {
            bytes[name] = ("picture of " + name).toUtf8();
            vnk_test::write_file(base + "/seals/" + name, bytes[name]);
        }
        vnk_test::write_file(base + "/logos/logo_1.png", "logo");
        const QStringList tax_ids{"９１３３０１００ＡＢ", "91330100AB", "913301AB"};
        for (int i = 0; i < seals.size(); ++i)
            sql("INSERT INTO companies (id, name, tax_id, seal_image, logo_path) VALUES (?, ?, ?, ?, 'logo_1.png')",
                {i + 1, QString("公司%1").arg(i + 1), tax_ids.value(i), seals[i]});
        // A file of the earlier release: the step has not run on it.
        sql("DELETE FROM migrations WHERE key = 'company_pictures_own'");
        db = std::make_unique<SQLiteManager>(base);
        const QList<Company> companies = db->load_companies();
        QStringList got;
        for (const Company& c : companies)
            got << c.seal_image;
        QCOMPARE(got, after);
        // Each company shows the picture it showed before.
        for (int i = 0; i < companies.size(); ++i)
            if (present.contains(seals[i]))
                QCOMPARE(vnk_test::read_file(base + "/seals/" + companies[i].seal_image), bytes[seals[i]]);
        for (const QString& name : present)
            QCOMPARE(vnk_test::read_file(base + "/seals/" + name), bytes[name]);
        // The logo every company showed: the first keeps the file, each other gets its own copy.
        QCOMPARE(companies[0].logo_path, QString("logo_1.png"));
        for (int i = 1; i < companies.size(); ++i) {
            QCOMPARE(companies[i].logo_path, QString("logo_1_%1.png").arg(i + 1));
            QCOMPARE(vnk_test::read_file(base + "/logos/" + companies[i].logo_path), QByteArray("logo"));
        }
        // Once: a later start changes nothing, even when the companies share a file again.
        sql("UPDATE companies SET seal_image = 'S.png'");
        db = std::make_unique<SQLiteManager>(base);
        for (const Company& c : db->load_companies())
            QCOMPARE(c.seal_image, QString("S.png"));
    }

    // A name documents print and lists search is stored in one form by every road that writes
    // it: single inserts and edits, the full-list saves, the batch of an import, the companies
    // as records and as mappings. (One store for every hostile form: a store per form would cost
    // a second each.)
    void hostile_names()
    {
        QByteArray form;
        QString typed, stored;
        const auto stored_name = [&](const char* table, qint64 id) {
            return query_value(db->db_file, QStringLiteral("SELECT name FROM %1 WHERE id = ?").arg(QLatin1String(table)),
                               {id})
                .toString();
        };
        const auto check = [&](const QByteArray& road, const char* table, const std::optional<qint64>& id,
                               const QString& in_record) {
            const QByteArray where = form + ": " + road;
            QVERIFY2(id.has_value(), where.constData());
            QVERIFY2(stored_name(table, *id) == stored, where.constData());
            QVERIFY2(in_record == stored, where.constData());
        };
        // A single insert, an edit of a stored record and the full-list save of one kind of party.
        const auto party_roads = [&]<typename Party>(const char* table, qint64 (SQLiteManager::*insert)(Party&),
                                                     bool (SQLiteManager::*update)(Party&),
                                                     QList<Party> (SQLiteManager::*load)() const,
                                                     bool (SQLiteManager::*save)(QList<Party>&)) {
            SQLiteManager& store = *db;
            Party inserted{.name = typed};
            (store.*insert)(inserted);
            check(QByteArray("insert into ") + table, table, inserted.id, inserted.name);
            Party edited{.name = QStringLiteral("旧名")};
            (store.*insert)(edited);
            edited.name = typed;
            QVERIFY((store.*update)(edited));
            check(QByteArray("update of ") + table, table, edited.id, edited.name);
            QList<Party> all = (store.*load)();
            all.append(Party{.name = typed});
            (store.*save)(all);
            check(QByteArray("full-list save of ") + table, table, all.last().id, all.last().name);
        };
        for (const vnk_test::HostileText& t : vnk_test::hostile_texts(QStringLiteral("宏达五金"))) {
            form = t.tag;
            typed = t.typed;
            stored = t.stored;
            party_roads("customers", &SQLiteManager::insert_customer, &SQLiteManager::update_customer,
                        &SQLiteManager::load_customers, &SQLiteManager::save_customers);
            party_roads("suppliers", &SQLiteManager::insert_supplier, &SQLiteManager::update_supplier,
                        &SQLiteManager::load_suppliers, &SQLiteManager::save_suppliers);
            // The batch of a customer import.
            QList<Customer> batch{Customer{.name = typed}};
            db->insert_customers(batch);
            check("insert_customers", "customers", batch[0].id, batch[0].name);

            QList<Company> companies{Company{.name = typed}};
            db->save_companies(companies);
            check("save_companies", "companies", companies[0].id, companies[0].name);
            QVERIFY(db->save_companies(QList<QVariantMap>{{{QStringLiteral("name"), typed}}}));
            QCOMPARE(db->load_companies().size(), 1);
            QCOMPARE(db->load_companies().first().name, stored);
        }
    }

    // A tax id typed full-width (what a Chinese input method types) is kept half-width on every
    // road a party takes into the store, and one stored so before is brought to that form.
    void tax_ids_half_width()
    {
        const QString typed = QString::fromUtf8("　９１３３０１００ＭＡ２Ｈ００００Ｘ ");
        const QString kept = QStringLiteral("91330100MA2H0000X");
        const auto stored_tax_id = [&](const char* table, const std::optional<qint64>& id) {
            return query_value(db->db_file, QStringLiteral("SELECT tax_id FROM %1 WHERE id = ?").arg(QLatin1String(table)),
                               {id.value_or(-1)})
                .toString();
        };
        Customer customer{.name = QStringLiteral("甲"), .tax_id = typed};
        db->insert_customer(customer);
        QCOMPARE(customer.tax_id, kept);
        QCOMPARE(stored_tax_id("customers", customer.id), kept);
        customer.tax_id = typed;
        QVERIFY(db->update_customer(customer));
        QCOMPARE(stored_tax_id("customers", customer.id), kept);
        QList<Customer> batch{Customer{.name = QStringLiteral("乙"), .tax_id = typed}};
        db->insert_customers(batch);
        QCOMPARE(stored_tax_id("customers", batch[0].id), kept);
        QList<Customer> all = db->load_customers();
        all.append(Customer{.name = QStringLiteral("丙"), .tax_id = typed});
        db->save_customers(all);
        QCOMPARE(stored_tax_id("customers", all.last().id), kept);
        Supplier supplier{.name = QStringLiteral("丁"), .tax_id = typed};
        db->insert_supplier(supplier);
        QCOMPARE(stored_tax_id("suppliers", supplier.id), kept);
        QList<Company> companies{Company{.name = QStringLiteral("本公司"), .tax_id = typed}};
        db->save_companies(companies);
        QCOMPARE(stored_tax_id("companies", companies[0].id), kept);

        // Stored full-width by an older release: the next start keeps them half-width.
        for (const char* table : {"customers", "suppliers", "companies"})
            sql(QStringLiteral("UPDATE %1 SET tax_id = ?").arg(QLatin1String(table)), {typed});
        sql("DELETE FROM migrations WHERE key = 'party_tax_ids_half_width'");
        db = std::make_unique<SQLiteManager>(db->base_dir);
        for (const Customer& c : db->load_customers())
            QCOMPARE(c.tax_id, kept);
        QCOMPARE(db->load_suppliers().first().tax_id, kept);
        QCOMPARE(db->load_companies().first().tax_id, kept);
    }

    void customers_single_edits()
    {
        QCOMPARE(db->load_customers(), QList<Customer>());
        Customer c{.name = "甲公司", .address = "浙江省杭州市西湖区文三路1号", .id = 77};
        const qint64 id = db->insert_customer(c);
        QCOMPARE(c.id, std::optional<qint64>(id));
        QVERIFY(id != 77);
        QCOMPARE(c.province, QString("浙江省"));
        QCOMPARE(query_value(db->db_file, "SELECT city FROM customers WHERE id = ?", {id}).toString(), QString("杭州市"));

        c.phone = "0571-1";
        QVERIFY(db->update_customer(c));
        QCOMPARE(db->load_customers().first().phone, QString("0571-1"));
        Customer no_id{.name = "乙"};
        QVERIFY(!db->update_customer(no_id));
        no_id.id = 0;
        QVERIFY(!db->update_customer(no_id));

        // a stored row without region loads with one derived from its address; the row stays
        sql("INSERT INTO customers (name, address) VALUES ('丙', '广东省深圳市南山区')");
        const Customer loaded = db->load_customers().last();
        QCOMPARE(loaded.province, QString("广东省"));
        QCOMPARE(query_value(db->db_file, "SELECT province FROM customers WHERE name = '丙'").toString(), QString());
        QCOMPARE(snapshots, 0);   // single edits take no snapshot

        QCOMPARE(db->delete_customers({}), 0);
        QCOMPARE(db->delete_customers({QVariant(), 0, ""}), 0);
        QCOMPARE(db->delete_customers({QString::number(id), id}), 1);
        QVERIFY(!db->update_customer(c));   // its row is gone
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db->delete_customers({"abc"}));
        Customer later{.name = "丁"};
        QVERIFY(db->insert_customer(later) > id);   // ids are never reused
    }

    // A delete with a check of what the user ticked: the check is handed every stored row of the
    // ids (not those already gone) while the delete holds the write lock, so nothing can come
    // under a checked id before the rows go; one row not as seen refuses the whole delete.
    void delete_checks_the_ticked_rows_in_the_write_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("noun");
        QTest::newRow("customers") << "customers" << "客户";
        QTest::newRow("suppliers") << "suppliers" << "供应商";
    }
    void delete_checks_the_ticked_rows_in_the_write()
    {
        QFETCH(QString, table);
        QFETCH(QString, noun);
        sql("DELETE FROM " + table);
        QList<qint64> ids;
        for (const char* name : {"甲", "乙", "丙"}) {
            if (table == "customers") {
                Customer c{.name = QString::fromUtf8(name)};
                ids << db->insert_customer(c);
            } else {
                Supplier x{.name = QString::fromUtf8(name)};
                ids << db->insert_supplier(x);
            }
        }
        const auto remove = [&](const QVariantList& doomed, const std::function<bool(const QVariantMap&)>& as_seen) {
            return table == "customers" ? db->delete_customers(doomed, as_seen) : db->delete_suppliers(doomed, as_seen);
        };
        const auto names = [&] {
            QStringList out;
            for (const QVariantMap& row : query_rows(db->db_file, "SELECT name FROM " + table + " ORDER BY id"))
                out << row.value("name").toString();
            return out;
        };
        QList<qint64> handed;
        bool others_held_off = true;
        const auto check = [&](const QString& refused_name) {
            return [&, refused_name](const QVariantMap& row) {
                handed << row.value("id").toLongLong();
                Connection other = Connection::open(db->db_file);
                sqlite3_busy_timeout(other.handle(), 0);
                try {
                    other.begin_write();
                    others_held_off = false;
                    other.rollback();
                } catch (const SqlError& e) {
                    others_held_off = others_held_off && e.busy();
                }
                return row.value("name").toString() != refused_name;
            };
        };
        const qint64 gone = ids.last() + 100;
        try {
            remove({ids[0], ids[1], gone}, check("乙"));
            QFAIL("a row not as seen was deleted");
        } catch (const Refusal& refused) {
            QCOMPARE(refused.title(), noun + "已变化");
            QVERIFY2(refused.message().contains("没有删除"), qPrintable(refused.message()));
        }
        QVERIFY(others_held_off);
        QCOMPARE(handed.size(), 2);
        QVERIFY(!handed.contains(gone));
        QCOMPARE(names(), (QStringList{"甲", "乙", "丙"}));
        handed.clear();
        QCOMPARE(remove({ids[0], ids[1], gone}, check(QString())), 2);
        QVERIFY(others_held_off);
        QCOMPARE(handed, (QList<qint64>{ids[0], ids[1]}));
        QCOMPARE(names(), (QStringList{"丙"}));
        // Without a check: by id alone, as before.
        QCOMPARE(remove({ids[2]}, {}), 1);
    }

    void deleting_a_customer_leaves_bills_alone()
    {
        Customer c{.name = "甲公司"};
        db->insert_customer(c);
        sql("INSERT INTO bills (number, bill_date, customer_name, customer_id) VALUES ('KD1', '2026-01-01', '甲公司', ?)",
            {*c.id});
        db->delete_customers({*c.id});
        QCOMPARE(query_rows(db->db_file, "SELECT customer_name, customer_id FROM bills"),
                 (QList<QVariantMap>{{{"customer_name", "甲公司"}, {"customer_id", *c.id}}}));
    }

    void customers_full_list()
    {
        QList<Customer> list = {Customer{.name = "甲", .address = "江苏省南京市玄武区"},
                                Customer{.name = "乙", .address = "江苏省苏州市", .province = "上海市", .city = "上海市"},
                                Customer{.name = "丙", .address = "湖北省武汉市洪山区", .province = "湖北省"}};
        QVERIFY(db->save_customers(list));
        QCOMPARE(snapshots, 1);
        QCOMPARE(list[0].city, QString("南京市"));
        QCOMPARE(list[1].province, QString("上海市"));   // set values stay whatever the address says
        QCOMPARE(list[2].city, QString("武汉市"));        // only the empty one is filled
        const QList<qint64> ids = ids_of(list);
        QVERIFY(!ids.contains(-1));

        QList<Customer> loaded = db->load_customers();
        const qint64 before = seq("customers");
        QVERIFY(db->save_customers(loaded));   // unchanged: same ids, nothing inserted
        QCOMPARE(ids_of(db->load_customers()), ids);
        QCOMPARE(seq("customers"), before);

        // one left out, one new, one carrying the id of a deleted row
        Customer gone = loaded[2];
        db->delete_customers({*gone.id});
        QList<Customer> next = {loaded[0], Customer{.name = "丁"}, gone};
        next[0].phone = "123";
        QVERIFY(db->save_customers(next));
        QCOMPARE(next[0].id, loaded[0].id);
        QVERIFY(*next[2].id > *gone.id);
        QCOMPARE(db->load_customers().size(), 3);
        QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM customers WHERE id = ?", {*loaded[1].id}).toInt(), 0);
        QVERIFY(db->save_customers(next));   // saving the same records again inserts nothing
        QCOMPARE(db->load_customers().size(), 3);

        QList<Customer> none;
        QVERIFY(db->save_customers(none));
        QCOMPARE(db->load_customers().size(), 0);
    }

    void customers_added_in_one_batch()
    {
        QList<Customer> stored = {Customer{.name = "甲"}};
        QVERIFY(db->save_customers(stored));
        snapshots = 0;

        // Added after the batch snapshot, every stored customer left as it is.
        QList<Customer> added = {Customer{.name = "乙", .address = "江苏省南京市玄武区"}, Customer{.name = "甲"}};
        db->insert_customers(added);
        QCOMPARE(snapshots, 1);
        QCOMPARE(added[0].city, QString("南京市"));
        QVERIFY(*added[0].id > *stored[0].id && *added[1].id > *added[0].id);
        QCOMPARE(ids_of(db->load_customers()), (QList<qint64>{*stored[0].id, *added[0].id, *added[1].id}));

        // A failing row takes the whole batch with it, and no record gets an id.
        sql("CREATE TRIGGER refuse BEFORE INSERT ON customers WHEN NEW.name = '戊' BEGIN SELECT RAISE(ABORT, 'full'); END");
        QList<Customer> failing = {Customer{.name = "丁"}, Customer{.name = "戊"}};
        QVERIFY_THROWS_EXCEPTION(std::exception, db->insert_customers(failing));
        QVERIFY(!failing[0].id && !failing[1].id);
        QCOMPARE(db->load_customers().size(), 3);

        QList<Customer> none;
        db->insert_customers(none);
        QCOMPARE(snapshots, 2);   // only the batch with rows took one (the failed one included)
    }

    void suppliers()
    {
        QList<Supplier> list = {Supplier{.name = "b五金"}, Supplier{.name = "阿里供货"}, Supplier{.name = "Apple零件"},
                                Supplier{.name = "apple配件", .address = "北京市海淀区"}};
        for (Supplier& s : list)
            QVERIFY(db->insert_supplier(s) == s.id.value_or(-1));
        QStringList names;
        for (const Supplier& s : db->load_suppliers())
            names << s.name;
        QCOMPARE(names, (QStringList{"apple配件", "Apple零件", "b五金", "阿里供货"}));   // case ignored for A-Z only
        // inserting derives no region; a loaded record shows one
        QCOMPARE(query_value(db->db_file, "SELECT province FROM suppliers WHERE id = ?", {*list[3].id}).toString(), QString());
        sql("UPDATE suppliers SET remark = NULL, phone = NULL WHERE id = ?", {*list[0].id});
        const Supplier b = db->load_suppliers()[2];   // "b五金"
        QCOMPARE(b.remark, QString());
        QCOMPARE(b.phone, QString());

        sql("UPDATE suppliers SET updated_at = '2000-01-01 00:00:00'");
        Supplier edited = list[0];
        edited.remark = "月结30天";
        QVERIFY(db->update_supplier(edited));
        QCOMPARE(query_value(db->db_file, "SELECT updated_at FROM suppliers WHERE id = ?", {*edited.id}).toString(),
                 QString("2000-01-01 00:00:00"));
        Supplier nobody{.name = "x"};
        QVERIFY(!db->update_supplier(nobody));
        nobody.id = 999;
        QVERIFY(!db->update_supplier(nobody));
        QCOMPARE(snapshots, 0);

        QList<Supplier> all = db->load_suppliers();
        all.removeLast();
        Supplier revived{.name = "新供应商", .id = 5000};
        all.append(revived);
        QVERIFY(db->save_suppliers(all));
        QCOMPARE(snapshots, 1);
        QVERIFY(*all.last().id != 5000);
        QCOMPARE(db->load_suppliers().size(), 4);
        QVERIFY(query_value(db->db_file, "SELECT updated_at FROM suppliers WHERE id = ?", {*edited.id}).toString()
                != QString("2000-01-01 00:00:00"));

        QCOMPARE(db->delete_suppliers({}), 0);
        QCOMPARE(db->delete_suppliers({*all[0].id, 424242}), 1);
        QList<Supplier> none;
        QVERIFY(db->save_suppliers(none));
        QCOMPARE(db->load_suppliers().size(), 0);
    }

    void purchases_keep_a_deleted_supplier()
    {
        Supplier s{.name = "老供应商"};
        db->insert_supplier(s);
        sql("INSERT INTO purchases (number, purchase_date, supplier_id, supplier_name) VALUES ('CG1', '2026-01-01', ?, '老供应商')",
            {*s.id});
        db->delete_suppliers({*s.id});
        QCOMPARE(query_value(db->db_file, "SELECT supplier_id || supplier_name FROM purchases").toString(),
                 QString::number(*s.id) + "老供应商");
    }

    void seller_companies()
    {
        QCOMPARE(db->load_companies(), QList<Company>());
        QList<Company> list = {Company{.name = "甲贸易", .is_default = true, .brand_color = "#C00000"},
                               Company{.name = "乙商行", .is_default = true}, Company{.name = "丙"}};
        QVERIFY(db->save_companies(list));
        QCOMPARE(snapshots, 0);
        QCOMPARE(query_value(db->db_file, "SELECT group_concat(is_default, ',') FROM companies").toString(), QString("1,1,0"));
        const QList<qint64> ids = ids_of(list);
        QList<Company> loaded = db->load_companies();
        QCOMPARE(loaded, list);
        QVERIFY(db->save_companies(loaded));
        QCOMPARE(ids_of(db->load_companies()), ids);

        // left out: deleted; its id never comes back; a bill keeps naming it
        sql("INSERT INTO bills (number, bill_date, company_id) VALUES ('KD1', '2026-01-01', ?)", {ids[2]});
        loaded.removeLast();
        QVERIFY(db->save_companies(loaded));
        QList<Company> more = db->load_companies();
        more.append(Company{.name = "丁"});
        more.append(Company{.name = "复活", .id = ids[2]});
        QVERIFY(db->save_companies(more));
        QVERIFY(*more[2].id > ids[2] && *more[3].id > ids[2]);
        QCOMPARE(query_value(db->db_file, "SELECT company_id FROM bills").toLongLong(), ids[2]);

        // stored flags are read by their truth
        sql("UPDATE companies SET is_default = 2 WHERE id = ?", {ids[0]});
        sql("UPDATE companies SET is_default = NULL WHERE id = ?", {ids[1]});
        QVERIFY(db->load_companies()[0].is_default);
        QVERIFY(!db->load_companies()[1].is_default);
    }

    void seller_companies_from_mappings()
    {
        const QList<QVariantMap> maps = {{{"name", "映射公司"}, {"phone", "1"}}, {{"phone", "2"}}};
        QVERIFY(db->save_companies(maps));
        const QList<Company> stored = db->load_companies();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[1].name, QString());
        QVERIFY(!stored[1].is_default);
        QVERIFY(!maps[0].contains("id"));   // the caller's mappings are not changed

        // a key that names no field fails the save, which changes nothing
        const QList<QVariantMap> bad = {{{"name", "新"}}, {{"name", "错"}, {"color", "red"}}};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db->save_companies(bad));
        QCOMPARE(db->load_companies(), stored);
    }
};

VNK_TEST_MAIN(TestSqliteManagerParties)
#include "tst_sqlite_manager_parties.moc"
