/*
 * Turns an escaped exception into a crash log and, where the program goes on, a box. Errors caught
 * in event delivery or handed to the installed crash handler are logged at once, and the box is
 * queued to the application object. std::terminate takes a separate path that writes the log and
 * the error stream, then aborts.
 */
#include "ui/shell/crash_box.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/errors.h"
#include "base/guard.h"
#include "base/prompt.h"
#include "platform/crash_log.h"

Q_LOGGING_CATEGORY(lc_crash, "src.ui.crash_box")

namespace {

bool box_switched_off() { return qgetenv("VNK_NO_CRASH_BOX") == "1"; }

void show_box_later(const QString& message, const QString& log_path)
{
    if (box_switched_off())
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !qobject_cast<QApplication*>(app))
        return;   // no window system: the log and the error stream are all there is
    // The strings are captured by value because the lambda runs after the caller has returned.
    QMetaObject::invokeMethod(
        app,
        [message, log_path]() {
            try {
                prompt().message(nullptr, Prompt::Icon::Critical, crash_box_title(),
                                 crash_box_text(message, log_path));
            } catch (...) {
                // Nothing more can be told: the log is written.
            }
        },
        Qt::QueuedConnection);
}

QString message_of_current()
{
    try {
        // Rethrowing is the way to reach the exception's text; the null check matters because a
        // null pointer must not be rethrown.
        if (const std::exception_ptr ep = std::current_exception())
            std::rethrow_exception(ep);
    } catch (const UserError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

[[noreturn]] void on_terminate()
{
    static std::atomic<bool> entered{false};
    // Only the first entry reports; a later one, such as a failure during the report itself, goes
    // straight to abort.
    if (!entered.exchange(true)) {
        const QString type = current_exception_type();
        const QString report = crash_report(type.isEmpty() ? QStringLiteral("std::terminate") : type,
                                            message_of_current(), capture_stack(1));
        const QString path = write_crash_log(report);
        // The temporary byte arrays live until this whole call ends, so their pointers stay valid
        // while it prints.
        std::fprintf(stderr, "%s%s\n", report.toUtf8().constData(),
                     path.isEmpty() ? "" : ("错误详情已记录到：" + path).toUtf8().constData());
        std::fflush(stderr);
    }
    std::abort();
}

}  // namespace

void handle_unhandled_error(const QString& where, const QString& message)
{
    try {
        QString stack = capture_stack(2);
        if (!stack.isEmpty())
            stack += QLatin1Char('\n');
        // The entry point becomes the last line of the trace: with no stack and a `where` of
        // "main", the text is just "  in main".
        stack += QStringLiteral("  in ") + where;
        const QString type = current_exception_type();
        const QString path = write_crash_log(crash_report(type, message, stack));
        if (path.isEmpty())
            qCCritical(lc_crash) << "crash log could not be written";
        show_box_later(message, path);
    } catch (...) {
    }
}

void install_crash_log()
{
    set_crash_handler([](const QString& where, const QString& what) { handle_unhandled_error(where, what); });
    std::set_terminate(on_terminate);
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        // Reports are made inside the catch blocks, while the exception is still current and its
        // type can be looked up.
        return QApplication::notify(receiver, event);
    } catch (const UserError& e) {
        report_unhandled("event delivery", e.message());
    } catch (const std::exception& e) {
        report_unhandled("event delivery", QString::fromUtf8(e.what()));
    } catch (...) {
        report_unhandled("event delivery", QStringLiteral("发生了无法识别的错误"));
    }
    return false;
}
