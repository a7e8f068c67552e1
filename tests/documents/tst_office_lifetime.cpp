// The warm office never outlives the program: this program starts itself as a program that
// converts a workbook (which starts the warm office), then ends it normally or kills it with
// SIGKILL, and waits until no process of the office's group is left. An office left running all
// the same (its helper killed with the program) is ended by the next start, which also removes
// the folders of that run.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <iostream>
#include <string>

#include "documents/office_converter.h"
#include "support/external_readers.h"
#include "support/test_env.h"
#include "xlsx/xlsx.h"

namespace {

constexpr const char CHILD_FLAG[] = "--convert-and-wait";
constexpr const char SWEEP_FLAG[] = "--start-again";

// The child: converts, reports the office's process group, then waits for a line on its input
// and returns from main as the program does when its window closes.
int run_child(const QString& dir)
{
    XlsxWorkbook wb;
    wb.sheet(0).set_value(1, 1, XlsxValue::text(QStringLiteral("购销合同")));
    const QString xlsx = dir + QStringLiteral("/合同.xlsx");
    wb.save(xlsx);
    OfficeConverter().convert_excel_to_pdf(xlsx);
    std::printf("group %lld\n", static_cast<long long>(OfficeConverter::warm_office_group()));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

// Live (not zombie) processes whose process group is `group`.
int group_members(qint64 group)
{
    int alive = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // pid (comm) state ppid pgrp ...
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toLongLong() == group)
            ++alive;
    }
    return alive;
}

// The processes whose command line holds each of `parts`.
QList<qint64> processes_with(const QStringList& parts)
{
    QList<qint64> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!numeric || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = cmdline.readAll();
        if (std::all_of(parts.cbegin(), parts.cend(), [&](const QString& p) { return line.contains(p.toLocal8Bit()); }))
            out << pid;
    }
    return out;
}

}  // namespace

class TestOfficeLifetime : public QObject {
    Q_OBJECT

private slots:
    void office_ends_with_the_program_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("helper_killed");   // the helper that ends the office goes first
        QTest::newRow("program ends normally") << false << false;
        QTest::newRow("program killed with SIGKILL") << true << false;
        QTest::newRow("program and its helper killed") << true << true;
    }
    void office_ends_with_the_program()
    {
        QFETCH(bool, killed);
        QFETCH(bool, helper_killed);
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        const QString dir = vnk_test::make_temp_dir(QStringLiteral("lifetime"));
        // The runs' own temporary folder, where their office folders go.
        const QString temp = vnk_test::make_temp_dir(QStringLiteral("lifetime-temp"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(CHILD_FLAG), dir});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 300000);
        const QByteArray line = child.readLine().trimmed();
        QVERIFY2(line.startsWith("group "), child.readAllStandardError().constData());
        const qint64 group = line.mid(6).toLongLong();
        QVERIFY(group > 0);
        QVERIFY(group_members(group) > 0);

        if (helper_killed) {
            const QList<qint64> helpers = processes_with({temp + QStringLiteral("/vnk-office-"), QStringLiteral("warm_office.py")});
            QCOMPARE(helpers.size(), 1);
            QCOMPARE(::kill(pid_t(helpers.first()), SIGKILL), 0);
        }
        if (killed) {
            QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
        } else {
            child.write("quit\n");
            child.closeWriteChannel();
        }
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
        const QString offices = temp + QStringLiteral("/vnk-office-%1").arg(::geteuid());
        if (helper_killed) {
            // Nobody is left to end the office: it runs on, until the next start.
            QVERIFY(group_members(group) > 0);
            QVERIFY(!QDir(offices).entryList({QStringLiteral("warm-*")}, QDir::Dirs).isEmpty());
            QProcess next;
            next.setProcessEnvironment(env);
            next.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(SWEEP_FLAG)});
            QVERIFY(next.waitForFinished(60000));
            QCOMPARE(next.exitCode(), 0);
            QCOMPARE(QDir(offices).entryList({QStringLiteral("warm-*"), QStringLiteral("profile-*")}, QDir::Dirs), QStringList());
        }
        QTRY_COMPARE_WITH_TIMEOUT(group_members(group), 0, 30000);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], CHILD_FLAG) == 0) {
        QCoreApplication app(argc, argv);
        return run_child(QString::fromLocal8Bit(argv[2]));
    }
    if (argc >= 2 && qstrcmp(argv[1], SWEEP_FLAG) == 0) {
        QCoreApplication app(argc, argv);
        OfficeConverter::end_orphaned_offices();
        return 0;
    }
    vnk_test::prepare_environment();
    QGuiApplication app(argc, argv);
    TestOfficeLifetime tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}

#include "tst_office_lifetime.moc"
