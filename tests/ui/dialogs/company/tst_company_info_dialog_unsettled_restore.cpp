// The real company dialog over a data folder whose restore could not be settled, in every state
// a restore can be left in: saving a company (a save that takes its snapshot first) is refused
// with the reason and what to do, the form keeps what was typed, and the store does not change;
// once the restore is settled the same company is taken.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "database/store/sqlite_manager.h"
#include "services/backup/backup_service.h"
#include "settings/config_manager.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support/test_env.h"
#include "support/unsettled_restore.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/company/company_info_dialog.h"

using namespace vnk_test;

class TestCompanyInfoDialogUnsettledRestore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { use_built_resources(); }

    void a_company_waits_for_the_restore_data()
    {
        QTest::addColumn<QString>("state");
        for (const QString& state : UnsettledRestore::states())
            QTest::newRow(qPrintable(state)) << state;
    }
    void a_company_waits_for_the_restore()
    {
        ExpectedWarnings logged;   // the restore that fails, and the write refused meanwhile
        QFETCH(QString, state);
        UnsettledRestore restore(fresh_data_folder(), make_temp_dir("backups"));
        // As at a start: the snapshot before a save is taken on a worker (with the save's write,
        // behind the save's box).
        const InstalledBackupService installed(restore.folder);
        restore.leave(state);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!retry_interrupted_restore(restore.folder));   // a try that does not wait for the reader
        ScriptedPrompt p;
        ConfigManager config(restore.folder);
        CompanyInfoDialog dialog(config);
        dialog.show();
        const QByteArray tables = table_dump(restore.live_db());
        const QString name = QStringLiteral("恢复期间来的公司");
        type_text(dialog.company_name, name);
        StatementLog statements;
        QTest::mouseClick(dialog.save_button, Qt::LeftButton);
        const auto told = [&] { return p.asked().isEmpty() ? QString() : p.asked().last().text; };
        QVERIFY2(told().contains("上次的恢复备份还没有处理完，现在不能保存修改，这次的修改没有保存。"), qPrintable(told()));
        // Neither the snapshot nor the write asked anything of the store on the window's thread.
        QVERIFY2(statements.gui_thread_statements().isEmpty(), qPrintable(statements.gui_thread_statements().join('\n')));
        QCOMPARE(dialog.company_name->text(), name);
        QCOMPARE(table_dump(restore.live_db()), tables);

        // Settled: the same company now goes in.
        restore.lift();
        QVERIFY(retry_interrupted_restore(restore.folder));
        restore.verify_whole(restore.folder, UnsettledRestore::restored_by(state));
        QTest::mouseClick(dialog.save_button, Qt::LeftButton);
        // The first own company beside the untouched sample: it becomes the default, and says so.
        QVERIFY2(p.asked().last().text.startsWith("公司信息保存成功！"), qPrintable(p.asked().last().text));
        QCOMPARE(query_value(restore.live_db(), "SELECT COUNT(*) FROM companies WHERE name = ?", {name}).toInt(), 1);
    }
};

VNK_WIDGET_TEST_MAIN(TestCompanyInfoDialogUnsettledRestore)
#include "tst_company_info_dialog_unsettled_restore.moc"
