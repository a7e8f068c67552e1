// Two programs saving bills into one database at the same moment, as when the program runs on
// two computers over a shared data folder: every save is stored under a number of its own.
// This program starts itself twice as the saving workers.
#include <QCoreApplication>
#include <QProcess>
#include <QtTest>
#include <cstdio>

#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/bill_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

namespace {

constexpr const char SAVER_FLAG[] = "--bill-saver";
constexpr int SAVES_PER_WORKER = 500;

// The worker: saves `count` bills without a number into the store of the data folder and
// prints how many saves failed.
int run_saver(const QStringList& args)
{
    const QString folder = args.value(2);
    const int count = args.value(3).toInt();
    qputenv("VNK_HOME", folder.toUtf8());
    int failures = 0;
    try {
        SQLiteManager db(folder);
        ConfigManager config;
        BillService service(&db, &config);
        for (int i = 0; i < count; ++i) {
            Bill bill = vnk_test::bill(QStringLiteral("2026-11-14"), QStringLiteral("五金店"),
                                       {vnk_test::line(QStringLiteral("扳手"), {}, 12.5, 1)});
            try {
                service.save(bill);
            } catch (const std::exception& e) {
                ++failures;
                std::fprintf(stderr, "save failed: %s\n", e.what());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "worker failed: %s\n", e.what());
        return 2;
    }
    std::printf("failures %d\n", failures);
    std::fflush(stdout);
    return 0;
}

}  // namespace

class TestBillNumberingContention : public QObject {
    Q_OBJECT

private slots:
    void two_programs_never_share_a_number()
    {
        const std::unique_ptr<SQLiteManager> db = vnk_test::make_empty_store();
        const QString folder = db->base_dir;
        QList<QProcess*> workers;
        for (int i = 0; i < 2; ++i) {
            auto* worker = new QProcess(this);
            worker->start(QCoreApplication::applicationFilePath(),
                          {QString::fromLatin1(SAVER_FLAG), folder, QString::number(SAVES_PER_WORKER)});
            QVERIFY(worker->waitForStarted(10000));
            workers << worker;
        }
        for (QProcess* worker : workers) {
            QVERIFY(worker->waitForFinished(300000));
            const QString out = QString::fromUtf8(worker->readAllStandardOutput()).trimmed();
            const QString err = QString::fromUtf8(worker->readAllStandardError()).trimmed();
            QCOMPARE(worker->exitCode(), 0);
            QVERIFY2(out == QStringLiteral("failures 0"), qPrintable(out + QLatin1Char('\n') + err.left(2000)));
        }
        QCOMPARE(vnk_test::count_of(*db, QStringLiteral("SELECT COUNT(*) FROM bills")), 2 * SAVES_PER_WORKER);
        QCOMPARE(vnk_test::count_of(*db, QStringLiteral("SELECT COUNT(DISTINCT number) FROM bills")), 2 * SAVES_PER_WORKER);
        // The numbers run without gaps: 001 to 1000 of the day.
        QCOMPARE(vnk_test::count_of(*db, QStringLiteral("SELECT COUNT(*) FROM bills WHERE number = 'KD20261114-1000'")), 1);
        QCOMPARE(vnk_test::count_of(*db, QStringLiteral("SELECT COUNT(*) FROM bill_items")), 2 * SAVES_PER_WORKER);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], SAVER_FLAG) == 0) {
        QCoreApplication app(argc, argv);
        return run_saver(app.arguments());
    }
    vnk_test::prepare_environment();
    QCoreApplication app(argc, argv);
    TestBillNumberingContention tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}

#include "tst_bill_numbering_contention.moc"
