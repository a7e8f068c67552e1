#pragma once
// Deduplicated UTF-8 text store of one workbook: cell texts, formulas and error codes are
// kept once each and cells refer to them by number. It doubles as the shared string table.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class XlsxStringPool {
public:
    uint32_t intern(std::string_view s);
    // Makes room for `more` new texts at once, so that a table read or written in one go is
    // hashed once rather than once for every doubling.
    void reserve(size_t more);
    std::string_view get(uint32_t id) const
    {
        const Entry& e = entries_[id];
        return std::string_view(e.data, e.length);
    }
    size_t size() const { return entries_.size(); }
    // Memory the pool takes, roughly: texts, entries and the hash table.
    size_t memory() const { return text_bytes_ + entries_.capacity() * sizeof(Entry) + slots_.capacity() * 5; }

private:
    struct Entry {
        const char* data;
        uint32_t length;
        uint32_t hash;
    };
    void rehash(size_t capacity);
    const char* store(std::string_view s);
    // Texts live in blocks that never move, so growing the pool copies no text.
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t block_left_ = 0;
    char* block_next_ = nullptr;
    std::vector<Entry> entries_;
    // Open addressing: each slot's entry id, and beside it a byte of the entry's hash (0: free).
    // The bytes are a fifth of the table: a probe for a new text mostly reads them alone, from the
    // cache, instead of an entry in memory for every slot it passes.
    std::vector<uint32_t> slots_;
    std::vector<uint8_t> tags_;
    // The texts met last, by a few bits of their hash: the few texts a column repeats (units,
    // categories) are found here without a probe of the large table, whose lines are seldom in
    // the cache.
    struct Recent {
        uint32_t hash = 0;
        uint32_t id = UINT32_MAX;
    };
    Recent recent_[256];
    size_t text_bytes_ = 0;
};
