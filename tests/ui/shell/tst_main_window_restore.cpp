// The real main window and the program's own restore: a restore through the backup settings goes
// through with any page in view (the pages and the store let go of the connections they keep,
// and take them again after), and while a restore waits to be settled every page reads its data
// as usual (only writes are refused).
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include "database/store/sqlite_manager.h"
#include "services/backup/backup_service.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support/unsettled_restore.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "recording_services.h"
#include "window_settle.h"
#include "support_ui/page_probes.h"
#include "ui/dialogs/backup/restore_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/shell/main_window.h"

using namespace vnk_test;

namespace {

// What the window tells of a failure: texts on screen, in the status bar, in toasts and boxes.
QStringList failures_told(MainWindow& w, const ScriptedPrompt& p)
{
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisible() && l->text().contains(QStringLiteral("失败")))
            out << l->text();
    if (w.statusBar()->currentMessage().contains(QStringLiteral("失败")))
        out << w.statusBar()->currentMessage();
    for (const QString& t : toast_texts())
        if (t.contains(QStringLiteral("失败")))
            out << t;
    for (const auto& a : p.asked())
        if (a.title.contains(QStringLiteral("失败")) || a.text.contains(QStringLiteral("失败")))
            out << a.title + ": " + a.text;
    return out;
}

QStringList titles(const ScriptedPrompt& p)
{
    QStringList out;
    for (const auto& a : p.asked())
        out << a.title;
    return out;
}

}  // namespace

class TestMainWindowRestore : public QObject {
    Q_OBJECT

    QString folder_;
    QString backups_;
    QString snap_;
    QStringList calls_;
    int variant_ = 1;

private slots:
    void initTestCase()
    {
        use_built_resources();
        folder_ = fresh_data_folder();
        backups_ = make_temp_dir("backups");
        fill_store(folder_, backups_, 0);
        snap_ = *BackupService().create_snapshot(backups_);
        wait_for_snapshot_checks();
        install_recording_services(calls_);
    }
    void cleanup() { wait_for_snapshot_checks(); }

    // The restore dialog of the backup settings, over the window with the page in view, as the
    // user goes: the snapshot chosen, "恢复" pressed, confirmed, the snapshot of the current data
    // taken first. It ends in "恢复完成", the data are the snapshot's, and the page reads again.
    void restore_with_each_page_in_view_data()
    {
        QTest::addColumn<QString>("key");
        for (const QString& key : PAGE_ORDER)
            QTest::newRow(qPrintable(key)) << key;
    }
    void restore_with_each_page_in_view()
    {
        QFETCH(QString, key);
        fill_store(folder_, backups_, ++variant_);
        const QString db = folder_ + "/data/vnk.db";
        // The index rows of the documents the restore leaves in place stay (the page indexes them).
        const QByteArray snapshot_tables = table_dump(snap_ + "/vnk.db", {"documents"});
        QVERIFY(table_dump(db, {"documents"}) != snapshot_tables);
        MainWindow w;
        w.resize(1366, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.goto_page(key));
        settle(w);
        ScriptedPrompt p;
        p.answer(true);   // "确认恢复"
        restore_through_dialog(backups_, snap_, true);
        const auto indexed_paths = [&db] {
            QStringList out;
            for (const QVariantMap& row : query_rows(db, "SELECT path FROM documents"))
                out << row.value("path").toString();
            return out;
        };
        const QStringList indexed = indexed_paths();
        w._on_settings_action(QStringLiteral("backup"));
        QVERIFY2(titles(p).endsWith(QStringLiteral("恢复完成")), qPrintable(titles(p).join(" / ") + "\n" +
                                                                           (p.asked().isEmpty() ? QString() : p.asked().last().text)));
        QCOMPARE(table_dump(db, {"documents"}), snapshot_tables);
        for (const QString& path : indexed)
            QVERIFY2(indexed_paths().contains(path), qPrintable(path));
        // The page, entered again, reads the restored data.
        w.goto_page(key == PageKey::DASHBOARD ? PageKey::SETTINGS : PageKey::DASHBOARD);
        w.goto_page(key);
        settle(w);
        QVERIFY2(failures_told(w, p).isEmpty(), qPrintable(failures_told(w, p).join("\n")));
    }

    // A restore that waits to be settled (another program holds the database): the store refuses
    // writes, and every page reads and shows its data all the same.
    void every_page_reads_while_a_restore_waits()
    {
        ExpectedWarnings logged;   // the restore that could not be settled
        UnsettledRestore restore(folder_, make_temp_dir("waiting"));
        restore.leave(QStringLiteral("commit"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(restore_unsettled(folder_));
        ScriptedPrompt p;
        MainWindow w;
        w.resize(1366, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const QString& key : PAGE_ORDER) {
            QVERIFY(w.goto_page(key));
            settle(w);
            QVERIFY2(failures_told(w, p).isEmpty(), qPrintable(key + ": " + failures_told(w, p).join("\n")));
        }
        // How the two pages of figures look meanwhile, on a small screen and a large one.
        for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)})
            for (const QString& key : {QString(PageKey::RECEIVABLE), QString(PageKey::SUMMARY)}) {
                w.resize(size);
                w.goto_page(key);
                settle(w);
                QVERIFY(save_gallery(&w, QStringLiteral("restore-waiting-%1-%2").arg(key).arg(size.width())));
            }
        // The unpaid bills are there.
        ReceivableTab* receivables = w.receivable_page();
        QVERIFY(vnk_test::probe(receivables).model->rowCount() > 0);
        QVERIFY(restore_unsettled(folder_));
    }
};

VNK_WIDGET_TEST_MAIN(TestMainWindowRestore)
#include "tst_main_window_restore.moc"
