/*
 * Interns strings so that equal texts share one id, an index into entries_. A lookup hashes the
 * text, tries a 256-entry cache of recent hits, then probes an open-addressed table in linear
 * steps; a miss copies the bytes into a block and appends an entry. Blocks are not reallocated, so
 * stored pointers stay valid as more text is added.
 */
#include "utils/xlsx/xlsx_pool.h"

#include <algorithm>
#include <cstring>

namespace {
uint32_t hash_of(std::string_view s)
{
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}
}  // namespace

const char* XlsxStringPool::store(std::string_view s)
{
    constexpr size_t BLOCK = 256 * 1024;
    if (s.empty())
        return "";
    if (s.size() > block_left_) {
        // A text longer than a block gets a block of its own size; what was left of the previous
        // block is not used again.
        const size_t size = std::max(BLOCK, s.size());
        blocks_.push_back(std::make_unique<char[]>(size));
        block_next_ = blocks_.back().get();
        block_left_ = size;
    }
    text_bytes_ += s.size();
    char* out = block_next_;
    std::memcpy(out, s.data(), s.size());
    block_next_ += s.size();
    block_left_ -= s.size();
    return out;
}

void XlsxStringPool::grow()
{
    const size_t cap = slots_.empty() ? 1024 : slots_.size() * 2;
    slots_.assign(cap, 0);
    const size_t mask = cap - 1;
    for (uint32_t id = 0; id < entries_.size(); ++id) {
        size_t i = entries_[id].hash & mask;
        while (slots_[i])
            i = (i + 1) & mask;
        // Slots hold id + 1 so that 0 can mark a free slot.
        slots_[i] = id + 1;
    }
}

uint32_t XlsxStringPool::intern(std::string_view s)
{
    // Keeps the table at most half full, so each probe loop ends at a free slot.
    if ((entries_.size() + 1) * 2 > slots_.size())
        grow();
    const uint32_t h = hash_of(s);
    Recent& recent = recent_[h & 255];
    if (recent.hash == h && recent.id < entries_.size()) {
        const Entry& e = entries_[recent.id];
        if (e.length == s.size() && std::string_view(e.data, e.length) == s)
            return recent.id;
    }
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (uint32_t slot = slots_[i]) {
        const Entry& e = entries_[slot - 1];
        if (e.hash == h && e.length == s.size() && std::string_view(e.data, e.length) == s) {
            recent = {h, slot - 1};
            return slot - 1;
        }
        i = (i + 1) & mask;
    }
    const auto id = static_cast<uint32_t>(entries_.size());
    entries_.push_back({store(s), static_cast<uint32_t>(s.size()), h});
    slots_[i] = id + 1;
    recent = {h, id};
    return id;
}
