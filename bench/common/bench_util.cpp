/*
 * Takes memory and load figures from Linux's /proc and runs measurements in child processes, whose
 * printed results become ChildFigure values.
 */
#include "common/bench_util.h"

#include <QFile>
#include <QProcess>

namespace bench {
namespace {
// Gives 0 when the file or the key is missing. The kernel counts in kB: "VmHWM: 2048 kB" gives
// 2048 / 1024 = 2 MiB.
double status_mib(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray all = f.readAll();
    for (const QByteArray& line : all.split('\n')) {
        if (line.startsWith(key)) {
            const QByteArray num = line.mid(qstrlen(key)).trimmed().split(' ').value(0);
            return num.toDouble() / 1024.0;
        }
    }
    return 0;
}
}  // namespace

QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll().split(' ').mid(0, 3).join(' '));
}

double peak_rss_mib() { return status_mib("VmHWM:"); }

ChildFigure run_child(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ChildFigure f;
    // A false return also covers a program that did not start; `ok` then stays false and
    // median_figure skips the run.
    if (!p.waitForFinished(60 * 60 * 1000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return f;
    }
    // Trimming first keeps the final newline from making the last line empty.
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (parts.size() == 2) {
        f.secs = parts[0].toDouble();
        f.peak_mib = parts[1].toDouble();
        f.ok = true;
    }
    return f;
}

ChildFigure median_figure(const std::vector<ChildFigure>& runs)
{
    std::vector<double> s, m;
    for (const auto& f : runs)
        if (f.ok) {
            s.push_back(f.secs);
            m.push_back(f.peak_mib);
        }
    if (s.empty())
        return {};
    // Time and memory are ranked separately, so the pair may come from two different runs.
    return {percentile(s, 50), percentile(m, 50), true};
}
double rss_mib() { return status_mib("VmRSS:"); }

}  // namespace bench
