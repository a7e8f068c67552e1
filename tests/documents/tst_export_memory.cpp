// "导出全部数据" on a busy shop's store must fit a small office PC: the export runs in a child
// process of this program and its peak resident memory, as the kernel accounts it, stays under
// the cap however many bills the store holds.
#include <QCoreApplication>
#include <QProcess>
#include <QtTest>
#include <cstdio>
#include <sys/resource.h>

#include "database/store/sqlite_manager.h"
#include "documents/data_export.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/test_env.h"

namespace {

constexpr const char CHILD_FLAG[] = "--export-all";
constexpr int BILLS = 60000;
constexpr int LINES_PER_BILL = 2;
constexpr int CUSTOMERS = 2000;
// The export's memory cap, whatever the store's size.
constexpr double CAP_MIB = 150;

int run_export(const QString& folder, const QString& target)
{
    SQLiteManager db(folder);
    data_export::export_all(db, target);
    return 0;
}

// Bills, their lines and customers written with plain SQL, a third of the bills still owed.
void fill_store(const QString& db_file)
{
    Connection c = Connection::open(db_file);
    c.begin_write();
    Statement customer = c.prepare(QStringLiteral("INSERT INTO customers (name, phone, province, city) VALUES (?, ?, ?, ?)"));
    for (int i = 0; i < CUSTOMERS; ++i) {
        customer.bind_all({QStringLiteral("客户%1").arg(i), QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')),
                           QStringLiteral("浙江省"), QStringLiteral("杭州市")});
        customer.run();
        customer.reset();
    }
    Statement bill = c.prepare(QStringLiteral(
        "INSERT INTO bills (id, number, bill_date, customer_name, customer_id, total_amount, received, unpaid, status, "
        "remark) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    Statement line = c.prepare(QStringLiteral(
        "INSERT INTO bill_items (bill_id, line_no, name, model, unit, price, quantity, amount, bill_date, customer_name) "
        "VALUES (?, ?, ?, ?, '个', ?, ?, ?, ?, ?)"));
    for (int b = 1; b <= BILLS; ++b) {
        const QString date = QDate(2021, 1, 1).addDays(b % 1800).toString(Qt::ISODate);
        const int who = b % CUSTOMERS;
        const QString name = QStringLiteral("客户%1").arg(who);
        double total = 0;
        for (int l = 1; l <= LINES_PER_BILL; ++l) {
            const double price = 10 + (b + l) % 90;
            const int qty = 1 + (b * l) % 20;
            total += price * qty;
            line.bind_all({b, l, QStringLiteral("不锈钢螺栓 M%1").arg((b + l) % 97), QStringLiteral("M-%1").arg(b % 500),
                           price, qty, price * qty, date, name});
            line.run();
            line.reset();
        }
        const bool paid = b % 3 != 0;
        bill.bind_all({b, QStringLiteral("KD%1-%2").arg(QString(date).remove(QLatin1Char('-'))).arg(b, 6, 10, QLatin1Char('0')),
                       date, name, who + 1, total, paid ? total : 0.0, paid ? 0.0 : total,
                       paid ? QStringLiteral("已结清") : QStringLiteral("未结清"), QStringLiteral("送货上门")});
        bill.run();
        bill.reset();
    }
    c.commit();
}

}  // namespace

class TestExportMemory : public QObject {
    Q_OBJECT

private slots:
    void export_all_stays_under_the_cap()
    {
        const QString folder = vnk_test::make_data_folder();
        QString db_file;
        {
            SQLiteManager db(folder);
            db_file = db.db_file;
        }
        fill_store(db_file);
        const QString target = folder + QStringLiteral("/all.xlsx");

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(CHILD_FLAG), folder, target});
        QVERIFY(child.waitForFinished(600000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The only child this program ever waits for is the export.
        rusage usage{};
        QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
        const double peak_mib = usage.ru_maxrss / 1024.0;
        qInfo("export of %d bills: peak %.1f MiB", BILLS, peak_mib);
        QVERIFY2(peak_mib < CAP_MIB, qPrintable(QStringLiteral("peak %1 MiB").arg(peak_mib)));

        // Every row is there: the rows of the bill, line and receivable sheets, counted in the
        // sheet parts by an independent reader of the package.
        QString counts;
        QVERIFY(vnk_test::run_program(QStringLiteral("/usr/bin/python3"),
                                      {QStringLiteral("-c"),
                                       QStringLiteral("import re, sys, zipfile\n"
                                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                                      "print(' '.join(str(len(re.findall(rb'<row ', z.read('xl/worksheets/sheet%d.xml' % i))))"
                                                      " for i in (4, 5, 9)))"),
                                       target},
                                      120000, &counts));
        QCOMPARE(counts.trimmed(), QStringLiteral("%1 %2 %3").arg(BILLS + 1).arg(BILLS * LINES_PER_BILL + 1).arg(BILLS / 3 + 1));
    }
};

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], CHILD_FLAG) == 0) {
        QCoreApplication app(argc, argv);
        return run_export(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    vnk_test::prepare_environment();
    QGuiApplication app(argc, argv);
    TestExportMemory tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}

#include "tst_export_memory.moc"
