#pragma once
// Memory of one sheet's rows and cells. A large sheet holds a hundred thousand rows or more,
// each a tree node and a short array of cells, filled in one go by a writer or a reader: taken
// one by one from the heap, every four kilobytes of them cost a page fault, more than the
// filling itself. Here they come from blocks that grow to two megabytes, and a piece freed goes
// to a list of its size for the next one. All of it goes back when the sheet goes.
//
// One sheet is filled by one thread at a time (reading threads only read), so nothing here
// locks. Once a sheet takes a mapped block, the next one is mapped and touched ahead on a helper
// thread: the system clears every page it hands out, which for a sheet of a million cells takes
// as long as filling them, and that clearing then runs beside the filling instead of within it.
#include <array>
#include <cstddef>
#include <memory_resource>
#include <thread>
#include <vector>

class XlsxArena final : public std::pmr::memory_resource {
public:
    XlsxArena() = default;
    ~XlsxArena() override;
    XlsxArena(const XlsxArena&) = delete;
    XlsxArena& operator=(const XlsxArena&) = delete;

    // Bytes taken from the system so far.
    size_t reserved() const { return reserved_; }

private:
    static constexpr size_t GRAIN = 16;
    // Larger pieces (rows of more than 32 cells) come from the heap.
    static constexpr size_t SMALL_MAX = 1024;
    void* do_allocate(size_t bytes, size_t align) override;
    void do_deallocate(void* p, size_t bytes, size_t align) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    void refill(size_t need);
    // A mapped block made ready by the helper (taken over, waited for), or a new one.
    void* take_mapped_block(size_t size);
    void prepare_next_mapped_block();

    struct Block {
        void* data;
        size_t size;
        bool mapped;
    };
    std::vector<Block> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
    size_t reserved_ = 0;
    std::array<void*, SMALL_MAX / GRAIN + 1> free_{};
    // The helper preparing the next mapped block, and that block once it is made (null when it
    // could not be).
    std::thread ahead_;
    void* ahead_block_ = nullptr;
};
