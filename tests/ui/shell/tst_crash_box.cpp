#include <QProcess>
#include <QThread>
#include <QtTest>
#include <QWidget>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>

#include "base/errors.h"
#include "base/guard.h"
#include "platform/crash_log.h"
#include "platform/runtime_paths.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "ui/shell/crash_box.h"

namespace {
// A widget whose event handler fails, as a faulty page would.
class FailingWidget : public QWidget {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw UserError(QStringLiteral("页面处理出错"));
        if (e->type() == QEvent::User + 1)
            throw 42;   // no standard error at all, as a library may throw
        return QWidget::event(e);
    }
};

class ThreadRecordingPrompt : public ScriptedPrompt {
public:
    QList<QThread*> threads;
    void message(QObject* parent, Icon icon, const QString& title, const QString& text) override
    {
        threads.append(QThread::currentThread());
        ScriptedPrompt::message(parent, icon, title, text);
    }
};
}  // namespace

// Errors that escape an entry point: the crash log is written at once, the box comes later from
// the GUI thread's event loop, and the program goes on.
class TestCrashBox : public QObject {
    Q_OBJECT

    QString data_;
    // Every test here lets an error escape on purpose; each one is logged.
    std::optional<vnk_test::ExpectedWarnings> escaped_;

    QStringList logs()
    {
        return QDir(data_ + "/logs").entryList({"startup_error_*.log"}, QDir::Files, QDir::Name);
    }

private slots:
    void init()
    {
        data_ = vnk_test::make_temp_dir("data");
        qputenv("VNK_HOME", data_.toUtf8());
        reset_runtime_paths_for_tests();
        qunsetenv("VNK_NO_CRASH_BOX");
        install_crash_log();
        escaped_.emplace(QStringList{"unhandled error in"});
    }
    void cleanup()
    {
        escaped_.reset();
        qputenv("VNK_NO_CRASH_BOX", "1");
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    // An error while the program runs (its window up): the box says what happened to the step,
    // not that the program cannot start.
    void event_handler_error_is_logged_and_boxed_later()
    {
        mark_program_running();
        const auto back = qScopeGuard([] { mark_program_running(false); });
        ThreadRecordingPrompt p;
        FailingWidget w;
        QEvent e(QEvent::User);
        QCoreApplication::sendEvent(&w, &e);   // returns: the error did not leave delivery
        QCOMPARE(logs().size(), 1);
        const QString report = QString::fromUtf8(vnk_test::read_file(data_ + "/logs/" + logs().first()));
        QVERIFY2(report.trimmed().endsWith("UserError: 页面处理出错"), qPrintable(report));
        QVERIFY(report.contains("in event delivery"));
        QVERIFY(p.asked().isEmpty());   // never from inside the failing call
        QTRY_COMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked().first().title, QStringLiteral("Varnook 出错了"));
        QCOMPARE(p.asked().first().icon, Prompt::Icon::Critical);
        QCOMPARE(p.asked().first().text, QStringLiteral("程序遇到问题，刚才的操作没有完成。\n\n页面处理出错\n\n错误详情已记录到：\n")
                                             + QDir::toNativeSeparators(data_ + "/logs/" + logs().first()));
        // The program goes on delivering events.
        QEvent again(QEvent::User);
        QCoreApplication::sendEvent(&w, &again);
        QCOMPARE(logs().size(), 2);
        QTRY_COMPARE(p.asked().size(), 2);
    }

    // Something thrown that is no standard error is told in Chinese too, its type in the log.
    void anything_thrown_is_told_in_chinese()
    {
        ThreadRecordingPrompt p;
        FailingWidget w;
        QEvent e(static_cast<QEvent::Type>(QEvent::User + 1));
        QCoreApplication::sendEvent(&w, &e);
        QVERIFY(!guarded("slot", [] { throw 3.5; }));
        QTRY_COMPARE(p.asked().size(), 2);
        for (const auto& asked : p.asked())
            QCOMPARE(asked.text.section("\n\n", 1, 1), QStringLiteral("发生了无法识别的错误"));
        QCOMPARE(logs().size(), 2);
        const QString report = QString::fromUtf8(vnk_test::read_file(data_ + "/logs/" + logs().first()));
        QVERIFY2(report.trimmed().endsWith("int: 发生了无法识别的错误"), qPrintable(report));
    }

    void worker_thread_error_boxed_on_gui_thread()
    {
        ThreadRecordingPrompt p;
        QThread* worker = QThread::create([] {
            guarded("worker run", [] { throw std::runtime_error("disk gone"); });
        });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QCOMPARE(logs().size(), 1);
        QTRY_COMPARE(p.threads.size(), 1);
        QCOMPARE(p.threads.first(), QCoreApplication::instance()->thread());
        QVERIFY(p.asked().first().text.contains("disk gone"));
        const QString report = QString::fromUtf8(vnk_test::read_file(data_ + "/logs/" + logs().first()));
        QVERIFY(report.contains("std::runtime_error: disk gone"));
    }

    void box_switched_off_for_headless_runs()
    {
        qputenv("VNK_NO_CRASH_BOX", "1");
        ThreadRecordingPrompt p;
        QVERIFY(!guarded("slot", [] { throw std::runtime_error("quiet"); }));
        QCOMPARE(logs().size(), 1);
        // A box would come as a queued call; a later one arriving means the queue has passed it.
        bool flushed = false;
        QMetaObject::invokeMethod(qApp, [&] { flushed = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(flushed);
        QVERIFY(p.asked().isEmpty());
    }

    void terminate_writes_log_and_ends_process()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VNK_CRASH_CHILD", data_);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(logs().size(), 1);
        const QString report = QString::fromUtf8(vnk_test::read_file(data_ + "/logs/" + logs().first()));
        QVERIFY2(report.trimmed().endsWith("std::logic_error: nobody caught this"), qPrintable(report));
        QVERIFY(QString::fromUtf8(child.readAllStandardError()).contains("错误详情已记录到："));
    }
};

int main(int argc, char** argv)
{
    vnk_test::prepare_environment();
    if (qEnvironmentVariableIsSet("VNK_CRASH_CHILD")) {
        // The child of terminate_writes_log_and_ends_process: an error nobody catches.
        qputenv("VNK_HOME", qgetenv("VNK_CRASH_CHILD"));
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        install_crash_log();
        throw std::logic_error("nobody caught this");
    }
    GuardedApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestCrashBox tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, argc, argv);
}
#include "tst_crash_box.moc"
