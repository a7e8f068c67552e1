/*
 * Builds the text of an error report, stores it in a log file of its own and words the message box
 * that tells the user. The pieces hand plain strings to one another: capture_stack and
 * current_exception_type supply text that fits crash_report, its result is what write_crash_log
 * saves, and the path that returns goes to crash_box_text. Failure shows as an empty string along
 * the whole chain. The only shared state is the running flag, which picks the wording of the box.
 */
#include "platform/crash_log.h"

#include <atomic>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#if defined(__GLIBC__) || defined(__APPLE__)
#include <cxxabi.h>
#include <execinfo.h>
#define VNK_HAVE_BACKTRACE 1
#endif

#include "base/clock.h"
#include "base/version.h"
#include "platform/platform.h"
#include "platform/runtime_paths.h"

namespace {

QString demangle(const char* name)
{
#ifdef VNK_HAVE_BACKTRACE
    int status = 0;
    // The result is a malloc'd buffer that belongs to the caller, hence std::free on both paths. A
    // name that cannot be demangled leaves a null pointer, which free accepts, and the raw name is
    // returned below.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && out) {
        QString text = QString::fromUtf8(out);
        std::free(out);
        return text;
    }
    std::free(out);
#endif
    return QString::fromUtf8(name);
}

#ifdef VNK_HAVE_BACKTRACE
// "binary(mangled+0x12) [0x...]" → "mangled-demangled (binary+0x12)".
QString describe_frame(const char* symbol)
{
    const QString text = QString::fromUtf8(symbol);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype plus = text.indexOf(QLatin1Char('+'), open);
    const qsizetype close = text.indexOf(QLatin1Char(')'), open);
    if (open < 0 || close < 0)
        return text;
    // Example: "/opt/bin/app(_Z3foov+0x12) [0x4005]" gives binary "app", name "_Z3foov" and offset
    // "+0x12", so the line becomes "foo()  (app+0x12)".
    const QString binary = QFileInfo(text.left(open)).fileName();
    const QString name = plus > open ? text.mid(open + 1, plus - open - 1) : QString();
    const QString offset = plus > open ? text.mid(plus, close - plus) : QString();
    // A frame without a symbol, such as "app(+0x1a2b)", has nothing before the plus; its bracket
    // is kept whole so that the address can still be looked up.
    if (name.isEmpty())
        return binary + QLatin1Char('(') + text.mid(open + 1, close - open - 1) + QLatin1Char(')');
    return demangle(name.toUtf8().constData()) + QStringLiteral("  (") + binary + offset + QLatin1Char(')');
}
#endif

#ifdef Q_OS_WIN
constexpr bool CRLF = true;
#else
constexpr bool CRLF = false;
#endif

}  // namespace

QString crash_report(const QString& type, const QString& message, const QString& stack,
                     const QString& cause)
{
    QString out;
    if (!cause.isEmpty()) {
        out += cause;
        if (!out.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        out += QStringLiteral("\nDuring handling of the above exception, another exception occurred:\n\n");
    }
    out += QStringLiteral("Traceback (most recent call last):\n");
    if (!stack.isEmpty()) {
        out += stack;
        if (!out.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
    }
    out += (type.isEmpty() ? QStringLiteral("Error") : type);
    if (!message.isEmpty())
        out += QStringLiteral(": ") + message;
    out += QLatin1Char('\n');
    return out;
}

QString capture_stack(int skip)
{
#ifdef VNK_HAVE_BACKTRACE
    void* frames[64];
    // At most 64 frames are taken, counted from the innermost, so a deeper stack loses its
    // outermost calls. A skip of n or more yields an empty text.
    const int n = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, n);
    if (!symbols)
        return {};
    QStringList lines;
    // backtrace() lists the innermost frame first; the report wants the outermost first.
    for (int i = n - 1; i >= skip; --i)
        lines.append(QStringLiteral("  ") + describe_frame(symbols[i]));
    // backtrace_symbols allocates the pointers and their strings as one block; freeing the strings
    // one by one would corrupt the heap.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    Q_UNUSED(skip);
    return {};
#endif
}

QString current_exception_type()
{
#ifdef VNK_HAVE_BACKTRACE
    if (const std::type_info* t = abi::__cxa_current_exception_type())
        return demangle(t->name());
#endif
    return {};
}

QString crash_log_dir()
{
    QString base;
    try {
        base = ensure_writable_layout();
    } catch (...) {
        // The temporary folder is shared by every user on some systems: the start-up folder
        // private to this user takes its place.
        base = private_temp_dir(QString::fromUtf8(APP_ID) + QStringLiteral("-startup"));
        // An empty base would make the path below relative and put "logs" into the current working
        // directory.
        if (base.isEmpty())
            return {};
    }
    const QString logs = QDir(base).filePath(QStringLiteral("logs"));
    if (!QDir().mkpath(logs) || !QFileInfo(logs).isDir())
        return {};
    return logs;
}

QString write_crash_log(const QString& report)
{
    try {
        const QString dir = crash_log_dir();
        if (dir.isEmpty())
            return {};
        const QString stem = QStringLiteral("startup_error_") + clock_now().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        QString text = report;
        // The file is opened in binary mode, which translates nothing, so line ends are converted
        // here, before the bytes are counted for the write check.
        if (CRLF)
            text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        const QByteArray bytes = text.toUtf8();
        // The first try has no number, the next are "_2" to "_999"; after that the report is given
        // up. Only EEXIST moves on to the next name, since another error would not go away with a
        // new one.
        for (int n = 1; n < 1000; ++n) {
            const QString name = n == 1 ? stem + QStringLiteral(".log") : stem + QStringLiteral("_%1.log").arg(n);
            const QString path = QDir(dir).filePath(name);
            // Exclusive creation: an existing report of the same second is never replaced.
            const QByteArray native = QFile::encodeName(path);
            std::FILE* f = std::fopen(native.constData(), "wbx");
            if (!f) {
                if (errno == EEXIST)
                    continue;
                return {};
            }
            const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
            // fclose stands first so that the file is closed even after a short write. It also
            // flushes the buffer, so a full disk may show up only here.
            const bool ok = std::fclose(f) == 0 && written == static_cast<size_t>(bytes.size());
            return ok ? path : QString();
        }
    } catch (...) {
    }
    return {};
}

namespace {
// Atomic because an error may be reported from a thread other than the one that sets the flag.
std::atomic<bool> g_program_running{false};
}

void mark_program_running(bool running) { g_program_running = running; }

QString crash_box_title()
{
    return QString::fromUtf8(APP_NAME) + (g_program_running ? QStringLiteral(" 出错了") : QStringLiteral(" 无法启动"));
}

QString crash_box_text(const QString& message, const QString& log_path)
{
    QString text = (g_program_running ? QStringLiteral("程序遇到问题，刚才的操作没有完成。\n\n")
                                      : QStringLiteral("程序遇到问题，无法继续。\n\n"))
                   + message;
    if (!log_path.isEmpty())
        text += QStringLiteral("\n\n错误详情已记录到：\n") + QDir::toNativeSeparators(log_path);
    return text;
}
