#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Small helpers for the benchmark programs: wall time, percentiles and peak memory.
namespace bench {

inline double ms_since(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t idx = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5));
    return v[idx];
}

// The machine's load averages over 1, 5 and 15 minutes ("?" where the system does not tell).
QString load_average();

// Peak resident memory of this process in MiB (VmHWM).
double peak_rss_mib();
// Current resident memory in MiB (VmRSS).
double rss_mib();

// One measurement made in a child process, which prints "seconds peak_mib" as its last line,
// so that the peak memory is the measured work's own.
struct ChildFigure {
    double secs = 0;
    double peak_mib = 0;
    bool ok = false;
};
ChildFigure run_child(const QString& program, const QStringList& args);
// The medians of the runs that succeeded (not ok when none did).
ChildFigure median_figure(const std::vector<ChildFigure>& runs);

inline void print_row(const char* name, double value, const char* unit)
{
    std::printf("%-48s %12.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

// The 50th and 95th percentile and the largest of `v`, one row each.
inline void print_percentiles(const char* name, const std::vector<double>& v)
{
    print_row((std::string(name) + " p50").c_str(), percentile(v, 50), "ms");
    print_row((std::string(name) + " p95").c_str(), percentile(v, 95), "ms");
    print_row((std::string(name) + " max").c_str(), percentile(v, 100), "ms");
}
}  // namespace bench
