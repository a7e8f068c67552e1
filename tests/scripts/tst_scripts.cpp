// The two commands of the README: the run command builds only the program and what it reads at
// run time, the test command everything, both in one configuration of one build folder, so that
// either command after the other compiles nothing twice. The scripts run here against stand-ins
// of the tools they call (cmake, ctest, the package check, Xvfb, the program), which write down
// how they were called; the real build folder tells which steps the program's target takes.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "support/file_helpers.h"
#include "support/test_env.h"

namespace {

QString source_root() { return QDir::cleanPath(QStringLiteral(VNK_TEST_SOURCE_DIR "/..")); }

// One call of a stand-in: its name and its arguments.
struct Call {
    QString tool;
    QStringList args;
    bool configures() const { return tool == QLatin1String("cmake") && !args.contains(QStringLiteral("--build")); }
    bool builds() const { return tool == QLatin1String("cmake") && args.contains(QStringLiteral("--build")); }
    // The targets named after --target; none builds everything.
    QStringList targets() const
    {
        QStringList out;
        for (qsizetype i = 0; i + 1 < args.size(); ++i)
            if (args.at(i) == QLatin1String("--target"))
                out << args.at(i + 1);
        return out;
    }
};

// A checkout's scripts run with stand-ins first on PATH and a build folder of their own.
class ScriptRun {
public:
    ScriptRun()
        : bin_(vnk_test::make_temp_dir(QStringLiteral("stand-ins"))),
          build_(vnk_test::make_temp_dir(QStringLiteral("build"))),
          log_(bin_ + QStringLiteral("/calls.log"))
    {
        // Each stand-in writes its name and arguments, separated by tabs, as one line.
        const QByteArray record = "printf '%s' \"$(basename \"$0\")\" >>\"$VNK_STAND_IN_LOG\"\n"
                                  "for a in \"$@\"; do printf '\\t%s' \"$a\" >>\"$VNK_STAND_IN_LOG\"; done\n"
                                  "printf '\\n' >>\"$VNK_STAND_IN_LOG\"\n";
        // cmake leaves what a configured folder holds; the package check finds every package.
        stand_in(bin_ + "/cmake", record + "if [ \"$1\" != --build ]; then\n"
                                           "  : >\"$VNK_BUILD_DIR/build.ninja\"; : >\"$VNK_BUILD_DIR/CMakeCache.txt\"\n"
                                           "fi\n");
        stand_in(bin_ + "/ctest", record);
        stand_in(bin_ + "/xvfb-run", record);
        stand_in(bin_ + "/dpkg-query", "printf 'install ok installed'\n");
        QDir(build_).mkpath(QStringLiteral("bin"));
        stand_in(build_ + "/bin/varnook", record);
    }

    // Runs a script of the checkout (relative path) with `display` as DISPLAY (empty: none).
    void run(const QString& script, const QString& display = QStringLiteral(":9"))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin_ + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("VNK_BUILD_DIR"), build_);
        env.insert(QStringLiteral("VNK_STAND_IN_LOG"), log_);
        for (const char* name : {"VNK_JOBS", "VNK_TEST_JOBS", "VNK_BUILD_TYPE", "WAYLAND_DISPLAY", "DISPLAY"})
            env.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(source_root());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(source_root() + QLatin1Char('/') + script, QStringList());
        QVERIFY2(p.waitForFinished(60000), qPrintable(script));
        output_ += QString::fromUtf8(p.readAll());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(script + ":\n" + output_));
        ends_ << calls().size();
    }

    QList<Call> calls() const
    {
        QList<Call> out;
        const QString text = QString::fromUtf8(vnk_test::read_file(log_));
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QStringList parts = line.split(QLatin1Char('\t'));
            out.append({parts.takeFirst(), parts});
        }
        return out;
    }
    // The calls of the n-th script run.
    QList<Call> calls_of(int n) const
    {
        const QList<Call> all = calls();
        const qsizetype from = n == 0 ? 0 : ends_.at(n - 1);
        return all.mid(from, ends_.at(n) - from);
    }
    QString output() const { return output_; }
    QString build_dir() const { return build_; }

private:
    static void stand_in(const QString& path, const QByteArray& body)
    {
        vnk_test::write_file(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString bin_;
    QString build_;
    QString log_;
    QString output_;
    QList<qsizetype> ends_;
};

}  // namespace

class TestScripts : public QObject {
    Q_OBJECT

private slots:
    // Whichever command comes first configures the folder; the other finds it configured alike.
    // The run command builds the program's target, the test command everything, then the tests.
    void commands_share_one_configuration_data()
    {
        QTest::addColumn<QStringList>("scripts");
        QTest::newRow("run, then test") << QStringList{"scripts/run.sh", "scripts/test.sh"};
        QTest::newRow("test, then run") << QStringList{"scripts/test.sh", "scripts/run.sh"};
        QTest::newRow("CI, then run") << QStringList{".ci/run", "scripts/run.sh"};
        QTest::newRow("run, test, run") << QStringList{"scripts/run.sh", "scripts/test.sh", "scripts/run.sh"};
    }
    void commands_share_one_configuration()
    {
        QFETCH(QStringList, scripts);
        ScriptRun runs;
        for (const QString& script : scripts)
            runs.run(script);
        int configures = 0;
        for (const Call& c : runs.calls())
            configures += c.configures() ? 1 : 0;
        QCOMPARE(configures, 1);
        for (int i = 0; i < scripts.size(); ++i) {
            QList<Call> calls = runs.calls_of(i);
            calls.removeIf([](const Call& c) { return c.configures(); });
            QCOMPARE(calls.size(), 2);
            QVERIFY(calls.at(0).builds());
            const bool run_command = scripts.at(i).endsWith(QLatin1String("run.sh"));
            QCOMPARE(calls.at(0).targets(), run_command ? QStringList{"vnk_program"} : QStringList());
            QCOMPARE(calls.at(1).tool, QString(run_command ? "varnook" : "ctest"));
        }
    }

    // Without a display the run command says so and starts the program under Xvfb.
    void run_command_starts_the_program_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("starter");
        QTest::newRow("display") << ":9" << "varnook";
        QTest::newRow("no display") << "" << "xvfb-run";
    }
    void run_command_starts_the_program()
    {
        QFETCH(QString, display);
        QFETCH(QString, starter);
        ScriptRun runs;
        runs.run(QStringLiteral("scripts/run.sh"), display);
        const Call last = runs.calls().constLast();
        QCOMPARE(last.tool, starter);
        QCOMPARE(runs.output().contains(QStringLiteral("No display found")), display.isEmpty());
        if (display.isEmpty())
            QCOMPARE(last.args.constLast(), runs.build_dir() + QStringLiteral("/bin/varnook"));
    }

    // The program's target takes the steps of the program, its libraries and what it reads at run
    // time, and none of the tests, benchmarks, fuzz target or developer tools.
    void program_target_steps_data()
    {
        QTest::addColumn<QString>("text");   // a piece of one of the target's commands
        QTest::addColumn<bool>("taken");
        QTest::newRow("program") << "-o bin/varnook" << true;
        QTest::newRow("core library") << "bin/libvnk_core.so" << true;
        QTest::newRow("interface library") << "bin/libvnk_ui.so" << true;
        QTest::newRow("pinyin tables") << "gen_pinyin_table" << true;
        QTest::newRow("resources") << "sync_dir.cmake" << true;
        QTest::newRow("fonts") << "bin/resources/fonts/wqy-microhei.ttc" << true;
        QTest::newRow("tests") << "tests/CMakeFiles/" << false;
        QTest::newRow("test programs") << "vnk_tests_" << false;
        QTest::newRow("benchmarks") << "bench/CMakeFiles/" << false;
        QTest::newRow("fuzz target") << "fuzz-build" << false;
        QTest::newRow("version tool") << "bump_version" << false;
    }
    void program_target_steps()
    {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        static const QString commands = [] {
            QProcess ninja;
            ninja.start(QStringLiteral(VNK_TEST_NINJA),
                        {QStringLiteral("-C"), QStringLiteral(VNK_TEST_BUILD_DIR), QStringLiteral("-t"),
                         QStringLiteral("commands"), QStringLiteral("vnk_program")});
            if (!ninja.waitForFinished(60000) || ninja.exitCode() != 0)
                return QString();
            return QString::fromUtf8(ninja.readAllStandardOutput());
        }();
        QVERIFY2(!commands.isEmpty(), "ninja -t commands vnk_program gave nothing");
        QCOMPARE(commands.contains(text), taken);
    }
};

VNK_TEST_MAIN(TestScripts)
#include "tst_scripts.moc"
