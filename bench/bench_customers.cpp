// Customer page figures, measured through the page itself over a real database:
//  (1) opening the page with 30,000 stored customers, and the first search typed right after it
//      opened (search texts still cold): letters (initials, full pinyin) and Chinese;
//  (2) importing a workbook of 10,000 customers into that page (read, duplicate check, one
//      transaction, list and table refreshed): time and memory;
//  (3) opening the sales statistics window of a customer with about 5,000 bills in a store of
//      300,000 bills (query and widgets, and until it is painted).
// Runs headless (offscreen) unless a platform is given.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <vector>

#include "base/prompt.h"
#include "common/bench_prompt.h"
#include "common/bench_util.h"
#include "common/large_store.h"
#include "common/record_gen.h"
#include "database/store/sqlite_manager.h"
#include "support_ui/page_probes.h"
#include "ui/dialogs/parties/customer_sales_dialog.h"
#include "ui/pages/customers/customer_tab.h"

namespace {

// Runs one search request as the end of the typing pause does and waits for what it shows.
double search_ms(CustomerTab& page, const QString& text, double* gui_ms)
{
    QElapsedTimer t;
    t.start();
    {
        const QSignalBlocker block(vnk_test::probe(page).search_input);
        vnk_test::probe(page).search_input->setText(text);
    }
    vnk_test::probe(page)._do_search();
    *gui_ms = bench::ms_since(t);
    while (vnk_test::probe(page)._search_thread)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return bench::ms_since(t);
}

void stored_customers(SQLiteManager& db, const QList<Customer>& customers)
{
    db.with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM customers")); });
    QList<Customer> copy = customers;
    db.insert_customers(copy);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::BenchPrompt prompt;
    set_prompt(&prompt);
    QTemporaryDir data;
    qputenv("VNK_HOME", data.path().toUtf8());
    SQLiteManager& db = get_shared_manager();

    const QList<Customer> all = bench::make_customers(40000);
    stored_customers(db, all.mid(0, 30000));

    // (1) The page opened over 30,000 customers, then one search at once.
    for (const QString& query : {QStringLiteral("kh00007"), QStringLiteral("chongqing"), QStringLiteral("重庆 五金")}) {
        QElapsedTimer t;
        t.start();
        auto page = std::make_unique<CustomerTab>();
        page->resize(1280, 760);
        page->show();
        QCoreApplication::processEvents();
        const double open = bench::ms_since(t);
        double gui = 0;
        const double total = search_ms(*page, query, &gui);
        std::printf("(1) \"%s\"\n", qUtf8Printable(query));
        bench::print_row("    page opened with 30,000 customers (load, table, shown)", open, "ms");
        bench::print_row("    first search right after, to the result shown", total, "ms");
        bench::print_row("    of which on the GUI thread", gui, "ms");
        bench::print_row("    customers found", double(vnk_test::probe(page).filtered_items.size()), "");
    }

    // (2) A workbook of 10,000 customers imported into the page of 30,000.
    {
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("客户.xlsx"));
        // Names of their own (the generator repeats names): all 10,000 are new.
        QList<Customer> incoming = all.mid(30000);
        for (qsizetype i = 0; i < incoming.size(); ++i)
            incoming[i].name += QStringLiteral("（%1分部）").arg(i + 1);
        SQLiteManager::export_customers(incoming, book);
        CustomerTab page;
        page.show();
        QCoreApplication::processEvents();
        const double rss_before = bench::rss_mib();
        QElapsedTimer t;
        t.start();
        const auto read = SQLiteManager::import_customers(book);
        const double read_ms = bench::ms_since(t);
        prompt.file = book;
        prompt.messages.clear();
        t.restart();
        page.import_customers();
        const double import_ms = bench::ms_since(t);
        bench::print_row("(2) reading the workbook of 10,000 customers", read_ms, "ms");
        bench::print_row("    import through the page (read, check, store, show)", import_ms, "ms");
        bench::print_row("    customers read", double(read.first.size()), "");
        bench::print_row("    customers on the page afterwards", double(vnk_test::probe(page).items.size()), "");
        bench::print_row("    resident memory before the import", rss_before, "MiB");
        bench::print_row("    resident memory after the import", bench::rss_mib(), "MiB");
        bench::print_row("    peak resident memory of the process so far", bench::peak_rss_mib(), "MiB");
        std::printf("    %s\n", qUtf8Printable(prompt.messages.value(prompt.messages.size() - 1).replace('\n', ' ')));
    }

    // (3) The statistics window of a customer with about 5,000 bills.
    {
        QTemporaryDir dir;
        QElapsedTimer t;
        t.start();
        const bench::LargeStore large = bench::make_large_store(dir.path());
        bench::print_row("(3) large store built (300,000 bills)", bench::ms_since(t), "ms");
        SQLiteManager store(large.data_dir);
        // The customer whose bill count is nearest 5,000, given other customers' bills (or giving
        // some of its own to another) until it has exactly 5,000 over the years of the store.
        const QVariantMap chosen = store.with_conn([](Connection& c) {
            const QVariantMap near = c.rows(QStringLiteral("SELECT customer_id, customer_name, COUNT(*) AS n FROM bills "
                                                           "WHERE customer_id IS NOT NULL GROUP BY customer_id "
                                                           "ORDER BY abs(COUNT(*) - 5000) LIMIT 1"))
                                         .value(0);
            const QVariant id = near.value("customer_id");
            const int n = near.value("n").toInt();
            if (n < 5000)
                c.execute(QStringLiteral("UPDATE bills SET customer_id = ?, customer_name = ? WHERE id IN (SELECT id "
                                         "FROM bills WHERE customer_id IS NOT ? ORDER BY id % 97, id LIMIT ?)"),
                          {id, near.value("customer_name"), id, 5000 - n});
            else if (n > 5000)
                c.execute(QStringLiteral("UPDATE bills SET customer_id = NULL, customer_name = '零售' WHERE id IN "
                                         "(SELECT id FROM bills WHERE customer_id = ? ORDER BY id % 97, id LIMIT ?)"),
                          {id, n - 5000});
            return c.rows(QStringLiteral("SELECT customer_id, COUNT(*) AS n FROM bills WHERE customer_id = ?"), {id})
                .value(0);
        });
        Customer customer;
        for (const Customer& c : store.load_customers())
            if (c.id == chosen.value("customer_id").toLongLong())
                customer = c;
        std::vector<double> built, painted;
        for (int i = 0; i < 7; ++i) {
            t.restart();
            CustomerSalesDialog dialog(customer, store);
            built.push_back(bench::ms_since(t));
            dialog.show();
            dialog.grab();   // laid out and painted once
            painted.push_back(bench::ms_since(t));
        }
        bench::print_row("    bills of the customer", chosen.value("n").toDouble(), "");
        bench::print_row("    statistics window built (query and widgets), median", bench::percentile(built, 50), "ms");
        bench::print_row("    built, shown and painted, median", bench::percentile(painted, 50), "ms");
        bench::print_row("    built, shown and painted, max", bench::percentile(painted, 100), "ms");
    }
    set_prompt(nullptr);
    return 0;
}
