/*
 * Reads the debug switch from VNK_DEBUG, prepares the text environment and builds the paths of
 * resources and configuration files. Debug text goes to a test sink when one is set, otherwise to
 * standard output if the switch is on. Both path functions share one helper that turns an
 * exception into a debug line.
 */
#include "platform/startup_env.h"

#include <QDir>
#include <QMutex>
#include <clocale>
#include <cstdio>
#include <exception>

#include "platform/runtime_paths.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
QMutex g_sink_mutex;
std::function<void(const QString&)> g_sink;
}  // namespace

bool debug_flag_from(const QByteArray& value) { return value == "1"; }

bool startup_debug()
{
    static const bool on = debug_flag_from(qgetenv("VNK_DEBUG"));
    return on;
}

void debug_line(const QString& message)
{
    {
        // The sink runs with the mutex held, so it must not call debug_line or
        // set_debug_sink_for_tests itself: QMutex is not recursive and the thread would block on
        // itself.
        QMutexLocker lock(&g_sink_mutex);
        if (g_sink) {
            g_sink(message);
            return;
        }
    }
    if (!startup_debug() || !stdout)
        return;
    const QByteArray bytes = message.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void set_debug_sink_for_tests(std::function<void(const QString&)> sink)
{
    QMutexLocker lock(&g_sink_mutex);
    g_sink = std::move(sink);
}

void setup_encoding()
{
    bool ok = true;
#ifdef Q_OS_WIN
    // The console's code page decides how the bytes we write are shown.
    if (GetConsoleWindow()) {
        ok = SetConsoleOutputCP(CP_UTF8) != 0;
    }
#endif
    // POSIX streams carry bytes; UTF-8 text needs no switch there.
    if (ok)
        ok = std::setlocale(LC_ALL, "zh_CN.UTF-8") != nullptr;
    // Also reached after a failed console switch, in which case the zh_CN locale was not tried.
    if (!ok)
        std::setlocale(LC_ALL, "");
    // Must stay last, because setting LC_ALL above also changes LC_NUMERIC.
    pin_number_locale();
}

void pin_number_locale() { std::setlocale(LC_NUMERIC, "C"); }

namespace {
// <folder from `base`>/<sub>/<relative_path>; on any error the debug line "Error in <what>: …" and
// relative_path itself.
template <typename Base>
QString path_below(Base base, const char* sub, const QString& relative_path, const char* what)
{
    // `base` arrives as a function and is called inside the try, so a std::exception thrown while
    // the folder is being resolved is caught as well.
    try {
        return QDir(QDir(base()).filePath(QString::fromLatin1(sub))).filePath(relative_path);
    } catch (const std::exception& e) {
        debug_line(QStringLiteral("Error in %1: ").arg(QLatin1String(what)) + error_message(e));
        return relative_path;
    }
}
}  // namespace

QString resource_path(const QString& relative_path)
{
    return path_below(get_resource_base_dir, "resources", relative_path, "resource_path");
}

QString config_path(const QString& relative_path)
{
    return path_below(ensure_writable_layout, "config", relative_path, "config_path");
}
