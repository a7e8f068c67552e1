// A stock take killed in the middle of its save (power cut, task manager) must leave either
// the stock before it or the stock after it, never part of each, and a ledger that still adds
// up. This program starts itself as a shop counting its shelves over and over through the real
// dialog and kills it at random points.
#include <QApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QtTest>
#include <cstdio>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support/stock_invariant.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/products/stock_take_model.h"

namespace {

constexpr const char CHILD_FLAG[] = "--counting-shop";
constexpr int PRODUCTS = 3000;
constexpr int COUNTED_EVERY = 10;   // every tenth product is counted: 300 a save
constexpr int RUNS = 8;

// Product i starts with stock i; a save of round k counts every counted product at i + k.
bool counted(int i) { return i % COUNTED_EVERY == 0; }

int run_shop(const QString& folder, int first_round)
{
    SQLiteManager db(folder);
    ScriptedPrompt prompt;
    std::printf("go\n");
    std::fflush(stdout);
    for (int round = first_round;; ++round) {
        StockTakeDialog dialog(db);
        while (dialog.loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (int row = 0; row < dialog.products.size(); ++row) {
            const int i = dialog.products[row].name.mid(2).toInt();
            if (counted(i))
                vnk_test::probe(dialog).model->setData(vnk_test::probe(dialog).model->index(row, stock_take::EDITABLE_COLUMN), QString::number(i + round),
                                      Qt::EditRole);
        }
        prompt.answer(true);
        // the parent kills soon after this line: mostly while the save is being written
        std::printf("s\n");
        std::fflush(stdout);
        dialog.save();
        if (dialog.result() != QDialog::Accepted)
            return 3;
        std::printf("w\n");
        std::fflush(stdout);
    }
}

}  // namespace

class TestStockTakeCrash : public QObject {
    Q_OBJECT
private slots:
    void killed_saves_are_all_or_nothing()
    {
        const QString folder = vnk_test::make_data_folder();
        QHash<qint64, double> opening;
        QHash<qint64, int> number_of;
        {
            SQLiteManager db(folder);
            db.with_conn([](Connection& c) {
                c.execute("DELETE FROM products");
                Statement st = c.prepare("INSERT INTO products (name, model, unit, stock, sort_order) VALUES (?, ?, ?, ?, ?)");
                for (int i = 0; i < PRODUCTS; ++i) {
                    st.reset();
                    st.bind_text(1, QString("商品%1").arg(i)).bind_text(2, QString("C-%1").arg(i));
                    st.bind_text(3, QString("个")).bind_real(4, i).bind_int(5, i).run();
                }
            });
            for (const Product& p : db.load_products()) {
                opening.insert(*p.id, p.stock);
                number_of.insert(*p.id, p.name.mid(2).toInt());
            }
        }
        const QString file = vnk_test::db_path_of(folder);
        QRandomGenerator rng(20260309);
        int round = 1;
        for (int run = 0; run < RUNS; ++run) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_LOGGING_RULES", "*.info=false;*.warning=false");
            env.insert("QT_QPA_PLATFORM", "offscreen");
            child.setProcessEnvironment(env);
            child.setStandardErrorFile(QProcess::nullDevice());
            // each run counts to new figures, so a save of this run is told from the last one
            child.start(QCoreApplication::applicationFilePath(), {CHILD_FLAG, folder, QString::number(round)});
            QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
            // into the first or the second save, a moment after it began (the first run always
            // lets one save finish, so the ledger has something to add up)
            const int target = run == 0 ? 2 : 1 + static_cast<int>(rng.bounded(2));
            int begun = 0;
            while (begun < target) {
                if (!child.canReadLine())
                    QVERIFY2(child.waitForReadyRead(30000), "the shop did not save");
                while (child.canReadLine() && begun < target)
                    begun += child.readLine().startsWith("s") ? 1 : 0;
            }
            QThread::usleep(rng.bounded(30000));
            child.kill();   // SIGKILL: no clean-up of any kind
            QVERIFY(child.waitForFinished(10000));
            round += 1000;

            Connection check = Connection::open(file);
            QCOMPARE(check.scalar("PRAGMA integrity_check").toString(), QString("ok"));
            check.close();
            const QString breach = vnk_test::stock_invariant_violation(file, opening);
            QVERIFY2(breach.isEmpty(), qPrintable(QString("after run %1: %2").arg(run).arg(breach)));
            // one save's figures on every counted product, the opening stock on every other
            QSet<double> offsets;
            for (const QVariantMap& row : vnk_test::query_rows(file, "SELECT id, stock FROM products")) {
                const int i = number_of.value(row.value("id").toLongLong());
                const double offset = row.value("stock").toDouble() - i;
                if (counted(i))
                    offsets.insert(offset);
                else
                    QCOMPARE(offset, 0.0);
            }
            QVERIFY2(offsets.size() == 1, qPrintable(QString("after run %1: %2 different saves mixed").arg(run).arg(offsets.size())));
        }
        // some saves went through before their shop was killed
        QVERIFY(vnk_test::query_value(file, "SELECT COUNT(*) FROM stock_moves").toInt() >= 300);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], CHILD_FLAG) == 0) {
        vnk_test::prepare_environment();
        QApplication app(argc, argv);
        return run_shop(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    vnk_test::prepare_environment();
    QApplication app(argc, argv);
    TestStockTakeCrash tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}

#include "tst_stock_take_crash.moc"
