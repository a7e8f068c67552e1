// Saves that take the automatic snapshot first, made on the window's thread as the dialogs and
// pages make them, over a large shop's data folder: the seller companies saved (the company
// dialog), a contract template added (the template dialog), twenty customers imported (the
// customer page). For each: the whole save by the wall clock and the longest time the window's
// thread went without serving its event loop meanwhile (one frame is 16 ms). The progress box
// is the program's own widget box. Each save changes the database, so every snapshot copies it.
//   bench_save_snapshot DIR [rounds]
// DIR: a data folder, e.g. one laid out by `bench_startup --make-store DIR` (100,000 products,
// 20,000 customers, 300,000 bills); its backup folder fills with snapshots.
// Runs headless (offscreen) unless a platform is given.

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <functional>

#include "common/bench_util.h"
#include "common/stall_watch.h"
#include "database/store/sqlite_manager.h"
#include "records/party.h"
#include "services/backup/backup_service.h"
#include "settings/config_manager.h"
#include "ui/kit/widget_prompt.h"

namespace {

void measure(const char* what, int rounds, const std::function<void(int round)>& save)
{
    bench::measure_saves(what, rounds, {}, save);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_save_snapshot DIR [rounds]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VNK_HOME", QByteArray(argv[1]));
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 3;
    QApplication app(argc, argv);
    install_widget_prompt();
    install_backup_service();
    SQLiteManager& store = get_shared_manager();
    set_company_store([&store] { return store.load_companies(); }, [&store](QList<Company>& c) { return store.save_companies(c); });
    {
        ConfigManager config;
        if (!config.get_backup_settings().enabled) {
            std::fprintf(stderr, "automatic snapshots are off in %s\n", argv[1]);
            return 1;
        }
    }
    std::printf("data folder %s: %lld customers, %lld products, %lld bills\n", argv[1],
                static_cast<long long>(store.count_rows(QStringLiteral("customers"))),
                static_cast<long long>(store.count_rows(QStringLiteral("products"))),
                static_cast<long long>(store.count_rows(QStringLiteral("bills"))));

    measure("seller companies saved", rounds, [](int r) {
        ConfigManager config;
        QList<Company> companies = config.get_companies();
        if (!companies.isEmpty())
            companies.first().phone = QStringLiteral("0571-8888%1").arg(r, 4, 10, QLatin1Char('0'));
        config.save_companies(companies);
    });
    measure("contract template added", rounds, [](int r) {
        ConfigManager().add_template(QStringLiteral("contract"), QStringLiteral("测量模板%1").arg(r),
                                     QStringLiteral("templates/bench_%1.xlsx").arg(r));
    });
    measure("20 customers imported", rounds, [&store](int r) {
        QList<Customer> customers;
        for (int i = 0; i < 20; ++i)
            customers.append(Customer{.name = QStringLiteral("测量客户%1-%2").arg(r).arg(i)});
        store.insert_customers(customers);
    });
    return 0;
}
