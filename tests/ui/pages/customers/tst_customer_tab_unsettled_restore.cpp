// The real customer page over a data folder whose restore could not be settled, in every state a
// restore can be left in: a customer typed into the page's form is refused with the reason, the
// form stays open with what was typed, and neither the store nor the list changes; once the
// restore is settled the same customer is taken and stays.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "database/store/sqlite_manager.h"
#include "services/backup/backup_service.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support/unsettled_restore.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/pages/customers/customer_tab.h"

using namespace vnk_test;

namespace {

QStringList listed_names(const CustomerTab& page)
{
    QStringList names;
    for (const RowObject& row : vnk_test::probe(page).items)
        names << row.as<Customer>()->name;
    return names;
}

}  // namespace

class TestCustomerTabUnsettledRestore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { use_built_resources(); }

    void a_new_customer_waits_for_the_restore_data()
    {
        QTest::addColumn<QString>("state");
        for (const QString& state : UnsettledRestore::states())
            QTest::newRow(qPrintable(state)) << state;
    }
    void a_new_customer_waits_for_the_restore()
    {
        ExpectedWarnings logged;   // the restore that fails, and the write refused meanwhile
        QFETCH(QString, state);
        UnsettledRestore restore(fresh_data_folder(), make_temp_dir("backups"));
        restore.leave(state);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!retry_interrupted_restore(restore.folder));   // a try that does not wait for the reader
        QCOMPARE(restore.notices.size(), 1);
        QVERIFY2(restore.notices[0].second.contains("不能保存任何修改"), qPrintable(restore.notices[0].second));

        SQLiteManager store(restore.folder);
        ScriptedPrompt p;
        CustomerTab page;
        vnk_test::probe(page).excel_manager = &store;
        page.load_customers();
        const QStringList listed = listed_names(page);
        QVERIFY(!listed.isEmpty());
        const QByteArray tables = table_dump(restore.live_db());
        const QString name = QStringLiteral("恢复期间来的客户");
        const auto type_and_save = [&](bool* stayed_open) {
            on_dialog<CustomerDialog>([&, stayed_open](CustomerDialog* d) {
                d->name_input->setText(name);
                d->phone_input->setText("13912345678");
                QTest::mouseClick(d->save_button, Qt::LeftButton);
                if (!stayed_open)
                    return;
                *stayed_open = d->isVisible() && d->name_input->text() == name && d->phone_input->text() == "13912345678";
                d->reject();
            });
            QTest::mouseClick(button_with_text(&page, QStringLiteral("添加客户")), Qt::LeftButton);
        };

        bool stayed_open = false;
        type_and_save(&stayed_open);
        QVERIFY(stayed_open);
        QCOMPARE(p.asked().size(), 1);
        QVERIFY2(p.asked()[0].text.startsWith("保存客户信息时发生错误：上次的恢复备份还没有处理完，现在不能保存修改，这次的修改没有保存。"),
                 qPrintable(p.asked()[0].text));
        QCOMPARE(table_dump(restore.live_db()), tables);
        // The page reads the store again on a worker after the failed write: it shows what it
        // showed, and its reader is gone before the restore is tried again.
        QTRY_VERIFY(!page.reading());
        QCOMPARE(listed_names(page), listed);

        // Settled: the data are wholly one version, and the same customer now goes in.
        restore.lift();
        QVERIFY(retry_interrupted_restore(restore.folder));
        restore.verify_whole(restore.folder, UnsettledRestore::restored_by(state));
        page.load_customers();
        type_and_save(nullptr);
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(query_value(restore.live_db(), "SELECT COUNT(*) FROM customers WHERE name = ?", {name}).toInt(), 1);
        QVERIFY(listed_names(page).contains(name));
    }
};

VNK_WIDGET_TEST_MAIN(TestCustomerTabUnsettledRestore)
#include "tst_customer_tab_unsettled_restore.moc"
