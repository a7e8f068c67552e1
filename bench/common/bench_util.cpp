#include "common/bench_util.h"

#include <QFile>

namespace bench {
namespace {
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

double peak_rss_mib() { return status_mib("VmHWM:"); }
double rss_mib() { return status_mib("VmRSS:"); }

}  // namespace bench
