// The registry of database users: a restore cannot take the database from a worker, and a worker
// cannot start while a restore holds it.
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <optional>

#include "database/store/db_users.h"
#include "support/file_helpers.h"
#include "support/test_env.h"

class TestDbUsers : public QObject {
    Q_OBJECT
private slots:
    void guards_block_the_hold()
    {
        QCOMPARE(db_user_count(), 0);
        {
            DbUseGuard a("商品图片下载");
            DbUseGuard b("导出全部数据");
            QCOMPARE(db_user_tasks(), (QStringList{"商品图片下载", "导出全部数据"}));
            QStringList busy;
            QVERIFY(!DbExclusiveHold::take(&busy));
            QCOMPARE(busy, (QStringList{"商品图片下载", "导出全部数据"}));
        }
        QCOMPARE(db_user_count(), 0);
        auto hold = DbExclusiveHold::take();
        QVERIFY(hold);
        QVERIFY(!DbExclusiveHold::take());
        // the holder's own thread is never kept waiting
        {
            DbUseGuard own("恢复自身");
            QCOMPARE(db_user_count(), 1);
        }
        hold.reset();
        QVERIFY(DbExclusiveHold::take());
    }

    void a_worker_waits_for_the_hold()
    {
        auto hold = DbExclusiveHold::take();
        QVERIFY(hold);
        QSemaphore started;
        std::atomic<bool> inside{false};
        std::unique_ptr<QThread> worker(QThread::create([&] {
            started.release();
            DbUseGuard guard("文档生成");
            inside = true;
        }));
        worker->start();
        started.acquire();
        // the worker is parked at its guard for as long as the hold lives
        QVERIFY(!worker->wait(200));
        QVERIFY(!inside);
        QCOMPARE(db_user_count(), 0);
        hold.reset();
        QVERIFY(worker->wait(10000));
        QVERIFY(inside);
        QCOMPARE(db_user_count(), 0);
    }

    // The door of a database file a restore replaces: closed only once no connection of another
    // thread is open on it (those kept open between operations are asked to let go), and while
    // closed, new connections of other threads wait for it to open; the restore's own thread
    // goes on.
    void the_door_of_a_file_being_replaced()
    {
        const QString db = vnk_test::make_temp_dir("door") + "/vnk.db";
        auto hold = DbExclusiveHold::take();
        QVERIFY(hold);
        // A worker in the middle of an operation, and a connection kept open that lets go when asked.
        QSemaphore opened, finish;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            DbLease lease(db);
            opened.release();
            finish.acquire();
        }));
        worker->start();
        opened.acquire();
        std::optional<DbLease> kept;
        std::unique_ptr<QThread> keeper(QThread::create([&] { kept.emplace(db); }));
        keeper->start();
        QVERIFY(keeper->wait(10000));
        std::atomic<int> asked{0};
        const int id = register_let_go([&] {
            ++asked;
            kept.reset();
            return true;
        });
        QVERIFY(!hold->close_door(db, 0));   // the worker's operation is under way
        QVERIFY(asked > 0);
        QCOMPARE(DbExclusiveHold::others_open(db), 1);
        finish.release();
        QVERIFY(worker->wait(10000));
        QVERIFY(hold->close_door(db, 10000));
        QVERIFY(!db_door_closed(db));   // not to the restore's own thread
        { DbLease own(db); }
        // A connection of another thread waits until the door opens.
        std::atomic<bool> in{false};
        std::unique_ptr<QThread> late(QThread::create([&] {
            DbLease lease(db);
            in = true;
        }));
        late->start();
        QVERIFY(!late->wait(200));
        QVERIFY(!in);
        hold->open_door(db);
        QVERIFY(late->wait(10000));
        QVERIFY(in);
        unregister_let_go(id);
        // The end of the hold opens every door it closed.
        QVERIFY(hold->close_door(db, 0));
        hold.reset();
        std::unique_ptr<QThread> after(QThread::create([&] { DbLease lease(db, 0); }));
        after->start();
        QVERIFY(after->wait(10000));
    }
};

VNK_TEST_MAIN(TestDbUsers)
#include "tst_db_users.moc"
