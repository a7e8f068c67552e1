// Figures of the atomic file write: one settings-sized file and one bill-sized PDF written through
// a new temporary, in an empty folder and in an output folder already holding 20,000 documents
// (each write looks through its folder for temporaries a killed write left behind).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "common/bench_util.h"
#include "platform/atomic_write.h"

namespace {

double median_ms(const QString& target, const QByteArray& data, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        atomic_write_bytes(target, data);
        times.push_back(bench::ms_since(t));
    }
    return bench::percentile(times, 50);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QByteArray settings(2 * 1024, 'a');
    const QByteArray pdf(120 * 1024, 'p');
    constexpr int RUNS = 200;

    const QString empty = root.filePath("empty");
    QDir().mkpath(empty);
    bench::print_row("2 KB file, empty folder (median)", median_ms(empty + "/settings.ini", settings, RUNS), "ms");
    bench::print_row("120 KB file, empty folder (median)", median_ms(empty + "/bill.pdf", pdf, RUNS), "ms");

    const QString full = root.filePath("output");
    QDir().mkpath(full);
    for (int i = 0; i < 20000; ++i) {
        QFile f(full + QStringLiteral("/KD20260101-%1.pdf").arg(i, 5, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
    }
    bench::print_row("2 KB file, folder of 20,000 files (median)", median_ms(full + "/settings.ini", settings, RUNS), "ms");
    bench::print_row("120 KB file, folder of 20,000 files (median)", median_ms(full + "/bill.pdf", pdf, RUNS), "ms");
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < RUNS; ++i)
        discard_atomic_leftovers(full + "/bill.pdf", 600);
    bench::print_row("  of which the look for leftovers", bench::ms_since(t) / RUNS, "ms");
    return 0;
}
