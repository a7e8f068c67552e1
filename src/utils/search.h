#pragma once
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Search rules shared by every searchable list of records.
//
// A query is cut into terms (split_terms); a record matches when every term occurs somewhere
// in its search text. Numbers of one or two digits must stand alone ("5" never finds "15").
// The search text of a record is its lower-case plain text (the values of its search fields
// joined by blanks) followed by the pinyin forms of its pinyin fields, so a Chinese name is
// found by its characters, its full pinyin and its initials.
//
// Terms that can only occur in the plain text (numbers, anything with a non-ASCII character)
// are "hard"; runs of ASCII letters are "soft" and need the pinyin forms. The two-stage search
// matches the hard terms over the plain texts first (cheap, no pinyin) and builds search texts
// only for the candidates left.
//
// Positions and lengths count code points. Search texts are kept as UTF-8, about a third
// smaller than UTF-16 since the pinyin part is ASCII; a UTF-8 term found in UTF-8 text always
// lies on code point boundaries, so byte search gives the code point answer.
//
// Everything here is free of state and may run on any thread at the same time.

// ---- Terms -------------------------------------------------------------------------------

// The terms of a query, lower-cased, in query order: numbers ("304", "0.3"), runs of ASCII
// letters, and runs of other characters that are neither ASCII nor CJK/full-width
// punctuation. Every other character only separates terms.
QStringList split_terms(const QString& text);
// (hard, soft): a term is soft when it is all ASCII and not a number once its dots are
// removed; every other term is hard. Both lists keep the order of `terms`.
std::pair<QStringList, QStringList> split_hard_soft(const QStringList& terms);
// True when the query has a soft term (one that may need pinyin to match).
bool needs_pinyin(const QStringList& terms);

// ---- Matching texts ----------------------------------------------------------------------

// True when every term occurs within the first `end` code points of the lower-case
// `haystack` (the whole haystack when absent). A number term of at most two characters only
// counts where it stands alone: no digit or "." right before it or right after it (the
// character after is taken from the whole haystack, even beyond `end`).
bool matches(const QString& haystack, const QStringList& terms, std::optional<qsizetype> end = std::nullopt);
// True when `number` occurs as a whole number ending within the first `limit` code points.
bool contains_number(const QString& haystack, const QString& number, qsizetype limit);

// Query terms prepared once for matching many texts.
class TermMatcher {
public:
    explicit TermMatcher(const QStringList& terms);
    bool empty() const noexcept { return terms_.empty(); }
    // `text` is UTF-8; terms must lie within its first `end_bytes` bytes.
    bool matches_utf8(std::string_view text, size_t end_bytes) const noexcept;
    bool matches_utf8(std::string_view text) const noexcept { return matches_utf8(text, text.size()); }
    // Converts the text to UTF-8 in a buffer of the caller's.
    bool matches_text(const QString& text, std::string& buffer) const;

private:
    struct Term {
        std::string utf8;
        bool whole_number = false;   // a number of at most two characters: must stand alone
        size_t rare = 0;             // position of the byte the scan looks for
    };
    std::vector<Term> terms_;
};

// ---- Pinyin forms ------------------------------------------------------------------------

// True for a character of CJK Extension A (U+3400-U+4DBF) or the basic CJK block
// (U+4E00-U+9FFF); only these are converted to pinyin.
bool is_han(char32_t c);
// The full pinyin of `text`, one blank, then its initials: runs of Han characters become
// their syllables (and the syllables' first letters); every other run is copied unchanged
// into both forms. White space at both ends of the result is removed.
// "客户00001号公司" -> "kehu00001haogongsi kh00001hgs".
QString pinyin_forms(const QString& text);

// ---- Search texts and their per-record cache ---------------------------------------------

// The immutable search text of one record: UTF-8 bytes with the length of the plain-text
// prefix. One allocation holds the header and the bytes.
class SearchText {
public:
    std::string_view utf8() const noexcept { return {bytes(), size_t(size_)}; }
    // Length of the plain-text prefix in code points, and in bytes.
    qsizetype plain_len() const noexcept { return plain_len_; }
    size_t plain_bytes() const noexcept { return size_t(plain_bytes_); }
    std::string_view plain_utf8() const noexcept { return {bytes(), size_t(plain_bytes_)}; }
    QString text() const;
    // Heap bytes this text occupies (header and text).
    size_t allocated_bytes() const noexcept { return sizeof(SearchText) + size_t(size_); }

    struct Deleter {
        void operator()(const SearchText* t) const noexcept;
    };
    using Ptr = std::unique_ptr<const SearchText, Deleter>;
    // Throws std::bad_alloc when memory runs out.
    static Ptr create(std::string_view utf8, qsizetype plain_len, size_t plain_bytes);

private:
    SearchText() = default;
    const char* bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    uint32_t size_ = 0;
    uint32_t plain_bytes_ = 0;
    int64_t plain_len_ = 0;
};

// The plain text of a record: the text forms of its search fields (an empty text for an
// empty field, which keeps its place) joined by single blanks and lower-cased.
QString plain_text(const QStringList& field_texts);

// The search text of a record: `plain` (the record's lower-case plain text), and, when
// `pinyin_values` (the text forms of its non-empty pinyin fields, in field order) is not
// empty, one blank and the pinyin forms of each value joined by single blanks, lower-cased.
// The plain text is not lower-cased again, so plain_len() is exactly its length.
SearchText::Ptr make_search_text(const QString& plain, const QStringList& pinyin_values);
// The same text as make_search_text(plain_text(field_texts), pinyin_values), written in one
// pass without the intermediate plain text.
SearchText::Ptr build_search_text(const QStringList& field_texts, const QStringList& pinyin_values);

// The cache slot a record carries for its search text. It is filled once and never cleared:
// a record whose search fields change must be a new record object. Filling is safe from
// several threads: the first published text wins and the others are dropped, so a reader
// sees either no text or a complete text with its plain length, never a part.
class SearchCache {
public:
    SearchCache() noexcept = default;
    // A copy is a new record object: it starts without a text.
    SearchCache(const SearchCache&) noexcept {}
    // Overwriting a record's fields makes its old text wrong: drop it.
    SearchCache& operator=(const SearchCache& other) noexcept;
    SearchCache(SearchCache&& other) noexcept;
    SearchCache& operator=(SearchCache&& other) noexcept;
    ~SearchCache();

    // A cache never makes two records differ: records compare by their fields.
    friend bool operator==(const SearchCache&, const SearchCache&) noexcept { return true; }

    // The cached text, or nullptr when none has been built yet.
    const SearchText* get() const noexcept { return slot_.load(std::memory_order_acquire); }
    // Publishes `built` unless another text was published first; returns the text in force.
    const SearchText& publish(SearchText::Ptr built) const;
    // The cached text, built with `build()` (returning SearchText::Ptr) when there is none.
    template <class Build>
    const SearchText& get_or_build(Build&& build) const
    {
        if (const SearchText* t = get())
            return *t;
        return publish(build());
    }

private:
    mutable std::atomic<const SearchText*> slot_{nullptr};
};

// ---- Searching lists of records ----------------------------------------------------------
//
// The lists hold records by reference: `Items` is an indexable sequence (QList, std::vector)
// of pointer-like values
// (std::shared_ptr<R>, R*, ...); results hold the same references in the same order. The
// getters receive the record itself:
//   plain_text_of(const R&) -> QString            lower-case plain text, cheap, caches nothing
//   search_text_of(const R&) -> const SearchText&  cached search text (builds it on first use)
// A record's cache is reached through search_cache_of(record): by default the member
// `search_cache`; a record type that keeps it elsewhere provides its own overload.

template <class Record>
const SearchCache& search_cache_of(const Record& record)
{
    return record.search_cache;
}

// How often soft_filter asks whether to stop.
constexpr int SOFT_FILTER_ABORT_EVERY = 512;

// Walking a long list is bound by memory latency, not by matching: while record i is matched,
// start loading the cache slot of record i + 16 and the search text of record i + 8. `Items`
// must allow indexing.
template <class Items>
inline void prefetch_search_texts(const Items& items, qsizetype i, qsizetype n)
{
#if defined(__GNUC__) || defined(__clang__)
    if (i + 16 < n)
        __builtin_prefetch(&search_cache_of(*items[i + 16]));
    if (i + 8 < n) {
        if (const SearchText* t = search_cache_of(*items[i + 8]).get()) {
            __builtin_prefetch(t);
            __builtin_prefetch(reinterpret_cast<const char*>(t) + 64);
        }
    }
#else
    (void)items;
    (void)i;
    (void)n;
#endif
}

// Stage one: the records whose plain text holds every hard term. A record with a cached
// search text is matched within its plain prefix; any other through plain_text_of, without
// building or storing anything.
template <class Items, class PlainTextOf>
Items hard_candidates(const Items& items, const QStringList& hard, PlainTextOf&& plain_text_of)
{
    if (hard.isEmpty())
        return items;
    const TermMatcher matcher(hard);
    Items out;
    std::string buffer;
    const qsizetype n = qsizetype(std::size(items));
    for (qsizetype i = 0; i < n; ++i) {
        prefetch_search_texts(items, i, n);
        const auto& item = items[i];
        const auto& record = *item;
        bool ok;
        if (const SearchText* t = search_cache_of(record).get())
            ok = matcher.matches_utf8(t->utf8(), t->plain_bytes());
        else
            ok = matcher.matches_text(plain_text_of(record), buffer);
        if (ok)
            out.push_back(item);
    }
    return out;
}

// A result kept by a page should not hold room for the whole list when it found a few.
template <class Items>
void release_spare_capacity(Items& items)
{
    if (qsizetype(items.size()) * 2 >= qsizetype(items.capacity()))
        return;
    if constexpr (requires { items.squeeze(); })
        items.squeeze();
    else
        items.shrink_to_fit();
}

// The records whose whole search text passes `matcher`, or no result when `should_abort`
// (asked before records 0, 512, 1024, ...; nullptr for never) answers true.
template <class Items, class SearchTextOf, class ShouldAbort>
std::optional<Items> filter_by_search_text(const Items& items, const TermMatcher& matcher,
                                           SearchTextOf&& search_text_of, ShouldAbort&& should_abort)
{
    Items out;
    const qsizetype n = qsizetype(std::size(items));
    out.reserve(n);   // a letter or two typed may keep most records: grow once
    for (qsizetype i = 0; i < n; ++i) {
        if constexpr (!std::is_same_v<std::decay_t<ShouldAbort>, std::nullptr_t>) {
            if (i % SOFT_FILTER_ABORT_EVERY == 0 && should_abort())
                return std::nullopt;
        }
        prefetch_search_texts(items, i, n);
        const auto& item = items[i];
        const SearchText& t = search_text_of(*item);
        if (matcher.matches_utf8(t.utf8()))
            out.push_back(item);
    }
    release_spare_capacity(out);
    return out;
}

// Stage two: the candidates whose whole search text holds every soft term. `should_abort`
// (callable without arguments, or nullptr) is asked before candidates 0, 512, 1024, ...; a
// true answer abandons the filter and gives no result.
template <class Items, class SearchTextOf, class ShouldAbort = std::nullptr_t>
std::optional<Items> soft_filter(const Items& candidates, const QStringList& soft, SearchTextOf&& search_text_of,
                                 ShouldAbort&& should_abort = nullptr)
{
    if (soft.isEmpty())
        return candidates;
    return filter_by_search_text(candidates, TermMatcher(soft), search_text_of, should_abort);
}

// Both stages: hard terms over the plain texts, then soft terms over the candidates' search
// texts.
template <class Items, class SearchTextOf, class PlainTextOf>
Items search_objects(const Items& items, const QStringList& terms, SearchTextOf&& search_text_of,
                     PlainTextOf&& plain_text_of)
{
    const auto [hard, soft] = split_hard_soft(terms);
    const Items candidates = hard_candidates(items, hard, plain_text_of);
    return soft_filter(candidates, soft, search_text_of).value_or(Items());
}

// Without a plain-text getter every record's search text is built and matched whole.
template <class Items, class SearchTextOf>
Items search_objects(const Items& items, const QStringList& terms, SearchTextOf&& search_text_of)
{
    return *filter_by_search_text(items, TermMatcher(terms), search_text_of, nullptr);
}
