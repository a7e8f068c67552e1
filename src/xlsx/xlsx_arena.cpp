#include "xlsx/xlsx_arena.h"

#include "platform/memory_guard.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace {
// A small sheet (a contract's) takes a few kilobytes from the heap; the blocks double up to a
// mapped block of two megabytes, and a large sheet then takes such blocks one at a time.
constexpr size_t FIRST_BLOCK = 16 * 1024;

// Under the address sanitizer every piece comes from the heap, so that a read past a row's
// cells is caught as it is in a vector of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool POOLED = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool POOLED = false;
#else
constexpr bool POOLED = true;
#endif
#else
constexpr bool POOLED = true;
#endif
}  // namespace

XlsxArena::~XlsxArena()
{
    if (ahead_.joinable())
        ahead_.join();
    if (ahead_block_)
        free_model_block(ahead_block_, MODEL_BLOCK_BYTES);
    for (const Block& b : blocks_) {
        if (b.mapped)
            free_model_block(b.data, b.size);
        else
            ::operator delete(b.data);
    }
}

void XlsxArena::refill(size_t need)
{
    size_t size = blocks_.empty() ? FIRST_BLOCK : std::min(blocks_.back().size * 2, MODEL_BLOCK_BYTES);
    size = std::max(size, need);
    const bool mapped = size >= MODEL_BLOCK_BYTES;
    blocks_.reserve(blocks_.size() + 1);
    void* data = mapped ? take_mapped_block(size) : ::operator new(size);
    blocks_.push_back({data, size, mapped});
    reserved_ += size;
    next_ = static_cast<char*>(data);
    left_ = size;
}

void* XlsxArena::take_mapped_block(size_t size)
{
    if (ahead_.joinable())
        ahead_.join();
    void* block = nullptr;
    if (size == MODEL_BLOCK_BYTES && ahead_block_)
        block = std::exchange(ahead_block_, nullptr);
    else
        block = allocate_model_block(size);
    // A sheet that took one mapped block is a large one: it will want the next as well.
    if (POOLED)
        prepare_next_mapped_block();
    return block;
}

void XlsxArena::prepare_next_mapped_block()
{
    if (ahead_block_)
        return;
    try {
        ahead_ = std::thread([this] {
            try {
                auto* block = static_cast<volatile char*>(allocate_model_block(MODEL_BLOCK_BYTES));
                // Every page touched once: the system clears it now, on this thread.
                for (size_t at = 0; at < MODEL_BLOCK_BYTES; at += 4096)
                    block[at] = 0;
                ahead_block_ = const_cast<char*>(block);
            } catch (const std::bad_alloc&) {
                // The filling thread asks for its block itself and meets the shortage there.
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the blocks are made when needed, as without one.
    }
}

void* XlsxArena::do_allocate(size_t bytes, size_t align)
{
    if (!POOLED || bytes > SMALL_MAX || align > GRAIN)
        return ::operator new(bytes, std::align_val_t(align));
    const size_t k = (std::max<size_t>(bytes, 1) + GRAIN - 1) / GRAIN;
    if (void* p = free_[k]) {
        free_[k] = *static_cast<void**>(p);
        return p;
    }
    const size_t size = k * GRAIN;
    if (left_ < size)
        refill(size);   // the rest of the old block (under a kilobyte) stays unused
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
}

void XlsxArena::do_deallocate(void* p, size_t bytes, size_t align)
{
    if (!POOLED || bytes > SMALL_MAX || align > GRAIN) {
        ::operator delete(p, std::align_val_t(align));
        return;
    }
    const size_t k = (std::max<size_t>(bytes, 1) + GRAIN - 1) / GRAIN;
    *static_cast<void**>(p) = free_[k];
    free_[k] = p;
}
