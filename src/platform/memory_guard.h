#pragma once
#include <QByteArray>
#include <cstddef>
#include <functional>
#include <limits>
#include <new>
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

// Blocks for large buffers that come and go with the user's actions (a search's matches over a
// long list, say). From PAGE_BLOCK_BYTES up a block is mapped from the system on its own and
// given back the moment it is freed: it never lands on heap pages the allocator returned to the
// system before (which the process would then hold again, block after block), and leaves no
// free heap behind. Smaller blocks come from the heap. allocate_pages throws std::bad_alloc.
inline constexpr size_t PAGE_BLOCK_BYTES = 64 * 1024;
void* allocate_pages(size_t bytes);
void free_pages(void* block, size_t bytes) noexcept;
// Gives back the pages of a mapped block of `bytes` that lie wholly past its first `used`
// bytes (a block kept for reuse holds only what its last filling wrote). The content there is
// lost; the block stays valid. Nothing for a heap block. Never throws.
void release_unused_pages(void* block, size_t used, size_t bytes) noexcept;

// Blocks for a model filled in one go with tens of megabytes of small records (a workbook's
// rows and cells): a whole number of MODEL_BLOCK_BYTES, mapped on their own in ordinary pages.
// Huge pages are not asked for: on a virtual machine whose host hands memory back lazily, a
// fresh huge page took up to a hundred times as long to clear as its five hundred small ones
// (a 64 MiB fill 2 to 230 ms against 40 ms steady), which made the same workbook take 0.05 s
// to build in one run and 0.2 s in the next. allocate_model_block throws std::bad_alloc;
// free_model_block takes the size it was asked for.
inline constexpr size_t MODEL_BLOCK_BYTES = size_t(2) << 20;
void* allocate_model_block(size_t bytes);
void free_model_block(void* block, size_t bytes) noexcept;

// A standard allocator over allocate_pages, for containers of such buffers.
template <class T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() noexcept = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept   // NOLINT: rebinding converts implicitly
    {
    }
    T* allocate(size_t n)
    {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocate_pages(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { free_pages(p, n * sizeof(T)); }
    template <class U>
    friend bool operator==(const PageAllocator&, const PageAllocator<U>&) noexcept
    {
        return true;
    }
};

// Tests replace the system reader (an empty function restores it).
void set_memory_reader_for_tests(std::function<std::optional<qint64>()> reader);
