// Figures of the update check and the upgrade guard:
//   - how long the closing window waits when the background check hangs on a server that accepted
//     the connection and never answers (target: well under 3.5 s);
//   - the inventory, the pre-upgrade snapshot and marker, and the self-check of a data folder with
//     a database of many rows and an output folder of many documents (both run on the GUI thread).
// bench_update_guard [rows] [documents]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include "common/bench_util.h"
#include "database/store/sqlite_db.h"
#include "platform/runtime_paths.h"
#include "services/backup/data_guard.h"
#include "update/update_endpoints.h"
#include "update/update_watcher.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString(argv[1]).toInt() : 200000;
    const int documents = argc > 2 ? QString(argv[2]).toInt() : 20000;
    QTemporaryDir root;
    qputenv("VNK_HOME", root.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("xdg").toUtf8());
    reset_runtime_paths_for_tests();
    ensure_writable_layout();

    // A server that takes the connection into its backlog and never answers.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    silent.pauseAccepting();
    update::set_endpoint(QStringLiteral("http://127.0.0.1:%1/update.json").arg(silent.serverPort()));
    std::vector<double> stops;
    for (int i = 0; i < 5; ++i) {
        update::UpdateWatcher watcher;
        watcher.check_now();
        QThread::msleep(200);   // the request is out and waiting
        QElapsedTimer t;
        t.start();
        watcher.stop();
        stops.push_back(bench::ms_since(t));
    }
    bench::print_row("stop() during a hanging request (median of 5)", bench::percentile(stops, 50), "ms");
    bench::print_row("stop() during a hanging request (worst of 5)", bench::percentile(stops, 100), "ms");

    {
        Connection db = Connection::open(root.filePath("data/vnk.db"));
        db.exec("PRAGMA journal_mode=WAL; CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);"
                "CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT);"
                "CREATE TABLE bills (id INTEGER PRIMARY KEY, name TEXT);"
                "CREATE TABLE documents (id INTEGER PRIMARY KEY, name TEXT);");
        for (const char* table : {"customers", "products", "bills", "documents"}) {
            Statement insert = db.prepare(QStringLiteral("INSERT INTO %1 (name) VALUES (?)").arg(table));
            for (int i = 0; i < rows; ++i) {
                insert.bind_text(1, QStringLiteral("记录 %1").arg(i)).run();
                insert.reset();
            }
        }
        db.commit();
    }
    for (int i = 0; i < documents; ++i) {
        const QString dir = root.filePath(QStringLiteral("output/客户%1").arg(i % 200));
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/合同%1.pdf").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(512, 'p'));
    }
    std::printf("data folder: %d rows in each of 4 tables, %d documents\n", rows, documents);

    QElapsedTimer t;
    t.start();
    update::inventory();
    bench::print_row("inventory", bench::ms_since(t), "ms");
    t.restart();
    const std::optional<QString> snap = update::pre_update_backup(QStringLiteral("9.9.9"));
    bench::print_row("pre-upgrade snapshot and marker", bench::ms_since(t), "ms");
    t.restart();
    const std::optional<update::UpdateCheck> check = update::verify_after_update();
    bench::print_row("post-upgrade self-check", bench::ms_since(t), "ms");
    std::printf("snapshot %s, check %s\n", snap ? "made" : "FAILED", check && check->ok ? "ok" : "NOT OK");
    return snap && check && check->ok ? 0 : 1;
}
