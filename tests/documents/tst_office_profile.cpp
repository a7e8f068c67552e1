// The folders of the office runs: each made by a run is claimed by it, and a later start ends the
// office processes that runs now gone left behind and removes their folders, never those of a
// program still running nor a process that only names a folder of a similar name.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "documents/office_profile.h"
#include "support/file_helpers.h"
#include "support/test_env.h"

namespace {

// A process that sleeps with `arg` on its command line, as an office process names its profile.
std::unique_ptr<QProcess> sleeper(const QString& arg)
{
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(600)"), arg});
    if (!p->waitForStarted())
        qFatal("python3 did not start");
    return p;
}

// A claim naming a process that has ended (its number may be handed out again later; the claim
// also records when it started).
void claim_by_a_process_gone(const QString& dir)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import os, sys\n"
                            "stat = open('/proc/self/stat').read()\n"
                            "open(sys.argv[1], 'w').write('%d %s' % (os.getpid(), stat[stat.rindex(')') + 2:].split()[19]))"),
             dir + QStringLiteral("/.vnk-owner")});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
}

void make_idle(const QString& dir)
{
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dir).constData(), old, 0), 0);
}

}  // namespace

class TestOfficeProfile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("/usr/bin/python3 is missing: no process to stand in for an office");
    }

    // claim: "none" (a folder of an earlier version), "gone" (its program ended), "running" (this
    // process); users: the processes naming the folder ("office": its profile, "helper": the warm
    // office's helper script beside it).
    void orphans_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("claim");
        QTest::addColumn<bool>("idle");
        QTest::addColumn<QString>("users");
        QTest::addColumn<bool>("removed");
        QTest::newRow("warm office of a program gone") << "warm-aaaaaa" << "gone" << false << "office helper" << true;
        QTest::newRow("cold run of a program gone") << "profile-bbbbbb" << "gone" << false << "office" << true;
        QTest::newRow("claimed folder of a program gone, nothing running") << "warm-cccccc" << "gone" << false << "" << true;
        QTest::newRow("warm office of this program") << "warm-dddddd" << "running" << true << "office helper" << false;
        QTest::newRow("earlier version: office without its helper") << "warm-eeeeee" << "none" << true << "office" << true;
        QTest::newRow("earlier version: office with its helper") << "warm-ffffff" << "none" << true << "office helper" << false;
        QTest::newRow("earlier version: cold run still working") << "profile-gggggg" << "none" << true << "office" << false;
        QTest::newRow("earlier version: cold profile left") << "profile-hhhhhh" << "none" << true << "" << true;
        QTest::newRow("earlier version: just made") << "warm-iiiiii" << "none" << false << "" << false;
        QTest::newRow("someone else's folder") << "other-jjjjjj" << "gone" << true << "office" << false;
    }
    void orphans()
    {
        QFETCH(QString, name);
        QFETCH(QString, claim);
        QFETCH(bool, idle);
        QFETCH(QString, users);
        QFETCH(bool, removed);
        const QString root = vnk_test::make_temp_dir(QStringLiteral("offices"));
        const QString dir = root + QStringLiteral("/") + name;
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/profile/user")));
        vnk_test::write_file(dir + QStringLiteral("/warm_office.py"), "# helper");
        if (claim == "gone")
            claim_by_a_process_gone(dir);
        else if (claim == "running")
            office_profile::claim(dir);
        std::vector<std::unique_ptr<QProcess>> running;
        if (users.contains("office"))
            running.push_back(sleeper(office_profile::user_installation_arg(dir + QStringLiteral("/profile"))));
        if (users.contains("helper"))
            running.push_back(sleeper(dir + QStringLiteral("/warm_office.py")));
        // A process of another folder whose name begins alike, and one naming a folder beside it.
        const QString alike = dir + QStringLiteral("x");
        const auto bystander = sleeper(office_profile::user_installation_arg(alike + QStringLiteral("/profile")));
        if (idle)
            make_idle(dir);

        QCOMPARE(office_profile::end_orphans(root), removed ? 1 : 0);
        QCOMPARE(!QFileInfo::exists(dir), removed);
        for (const auto& p : running) {
            if (removed)
                QVERIFY(p->waitForFinished(10000));
            else
                QCOMPARE(p->state(), QProcess::Running);
        }
        QCOMPARE(bystander->state(), QProcess::Running);
        for (const auto& p : running)
            p->kill();
        bystander->kill();
        for (const auto& p : running)
            p->waitForFinished();
        bystander->waitForFinished();
    }

    // A claim names this process and when it started.
    void claim_names_this_process()
    {
        const QString dir = vnk_test::make_temp_dir(QStringLiteral("claimed"));
        office_profile::claim(dir);
        const QList<QByteArray> parts = vnk_test::read_file(dir + QStringLiteral("/.vnk-owner")).split(' ');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].toLongLong(), QCoreApplication::applicationPid());
        QVERIFY(parts[1].toLongLong() > 0);
    }
};

VNK_TEST_MAIN(TestOfficeProfile)
#include "tst_office_profile.moc"
