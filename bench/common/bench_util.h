#pragma once
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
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

// Peak resident memory of this process in MiB (VmHWM).
double peak_rss_mib();
// Current resident memory in MiB (VmRSS).
double rss_mib();

inline void print_row(const char* name, double value, const char* unit)
{
    std::printf("%-48s %12.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

}  // namespace bench
