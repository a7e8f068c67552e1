/*
 * Measures available memory and supplies large buffers that go back to the system when freed. A
 * probe runs from is_low through available_mb to the installed test reader or, without one, to the
 * system's own source, and a failure comes back as nullopt. The allocators keep no record of a
 * block's size, so the caller passes the byte count again on freeing, and it has to be the one
 * asked for at allocation.
 */
#include "platform/memory_guard.h"

#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcMemoryGuard, "memory_guard")

namespace {

std::mutex g_reader_mutex;
std::function<std::optional<qint64>()> g_test_reader;

[[maybe_unused]] constexpr qint64 MIB = 1048576;   // not every system branch divides by it

#if defined(Q_OS_WIN)
// MEMORYSTATUSEX with all nine fields; dwLength must hold its full size or the call fails.
struct MemoryStatusEx {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};

std::optional<qint64> windows_available_mb()
{
    MemoryStatusEx status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(reinterpret_cast<LPMEMORYSTATUSEX>(&status)))
        return std::nullopt;
    return static_cast<qint64>(status.ullAvailPhys / MIB);
}
#elif defined(Q_OS_MACOS)
// The kernel's available page count already includes reclaimable pages.
std::optional<qint64> posix_available_mb()
{
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages < 0 || page_size <= 0)
        return std::nullopt;
    return static_cast<qint64>(pages) * page_size / MIB;
}
#else
std::optional<qint64> linux_available_mb()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse_meminfo_available_mb(f.readAll());
}
#endif

std::optional<qint64> system_available_mb()
{
#if defined(Q_OS_WIN)
    return windows_available_mb();
#elif defined(Q_OS_MACOS)
    return posix_available_mb();
#else
    return linux_available_mb();
#endif
}

}  // namespace

std::optional<qint64> parse_meminfo_available_mb(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // The column padding is collapsed before the split, so "MemAvailable:   2048000 kB" gives
        // the number as field 1, and 2048000 KiB becomes 2000 MB. A malformed line ends the search
        // with nullopt.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            return std::nullopt;
        bool ok = false;
        const qint64 kib = fields.at(1).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return kib / 1024;
    }
    return std::nullopt;
}

std::optional<qint64> available_mb()
{
    try {
        std::function<std::optional<qint64>()> reader;
        {
            // The reader is copied under the lock and called after it is released, so a slow
            // reader blocks nobody and one that installs another reader does not deadlock.
            std::lock_guard lock(g_reader_mutex);
            reader = g_test_reader;
        }
        return reader ? reader() : system_available_mb();
    } catch (const std::exception& e) {
        qCDebug(lcMemoryGuard) << "memory probe failed:" << e.what();
        return std::nullopt;
    }
}

bool is_low(qint64 threshold_mb)
{
    // An unreadable amount counts as not low, so callers go on as if memory were plentiful.
    const auto mb = available_mb();
    return mb.has_value() && *mb < threshold_mb;
}

void set_memory_reader_for_tests(std::function<std::optional<qint64>()> reader)
{
    std::lock_guard lock(g_reader_mutex);
    g_test_reader = std::move(reader);
}

void return_free_memory() noexcept
{
#if defined(__GLIBC__)
    // glibc keeps freed small blocks in its heap; trimming gives whole free pages back.
    malloc_trim(0);
#endif
}

void* allocate_pages(size_t bytes)
{
    // free_pages repeats this size test to tell a mapping from a heap block; the two must change
    // together.
    if (bytes >= PAGE_BLOCK_BYTES) {
#if defined(Q_OS_WIN)
        void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!block)
            throw std::bad_alloc();
#else
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
#endif
        return block;
    }
    // malloc(0) may return null, which would look like a failure here, so at least one byte is
    // requested.
    void* block = std::malloc(bytes > 0 ? bytes : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void free_pages(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes >= PAGE_BLOCK_BYTES) {
#if defined(Q_OS_WIN)
        VirtualFree(block, 0, MEM_RELEASE);
#else
        munmap(block, bytes);
#endif
        return;
    }
    std::free(block);
}

namespace {
// Rounds up to whole blocks of 2097152 bytes: 0 and 1 give one block, 2097153 gives two.
size_t model_size(size_t bytes) { return (std::max<size_t>(bytes, 1) + MODEL_BLOCK_BYTES - 1) / MODEL_BLOCK_BYTES * MODEL_BLOCK_BYTES; }
}  // namespace

void* allocate_model_block(size_t bytes)
{
    // Without this check the rounding in model_size could wrap around and map far less than was
    // asked for.
    if (bytes > SIZE_MAX - MODEL_BLOCK_BYTES)
        throw std::bad_alloc();
    const size_t size = model_size(bytes);
#if defined(Q_OS_WIN)
    void* block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        throw std::bad_alloc();
    return block;
#else
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
#endif
}

void free_model_block(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
#if defined(Q_OS_WIN)
    (void)bytes;
    VirtualFree(block, 0, MEM_RELEASE);
#else
    // The length is rounded the same way as at allocation, so the whole mapping goes, not just the
    // bytes asked for.
    munmap(block, model_size(bytes));
#endif
}

void release_unused_pages(void* block, size_t used, size_t bytes) noexcept
{
    // Blocks under the threshold come from malloc and share their pages with other heap data, so
    // they are left alone.
    if (!block || bytes < PAGE_BLOCK_BYTES || used >= bytes)
        return;
#if defined(Q_OS_WIN)
    constexpr size_t page = 4096;
#else
    static const auto page = size_t(sysconf(_SC_PAGESIZE));
#endif
    const auto base = reinterpret_cast<uintptr_t>(block);   // a mapping starts on a page
    // The start is rounded up and the end down, so a page holding used bytes stays. With 4096-byte
    // pages, used 5000 and bytes 70000, the range runs from base + 8192 to base + 69632.
    const uintptr_t from = (base + used + page - 1) / page * page;
    const uintptr_t to = (base + bytes) / page * page;
    if (from >= to)
        return;
#if defined(Q_OS_WIN)
    VirtualAlloc(reinterpret_cast<void*>(from), to - from, MEM_RESET, PAGE_READWRITE);
#else
    // The range stays mapped; on Linux its pages read as zeros when next touched.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
}
