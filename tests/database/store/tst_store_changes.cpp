// What the store tells of its changes: the kinds of records (and the products) each of the
// program's own commits touched, and that anything may have changed after a commit of another
// program (the sqlite3 shell, a connection of its own), a restore opening the file's door again
// or the write block of an unsettled restore lifted. Real database files throughout.
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>

#include "database/store/db_users.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "database/store/store_changes.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

Q_DECLARE_METATYPE(StoreKinds)

using namespace vnk_test;

namespace {

// Follows a store's changes as the interface does, counting the listener's calls.
struct Follow {
    SQLiteManager& db;
    std::atomic<int> calls{0};
    explicit Follow(SQLiteManager& store) : db(store)
    {
        db.changes().set_listener([this] { ++calls; });
        db.changes().take();
    }
    ~Follow() { db.changes().set_listener({}); }
    StoreChange take() { return db.changes().take(); }
};

}  // namespace

class TestStoreChanges : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db_;
    qint64 product_ = 0;
    qint64 other_product_ = 0;

private slots:
    void init()
    {
        db_ = make_empty_store();
        product_ = add_product(*db_, QStringLiteral("角阀"), QStringLiteral("JF-1"), 50);
        other_product_ = add_product(*db_, QStringLiteral("软管"), QStringLiteral("RG-1"), 20);
        add_customer(*db_, QStringLiteral("老客户"));
    }
    void cleanup() { db_.reset(); }

    // Each operation of the program names the kinds it wrote, and the products whose rows it
    // changed (a sale and a purchase change stock: the catalogue), never "from outside".
    void own_commits_name_their_kinds_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<StoreKinds>("kinds");
        QTest::addColumn<bool>("names_products");
        const auto row = [](const char* name, StoreKinds kinds, bool names) {
            QTest::newRow(name) << QString::fromLatin1(name) << kinds << names;
        };
        row("bill saved", StoreKind::Bills | StoreKind::Products | StoreKind::Documents, true);
        row("payment", StoreKinds(StoreKind::Bills), false);
        row("purchase received", StoreKind::Purchases | StoreKind::Products | StoreKind::Documents, true);
        row("stock take", StoreKinds(StoreKind::Products), true);
        row("product edited", StoreKinds(StoreKind::Products), true);
        row("customer added", StoreKinds(StoreKind::Customers), false);
        row("supplier added", StoreKinds(StoreKind::Suppliers), false);
        row("expense", StoreKinds(StoreKind::Expenses), false);
        row("companies", StoreKinds(StoreKind::Companies), false);
        row("document indexed", StoreKinds(StoreKind::Documents), false);
        row("table emptied", StoreKinds(StoreKind::Expenses), false);
    }
    void own_commits_name_their_kinds()
    {
        QFETCH(QString, step);
        QFETCH(StoreKinds, kinds);
        QFETCH(bool, names_products);
        const qint64 bill = save_bill(*db_, QStringLiteral("2026-03-01"), QStringLiteral("老客户"),
                                      {line(QStringLiteral("角阀"), QStringLiteral("JF-1"), 10, 3.5, product_)});
        db_->add_expense(QStringLiteral("2026-03-01"), QStringLiteral("房租"), 100);
        Follow follow(*db_);
        if (step == "bill saved") {
            save_bill(*db_, QStringLiteral("2026-03-02"), QStringLiteral("老客户"),
                      {line(QStringLiteral("角阀"), QStringLiteral("JF-1"), 10, 2, product_)});
        } else if (step == "payment") {
            QVERIFY(db_->settle_bill(bill, 35));
        } else if (step == "purchase received") {
            Purchase order = purchase(QStringLiteral("2026-03-02"), {purchase_line(QStringLiteral("角阀"), 10, product_)});
            db_->create_purchase(order);
        } else if (step == "stock take") {
            db_->adjust_products_stock({{product_, 40}}, QStringLiteral("盘点"));
        } else if (step == "product edited") {
            QList<Product> products = db_->load_products_by_ids({product_});
            products.first().weight = 1.5;
            QVERIFY(db_->update_product(products.first()));
        } else if (step == "customer added") {
            add_customer(*db_, QStringLiteral("新客户"));
        } else if (step == "supplier added") {
            add_supplier(*db_, QStringLiteral("新供应商"));
        } else if (step == "expense") {
            db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 300);
        } else if (step == "companies") {
            add_company(*db_, QStringLiteral("新公司"));
        } else if (step == "document indexed") {
            QVERIFY(db_->index_document(db_->base_dir + QStringLiteral("/output/a.pdf"), QStringLiteral("合同")));
        } else if (step == "table emptied") {
            // A whole table deleted at once reports its rows too.
            db_->with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM expenses")); });
        }
        const StoreChange change = follow.take();
        QCOMPARE(change.kinds & ~StoreKinds(StoreKind::Documents), kinds & ~StoreKinds(StoreKind::Documents));
        QVERIFY2(!change.outside, qPrintable(step));
        QVERIFY(change.product_ids);
        if (names_products)
            QCOMPARE(*change.product_ids, QSet<qint64>{product_});
        else
            QVERIFY(change.product_ids->isEmpty());
        QVERIFY(follow.take().empty());
    }

    // Many commits before the listener's side takes them are one change, and the listener hears
    // of it once.
    void a_burst_is_one_notice()
    {
        Follow follow(*db_);
        QList<Product> batch;
        for (int i = 0; i < 300; ++i)
            db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 1 + i);
        add_product(*db_, QStringLiteral("新品"));
        QCOMPARE(follow.calls.load(), 1);
        const StoreChange change = follow.take();
        QCOMPARE(change.kinds, StoreKind::Expenses | StoreKind::Products);
        QVERIFY(!change.outside);
        // An import that names more products than a page would read one by one names none.
        db_->with_conn([](Connection& c) {
            for (int i = 0; i < StoreChange::MAX_PRODUCT_IDS + 10; ++i)
                c.execute(QStringLiteral("INSERT INTO products (name, model) VALUES (?, ?)"),
                          {QStringLiteral("导入%1").arg(i), QStringLiteral("DR-%1").arg(i)});
        });
        QCOMPARE(follow.calls.load(), 2);
        const StoreChange import = follow.take();
        QVERIFY(import.touches(StoreKind::Products));
        QVERIFY(!import.product_ids);
        QVERIFY(!import.outside);
    }

    // A rolled back write tells nothing.
    void a_failed_write_tells_nothing()
    {
        Follow follow(*db_);
        QVERIFY_THROWS_EXCEPTION(std::exception, db_->with_conn([](Connection& c) {
            c.execute(QStringLiteral("UPDATE products SET price = '1.00'"));
            throw std::runtime_error("stop");
        }));
        QVERIFY(follow.take().empty());
        QCOMPARE(follow.calls.load(), 0);
    }

    // Another program's commit is seen by the next look, or by the next own commit: anything may
    // have changed then; the program's own commits between looks never count as another's.
    void other_programs_commits_are_seen_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<bool>("own_after");
        for (const char* writer : {"shell", "connection"})
            for (bool own_after : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(writer, own_after ? " then own" : "")))
                    << QString::fromLatin1(writer) << own_after;
    }
    void other_programs_commits_are_seen()
    {
        QFETCH(QString, writer);
        QFETCH(bool, own_after);
        Follow follow(*db_);
        // Own commits alone: the look finds nothing of others.
        db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 5);
        add_customer(*db_, QStringLiteral("新客户"));
        QVERIFY(db_->changes().look_outside());
        QVERIFY(!follow.take().outside);

        const QString sql = QStringLiteral("UPDATE products SET price = '999.00' WHERE name = '角阀'");
        if (writer == "shell") {
            QVERIFY(run_sql_in_shell(db_->db_file, sql));
        } else {
            Connection other = Connection::open(db_->db_file);
            other.exec(sql);
            other.commit();
        }
        if (own_after)
            db_->add_expense(QStringLiteral("2026-03-03"), QStringLiteral("房租"), 7);
        QVERIFY(db_->changes().look_outside());
        const StoreChange change = follow.take();
        QVERIFY(change.outside);
        QCOMPARE(change.kinds, all_store_kinds());
        QVERIFY(!change.product_ids);
        // Seen once: nothing more until someone writes again.
        QVERIFY(db_->changes().look_outside());
        QVERIFY(follow.take().empty());
    }

    // Another program that commits right after one of the program's own commits, before anyone
    // looked: counted as another's, whoever looks next.
    void a_commit_right_after_an_own_one_is_seen()
    {
        Follow follow(*db_);
        std::atomic<bool> stop{false};
        std::atomic<int> foreign{0};
        const QString file = db_->db_file;
        std::unique_ptr<QThread> other(QThread::create([&] {
            Connection c = Connection::open(file);
            c.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
            while (!stop) {
                c.exec(QStringLiteral("UPDATE customers SET phone = CAST(IFNULL(phone, 0) + 1 AS TEXT) WHERE name = '老客户'"));
                c.commit();
                ++foreign;
                QThread::usleep(200);   // leaves the lock to the program now and then
            }
        }));
        other->start();
        QTRY_VERIFY(foreign.load() > 0);
        for (int i = 0; i < 40; ++i)
            db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 1 + i);
        stop = true;
        QVERIFY(other->wait(10000));
        QVERIFY(db_->changes().look_outside());
        QVERIFY(follow.take().outside);
        QVERIFY(db_->changes().outside_count() > 0);
    }

    // The program's own commits from several threads at once are never taken for another's.
    void own_commits_on_many_threads_stay_own()
    {
        Follow follow(*db_);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(QThread::create([this, t] {
                for (int i = 0; i < 40; ++i)
                    db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 1 + t * 100 + i);
            }));
        for (auto& t : threads)
            t->start();
        for (auto& t : threads)
            QVERIFY(t->wait(30000));
        QVERIFY(db_->changes().look_outside());
        const StoreChange change = follow.take();
        QCOMPARE(change.kinds, StoreKinds(StoreKind::Expenses));
        QVERIFY(!change.outside);
        QCOMPARE(db_->changes().outside_count(), quint64(0));
    }

    // A restore that opens the door of the database again, and an unsettled restore's write block
    // lifted, tell that anything may have changed.
    void restores_tell_everything_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("door opened") << "door";
        QTest::newRow("write block lifted") << "block";
    }
    void restores_tell_everything()
    {
        QFETCH(QString, road);
        Follow follow(*db_);
        if (road == "door") {
            auto hold = DbExclusiveHold::take();
            QVERIFY(hold);
            QVERIFY(hold->close_door(db_->db_file, 1000));
            QVERIFY(follow.take().empty());
            hold->open_door(db_->db_file);
        } else {
            set_store_write_block(db_->base_dir, QStringLiteral("还没处理完"));
            QVERIFY(follow.take().empty());
            set_store_write_block(db_->base_dir, {});
        }
        const StoreChange change = follow.take();
        QVERIFY(change.outside);
        QCOMPARE(change.kinds, all_store_kinds());
        // Lifting no block tells nothing.
        set_store_write_block(db_->base_dir, {});
        QVERIFY(follow.take().empty());
    }

    // A look that finds nothing lets go of the watch's connection, so another program can take
    // the file to itself;
    // what anyone commits meanwhile is still seen (by the files), and the program's own next
    // commit is not taken for another's.
    void an_idle_watch_lets_go()
    {
        Follow follow(*db_);
        QVERIFY(db_->changes().look_outside());   // finds nothing, lets go
        QCOMPARE(db_->changes().connections()->load(), 0);
        {
            HeldDatabase held(db_->db_file);   // waits for no connection of the program
        }
        QVERIFY(db_->changes().look_outside());
        QVERIFY(follow.take().empty());
        db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 5);
        StoreChange own = follow.take();
        QCOMPARE(own.kinds, StoreKinds(StoreKind::Expenses));
        QVERIFY(!own.outside);
        QVERIFY(db_->changes().look_outside());   // idle again
        QCOMPARE(db_->changes().connections()->load(), 0);
        QVERIFY(run_sql_in_shell(db_->db_file, QStringLiteral("UPDATE products SET price = '1.00'")));
        QVERIFY(db_->changes().look_outside());
        QVERIFY(follow.take().outside);
        // Seen by the program's own next commit too, when no look came first.
        QVERIFY(run_sql_in_shell(db_->db_file, QStringLiteral("UPDATE products SET price = '2.00'")));
        db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 6);
        QVERIFY(follow.take().outside);
    }

    // Nobody following: commits are not looked at, and nothing waits.
    void unfollowed_store_keeps_nothing()
    {
        db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 5);
        db_->changes().take();
        QVERIFY(!db_->changes().followed());
        QVERIFY(run_sql_in_shell(db_->db_file, QStringLiteral("DELETE FROM expenses")));
        QVERIFY(db_->changes().look_outside());
        db_->add_expense(QStringLiteral("2026-03-02"), QStringLiteral("房租"), 5);
        QVERIFY(!db_->changes().take().outside);
    }
};

VNK_TEST_MAIN(TestStoreChanges)
#include "tst_store_changes.moc"
