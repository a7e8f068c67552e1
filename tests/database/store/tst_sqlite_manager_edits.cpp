// A form's edit of one stored record: only the fields the user changed are written, onto the
// row as stored at that moment, and a row changed since the form read it (another page, a
// restore, another program) is told instead of overwritten. Real database files; the other
// program is the sqlite3 shell.
#include <QtTest>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using namespace vnk_test;
using Outcome = SQLiteManager::EditOutcome;

class TestSqliteManagerEdits : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db_;
    qint64 id_ = 0;

    Product stored() const { return db_->load_products_by_ids({id_}).value(0); }

private slots:
    void init()
    {
        db_ = make_empty_store();
        id_ = add_product(*db_, QStringLiteral("商品2"), QStringLiteral("SP-2"), 500, QStringLiteral("8.00"));
        run_sql(db_->db_file, QStringLiteral("UPDATE products SET price = '999.00', weight = 1.0, unit = '个'"));
    }
    void cleanup() { db_.reset(); }

    // The form opened on the product as it was; meanwhile something changed it (or nothing did);
    // the user edited one field. The save writes that field only, or says the row changed and
    // writes nothing until told to go on; then only that field is written over the new row.
    void product_edit_writes_what_was_typed_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("typed");
        QTest::newRow("nothing, weight typed") << "" << "weight";
        QTest::newRow("price restored by another program, weight typed") << "price" << "weight";
        QTest::newRow("a sale, stock typed") << "sale" << "stock";
        QTest::newRow("a sale, weight typed") << "sale" << "weight";
        QTest::newRow("a picture downloaded, weight typed") << "picture" << "weight";
        QTest::newRow("a picture downloaded, name typed") << "picture" << "name";
    }
    void product_edit_writes_what_was_typed()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, typed);
        const Product seen = stored();
        if (meanwhile == "price")
            QVERIFY(run_sql_in_shell(db_->db_file, QStringLiteral("UPDATE products SET price = '12.00'")));
        else if (meanwhile == "sale")
            save_bill(*db_, QStringLiteral("2026-03-01"), QStringLiteral("散客"),
                      {line(QStringLiteral("商品2"), QStringLiteral("SP-2"), 999, 12.5, id_)});
        else if (meanwhile == "picture")
            db_->set_product_image(id_, QStringLiteral("downloaded.jpg"));
        const Product before = stored();

        Product edited = seen;
        if (typed == "weight")
            edited.weight = 2.5;
        else if (typed == "stock")
            edited.stock = 480;
        else if (typed == "name")
            edited.name = QStringLiteral("商品2（新）");
        const QSet<QString> fields{typed};

        SQLiteManager::Edit<Product> edit = db_->edit_product(seen, edited, fields);
        if (!meanwhile.isEmpty()) {
            QCOMPARE(edit.outcome, Outcome::Changed);
            QVERIFY(same_product_fields_for_test(edit.now, before));
            QVERIFY(same_product_fields_for_test(stored(), before));   // nothing written
            edit = db_->edit_product(seen, edited, fields, true);
        }
        QCOMPARE(edit.outcome, Outcome::Stored);
        const Product after = stored();
        QVERIFY(same_product_fields_for_test(edit.now, after));
        // What was typed, over the row as it was when saved; nothing else of the form's copy.
        Product expected = before;
        if (typed == "weight")
            expected.weight = 2.5;
        else if (typed == "stock")
            expected.stock = before.stock + (480 - seen.stock);   // the change typed, over the sale
        else if (typed == "name")
            expected.name = QStringLiteral("商品2（新）");
        QCOMPARE(after.name, expected.name);
        QCOMPARE(after.price, expected.price);
        QCOMPARE(after.weight, expected.weight);
        QCOMPARE(after.stock, expected.stock);
        QCOMPARE(after.image, expected.image);
        QCOMPARE(after.image_src, expected.image_src);
        // Stock stays its opening figure plus its moves.
        QCOMPARE(query_value(db_->db_file, QStringLiteral("SELECT 500 + COALESCE(SUM(quantity), 0) FROM stock_moves")).toDouble(),
                 after.stock);
    }

    // A form saved without a change writes nothing; a product deleted meanwhile is not brought
    // back.
    void product_edit_untouched_and_gone()
    {
        const Product seen = stored();
        const QString stamp = query_value(db_->db_file, QStringLiteral("SELECT updated_at FROM products")).toString();
        const auto edit = db_->edit_product(seen, seen, {});
        QCOMPARE(edit.outcome, Outcome::Stored);
        QCOMPARE(query_value(db_->db_file, QStringLiteral("SELECT updated_at FROM products")).toString(), stamp);
        db_->delete_products({id_});
        Product edited = seen;
        edited.weight = 3;
        QCOMPARE(db_->edit_product(seen, edited, {QStringLiteral("weight")}, true).outcome, Outcome::Gone);
        QCOMPARE(count_of(*db_, QStringLiteral("SELECT COUNT(*) FROM products")), 0);
    }

    // The same for a customer and a supplier: the phone typed, the address changed by another
    // program meanwhile; the region still follows the address stored.
    void party_edit_writes_what_was_typed()
    {
        const qint64 customer = add_customer(*db_, QStringLiteral("老客户"));
        run_sql(db_->db_file, QStringLiteral("UPDATE customers SET address = '浙江省杭州市西湖区', phone = '1'"));
        const Customer seen = db_->load_customers().value(0);
        QCOMPARE(*seen.id, customer);
        QVERIFY(run_sql_in_shell(db_->db_file, QStringLiteral("UPDATE customers SET address = '江苏省南京市玄武区'")));
        Customer edited = seen;
        edited.phone = QStringLiteral("13900000000");
        auto edit = db_->edit_customer(seen, edited, {QStringLiteral("phone")});
        QCOMPARE(edit.outcome, Outcome::Changed);
        QCOMPARE(edit.now.address, QStringLiteral("江苏省南京市玄武区"));
        QCOMPARE(db_->load_customers().value(0).phone, QStringLiteral("1"));
        edit = db_->edit_customer(seen, edited, {QStringLiteral("phone")}, true);
        QCOMPARE(edit.outcome, Outcome::Stored);
        const Customer after = db_->load_customers().value(0);
        QCOMPARE(after.phone, QStringLiteral("13900000000"));
        QCOMPARE(after.address, QStringLiteral("江苏省南京市玄武区"));
        QCOMPARE(after.name, seen.name);

        const qint64 supplier = add_supplier(*db_, QStringLiteral("供应商甲"));
        const Supplier s_seen = db_->load_suppliers().value(0);
        QCOMPARE(*s_seen.id, supplier);
        Supplier s_edited = s_seen;
        s_edited.remark = QStringLiteral("月结");
        s_edited.contact = QStringLiteral("没打算改的联系人");   // not among the fields typed
        const auto s_edit = db_->edit_supplier(s_seen, s_edited, {QStringLiteral("remark")});
        QCOMPARE(s_edit.outcome, Outcome::Stored);
        QCOMPARE(db_->load_suppliers().value(0).remark, QStringLiteral("月结"));
        QCOMPARE(db_->load_suppliers().value(0).contact, QString());
    }

private:
    static bool same_product_fields_for_test(const Product& a, const Product& b)
    {
        return a.name == b.name && a.model == b.model && a.unit == b.unit && a.price == b.price
               && a.cost_price == b.cost_price && a.weight == b.weight && qFuzzyCompare(1 + a.stock, 1 + b.stock)
               && a.image == b.image;
    }
};

VNK_TEST_MAIN(TestSqliteManagerEdits)
#include "tst_sqlite_manager_edits.moc"
