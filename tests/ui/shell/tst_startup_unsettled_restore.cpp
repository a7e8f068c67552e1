// The program started on a data folder whose restore could not be settled (another program
// holds the database file): the start-up boxes agree with the warning that comes first, a customer
// added through the real customer page is refused with the reason while the form keeps what was
// typed, and once the restore is settled by itself work goes on and the set-up questions come.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <atomic>

#include "recording_services.h"
#include "services/backup/backup_service.h"
#include "settings/app_settings.h"
#include "settings/config_manager.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/shell/main_window.h"

using namespace vnk_test;

class TestStartupUnsettledRestore : public QObject {
    Q_OBJECT

    QString data_;
    QStringList calls_;

    qint64 stored_customers(const QString& name)
    {
        return query_value(data_ + "/data/vnk.db", "SELECT COUNT(*) FROM customers WHERE name = ?", {name}).toLongLong();
    }

private slots:
    void initTestCase() { use_built_resources(); }

    void start_while_a_restore_waits()
    {
        ExpectedWarnings logged;   // the restore that fails, and the writes refused meanwhile
        // A shop whose settings never had the backup question answered, a snapshot of it, a day
        // of work, and a restore that stopped after its commit began: its database is still the
        // one from before, and another program holds the file so that it cannot be replaced.
        data_ = fresh_data_folder();
        const QString backups = make_temp_dir("backups");
        fill_store(data_, backups, 0);
        const QString snap = *BackupService().create_snapshot(backups);
        wait_for_snapshot_checks();
        fill_store(data_, backups, 1);
        write_file(data_ + "/config/settings.ini", "[General]\noutput_dir = output\n");
        const QString db = data_ + "/data/vnk.db";
        std::atomic<bool> held{true};
        std::atomic<int> journals{0};
        FaultGuard fault([&](FileOp op, const QString& path) {
            if (op == FileOp::Rename && path == db && held)
                return EBUSY;
            if (op == FileOp::Write && path.endsWith("restore_pending.json.tmp") && ++journals == 3)
                return ENOSPC;   // the restore cannot even record its way back
            return 0;
        });
        SnapshotItem item;
        item.path = snap;
        QVERIFY_THROWS_EXCEPTION(UserError, BackupService().restore(item, {false, std::nullopt}));
        QVERIFY(restore_unsettled());

        // The start: the warning first, then the window and its start-up dialogs.
        install_recording_services(calls_);
        shell_services().needs_onboarding = [] { return true; };
        shell_services().onboarding_dialog = [this](QWidget*) {
            calls_ << "guide";
            return QString();
        };
        ScriptedPrompt p;
        install_backup_service();
        QTRY_COMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked()[0].title, QStringLiteral("恢复没有完成"));
        QVERIFY2(p.asked()[0].text.contains("不能保存任何修改"), qPrintable(p.asked()[0].text));
        MainWindow w;
        w.run_startup_dialogs();
        QCOMPARE(p.asked().size(), 1);     // no "数据自动备份已开启" while backups are paused
        QCOMPARE(calls_, QStringList());   // no company set-up, no guide inviting the first entries
        QVERIFY(native_settings()->value("first_run", true).toBool());
        QVERIFY(!ConfigManager().get_backup_settings().prompted);

        // A customer typed into the real page's form: refused with the reason, nothing stored,
        // and the form stays open with what was typed.
        CustomerTab* page = w.customer_page();
        const QString name = QStringLiteral("恢复期间来的客户");
        bool stayed_open = false;
        on_dialog<CustomerDialog>([&](CustomerDialog* d) {
            d->name_input->setText(name);
            d->phone_input->setText("13912345678");
            QTest::mouseClick(d->save_button, Qt::LeftButton);
            stayed_open = d->isVisible() && d->name_input->text() == name && d->phone_input->text() == "13912345678";
            d->reject();
        });
        QTest::mouseClick(button_with_text(page, QStringLiteral("添加客户")), Qt::LeftButton);
        QVERIFY(stayed_open);
        QCOMPARE(p.asked().size(), 2);
        QVERIFY2(p.asked()[1].text.startsWith("保存客户信息时发生错误：上次的恢复备份还没有处理完，现在不能保存修改，这次的修改没有保存。"),
                 qPrintable(p.asked()[1].text));
        QCOMPARE(stored_customers(name), 0);
        for (const RowObject& row : vnk_test::probe(page).items)
            QVERIFY(row.as<Customer>()->name != name);

        // The other program lets go: the running program settles the restore by itself and says
        // so; what the window read meanwhile changed nothing that would have to be kept aside.
        held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!restore_unsettled(), 10000);
        QTRY_COMPARE(p.asked().size(), 3);
        QCOMPARE(p.asked()[2].title, QStringLiteral("恢复已处理完"));
        QVERIFY(p.asked()[2].text.contains("修改也可以保存了"));
        QVERIFY(!p.asked()[2].text.contains("另存"));

        // The same customer now goes in, and the next start asks what waited.
        on_dialog<CustomerDialog>([&](CustomerDialog* d) {
            d->name_input->setText(name);
            QTest::mouseClick(d->save_button, Qt::LeftButton);
        });
        QTest::mouseClick(button_with_text(page, QStringLiteral("添加客户")), Qt::LeftButton);
        QCOMPARE(stored_customers(name), 1);
        p.answer(0);   // the backup location: use the one offered
        w.check_first_run();
        QCOMPARE(calls_, QStringList({"company", "guide"}));
        QCOMPARE(p.asked().size(), 4);
        QVERIFY(p.asked()[3].text.startsWith("数据自动备份已开启"));
        set_recovery_notice({});
    }
};

VNK_WIDGET_TEST_MAIN(TestStartupUnsettledRestore)
#include "tst_startup_unsettled_restore.moc"
