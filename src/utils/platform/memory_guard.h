#pragma once
#include <QByteArray>
#include <functional>
#include <optional>

// How much physical memory is available right now. The database tunes every new connection
// by it, and the list pages skip warming their search caches when it runs low.

inline constexpr int LOW_MEMORY_MB = 400;

// Available physical memory in whole megabytes (1048576 bytes), or nullopt when it cannot be
// read. Never throws.
std::optional<qint64> available_mb();
// True only when the available memory can be read and is below the threshold.
bool is_low(qint64 threshold_mb = LOW_MEMORY_MB);

// The megabytes of the first "MemAvailable:" line of a /proc/meminfo text, or nullopt.
std::optional<qint64> parse_meminfo_available_mb(const QByteArray& meminfo);

// Hands heap memory freed in bulk (a list's search texts, say) back to the system, where the
// allocator keeps it otherwise. Never throws.
void return_free_memory() noexcept;

// Tests replace the system reader (an empty function restores it).
void set_memory_reader_for_tests(std::function<std::optional<qint64>()> reader);
