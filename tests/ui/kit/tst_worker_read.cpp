// The read of a page on a worker: what it read lands on the page's thread as the very list the
// worker made, never a second copy (a large shop's catalogue copied on the window's thread held
// it for tens of milliseconds), whether it lands through the event loop or is settled at once.
#include <QtTest>

#include <atomic>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support_ui/widget_test_main.h"
#include "ui/kit/worker_read.h"

class TestWorkerRead : public QObject {
    Q_OBJECT

private slots:
    void the_list_read_lands_itself_data()
    {
        QTest::addColumn<bool>("settled");   // landed at once by settle(), not by the loop
        QTest::newRow("through the loop") << false;
        QTest::newRow("settled") << true;
    }
    void the_list_read_lands_itself()
    {
        QFETCH(bool, settled);
        QObject owner;
        WorkerRead<QList<QString>> read(&owner);
        std::atomic<const QString*> made{nullptr};
        const QString* landed_at = nullptr;
        qsizetype landed_size = 0;
        bool landed = false;
        read.start(
            [&made] {
                QList<QString> rows;
                rows.reserve(20000);
                for (int i = 0; i < 20000; ++i)
                    rows.append(QStringLiteral("商品 %1").arg(i));
                made = rows.constData();
                return rows;
            },
            [&](QList<QString> rows) {
                // A list still shared with the future's own copy is copied whole right here.
                landed_at = rows.data();
                landed_size = rows.size();
                landed = true;
            });
        if (settled)
            read.settle();
        else
            QTRY_VERIFY(landed);
        QVERIFY(landed);
        QVERIFY(!read.running());
        QCOMPARE(landed_size, 20000);
        QCOMPARE(landed_at, made.load());
    }

    // Another thread waiting for the read's work (a generation behind its progress box) is let
    // go also when the result has landed before it began to wait.
    void a_wait_for_the_work_ends_after_the_landing()
    {
        QObject owner;
        WorkerRead<QList<int>> read(&owner);
        bool landed = false;
        read.start([] { return QList<int>(5000, 1); }, [&](QList<int>) { landed = true; });
        const std::function<void()> wait = read.wait_for_work();
        QTRY_VERIFY(landed);
        QFuture<void> waited = QtConcurrent::run(wait);
        QTRY_VERIFY(waited.isFinished());
        // With no read running there is nothing to wait for.
        QtConcurrent::run(read.wait_for_work()).waitForFinished();
    }

    // Every thread of a lowered pool gives way to the main thread, by the same steps however
    // often it is asked, and the pool keeps those threads for the work that comes later; the main
    // thread keeps its weight.
    void pool_threads_give_way_to_the_main_thread()
    {
        const auto nice_of = [](id_t tid) { return getpriority(PRIO_PROCESS, tid); };
        const int main_nice = nice_of(id_t(getpid()));
        QThreadPool pool;
        pool.setMaxThreadCount(3);
        lower_pool_threads(&pool);
        lower_pool_threads(&pool);
        QMutex mutex;
        QHash<qint64, int> seen;   // thread -> its nice value
        QSemaphore all_in;
        for (int i = 0; i < 3; ++i)
            pool.start([&] {
                const auto tid = qint64(syscall(SYS_gettid));
                {
                    const QMutexLocker lock(&mutex);
                    seen.insert(tid, nice_of(id_t(tid)));
                }
                all_in.release();
                all_in.acquire(3);   // each task on a thread of its own
                all_in.release(3);
            });
        QVERIFY(pool.waitForDone(10000));
        QCOMPARE(seen.size(), 3);
        for (const int nice : std::as_const(seen))
            QCOMPARE(nice, std::min(19, main_nice + 10));
        QCOMPARE(nice_of(id_t(getpid())), main_nice);
    }
};

VNK_WIDGET_TEST_MAIN(TestWorkerRead)
#include "tst_worker_read.moc"
