// First-use progress over the program's own database in a temporary data folder: the three
// steps and the next-step hint follow the stored rows both ways, an unreadable database shows
// every step undone, asking writes nothing, and the guide's dismissal and due rule.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "database/store/sqlite_manager.h"
#include "services/shop/onboarding.h"
#include "settings/app_settings.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

using namespace onboarding;

namespace {

SQLiteManager& store() { return get_shared_manager(); }
void run_sql(const QString& sql) { vnk_test::run_sql(store().db_file, sql); }

void empty_store()
{
    run_sql(QStringLiteral("DELETE FROM stock_moves; DELETE FROM bill_items; DELETE FROM bills; DELETE FROM products;"
                           "DELETE FROM customers; DELETE FROM companies;"));
}

void add_rows(const QStringList& company_names, int products, int customers, int bills)
{
    for (const QString& name : company_names)
        run_sql(QStringLiteral("INSERT INTO companies (name, phone, address) VALUES ('%1', '0571-1', '杭州')").arg(name));
    for (int i = 0; i < products; ++i)
        run_sql(QStringLiteral("INSERT INTO products (name, model) VALUES ('商品%1', 'M%1')").arg(i));
    for (int i = 0; i < customers; ++i)
        run_sql(QStringLiteral("INSERT INTO customers (name) VALUES ('客户%1')").arg(i));
    for (int i = 0; i < bills; ++i)
        run_sql(QStringLiteral("INSERT INTO bills (number, bill_date, customer_name, total_amount, received, unpaid, status)"
                               " VALUES ('KD%1', '2020-01-01', '散客', 10, 10, 0, '已结清')").arg(i));
}

// The store as a new database is given it: its sample company, customers and products, seeded
// by the store itself as at a first start.
void reseed()
{
    empty_store();
    run_sql(QStringLiteral("DELETE FROM migrations WHERE key IN ('initial_seed', 'companies_seeded')"));
    SQLiteManager first_start(store().base_dir);
    QCOMPARE(first_start.count_rows(QStringLiteral("products")), qint64(2));
}

QList<bool> done_flags()
{
    QList<bool> out;
    for (const Step& s : steps())
        out << s.done;
    return out;
}

QString next_key()
{
    const auto next = next_action();
    return next ? next->action : QString();
}

}  // namespace

class TestOnboarding : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        vnk_test::make_data_folder();
        store();
    }
    void init() { empty_store(); }

    // Steps and hint judged from the rows: only a non-blank company name counts, step 2 needs
    // products only, the hint asks for customers too and never for bills.
    void progress_follows_rows_data()
    {
        QTest::addColumn<QStringList>("companies");
        QTest::addColumn<int>("products");
        QTest::addColumn<int>("customers");
        QTest::addColumn<int>("bills");
        QTest::addColumn<QList<bool>>("done");
        QTest::addColumn<QString>("next");

        const QString ideographic = QStringLiteral("\u3000 \u3000");
        QTest::newRow("fresh") << QStringList() << 0 << 0 << 0 << QList<bool>{false, false, false} << ACTION_COMPANY;
        QTest::newRow("blank name") << QStringList{"  "} << 1 << 1 << 0 << QList<bool>{false, true, false} << ACTION_COMPANY;
        QTest::newRow("ideographic spaces") << QStringList{ideographic} << 1 << 1 << 0 << QList<bool>{false, true, false}
                                            << ACTION_COMPANY;
        QTest::newRow("second company named") << QStringList{"", "鑫达五金"} << 0 << 0 << 0
                                              << QList<bool>{true, false, false} << ACTION_PRODUCT;
        QTest::newRow("products, no customer") << QStringList{"鑫达五金"} << 2 << 0 << 0 << QList<bool>{true, true, false}
                                               << ACTION_CUSTOMER;
        QTest::newRow("customers, no product") << QStringList{"鑫达五金"} << 0 << 3 << 0
                                               << QList<bool>{true, false, false} << ACTION_PRODUCT;
        QTest::newRow("no company, rest there") << QStringList() << 1 << 1 << 1 << QList<bool>{false, true, true}
                                                << ACTION_COMPANY;
        QTest::newRow("all but a bill") << QStringList{"鑫达五金"} << 1 << 1 << 0 << QList<bool>{true, true, false}
                                        << QString();
        QTest::newRow("everything") << QStringList{"鑫达五金"} << 1 << 1 << 1 << QList<bool>{true, true, true} << QString();
    }
    void progress_follows_rows()
    {
        QFETCH(QStringList, companies);
        QFETCH(int, products);
        QFETCH(int, customers);
        QFETCH(int, bills);
        QFETCH(QList<bool>, done);
        QFETCH(QString, next);
        add_rows(companies, products, customers, bills);
        QCOMPARE(done_flags(), done);
        QCOMPARE(next_key(), next);
    }

    // The rows a new database is given are the program's, not the shop's: on a freshly seeded
    // store the company and the goods are not done and the hint asks for the company. A sample
    // counts once the user made it their own (a field changed), never for being sold or moved
    // in the list; a row of the shop's own beside the samples counts at once.
    void seeded_samples_are_not_the_shops_own_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QList<bool>>("done");
        QTest::addColumn<QString>("next");
        const QString own_company = QStringLiteral("UPDATE companies SET name = '鑫达五金';");
        const QString own_product = QStringLiteral("UPDATE products SET price = '120.00' WHERE name = '示例商品1';");
        QTest::newRow("as seeded") << QString() << QList<bool>{false, false, false} << ACTION_COMPANY;
        QTest::newRow("samples sold, reordered, no longer default")
            << "UPDATE products SET stock = -3, sort_order = 9; UPDATE companies SET is_default = 0;"
            << QList<bool>{false, false, false} << ACTION_COMPANY;
        QTest::newRow("sample company renamed") << own_company << QList<bool>{true, false, false} << ACTION_PRODUCT;
        QTest::newRow("sample company given a phone")
            << "UPDATE companies SET phone = '0571-1';" << QList<bool>{true, false, false} << ACTION_PRODUCT;
        QTest::newRow("sample company given another seal")
            << "UPDATE companies SET seal_image = 'own.png';" << QList<bool>{true, false, false} << ACTION_PRODUCT;
        QTest::newRow("own company beside the sample")
            << "INSERT INTO companies (name) VALUES ('鑫达五金');" << QList<bool>{true, false, false} << ACTION_PRODUCT;
        QTest::newRow("a sample product's price changed")
            << own_company + own_product << QList<bool>{true, true, false} << ACTION_CUSTOMER;
        QTest::newRow("own product beside the samples")
            << own_company + "INSERT INTO products (name, model) VALUES ('示例商品1', 'OWN-1');"
            << QList<bool>{true, true, false} << ACTION_CUSTOMER;
        QTest::newRow("a sample customer's phone changed")
            << own_company + own_product + "UPDATE customers SET phone = '13700000000' WHERE name = '示例公司1';"
            << QList<bool>{true, true, false} << QString();
        QTest::newRow("own customer beside the samples")
            << own_company + own_product + "INSERT INTO customers (name) VALUES ('城东五金');"
            << QList<bool>{true, true, false} << QString();
    }
    void seeded_samples_are_not_the_shops_own()
    {
        QFETCH(QString, sql);
        QFETCH(QList<bool>, done);
        QFETCH(QString, next);
        reseed();
        if (!sql.isEmpty())
            run_sql(sql);
        QCOMPARE(done_flags(), done);
        QCOMPARE(next_key(), next);
        QCOMPARE(next_action(company_filled(), product_count(), customer_count()), next_action());
    }

    void steps_and_hints_read_as_shown()
    {
        const QList<Step> s = steps();
        QCOMPARE(s.size(), 3);
        QCOMPARE(s[0], (Step{"company", "填一次公司信息", "抬头、电话、印章会印在每张单上", "company", "去填写", false}));
        QCOMPARE(s[1], (Step{"archive", "录入商品和客户", "商品可整表导入；客户也能开单时直接输", "product", "去录入", false}));
        QCOMPARE(s[2], (Step{"bill", "开第一张单", "搜商品、双击加入、保存并打印", "bill", "去开单", false}));
        QCOMPARE(*next_action(), (NextAction{"company", "公司信息还没填，单据抬头会是空的", "去填写"}));
        add_rows({"鑫达五金"}, 0, 0, 0);
        QCOMPARE(*next_action(), (NextAction{"product", "还没有商品，开单时搜不到东西", "去录入"}));
        add_rows({}, 1, 0, 0);
        QCOMPARE(*next_action(), (NextAction{"customer", "还没有客户，常客可以先进档案", "去录入"}));
    }

    // Progress follows the data back: deleting the last bill or product undoes the step.
    void deleting_undoes_a_step()
    {
        add_rows({"鑫达五金"}, 1, 1, 1);
        QCOMPARE(done_flags(), (QList<bool>{true, true, true}));
        run_sql("DELETE FROM bills");
        QCOMPARE(done_flags(), (QList<bool>{true, true, false}));
        run_sql("DELETE FROM customers");
        QCOMPARE(next_key(), ACTION_CUSTOMER);
    }

    // A database that cannot be opened: every step undone, the company hint, nothing raised.
    void unreadable_database()
    {
        add_rows({"鑫达五金"}, 1, 1, 1);
        const QString db = store().db_file;
        QVERIFY(QFile::rename(db, db + ".away"));
        QVERIFY(QDir().mkdir(db));
        const QList<bool> flags = done_flags();
        const QString next = next_key();
        QVERIFY(QDir().rmdir(db));
        QVERIFY(QFile::rename(db + ".away", db));
        QCOMPARE(flags, (QList<bool>{false, false, false}));
        QCOMPARE(next, ACTION_COMPANY);
        QCOMPARE(done_flags(), (QList<bool>{true, true, true}));
    }

    // Asking is read-only: the workbench asks every 10 seconds, and a missing settings file must
    // not come back from that.
    void asking_writes_nothing()
    {
        add_rows({"鑫达五金"}, 1, 0, 0);
        const QString settings = QDir(qEnvironmentVariable("VNK_HOME")).filePath("config/settings.ini");
        QFile::remove(settings);
        QCOMPARE(next_key(), ACTION_CUSTOMER);
        steps();
        QVERIFY(!QFileInfo::exists(settings));
    }

    void dismissal_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("missing") << QVariant() << false;
        QTest::newRow("1") << QVariant("1") << true;
        QTest::newRow("0") << QVariant("0") << false;
        QTest::newRow("true") << QVariant("true") << false;
        QTest::newRow("yes") << QVariant("yes") << false;
        QTest::newRow("empty") << QVariant("") << false;
    }
    void dismissal()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, dismissed);
        if (stored.isValid())
            app_settings()->setValue(KEY_DONE, stored);
        else
            app_settings()->remove(KEY_DONE);
        QCOMPARE(is_dismissed(), dismissed);
        mark_dismissed();
        QCOMPARE(app_settings()->value(KEY_DONE).toString(), QStringLiteral("1"));
        QVERIFY(is_dismissed());
        app_settings()->remove(KEY_DONE);
    }

    // Due while a step is undone and the guide was not dismissed; a dismissed guide does not
    // even compute the steps.
    void guide_due()
    {
        int asked = 0;
        auto steps_with = [&](QList<bool> done) {
            return [&asked, done] {
                ++asked;
                QList<Step> out;
                for (bool d : done)
                    out << Step{"k", "t", "h", "a", "x", d};
                return out;
            };
        };
        app_settings()->remove(KEY_DONE);
        QVERIFY(needs_onboarding(steps_with({true, false, true})));
        QVERIFY(!needs_onboarding(steps_with({true, true, true})));
        QVERIFY(!needs_onboarding(steps_with({})));
        QCOMPARE(asked, 3);
        mark_dismissed();
        QVERIFY(!needs_onboarding(steps_with({false, false, false})));
        QCOMPARE(asked, 3);
        app_settings()->remove(KEY_DONE);
        QVERIFY(needs_onboarding());   // the real steps of an empty store
    }
};

VNK_TEST_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
