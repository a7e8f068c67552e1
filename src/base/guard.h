#pragma once
#include <QString>
#include <exception>
#include <functional>
#include <utility>

// Receives an error that escaped an entry point (slot, event handler, thread run()).
// Start-up installs the handler that writes the crash log and shows the crash box;
// until then the error is only logged.
using CrashHandler = std::function<void(const QString& where, const QString& what)>;
void set_crash_handler(CrashHandler handler);
void report_unhandled(const char* where, const QString& what);

// Runs f and keeps any exception from leaving it: it is logged and reported through the
// crash handler. Returns true when f finished normally.
template <typename F>
bool guarded(const char* where, F&& f) noexcept
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        report_unhandled(where, QString::fromUtf8(e.what()));
    } catch (...) {
        report_unhandled(where, QStringLiteral("发生了无法识别的错误"));
    }
    return false;
}
