// A whole catalogue of 100,000 products counted in one sitting through the real dialog: a
// search, a few hundred counts typed, one save; afterwards the ledger adds up for every product.
#include <QHash>
#include <QtTest>

#include "database/store/sqlite_manager.h"
#include "support/scripted_prompt.h"
#include "support/stock_invariant.h"
#include "support/trade_fixture.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "stock_take_driver.h"
#include "base/clock.h"
#include "support_ui/page_probes.h"
#include "ui/theme/styles.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

class TestStockTakeLarge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qApp->setStyleSheet(get_global_qss("light", 10));
        set_clock_for_tests(QDateTime(QDate(2026, 3, 9), QTime(10, 0)));
    }
    void cleanupTestCase() { set_clock_for_tests({}); }

    // A whole catalogue counted in one sitting: filter, a few hundred counts, one save; the
    // ledger adds up afterwards for every product.
    void hundred_thousand_products()
    {
        const std::unique_ptr<SQLiteManager> db = vnk_test::make_empty_store();
        db->with_conn([](Connection& c) {
            c.execute("DELETE FROM products");
            Statement st = c.prepare("INSERT INTO products (name, model, unit, stock, sort_order) VALUES (?, ?, ?, ?, ?)");
            for (int i = 0; i < 100000; ++i) {
                st.reset();
                st.bind_text(1, QString("螺丝%1").arg(i)).bind_text(2, QString("C-%1").arg(i, 5, 10, QChar('0')));
                st.bind_text(3, QString("个")).bind_real(4, (i % 50) * 0.5).bind_int(5, i).run();
            }
        });
        QHash<qint64, double> opening;
        for (const Product& p : db->load_products())
            opening.insert(*p.id, p.stock);
        ScriptedPrompt prompt;
        prompt.answer(true);
        StockTakeDialog dialog(*db);
        StockTakeDialog* d = &dialog;
        stock_test::show_active(d);
        stock_test::loaded(*d);
        QCOMPARE(vnk_test::probe(d).model->rowCount(), 100000);
        vnk_test::type_text(vnk_test::probe(d).search_input, "c-07");
        QCOMPARE(vnk_test::probe(d).model->rowCount(), 1000);
        for (int v = 0; v < 300; ++v)
            stock_test::type_count(*d, vnk_test::probe(d).model->row_of(v), "7.25");
        QVERIFY(vnk_test::probe(d).summary_label->text().startsWith(s("共 100000 个商品") + QString(QChar(0x3000)) + s("已填出 ")));
        QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(vnk_test::count_of(*db, "SELECT COUNT(*) FROM stock_moves"), 300);   // no stock is 7.25 before: every count differs
        QCOMPARE(vnk_test::count_of(*db, "SELECT COUNT(*) FROM products WHERE stock = 7.25 AND model GLOB 'C-07*'"), 300);
        VNK_VERIFY_STOCK_INVARIANT(db->db_file, opening);
    }
};

VNK_WIDGET_TEST_MAIN(TestStockTakeLarge)
#include "tst_stock_take_large.moc"
