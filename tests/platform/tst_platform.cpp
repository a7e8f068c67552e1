/*
 * Checks the platform helpers for temporary folders, the program's own folder and the drive probe
 * against the real file system, and with a fake probe where a machine with network drives would be
 * needed. TMPDIR, VNK_HOME, the program folder and the installed probe are process-wide, so init
 * redirects TMPDIR and cleanup puts all four back. The temporary-folder test plants something at
 * the predictable name first, then checks what the function returns and that the planted item was
 * left as it was. The last test follows the installed probe through to the data folder checks.
 */
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/runtime_paths.h"
#include "support/test_env.h"

namespace {
// Returns the permission bits alone, without the file type. lstat describes a link itself and not
// its target, and -1 on failure can't equal a real mode.
int mode_of(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Looks at a link itself, like mode_of. The path has to exist: the structure starts zeroed, so a
// failed lstat would read as owner 0, which is root.
uid_t owner_of(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_uid;
}

// A machine with two disks: everything below `data_root` is on "disk-1", the rest on "disk-0".
class FakeProbe : public DriveProbe {
public:
    // Set this before asking the probe about a path: every string starts with an empty prefix, so
    // an empty root would put all paths on disk-1.
    QString data_root;
    QStringList volume_roots() const override { return {"/", data_root}; }
    DriveKind drive_kind(const QString& path) const override
    {
        return path.startsWith("/mnt/share") ? DriveKind::Network : DriveKind::Fixed;
    }
    std::optional<qint64> free_bytes(const QString& path) const override
    {
        // 2147483648 is one more than a signed 32-bit integer can hold, so a narrowed result would
        // show up in the comparison.
        return path.startsWith(data_root) ? 2147483648LL : 5;
    }
    QString volume_id(const QString& path) const override
    {
        return path.startsWith(data_root) ? "disk-1" : "disk-0";
    }
    bool is_network_path(const QString& path) const override
    {
        // Keeps the base class rule for share-style paths and adds a mounted share, which can't be
        // told from its spelling.
        return DriveProbe::is_network_path(path) || path.startsWith("/mnt/share");
    }
};
}  // namespace

class TestPlatform : public QObject {
    Q_OBJECT
    QByteArray saved_tmpdir;
    QString tmp;

private slots:
    void init()
    {
        // An unset variable also reads as empty here, so cleanup treats empty as unset and removes
        // it.
        saved_tmpdir = qgetenv("TMPDIR");
        tmp = vnk_test::make_temp_dir("systmp");
        qputenv("TMPDIR", tmp.toUtf8());
    }
    void cleanup()
    {
        if (saved_tmpdir.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved_tmpdir);
        set_drive_probe(nullptr);
        set_program_dir_for_tests({});
        reset_runtime_paths_for_tests();
        qunsetenv("VNK_HOME");
    }

    void private_temp_dir_data()
    {
        QTest::addColumn<QString>("existing");   // what stands at the fixed name beforehand
        QTest::addColumn<bool>("same_path");     // the fixed name is used
        QTest::newRow("nothing there") << "none" << true;
        QTest::newRow("ours and private: reused") << "private" << true;
        QTest::newRow("ours but open to all: closed again") << "open" << true;
        QTest::newRow("ours, open and not empty: fresh folder") << "open-full" << false;
        QTest::newRow("somebody else's: fresh folder") << "foreign" << false;
        QTest::newRow("a link planted there: fresh folder") << "link" << false;
        QTest::newRow("a file planted there: fresh folder") << "file" << false;
    }

    void private_temp_dir()
    {
        QFETCH(QString, existing);
        QFETCH(bool, same_path);
        // Has to match the name private_temp_dir builds from its prefix and the effective user id,
        // or the planted item would stand in the wrong place.
        const QString fixed = tmp + "/VNKQuote-startup-" + QString::number(::geteuid());
        const QString elsewhere = vnk_test::make_temp_dir("target");
        const QByteArray f = QFile::encodeName(fixed);
        if (existing == "private") {
            QCOMPARE(::mkdir(f.constData(), 0700), 0);
        } else if (existing == "open" || existing == "open-full") {
            QCOMPARE(::mkdir(f.constData(), 0700), 0);
            // A separate chmod is needed because mkdir filters its mode through the umask: 0777
            // under umask 022 would come out as 0755.
            QCOMPARE(::chmod(f.constData(), 0777), 0);
            if (existing == "open-full")
                QFile(fixed + "/planted").open(QIODevice::WriteOnly);
        } else if (existing == "foreign") {
            QCOMPARE(::mkdir(f.constData(), 0700), 0);
            // Giving a folder to another user takes root rights on Linux, so this row depends on
            // the test running with them.
            QCOMPARE(::chown(f.constData(), 65534, 65534), 0);
        } else if (existing == "link") {
            // The link leads to a real folder of our own, so a check that followed links would
            // accept it.
            QVERIFY(QFile::link(elsewhere, fixed));
        } else if (existing == "file") {
            QFile file(fixed);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        const QString got = ::private_temp_dir("VNKQuote-startup");
        QVERIFY(!got.isEmpty());
        // A fresh folder has a different name but keeps the same prefix, which the next check
        // covers.
        QCOMPARE(got == fixed, same_path);
        QVERIFY(got.startsWith(tmp + "/VNKQuote-startup-"));
        QCOMPARE(mode_of(got), 0700);
        QCOMPARE(owner_of(got), ::geteuid());
        // isDir follows links, so the link test beside it is what proves a real folder.
        QVERIFY(QFileInfo(got).isDir() && !QFileInfo(got).isSymLink());
        // what somebody else planted is left alone
        if (existing == "foreign")
            QCOMPARE(owner_of(fixed), uid_t(65534));
        // The link must still be a link: it was neither replaced nor removed to free the name.
        if (existing == "link")
            QVERIFY(QFileInfo(fixed).isSymLink());
        // asking again gives a usable private folder again
        QCOMPARE(mode_of(::private_temp_dir("VNKQuote-startup")), 0700);
    }

    void executable_folder()
    {
        // canonicalPath gives the folder holding the executable, with links resolved, not the path
        // of the file itself.
        const QString real = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
        QCOMPARE(executable_dir(), real);
        set_program_dir_for_tests("/opt/x");
        QCOMPARE(executable_dir(), QString("/opt/x"));
        QCOMPARE(get_frozen_dir(), QString("/opt/x"));
        // An empty path removes the override, and the real folder must come back.
        set_program_dir_for_tests({});
        QCOMPARE(executable_dir(), real);
    }

    void real_probe_answers()
    {
        const auto probe = drive_probe();
        const QString dir = vnk_test::make_temp_dir("probe");
        QFile(dir + "/f").open(QIODevice::WriteOnly);
        QCOMPARE(probe->system_root(), QString("/"));
        QVERIFY(!probe->volume_id(dir).isEmpty());
        QCOMPARE(probe->volume_id(dir + "/f"), probe->volume_id(dir));
        // a folder that does not exist yet is asked about through its nearest existing parent
        QCOMPARE(probe->volume_id(dir + "/not/yet"), probe->volume_id(dir));
        // A missing answer becomes -1 and fails the same check as an empty disk.
        QVERIFY(probe->free_bytes(dir).value_or(-1) > 0);
        QVERIFY(probe->drive_kind(dir) != DriveKind::Missing);
        for (const QString& root : probe->volume_roots())
            QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));
        // Machines without these paths skip the check instead of failing it.
        if (QFileInfo("/proc/self/mounts").exists() && QFileInfo("/dev/shm").isDir()) {
            QFile mounts("/proc/self/mounts");
            mounts.open(QIODevice::ReadOnly);
            // The blanks on both sides make the mount point and the type match as whole fields of
            // a mounts line.
            if (mounts.readAll().contains(" /dev/shm tmpfs "))
                QCOMPARE(probe->drive_kind("/dev/shm"), DriveKind::RamDisk);
        }
    }

    void network_paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("network");
        QTest::newRow("backslashes") << "\\\\server\\share\\VNKData" << true;
        QTest::newRow("forward slashes") << "//server/share" << true;
        // This string is one backslash followed by one slash; the two leading characters have to
        // be the same to count.
        QTest::newRow("mixed") << "\\/server" << false;
        // The spelling of a mapped drive says nothing about a share, so the path rule alone
        // answers false.
        QTest::newRow("mapped drive letter") << "Z:\\VNKData" << false;
        QTest::newRow("local") << "/home/a/VNKData" << false;
        QTest::newRow("one slash") << "/server/share" << false;
    }

    void network_paths()
    {
        QFETCH(QString, path);
        QFETCH(bool, network);
        // The probe's method and the free function must agree on each path, since callers may use
        // either.
        QCOMPARE(drive_probe()->is_network_path(path), network);
        QCOMPARE(is_network_path(path), network);
    }

    void installed_probe_is_asked()
    {
        auto fake = std::make_shared<FakeProbe>();
        fake->data_root = "/data";
        set_drive_probe(fake);
        QCOMPARE(drive_probe()->volume_id("/data/VNKData"), QString("disk-1"));
        QCOMPARE(drive_probe()->free_bytes("/data").value(), 2147483648LL);
        // the data folder checks ask the installed probe too
        QVERIFY(is_network_path("/mnt/share/VNKData"));
        const QString prog = vnk_test::make_temp_dir("prog") + "/VNKQuote";
        QDir().mkpath(prog);
        set_program_dir_for_tests(prog);
        // Packaged mode with a program folder well away from the data path, so the network rule
        // decides the code and not the rule against data inside the program folder.
        set_frozen_for_tests(true);
        qputenv("VNK_HOME", "/mnt/share/VNKData");
        try {
            get_writable_base_dir();
            QFAIL("no error");
        } catch (const DataDirError& e) {
            QCOMPARE(e.code(), QString("network"));
        }
        set_frozen_for_tests(std::nullopt);
        set_drive_probe(nullptr);
        // After a null probe the system one answers again; its ids start with dev: while the
        // fake's start with disk-.
        QCOMPARE(drive_probe()->volume_id("/data/VNKData").startsWith("dev:"), true);
    }
};

VNK_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
