// The numbers an archive folder holds files of, made current before a bill or purchase order is
// saved: the folder is listed on a worker, never on the saving thread, and a save on the
// application's thread waits for that listing with its event loop turning (behind a progress
// box once the wait lasts), then passes over the numbers found.
#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QDir>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <filesystem>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/bill_service.h"
#include "services/bills/purchase_service.h"
#include "settings/config_manager.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

namespace {

// The folder's time moved on: the file system keeps times in ticks, and a change made within the
// tick of the last reading would not show.
void touch_folder(const QString& folder)
{
    const std::filesystem::path path(folder.toStdU16String());
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
}

}  // namespace

class TestArchiveNumbers : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db_;

private slots:
    void initTestCase() { set_resource_base_dir_for_tests(vnk_test::bin_dir()); }
    void cleanupTestCase() { set_resource_base_dir_for_tests(std::nullopt); }
    void init()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 11, 14), QTime(9, 30)));
        db_ = vnk_test::make_empty_store();
        set_company_store([this] { return db_->load_companies(); },
                          [this](QList<Company>& c) { return db_->save_companies(c); });
    }
    void cleanup()
    {
        archive_numbers::set_reading_hook_for_tests({});
        archive_numbers::wait_for_reads();
        db_.reset();
        set_clock_for_tests({});
    }

    // The save of a bill and of an order without a number, each with a file of the number it
    // would draw lying in its archive folder: the folder never read before, read and then changed
    // from outside (a restore, a file put back by hand), or being read when the save comes. The
    // listing is held until the saving thread has turned its event loop once.
    void a_save_waits_for_a_listing_off_its_thread_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("state");
        for (const char* road : {"bill", "purchase"})
            for (const char* state : {"never read", "changed from outside", "being read"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(road, state))) << road << state;
    }
    void a_save_waits_for_a_listing_off_its_thread()
    {
        QFETCH(QString, road);
        QFETCH(QString, state);
        const bool bill = road == "bill";
        BillService bills(db_.get());
        PurchaseService orders(db_.get());
        const QString folder = bill ? bills.output_dir() : orders.output_dir();
        const QString prefix = bill ? QStringLiteral("KD") : QStringLiteral("CG");
        const auto draw = [&] { return bill ? bills.next_number(BillService::today()) : orders.next_number("2026-11-14"); };

        if (state != "never read") {
            draw();   // the page shows its first number: the folder is read
            archive_numbers::wait_for_reads();
        }
        vnk_test::write_file(QDir(folder).filePath(prefix + QStringLiteral("20261114-001_老客户.pdf")), QByteArrayLiteral("%PDF-1.4 earlier"));
        touch_folder(folder);

        QAtomicInt turned = 0;    // the saving thread served its event loop
        QMutex seen_lock;
        QList<QThread*> listed_on;
        archive_numbers::set_reading_hook_for_tests([&](const QString& listed) {
            if (listed != folder)
                return;
            {
                const QMutexLocker lock(&seen_lock);
                listed_on << QThread::currentThread();
            }
            // Held until the saving thread turned its loop (bounded: a listing on the saving
            // thread itself would wait for nothing).
            const QDeadlineTimer deadline(3000);
            while (!turned.loadAcquire() && !deadline.hasExpired())
                QThread::usleep(500);
        });
        if (state == "being read")
            draw();   // the listing starts now and is held
        ScriptedPrompt prompt;
        QTimer::singleShot(0, [&] { turned.storeRelease(1); });
        QString number;
        if (bill) {
            Bill b = vnk_test::bill("2026-11-14", QStringLiteral("五金店"), {vnk_test::line(QStringLiteral("扳手"), {}, 12.5, 2)});
            bills.save(b);
            number = b.number;
        } else {
            Purchase p = vnk_test::purchase("2026-11-14", {vnk_test::purchase_line(QStringLiteral("阀门"), 2)}, 100);
            orders.save(p);
            number = p.number;
        }
        const bool turned_while_saving = turned.loadAcquire();
        archive_numbers::set_reading_hook_for_tests({});

        QVERIFY(turned_while_saving);
        {
            const QMutexLocker lock(&seen_lock);
            QVERIFY(!listed_on.isEmpty());
            for (QThread* t : std::as_const(listed_on))
                QVERIFY(t != QCoreApplication::instance()->thread());
        }
        QCOMPARE(number, prefix + QStringLiteral("20261114-002"));
        // The wait outlasted a moment: the box said what it waited for.
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().kind, QStringLiteral("progress"));
        QCOMPARE(prompt.asked().first().title, QStringLiteral("核对单号"));
        QCOMPARE(prompt.asked().first().text,
                 QStringLiteral("正在核对「%1」文件夹里已有的单据文件，请稍候…").arg(QDir(folder).dirName()));
    }

    // A folder nothing changed since it was read is not read again for a save, and a folder the
    // program wrote into itself neither: no listing, no box.
    void a_current_folder_is_not_listed_again()
    {
        BillService bills(db_.get());
        bills.next_number(BillService::today());
        archive_numbers::wait_for_reads();
        int listings = 0;
        archive_numbers::set_reading_hook_for_tests([&](const QString&) { ++listings; });
        ScriptedPrompt prompt;
        for (int i = 0; i < 2; ++i) {
            Bill b = vnk_test::bill("2026-11-14", QStringLiteral("五金店"), {vnk_test::line(QStringLiteral("扳手"), {}, 12.5, 2)});
            bills.save(b);
            bills.export_pdf(b);
        }
        archive_numbers::wait_for_reads();
        QCOMPARE(listings, 0);
        QVERIFY(prompt.asked().isEmpty());
    }
};

VNK_TEST_MAIN(TestArchiveNumbers)
#include "tst_archive_numbers.moc"
