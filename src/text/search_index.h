#pragma once
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An index over the search texts of a list of records that answers a query with exactly the
// records the search rules (text/search.h) match, without reading every text.
//
// Why it can be exact: a term is a run of ASCII letters, a number (digits and "."), or a run of
// non-ASCII characters, so wherever it occurs in a text it lies inside one maximal run of bytes
// of its own kind. The index cuts every text into such runs ("tokens"), keeps each distinct
// token once in a dictionary, and lists for each token the records holding it. A term is
// matched against the dictionary with the same byte rules as against a whole text (a number of
// one or two digits must stand alone; the run's edges count as non-digits, as the blank or
// letter beside it does in the text), and the records of the tokens that hold it are the
// records whose text holds it. Hard terms count only tokens of the plain part.
//
// Records are numbered from 0 in the order they were added. Building and querying are not
// safe from several threads at once; a finished index is only read.
class SearchIndex {
public:
    // The records that hold every term, as a bit set: bit i of word i / 64 for record i.
    using Bits = std::vector<uint64_t>;

    // Adds the next record's search text (UTF-8) whose first `plain_bytes` bytes are its plain
    // text. Only before finish(). Throws std::bad_alloc when memory runs out.
    void add(std::string_view utf8, size_t plain_bytes);
    // Builds the record lists and drops what only the building needed.
    void finish();
    bool finished() const noexcept { return _finished; }
    // Records added.
    size_t size() const noexcept { return _docs; }

    // Whether every term has a kind the index can answer (all letters, all digits and ".", or
    // all non-ASCII bytes); terms from split_terms always have, except in rare case foldings.
    static bool answers(const QStringList& terms);
    // The records whose plain part holds every hard term and whose whole text holds every soft
    // term. Only on a finished index, and only for terms it answers.
    Bits match(const QStringList& hard, const QStringList& soft) const;
    // The same into `out`, with `scratch` for the terms after the first: both keep their
    // capacity, so a caller that hands the same two back on every search allocates nothing
    // once they have grown to the index's size.
    void match(const QStringList& hard, const QStringList& soft, Bits& out, Bits& scratch) const;

    // Heap bytes held (dictionary, record lists and building state).
    size_t memory_bytes() const noexcept;

private:
    // The id of `token` (whose hash_bytes is `hash`), added when new; the table has room.
    uint32_t intern(std::string_view token, uint64_t hash);
    // Makes room in the table for `tokens` tokens in all.
    void grow_table(size_t tokens);
    std::string_view token_at(uint32_t id) const;
    // Ors the records of every token holding `term` into `out`; pinyin-part records too when
    // `whole` (a soft term).
    void collect(const std::string& term, bool whole, Bits& out) const;
    // Tokens kept as bit sets: (token, block of _dense_bits), by token.
    using DenseList = std::vector<std::pair<uint32_t, uint32_t>>;
    // Ors the bit set of `token` into `out` (of the index's size) when it has one in `dense`.
    void or_dense(const DenseList& dense, uint32_t token, Bits& out) const;

    // Dictionary: each distinct token followed by '\n' (a byte no term holds), in id order.
    std::string _dict;
    std::vector<uint32_t> _tok_start;   // while building: where each token starts in _dict
    // While building: open addressing, the upper half of the token's hash and its id + 1.
    std::vector<uint64_t> _table;
    // While building: per record, its distinct token ids (top bit: only in the pinyin part).
    std::vector<uint32_t> _fwd;
    std::vector<uint32_t> _fwd_start;
    // Finished: for token t the records holding it in the plain part are
    // _plain[_plain_start[t] .. _plain_start[t + 1]), ascending; likewise _pinyin for the
    // records that hold it only in the pinyin part.
    std::vector<uint32_t> _plain_start, _plain;
    std::vector<uint32_t> _pinyin_start, _pinyin;
    // Tokens that many records hold are not listed there but kept as bit sets over all records,
    // one block of (records + 63) / 64 words each.
    DenseList _plain_dense, _pinyin_dense;
    std::vector<uint64_t> _dense_bits;
    size_t _docs = 0;
    bool _finished = false;
};
