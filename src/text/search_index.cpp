#include "text/search_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "text/search_bytes.h"

namespace {

// The kinds of bytes a token is made of; every other byte only separates tokens.
enum Kind : uint8_t { SEPARATOR = 0, LETTER = 1, NUMBER = 2, WIDE = 3 };

constexpr Kind kind_of(unsigned char b)
{
    if (b >= 'a' && b <= 'z')
        return LETTER;
    if ((b >= '0' && b <= '9') || b == '.')
        return NUMBER;
    return b >= 0x80 ? WIDE : SEPARATOR;
}

// The kind every byte of `term` has, or SEPARATOR when its bytes are of mixed kinds.
Kind term_kind(std::string_view term)
{
    if (term.empty())
        return SEPARATOR;
    const Kind k = kind_of(static_cast<unsigned char>(term.front()));
    for (const char c : term)
        if (kind_of(static_cast<unsigned char>(c)) != k)
            return SEPARATOR;
    return k;
}

bool is_number_byte(char b) { return kind_of(static_cast<unsigned char>(b)) == NUMBER; }

uint64_t hash_bytes(std::string_view s)
{
    uint64_t h = 1469598103934665603ull;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h ^ (h >> 29);
}

constexpr uint32_t PINYIN_ONLY = 0x80000000u;
constexpr char TOKEN_END = '\n';

// Calls `on_token(token)` for every maximal run of one kind in `text`.
template <class Emit>
void for_each_token(std::string_view text, Emit&& on_token)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const Kind k = kind_of(static_cast<unsigned char>(text[i]));
        if (k == SEPARATOR) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < n && kind_of(static_cast<unsigned char>(text[i])) == k)
            ++i;
        on_token(text.substr(start, i - start));
    }
}

void set_bits(SearchIndex::Bits& out, const uint32_t* first, const uint32_t* last)
{
    uint64_t* w = out.data();
    for (const uint32_t* p = first; p != last; ++p)
        w[*p >> 6] |= uint64_t(1) << (*p & 63);
}

}  // namespace

namespace {

// A table entry: the upper half of the token's hash, then its id + 1 (0: an empty slot). A
// probe compares the halves first, so a slot of another token costs no look at the dictionary:
// over a million distinct tokens (merchant codes), each such look is a miss of the cache.
constexpr uint64_t entry_of(uint64_t hash, uint32_t id) { return (hash & 0xFFFFFFFF00000000ull) | (uint64_t(id) + 1); }
constexpr uint32_t id_of(uint64_t entry) { return uint32_t(entry) - 1; }
constexpr bool same_tag(uint64_t entry, uint64_t hash) { return ((entry ^ hash) >> 32) == 0; }

}  // namespace

std::string_view SearchIndex::token_at(uint32_t id) const
{
    const uint32_t start = _tok_start[id];
    const size_t end = id + 1 < _tok_start.size() ? _tok_start[id + 1] : _dict.size();
    return std::string_view(_dict).substr(start, end - start - 1);
}

uint32_t SearchIndex::intern(std::string_view token, uint64_t hash)
{
    const size_t mask = _table.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint64_t entry = _table[slot];
        if (entry == 0) {
            if (_dict.size() + token.size() + 1 > std::numeric_limits<uint32_t>::max())
                throw std::bad_alloc();
            const auto id = uint32_t(_tok_start.size());
            _tok_start.push_back(uint32_t(_dict.size()));
            _dict.append(token);
            _dict += TOKEN_END;
            _table[slot] = entry_of(hash, id);
            return id;
        }
        if (same_tag(entry, hash) && token_at(id_of(entry)) == token)
            return id_of(entry);
    }
}

void SearchIndex::grow_table(size_t tokens)
{
    // Room for the tokens to come at most half full; the tokens so far are placed again in id
    // order, which reads the dictionary front to back.
    size_t size = std::max<size_t>(1024, _table.size());
    while (tokens * 2 > size)
        size *= 2;
    if (size == _table.size())
        return;
    _table.assign(size, 0);
    const size_t mask = size - 1;
    for (uint32_t id = 0; id < _tok_start.size(); ++id) {
        const uint64_t hash = hash_bytes(token_at(id));
        size_t slot = hash & mask;
        while (_table[slot] != 0)
            slot = (slot + 1) & mask;
        _table[slot] = entry_of(hash, id);
    }
}

void SearchIndex::add(std::string_view utf8, size_t plain_bytes)
{
    if (_finished || _docs >= PINYIN_ONLY - 1)
        throw std::bad_alloc();
    plain_bytes = std::min(plain_bytes, utf8.size());
    // The record's tokens and their hashes first, their slots asked of the memory at once; then
    // each is looked up, its slot mostly there by then.
    struct Token {
        std::string_view text;
        uint64_t hash;
        bool pinyin;
    };
    thread_local std::vector<Token> tokens;
    thread_local std::vector<uint32_t> plain, pinyin;
    tokens.clear();
    plain.clear();
    pinyin.clear();
    for_each_token(utf8.substr(0, plain_bytes), [&](std::string_view t) { tokens.push_back({t, hash_bytes(t), false}); });
    for_each_token(utf8.substr(plain_bytes), [&](std::string_view t) { tokens.push_back({t, hash_bytes(t), true}); });
    if ((_tok_start.size() + tokens.size()) * 2 > _table.size())
        grow_table(_tok_start.size() + tokens.size());
    const size_t mask = _table.size() - 1;
    for (const Token& t : tokens)
        __builtin_prefetch(_table.data() + (t.hash & mask));
    for (const Token& t : tokens)
        (t.pinyin ? pinyin : plain).push_back(intern(t.text, t.hash));
    std::sort(plain.begin(), plain.end());
    plain.erase(std::unique(plain.begin(), plain.end()), plain.end());
    std::sort(pinyin.begin(), pinyin.end());
    pinyin.erase(std::unique(pinyin.begin(), pinyin.end()), pinyin.end());
    if (_fwd_start.empty())
        _fwd_start.push_back(0);
    _fwd.insert(_fwd.end(), plain.begin(), plain.end());
    // A token of both parts is listed with the plain part only: a soft term reads both lists.
    for (const uint32_t t : pinyin)
        if (!std::binary_search(plain.begin(), plain.end(), t))
            _fwd.push_back(t | PINYIN_ONLY);
    _fwd_start.push_back(uint32_t(_fwd.size()));
    ++_docs;
}

void SearchIndex::finish()
{
    if (_finished)
        return;
    const size_t tokens = _tok_start.size();
    const size_t words = (_docs + 63) / 64;
    _plain_start.assign(tokens + 1, 0);
    _pinyin_start.assign(tokens + 1, 0);
    for (const uint32_t e : _fwd)
        ++((e & PINYIN_ONLY) ? _pinyin_start : _plain_start)[(e & ~PINYIN_ONLY) + 1];
    // A token that more than one record in 32 holds (a unit, a common syllable) is kept as a bit
    // set over all records instead of a list: the set takes less room than the list then, and a
    // search ors it in word by word instead of setting its bits one at a time.
    constexpr uint32_t LISTED = UINT32_MAX;
    std::vector<uint32_t> plain_block(tokens, LISTED), pinyin_block(tokens, LISTED);
    size_t blocks = 0;
    const auto pick_dense = [&](std::vector<uint32_t>& start, std::vector<uint32_t>& block_of, DenseList& dense) {
        dense.clear();
        for (size_t t = 0; t < tokens; ++t) {
            if (size_t(start[t + 1]) > 2 * words) {   // 4 bytes a record against 8 bytes a word
                block_of[t] = uint32_t(blocks);
                dense.push_back({uint32_t(t), uint32_t(blocks)});
                ++blocks;
                start[t + 1] = 0;   // nothing of it in the lists
            }
        }
    };
    pick_dense(_plain_start, plain_block, _plain_dense);
    pick_dense(_pinyin_start, pinyin_block, _pinyin_dense);
    _dense_bits.assign(blocks * words, 0);
    for (size_t t = 0; t < tokens; ++t) {
        _plain_start[t + 1] += _plain_start[t];
        _pinyin_start[t + 1] += _pinyin_start[t];
    }
    _plain.resize(_plain_start[tokens]);
    _pinyin.resize(_pinyin_start[tokens]);
    {
        std::vector<uint32_t> plain_at(_plain_start.begin(), _plain_start.end() - 1);
        std::vector<uint32_t> pinyin_at(_pinyin_start.begin(), _pinyin_start.end() - 1);
        for (size_t d = 0; d < _docs; ++d) {
            const uint64_t bit = uint64_t(1) << (d & 63);
            for (uint32_t k = _fwd_start[d]; k < _fwd_start[d + 1]; ++k) {
                const uint32_t e = _fwd[k];
                const uint32_t t = e & ~PINYIN_ONLY;
                const uint32_t block = ((e & PINYIN_ONLY) ? pinyin_block : plain_block)[t];
                if (block != LISTED)
                    _dense_bits[size_t(block) * words + (d >> 6)] |= bit;
                else if (e & PINYIN_ONLY)
                    _pinyin[pinyin_at[t]++] = uint32_t(d);
                else
                    _plain[plain_at[t]++] = uint32_t(d);
            }
        }
    }
    // The building state is not needed again: give its memory back.
    std::vector<uint32_t>().swap(_fwd);
    std::vector<uint32_t>().swap(_fwd_start);
    std::vector<uint64_t>().swap(_table);
    std::vector<uint32_t>().swap(_tok_start);
    _dict.shrink_to_fit();
    _finished = true;
}

void SearchIndex::or_dense(const DenseList& dense, uint32_t token, Bits& out) const
{
    const auto it = std::lower_bound(dense.begin(), dense.end(), token,
                                     [](const std::pair<uint32_t, uint32_t>& d, uint32_t t) { return d.first < t; });
    if (it == dense.end() || it->first != token)
        return;
    const size_t words = (_docs + 63) / 64;
    const uint64_t* block = _dense_bits.data() + size_t(it->second) * words;
    uint64_t* w = out.data();
    for (size_t i = 0; i < words; ++i)
        w[i] |= block[i];
}

bool SearchIndex::answers(const QStringList& terms)
{
    for (const QString& t : terms)
        if (term_kind(t.toUtf8().toStdString()) == SEPARATOR)
            return false;
    return true;
}

void SearchIndex::collect(const std::string& term, bool whole, Bits& out) const
{
    const size_t rare = search_bytes::rarest_byte(term);
    const bool alone = search_bytes::is_whole_number_term(term);
    const char* base = _dict.data();
    const size_t n = _dict.size();
    size_t pos = 0;       // where the scan goes on
    size_t counted = 0;   // token ends counted up to here
    uint32_t token = 0;   // the token that holds position `counted`
    while (pos < n) {
        const char* hit = search_bytes::find(base + pos, n - pos, term, rare);
        if (!hit)
            break;
        const auto at = size_t(hit - base);
        if (alone) {
            // A short number counts only where it stands alone; a token's edge is no digit.
            const bool before = at > 0 && is_number_byte(base[at - 1]);
            const bool after = at + term.size() < n && is_number_byte(base[at + term.size()]);
            if (before || after) {
                pos = at + 1;
                continue;
            }
        }
        token += uint32_t(search_bytes::count(base + counted, base + at, TOKEN_END));
        const auto* end = static_cast<const char*>(std::memchr(base + at, TOKEN_END, n - at));
        const size_t next = end ? size_t(end - base) + 1 : n;
        set_bits(out, _plain.data() + _plain_start[token], _plain.data() + _plain_start[token + 1]);
        or_dense(_plain_dense, token, out);
        if (whole) {
            set_bits(out, _pinyin.data() + _pinyin_start[token], _pinyin.data() + _pinyin_start[token + 1]);
            or_dense(_pinyin_dense, token, out);
        }
        // Go on after this token: it holds the term already.
        counted = next;
        ++token;
        pos = next;
    }
}

SearchIndex::Bits SearchIndex::match(const QStringList& hard, const QStringList& soft) const
{
    Bits result, scratch;
    match(hard, soft, result, scratch);
    return result;
}

void SearchIndex::match(const QStringList& hard, const QStringList& soft, Bits& result, Bits& term_bits) const
{
    const size_t words = (_docs + 63) / 64;
    bool first = true;
    const auto apply = [&](const QString& t, bool whole) {
        Bits& into = first ? result : term_bits;
        into.assign(words, 0);
        collect(t.toUtf8().toStdString(), whole, into);
        if (!first)
            for (size_t i = 0; i < words; ++i)
                result[i] &= term_bits[i];
        first = false;
    };
    for (const QString& t : hard)
        apply(t, false);
    for (const QString& t : soft)
        apply(t, true);
    if (first) {
        // No term: every record.
        result.assign(words, ~uint64_t(0));
        if (_docs % 64)
            result.back() = (uint64_t(1) << (_docs % 64)) - 1;
    }
}

size_t SearchIndex::memory_bytes() const noexcept
{
    const auto bytes = [](const std::vector<uint32_t>& v) { return v.capacity() * sizeof(uint32_t); };
    return _dict.capacity() + bytes(_tok_start) + _table.capacity() * sizeof(uint64_t) + bytes(_fwd) + bytes(_fwd_start)
        + bytes(_plain_start) + bytes(_plain) + bytes(_pinyin_start) + bytes(_pinyin)
        + _dense_bits.capacity() * sizeof(uint64_t)
        + (_plain_dense.capacity() + _pinyin_dense.capacity()) * sizeof(std::pair<uint32_t, uint32_t>);
}
