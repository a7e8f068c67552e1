/*
 * Tests when SQLiteManager asks for a snapshot, which settings it obeys, and which folder is
 * picked for backups when none is named. A callback takes the place of the snapshot service and
 * records the folder and keep count it is given, so these tests write no backup. Folder choice
 * runs on a pretend machine: temporary folders act as disks, and a fake drive probe reports their
 * kind and free space. Service and probe are shared by the whole process, so the service is
 * cleared after each test, and tests that install a probe take it out again before they check
 * results.
 */
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "database/store/sqlite_manager.h"
#include "platform/platform.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

namespace {

// Disks of a pretend machine: each volume is a folder under one root folder.
class FakeDrives : public DriveProbe {
public:
    // The root must be a clean absolute path without a trailing slash, because volume_of compares
    // it as plain text. An unset free value means the free space is unknown, which differs from 0
    // bytes.
    struct Volume {
        QString root;
        QString id;
        DriveKind kind = DriveKind::Fixed;
        std::optional<qint64> free;
    };
    QList<Volume> volumes;
    QString system;

    // Picks the volume with the longest root that holds the path, so a disk nested in another
    // disk's folder wins. The added "/" keeps root "/m/d" from claiming "/m/data". The path need
    // not exist. The result is null outside all volumes and points into the list, so it is valid
    // only until the list changes.
    const Volume* volume_of(const QString& path) const
    {
        const QString p = QDir::cleanPath(QDir(path).absolutePath());
        const Volume* best = nullptr;
        for (const Volume& v : volumes)
            if ((p == v.root || p.startsWith(v.root + "/")) && (!best || v.root.size() > best->root.size()))
                best = &v;
        return best;
    }
    QStringList volume_roots() const override
    {
        QStringList roots;
        for (const Volume& v : volumes)
            roots << v.root;
        return roots;
    }
    DriveKind drive_kind(const QString& path) const override
    {
        const Volume* v = volume_of(path);
        return v ? v->kind : DriveKind::Missing;
    }
    // No value comes back in two cases: the path lies on no volume, or its volume has no free
    // space set.
    std::optional<qint64> free_bytes(const QString& path) const override
    {
        const Volume* v = volume_of(path);
        return v ? v->free : std::nullopt;
    }
    QString volume_id(const QString& path) const override
    {
        const Volume* v = volume_of(path);
        return v ? v->id : QString();
    }
    QString system_root() const override { return system; }
};

// The LL suffix makes the product 64-bit, so sizes such as 100 * GIB do not overflow an int.
constexpr qint64 GIB = 1024LL * 1024 * 1024;

}  // namespace

class TestSqliteManagerBackup : public QObject {
    Q_OBJECT

    struct Call {
        // Unset when the caller named no folder, which keeps that case apart from an empty folder
        // name.
        std::optional<QString> dir;
        int keep = 0;
    };
    QList<Call> calls;

    // Installs a service that notes its arguments and returns a fixed path, so a test can also
    // check that backup_database hands the result back. The lambda holds this object's pointer, so
    // it must be removed before the object goes; cleanup does that.
    void record_snapshots()
    {
        set_snapshot_service([this](const std::optional<QString>& dir, int keep, bool) -> std::optional<QString> {
            calls.append({dir, keep});
            return QString("/backups/20260101_000000");
        });
    }

private slots:
    void init() { calls.clear(); }
    // QtTest calls this after each test function, even one that failed, so a recording or throwing
    // service cannot reach the next test.
    void cleanup() { set_snapshot_service({}); }

    void row_counts()
    {
        SQLiteManager db(vnk_test::make_data_folder());
        QCOMPARE(db.count_rows("customers"), qint64(2));
        QCOMPARE(db.count_rows("products"), qint64(2));
        QCOMPARE(db.count_rows("bills"), qint64(0));
        QVERIFY(db._table_empty("bills"));
        // One name is a table that may not be counted, one differs from an accepted name only in
        // case, and one carries extra SQL. The name must match exactly, and the error must repeat
        // it.
        for (const QString& name : {QString("suppliers"), QString("Customers"), QString("bills; DROP TABLE bills")}) {
            try {
                db.count_rows(name);
                QFAIL("accepted");
            } catch (const std::invalid_argument& e) {
                QCOMPARE(QString::fromUtf8(e.what()), "不允许统计的表: " + name);
            }
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db._table_empty(name));
        }
    }

    // An unforced call with default settings passes no folder and 30 to keep. A folder given by
    // the caller reaches the service unchanged. With customers, products and bills all empty, even
    // a forced call stops before the service, so the count stays at 2 until a bill is added.
    void trigger_decisions()
    {
        record_snapshots();
        SQLiteManager db(vnk_test::make_data_folder());
        QCOMPARE(db.backup_database().value_or(""), QString("/backups/20260101_000000"));
        QCOMPARE(calls.size(), 1);
        QVERIFY(!calls[0].dir);
        QCOMPARE(calls[0].keep, 30);
        QCOMPARE(db.backup_database(true, QString("/mnt/备份")).value_or(""), QString("/backups/20260101_000000"));
        QCOMPARE(calls[1].dir.value_or(""), QString("/mnt/备份"));

        // nothing to protect: no snapshot, even when asked for one
        db.with_conn([](Connection& c) {
            c.execute("DELETE FROM customers");
            c.execute("DELETE FROM products");
        });
        QVERIFY(!db.backup_database(true));
        QCOMPARE(calls.size(), 2);
        // a shop that types its bill lines by hand has bills only: "back up now" saves them
        db.with_conn([](Connection& c) { c.execute("INSERT INTO bills (number, bill_date) VALUES ('KD1', '2026-01-01')"); });
        QVERIFY(db.backup_database(true).has_value());
        QCOMPARE(calls.size(), 3);
    }

    void no_file_no_snapshot()
    {
        record_snapshots();
        const QString folder = vnk_test::make_data_folder();
        SQLiteManager db(folder);
        QVERIFY(QFile::remove(db.db_file));
        // SQLite may leave these side files next to the database. They need not exist, so the
        // result is not checked.
        QFile::remove(db.db_file + "-wal");
        QFile::remove(db.db_file + "-shm");
        QVERIFY(!db.backup_database(true));
        QVERIFY(!QFileInfo::exists(db.db_file));   // the trigger never creates the file
        QCOMPARE(calls.size(), 0);
    }

    // A store on a folder of its own reads that folder's settings, not those of the folder the
    // program would find by itself.
    void settings_of_the_store_folder()
    {
        record_snapshots();
        const QString own = vnk_test::make_data_folder();
        SQLiteManager db(own);
        db.with_conn([](Connection& c) { c.execute("INSERT INTO bills (number, bill_date) VALUES ('KD1', '2026-01-01')"); });
        QVERIFY(ConfigManager(own).save_backup_settings({{"enabled", false}, {"keep", 7}}));
        // The second folder is made later and gets opposite values: enabled with 12 kept, against
        // disabled with 7. Reading the wrong settings file would therefore fail one of the next
        // two checks.
        const QString global = vnk_test::make_data_folder();
        QVERIFY(ConfigManager().save_backup_settings({{"enabled", true}, {"keep", 12}}));
        QVERIFY(!db.is_backup_enabled());
        QCOMPARE(db._backup_keep(), 7);
        QVERIFY(!db.backup_database());
        QVERIFY(db.backup_database(true).has_value());
        QCOMPARE(calls.last().keep, 7);
        QVERIFY(!QFileInfo::exists(global + "/data/vnk.db"));
    }

    void settings_switch_and_keep()
    {
        record_snapshots();
        SQLiteManager db(vnk_test::make_data_folder());
        QVERIFY(db.is_backup_enabled());
        QCOMPARE(db._backup_keep(), 30);
        // The manager is already open when the settings change, and the checks below expect the
        // new values, so they must be read at each call and not held from construction.
        QVERIFY(ConfigManager().save_backup_settings({{"enabled", false}, {"keep", 7}}));
        QVERIFY(!db.is_backup_enabled());
        QVERIFY(!db.backup_database());   // switched off: no snapshot before a save
        QList<Customer> list = db.load_customers();
        QVERIFY(db.save_customers(list));
        QCOMPARE(calls.size(), 0);
        QVERIFY(db.backup_database(true).has_value());   // "back up now" still works
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].keep, 7);
        // a settings file that cannot be read: enabled, 30 kept
        QFile broken(db.base_dir + "/config/settings.ini");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The section header lacks its closing bracket and keep is not a number. The text says
        // disabled, so a snapshot with 30 kept shows that the defaults were used and not parts of
        // the file.
        broken.write("[backup\nenabled = 0\nkeep = x\n");
        broken.close();
        QVERIFY(db.backup_database().has_value());
        QCOMPARE(calls.last().keep, 30);
    }

    // The test adds the system disk itself, so "disks" lists only the others. The rows fix the
    // order of choice: the first other fixed disk with at least 2 GiB free, then Documents if the
    // data lies on the system disk, then data/backups.
    void default_backup_folder_data()
    {
        QTest::addColumn<QString>("disks");      // name:kind:GiB (kind f=fixed r=removable n=network o=optical m=ram)
        QTest::addColumn<QString>("data_on");    // the disk holding the data folder
        QTest::addColumn<QString>("documents");  // folder in the home folder ("" none)
        QTest::addColumn<QString>("refusing");   // a disk whose backup folder cannot be made
        QTest::addColumn<QString>("expected");   // relative to the machine; "<fallback>": data/backups
        QTest::newRow("another fixed disk with room") << "d:f:50,e:f:3" << "d" << "" << "" << "e/Varnook备份";
        QTest::newRow("first disk short of room") << "d:f:50,e:f:1,f:f:3" << "d" << "" << "" << "f/Varnook备份";
        QTest::newRow("exactly 2 GiB qualifies") << "d:f:50,e:f:2" << "d" << "" << "" << "e/Varnook备份";
        QTest::newRow("no removable, network, optical or RAM disk")
            << "d:f:50,e:r:100,f:n:100,g:o:100,h:m:100" << "d" << "Documents" << "" << "<fallback>";
        QTest::newRow("data on the system disk: Documents") << "" << "sys" << "Documents" << "" << "sys/home/Documents/Varnook备份";
        QTest::newRow("data on the system disk: 文档") << "" << "sys" << "文档" << "" << "sys/home/文档/Varnook备份";
        QTest::newRow("data on the system disk, no Documents") << "" << "sys" << "" << "" << "<fallback>";
        // Documents exists here but is not used, because the data does not lie on the system disk.
        QTest::newRow("the data disk is the only other one") << "d:f:50" << "d" << "Documents" << "" << "<fallback>";
        QTest::newRow("chosen disk refuses: no other disk tried")
            << "d:f:50,e:f:3,f:f:3" << "d" << "" << "e" << "<fallback>";
        // Like the row above, the chosen disk fails, but with the data on the system disk
        // Documents comes next.
        QTest::newRow("chosen disk refuses, data on the system disk")
            << "e:f:3" << "sys" << "Documents" << "e" << "sys/home/Documents/Varnook备份";
    }
    void default_backup_folder()
    {
        QFETCH(QString, disks);
        QFETCH(QString, data_on);
        QFETCH(QString, documents);
        QFETCH(QString, refusing);
        QFETCH(QString, expected);
        const QString machine = vnk_test::make_temp_dir("machine");
        auto drives = std::make_shared<FakeDrives>();
        drives->system = machine + "/sys";
        drives->volumes.append({machine + "/sys", "SYS", DriveKind::Fixed, 100 * GIB});
        // "e:f:3" becomes root <machine>/e, id "E", a fixed disk with 3 GiB free. An empty text
        // adds no disk. List order matters, since the first disk that qualifies is taken.
        for (const QString& disk : disks.split(',', Qt::SkipEmptyParts)) {
            const QStringList part = disk.split(':');
            const QMap<QString, DriveKind> kinds = {{"f", DriveKind::Fixed}, {"r", DriveKind::Removable},
                                                    {"n", DriveKind::Network}, {"o", DriveKind::Optical},
                                                    {"m", DriveKind::RamDisk}};
            drives->volumes.append({machine + "/" + part[0], part[0].toUpper(), kinds.value(part[1]),
                                    part[2].toLongLong() * GIB});
        }
        for (const auto& v : drives->volumes)
            QDir().mkpath(v.root);
        const QString data = machine + "/" + data_on + "/VNKData";
        QDir().mkpath(data);
        qputenv("VNK_HOME", data.toUtf8());
        const QString home = machine + "/sys/home";
        QDir().mkpath(home);
        if (!documents.isEmpty())
            QDir().mkpath(home + "/" + documents);
        if (!refusing.isEmpty()) {
            QFile blocker(machine + "/" + refusing + "/Varnook备份");   // a file where the folder must go
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QByteArray old_home = qgetenv("HOME");
        qputenv("HOME", home.toUtf8());
        set_drive_probe(drives);
        // The result is kept and checked only after probe and HOME are put back, because a failing
        // QCOMPARE leaves the function at once and would leave the fake values to later tests.
        const QString got = default_backup_dir();
        set_drive_probe(nullptr);
        qputenv("HOME", old_home);
        const QString want = expected == "<fallback>" ? data + "/data/backups" : machine + "/" + expected;
        QCOMPARE(QDir::cleanPath(got), QDir::cleanPath(want));
        if (expected != "<fallback>") {
            QVERIFY(QFileInfo(want).isDir());
            // The trial file used to test writing must be gone. Its name starts with a dot, so the
            // listing needs the Hidden flag to see it.
            QCOMPARE(QDir(want).entryList({".vnk_write_test*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        }
        // disks that were not chosen got nothing
        for (const auto& v : drives->volumes)
            if (!want.startsWith(v.root + "/") && v.root != machine + "/" + refusing)
                QVERIFY(!QFileInfo::exists(v.root + "/Varnook备份"));
    }

    void system_drive_test_data()
    {
        QTest::addColumn<QString>("path");   // "<m>" stands for the machine folder
        QTest::addColumn<bool>("system");
        QTest::newRow("on the system disk") << "<m>/sys/备份" << true;
        // The answer must come from the path itself, as none of these folders exist.
        QTest::newRow("not yet made, on the system disk") << "<m>/sys/a/b/c" << true;
        QTest::newRow("another disk") << "<m>/d/备份" << false;
        QTest::newRow("relative") << "backups" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("network share") << "//server/share/backups" << false;
    }
    void system_drive_test()
    {
        QFETCH(QString, path);
        QFETCH(bool, system);
        const QString machine = vnk_test::make_temp_dir("machine");
        auto drives = std::make_shared<FakeDrives>();
        drives->system = machine + "/sys";
        drives->volumes = {{machine + "/sys", "SYS", DriveKind::Fixed, 100 * GIB},
                           {machine + "/d", "D", DriveKind::Fixed, 100 * GIB}};
        QDir().mkpath(machine + "/sys");
        QDir().mkpath(machine + "/d");
        set_drive_probe(drives);
        // replace changes the string in place, so it works on a copy of the fetched path.
        const bool got = is_system_drive_path(QString(path).replace("<m>", machine));
        set_drive_probe(nullptr);
        QCOMPARE(got, system);
    }

    // No fake probe is installed, so the result depends on the machine running the test, and only
    // facts that hold on any such machine are checked.
    void real_drives_of_this_machine()
    {
        // "/" is the system's own file system; the data folder's default lies somewhere usable
        QVERIFY(is_system_drive_path("/"));
        QVERIFY(!is_system_drive_path("relative/path"));
        vnk_test::make_data_folder();
        const QString dir = default_backup_dir();
        QVERIFY(!dir.isEmpty());
    }

    // The same error has two outcomes: an unforced backup logs it and returns no value, a forced
    // one lets it through. Saving must succeed although the service still throws, so the two
    // customers of the fixture become three.
    void failures_never_stop_the_save()
    {
        set_snapshot_service([](const std::optional<QString>&, int, bool) -> std::optional<QString> {
            throw std::runtime_error("磁盘已满");
        });
        SQLiteManager db(vnk_test::make_data_folder());
        vnk_test::LogCapture log;
        QVERIFY(!db.backup_database());
        QVERIFY(log.has(QtWarningMsg, "自动备份失败（不影响数据保存）：磁盘已满"));
        // asked for by the user: the reason goes to them
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, db.backup_database(true));
        QList<Customer> list = db.load_customers();
        list.append(Customer{.name = "新客户"});
        QVERIFY(db.save_customers(list));
        QCOMPARE(db.count_rows("customers"), qint64(3));

        // no snapshot service yet: a note in the log, no snapshot
        set_snapshot_service({});
        // Forced calls pass errors on, so this also shows that an absent service gives an empty
        // result and does not throw.
        QVERIFY(!db.backup_database(true));
    }
};

VNK_TEST_MAIN(TestSqliteManagerBackup)
#include "tst_sqlite_manager_backup.moc"
