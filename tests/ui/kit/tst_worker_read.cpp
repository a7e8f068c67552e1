// The read of a page on a worker: what it read lands on the page's thread as the very list the
// worker made, never a second copy (a large shop's catalogue copied on the window's thread held
// it for tens of milliseconds), whether it lands through the event loop or is settled at once.
#include <QtTest>

#include <atomic>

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
};

VNK_WIDGET_TEST_MAIN(TestWorkerRead)
#include "tst_worker_read.moc"
