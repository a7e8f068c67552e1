// The restore dialog over real snapshots: the list, the tips, the confirmation, the snapshot of
// the current data taken first, failures that leave the data as they were, and the summary.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTableWidget>
#include <QThread>
#include <QtTest>
#include <atomic>

#include "base/clock.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/data_guard.h"
#include "settings/config_manager.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/backup/restore_dialog.h"

using namespace vnk_test;

namespace {

// Compared whole with the tip label, so a wording change in the dialog has to be made here as
// well. The same text is expected for a missing folder, an empty one and a path that turns out to
// be a file.
const QString NO_SNAPSHOT_TIP = QStringLiteral("还没有任何备份点。可以先在「备份和恢复」里点「立即备份」生成一个。");
// Expected when the manifest's link_mode is "mixed" as well as "link"; a snapshot without a
// manifest gets the tip with its folder instead.
const QString LINK_TIP = QStringLiteral("该备份里的大文件是硬链接，与当前文件共用一份数据，不额外占用磁盘空间。");

// Boxes are recorded in the order they were asked, so comparing this list checks both which boxes
// came and their sequence. The progress box counts as one of them.
QStringList titles(const ScriptedPrompt& p)
{
    QStringList out;
    for (const auto& a : p.asked())
        out << a.title;
    return out;
}

// Gives null when the window is not exposed in time. QVERIFY returns without a value and so cannot
// be used in here; the callers do QVERIFY(d) instead. Exposure matters because tests click at
// positions taken from the laid-out table.
std::unique_ptr<RestoreDialog> open_dialog(const QString& dir, std::function<void()> on_restored = {})
{
    auto d = std::make_unique<RestoreDialog>(std::make_shared<BackupService>(), dir, nullptr, std::move(on_restored));
    d->show();
    if (!QTest::qWaitForWindowExposed(d.get()))
        return nullptr;
    return d;
}

// A snapshot folder written by hand: `manifest` (JSON text) or none, and a file of `bytes`.
void hand_snapshot(const QString& dir, const QString& name, const QByteArray& manifest, int bytes)
{
    // An empty manifest leaves the file out altogether instead of writing an empty one.
    if (!manifest.isEmpty())
        write_file(dir + "/" + name + "/manifest.json", manifest);
    // The size on disk is set apart from the size the manifest claims: 1536 bytes without a
    // manifest must show as 1.5 KB, while 10 bytes under a manifest saying 2048 must show as 2.0
    // KB.
    write_file(dir + "/" + name + "/data.bin", QByteArray(bytes, 'x'));
}

}  // namespace

// Each test starts with a fresh data folder, an empty backup folder and the clock stopped at
// 2026-03-01 09:30:00, so names such as 20260301_093000 can be written out as expected values.
// Boxes are answered by a ScriptedPrompt living in the test, whose answers are queued before the
// click that brings the question.
class TestRestoreDialog : public QObject {
    Q_OBJECT

    QString folder_;
    // The folder given to the dialog. The snapshot of an upgrade goes to folder_/backups instead,
    // which is a different place.
    QString backups_;

    // A snapshot of the shop at state 0, the shop then changed to state 1.
    QString snapshot_then_change()
    {
        // The state number ends up in the customers' names: after state 0 three names end in -0.
        // Tests count rows by LIKE '%-0' to tell which state the database holds.
        fill_store(folder_, backups_, 0);
        const std::optional<QString> snap = BackupService().create_snapshot(backups_);
        // Checks of the new snapshot must be over before the store is filled again, so that the
        // two do not overlap.
        wait_for_snapshot_checks();
        fill_store(folder_, backups_, 1);
        // An empty string stands for a snapshot that was not made; callers check isEmpty() before
        // using the path.
        return snap.value_or(QString());
    }

private slots:
    // Qt Test runs this before each data row too, so no row of restore() sees the snapshots left
    // by the row before.
    void init()
    {
        folder_ = fresh_data_folder();
        backups_ = make_temp_dir("backups");
        // Time does not pass until the clock is set again. Snapshots taken without moving it share
        // one stamp, and a test that wants a later stamp has to set the clock itself.
        set_clock_for_tests(QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0)));
    }
    void cleanup()
    {
        // A failed check returns from the test at once, possibly with the hook of restore() still
        // set and holding references to that function's locals. It has to go before the wait below
        // lets file work continue.
        set_file_fault_hook({});
        wait_for_snapshot_checks();
        set_clock_for_tests(QDateTime());
    }

    void layout()
    {
        auto d = open_dialog(backups_);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("恢复备份"));
        QCOMPARE(d->minimumSize(), QSize(760, 460));
        QCOMPARE(d->table->columnCount(), 3);
        QCOMPARE(d->table->horizontalHeaderItem(0)->text(), QStringLiteral("备份时间"));
        QCOMPARE(d->table->horizontalHeaderItem(1)->text(), QStringLiteral("内容"));
        QCOMPARE(d->table->horizontalHeaderItem(2)->text(), QStringLiteral("大小"));
        QVERIFY(d->safety_check->isChecked());
        QCOMPARE(d->safety_check->text(), QStringLiteral("恢复前先把当前数据备份一份（推荐）"));
        // Minimums are checked and not current sizes, since a roomy layout would otherwise hide a
        // button that is allowed to shrink below 100 x 36.
        for (QPushButton* b : {d->restore_btn, button_with_text(d.get(), "取消")})
            QVERIFY(b->minimumHeight() >= 36 && b->minimumWidth() >= 100);
        // A dynamic property, which a style sheet can match to give the main button its own look.
        QCOMPARE(d->restore_btn->property("type").toString(), QStringLiteral("primary"));
    }

    // The rows, the tip and the restore button for what the folder holds, as listed, then with
    // each row selected in turn.
    void listing_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("rows");   // "time|content|size" per row, newest first
        QTest::addColumn<QStringList>("tips");   // the tip with each row selected (or none)
        QTest::newRow("missing folder") << "missing" << QStringList() << QStringList{NO_SNAPSHOT_TIP};
        QTest::newRow("empty folder") << "empty" << QStringList() << QStringList{NO_SNAPSHOT_TIP};
        // The time is created_at as written where the manifest has it, otherwise the folder name
        // in date form: 20260203_040506 reads 2026-02-03 04:05:06. A database present with null
        // counts shows question marks, a manifest without a db entry shows a dash, and a manifest
        // size of 0 is believed although data.bin holds 10 bytes.
        QTest::newRow("hand-made snapshots")
            << "hand"
            << QStringList{"2026-02-03 04:05:06|—|1.5 KB", "20260202_101010|客户 ? · 商品 ?|2.0 KB",
                           "2026-02-01 08:00:00|—|0 B"}
            << QStringList{"$FOLDER", LINK_TIP, LINK_TIP};
    }
    void listing()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, tips);
        // Nothing creates this path; it has to read as an empty list, just as the empty folder
        // does.
        const QString dir = content == "missing" ? backups_ + "/none" : backups_;
        if (content == "hand") {
            // No manifest: the stamp of the name, measured size, no summary.
            hand_snapshot(dir, "20260203_040506", {}, 1536);
            hand_snapshot(dir, "20260202_101010",
                          R"({"created_at": "20260202_101010", "db": {"present": true, "customers": null, "products": null},
                              "link_mode": "mixed", "size": 2048})",
                          10);
            hand_snapshot(dir, "20260201_080000", R"({"link_mode": "link", "size": 0})", 10);
            // Five entries are written and three may be listed. This one has a snapshot's name,
            // the newest of all, but is a file; the next is a folder whose name is no time stamp.
            write_file(dir + "/20260204_000000", "a file named like a snapshot");
            write_file(dir + "/backup/x", "not a snapshot");
        }
        auto d = open_dialog(dir);
        QVERIFY(d);
        QStringList shown;
        for (int r = 0; r < d->table->rowCount(); ++r)
            shown << d->table->item(r, 0)->text() + "|" + d->table->item(r, 1)->text() + "|" + d->table->item(r, 2)->text();
        QCOMPARE(shown, rows);
        QCOMPARE(d->items.size(), rows.size());
        QCOMPARE(d->restore_btn->isEnabled(), !rows.isEmpty());
        // Without rows there is nothing to click, so the single tip is all that is left to
        // compare.
        if (rows.isEmpty()) {
            QCOMPARE(d->tip_label->text(), tips[0]);
            return;
        }
        QCOMPARE(d->table->currentRow(), 0);   // the newest
        for (int r = 0; r < rows.size(); ++r) {
            // The click lands in the content column, which shows that a row can be chosen by a
            // cell other than its time.
            QTest::mouseClick(d->table->viewport(), Qt::LeftButton, {},
                              d->table->visualRect(d->table->model()->index(r, 1)).center());
            QCOMPARE(d->selected_item()->path, d->items[r].path);
            // $FOLDER is filled in here because listing_data() runs once, before init() has made
            // the folder for the row.
            QCOMPARE(d->tip_label->text(), QString(tips[r]).replace("$FOLDER", "备份目录：" + dir));
        }
    }

    // Snapshots taken within one second (the clock stands still here) read apart in the list and
    // in the question that names the chosen one.
    void snapshots_of_one_second_read_apart()
    {
        fill_store(folder_, backups_, 0);
        for (int i = 0; i < 3; ++i)
            QVERIFY(BackupService().create_snapshot(backups_));
        wait_for_snapshot_checks();
        auto d = open_dialog(backups_);
        QVERIFY(d);
        QStringList shown;
        for (int r = 0; r < d->table->rowCount(); ++r)
            shown << d->table->item(r, 0)->text();
        // Newest first holds for equal stamps too: the third snapshot stands on top, and the first
        // one, which carries no mark, at the bottom.
        QCOMPARE(shown, QStringList({"20260301_093000（同一秒内的第 3 份）", "20260301_093000（同一秒内的第 2 份）",
                                     "20260301_093000"}));
        QStringList questions;
        for (int r = 0; r < d->table->rowCount(); ++r) {
            // A prompt for each row, so asked() holds that row's question alone. Answering no
            // leaves the dialog open, and the same list serves for the next row.
            ScriptedPrompt p;
            p.answer(false);
            d->table->selectRow(r);
            QTest::mouseClick(d->restore_btn, Qt::LeftButton);
            QCOMPARE(p.asked().size(), 1);
            questions << p.asked()[0].text.section('\n', 0, 0);
        }
        QCOMPARE(questions, QStringList({"确定要恢复到「20260301_093000（同一秒内的第 3 份）」这个备份点吗？",
                                         "确定要恢复到「20260301_093000（同一秒内的第 2 份）」这个备份点吗？",
                                         "确定要恢复到「20260301_093000」这个备份点吗？"}));
    }

    void unreadable_list()
    {
        // The path exists but is no folder, which must be told as a failure, unlike the missing
        // folder in listing().
        write_file(backups_ + "/file", "not a folder");
        // Set up before the dialog, because the failure is already reported by the time
        // open_dialog() returns.
        ScriptedPrompt p;
        auto d = open_dialog(backups_ + "/file");
        QVERIFY(d);
        QCOMPARE(titles(p), QStringList{"读取失败"});
        QVERIFY(p.asked()[0].text.startsWith("读取备份列表失败：\n"));
        QCOMPARE(d->table->rowCount(), 0);
        QCOMPARE(d->tip_label->text(), NO_SNAPSHOT_TIP);
        QVERIFY(!d->restore_btn->isEnabled());
    }

    // The restore road through the dialog, from the confirmation to the data on disk.
    void restore_data()
    {
        // A confirmed restore brings three boxes: the confirmation, the progress box 恢复备份 and the
        // outcome. A refused one ends after the first. new_snapshots counts what is listed beyond
        // the chosen snapshot.
        QTest::addColumn<bool>("safety");
        QTest::addColumn<QVariantList>("answers");     // confirmation
        QTest::addColumn<QString>("fault");            // "", "safety" (its snapshot fails), "restore"
        QTest::addColumn<QStringList>("asked");        // titles of the boxes
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("new_snapshots");
        QTest::newRow("confirmed") << true << QVariantList{true} << "" << QStringList{"确认恢复", "恢复备份", "恢复完成"} << true << 1;
        QTest::newRow("confirmed, no safety snapshot")
            << false << QVariantList{true} << "" << QStringList{"确认恢复", "恢复备份", "恢复完成"} << true << 0;
        QTest::newRow("confirmation closed") << true << QVariantList{false} << "" << QStringList{"确认恢复"} << false << 0;
        QTest::newRow("safety snapshot fails")
            << true << QVariantList{true} << "safety" << QStringList{"确认恢复", "恢复备份", "已中止恢复"} << false << 0;
        // The safety snapshot is switched off here, so the failure belongs to the restore alone.
        QTest::newRow("restore fails")
            << false << QVariantList{true} << "restore" << QStringList{"确认恢复", "恢复备份", "恢复失败"} << false << 0;
    }
    void restore()
    {
        QFETCH(bool, safety);
        QFETCH(QVariantList, answers);
        QFETCH(QString, fault);
        QFETCH(QStringList, asked);
        QFETCH(bool, restored);
        QFETCH(int, new_snapshots);
        const QString snap = snapshot_then_change();
        QVERIFY(!snap.isEmpty());
        // The dump and the settings are taken in state 1, after the change. They are what a
        // refused or failed restore has to leave in place.
        const QString db = folder_ + "/data/vnk.db";
        const QByteArray changed = table_dump(db);
        const QByteArray changed_settings = read_file(folder_ + "/config/settings.ini");
        // Later than the snapshot: the snapshot of the current data gets a name of its own.
        set_clock_for_tests(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));

        int refreshed = 0;
        ScriptedPrompt p;
        for (const QVariant& a : answers)
            p.answer(a);
        auto d = open_dialog(backups_, [&] { ++refreshed; });
        QVERIFY(d);
        d->safety_check->setChecked(safety);
        LogCapture logs;   // the failures are logged

        // Atomic because the hook writes these flags on the thread doing the file work, while the
        // checks below read them on the GUI thread.
        std::atomic<bool> off_gui{false};
        std::atomic<bool> gui_answered{false};
        std::atomic<bool> first{true};
        QSemaphore answered;
        set_file_fault_hook([&](FileOp op, const QString& path) -> int {
            // exchange() yields true a single time, so the thread probe is made at the first file
            // operation and not repeated for each file.
            if (first.exchange(false)) {
                off_gui = QThread::currentThread() != qApp->thread();
                // Waiting makes sense only off the GUI thread. On it, the wait would block the
                // very event loop that must deliver the queued call, and would last the full 30
                // seconds.
                if (off_gui) {
                    // The release runs only if the GUI event loop turns while the restore is held
                    // here; a frozen window leaves gui_answered false.
                    QMetaObject::invokeMethod(qApp, [&answered] { answered.release(); }, Qt::QueuedConnection);
                    gui_answered = answered.tryAcquire(1, 30000);
                }
            }
            // Writing the snapshot of the current data (reading the chosen one goes on).
            if (fault == "safety" && is_inside(path, backups_) && !is_inside(path, snap)
                && (op == FileOp::Write || op == FileOp::Copy))
                return ENOSPC;
            // The first write of the restore, before anything live changes.
            if (fault == "restore" && op == FileOp::Write && is_inside(path, folder_))
                return EIO;
            // Zero lets the operation go ahead, while an errno value makes it fail with that
            // error.
            return 0;
        });
        // The click comes back after the whole road is done, boxes included, so the hook can be
        // taken off and the results checked right away.
        QTest::mouseClick(d->restore_btn, Qt::LeftButton);
        set_file_fault_hook({});

        QCOMPARE(titles(p), asked);
        QVERIFY(p.asked()[0].text.startsWith("确定要恢复到「" + d->items[0].created_at + "」这个备份点吗？\n\n恢复内容：\n"));
        QCOMPARE(p.asked()[0].buttons, QStringList({"确认恢复", "取消"}));
        // A refused confirmation starts no file work, and the thread flags then say nothing.
        if (asked.size() > 1) {
            QCOMPARE(p.asked()[1].kind, QStringLiteral("progress"));
            QVERIFY(off_gui);
            QVERIFY(gui_answered);
        }
        QCOMPARE(d->result(), int(restored ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(refreshed, restored ? 1 : 0);
        // One comparison serves both outcomes: data put back must differ from state 1, data left
        // alone must equal it.
        QCOMPARE(table_dump(db) == changed, !restored);
        if (!restored)
            QCOMPARE(read_file(folder_ + "/config/settings.ini"), changed_settings);
        // The chosen snapshot counts as 1 in every row. A safety snapshot that failed must not
        // show up in the list as a half-written folder.
        QCOMPARE(BackupService().list_items(backups_).size(), 1 + new_snapshots);
        if (fault == "safety") {
            QCOMPARE(p.asked()[2].icon, Prompt::Icon::Warning);
            // and why: the backup folder's disk is full
            QVERIFY2(p.asked()[2].text.startsWith(QStringLiteral("恢复前备份当前数据失败，已中止恢复以免无法退回。\n\n原因："
                                                                 "备份文件夹所在的磁盘空间不足，没能生成备份：")),
                     qPrintable(p.asked()[2].text));
        }
        if (fault == "restore") {
            QCOMPARE(p.asked()[2].icon, Prompt::Icon::Critical);
            QVERIFY(p.asked()[2].text.startsWith("恢复过程中出错：\n"));
        }
        if (restored)
            QVERIFY(p.asked()[2].text.startsWith("· 客户与商品数据：已恢复\n· 公司信息与设置：已恢复 2 项\n"));
        if (!restored)
            QVERIFY(d->restore_btn->isEnabled());   // the user may try again
    }

    // Retention after the snapshot of the current data keeps one folder, and the chosen, oldest
    // snapshot is still the one restored.
    void keep_one_restores_the_chosen_snapshot()
    {
        const QString chosen = snapshot_then_change();
        QVERIFY(!chosen.isEmpty());
        // 15 minutes after the chosen snapshot. With keep = 1, counting by age alone would drop
        // both older folders after the 10:00 snapshot, the chosen one included.
        set_clock_for_tests(QDateTime(QDate(2026, 3, 1), QTime(9, 45, 0)));
        QVERIFY(BackupService().create_snapshot(backups_));   // state 1, newer
        wait_for_snapshot_checks();
        fill_store(folder_, backups_, 2);
        // Replaces the whole settings file after both snapshots exist, so the limit meets the
        // snapshot that the restore itself takes.
        write_file(folder_ + "/config/settings.ini", "[backup]\ndir = " + backups_.toUtf8() + "\nkeep = 1\n");
        set_clock_for_tests(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));

        ScriptedPrompt p;
        p.answer(true);
        auto d = open_dialog(backups_);
        QVERIFY(d);
        QCOMPARE(d->table->rowCount(), 2);
        QTest::mouseClick(d->table->viewport(), Qt::LeftButton, {},
                          d->table->visualRect(d->table->model()->index(1, 0)).center());
        QCOMPARE(d->selected_item()->path, chosen);
        QTest::mouseClick(d->restore_btn, Qt::LeftButton);
        QCOMPARE(titles(p), QStringList({"确认恢复", "恢复备份", "恢复完成"}));
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // State 0 is back: the chosen snapshot's own data.
        QVERIFY(query_value(folder_ + "/data/vnk.db", "SELECT COUNT(*) FROM customers WHERE name LIKE '%-0'").toInt() == 3);
        // Three rows of state 0 and none of state 2 also rule out a mixture of the chosen data and
        // the data it replaced.
        QVERIFY(query_value(folder_ + "/data/vnk.db", "SELECT COUNT(*) FROM customers WHERE name LIKE '%-2'").toInt() == 0);
        QVERIFY(QFileInfo(chosen).isDir());
        // The snapshot of the current data took the newer one's place.
        const QList<SnapshotItem> left = BackupService().list_items(backups_);
        // One more than keep allows: the new snapshot, and the chosen one, which is spared because
        // it is being restored.
        QCOMPARE(left.size(), 2);
        QCOMPARE(left[1].path, chosen);
        QVERIFY(left[0].sort_key.startsWith("20260301_100000"));
    }

    // The way back after an upgrade that lost the database: the snapshot taken before it lies in
    // a folder of its own, yet the dialog over the configured folder lists it among the others,
    // its time marked as the report's second step names it; chosen there, it brings the data back.
    void upgrade_snapshot_listed_as_the_report_names_it()
    {
        fill_store(folder_, backups_, 0);
        QVERIFY(BackupService().create_snapshot(backups_));   // an older ordinary one
        set_clock_for_tests(QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0)));
        // Taken between the ordinary snapshots of 1 and 3 March, so its place in the middle of the
        // list shows that both folders are merged by time and not put one after the other.
        const std::optional<QString> before_upgrade = update::pre_update_backup("2.1.0");
        QVERIFY(before_upgrade);
        QCOMPARE(QFileInfo(*before_upgrade).absolutePath(), folder_ + "/backups");
        wait_for_snapshot_checks();
        fill_store(folder_, backups_, 1);
        set_clock_for_tests(QDateTime(QDate(2026, 3, 3), QTime(8, 0, 0)));
        QVERIFY(BackupService().create_snapshot(backups_));   // a newer ordinary one
        wait_for_snapshot_checks();
        // SQLite may hold recent writes in the -wal file, so all three go and the database is lost
        // as a whole. A file that does not exist is fine, as the result of remove() is not read.
        for (const char* file : {"vnk.db", "vnk.db-wal", "vnk.db-shm"})
            QFile::remove(folder_ + "/data/" + file);
        set_clock_for_tests(QDateTime(QDate(2026, 3, 4), QTime(9, 0, 0)));

        const std::optional<update::UpdateCheck> check = update::verify_after_update();
        QVERIFY(check && !check->ok);
        const QString report = update::format_check(*check);
        // The same string is looked for in the report and in the table, so the two wordings cannot
        // drift apart unnoticed.
        const QString named = "20260302_100000" + update::PRE_UPDATE_MARK;
        QVERIFY2(report.contains("\n1. 打开「设置 → 数据与备份 → 备份和恢复」，点「恢复备份…」；\n2. 选中备份时间为「" + named
                                 + "」的那一行，点「恢复」；\n"),
                 qPrintable(report));

        ScriptedPrompt p;
        p.answer(true);
        auto d = open_dialog(backups_);
        QVERIFY(d);
        QStringList times;
        for (int r = 0; r < d->table->rowCount(); ++r)
            times << d->table->item(r, 0)->text();
        QCOMPARE(times, QStringList({"20260303_080000", named, "20260301_093000"}));
        QCOMPARE(d->table->currentRow(), 0);   // the newest stays the one selected first
        QTest::mouseClick(d->table->viewport(), Qt::LeftButton, {},
                          d->table->visualRect(d->table->model()->index(1, 0)).center());
        QCOMPARE(d->selected_item()->path, *before_upgrade);
        QCOMPARE(d->tip_label->text(), "备份目录：" + QDir::toNativeSeparators(folder_ + "/backups"));
        QTest::mouseClick(d->restore_btn, Qt::LeftButton);
        QCOMPARE(titles(p), QStringList({"确认恢复", "恢复备份", "恢复完成"}));
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // The shop's data of the moment it left to upgrade are back.
        QCOMPARE(query_value(folder_ + "/data/vnk.db", "SELECT COUNT(*) FROM customers WHERE name LIKE '%-0'").toInt(), 3);
        // State 1 is what the newest snapshot holds, the row selected at first; finding none of it
        // shows that the clicked row was restored.
        QCOMPARE(query_value(folder_ + "/data/vnk.db", "SELECT COUNT(*) FROM customers WHERE name LIKE '%-1'").toInt(), 0);
        // The snapshot of the current data went to the configured folder; the way back stays.
        QCOMPARE(BackupService().list_items(backups_).size(), 3);
        QVERIFY(QFileInfo(*before_upgrade).isDir());
    }

    void result_text_data()
    {
        QTest::addColumn<QVariantMap>("counts");
        QTest::addColumn<QString>("text");
        const QString tail = "\n\n界面数据已刷新，可以直接继续使用。";
        QTest::newRow("example") << QVariantMap{{"db", true}, {"config", 2}, {"seals_added", 2}, {"seals_updated", 1}, {"outputs_added", 5}}
                                 << "· 客户与商品数据：已恢复\n· 公司信息与设置：已恢复 2 项\n· 印章：新增 2，覆盖 1\n"
                                    "· 历史合同产物：补回 5 个" + tail;
        QTest::newRow("database only") << QVariantMap{{"db", true}} << "· 客户与商品数据：已恢复" + tail;
        QTest::newRow("no database") << QVariantMap{{"config", 1}}
                                     << "· 客户与商品数据：备份中不含，未改动\n· 公司信息与设置：已恢复 1 项" + tail;
        // Logos are counted in the result but get no line in the text, so 3 and 1 appear nowhere.
        QTest::newRow("logos only") << QVariantMap{{"logos_added", 3}, {"logos_updated", 1}}
                                    << "· 客户与商品数据：备份中不含，未改动" + tail;
        // A line for seals or templates comes as soon as one of its two counts is above zero, with
        // the other printed as 0.
        QTest::newRow("templates and pictures")
            << QVariantMap{{"db", true}, {"templates_updated", 4}, {"images_added", 12}, {"seals_updated", 1}}
            << "· 客户与商品数据：已恢复\n· 印章：新增 0，覆盖 1\n· 模板：新增 0，覆盖 4\n· 商品图片：补回 12 张" + tail;
    }
    void result_text()
    {
        QFETCH(QVariantMap, counts);
        QFETCH(QString, text);
        RestoreResult r;
        // Keys a row leaves out give an invalid QVariant, which converts to false or 0, so each
        // row names only the counts that matter to it.
        r.db = counts.value("db").toBool();
        r.config = counts.value("config").toInt();
        r.seals_added = counts.value("seals_added").toInt();
        r.seals_updated = counts.value("seals_updated").toInt();
        r.templates_added = counts.value("templates_added").toInt();
        r.templates_updated = counts.value("templates_updated").toInt();
        r.logos_added = counts.value("logos_added").toInt();
        r.logos_updated = counts.value("logos_updated").toInt();
        r.images_added = counts.value("images_added").toInt();
        r.outputs_added = counts.value("outputs_added").toInt();
        QCOMPARE(RestoreDialog::_result_text(r), text);
    }
};

VNK_WIDGET_TEST_MAIN(TestRestoreDialog)
#include "tst_restore_dialog.moc"
