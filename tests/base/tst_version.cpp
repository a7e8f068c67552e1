/*
 * Checks the version tool against a real source tree on disk: parsing a version, rewriting it in
 * the version file and telling from file times whether a bump is due. The tool keeps its current
 * version and file path outside the test object, so init() points both at a fresh tree and
 * cleanup() clears them. A bump starts from the version in memory rather than the one in the file,
 * then moves both on. The table-driven tests take their rows from the function of the same name
 * ending in _data.
 */
#include <QtTest>
#include <stdexcept>

#include "base/version.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "update/version_tool.h"

using vnk_test::read_file;
using vnk_test::write_file;

// A fake source tree per test: <root>/src/app_version.txt with a few source files beside it.
class TestVersion : public QObject {
    Q_OBJECT

    QString root_;
    QString version_file_;

    // Opening with ReadWrite keeps the contents, and setFileTime() needs the file open. A failed
    // QVERIFY leaves just this helper: the test is marked failed, but its caller carries on.
    void set_mtime(const QString& path, const QDateTime& when)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    }

private slots:
    // Qt Test runs this before every test function and every data row, so no row sees a version or
    // file left by the one before.
    void init()
    {
        root_ = vnk_test::make_temp_dir(QStringLiteral("tree"));
        version_file_ = root_ + "/src/app_version.txt";
        write_file(version_file_, "# header\nVERSION = \"2.0.27\"\nAPP_NAME = \"Varnook\"\n");
        set_version_source_file(version_file_);
        set_current_version(QString());
    }
    void cleanup()
    {
        set_version_source_file(QString());
        set_current_version(QString());
    }

    void constants()
    {
        QCOMPARE(QString::fromUtf8(VERSION), QStringLiteral("2.0.27"));
        QCOMPARE(QString::fromUtf8(APP_NAME), QStringLiteral("Varnook"));
        QCOMPARE(QString::fromUtf8(APP_NAME_EN), QStringLiteral("VNK QUOTE"));
        QCOMPARE(get_version(), QStringLiteral("2.0.27"));
    }

    // A patch of 99 or more resets to 0 and carries, so 2.3.150 gives 2.4.0. The minor is looked
    // at only on such a carry: 2.12.5 stays in 2.12, while 2.12.99 would reach 13, past 9, and
    // gives 3.0.0.
    void bump_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("patch") << "2.0.27" << "2.0.28";
        QTest::newRow("patch carries") << "2.0.99" << "2.1.0";
        QTest::newRow("minor carries") << "2.9.99" << "3.0.0";
        QTest::newRow("patch above 99 carries") << "2.3.150" << "2.4.0";
        QTest::newRow("big minor stays") << "2.12.5" << "2.12.6";
        QTest::newRow("big minor carries with patch") << "2.12.99" << "3.0.0";
        QTest::newRow("leading zero dropped") << "2.0.07" << "2.0.8";
        QTest::newRow("blanks around") << " 2.0.27 " << "2.0.28";
    }
    // The file still says 2.0.27 when the bump starts from another version, so the expected bytes
    // prove that the new number comes from memory and that the neighbouring lines survive.
    void bump()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        set_current_version(from);
        QCOMPARE(bump_version(), to);
        QCOMPARE(get_version(), to);
        QCOMPARE(read_file(version_file_),
                 QByteArray("# header\nVERSION = \"" + to.toUtf8() + "\"\nAPP_NAME = \"Varnook\"\n"));
        QCOMPARE(read_version_file(), to);
    }

    void parse_failures_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("two parts") << "2.0" << "版本号格式错误: 2.0";
        QTest::newRow("four parts") << "2.0.27.1" << "版本号格式错误: 2.0.27.1";
        QTest::newRow("kept as passed") << " 2.0 " << "版本号格式错误:  2.0 ";
        // An empty message means that the exception type alone is checked, not its text.
        QTest::newRow("letters") << "a.b.c" << "";
    }
    void parse_failures()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            parse_version(text);
            QFAIL("no error");
        } catch (const std::invalid_argument& e) {
            if (!message.isEmpty())
                QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        // A malformed current version stops the bump before the file changes.
        set_current_version(text);
        const QByteArray before = read_file(version_file_);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, bump_version());
        QCOMPARE(read_file(version_file_), before);
    }

    void only_matching_lines_rewritten()
    {
        // A line matches when it starts in the first column and uses double quotes; spaces around
        // the equals sign are optional and stay as they were. Its old number does not matter:
        // 1.2.3 becomes 2.0.28 too.
        const QByteArray text = "VERSION = \"2.0.27\"\n"
                                "  VERSION = \"2.0.27\"\n"
                                "VERSION = '2.0.27'\n"
                                "VERSION=\"1.2.3\"\n";
        write_file(version_file_, text);
        QCOMPARE(bump_version(), QStringLiteral("2.0.28"));
        QCOMPARE(read_file(version_file_), QByteArray("VERSION = \"2.0.28\"\n"
                                                      "  VERSION = \"2.0.27\"\n"
                                                      "VERSION = '2.0.27'\n"
                                                      "VERSION=\"2.0.28\"\n"));
        // Without such a line the file is written back unchanged, the process still moves on.
        write_file(version_file_, "  VERSION = \"9.9.9\"\n");
        QCOMPARE(bump_version(), QStringLiteral("2.0.29"));
        QCOMPARE(read_file(version_file_), QByteArray("  VERSION = \"9.9.9\"\n"));
        QCOMPARE(read_version_file(), QString());
    }

    void automatic_bump()
    {
        // An hour back puts these files clearly before the stamp that the first bump writes, so
        // the second call finds nothing newer.
        const QDateTime an_hour_ago = QDateTime::currentDateTime().addSecs(-3600);
        write_file(root_ + "/src/ui/page.cpp", "x");
        write_file(root_ + "/src/notes.txt", "x");
        set_mtime(root_ + "/src/ui/page.cpp", an_hour_ago);
        set_mtime(version_file_, an_hour_ago);
        QVERIFY(!QFileInfo::exists(root_ + "/data/.version_bump_time"));

        // No stamp: any source file counts as changed.
        QCOMPARE(auto_bump(), QStringLiteral("2.0.28"));
        const QByteArray stamp = read_file(root_ + "/data/.version_bump_time");
        QVERIFY(!stamp.isEmpty());
        QVERIFY(!stamp.endsWith('\n'));
        bool ok = false;
        const double when = stamp.toDouble(&ok);
        QVERIFY(ok);
        // The stamp is seconds since the epoch as decimal text, hence the division of milliseconds
        // by 1000.0. A minute of slack allows for a slow run.
        QVERIFY(qAbs(when - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 60);
        QCOMPARE(get_last_bump_time(), when);

        // Nothing edited since: same version, no file written.
        const QByteArray file_before = read_file(version_file_);
        QCOMPARE(auto_bump(), QStringLiteral("2.0.28"));
        QCOMPARE(read_file(version_file_), file_before);
        QCOMPARE(read_file(root_ + "/data/.version_bump_time"), stamp);

        // Editing the version file, a non-source file or a file in a cache folder bumps nothing.
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        // A bump rewrites this file itself, so counting it as an edit could make one bump call for
        // the next.
        set_mtime(version_file_, later);
        set_mtime(root_ + "/src/notes.txt", later);
        write_file(root_ + "/src/.cache/index.h", "x");
        set_mtime(root_ + "/src/.cache/index.h", later);
        write_file(root_ + "/src/ui/.cache/x/index.cpp", "x");
        set_mtime(root_ + "/src/ui/.cache/x/index.cpp", later);
        QVERIFY(!should_bump());

        // A source file two levels down edited after the stamp bumps.
        set_mtime(root_ + "/src/ui/page.cpp", later);
        QVERIFY(should_bump());
        QCOMPARE(auto_bump(), QStringLiteral("2.0.29"));
    }

    // Text that is no number reads as 0.0, which makes any source file newer than the stamp. Once
    // the tree is gone there is nothing to be newer, so no bump is due even then, and the project
    // root still follows from the path that was set.
    void unreadable_stamp_counts_as_never()
    {
        write_file(root_ + "/data/.version_bump_time", "yesterday");
        QCOMPARE(get_last_bump_time(), 0.0);
        write_file(root_ + "/src/a.h", "x");
        QVERIFY(should_bump());
        QFile::remove(version_file_);
        QDir(root_ + "/src").removeRecursively();
        QVERIFY(!should_bump());
        QCOMPARE(get_project_root(), root_);
    }
};

VNK_TEST_MAIN(TestVersion)
#include "tst_version.moc"
