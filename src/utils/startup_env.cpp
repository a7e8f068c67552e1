/*
 * Sets up text output at startup and resolves resource and config paths, with failures reported
 * through one debug channel. debug_line() hands a message to the installed sink, or else writes it
 * to stdout when VNK_DEBUG is exactly "1". The path functions catch std::exception, report it
 * there and return the relative path they were given, so a caller gets no error signal.
 */
#include "utils/startup_env.h"

#include <QDir>
#include <QMutex>
#include <clocale>
#include <cstdio>
#include <exception>

#include "utils/runtime_paths.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
QMutex g_sink_mutex;
std::function<void(const QString&)> g_sink;

QString error_text(const std::exception& e)
{
    if (const auto* user = dynamic_cast<const UserError*>(&e))
        return user->message();
    return QString::fromUtf8(e.what());
}
}  // namespace

bool debug_flag_from(const QByteArray& value) { return value == "1"; }

bool startup_debug()
{
    // Read once, on the first call; later changes to the variable have no effect.
    static const bool on = debug_flag_from(qgetenv("VNK_DEBUG"));
    return on;
}

void debug_line(const QString& message)
{
    {
        // The lock stays held while the sink runs, so a sink that calls debug_line() or
        // set_debug_sink_for_tests() would deadlock on this non-recursive mutex.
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
    // Reached when either the console switch or the zh_CN locale failed; the empty name takes the
    // locale from the environment.
    if (!ok)
        std::setlocale(LC_ALL, "");
}

QString resource_path(const QString& relative_path)
{
    try {
        return QDir(QDir(get_resource_base_dir()).filePath(QStringLiteral("resources"))).filePath(relative_path);
    } catch (const std::exception& e) {
        debug_line(QStringLiteral("Error in resource_path: ") + error_text(e));
        return relative_path;
    }
}

QString config_path(const QString& relative_path)
{
    try {
        return QDir(QDir(ensure_writable_layout()).filePath(QStringLiteral("config"))).filePath(relative_path);
    } catch (const std::exception& e) {
        debug_line(QStringLiteral("Error in config_path: ") + error_text(e));
        return relative_path;
    }
}
