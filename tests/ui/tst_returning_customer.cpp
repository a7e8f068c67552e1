// A customer deleted and added again under the same name is one customer to the shop: every page
// that counts a customer's bills counts both the old and the new ones, and no statement leaves
// out a debt the program knows. Driven over the real customer and receivables pages, the sales
// statistics window, the delete question and the statement PDF read back with pdftotext.
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/pdf_readback.h"
#include "support/scripted_prompt.h"
#include "support/trade_fixture.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/dialogs/parties/customer_sales_dialog.h"
#include "ui/lists/table_model.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/receivables/statement_dialog.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/metric_card.h"
#include "ui/widgets/look/toast.h"

using receivable_stats::GroupRow;
using receivable_stats::ReceivableRow;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }

class OpenedFiles : public QObject {
    Q_OBJECT
public:
    QStringList paths;
public slots:
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

int row_named(const CustomerTab& page, const QString& name)
{
    for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i)
        if (vnk_test::probe(page).model->item_at(i).as<Customer>()->name == name)
            return i;
    return -1;
}

bool load(ReceivableTab& page)
{
    QSignalSpy loaded(&page, &ReceivableTab::data_loaded);
    page.refresh(true);
    return loaded.wait(15000);
}

// The receivables page shown and read.
bool show_receivables(ReceivableTab& page)
{
    page.resize(1280, 760);
    page.show();
    return QTest::qWaitForWindowExposed(&page) && load(page);
}

// The customer groups shown, as "name total"; `row` gets the row of the group named `name`.
QStringList groups_of(const ReceivableTab& page, const QString& name, int& row)
{
    QStringList groups;
    row = -1;
    for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i)
        if (const GroupRow* g = vnk_test::probe(page).model->item_at(i).as<GroupRow>()) {
            groups << g->name + QLatin1Char(' ') + QString::number(g->total, 'f', 2);
            if (g->name == name)
                row = i;
        }
    return groups;
}

// Drills down into the group of `row` with a double-click; the amounts owed of the bills shown.
QStringList drill_down(const ReceivableTab& page, int row)
{
    const QPoint cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(row, 1)).center();
    QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
    QStringList drilled;
    for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i)
        drilled << QString::number(vnk_test::probe(page).model->item_at(i).as<ReceivableRow>()->unpaid, 'f', 2);
    return drilled;
}

// Renames the customer of `row` through its form, opened with a double-click.
void rename(CustomerTab& page, int row, const QString& name)
{
    vnk_test::on_dialog<CustomerDialog>([name](CustomerDialog* d) {
        d->name_input->setText(name);
        QTest::mouseClick(d->save_button, Qt::LeftButton);
    });
    const QPoint cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(row, 2)).center();
    QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
}

// The figures of the sales statistics window of the customer of `row`.
QStringList sales_figures(CustomerTab& page, int row)
{
    for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i)
        vnk_test::probe(page).model->set_checked(i, i == row);
    QStringList figures;
    vnk_test::on_dialog<CustomerSalesDialog>([&figures](CustomerSalesDialog* d) {
        QTRY_VERIFY(!d->loading());
        for (const QLabel* l : d->metric_values)
            figures << l->text();
        d->accept();
    });
    QTest::mouseClick(vnk_test::probe(page).sales_button, Qt::LeftButton);
    return figures;
}

}  // namespace

class TestReturningCustomer : public QObject {
    Q_OBJECT
    OpenedFiles opened;

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        // The shop's own company heads the statement (under the sample one it would be asked about).
        vnk_test::own_seller_company();
        qApp->setStyleSheet(get_global_qss("light", 10));
        set_clock_for_tests(QDateTime(QDate(2026, 12, 5), QTime(10, 0)));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        set_clock_for_tests({});
    }

    // 回头客 owes 1,000.00, is deleted, is added again and then owes 500.00 more; 别家 owes 300.00
    // and a walk-in 20.00. Every reading of 回头客 says 2 bills and 1,500.00.
    void deleted_and_added_again()
    {
        ScriptedPrompt prompt;
        vnk_test::run_sql(store().db_file, "DELETE FROM bill_items; DELETE FROM bills; DELETE FROM customers;");
        vnk_test::add_customer(store(), s("回头客"));
        vnk_test::add_customer(store(), s("别家"));
        vnk_test::save_bill(store(), "2026-11-02", s("回头客"), {vnk_test::line(s("货"), {}, 1000, 1)});
        vnk_test::save_bill(store(), "2026-11-03", s("别家"), {vnk_test::line(s("货"), {}, 300, 1)});
        vnk_test::save_bill(store(), "2026-11-04", QString(), {vnk_test::line(s("货"), {}, 20, 1)});

        CustomerTab customers;
        customers.resize(1200, 700);
        customers.show();
        QVERIFY(QTest::qWaitForWindowExposed(&customers));
        QTRY_COMPARE(vnk_test::probe(customers).model->rowCount(), 2);
        vnk_test::probe(customers).model->set_checked(row_named(customers, s("回头客")), true);
        prompt.answer(true);
        QTest::mouseClick(vnk_test::probe(customers).delete_button, Qt::LeftButton);
        QVERIFY2(prompt.asked().last().text.contains(s("这个客户还有 1 张未结清的单据，共欠 ¥1,000.00。")),
                 qPrintable(prompt.asked().last().text));
        QCOMPARE(vnk_test::probe(customers).model->rowCount(), 1);

        vnk_test::add_customer(store(), s("回头客"));
        vnk_test::save_bill(store(), "2026-12-01", s("回头客"), {vnk_test::line(s("货"), {}, 500, 1)});
        customers.load_customers();
        QTRY_COMPARE(vnk_test::probe(customers).model->rowCount(), 2);
        const int row = row_named(customers, s("回头客"));

        // The sales statistics of the customer added again.
        QCOMPARE(sales_figures(customers, row), (QStringList{s("¥1,500.00"), s("2 单"), s("¥0.00"), s("¥1,500.00")}));

        // The delete question (answered no).
        prompt.answer(false);
        QTest::mouseClick(vnk_test::probe(customers).delete_button, Qt::LeftButton);
        QVERIFY2(prompt.asked().last().text.contains(s("这个客户还有 2 张未结清的单据，共欠 ¥1,500.00。")),
                 qPrintable(prompt.asked().last().text));

        // The receivables: one 回头客 among three debtors, its drill-down lands on both bills.
        ReceivableTab receivables;
        QVERIFY(show_receivables(receivables));
        QCOMPARE(vnk_test::probe(receivables).card_customers->value_label->text(), s("3 家"));
        int returning = -1;
        QCOMPARE(groups_of(receivables, s("回头客"), returning),
                 (QStringList{s("回头客 1500.00"), s("别家 300.00"), s("散客 20.00")}));
        QCOMPARE(drill_down(receivables, returning), (QStringList{"1000.00", "500.00"}));

        // The statement: one 回头客 to choose, both bills, and the PDF's total.
        QStringList names;
        QString preview;
        vnk_test::on_dialog<StatementDialog>([&](StatementDialog* d) {
            for (int i = 0; i < vnk_test::probe(d).customer_combo->count(); ++i)
                names << vnk_test::probe(d).customer_combo->itemText(i);
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findText(s("回头客")));
            preview = vnk_test::probe(d).preview_label->text();
            QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
        });
        QTest::mouseClick(vnk_test::probe(receivables).statement_button, Qt::LeftButton);
        QCOMPARE(names, (QStringList{s("别家"), s("回头客"), s("散客")}));
        QVERIFY2(preview.startsWith(s("共 2 笔未结清，合计 ¥1,500.00")), qPrintable(preview));
        QCOMPARE(opened.paths.size(), 1);
        const QString text = vnk_test::without_space(vnk_test::pdf_text(opened.paths.first()));
        QVERIFY2(text.contains(s("未付合计（2笔）￥1,500.00")), qPrintable(text));

        for (Toast* t : Toast::live())
            delete t;
        QCOMPARE(prompt.unexpected, 0);
    }

    // A customer renamed keeps every bill it had: those stored with it, those it took by name
    // (saved before it was added, or stored with a customer deleted since under that name), and
    // those the name of another customer renamed to its name would take.
    void renamed_keeps_its_bills()
    {
        ScriptedPrompt prompt;
        vnk_test::run_sql(store().db_file, "DELETE FROM bill_items; DELETE FROM bills; DELETE FROM customers;");
        vnk_test::save_bill(store(), "2026-11-01", s("张三"), {vnk_test::line(s("货"), {}, 100, 1)});
        vnk_test::add_customer(store(), s("张三"));
        vnk_test::save_bill(store(), "2026-11-02", s("张三"), {vnk_test::line(s("货"), {}, 50, 1)});
        const qint64 gone = vnk_test::add_customer(store(), s("李四"));
        vnk_test::save_bill(store(), "2026-11-03", s("李四"), {vnk_test::line(s("货"), {}, 30, 1)});
        store().delete_customers({gone});
        vnk_test::add_customer(store(), s("李四"));
        vnk_test::save_bill(store(), "2026-11-04", s("李四"), {vnk_test::line(s("货"), {}, 20, 1)});
        vnk_test::add_customer(store(), s("王五"));
        vnk_test::save_bill(store(), "2026-11-05", s("王五"), {vnk_test::line(s("货"), {}, 7, 1)});

        CustomerTab customers;
        customers.resize(1200, 700);
        customers.show();
        QVERIFY(QTest::qWaitForWindowExposed(&customers));
        QTRY_COMPARE(vnk_test::probe(customers).model->rowCount(), 3);
        rename(customers, row_named(customers, s("张三")), s("张三五金"));
        QTRY_VERIFY(row_named(customers, s("张三五金")) >= 0);
        rename(customers, row_named(customers, s("李四")), s("李四建材"));
        QTRY_VERIFY(row_named(customers, s("李四建材")) >= 0);
        rename(customers, row_named(customers, s("王五")), s("张三"));   // the old name, now another's
        QTRY_VERIFY(row_named(customers, s("张三")) >= 0);

        QCOMPARE(sales_figures(customers, row_named(customers, s("张三五金"))),
                 (QStringList{s("¥150.00"), s("2 单"), s("¥0.00"), s("¥150.00")}));
        QCOMPARE(sales_figures(customers, row_named(customers, s("李四建材"))),
                 (QStringList{s("¥50.00"), s("2 单"), s("¥0.00"), s("¥50.00")}));
        QCOMPARE(sales_figures(customers, row_named(customers, s("张三"))),
                 (QStringList{s("¥7.00"), s("1 单"), s("¥0.00"), s("¥7.00")}));

        ReceivableTab receivables;
        QVERIFY(show_receivables(receivables));
        QCOMPARE(vnk_test::probe(receivables).card_customers->value_label->text(), s("3 家"));
        int row = -1;
        QCOMPARE(groups_of(receivables, s("张三五金"), row),
                 (QStringList{s("张三五金 150.00"), s("李四建材 50.00"), s("张三 7.00")}));
        QCOMPARE(drill_down(receivables, row), (QStringList{"100.00", "50.00"}));

        QStringList ranked;
        for (const QVariant& r : store().profit_ranking("2026-11-01", "2026-11-30", "customer")["rows"].toList())
            ranked << r.toMap()["label"].toString() + QLatin1Char(' ') + QString::number(r.toMap()["amount"].toDouble(), 'f', 2);
        QCOMPARE(ranked, (QStringList{s("张三五金 150.00"), s("李四建材 50.00"), s("张三 7.00")}));

        for (Toast* t : Toast::live())
            delete t;
        QCOMPARE(prompt.unexpected, 0);
    }

    // Debts of no stored customer are known by the name printed on them as the page shows it:
    // end blanks of an older bill count for nothing, and a bill typed "散客" is a walk-in like a
    // bill without a name. The receivables groups, their count, the drill-down and the statement
    // see the same debtors.
    void debtors_known_by_printed_name()
    {
        ScriptedPrompt prompt;
        vnk_test::run_sql(store().db_file, "DELETE FROM bill_items; DELETE FROM bills; DELETE FROM customers;");
        vnk_test::add_customer(store(), s("回头客"));
        vnk_test::save_bill(store(), "2026-11-01", s("回头客"), {vnk_test::line(s("货"), {}, 100, 1)});
        vnk_test::save_bill(store(), "2026-11-02", QString(), {vnk_test::line(s("货"), {}, 20, 1)});
        vnk_test::save_bill(store(), "2026-11-03", s("散客"), {vnk_test::line(s("货"), {}, 30, 1)});
        vnk_test::save_bill(store(), "2026-11-04", s("路过客户"), {vnk_test::line(s("货"), {}, 40, 1)});
        const qint64 older = vnk_test::save_bill(store(), "2026-11-05", s("路过客户"), {vnk_test::line(s("货"), {}, 50, 1)});
        // As an older version or another program left it: the name with blanks at its ends.
        vnk_test::run_sql(store().db_file, QString::fromUtf8("UPDATE bills SET customer_name = ' 路过客户　' WHERE id = %1")
                                               .arg(older));

        ReceivableTab receivables;
        QVERIFY(show_receivables(receivables));
        QCOMPARE(vnk_test::probe(receivables).card_customers->value_label->text(), s("3 家"));
        int passer_by = -1;
        QCOMPARE(groups_of(receivables, s("路过客户"), passer_by),
                 (QStringList{s("回头客 100.00"), s("路过客户 90.00"), s("散客 50.00")}));
        QCOMPARE(drill_down(receivables, passer_by), (QStringList{"40.00", "50.00"}));

        // The statement opened on the drill-down chooses that debtor, with both bills; the
        // walk-ins are one debtor there too.
        QStringList names;
        QString passer_by_preview;
        QString walk_in_preview;
        vnk_test::on_dialog<StatementDialog>([&](StatementDialog* d) {
            for (int i = 0; i < vnk_test::probe(d).customer_combo->count(); ++i)
                names << vnk_test::probe(d).customer_combo->itemText(i);
            passer_by_preview = vnk_test::probe(d).customer_combo->currentText() + QLatin1Char(' ')
                                + vnk_test::probe(d).preview_label->text();
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findText(s("散客")));
            walk_in_preview = vnk_test::probe(d).preview_label->text();
            d->reject();
        });
        QTest::mouseClick(vnk_test::probe(receivables).statement_button, Qt::LeftButton);
        QCOMPARE(names, (QStringList{s("回头客"), s("散客"), s("路过客户")}));
        QVERIFY2(passer_by_preview.startsWith(s("路过客户 共 2 笔未结清，合计 ¥90.00")), qPrintable(passer_by_preview));
        QVERIFY2(walk_in_preview.startsWith(s("共 2 笔未结清，合计 ¥50.00")), qPrintable(walk_in_preview));

        for (Toast* t : Toast::live())
            delete t;
        QCOMPARE(prompt.unexpected, 0);
    }
};

VNK_WIDGET_TEST_MAIN(TestReturningCustomer)
#include "tst_returning_customer.moc"
