// A writer killed at any moment (power cut, task manager) must leave a sound database whose
// stock still agrees with its ledger. This program starts itself as such a writer and kills it
// at random points, again and again.
#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>
#include <cstdio>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/stock_invariant.h"
#include "support/test_env.h"

namespace {

constexpr const char CHILD_FLAG[] = "--crash-writer";
constexpr int PRODUCTS = 40;

// The writer: opens the database (running the start-up steps) and then writes product edits,
// full-list saves, counted corrections and sales until it is killed.
int run_writer(const QString& folder, quint32 seed)
{
    SQLiteManager db(folder);
    std::printf("go\n");
    std::fflush(stdout);
    QRandomGenerator rng(seed);
    for (int round = 0;; ++round) {
        QList<Product> list = db.load_products();
        const int pick = static_cast<int>(rng.bounded(static_cast<quint32>(list.size())));
        switch (rng.bounded(5)) {
        case 0: {
            list[pick].stock += rng.bounded(20) - 10;
            list[pick].name = QString("商品%1-%2").arg(pick).arg(round);
            db.update_product(list[pick]);
            break;
        }
        case 1: {
            for (int i = 0; i < 8; ++i)
                list[static_cast<int>(rng.bounded(static_cast<quint32>(list.size())))].stock += 1.25;
            if (rng.bounded(3) == 0)
                list.append(Product({.name = QString("新品%1").arg(round), .model = QString("N-%1-%2").arg(seed).arg(round),
                                     .unit = "件", .stock = 3.0}));
            db.save_products(list);
            break;
        }
        case 2:
            db.adjust_product_stock(*list[pick].id, rng.bounded(100) / 4.0);
            break;
        default: {
            // a sale of a few lines, written through the ledger in one transaction with its row
            db.with_conn([&](Connection& c) {
                c.execute("INSERT INTO expenses (expense_date, amount, remark) VALUES ('2026-01-01', 1, 'sale marker')");
                const qint64 ref = c.last_insert_id();
                QList<QVariantMap> moves;
                for (int i = 0; i < 3; ++i)
                    moves.append({{"product_id", *list[static_cast<int>(rng.bounded(static_cast<quint32>(list.size())))].id},
                                  {"quantity", -0.5 * (i + 1)},
                                  {"kind", "out"},
                                  {"ref_type", "bill"},
                                  {"ref_id", ref}});
                SQLiteManager::_apply_stock_moves(c, moves);
            });
            break;
        }
        }
        // one line per finished round, so the parent can kill mid-work even on a slow machine
        std::printf("w\n");
        std::fflush(stdout);
    }
}

}  // namespace

class TestSqliteManagerCrash : public QObject {
    Q_OBJECT
private slots:
    void killed_writers_leave_a_sound_database()
    {
        const QString folder = vnk_test::make_data_folder();
        QHash<qint64, double> opening;
        {
            SQLiteManager db(folder);
            QList<Product> list;
            for (int i = 0; i < PRODUCTS; ++i)
                list.append(Product({.name = QString("商品%1").arg(i), .model = QString("C-%1").arg(i), .unit = "个",
                                     .stock = 50.0}));
            db.save_products(list);
            for (const Product& p : db.load_products())
                opening.insert(*p.id, p.stock);
        }
        const QString file = vnk_test::db_path_of(folder);
        QRandomGenerator rng(20260317);
        int killed_while_writing = 0;
        for (int run = 0; run < 200; ++run) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_LOGGING_RULES", "*.info=false;*.warning=false");
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.setStandardErrorFile(QProcess::nullDevice());
            child.start(QCoreApplication::applicationFilePath(),
                        {CHILD_FLAG, folder, QString::number(rng.generate())});
            QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
            // mostly while writing; now and then already during the start-up steps
            if (run % 5 != 4) {
                // let it finish a round or three first, whatever the machine's speed
                const int rounds = 1 + static_cast<int>(rng.bounded(3));
                int seen = -1;   // the "go" line comes first
                while (seen < rounds) {
                    if (!child.canReadLine())
                        QVERIFY2(child.waitForReadyRead(20000), "the writer did not write");
                    while (child.canReadLine()) {
                        child.readLine();
                        ++seen;
                    }
                }
                ++killed_while_writing;
            }
            QThread::usleep(rng.bounded(25000));
            child.kill();   // SIGKILL: no clean-up of any kind
            QVERIFY(child.waitForFinished(10000));

            Connection check = Connection::open(file);
            QCOMPARE(check.scalar("PRAGMA integrity_check").toString(), QString("ok"));
            check.close();
            const QString breach = vnk_test::stock_invariant_violation(file, opening);
            QVERIFY2(breach.isEmpty(), qPrintable(QString("after run %1: %2").arg(run).arg(breach)));
        }
        QVERIFY(killed_while_writing >= 150);
        // the writers really wrote
        QVERIFY(vnk_test::query_value(file, "SELECT COUNT(*) FROM stock_moves").toInt() > 200);
        // and the database still opens normally
        SQLiteManager db(folder);
        QVERIFY(db.load_products().size() >= PRODUCTS);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], CHILD_FLAG) == 0) {
        QCoreApplication app(argc, argv);
        return run_writer(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toUInt());
    }
    vnk_test::prepare_environment();
    QGuiApplication app(argc, argv);
    TestSqliteManagerCrash tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}

#include "tst_sqlite_manager_crash.moc"
