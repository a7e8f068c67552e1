#include "xlsx/xlsx_pool.h"

#include <algorithm>
#include <cstring>

namespace {
uint64_t load8(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

uint64_t load4(const char* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Eight bytes a step, each step mixed by a multiplication, the length mixed in first: a byte at
// a time (FNV) was most of the time a cell text took to be pooled. Only this process sees the
// value, so the byte order of the words does not matter.
uint32_t hash_of(std::string_view s)
{
    constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
    const char* p = s.data();
    const size_t n = s.size();
    uint64_t h = (n + 1) * K;
    const auto mix = [&h](uint64_t w) {
        h = (h ^ w) * K;
        h ^= h >> 32;
    };
    if (n >= 8) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8)
            mix(load8(p + i));
        if (i < n)
            mix(load8(p + n - 8));   // the last bytes, overlapping the word before
    } else if (n >= 4) {
        mix(load4(p) | load4(p + n - 4) << 32);
    } else if (n > 0) {
        mix(static_cast<unsigned char>(p[0]) | static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8
            | static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
    }
    h ^= h >> 29;
    h *= K;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
}
}  // namespace

const char* XlsxStringPool::store(std::string_view s)
{
    constexpr size_t BLOCK = 256 * 1024;
    if (s.empty())
        return "";
    if (s.size() > block_left_) {
        const size_t size = std::max(BLOCK, s.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));   // written over before it is read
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

namespace {
// The byte of a hash kept in its slot: its top bits (the slot comes from the low ones), never 0.
uint8_t tag_of(uint32_t h)
{
    const auto t = static_cast<uint8_t>(h >> 24);
    return t ? t : 1;
}
}  // namespace

void XlsxStringPool::rehash(size_t capacity)
{
    slots_.assign(capacity, 0);
    tags_.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (uint32_t id = 0; id < entries_.size(); ++id) {
        const uint32_t h = entries_[id].hash;
        size_t i = h & mask;
        while (tags_[i])
            i = (i + 1) & mask;
        slots_[i] = id;
        tags_[i] = tag_of(h);
    }
}

namespace {
// The table is filled up to four slots in five: a probe mostly passes over bytes of one cache
// line, so a fuller table costs little time and saves memory.
bool too_full(size_t entries, size_t capacity) { return entries * 5 > capacity * 4; }
}  // namespace

void XlsxStringPool::reserve(size_t more)
{
    const size_t want = entries_.size() + more;
    entries_.reserve(want);
    size_t cap = slots_.empty() ? 1024 : slots_.size();
    while (too_full(want + 1, cap))
        cap *= 2;
    if (cap != slots_.size())
        rehash(cap);
}

uint32_t XlsxStringPool::intern(std::string_view s)
{
    if (too_full(entries_.size() + 1, slots_.size()))
        rehash(slots_.empty() ? 1024 : slots_.size() * 2);
    const uint32_t h = hash_of(s);
    Recent& recent = recent_[h & 255];
    if (recent.hash == h && recent.id < entries_.size()) {
        const Entry& e = entries_[recent.id];
        if (e.length == s.size() && std::string_view(e.data, e.length) == s)
            return recent.id;
    }
    const size_t mask = slots_.size() - 1;
    const uint8_t tag = tag_of(h);
    size_t i = h & mask;
    while (const uint8_t t = tags_[i]) {
        if (t == tag) {
            const uint32_t id = slots_[i];
            const Entry& e = entries_[id];
            if (e.hash == h && e.length == s.size() && std::string_view(e.data, e.length) == s) {
                recent = {h, id};
                return id;
            }
        }
        i = (i + 1) & mask;
    }
    const auto id = static_cast<uint32_t>(entries_.size());
    entries_.push_back({store(s), static_cast<uint32_t>(s.size()), h});
    slots_[i] = id;
    tags_[i] = tag;
    recent = {h, id};
    return id;
}
