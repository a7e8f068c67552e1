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

#include "text/pinyin.h"

// Search rules shared by every searchable list of records.
//
// A query is cut into terms (split_terms); a record matches when every term occurs somewhere
// in its search text. Numbers of one or two digits must stand alone ("5" never finds "15").
// The search text of a record is its plain text (the values of its search fields joined by
// blanks) followed by the pinyin forms of its pinyin fields, so a Chinese name is found by its
// characters, its full pinyin and its initials. Queries and search texts are both folded the
// same way: lower-cased, and the full-width ASCII forms (ＡＢＣ, １２３, as pasted from
// spreadsheets) and the ideographic space read as their ASCII counterparts, so "abc" finds
// "ＡＢＣ" and "１２３" finds "123".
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

// The terms of a query, folded (lower-case, full-width ASCII forms as ASCII), in query order:
// numbers ("304", "0.3"), runs of ASCII letters, and runs of other characters that are neither
// ASCII nor CJK/full-width punctuation. Every other character only separates terms.
QStringList split_terms(const QString& text);
// (hard, soft): a term is soft when it is all ASCII and not a number once its dots are
// removed; every other term is hard. Both lists keep the order of `terms`.
std::pair<QStringList, QStringList> split_hard_soft(const QStringList& terms);
// True when the query has a soft term (one that may need pinyin to match).
bool needs_pinyin(const QStringList& terms);

// ---- Matching texts ----------------------------------------------------------------------

// True when every term occurs within the first `end` code points of the folded `haystack`
// (as search texts are: see search_fold; the whole haystack when `end` is absent). A number term of at most two characters only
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

// The text as searches compare it: lower-cased (QString::toLower), then the full-width ASCII
// forms U+FF01-U+FF5E and the ideographic space U+3000 replaced by their ASCII counterparts.
// Every code point stays one code point, so positions do not move.
QString search_fold(QString text);

// ---- Pinyin forms ------------------------------------------------------------------------

// True for a character of CJK Extension A (U+3400-U+4DBF) or the basic CJK block
// (U+4E00-U+9FFF); only these are converted to pinyin.
bool is_han(char32_t c);
// The full pinyin of `text`, one blank, then its initials: runs of Han characters become
// their syllables (and the syllables' first letters); every other run is copied unchanged
// into both forms. White space at both ends of the result is removed. A person's name reads
// its first character as a surname ("曾伟" -> "zengwei zw").
// "客户00001号公司" -> "kehu00001haogongsi kh00001hgs".
QString pinyin_forms(const QString& text, PinyinReading reading = PinyinReading::Text);

// A field value whose pinyin forms go into a search text, and how it is read.
struct PinyinValue {
    QString text;
    PinyinReading reading = PinyinReading::Text;
};

// ---- Search texts and their per-record cache ---------------------------------------------

class SearchTextRef;

// The immutable search text of one record: UTF-8 bytes with the length of the plain-text
// prefix. One allocation holds the header and the bytes. A text is shared: the record's cache
// and every reader hold a reference (SearchTextRef), and the text is freed with the last one,
// so a record reassigned on one thread never frees the text another thread is reading.
class SearchText {
public:
    std::string_view utf8() const noexcept { return {bytes(), size_t(size_)}; }
    // Length of the plain-text prefix in code points, and in bytes.
    qsizetype plain_len() const noexcept { return qsizetype(plain_len_); }
    size_t plain_bytes() const noexcept { return size_t(plain_bytes_); }
    std::string_view plain_utf8() const noexcept { return {bytes(), size_t(plain_bytes_)}; }
    QString text() const;
    // Heap bytes this text occupies (header and text).
    size_t allocated_bytes() const noexcept { return sizeof(SearchText) + size_t(size_); }

    // Throws std::bad_alloc when memory runs out (also for a text beyond 4 GB).
    static SearchTextRef create(std::string_view utf8, qsizetype plain_len, size_t plain_bytes);

private:
    friend class SearchTextRef;
    friend class SearchCache;
    SearchText() = default;
    const char* bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    void add_ref() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept;

    uint32_t size_ = 0;
    uint32_t plain_bytes_ = 0;
    uint32_t plain_len_ = 0;
    mutable std::atomic<uint32_t> refs_{1};
};

// A shared reference to a search text (null when there is none). Copying shares the text.
class SearchTextRef {
public:
    SearchTextRef() noexcept = default;
    SearchTextRef(const SearchTextRef& o) noexcept : t_(o.t_)
    {
        if (t_)
            t_->add_ref();
    }
    SearchTextRef(SearchTextRef&& o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
    SearchTextRef& operator=(SearchTextRef o) noexcept
    {
        std::swap(t_, o.t_);
        return *this;
    }
    ~SearchTextRef()
    {
        if (t_)
            t_->release();
    }

    const SearchText* get() const noexcept { return t_; }
    const SearchText& operator*() const noexcept { return *t_; }
    const SearchText* operator->() const noexcept { return t_; }
    explicit operator bool() const noexcept { return t_ != nullptr; }

private:
    friend class SearchText;
    friend class SearchCache;
    // Takes over one reference the caller holds.
    static SearchTextRef adopt(const SearchText* t) noexcept
    {
        SearchTextRef r;
        r.t_ = t;
        return r;
    }
    const SearchText* t_ = nullptr;
};

// The plain text of a record: the text forms of its search fields (an empty text for an
// empty field, which keeps its place) joined by single blanks, folded by search_fold.
QString plain_text(const QStringList& field_texts);

// The search text of a record: `plain` (the record's plain text, already folded), and, when
// `pinyin_values` (the text forms of its non-empty pinyin fields, in field order) is not
// empty, one blank and the pinyin forms of each value joined by single blanks, folded. The
// plain text is not folded again, so plain_len() is exactly its length.
SearchTextRef make_search_text(const QString& plain, const QList<PinyinValue>& pinyin_values);
// The same text as make_search_text(plain_text(field_texts), pinyin_values), written in one
// pass without the intermediate plain text.
SearchTextRef build_search_text(const QStringList& field_texts, const QList<PinyinValue>& pinyin_values);

// The cache slot a record carries for its search text. It is filled once and never refreshed:
// a record whose search fields change must be a new record object. The slot holds a shared
// reference; readers take a reference of their own (get), so a text stays alive while anyone
// holds it, even when the record is reassigned or destroyed meanwhile. Filling is safe from
// several threads: the first published text wins and the others are dropped, so a reader sees
// either no text or a complete text with its plain length, never a part.
class SearchCache {
public:
    SearchCache() noexcept = default;
    // A copy is a new record object, whose fields may still change: it starts without a text.
    SearchCache(const SearchCache&) noexcept {}
    // Overwriting a record's fields makes its old text wrong: the record lets go of it (readers
    // still holding it keep it alive) and starts without a text.
    SearchCache& operator=(const SearchCache& other) noexcept;
    // Moving hands the text over with the unchanged fields.
    SearchCache(SearchCache&& other) noexcept;
    SearchCache& operator=(SearchCache&& other) noexcept;
    ~SearchCache();

    // A cache never makes two records differ: records compare by their fields.
    friend bool operator==(const SearchCache&, const SearchCache&) noexcept { return true; }

    // The cached text, or a null reference when none has been built yet.
    SearchTextRef get() const noexcept;
    // Whether a text is cached (cheap; takes no reference).
    bool has_text() const noexcept { return (slot_.load(std::memory_order_acquire) & ~LOCKED) != 0; }
    // Where the cached text lies, only as a hint for prefetching (may be stale or null; never
    // dereference it).
    const void* address_hint() const noexcept
    {
        return reinterpret_cast<const void*>(slot_.load(std::memory_order_relaxed) & ~LOCKED);
    }
    // Lets go of the cached text (readers holding it keep it alive): for a text that now lives
    // elsewhere, such as a list's search index. The next get_or_build builds it again.
    void release() const noexcept;
    // Publishes `built` unless another text was published first; returns the text in force.
    SearchTextRef publish(SearchTextRef built) const;
    // The cached text, built with `build()` (returning a SearchTextRef) when there is none.
    template <class Build>
    SearchTextRef get_or_build(Build&& build) const
    {
        if (SearchTextRef t = get())
            return t;
        return publish(build());
    }

private:
    // The slot holds the text's address; its lowest bit marks the slot taken while a reader
    // adds its reference or a writer swaps the text (a few instructions either way).
    static constexpr uintptr_t LOCKED = 1;
    uintptr_t lock() const noexcept;
    void unlock(uintptr_t value) const noexcept { slot_.store(value, std::memory_order_release); }
    // Empties the slot and hands its reference to the caller.
    const SearchText* take() noexcept;

    mutable std::atomic<uintptr_t> slot_{0};
};

// ---- Searching lists of records ----------------------------------------------------------
//
// The lists hold records by reference: `Items` is an indexable sequence (QList, std::vector)
// of pointer-like values (std::shared_ptr<R>, R*, ...); results hold the same references in the
// same order. The
// getters receive the record itself:
//   plain_text_of(const R&) -> QString            folded plain text, cheap, caches nothing
//   search_text_of(const R&) -> SearchTextRef      cached search text (builds it on first use)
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
        if (const void* t = search_cache_of(*items[i + 8]).address_hint()) {
            __builtin_prefetch(t);
            __builtin_prefetch(static_cast<const char*>(t) + 64);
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
        if (const SearchTextRef t = search_cache_of(record).get())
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
        const SearchTextRef t = search_text_of(*item);
        if (matcher.matches_utf8(t->utf8()))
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
