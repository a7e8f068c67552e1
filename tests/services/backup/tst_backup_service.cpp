// Backup options, sizes, snapshot creation, retention and listing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/version.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/platform.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"
#include "settings/config_manager.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/loop_turn.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"

using namespace vnk_test;

namespace {

// A machine without other disks, so that the default backup folder never lands on a real one.
class NoDrives : public DriveProbe {
public:
    QStringList volume_roots() const override { return {}; }
    DriveKind drive_kind(const QString&) const override { return DriveKind::Fixed; }
    std::optional<qint64> free_bytes(const QString&) const override { return std::nullopt; }
    QString volume_id(const QString&) const override { return QStringLiteral("data"); }
    QString system_root() const override { return QStringLiteral("/nowhere"); }
};

quint64 inode_of(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QString read_text(const QString& path) { return QString::fromUtf8(read_file(path)); }

// A moment on the file system's clock after every change made so far: files changed before it
// count as settled once a snapshot's settling window starts there, and any change made after it
// falls inside the window. Read from the change time of a probe in `dir` (on the data folder's
// file system), whose times are set again until that clock has ticked past its first setting.
qint64 file_clock_past_changes(const QString& dir)
{
    const QByteArray probe = QFile::encodeName(dir + "/clock_probe");
    write_file(dir + "/clock_probe", {});
    const auto touch = [&] {
        struct stat st {};
        if (::utimensat(AT_FDCWD, probe.constData(), nullptr, 0) != 0 || ::stat(probe.constData(), &st) != 0)
            qFatal("clock probe %s: %s", probe.constData(), strerror(errno));
        return static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    };
    const qint64 first = touch();
    qint64 now = touch();
    while (now == first) {
        QThread::yieldCurrentThread();
        now = touch();
    }
    return now;
}

void make_snapshot_dir(const QString& root, const QString& name, const QByteArray& manifest = {})
{
    QDir(root).mkpath(name);
    if (!manifest.isNull())
        write_file(root + "/" + name + "/manifest.json", manifest);
}

// Holds the background checker once a check is done, before its result is recorded, until
// released, and keeps the folders that reached it.
class CheckGate {
public:
    CheckGate()
    {
        set_snapshot_check_gate([this](const QString& snap) {
            std::unique_lock lock(mutex_);
            arrived_ << snap;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        });
    }
    ~CheckGate()
    {
        release();
        wait_for_snapshot_checks();
        set_snapshot_check_gate({});
    }
    void wait_for(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_.size() >= count; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    QStringList arrived()
    {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList arrived_;
    bool open_ = false;
};

QString recorded_check(const QString& snap)
{
    return QJsonDocument::fromJson(read_file(snap + "/manifest.json")).object().value("integrity").toString();
}

QStringList dir_names(const QString& root)
{
    QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    return names;
}

}  // namespace

class TestBackupService : public QObject {
    Q_OBJECT

    QString folder_;
    QString backups_;
    QString clock_dir_;   // beside the data folder, on its file system

private slots:
    void init()
    {
        folder_ = fresh_data_folder();
        backups_ = make_temp_dir("backups");
        clock_dir_ = make_temp_dir("clock");
        set_drive_probe(std::make_shared<NoDrives>());
        set_clock_for_tests(QDateTime());
    }
    void cleanup()
    {
        backup_detail::set_settle_window_start(std::nullopt);
        set_file_fault_hook({});
        set_no_room_notice({});
        set_clock_for_tests(QDateTime());
        set_drive_probe(nullptr);
    }

    // ---- options, folder, sizes and texts ------------------------------------------------

    void options_from_settings_data()
    {
        QTest::addColumn<QByteArray>("ini");   // null: no settings file
        QTest::addColumn<int>("keep");
        QTest::addColumn<bool>("flag");        // enabled, include_output and include_images alike
        QTest::addColumn<int>("warnings");
        auto row = [](const char* name, const QByteArray& ini, int keep, bool flag, int warnings = 0) {
            QTest::newRow(name) << ini << keep << flag << warnings;
        };
        auto with = [](const char* keep, const char* flag) {
            return QByteArray("[backup]\nkeep = ") + keep + "\nenabled = " + flag + "\ninclude_output = " + flag
                 + "\ninclude_images = " + flag + "\n";
        };
        row("no file", QByteArray(), 30, true);
        row("no section", "[General]\noutput_dir = output\n", 30, true);
        row("12 and 1", with("12", "1"), 12, true);
        row("0 and empty", with("0", ""), 1, true);
        row("-5 and yes", with("-5", "yes"), 1, true);
        row("1000 and 2", with("1000", "2"), 999, true);
        row("7.5 and n", with("7.5", "n"), 30, true);
        row("word and 0", with("abc", "0"), 30, false);
        row("empty and No", with("", "No"), 30, false);
        row("signed and OFF with blanks", "[backup]\nkeep = +7\nenabled =  OFF \ninclude_output = OFF\ninclude_images = OFF\n", 7, false);
        row("False", with("3", "False"), 3, false);
        // unreadable files give every default, one warning per value read
        row("line before the first section", "stray\n" + with("5", "0"), 30, true, 5);
        row("byte-order mark", "\xEF\xBB\xBF" + with("5", "0"), 30, true, 5);
        row("not UTF-8", with("5", "0") + "x = \xff\xfe\n", 30, true, 5);
        row("repeated key", with("5", "0") + "keep = 6\n", 30, true, 5);
    }
    void options_from_settings()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, keep);
        QFETCH(bool, flag);
        QFETCH(int, warnings);
        const QString file = folder_ + "/config/settings.ini";
        QFile::remove(file);
        if (!ini.isNull())
            write_file(file, ini);
        LogCapture log;
        const BackupOptions o = _backup_settings();
        QCOMPARE(o.keep, keep);
        QCOMPARE(o.enabled, flag);
        QCOMPARE(o.include_output, flag);
        QCOMPARE(o.include_images, flag);
        QCOMPARE(o.dir, QString());
        QCOMPARE(log.count(QtWarningMsg, "读取设置 [backup]"), warnings);
    }

    void backup_folder_choice()
    {
        const QString file = folder_ + "/config/settings.ini";
        write_file(file, "[backup]\ndir =    \n");
        QCOMPARE(resolve_backup_dir(), default_backup_dir());
        write_file(file, "[backup]\ndir = /srv/shop-backups \n");
        QCOMPARE(_backup_settings().dir, QString("/srv/shop-backups"));
        QCOMPARE(resolve_backup_dir(), QString("/srv/shop-backups"));
        QCOMPARE(resolve_backup_dir(QString("/media/usb/备份")), QString("/media/usb/备份"));
        QCOMPARE(resolve_backup_dir(QString()), QString("/srv/shop-backups"));
        // a relative folder belongs to the data folder, whatever the working folder is
        write_file(file, "[backup]\ndir = backups\n");
        QCOMPARE(resolve_backup_dir(), QDir(folder_).filePath("backups"));
        QCOMPARE(resolve_backup_dir(QString("sub/../kept")), QDir(folder_).filePath("kept"));
        // and never climbs out of it: the default folder is used instead
        LogCapture log;
        QCOMPARE(resolve_backup_dir(QString("../elsewhere")), default_backup_dir());
        write_file(file, "[backup]\ndir = backups/../../elsewhere\n");
        QCOMPARE(resolve_backup_dir(), default_backup_dir());
        QCOMPARE(log.count(QtWarningMsg, "不在数据目录内"), 2);
        QVERIFY(!QFileInfo::exists(QDir::cleanPath(folder_ + "/../elsewhere")));
    }

    void disk_usage_counts_each_file_once()
    {
        const QString dir = make_temp_dir("usage");
        QCOMPARE(disk_usage(dir), 0);
        QCOMPARE(disk_usage(dir + "/missing"), 0);
        write_file(dir + "/a/big.bin", QByteArray(1 << 20, 'x'));
        QDir(dir).mkpath("b");
        QCOMPARE(::link(QFile::encodeName(dir + "/a/big.bin"), QFile::encodeName(dir + "/b/same.bin")), 0);
        write_file(dir + "/b/small.txt", "12345");
        QCOMPARE(disk_usage(dir), (1 << 20) + 5);
        QCOMPARE(disk_usage(dir + "/b/small.txt"), 0);
        // a linked folder is not entered
        const QString outside = make_temp_dir("outside");
        write_file(outside + "/huge.bin", QByteArray(4096, 'y'));
        QVERIFY(QFile::link(outside, dir + "/linked"));
        QCOMPARE(disk_usage(dir), (1 << 20) + 5);
    }

    void display_texts_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0 B";
        QTest::newRow("1023") << 1023.0 << "1023 B";
        QTest::newRow("1024") << 1024.0 << "1.0 KB";
        QTest::newRow("1280 ties to even") << 1280.0 << "1.2 KB";
        QTest::newRow("1536") << 1536.0 << "1.5 KB";
        QTest::newRow("1048575") << 1048575.0 << "1024.0 KB";
        QTest::newRow("1048576") << 1048576.0 << "1.0 MB";
        QTest::newRow("5 TiB") << 5.0 * 1024 * 1024 * 1024 * 1024 << "5120.0 GB";
    }
    void display_texts()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(human_size(bytes), text);
    }

    void snapshot_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "20261016_125029" << true << "2026-10-16 12:50:29";
        QTest::newRow("sequence") << "20261016_125029_3" << true << "2026-10-16 12:50:29";
        QTest::newRow("sequence 10") << "20261016_125029_10" << true << "2026-10-16 12:50:29";
        QTest::newRow("short time") << "20261016_1250" << false << "20261016_1250";
        QTest::newRow("empty sequence") << "20261016_125029_" << false << "2026-10-16 12:50:29";
        QTest::newRow("work folder") << "20261016_125029.partial-42" << false << "2026-10-16 12:50:29";
        QTest::newRow("other") << "old-backup" << false << "old-backup";
    }
    void snapshot_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, snapshot);
        QFETCH(QString, text);
        QCOMPARE(is_snapshot_dir_name(name), snapshot);
        QCOMPARE(_dir_stamp_to_text(name), text);
    }

    // ---- snapshot creation ---------------------------------------------------------------

    void snapshot_holds_a_whole_copy()
    {
        fill_store(folder_, backups_);
        write_file(folder_ + "/seals/old/ignored.png", "in a subfolder");
        set_clock_for_tests(QDateTime(QDate(2026, 10, 16), QTime(12, 50, 29)));
        BackupService service;
        const std::optional<QString> snap = service.create_snapshot();
        QVERIFY(snap);
        QCOMPARE(*snap, backups_ + "/20261016_125029");

        const QString live_db = folder_ + "/data/vnk.db";
        QCOMPARE(table_dump(*snap + "/vnk.db"), table_dump(live_db));
        QCOMPARE(query_value(*snap + "/vnk.db", "PRAGMA integrity_check").toString(), QString("ok"));
        // one self-contained file
        QVERIFY(!QFileInfo::exists(*snap + "/vnk.db-wal"));
        QCOMPARE(query_value(*snap + "/vnk.db", "PRAGMA journal_mode").toString(), QString("delete"));

        const QStringList state = {"config/settings.ini", "config/company.json", "seals/公章.png", "seals/合同章.png",
                                   "logos/logo.png", "templates/contract_template.xlsx"};
        for (const QString& rel : state)
            QCOMPARE(file_hash(*snap + "/" + rel), file_hash(folder_ + "/" + rel));
        QVERIFY(!QFileInfo::exists(*snap + "/seals/old"));
        QCOMPARE(tree_hashes(*snap + "/images/products"), tree_hashes(folder_ + "/data/images/products"));
        QCOMPARE(tree_hashes(*snap + "/output"), tree_hashes(folder_ + "/output"));
        QCOMPARE(QFileInfo(*snap + "/output/客户甲/合同0.pdf").lastModified(),
                 QFileInfo(folder_ + "/output/客户甲/合同0.pdf").lastModified());
        // nothing of the snapshot is the live file itself
        QVERIFY(inode_of(*snap + "/images/products/p1.jpg") != inode_of(folder_ + "/data/images/products/p1.jpg"));
        QVERIFY(inode_of(*snap + "/output/客户甲/合同0.xlsx") != inode_of(folder_ + "/output/客户甲/合同0.xlsx"));

        // the full check of the copy runs in the background and is recorded last
        wait_for_snapshot_checks();
        const QString manifest = read_text(*snap + "/manifest.json");
        const QStringList seals = QDir(folder_ + "/seals").entryList(QDir::Files, QDir::Name);
        QString seal_lines;
        for (const QString& s : seals)
            seal_lines += (seal_lines.isEmpty() ? "" : ",\n") + QString("    \"%1\"").arg(s);
        const QString expected_head = QString("{\n  \"created_at\": \"20261016_125029\",\n  \"db\": {\n    \"present\": true,\n"
                                              "    \"customers\": 3,\n    \"products\": 4\n  },\n  \"config\": [\n"
                                              "    \"company.json\",\n    \"settings.ini\"\n  ],\n  \"seals\": [\n%1\n  ],\n"
                                              "  \"logos\": [\n    \"logo.png\"\n  ],\n  \"templates\": [\n"
                                              "    \"contract_template.xlsx\"\n  ],\n  \"images\": 2,\n  \"outputs\": 2,\n"
                                              "  \"link_mode\": \"copy\",\n  \"app_version\": \"%2\",\n  \"size\": ")
                                          .arg(seal_lines, get_version());
        QVERIFY2(manifest.startsWith(expected_head), qPrintable(manifest));
        const QString tail = ",\n  \"integrity\": \"ok\"\n}";
        QVERIFY2(manifest.endsWith(tail), qPrintable(manifest));
        bool number = false;
        const qint64 size = manifest.mid(expected_head.size()).chopped(tail.size()).toLongLong(&number);
        QVERIFY(number);
        QCOMPARE(size, disk_usage(*snap) - QFileInfo(*snap + "/manifest.json").size());
        QCOMPARE(dir_names(backups_), QStringList{"20261016_125029"});
        // (files written a moment ago are not trusted to stay unchanged, so no identities are kept)
        QCOMPARE(dir_names(*snap), (QStringList{"config", "images", "logos", "manifest.json", "output", "seals", "templates",
                                                 "vnk.db"}));
    }

    void snapshot_is_frozen_and_shares_only_unchanged_copies()
    {
        fill_store(folder_, backups_);
        const QString pictures = folder_ + "/data/images/products";
        write_file(pictures + "/same_size.jpg", "AAAA");
        write_file(pictures + "/replaced.jpg", "BBBB");
        // files the previous snapshot copies may share only once their times have settled: the
        // first snapshot's window starts with this last write, after the clock passed the others
        file_clock_past_changes(clock_dir_);
        write_file(pictures + "/racy.jpg", "CCCC");
        backup_detail::set_settle_window_start(backup_detail::lstat_of(pictures + "/racy.jpg").ctime_ns);
        BackupService service;
        set_clock_for_tests(QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0)));
        const QString first = *service.create_snapshot();
        const QByteArray before = file_hash(first + "/images/products/p1.jpg");
        // the live picture rewritten in place, as some programs save
        QFile live(pictures + "/p1.jpg");
        QVERIFY(live.open(QIODevice::ReadWrite));
        live.write("PAINTED OVER");
        live.close();
        QCOMPARE(file_hash(first + "/images/products/p1.jpg"), before);
        // rewritten with the same size, its modification time put back as a copy tool does
        const QDateTime stamp = QFileInfo(pictures + "/same_size.jpg").lastModified();
        write_file(pictures + "/same_size.jpg", "aaaa");
        QFile same(pictures + "/same_size.jpg");
        QVERIFY(same.open(QIODevice::ReadWrite) && same.setFileTime(stamp, QFileDevice::FileModificationTime));
        same.close();
        // replaced by another file of the same size and time
        write_file(pictures + "/new.tmp", "bbbb");
        QFile replacement(pictures + "/new.tmp");
        QVERIFY(replacement.open(QIODevice::ReadWrite)
                && replacement.setFileTime(QFileInfo(pictures + "/replaced.jpg").lastModified(), QFileDevice::FileModificationTime));
        replacement.close();
        QVERIFY(::rename(QFile::encodeName(pictures + "/new.tmp"), QFile::encodeName(pictures + "/replaced.jpg")) == 0);
        backup_detail::set_settle_window_start(file_clock_past_changes(clock_dir_));

        set_clock_for_tests(QDateTime(QDate(2026, 3, 1), QTime(9, 0, 1)));
        const QString second = *service.create_snapshot();
        // each snapshot holds what the live files held when it was taken
        for (const char* name : {"p1.jpg", "same_size.jpg", "replaced.jpg", "racy.jpg", "sub/p2.jpg"})
            QCOMPARE(file_hash(second + "/images/products/" + name), file_hash(pictures + "/" + name));
        QCOMPARE(read_file(first + "/images/products/same_size.jpg"), QByteArray("AAAA"));
        // only unchanged files that had settled share the first snapshot's copy
        QCOMPARE(inode_of(second + "/images/products/sub/p2.jpg"), inode_of(first + "/images/products/sub/p2.jpg"));
        QCOMPARE(inode_of(second + "/output/客户甲/合同0.pdf"), inode_of(first + "/output/客户甲/合同0.pdf"));
        for (const char* changed : {"p1.jpg", "same_size.jpg", "replaced.jpg", "racy.jpg"})
            QVERIFY2(inode_of(second + "/images/products/" + changed) != inode_of(first + "/images/products/" + changed), changed);
        QVERIFY(service.total_usage(backups_) < disk_usage(first) + disk_usage(second));

        // files copied anew by the second snapshot are shared by the third
        set_clock_for_tests(QDateTime(QDate(2026, 3, 1), QTime(9, 0, 2)));
        const QString third = *service.create_snapshot();
        for (const char* name : {"same_size.jpg", "racy.jpg", "sub/p2.jpg"})
            QCOMPARE(inode_of(third + "/images/products/" + name), inode_of(second + "/images/products/" + name));
        // the size recorded counts every file but the manifest, the mirror index included
        QVERIFY(QFileInfo::exists(third + "/mirror_index.json"));
        const qint64 recorded = QJsonDocument::fromJson(read_file(third + "/manifest.json")).object().value("size").toInteger();
        QCOMPARE(recorded, disk_usage(third) - QFileInfo(third + "/manifest.json").size());
        // deleting the older ones leaves the newest whole
        BackupService().prune(backups_, 1);
        QVERIFY(!QFileInfo::exists(first) && !QFileInfo::exists(second));
        QCOMPARE(read_file(third + "/images/products/sub/p2.jpg"), QByteArray("picture-2-0"));
        QCOMPARE(read_file(third + "/images/products/same_size.jpg"), QByteArray("aaaa"));
    }

    // The database copy of a snapshot is shared with the previous snapshot's only while the live
    // database and its log are untouched since that copy, and never once that copy's check found
    // damage. A restore from a shared copy leaves every snapshot as it was.
    void database_copy_shared_only_while_unchanged()
    {
        fill_store(folder_, backups_);
        const QString db = folder_ + "/data/vnk.db";
        BackupService service;
        int second = 0;
        const auto snapshot = [&] {
            set_clock_for_tests(QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)).addSecs(second++));
            const std::optional<QString> snap = service.create_snapshot(backups_, false, false, 30);
            wait_for_snapshot_checks();
            return snap.value_or(QString());
        };
        const auto shares = [&](const QString& a, const QString& b) { return inode_of(a + "/vnk.db") == inode_of(b + "/vnk.db"); };
        const auto rows = [](const QString& snap) {
            return query_value(snap + "/vnk.db", "SELECT COUNT(*) FROM customers WHERE name='后来的'").toInt();
        };
        // changes only count once their times have settled
        const auto settle = [&] { backup_detail::set_settle_window_start(file_clock_past_changes(clock_dir_)); };
        settle();
        const QString first = snapshot();
        const QString same = snapshot();
        QVERIFY(!first.isEmpty() && shares(first, same));
        // its check result goes with the shared copy
        QCOMPARE(recorded_check(same), QString("ok"));

        // a commit that stays in the log
        std::optional<Connection> writer = Connection::open(db);
        writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
        writer->execute("INSERT INTO customers (name) VALUES ('后来的')");
        writer->commit();
        // taken while that commit is inside the window, a snapshot keeps no identity of the
        // database: the next one copies it again, though nothing changed in between
        backup_detail::set_settle_window_start(backup_detail::lstat_of(db + "-wal").mtime_ns);
        const QString racy_log = snapshot();
        settle();
        const QString logged = snapshot();
        QVERIFY(!shares(racy_log, logged));
        QVERIFY(!shares(same, logged));
        QCOMPARE(rows(logged), 1);
        QCOMPARE(rows(same), 0);
        // the log untouched since: shared again
        const QString logged_again = snapshot();
        QVERIFY(shares(logged, logged_again));

        // the log folded into the file when the last connection closes
        writer->execute("INSERT INTO customers (name) VALUES ('后来的')");
        writer->commit();
        writer.reset();
        QVERIFY(!QFileInfo::exists(db + "-wal"));
        // the same for the file itself
        backup_detail::set_settle_window_start(backup_detail::lstat_of(db).ctime_ns);
        const QString racy_file = snapshot();
        settle();
        const QString folded = snapshot();
        QVERIFY(!shares(racy_file, folded));
        QVERIFY(!shares(logged_again, folded));
        QCOMPARE(rows(folded), 2);
        QCOMPARE(table_dump(folded + "/vnk.db"), table_dump(db));

        // a copy whose full check found damage is not passed on
        const QString manifest = folded + "/manifest.json";
        write_file(manifest, read_file(manifest).replace("\"integrity\": \"ok\"", "\"integrity\": \"row 3 missing from index\""));
        const QString after_damage = snapshot();
        QVERIFY(!shares(folded, after_damage));
        QCOMPARE(recorded_check(after_damage), QString("ok"));

        // a restore copies the shared file: writing the live data changes no snapshot
        const QByteArray kept = file_hash(first + "/vnk.db");
        SnapshotItem item;
        item.path = same;
        service.restore(item, {false, backups_});
        run_sql(db, "INSERT INTO customers (name) VALUES ('恢复之后')");
        QCOMPARE(file_hash(first + "/vnk.db"), kept);
        QCOMPARE(file_hash(same + "/vnk.db"), kept);
        QCOMPARE(query_value(db, "SELECT COUNT(*) FROM customers WHERE name='恢复之后'").toInt(), 1);
    }

    // A database with no frames waiting in its log is copied as a file: the copy holds the state
    // its read began on, even when a commit, and a checkpoint that would fold it into the file,
    // come while the file is copied. The commit reaches the next snapshot.
    void commits_during_a_file_copy_reach_the_next_snapshot()
    {
        fill_store(folder_, backups_);
        const QString db = folder_ + "/data/vnk.db";
        std::optional<Connection> writer = Connection::open(db);
        writer->exec("PRAGMA journal_mode=WAL");
        writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        QCOMPARE(QFileInfo(db + "-wal").size(), 0);
        int checkpointed = -1;
        set_file_fault_hook([&](FileOp op, const QString& path) {
            if (op == FileOp::Copy && path.endsWith("/data/vnk.db") && checkpointed < 0) {
                writer->execute("INSERT INTO customers (name) VALUES ('复制时写入')");
                writer->commit();
                checkpointed = writer->rows("PRAGMA wal_checkpoint(PASSIVE)").first().value("checkpointed").toInt();
            }
            return 0;
        });
        set_clock_for_tests(QDateTime(QDate(2026, 3, 3), QTime(9, 0, 0)));
        const QString first = BackupService().create_snapshot(backups_, false, false).value_or(QString());
        set_file_fault_hook({});
        QVERIFY(!first.isEmpty());
        QCOMPARE(checkpointed, 0);
        QCOMPARE(query_value(first + "/vnk.db", "SELECT COUNT(*) FROM customers WHERE name='复制时写入'").toInt(), 0);
        // a file of its own, without a log beside it
        QCOMPARE(query_value(first + "/vnk.db", "PRAGMA journal_mode").toString(), QString("delete"));
        QCOMPARE(find_names(first, "vnk.db-"), QStringList());
        wait_for_snapshot_checks();
        QCOMPARE(recorded_check(first), QString("ok"));

        set_clock_for_tests(QDateTime(QDate(2026, 3, 3), QTime(9, 0, 1)));
        const QString second = BackupService().create_snapshot(backups_, false, false).value_or(QString());
        QCOMPARE(query_value(second + "/vnk.db", "SELECT COUNT(*) FROM customers WHERE name='复制时写入'").toInt(), 1);
        writer.reset();
        QCOMPARE(table_dump(second + "/vnk.db"), table_dump(db));
    }

    // Snapshots made while a check runs wait for theirs: none is dropped.
    void every_snapshot_gets_its_check()
    {
        fill_store(folder_, backups_);
        QStringList made;
        {
            CheckGate gate;
            for (int i = 0; i < 3; ++i) {
                set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, i)));
                const std::optional<QString> snap = BackupService().create_snapshot(backups_);
                QVERIFY(snap);
                made << *snap;
            }
            gate.wait_for(1);
            gate.release();
            wait_for_snapshot_checks();
            QCOMPARE(gate.arrived(), made);
        }
        for (const QString& snap : made)
            QCOMPARE(recorded_check(snap), QString("ok"));
    }

    // A snapshot whose program ended before its check (its manifest as first written) is checked
    // at the next start; one with a result on record is not checked again.
    void unchecked_snapshots_are_checked_at_the_next_start()
    {
        fill_store(folder_, backups_);
        QByteArray unchecked;
        QString first;
        {
            CheckGate gate;
            set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0)));
            first = *BackupService().create_snapshot(backups_);
            gate.wait_for(1);
            unchecked = read_file(first + "/manifest.json");
        }
        QVERIFY(!unchecked.contains("integrity"));
        set_clock_for_tests(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 1)));
        const QString second = *BackupService().create_snapshot(backups_);
        wait_for_snapshot_checks();
        write_file(first + "/manifest.json", unchecked);
        const QByteArray second_manifest = read_file(second + "/manifest.json");

        CheckGate gate;
        // start-up takes them up, here with the backup folder of the settings
        install_backup_service();
        gate.release();
        wait_for_snapshot_checks();
        QCOMPARE(gate.arrived(), QStringList{first});
        QCOMPARE(recorded_check(first), QString("ok"));
        // the manifest keeps what it said, with the result added
        QCOMPARE(read_file(first + "/manifest.json"), unchecked.chopped(2) + ",\n  \"integrity\": \"ok\"\n}");
        QCOMPARE(read_file(second + "/manifest.json"), second_manifest);
        set_recovery_notice({});
        set_snapshot_hook({});
        set_snapshot_service({});
        set_damage_notice({});
        set_no_room_notice({});
    }

    // Retention or the user may remove a snapshot while its check runs: nothing to warn about,
    // and nothing written into the folder being removed.
    void a_snapshot_removed_during_its_check_is_no_warning()
    {
        fill_store(folder_, backups_);
        CheckGate gate;
        const QString snap = *BackupService().create_snapshot(backups_);
        gate.wait_for(1);
        // the removal empties the folder while the result goes in
        FaultGuard removal([&](FileOp op, const QString& path) {
            if (op == FileOp::Rename && path == snap + "/manifest.json")
                for (const QFileInfo& f : QDir(snap).entryInfoList(QDir::Files | QDir::Hidden))
                    QFile::remove(f.filePath());
            return 0;
        });
        LogCapture log;
        gate.release();
        wait_for_snapshot_checks();
        QCOMPARE(log.count(QtWarningMsg, "记录备份校验结果"), 0);
        QVERIFY(!QFileInfo::exists(snap + "/manifest.json"));
        QCOMPARE(QDir(snap).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Index damage of the live file: backups go on, the full check in the background records it
    // and the user is told once. Structure damage: snapshots are refused, told once as well.
    void damaged_live_database()
    {
        fill_store(folder_, backups_);
        BackupService service;
        set_clock_for_tests(QDateTime(QDate(2026, 4, 1), QTime(8, 0, 0)));
        const QString good = *service.create_snapshot(backups_);
        wait_for_snapshot_checks();
        const QString live_db = folder_ + "/data/vnk.db";
        damage_index(live_db);
        QMutex mutex;
        QStringList notices;
        set_damage_notice([&](const QString& text) {
            QMutexLocker lock(&mutex);
            notices << text;
        });
        LogCapture log;
        QStringList made;
        for (int i = 1; i <= 2; ++i) {
            set_clock_for_tests(QDateTime(QDate(2026, 4, 1), QTime(8, 0, i)));
            const std::optional<QString> snap = service.create_snapshot(backups_);
            QVERIFY(snap);
            made << *snap;
            wait_for_snapshot_checks();
        }
        for (const QString& snap : made) {
            QCOMPARE(query_value(snap + "/vnk.db", "SELECT COUNT(*) FROM products NOT INDEXED WHERE name = '索引外'").toInt(), 1);
            QVERIFY(read_text(snap + "/manifest.json").contains("\"integrity\": \"row "));
        }
        QVERIFY(read_text(good + "/manifest.json").contains("\"integrity\": \"ok\""));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices[0].contains("索引有损坏") && notices[0].contains("2026-04-01 08:00:01") && notices[0].contains(backups_),
                 qPrintable(notices[0]));
        QVERIFY(log.has(QtWarningMsg, "idx_products_name_model"));

        // the file's structure damaged too: nothing is kept, the good snapshots stay
        damage_structure(live_db);
        for (int i = 3; i <= 4; ++i) {
            set_clock_for_tests(QDateTime(QDate(2026, 4, 1), QTime(8, 0, i)));
            QVERIFY(!service.create_snapshot(backups_));
        }
        QCOMPARE(dir_names(backups_), (QStringList{"20260401_080000", "20260401_080001", "20260401_080002"}));
        QCOMPARE(notices.size(), 2);
        QVERIFY2(notices[1].contains("数据库文件已损坏") && notices[1].contains("没有生成新的备份")
                     && notices[1].contains("2026-04-01 08:00:02"),
                 qPrintable(notices[1]));
        QVERIFY(log.has(QtWarningMsg, "备份失败（不影响数据保存）"));
        set_damage_notice({});
    }

    // The damage notice comes once for each damaged state of a data folder, across starts, until
    // the file is found sound again.
    void damage_is_told_once_until_repaired()
    {
        const QString first = folder_;
        fill_store(first, backups_);
        damage_index(first + "/data/vnk.db");
        QMutex mutex;
        QStringList notices;
        const auto start = [&] {   // a start of the program
            set_damage_notice([&](const QString& text) {
                QMutexLocker lock(&mutex);
                notices << text;
            });
        };
        const auto snapshot_and_check = [&](int second) {
            set_clock_for_tests(QDateTime(QDate(2026, 6, 1), QTime(8, 0, second)));
            QVERIFY(BackupService().create_snapshot(backups_));
            wait_for_snapshot_checks();
        };
        LogCapture log;
        start();
        snapshot_and_check(0);
        snapshot_and_check(1);
        QCOMPARE(notices.size(), 1);
        start();   // the same damage at the next start
        snapshot_and_check(2);
        QCOMPARE(notices.size(), 1);

        // another data folder, damaged too, is told of its own damage
        const QString second = fresh_data_folder();
        fill_store(second, backups_);
        damage_index(second + "/data/vnk.db");
        start();
        snapshot_and_check(3);
        QCOMPARE(notices.size(), 2);

        // the first one repaired: found sound, so damage later is told again
        qputenv("VNK_HOME", first.toUtf8());
        reset_runtime_paths_for_tests();
        run_sql(first + "/data/vnk.db", "REINDEX; DELETE FROM products WHERE name = '索引外'");
        start();
        snapshot_and_check(4);
        QCOMPARE(notices.size(), 2);
        damage_index(first + "/data/vnk.db");
        snapshot_and_check(5);
        QCOMPARE(notices.size(), 3);
        set_damage_notice({});
    }

    void snapshot_cases_data()
    {
        QTest::addColumn<bool>("with_db");
        QTest::addColumn<bool>("with_settings");
        QTest::addColumn<bool>("drop_products");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("db_json");
        QTest::newRow("nothing to keep") << false << false << false << false << "";
        QTest::newRow("settings only") << false << true << false << true
                                       << "\"db\": {\n    \"present\": false,\n    \"customers\": null,\n    \"products\": null\n  }";
        QTest::newRow("no products table") << true << false << true << true
                                           << "\"db\": {\n    \"present\": true,\n    \"customers\": 0,\n    \"products\": null\n  }";
    }
    void snapshot_cases()
    {
        QFETCH(bool, with_db);
        QFETCH(bool, with_settings);
        QFETCH(bool, drop_products);
        QFETCH(bool, kept);
        QFETCH(QString, db_json);
        QFile::remove(folder_ + "/config/settings.ini");
        QDir(folder_ + "/seals").removeRecursively();
        if (with_settings)
            write_file(folder_ + "/config/settings.ini", "[General]\noutput_dir = output\n");
        if (with_db)
            copy_fixture_database(drop_products ? "older_release.db" : "unversioned_table.db", db_path_of(folder_));
        LogCapture log;
        const std::optional<QString> snap = BackupService().create_snapshot(backups_);
        QCOMPARE(snap.has_value(), kept);
        if (!kept) {
            QCOMPARE(dir_names(backups_), QStringList());
            QCOMPARE(log.count(QtWarningMsg, ""), 0);
            return;
        }
        const QString manifest = read_text(*snap + "/manifest.json");
        QVERIFY2(manifest.contains(db_json), qPrintable(manifest));
        QCOMPARE(QFileInfo::exists(*snap + "/vnk.db"), with_db);
        QCOMPARE(manifest.contains("\"config\": [\n    \"settings.ini\"\n  ]"), with_settings);
    }

    void names_within_one_second()
    {
        fill_store(folder_, backups_);
        set_clock_for_tests(QDateTime(QDate(2026, 10, 16), QTime(12, 50, 29)));
        write_file(backups_ + "/20261016_125029", "a plain file of that name");
        BackupService service;
        QStringList made;
        for (int i = 0; i < 3; ++i)
            made << QFileInfo(*service.create_snapshot()).fileName();
        QCOMPARE(made, (QStringList{"20261016_125029_2", "20261016_125029_3", "20261016_125029_4"}));
        // the manifest's time never carries the sequence
        QVERIFY(read_text(backups_ + "/20261016_125029_3/manifest.json").contains("\"created_at\": \"20261016_125029\""));
    }

    void snapshot_options_and_folders()
    {
        fill_store(folder_, backups_);
        BackupService service;
        // both mirrors left out, as before an upgrade
        const QString bare = *service.create_snapshot(backups_, false, false);
        QVERIFY(read_text(bare + "/manifest.json").contains("\"images\": 0,\n  \"outputs\": 0,\n  \"link_mode\": \"copy\""));
        QVERIFY(!QFileInfo::exists(bare + "/output"));

        // a backup folder inside the output folder is never copied into itself
        const QString inner = folder_ + "/output/备份";
        const QString first = *service.create_snapshot(inner);
        set_clock_for_tests(clock_now().addSecs(5));
        const QString second = *service.create_snapshot(inner);
        wait_for_snapshot_checks();
        QCOMPARE(find_names(second, "manifest.json"), QStringList{"manifest.json"});
        QVERIFY(QFileInfo::exists(first));

        // an absolute output folder is mirrored from where it is
        const QString elsewhere = make_temp_dir("docs");
        write_file(elsewhere + "/报价单.pdf", "quote");
        write_file(folder_ + "/config/settings.ini", QString("[General]\noutput_dir = %1\n").arg(elsewhere).toUtf8());
        QCOMPARE(service.output_dir(), elsewhere);
        const QString abs = *service.create_snapshot(backups_);
        QCOMPARE(read_file(abs + "/output/报价单.pdf"), QByteArray("quote"));
    }

    void snapshot_sees_committed_rows_still_in_the_log()
    {
        fill_store(folder_, backups_);
        const QString db = folder_ + "/data/vnk.db";
        Connection writer = Connection::open(db);
        writer.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
        writer.execute("INSERT INTO customers (name) VALUES ('只在日志里')");
        writer.commit();
        QVERIFY(QFileInfo(db + "-wal").size() > 0);
        backup_detail::set_quick_check_connections(3);
        const auto machine_count = qScopeGuard([] { backup_detail::set_quick_check_connections(std::nullopt); });
        LogCapture log;
        const QString snap = *BackupService().create_snapshot(backups_);
        QCOMPARE(query_value(snap + "/vnk.db", "SELECT COUNT(*) FROM customers WHERE name='只在日志里'").toInt(), 1);
        // the file alone is not the state copied: its pages are never counted, one connection
        // checks that state whole
        QVERIFY(!log.has(QtDebugMsg, "quick check parts"));
        QCOMPARE(log.count(QtWarningMsg, ""), 0);
    }

    // A writer that keeps committing while snapshots are taken: each copy holds whole
    // transactions only, and its check read the very state it holds. With the write lock held
    // for long, snapshots are still taken. A log emptied after each commit has snapshots find
    // the file alone holding the state they read, checked split by table with its pages counted
    // from the file while the writer goes on.
    void snapshot_while_another_thread_writes_data()
    {
        QTest::addColumn<bool>("hold_lock");
        QTest::addColumn<bool>("empty_log");
        QTest::newRow("short transactions") << false << false;
        QTest::newRow("the write lock held for long") << true << false;
        QTest::newRow("the log emptied after each commit") << false << true;
    }
    void snapshot_while_another_thread_writes()
    {
        QFETCH(bool, hold_lock);
        QFETCH(bool, empty_log);
        backup_detail::set_quick_check_connections(3);
        const auto machine_count = qScopeGuard([] { backup_detail::set_quick_check_connections(std::nullopt); });
        fill_store(folder_, backups_);
        const QString db = folder_ + "/data/vnk.db";
        run_sql(db, "CREATE TABLE ledger (amount INTEGER NOT NULL)");
        std::atomic<bool> stop{false};
        std::atomic<int> commits{0};
        std::unique_ptr<QThread> writer(QThread::create([&] {
            Connection c = Connection::open(db);
            c.exec("PRAGMA journal_mode=WAL; PRAGMA busy_timeout=10000");
            for (int i = 1; !stop; ++i) {
                c.begin_write();
                c.execute("INSERT INTO ledger (amount) VALUES (?)", {i});
                if (hold_lock)
                    QThread::msleep(700);
                c.execute("INSERT INTO ledger (amount) VALUES (?)", {-i});
                c.commit();
                if (empty_log)
                    c.scalar("PRAGMA wal_checkpoint(TRUNCATE)");
                ++commits;
                QThread::msleep(1);
            }
        }));
        writer->start();
        const auto stop_writer = qScopeGuard([&] {
            stop = true;
            writer->wait();
        });
        while (commits < (hold_lock ? 1 : 10))
            QThread::msleep(1);
        QStringList made;
        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            set_clock_for_tests(QDateTime(QDate(2026, 6, 1), QTime(9, 0, i)));
            const std::optional<QString> snap = BackupService().create_snapshot(backups_, false, false);
            QVERIFY(snap);
            made << *snap;
        }
        stop = true;
        writer->wait();
        wait_for_snapshot_checks();
        QCOMPARE(log.count(QtWarningMsg, ""), 0);
        // the pages counted from the file were those of the state the tables were checked in
        QVERIFY(!log.has(QtInfoMsg, "页面清点"));
        for (const QString& snap : made) {
            QCOMPARE(query_value(snap + "/vnk.db", "SELECT COUNT(*) % 2 FROM ledger").toInt(), 0);
            QCOMPARE(query_value(snap + "/vnk.db", "SELECT TOTAL(amount) FROM ledger").toDouble(), 0.0);
            QCOMPARE(query_value(snap + "/vnk.db", "PRAGMA integrity_check").toString(), QString("ok"));
        }
        // the background check takes the newest snapshot waiting
        QVERIFY(read_text(made.last() + "/manifest.json").contains("\"integrity\": \"ok\""));
        QVERIFY(query_value(made.last() + "/vnk.db", "SELECT COUNT(*) FROM ledger").toInt() >= 2);
    }

    // A snapshot reads the live database only through SQLite. A descriptor of its own, once
    // closed, would drop every lock this process holds on the file (SQLite's included): the next
    // program to close the database would take itself for its last user and delete the log and
    // its index under the program's open connections, losing what they write.
    void snapshot_keeps_the_locks_of_open_connections_data()
    {
        QTest::addColumn<bool>("frames");     // the log holds frames when the snapshot is taken
        QTest::addColumn<int>("checkers");    // connections of the quick check beside the copy
        QTest::newRow("file alone, checked split by table") << false << 3;
        QTest::newRow("file alone, one checker") << false << 1;
        QTest::newRow("frames in the log") << true << 3;
    }
    void snapshot_keeps_the_locks_of_open_connections()
    {
        if (QStandardPaths::findExecutable("sqlite3").isEmpty())
            QSKIP("the sqlite3 shell (Debian package sqlite3) is missing: no second program to share the database with");
        QFETCH(bool, frames);
        QFETCH(int, checkers);
        backup_detail::set_quick_check_connections(checkers);
        const auto machine_count = qScopeGuard([] { backup_detail::set_quick_check_connections(std::nullopt); });
        fill_store(folder_, backups_);
        SQLiteManager store(folder_);
        const QString db = store.db_file;
        // A connection held across operations, as a page's watch holds one.
        ConnCtx held = store._connect();
        QVERIFY(held.conn().scalar("PRAGMA data_version").isValid());
        if (frames)
            store.add_expense("2026-03-01", "其他", 5);
        else
            query_value(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        QCOMPARE(QFileInfo(db + "-wal").size() > 0, frames);
        QVERIFY(BackupService().create_snapshot(backups_));
        wait_for_snapshot_checks();

        const int before = query_value(db, "SELECT COUNT(*) FROM expenses").toInt();
        int refused = 0;
        for (int i = 0; i < 8; ++i) {
            QVERIFY(run_sql_in_shell(db, "INSERT INTO expenses (expense_date, category, amount) VALUES ('2026-03-02', '其他', 1)"));
            QVERIFY2(QFileInfo::exists(db + "-shm"), qPrintable(QString("round %1: the log's index was deleted").arg(i)));
            try {
                store.add_expense("2026-03-03", "其他", 2);
            } catch (const std::exception& e) {
                qInfo("round %d: %s", i, e.what());
                ++refused;
            }
        }
        QCOMPARE(refused, 0);
        QCOMPARE(query_value(db, "SELECT COUNT(*) FROM expenses").toInt(), before + 16);
        QCOMPARE(held.conn().scalar("SELECT COUNT(*) FROM expenses").toInt(), before + 16);
        QCOMPARE(query_value(db, "PRAGMA quick_check").toString(), QString("ok"));
    }

    void snapshot_faults_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("path_part");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("warning");
        QTest::newRow("settings copy fails") << int(FileOp::Copy) << "config/settings.ini" << EIO << false << "备份失败（不影响数据保存）";
        QTest::newRow("database copy fails") << int(FileOp::Copy) << "/vnk.db" << EIO << false << "备份失败（不影响数据保存）";
        QTest::newRow("disk full on the manifest") << int(FileOp::Write) << "manifest.json" << ENOSPC << false << "备份失败（不影响数据保存）";
        QTest::newRow("rename into place refused") << int(FileOp::Rename) << "backups" << EACCES << false << "备份失败（不影响数据保存）";
        QTest::newRow("backup folder cannot be made") << int(FileOp::MakeDir) << "backups" << EACCES << false << "备份失败（不影响数据保存）";
        QTest::newRow("one seal unreadable") << int(FileOp::Copy) << "seals/公章.png" << EIO << true << "复制";
        QTest::newRow("disk full on a picture") << int(FileOp::Copy) << "images/products/p1.jpg" << ENOSPC << true << "镜像目录";
    }
    void snapshot_faults()
    {
        QFETCH(int, op);
        QFETCH(QString, path_part);
        QFETCH(int, error);
        QFETCH(bool, kept);
        QFETCH(QString, warning);
        fill_store(folder_, backups_);
        LogCapture log;
        std::optional<QString> snap;
        {
            FaultGuard fault([&](FileOp o, const QString& path) {
                return int(o) == op && path.contains(path_part) ? error : 0;
            });
            snap = BackupService().create_snapshot(backups_);
        }
        QCOMPARE(snap.has_value(), kept);
        QVERIFY(log.has(QtWarningMsg, warning));
        // no half-made folder is ever left behind
        QCOMPARE(find_names(backups_, ".partial-"), QStringList());
        QCOMPARE(dir_names(backups_).size(), kept ? 1 : 0);
        if (snap && path_part.contains("p1"))
            QVERIFY(!QFileInfo::exists(*snap + "/images/products/p1.jpg"));
        if (snap && path_part.contains("seals"))
            QVERIFY(!read_text(*snap + "/manifest.json").contains("公章.png"));
    }

    // ---- retention -----------------------------------------------------------------------

    void retention_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<int>("keep");
        QTest::addColumn<QStringList>("left");
        const QStringList five = {"20260101_000000", "20260102_000000", "20260103_000000", "20260104_000000",
                                  "20260105_000000"};
        QTest::newRow("keep 3 of 5") << five << 3 << five.mid(2);
        QTest::newRow("keep 0 keeps one") << five << 0 << five.mid(4);
        QTest::newRow("keep -2 keeps one") << five << -2 << five.mid(4);
        QTest::newRow("fewer than keep") << five.mid(0, 2) << 3 << five.mid(0, 2);
        QTest::newRow("sequence sorts as text")
            << QStringList{"20260101_000000", "20260101_000000_10", "20260101_000000_2"} << 1
            << QStringList{"20260101_000000_2"};
        QTest::newRow("sequence sorts as text, keep 2")
            << QStringList{"20260101_000000", "20260101_000000_10", "20260101_000000_2"} << 2
            << QStringList{"20260101_000000_10", "20260101_000000_2"};
    }
    void retention()
    {
        QFETCH(QStringList, present);
        QFETCH(int, keep);
        QFETCH(QStringList, left);
        for (const QString& name : present)
            make_snapshot_dir(backups_, name, name.endsWith("_2") ? QByteArray() : "{}");   // one without a manifest
        // never counted, never touched
        const QStringList others = {"20260101_0000", "backup", "20261231_235959.partial-1"};
        for (const QString& o : others)
            QDir(backups_).mkpath(o);
        write_file(backups_ + "/20270101_000000", "a file with a snapshot's name");
        BackupService().prune(backups_, keep);
        QStringList expected = left + others + QStringList{"20270101_000000"};
        expected.sort();
        QCOMPARE(dir_names(backups_), expected);
    }

    void retention_spares_and_reports()
    {
        for (const char* name : {"20260101_000000", "20260102_000000", "20260103_000000"})
            make_snapshot_dir(backups_, name, "{}");
        BackupService service;
        service.prune(backups_, 1, {backups_ + "/20260101_000000"});
        QCOMPARE(dir_names(backups_), (QStringList{"20260101_000000", "20260103_000000"}));
        LogCapture log;
        service.prune(backups_ + "/missing", 1);
        QVERIFY(log.has(QtWarningMsg, "清理旧备份失败"));
    }

    void new_snapshot_survives_its_own_retention()
    {
        fill_store(folder_, backups_);
        make_snapshot_dir(backups_, "20300101_000000", "{}");
        // the clock was set back: the new snapshot's name sorts before the older one
        set_clock_for_tests(QDateTime(QDate(2026, 1, 1), QTime(8, 0, 0)));
        const std::optional<QString> snap = BackupService().create_snapshot(backups_, false, false, 1);
        QVERIFY(snap);
        QVERIFY(QFileInfo(*snap + "/manifest.json").isFile());
        QCOMPARE(dir_names(backups_), (QStringList{"20260101_080000", "20300101_000000"}));
        // and the caller's keep is the one applied
        set_clock_for_tests(QDateTime(QDate(2031, 1, 1), QTime(8, 0, 0)));
        BackupService().create_snapshot(backups_, false, false, 1);
        QCOMPARE(dir_names(backups_), QStringList{"20310101_080000"});
    }

    void publishing_never_replaces()
    {
        const QString dir = make_temp_dir("publish");
        write_file(dir + "/a", "a");
        write_file(dir + "/b", "b");
        QDir(dir).mkpath("empty");
        QDir(dir).mkpath("work");
        for (const auto& [from, to] : {std::pair{"a", "b"}, std::pair{"work", "empty"}}) {
            try {
                rename_no_replace(dir + "/" + from, dir + "/" + to);
                QFAIL("replaced");
            } catch (const FileError& e) {
                QCOMPARE(e.error_number(), EEXIST);
            }
        }
        QVERIFY_THROWS_EXCEPTION(FileError, make_hard_link(dir + "/a", dir + "/b"));
        QCOMPARE(read_file(dir + "/b"), QByteArray("b"));
        rename_no_replace(dir + "/work", dir + "/done");
        QVERIFY(QFileInfo(dir + "/done").isDir());
    }

    void installed_where_snapshots_are_asked_for()
    {
        fill_store(folder_, backups_);
        install_backup_service();
        // the database's backup trigger
        const std::optional<QString> snap = SQLiteManager(folder_).backup_database(true, backups_);
        QVERIFY(snap && QFileInfo(*snap + "/manifest.json").isFile());
        // the settings accessor, before a configuration change, into the folder of the settings
        set_clock_for_tests(clock_now().addSecs(10));
        QVERIFY(ConfigManager().save_shipping_settings({{"first_fee", "12.0"}}));
        QCOMPARE(BackupService().list_items().size(), 2);
        wait_for_snapshot_checks();
        set_snapshot_hook({});
        set_snapshot_service({});
        set_damage_notice({});
        set_no_room_notice({});
    }

    // A snapshot that finds no room on the backup folder's disk: the save that asked for it goes
    // on, and the shop is told (once, until a snapshot is made again) that it now works without
    // backups and what to do; a snapshot asked for by hand fails with that reason.
    void no_room_for_a_snapshot_is_told()
    {
        fill_store(folder_, backups_);
        ScriptedPrompt prompt;
        const InstalledBackupService installed(folder_);
        std::atomic<bool> full{true};
        set_file_fault_hook([&](FileOp op, const QString& path) {
            return full && is_inside(path, backups_) && (op == FileOp::Write || op == FileOp::Copy) ? ENOSPC : 0;
        });
        ExpectedWarnings logged({"备份失败（不影响数据保存）"});
        const auto told = [&] {
            QStringList texts;
            for (const auto& a : prompt.asked())
                if (a.title == QStringLiteral("自动备份没有做成"))
                    texts << a.text;
            return texts;
        };
        const auto change_settings = [&](const char* fee) {
            QVERIFY(ConfigManager().save_shipping_settings({{"first_fee", fee}}));
            QCoreApplication::processEvents();   // the notice is told from the event loop
        };
        change_settings("12.0");
        change_settings("13.0");
        QCOMPARE(told().size(), 1);
        QVERIFY2(told()[0].contains("磁盘空间不足") && told()[0].contains("自动备份也都做不成")
                     && told()[0].contains(QDir::toNativeSeparators(backups_)),
                 qPrintable(told()[0]));
        QCOMPARE(BackupService().list_items(backups_).size(), 0);
        QVERIFY(QString::fromUtf8(read_file(folder_ + "/config/settings.ini")).contains("13.0"));
        try {
            SQLiteManager(folder_).backup_database(true, backups_);
            QFAIL("no snapshot and no word");
        } catch (const UserError& e) {
            QVERIFY2(e.message().startsWith("备份文件夹所在的磁盘空间不足，没能生成备份："), qPrintable(e.message()));
        }
        // Room again: snapshots are made, and a disk full later is told again.
        full = false;
        change_settings("14.0");
        QCOMPARE(BackupService().list_items(backups_).size(), 1);
        wait_for_snapshot_checks();
        full = true;
        set_clock_for_tests(clock_now().addSecs(5));
        change_settings("15.0");
        QCOMPARE(told().size(), 2);
        wait_for_snapshot_checks();
    }

    // A save that takes its snapshot first waits for it without holding up the thread's event
    // loop: the snapshot is taken on a worker behind a progress box, it holds the data as they
    // were before the save, and the save is written only after it.
    void snapshot_before_a_save_taken_off_the_thread_data()
    {
        QTest::addColumn<QString>("save");
        QTest::newRow("companies") << "companies";
        QTest::newRow("customers imported") << "customers";
        QTest::newRow("template added") << "template";
    }
    void snapshot_before_a_save_taken_off_the_thread()
    {
        QFETCH(QString, save);
        fill_store(folder_, backups_);
        ScriptedPrompt prompt;
        const InstalledBackupService installed(folder_);
        // Whether what the save writes is in a data folder's database and settings file.
        const auto saved_in = [&](const QString& db, const QString& settings) {
            if (save == "template")
                return QString::fromUtf8(read_file(settings)).contains("新模板::templates/new.xlsx");
            const QString sql = save == "companies" ? "SELECT COUNT(*) FROM companies WHERE name = '新公司'"
                                                    : "SELECT COUNT(*) FROM customers WHERE name = '新客户'";
            return query_value(db, sql).toLongLong() > 0;
        };
        const QString live_db = folder_ + "/data/vnk.db";
        const QString live_settings = folder_ + "/config/settings.ini";
        bool saved_meanwhile = true;
        bool ok = false;
        QVERIFY(answering(
            [&] {
                if (save == "companies") {
                    QList<Company> companies = ConfigManager().get_companies();
                    companies.append(Company{.name = "新公司"});
                    ok = ConfigManager().save_companies(companies);
                } else if (save == "customers") {
                    QList<Customer> customers{Customer{.name = "新客户"}};
                    SQLiteManager(folder_).insert_customers(customers);
                    ok = true;
                } else {
                    ok = ConfigManager().add_template("contract", "新模板", "templates/new.xlsx");
                }
            },
            [&] { saved_meanwhile = saved_in(live_db, live_settings); }));
        QVERIFY(ok);
        QVERIFY(!saved_meanwhile);
        QVERIFY(saved_in(live_db, live_settings));
        const QList<SnapshotItem> items = BackupService().list_items();
        QCOMPARE(items.size(), 1);
        QVERIFY(!saved_in(items.first().path + "/vnk.db", items.first().path + "/config/settings.ini"));
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().kind, QString("progress"));
        QCOMPARE(prompt.asked().first().title, QString("自动备份"));
        QCOMPARE(prompt.asked().first().text, QString("正在备份修改前的数据，请稍候…"));
    }

    // While the snapshot before a template change is taken, the window's events run and may
    // store a setting of their own: the template list is written without undoing it.
    void settings_stored_during_the_snapshot_are_kept_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::newRow("template added") << true;
        QTest::newRow("template removed") << false;
    }
    void settings_stored_during_the_snapshot_are_kept()
    {
        QFETCH(bool, adding);
        fill_store(folder_, backups_);
        QVERIFY(ConfigManager().add_template("contract", "旧模板", "templates/old.xlsx"));
        ScriptedPrompt prompt;
        install_backup_service();
        const auto uninstall = qScopeGuard([] {
            wait_for_snapshot_checks();
            set_snapshot_hook({});
            set_snapshot_service({});
            set_damage_notice({});
        });
        bool changed = false;
        QVERIFY(answering(
            [&] {
                changed = adding ? ConfigManager().add_template("contract", "新模板", "templates/new.xlsx")
                                 : ConfigManager().remove_template("contract", "旧模板").has_value();
            },
            [&] { QVERIFY(ConfigManager().set_setting("update", "last_check", "2026-12-19 09:00")); }));
        QVERIFY(changed);
        QCOMPARE(ConfigManager().get_setting("update", "last_check").toString(), QString("2026-12-19 09:00"));
        const QString list = QString::fromUtf8(read_file(folder_ + "/config/settings.ini"));
        QCOMPARE(list.contains("新模板::templates/new.xlsx"), adding);
        QCOMPARE(list.contains("旧模板::templates/old.xlsx"), adding);
    }

    // ---- listing -------------------------------------------------------------------------

    void listing_order_and_bare_folders()
    {
        BackupService service;
        QCOMPARE(service.list_items(backups_ + "/none").size(), 0);
        QCOMPARE(service.total_usage(backups_ + "/none"), 0);
        for (const char* name : {"20261016_125029", "20261016_125029_2", "20261017_080000", "backup", "20261016_1250",
                                 "20261016_125029.partial-7"})
            QDir(backups_).mkpath(name);
        write_file(backups_ + "/20261018_000000", "file");
        write_file(backups_ + "/20261016_125029/vnk.db", QByteArray(300, 'd'));
        const QList<SnapshotItem> items = service.list_items(backups_);
        QStringList keys;
        for (const SnapshotItem& it : items)
            keys << it.sort_key;
        QCOMPARE(keys, (QStringList{"20261017_080000", "20261016_125029_2", "20261016_125029"}));
        const SnapshotItem& bare = items.last();
        QCOMPARE(bare.kind, QString("snapshot"));
        QCOMPARE(bare.path, backups_ + "/20261016_125029");
        QCOMPARE(bare.created_at, QString("2026-10-16 12:50:29"));
        QVERIFY(!bare.has_db);
        QVERIFY(!bare.customers.isValid() && !bare.products.isValid());
        QCOMPARE(bare.config, QStringList());
        QCOMPARE(bare.seals + bare.templates + bare.images + bare.outputs, 0);
        QCOMPARE(bare.link_mode, QString("copy"));
        QCOMPARE(bare.size, 300);
        QCOMPARE(bare.summary, QString());
        // a backup folder that is a file cannot be listed
        QVERIFY_THROWS_EXCEPTION(UserError, service.list_items(backups_ + "/20261018_000000"));
    }

    void listing_descriptions_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<qint64>("size");   // -1: measured
        QTest::addColumn<int>("warnings");
        QTest::newRow("full") << QByteArray(R"({"created_at": "20261016_125029", "db": {"present": true, "customers": 12,
            "products": 340}, "config": ["company.json", "settings.ini"], "seals": ["a", "b"], "logos": ["l"],
            "templates": ["t1", "t2", "t3"], "images": 120, "outputs": 56, "link_mode": "mixed", "size": 2048})")
                              << true << "客户 12 · 商品 340 · 含公司信息 · 印章 2 · LOGO 1 · 模板 3 · 商品图 120 · 合同产物 56"
                              << qint64(2048) << 0;
        QTest::newRow("counts unknown") << QByteArray(R"({"db": {"present": true, "customers": null}, "config": ["settings.ini"]})")
                                        << true << "客户 ? · 商品 ?" << qint64(-1) << 0;
        QTest::newRow("not present") << QByteArray(R"({"db": {"present": false, "customers": 5}, "size": 0})") << true << ""
                                     << qint64(0) << 0;
        QTest::newRow("counts as text") << QByteArray(R"({"images": "7", "outputs": 2.9, "size": "10"})") << true
                                        << "商品图 7 · 合同产物 2" << qint64(10) << 0;
        QTest::newRow("not JSON") << QByteArray("{not json") << true << "" << qint64(-1) << 1;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << true << "" << qint64(-1) << 1;
        QTest::newRow("top level list") << QByteArray("[1, 2]") << false << "" << qint64(0) << 1;
        QTest::newRow("db not an object") << QByteArray(R"({"db": [1]})") << false << "" << qint64(0) << 1;
        QTest::newRow("size not a number") << QByteArray(R"({"size": "big"})") << false << "" << qint64(0) << 1;
        QTest::newRow("list member a number") << QByteArray(R"({"seals": 3})") << false << "" << qint64(0) << 1;
        QTest::newRow("hostile names") << QByteArray(R"({"config": ["../../company.json"], "seals": ["../../../etc/passwd"],
            "created_at": "<b>今天</b>", "link_mode": "link"})")
                                       << true << "印章 1" << qint64(-1) << 0;
    }
    void listing_descriptions()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, listed);
        QFETCH(QString, summary);
        QFETCH(qint64, size);
        QFETCH(int, warnings);
        make_snapshot_dir(backups_, "20261016_125029", manifest);
        LogCapture log;
        const QList<SnapshotItem> items = BackupService().list_items(backups_);
        QCOMPARE(items.size(), listed ? 1 : 0);
        QCOMPARE(log.count(QtWarningMsg, "失败"), warnings);
        if (!listed) {
            QVERIFY(log.has(QtWarningMsg, "读取备份"));
            return;
        }
        QCOMPARE(items[0].summary, summary);
        QCOMPARE(items[0].size, size < 0 ? disk_usage(backups_ + "/20261016_125029") : size);
        if (QTest::currentDataTag() == QLatin1String("full")) {
            QCOMPARE(items[0].created_at, QString("20261016_125029"));
            QVERIFY(items[0].has_db);
            QCOMPARE(items[0].customers.toLongLong(), 12);
            QCOMPARE(items[0].config, (QStringList{"company.json", "settings.ini"}));
            QCOMPARE(items[0].seals, 2);
            QCOMPARE(items[0].templates, 3);
            QCOMPARE(items[0].link_mode, QString("mixed"));
            QCOMPARE(SnapshotItem::from_dict(items[0].to_dict()).to_dict(), items[0].to_dict());
        }
    }

    void listing_a_real_snapshot()
    {
        fill_store(folder_, backups_);
        BackupService service;
        const QString snap = *service.create_snapshot();
        wait_for_snapshot_checks();
        const QList<SnapshotItem> items = service.list_items();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].path, snap);
        QVERIFY(read_text(snap + "/manifest.json").contains(QString("\"created_at\": \"%1\"").arg(items[0].created_at)));
        QVERIFY(items[0].summary.startsWith("客户 3 · 商品 4 · 含公司信息 · 印章 "));
        QVERIFY(items[0].summary.endsWith("LOGO 1 · 模板 1 · 商品图 2 · 合同产物 2"));
        QCOMPARE(items[0].size, disk_usage(snap) - QFileInfo(snap + "/manifest.json").size());
        QCOMPARE(service.total_usage(), disk_usage(backups_));
    }
};

VNK_TEST_MAIN(TestBackupService)
#include "tst_backup_service.moc"
