// The registry of database users: a restore cannot take the database from a worker, and a worker
// cannot start while a restore holds it.
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>

#include "database/db_users.h"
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
};

VNK_TEST_MAIN(TestDbUsers)
#include "tst_db_users.moc"
