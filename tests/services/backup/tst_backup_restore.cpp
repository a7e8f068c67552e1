// Restore: the round trip, the settings merge, refusals, hostile snapshots and failures at every
// step, which must leave the live data exactly as they were.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <unistd.h>

#include "base/clock.h"
#include "database/store/db_users.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "services/backup/backup_service.h"
#include "settings/settings_ini.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/test_env.h"

using namespace vnk_test;

namespace {

QString read_text(const QString& path) { return QString::fromUtf8(read_file(path)); }

SnapshotItem item_of(const QString& path)
{
    SnapshotItem it;
    it.path = path;
    return it;
}

RestoreOptions no_safety() { return {false, std::nullopt}; }

// Everything a restore may change, to compare a data folder before and after.
struct LiveState {
    QByteArray tables;
    QMap<QString, QByteArray> files;
    bool operator==(const LiveState&) const = default;
};

// `visible`: leaves out the temporary names of a restore at work.
LiveState live_state(const QString& folder, bool visible = false)
{
    LiveState s;
    s.tables = table_dump(folder + "/data/vnk.db");
    s.files = tree_hashes(folder);
    s.files.remove("data/vnk.db");
    s.files.remove("data/vnk.db-wal");
    s.files.remove("data/vnk.db-shm");
    if (visible)
        s.files.removeIf([](const auto& it) { return it.key().contains(".vnk-restore-") || it.key().contains("restore_pending"); });
    return s;
}

// Leftovers a restore must never leave.
QStringList leftovers(const QString& folder)
{
    return find_names(folder, ".vnk-restore-") + find_names(folder, "restore_pending");
}

}  // namespace

class TestBackupRestore : public QObject {
    Q_OBJECT

    QString folder_;
    QString backups_;

    // The shop at state 0, snapshotted; then changed to state 1.
    QString snapshot_then_change()
    {
        fill_store(folder_, backups_, 0);
        const std::optional<QString> snap = BackupService().create_snapshot();
        if (!snap)
            return {};
        // its check recorded, so that no background work meets what the test does next
        wait_for_snapshot_checks();
        fill_store(folder_, backups_, 1);
        return *snap;
    }

private slots:
    void init()
    {
        folder_ = fresh_data_folder();
        backups_ = make_temp_dir("backups");
        set_clock_for_tests(QDateTime());
    }
    void cleanup() { set_file_fault_hook({}); }

    void round_trip()
    {
        fill_store(folder_, backups_, 0);
        const QString live_db = folder_ + "/data/vnk.db";
        const QByteArray tables = table_dump(live_db);
        const QMap<QString, QByteArray> pictures = tree_hashes(folder_ + "/data/images/products");
        const QStringList state = {"config/company.json", "seals/公章.png", "seals/合同章.png", "logos/logo.png",
                                   "templates/contract_template.xlsx"};
        QMap<QString, QByteArray> state_hashes;
        for (const QString& rel : state)
            state_hashes.insert(rel, file_hash(folder_ + "/" + rel));
        const QString snap = *BackupService().create_snapshot();

        // a day of work: every kind of data changes, and something is lost
        fill_store(folder_, backups_, 1);
        write_file(folder_ + "/config/settings.ini",
                   "[General]\noutput_dir = output\nshop = 改名了\nextra = 只在现在\n\n[Only]\nnow = 1\n\n"
                   "[backup]\ndir = " + backups_.toUtf8() + "\nkeep = 7\n\n");
        QFile::remove(folder_ + "/seals/合同章.png");
        write_file(folder_ + "/seals/新章.png", "new seal");
        QFile::remove(folder_ + "/data/images/products/sub/p2.jpg");
        QFile::remove(folder_ + "/output/客户甲/合同0.pdf");
        // a writer died with committed rows still in the log
        {
            Connection c = Connection::open(live_db);
            c.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
            c.execute("INSERT INTO bills (number, bill_date) VALUES ('KD20260301-001', '2026-03-01')");
            c.commit();
            const QByteArray log = read_file(live_db + "-wal");
            c.close();
            write_file(live_db + "-wal", log);
            QVERIFY(log.size() > 0);
        }

        const RestoreResult r = BackupService().restore(item_of(snap), no_safety());

        QCOMPARE(table_dump(live_db), tables);
        QCOMPARE(query_value(live_db, "PRAGMA integrity_check").toString(), QString("ok"));
        QCOMPARE(query_value(live_db, "PRAGMA journal_mode").toString(), QString("wal"));
        for (const QString& rel : state)
            QCOMPARE(file_hash(folder_ + "/" + rel), state_hashes.value(rel));
        // state files only the present has stay; accumulated files are only added back
        QCOMPARE(read_file(folder_ + "/seals/新章.png"), QByteArray("new seal"));
        QCOMPARE(read_file(folder_ + "/data/images/products/sub/p2.jpg"), QByteArray("picture-2-0"));
        QCOMPARE(read_file(folder_ + "/data/images/products/p1.jpg"), QByteArray("picture-1-1"));
        QCOMPARE(read_file(folder_ + "/output/客户甲/合同0.pdf"), QByteArray("pdf-0"));
        QVERIFY(QFileInfo::exists(folder_ + "/output/客户甲/合同1.pdf"));
        QCOMPARE(tree_hashes(folder_ + "/data/images/products").keys(), pictures.keys());

        const SettingsIni ini = SettingsIni::parse(read_text(folder_ + "/config/settings.ini"));
        QCOMPARE(*ini.get("General", "shop"), QString("小店0"));
        QCOMPARE(*ini.get("General", "extra"), QString("只在现在"));
        QCOMPARE(*ini.get("Only", "now"), QString("1"));
        QCOMPARE(*ini.get("Shipping", "first_fee"), QString("10.0"));
        QCOMPARE(*ini.get("backup", "keep"), QString("7"));

        QCOMPARE(r.db, true);
        QCOMPARE(r.config, 2);
        QCOMPARE(r.seals_added, 1);
        QCOMPARE(r.seals_updated, QDir(snap + "/seals").entryList(QDir::Files).size() - 1);
        QCOMPARE(r.logos_updated, 1);
        QCOMPARE(r.templates_updated, 1);
        QCOMPARE(r.images_added, 1);
        QCOMPARE(r.outputs_added, 1);
        QCOMPARE(r.to_dict().size(), 10);
        QCOMPARE(leftovers(folder_), QStringList());
        QVERIFY(!QFileInfo::exists(live_db + "-wal"));
        QVERIFY(!QFileInfo::exists(live_db + "-shm"));

        // the same snapshot again: every state file counts as updated, nothing is added
        const RestoreResult again = BackupService().restore(item_of(snap), no_safety());
        QCOMPARE(again.seals_added, 0);
        QVERIFY(again.seals_updated >= 2);
        QCOMPARE(again.images_added + again.outputs_added, 0);
        QCOMPARE(table_dump(live_db), tables);
        // the manager reads the restored file on its next operation
        SQLiteManager manager(folder_);
        QCOMPARE(manager.count_rows("customers"), 3);
    }

    void settings_merge_data()
    {
        QTest::addColumn<QByteArray>("current");   // null: no current file
        QTest::addColumn<QByteArray>("snapshot");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("warnings");
        QTest::newRow("backup options are never rolled back")
            << QByteArray("[General]\na = now\n\n[backup]\ndir = D:/x\nkeep = 5\n\n")
            << QByteArray("[General]\na = then\n\n[Backup]\ndir = E:/old\nkeep = 99\n\n[BACKUP]\nenabled = 0\n\n")
            << QByteArray("[General]\na = then\n\n[backup]\ndir = D:/x\nkeep = 5\n\n") << 0;
        QTest::newRow("no current file")
            << QByteArray() << QByteArray("[General]\na = 1\n\n[backup]\nkeep = 3\n\n[Shipping]\nfee = 2\n\n")
            << QByteArray("[General]\na = 1\n\n[Shipping]\nfee = 2\n\n") << 0;
        QTest::newRow("current sections and keys stay")
            << QByteArray("[General]\nA = 1\nonly_now = x\n\n[Mine]\nk = v\n\n")
            << QByteArray("[General]\nnew_key = n\na = 2\n\n[Theirs]\nt = 1\n\n")
            << QByteArray("[General]\na = 2\nonly_now = x\nnew_key = n\n\n[Mine]\nk = v\n\n[Theirs]\nt = 1\n\n") << 0;
        QTest::newRow("percent signs kept as written")
            << QByteArray("[General]\nx = 1\n\n") << QByteArray("[General]\nrate = 50%%\nref = %(rate)s off\n\n")
            << QByteArray("[General]\nx = 1\nrate = 50%%\nref = %(rate)s off\n\n") << 0;
        // folders named by a snapshot stay inside the data folder
        QTest::newRow("absolute output folder")
            << QByteArray("[General]\noutput_dir = output\n\n") << QByteArray("[General]\noutput_dir = /etc/cron.d\nshop = x\n\n")
            << QByteArray("[General]\noutput_dir = output\nshop = x\n\n") << 1;
        QTest::newRow("output folder climbing out")
            << QByteArray("[General]\noutput_dir = docs\n\n") << QByteArray("[General]\noutput_dir = docs/../../../x\n\n")
            << QByteArray("[General]\noutput_dir = docs\n\n") << 1;
        QTest::newRow("no current value to keep")
            << QByteArray("[General]\nshop = x\n\n") << QByteArray("[General]\noutput_dir = /srv/elsewhere\n\n")
            << QByteArray("[General]\nshop = x\n\n") << 1;
        QTest::newRow("out through a reference")
            << QByteArray("[General]\noutput_dir = output\n\n") << QByteArray("[General]\nroot = /etc\noutput_dir = %(root)s/x\n\n")
            << QByteArray("[General]\noutput_dir = output\nroot = /etc\n\n") << 1;
        QTest::newRow("a reference that cannot be read")
            << QByteArray("[General]\noutput_dir = output\n\n") << QByteArray("[General]\noutput_dir = %(nowhere)s/x\n\n")
            << QByteArray("[General]\noutput_dir = output\n\n") << 1;
        QTest::newRow("other folder settings")
            << QByteArray() << QByteArray("[Templates]\ntemplate_dir = /srv/templates\nlast_dir = /root\nname = 合同\n\n")
            << QByteArray("[Templates]\nname = 合同\n\n") << 2;
        QTest::newRow("the folder in use now is kept")
            << QByteArray("[General]\noutput_dir = /srv/docs\n\n") << QByteArray("[General]\noutput_dir = /srv/docs\n\n")
            << QByteArray("[General]\noutput_dir = /srv/docs\n\n") << 0;
        QTest::newRow("folders inside are taken")
            << QByteArray("[General]\noutput_dir = output\n\n") << QByteArray("[General]\noutput_dir = docs/2026\n\n")
            << QByteArray("[General]\noutput_dir = docs/2026\n\n") << 0;
    }
    void settings_merge()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, snapshot);
        QFETCH(QByteArray, expected);
        QFETCH(int, warnings);
        const QString snap = make_temp_dir("snap");
        write_file(snap + "/config/settings.ini", snapshot);
        const QString live = folder_ + "/config/settings.ini";
        QFile::remove(live);
        if (!current.isNull())
            write_file(live, current);
        LogCapture log;
        const RestoreResult r = BackupService().restore(item_of(snap), no_safety());
        QCOMPARE(r.config, 1);
        QCOMPARE(read_file(live), expected);
        QCOMPARE(r.warnings.size(), warnings);
        QCOMPARE(log.count(QtWarningMsg, "不在数据目录内"), warnings);
        for (const QString& w : r.warnings)
            QVERIFY2(w.contains("指向数据目录之外"), qPrintable(w));
        QCOMPARE(leftovers(folder_), QStringList());
    }

    void refusals_leave_everything_as_it_was_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("snapshot folder gone") << "gone" << "所选备份不存在";
        QTest::newRow("snapshot holds nothing") << "empty" << "没有可恢复的数据";
        QTest::newRow("snapshot settings unreadable") << "bad-settings" << "备份中的设置文件无法读取";
        QTest::newRow("current settings unreadable") << "bad-current" << "当前设置文件无法读取";
        QTest::newRow("snapshot database damaged") << "bad-db" << "备份中的数据库已损坏";
        QTest::newRow("snapshot database damaged, safety snapshot asked") << "bad-db-safety" << "备份中的数据库已损坏";
        QTest::newRow("snapshot database damaged, a journal beside it") << "bad-db-journal" << "备份中的数据库已损坏";
        QTest::newRow("snapshot database from a newer program") << "new-db" << "来自更新版本的程序";
        QTest::newRow("a worker uses the database") << "worker" << "后台任务正在使用数据（商品图片下载）";
        QTest::newRow("another connection reads") << "reader" << "数据库文件正被占用，无法安全替换。\n请先关闭";
        QTest::newRow("safety snapshot fails") << "safety" << "恢复前备份当前数据失败，已中止恢复以免无法退回。";
    }
    void refusals_leave_everything_as_it_was()
    {
        ExpectedWarnings refused({"恢复失败", "失败：entry before any section", "校验未通过"});
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QString snap = snapshot_then_change();
        QVERIFY(!snap.isEmpty());
        std::unique_ptr<DbUseGuard> worker;
        std::optional<Connection> reader;
        RestoreOptions options = no_safety();
        if (setup == "gone") {
            QDir(snap).removeRecursively();
        } else if (setup == "empty") {
            snap = make_temp_dir("empty-snapshot");
        } else if (setup == "bad-settings") {
            write_file(snap + "/config/settings.ini", "no section header\n");
        } else if (setup == "bad-current") {
            write_file(folder_ + "/config/settings.ini", "\xEF\xBB\xBF[General]\n");
        } else if (setup.startsWith("bad-db")) {
            if (setup == "bad-db-safety")
                options = {true, backups_};
            if (setup == "bad-db-journal")   // the copy is checked
                write_file(snap + "/vnk.db-journal", QByteArray());
            QFile f(snap + "/vnk.db");
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(4096 + 100);
            f.write(QByteArray(3000, '\x5a'));
            f.close();
        } else if (setup == "new-db") {
            run_sql(snap + "/vnk.db", "PRAGMA user_version=99");
        } else if (setup == "worker") {
            worker = std::make_unique<DbUseGuard>("商品图片下载");
        } else if (setup == "reader") {
            reader = Connection::open(folder_ + "/data/vnk.db");
            reader->exec("BEGIN");
            reader->scalar("SELECT COUNT(*) FROM customers");
        } else if (setup == "safety") {
            options = {true, backups_};
            set_file_fault_hook([](FileOp op, const QString& path) {
                return op == FileOp::Copy && path.endsWith("config/company.json") ? EIO : 0;
            });
        }
        const LiveState before = live_state(folder_);
        const int snapshots = QDir(backups_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        // the rows whose cause is logged on the way
        ExpectedWarnings logged({"读取设置 [General] output_dir 失败", "备份失败（不影响数据保存）"});
        try {
            BackupService().restore(item_of(snap), options);
            QFAIL("the restore went ahead");
        } catch (const RestoreAborted& e) {
            QCOMPARE(setup, QString("safety"));
            // and why the snapshot failed
            QVERIFY2(e.message().startsWith(message + "\n\n原因：文件读写失败："), qPrintable(e.message()));
        } catch (const UserError& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        set_file_fault_hook({});
        if (reader) {
            reader->rollback();
            reader->close();
        }
        QCOMPARE(live_state(folder_), before);
        QCOMPARE(leftovers(folder_), QStringList());
        // The snapshot of the current data is taken while the snapshot's database is checked: a
        // refusal leaves it as one more whole snapshot of the data as they are.
        const QStringList after = QDir(backups_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(after.size(), snapshots + (setup == "bad-db-safety" ? 1 : 0));
        if (setup == "bad-db-safety")
            QCOMPARE(table_dump(backups_ + "/" + after.last() + "/vnk.db"), before.tables);
    }

    void failures_at_each_step_change_nothing_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("path_end");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("disk full staging the database") << int(FileOp::Copy) << "/vnk.db" << ENOSPC << "磁盘空间不足";
        QTest::newRow("disk full writing the settings") << int(FileOp::Write) << "settings.ini.vnk-restore-new" << ENOSPC << "磁盘空间不足";
        QTest::newRow("disk full adding a picture") << int(FileOp::Copy) << "images/products/sub/p2.jpg" << ENOSPC << "磁盘空间不足";
        QTest::newRow("journal cannot be written") << int(FileOp::Write) << "restore_pending.json.tmp" << EACCES << "没有写入权限";
        QTest::newRow("settings rename refused") << int(FileOp::Rename) << "config/settings.ini" << EACCES << "已退回到恢复前";
        QTest::newRow("database rename refused") << int(FileOp::Rename) << "data/vnk.db" << EBUSY << "已退回到恢复前";
        QTest::newRow("seal rename refused") << int(FileOp::Rename) << "seals/公章.png" << EIO << "已退回到恢复前";
    }
    void failures_at_each_step_change_nothing()
    {
        ExpectedWarnings failed({"恢复失败"});
        QFETCH(int, op);
        QFETCH(QString, path_end);
        QFETCH(int, error);
        QFETCH(QString, message);
        const QString snap = snapshot_then_change();
        QFile::remove(folder_ + "/data/images/products/sub/p2.jpg");
        QDir(folder_ + "/data/images/products/sub").removeRecursively();
        QFile::remove(folder_ + "/config/company.json");   // a state file that did not exist before
        const LiveState before = live_state(folder_);
        {
            FaultGuard fault([&](FileOp o, const QString& path) {
                return int(o) == op && path.endsWith(path_end) ? error : 0;
            });
            try {
                BackupService().restore(item_of(snap), no_safety());
                QFAIL("the restore went ahead");
            } catch (const UserError& e) {
                QVERIFY2(e.message().contains(message), qPrintable(e.message()));
            }
        }
        QCOMPARE(live_state(folder_), before);
        QVERIFY(!QFileInfo::exists(folder_ + "/data/images/products/sub"));
        QCOMPARE(leftovers(folder_), QStringList());
        QCOMPARE(query_value(folder_ + "/data/vnk.db", "PRAGMA integrity_check").toString(), QString("ok"));
        // and once the cause is gone the same restore succeeds
        QVERIFY(BackupService().restore(item_of(snap), no_safety()).db);
        QCOMPARE(read_file(folder_ + "/seals/公章.png"), QByteArray("seal-0"));
    }

    void a_refused_hard_link_falls_back_to_a_copy()
    {
        const QString snap = snapshot_then_change();
        FaultGuard fault([](FileOp op, const QString&) { return op == FileOp::Link ? EPERM : 0; });
        QVERIFY(BackupService().restore(item_of(snap), no_safety()).db);
        QCOMPARE(read_file(folder_ + "/seals/公章.png"), QByteArray("seal-0"));
        QCOMPARE(leftovers(folder_), QStringList());
    }

    void safety_snapshot_spares_the_chosen_one()
    {
        const QString snap = snapshot_then_change();
        // keep a single snapshot: the safety snapshot's retention would take the chosen one
        write_file(folder_ + "/config/settings.ini",
                   QString("[General]\noutput_dir = output\n\n[backup]\ndir = %1\nkeep = 1\n\n").arg(backups_).toUtf8());
        set_clock_for_tests(QDateTime(QDate(2035, 1, 1), QTime(0, 0, 0)));
        const RestoreResult r = BackupService().restore(item_of(snap), {true, backups_});
        QVERIFY(r.db);
        QCOMPARE(read_file(folder_ + "/seals/公章.png"), QByteArray("seal-0"));
        const QStringList names = QDir(backups_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(names, (QStringList{QFileInfo(snap).fileName(), "20350101_000000"}));
        // the safety snapshot holds the data from before the restore
        QCOMPARE(read_file(backups_ + "/20350101_000000/seals/公章.png"), QByteArray("seal-1"));
    }

    void database_cases()
    {
        // a sidecar left with 0 bytes does not stop the replacement
        QString snap = snapshot_then_change();
        const QString live_db = folder_ + "/data/vnk.db";
        write_file(live_db + "-shm", QByteArray());
        QVERIFY(BackupService().restore(item_of(snap), no_safety()).db);
        QVERIFY(!QFileInfo::exists(live_db + "-shm"));

        // a journal beside the snapshot's database: its copy is checked instead
        fill_store(folder_, backups_, 1);
        write_file(snap + "/vnk.db-journal", QByteArray());
        QVERIFY(BackupService().restore(item_of(snap), no_safety()).db);
        QFile::remove(snap + "/vnk.db-journal");
        QCOMPARE(table_dump(live_db), table_dump(snap + "/vnk.db"));

        // no live database: the snapshot's is put in place
        QFile::remove(live_db);
        const RestoreResult fresh = BackupService().restore(item_of(snap), no_safety());
        QVERIFY(fresh.db);
        QCOMPARE(query_value(live_db, "SELECT COUNT(*) FROM customers").toInt(), 3);

        // a snapshot without a database leaves the live one and its log alone
        QFile::remove(snap + "/vnk.db");
        Connection keep = Connection::open(live_db);
        keep.exec("PRAGMA wal_autocheckpoint=0");
        keep.execute("INSERT INTO customers (name) VALUES ('新客户')");
        keep.commit();
        const QByteArray wal = file_hash(live_db + "-wal");
        QVERIFY(!BackupService().restore(item_of(snap), no_safety()).db);
        QCOMPARE(file_hash(live_db + "-wal"), wal);
        QCOMPARE(query_value(live_db, "SELECT COUNT(*) FROM customers").toInt(), 4);
    }

    // Links planted in the data folder (to a file and to a folder outside it, and a whole logo
    // folder that is a link) are left out of a snapshot, one log line each: no outside content
    // reaches the snapshot, and so a restore never puts it back as a seal, template, logo,
    // picture, document or company file of the shop. The folder's own files are all kept.
    void snapshot_never_follows_links()
    {
        fill_store(folder_, backups_, 0);
        const QString outside = make_temp_dir("outside");
        write_file(outside + "/secret.png", "secret file");
        write_file(outside + "/folder/inner.jpg", "secret folder");
        write_file(outside + "/logos/logo.png", "secret logo");
        const QMap<QString, QByteArray> outside_before = tree_hashes(outside);
        const QStringList links = {"seals/外来.png", "templates/外来模板.xlsx", "data/images/products/外来.jpg",
                                   "output/外来.pdf", "config/company.json"};
        const QStringList folder_links = {"templates/共享", "data/images/products/共享", "output/客户乙"};
        const QString own_seal = folder_ + "/seals/公章.png";
        const QByteArray own_seal_bytes = read_file(own_seal);
        for (const QString& rel : links) {
            QFile::remove(folder_ + "/" + rel);
            QVERIFY(QFile::link(outside + "/secret.png", folder_ + "/" + rel));
        }
        for (const QString& rel : folder_links)
            QVERIFY(QFile::link(outside + "/folder", folder_ + "/" + rel));
        QVERIFY(QDir(folder_ + "/logos").removeRecursively());
        QVERIFY(QFile::link(outside + "/logos", folder_ + "/logos"));

        ExpectedWarnings skipped({"备份跳过链接"});
        const std::optional<QString> snap = BackupService().create_snapshot();
        QVERIFY(snap);
        wait_for_snapshot_checks();
        const QMap<QString, QByteArray> held = tree_hashes(*snap);
        for (const QByteArray& secret : outside_before)
            QVERIFY2(!held.values().contains(secret), qPrintable(held.keys().join(" ")));
        QCOMPARE(skipped.count("备份跳过链接"), int(links.size() + folder_links.size()) + 1);
        QVERIFY(find_names(*snap, "外来").isEmpty());
        QVERIFY(find_names(*snap, "共享").isEmpty());
        QVERIFY(!QFileInfo::exists(*snap + "/logos"));
        QCOMPARE(read_file(*snap + "/seals/公章.png"), own_seal_bytes);
        QVERIFY(QFileInfo(*snap + "/templates/contract_template.xlsx").isFile());

        // The links are gone (the other drive unplugged, say); a restore brings back the shop's
        // own files and nothing from outside.
        for (const QString& rel : links + folder_links + QStringList{"logos"})
            QVERIFY(QFile::remove(folder_ + "/" + rel));
        write_file(own_seal, "changed");
        BackupService().restore(item_of(*snap), no_safety());
        QCOMPARE(read_file(own_seal), own_seal_bytes);
        for (const QString& rel : links + folder_links)
            QVERIFY2(!QFileInfo::exists(folder_ + "/" + rel), qPrintable(rel));
        for (const QByteArray& secret : outside_before)
            QVERIFY(!tree_hashes(folder_).values().contains(secret));
        QCOMPARE(tree_hashes(outside), outside_before);
    }

    void hostile_snapshots_write_nowhere_else()
    {
        ExpectedWarnings skipped({"跳过备份中的", "不在数据目录内"});
        const QString outside = make_temp_dir("outside");
        write_file(outside + "/secret.txt", "secret");
        const QString snap = make_temp_dir("hostile");
        // links in the snapshot: to a file outside and to a folder outside
        write_file(snap + "/images/products/real.jpg", "real");
        QVERIFY(QFile::link(outside + "/secret.txt", snap + "/images/products/leak.jpg"));
        QVERIFY(QFile::link(outside, snap + "/images/products/linked"));
        QDir(snap).mkpath("seals");
        QVERIFY(QFile::link(outside + "/secret.txt", snap + "/seals/leak.png"));
        QDir(snap).mkpath("config");
        QVERIFY(QFile::link(outside + "/secret.txt", snap + "/config/company.json"));
        // a live picture folder that leads out of the data folder
        const QString trap = make_temp_dir("trap");
        QDir(folder_ + "/data/images/products").mkpath(".");
        QVERIFY(QFile::link(trap, folder_ + "/data/images/products/via"));
        write_file(snap + "/images/products/via/dropped.jpg", "dropped");
        // settings that point the output folder out of the data folder, and a manifest that lies
        write_file(snap + "/config/settings.ini", "[General]\noutput_dir = ../../../escaped\n\n");
        write_file(snap + "/output/x/evil.pdf", "evil");
        write_file(snap + "/manifest.json", R"({"config": ["../../../../tmp/evil"], "seals": ["../../x"], "db": {"present": true}})");
        const QString escaped = QDir::cleanPath(folder_ + "/../../../escaped");
        const auto output_setting = [&] {
            return SettingsIni::parse(read_text(folder_ + "/config/settings.ini")).get("General", "output_dir");
        };

        ExpectedWarnings refused({"不在数据目录内，不补回文档", "失败：the folder leads out of its place"});
        const RestoreResult r = BackupService().restore(item_of(snap), no_safety());
        QCOMPARE(refused.count("不在数据目录内"), 1);
        QCOMPARE(r.images_added, 1);
        QCOMPARE(r.config, 1);
        QCOMPARE(r.seals_added, 0);
        QCOMPARE(read_file(folder_ + "/data/images/products/real.jpg"), QByteArray("real"));
        QVERIFY(!QFileInfo::exists(folder_ + "/data/images/products/leak.jpg"));
        QVERIFY(!QFileInfo::exists(folder_ + "/config/company.json"));
        QVERIFY(!QFileInfo::exists(folder_ + "/seals/leak.png"));
        QCOMPARE(QDir(trap).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(escaped));
        QCOMPARE(tree_hashes(outside).size(), 1);
        // the escaping folder is dropped: the documents go where the current settings say
        QCOMPARE(output_setting(), std::nullopt);
        QCOMPARE(r.outputs_added, 1);
        QCOMPARE(read_file(folder_ + "/output/x/evil.pdf"), QByteArray("evil"));
        QVERIFY2(r.warnings.size() == 3, qPrintable(r.warnings.join("\n")));
        QVERIFY(r.warnings.join("\n").contains("output_dir"));
        QVERIFY(r.warnings.join("\n").contains("3 个链接或特殊文件"));
        QVERIFY(r.warnings.join("\n").contains("1 个商品图片或文档没能补回"));

        // an absolute output folder named by a snapshot is never written nor taken over
        const QString docs = make_temp_dir("docs");
        write_file(snap + "/config/settings.ini", QString("[General]\noutput_dir = %1\n\n").arg(docs).toUtf8());
        write_file(snap + "/output/y/other.pdf", "other");
        const RestoreResult again = BackupService().restore(item_of(snap), no_safety());
        QCOMPARE(again.outputs_added, 1);
        QCOMPARE(QDir(docs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(read_file(folder_ + "/output/y/other.pdf"), QByteArray("other"));
        QCOMPARE(output_setting(), std::nullopt);
        QCOMPARE(BackupService().output_dir(), folder_ + "/output");
    }

    // Until the journal says "commit", nothing of the snapshot stands under a live name: not the
    // state files, not the pictures and documents, not their folders.
    void nothing_shows_before_the_commit()
    {
        const QString snap = snapshot_then_change();
        QDir(folder_ + "/data/images/products/sub").removeRecursively();
        QDir(folder_ + "/output/客户甲").removeRecursively();
        const LiveState before = live_state(folder_);
        int journals = 0;
        std::optional<LiveState> at_commit;
        QStringList staged;
        {
            FaultGuard hook([&](FileOp op, const QString& path) {
                if (op == FileOp::Write && path.endsWith("restore_pending.json.tmp") && ++journals == 2) {
                    staged = find_names(folder_, ".vnk-restore-new");
                    at_commit = live_state(folder_, true);
                }
                return 0;
            });
            const RestoreResult r = BackupService().restore(item_of(snap), no_safety());
            QCOMPARE(r.images_added, 1);
            QCOMPARE(r.outputs_added, 2);
        }
        QVERIFY(at_commit);
        QCOMPARE(*at_commit, before);
        // staged: settings, company file, database, seals, logo, template, and the two trees
        QVERIFY2(staged.size() >= 9, qPrintable(staged.join(", ")));
        QCOMPARE(read_file(folder_ + "/data/images/products/sub/p2.jpg"), QByteArray("picture-2-0"));
        QCOMPARE(read_file(folder_ + "/output/客户甲/合同0.pdf"), QByteArray("pdf-0"));
        QCOMPARE(leftovers(folder_), QStringList());
    }

    void a_failure_recording_the_commit_changes_nothing()
    {
        ExpectedWarnings failed({"恢复失败"});
        const QString snap = snapshot_then_change();
        QDir(folder_ + "/data/images/products/sub").removeRecursively();
        const LiveState before = live_state(folder_);
        int journals = 0;
        {
            FaultGuard fault([&](FileOp op, const QString& path) {
                return op == FileOp::Write && path.endsWith("restore_pending.json.tmp") && ++journals == 2 ? ENOSPC : 0;
            });
            try {
                BackupService().restore(item_of(snap), no_safety());
                QFAIL("the restore went ahead");
            } catch (const UserError& e) {
                QVERIFY2(e.message().contains("已退回到恢复前的数据") && e.message().contains("磁盘空间不足"), qPrintable(e.message()));
            }
        }
        QCOMPARE(live_state(folder_), before);
        QVERIFY(!QFileInfo::exists(folder_ + "/data/images/products/sub"));
        QCOMPARE(leftovers(folder_), QStringList());
    }

    // Once the state data are restored, a picture or document that cannot be added is told as a
    // warning; the restore stands.
    void adds_that_fail_after_the_commit_are_warnings()
    {
        ExpectedWarnings failed_adds({"补回"});
        const QString snap = snapshot_then_change();
        QDir(folder_ + "/data/images/products/sub").removeRecursively();
        QFile::remove(folder_ + "/output/客户甲/合同0.pdf");
        RestoreResult r;
        {
            FaultGuard fault([](FileOp op, const QString& path) {
                return op == FileOp::MakeDir && path.endsWith("images/products/sub") ? EACCES : 0;
            });
            r = BackupService().restore(item_of(snap), no_safety());
        }
        QVERIFY(r.db);
        QCOMPARE(read_file(folder_ + "/seals/公章.png"), QByteArray("seal-0"));
        QCOMPARE(r.images_added, 0);
        QCOMPARE(r.outputs_added, 1);
        QCOMPARE(r.warnings, QStringList{"有 1 个商品图片或文档没能补回，详见日志。"});
        QVERIFY(!QFileInfo::exists(folder_ + "/data/images/products/sub"));
        QCOMPARE(leftovers(folder_), QStringList());
    }

    // Links planted at the names where the restore and the background check used to put their
    // temporary files lead nowhere: the file they point at is left alone.
    void links_at_temporary_names_lead_nowhere_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("restore journal") << "journal";
        QTest::newRow("check result in the manifest") << "manifest";
    }
    void links_at_temporary_names_lead_nowhere()
    {
        QFETCH(QString, writer);
        const QString outside = make_temp_dir("outside");
        const QString secret = outside + "/private.txt";
        write_file(secret, "private");
        QString snap;
        if (writer == "journal") {
            snap = snapshot_then_change();
            // planted once the first journal is in place, before the next one is written
            const QString planted = folder_ + "/data/restore_pending.json.new";
            FaultGuard plant([&](FileOp op, const QString& path) {
                if (op == FileOp::Rename && path.endsWith("/data/restore_pending.json") && !QFileInfo(planted).isSymLink())
                    QFile::link(secret, planted);
                return 0;
            });
            QVERIFY(BackupService().restore(item_of(snap), no_safety()).db);
            QVERIFY(QFileInfo(planted).isSymLink());
        } else {
            fill_store(folder_, backups_, 0);
            set_snapshot_check_gate([&](const QString& checked) { QFile::link(secret, checked + "/.manifest.rewrite"); });
            snap = *BackupService().create_snapshot();
            wait_for_snapshot_checks();
            set_snapshot_check_gate({});
            QVERIFY(!QFileInfo(snap + "/manifest.json").isSymLink());
            QVERIFY(read_text(snap + "/manifest.json").contains("\"integrity\": \"ok\""));
        }
        QCOMPARE(read_file(secret), QByteArray("private"));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"private.txt"});
        QVERIFY(!restore_unsettled(folder_));
    }

    // A restore that can be neither finished nor undone: the user is told, and until the obstacle
    // goes no snapshot is taken of the data and no restore begins; then it is settled at once.
    void unsettled_restores_wait_for_their_obstacle_data()
    {
        QTest::addColumn<QString>("state");      // what the journal says once the restore failed
        QTest::addColumn<QString>("obstacle");   // what keeps recovery from settling it
        QTest::newRow("staging, read-only folder") << "staging" << "read-only";
        QTest::newRow("commit, another reader") << "commit" << "reader";
        QTest::newRow("commit, read-only folder") << "commit" << "read-only";
        QTest::newRow("commit, staged file missing") << "commit" << "missing";
        QTest::newRow("rollback, read-only folder") << "rollback" << "read-only";
        QTest::newRow("rollback, kept file missing") << "rollback" << "missing";
    }
    void unsettled_restores_wait_for_their_obstacle()
    {
        ExpectedWarnings logged;
        QFETCH(QString, state);
        QFETCH(QString, obstacle);
        const QString snap = snapshot_then_change();
        QVERIFY(!snap.isEmpty());
        wait_for_snapshot_checks();
        const QString live_db = folder_ + "/data/vnk.db";
        const QByteArray restored_tables = table_dump(snap + "/vnk.db");
        const LiveState before = live_state(folder_);

        // The restore fails so that its journal stays in `state`.
        std::atomic<bool> read_only{false};
        int journals = 0;
        int logo_renames = 0;
        bool db_refused = false;
        FaultGuard fault([&](FileOp op, const QString& path) {
            if (read_only && op != FileOp::Sync && op != FileOp::MakeDir && path.startsWith(folder_ + "/"))
                return EROFS;
            if (state == "staging" && op == FileOp::Copy && path == snap + "/vnk.db") {
                read_only = true;   // and the folder turns read-only before the staged files go
                return ENOSPC;
            }
            if (state != "staging" && op == FileOp::Rename && path == live_db && !db_refused) {
                db_refused = true;
                return EBUSY;
            }
            if (state == "commit" && op == FileOp::Write && path.endsWith("restore_pending.json.tmp") && ++journals == 3)
                return ENOSPC;   // the rollback cannot be recorded
            if (state == "rollback" && op == FileOp::Rename && path.endsWith("logos/logo.png") && ++logo_renames == 2)
                return EIO;      // a kept file cannot be put back
            return 0;
        });
        try {
            BackupService().restore(item_of(snap), no_safety());
            QFAIL("the restore went ahead");
        } catch (const UserError& e) {
            if (state != "staging")
                QVERIFY2(e.message().contains("自动备份和恢复备份都会暂停"), qPrintable(e.message()));
        }
        QVERIFY(restore_unsettled(folder_));

        // The obstacle stands at the next start.
        read_only = obstacle == "read-only";
        std::optional<Connection> reader;
        const QString missing = state == "commit" ? live_db + ".vnk-restore-new" : folder_ + "/logos/logo.png.vnk-restore-old";
        const QString aside = folder_ + "/moved-away";
        if (obstacle == "reader") {
            reader = Connection::open(live_db);
            reader->exec("BEGIN");
            reader->scalar("SELECT COUNT(*) FROM customers");
        } else if (obstacle == "missing") {
            QVERIFY(QFile::rename(missing, aside));
        }
        QList<QPair<bool, QString>> notices;
        set_recovery_notice([&](bool settled, const QString& text) { notices.append({settled, text}); });
        QVERIFY(!recover_interrupted_restore(folder_));
        QVERIFY(restore_unsettled(folder_));
        QCOMPARE(notices.size(), 1);
        QVERIFY(!notices[0].first);
        QVERIFY2(notices[0].second.contains("自动备份和恢复备份都会暂停") && notices[0].second.contains(folder_),
                 qPrintable(notices[0].second));

        // no snapshot of the data as they stand, no new restore, and the user told only once
        const QStringList snapshots = QDir(backups_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY(!BackupService().create_snapshot(backups_));
        try {
            BackupService().restore(item_of(snap), no_safety());
            QFAIL("a new restore began");
        } catch (const UserError& e) {
            QVERIFY2(e.message().contains("上次中断的恢复还没能处理完"), qPrintable(e.message()));
        }
        QVERIFY(!retry_interrupted_restore(folder_));
        QCOMPARE(QDir(backups_).entryList(QDir::Dirs | QDir::NoDotAndDotDot), snapshots);
        QCOMPARE(notices.size(), 1);

        // the obstacle goes: the next try settles it, wholly old or wholly restored
        read_only = false;
        if (reader) {
            reader->rollback();
            reader->close();
        }
        if (obstacle == "missing")
            QVERIFY(QFile::rename(aside, missing));
        QVERIFY(retry_interrupted_restore(folder_));
        QVERIFY(!restore_unsettled(folder_));
        QCOMPARE(notices.size(), 2);
        QVERIFY(notices[1].first);
        QCOMPARE(leftovers(folder_), QStringList());
        if (state == "commit") {
            QCOMPARE(table_dump(live_db), restored_tables);
            QCOMPARE(read_file(folder_ + "/seals/公章.png"), QByteArray("seal-0"));
            QCOMPARE(read_file(folder_ + "/logos/logo.png"), QByteArray("logo-0"));
        } else {
            QCOMPARE(live_state(folder_), before);
        }
        QVERIFY(BackupService().create_snapshot(backups_));
        set_recovery_notice({});
    }

    // A damaged live file never stops a restore of a good snapshot, safety snapshot included;
    // a snapshot whose indexes are damaged is restored with its indexes rebuilt.
    void damaged_databases_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("safety");
        QTest::newRow("live indexes damaged") << "live-index" << true;
        QTest::newRow("live structure damaged") << "live-structure" << true;
        QTest::newRow("snapshot indexes damaged") << "snapshot-index" << true;
        // its check then ends after the staged files went to the disk
        QTest::newRow("snapshot indexes damaged, no safety snapshot") << "snapshot-index" << false;
        QTest::newRow("snapshot indexes damaged, not yet checked") << "unchecked-index" << true;
    }
    void damaged_databases()
    {
        QFETCH(QString, damage);
        QFETCH(bool, safety);
        const QString snap = snapshot_then_change();
        wait_for_snapshot_checks();
        const QString live_db = folder_ + "/data/vnk.db";
        const QByteArray tables = table_dump(snap + "/vnk.db");
        if (damage == "live-index")
            damage_index(live_db);
        else if (damage == "live-structure")
            damage_structure(live_db);
        else
            damage_index(snap + "/vnk.db");
        const QByteArray manifest = read_file(snap + "/manifest.json");
        if (damage == "snapshot-index")   // its check found the damage
            write_file(snap + "/manifest.json", QByteArray(manifest).replace("\"integrity\": \"ok\"",
                                                                              "\"integrity\": \"row 5 missing from index\""));
        else if (damage == "unchecked-index")   // no check on record yet
            write_file(snap + "/manifest.json", QByteArray(manifest).replace(",\n  \"integrity\": \"ok\"", ""));
        QStringList notices;
        std::mutex notices_mutex;
        set_damage_notice([&](const QString& text) {
            std::lock_guard lock(notices_mutex);
            notices << text;
        });
        LogCapture log;
        const RestoreResult r = BackupService().restore(item_of(snap), {safety, backups_});
        if (damage == "unchecked-index") {
            // restored after its quick check alone; its full check follows and tells the user
            QVERIFY(r.db);
            QCOMPARE(r.warnings, QStringList());
            QVERIFY(query_value(live_db, "PRAGMA integrity_check").toString().contains("idx_products_name_model"));
            wait_for_snapshot_checks();
            set_damage_notice({});
            QVERIFY(read_text(snap + "/manifest.json").contains("\"integrity\": \"row "));
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices[0].contains("索引有损坏") && notices[0].contains(_dir_stamp_to_text(QFileInfo(snap).fileName())),
                     qPrintable(notices[0]));
            return;
        }
        wait_for_snapshot_checks();
        set_damage_notice({});
        QVERIFY(r.db);
        QCOMPARE(query_value(live_db, "PRAGMA integrity_check").toString(), QString("ok"));
        if (damage == "snapshot-index") {
            QCOMPARE(r.warnings, QStringList{"备份中的数据库索引有损坏，恢复时已重建索引，记录完整。"});
            QCOMPARE(query_value(live_db, "SELECT COUNT(*) FROM products WHERE name = '索引外'").toInt(), 1);
            return;
        }
        QCOMPARE(table_dump(live_db), tables);
        QCOMPARE(r.warnings, QStringList());
        // the safety snapshot holds the damaged data, as they were, to go back to
        const QList<SnapshotItem> items = BackupService().list_items(backups_);
        QCOMPARE(items.size(), 2);
        QVERIFY(items[0].has_db);
        if (damage == "live-structure")
            QVERIFY(read_text(items[0].path + "/manifest.json").contains("\"integrity\": \""));
    }
};

VNK_TEST_MAIN(TestBackupRestore)
#include "tst_backup_restore.moc"
