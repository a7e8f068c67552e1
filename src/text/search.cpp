#include "text/search.h"

#include "text/pinyin.h"
#include "text/search_bytes.h"
#include "text/text_util.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

namespace {

// ---- UTF-8 helpers -------------------------------------------------------------------------

// Writes one code point as UTF-8 at `p`; returns the position after it.
inline char* put_utf8(char* p, char32_t c)
{
    if (c < 0x80) {
        *p++ = char(c);
    } else if (c < 0x800) {
        *p++ = char(0xC0 | (c >> 6));
        *p++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = char(0xE0 | (c >> 12));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    } else {
        *p++ = char(0xF0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3F));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    }
    return p;
}

void append_utf8(std::string& out, char32_t c)
{
    char buf[4];
    out.append(buf, size_t(put_utf8(buf, c) - buf));
}

// The ASCII counterpart of a full-width ASCII form or the ideographic space; any other code
// point unchanged.
inline char32_t fold_width(char32_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E)
        return c - 0xFEE0;
    return c == 0x3000 ? U' ' : c;
}

// Writes `s` as UTF-8, folded as search_fold does when `fold` is set; a lone surrogate is
// written as U+FFFD, as Qt's own conversion does. Lower-casing maps each code point on its own,
// exactly as QString::toLower does: the simple mapping, except U+0130 which becomes "i" and a
// combining dot. No code point takes more than three bytes per UTF-16 unit, folded or not.
// Returns the number of code points written.
template <bool fold>
qsizetype append_utf8_impl(std::string& out, QStringView s)
{
    qsizetype written = 0;
    const size_t old = out.size();
    out.resize(old + size_t(s.size()) * 3);
    char* p = out.data() + old;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        char32_t c = u;
        if (QChar::isSurrogate(u)) {
            if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode()))
                c = QChar::surrogateToUcs4(u, s[++i].unicode());
            else
                c = 0xFFFD;
        }
        if constexpr (fold) {
            if (c >= 0xFF01 && c <= 0xFF5E)
                c = fold_width(c);   // then lower-cased as ASCII below
            if (c < 0x80) {
                if (c >= 'A' && c <= 'Z')
                    c += 'a' - 'A';
            } else if (c == 0x3000) {
                c = ' ';
            } else if (c == 0x130) {
                *p++ = 'i';
                ++written;
                c = 0x307;
            } else if (c < 0x3000 || c >= 0xA000) {
                // CJK symbols, kana and ideographs have no case; others may even lower to
                // ASCII (the Kelvin sign becomes "k").
                c = QChar::toLower(c);
            }
        }
        p = put_utf8(p, c);
        ++written;
    }
    out.resize(size_t(p - out.data()));
    return written;
}

qsizetype append_utf8(std::string& out, QStringView s) { return append_utf8_impl<false>(out, s); }
qsizetype append_folded_utf8(std::string& out, QStringView s) { return append_utf8_impl<true>(out, s); }

bool is_continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// Byte offset of code point `cp` (the end when the text is shorter).
size_t utf8_offset(std::string_view s, qsizetype cp)
{
    if (cp <= 0)
        return 0;
    qsizetype seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!is_continuation(s[i])) {
            if (seen == cp)
                return i;
            ++seen;
        }
    }
    return s.size();
}

char32_t decode_at(std::string_view s, size_t i, size_t* len)
{
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    n = std::min(n, s.size() - i);
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    *len = n;
    return c;
}

// The part of `s` without white space at either end.
std::string_view trim_utf8(std::string_view s)
{
    size_t b = 0;
    while (b < s.size()) {
        size_t len = 0;
        if (!is_white_space(decode_at(s, b, &len)))
            break;
        b += len;
    }
    size_t e = s.size();
    while (e > b) {
        size_t start = e - 1;
        while (start > b && is_continuation(s[start]))
            --start;
        size_t len = 0;
        if (!is_white_space(decode_at(s, start, &len)))
            break;
        e = start;
    }
    return s.substr(b, e - b);
}

// ---- Term rules ----------------------------------------------------------------------------

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// CJK symbols and punctuation, and the full-width/half-width punctuation: separators only.
bool is_wide_punct(char32_t c)
{
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20)
        || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

bool is_text_run_char(char32_t c) { return c >= 0x80 && !is_wide_punct(c); }

// Digits and ".": a neighbour of these means a found number is part of a longer one.
bool is_number_char(char b) { return (b >= '0' && b <= '9') || b == '.'; }

// Digits, optionally followed by "." and digits, as the whole term.
bool is_number_term(QStringView t)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    while (i < n && is_ascii_digit(t[i].unicode()))
        ++i;
    if (i == 0)
        return false;
    if (i == n)
        return true;
    if (t[i] != u'.')
        return false;
    const qsizetype frac = ++i;
    while (i < n && is_ascii_digit(t[i].unicode()))
        ++i;
    return i > frac && i == n;
}

// Numbers of at most this many characters must stand alone to match.
constexpr qsizetype ALIGN_MAX_LEN = 2;

// How common a byte is in search texts (Chinese as UTF-8, pinyin, digits), roughly: the
// matcher scans for the needle's least common byte, so a Chinese term is not stopped at every
// character sharing its lead byte.
int byte_weight(unsigned char b)
{
    if (b >= 0x80 && b <= 0xBF)
        return 4;    // continuation bytes spread over 64 values
    if (b >= 0xE4 && b <= 0xE9)
        return 60;   // lead bytes of the common CJK characters
    if (b >= 0xC0)
        return 20;
    switch (b) {
    case ' ':
        return 100;
    case 'a': case 'e': case 'g': case 'h': case 'i': case 'n': case 'o': case 'u':
        return 40;
    case 'c': case 'd': case 'l': case 's': case 'x': case 'y': case 'z': case '0': case '1':
        return 20;
    default:
        return 10;
    }
}

size_t rarest_byte(const std::string& needle)
{
    size_t best = 0;
    for (size_t i = 1; i < needle.size(); ++i)
        if (byte_weight(static_cast<unsigned char>(needle[i])) < byte_weight(static_cast<unsigned char>(needle[best])))
            best = i;
    return best;
}

// First occurrence of `needle` in hay[0, hay_len), or nullptr. `rare` is the position inside
// the needle of the byte to scan for.
const char* find_bytes(const char* hay, size_t hay_len, const std::string& needle, size_t rare)
{
    const size_t n = needle.size();
    if (n == 0)
        return hay;
    if (n > hay_len)
        return nullptr;
    const char key = needle[rare];
    // The key byte of a match lies in [rare, hay_len - n + rare].
    const char* p = hay + rare;
    const char* last = hay + (hay_len - n) + rare;
    while (p <= last) {
        p = static_cast<const char*>(std::memchr(p, key, size_t(last - p) + 1));
        if (!p)
            return nullptr;
        const char* start = p - rare;
        if (std::memcmp(start, needle.data(), n) == 0)
            return start;
        ++p;
    }
    return nullptr;
}

bool contains_number_utf8(std::string_view hay, const std::string& number, size_t limit)
{
    const size_t n = number.size();
    size_t start = 0;
    while (start + n <= limit) {
        const char* p = find_bytes(hay.data() + start, limit - start, number, 0);
        if (!p)
            return false;
        const size_t pos = size_t(p - hay.data());
        const bool before = pos > 0 && is_number_char(hay[pos - 1]);
        const bool after = pos + n < hay.size() && is_number_char(hay[pos + n]);
        if (!before && !after)
            return true;
        start = pos + 1;
    }
    return false;
}

// ---- Pinyin forms --------------------------------------------------------------------------

// Appends the full form and the initials form of `text`; non-Han runs are folded when `fold`
// is set (syllables are lower-case ASCII already). A person's name reads its first character
// as a surname when only white space stands before it.
void append_forms(QStringView text, PinyinReading reading, bool fold, std::string& full, std::string& initials)
{
    thread_local std::vector<PinyinItem> items;
    thread_local std::u32string han;
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool at_start = reading == PinyinReading::PersonName;
    while (i < n) {
        // Han characters all lie in the basic plane, so a Han run is a run of single units.
        if (is_han(text[i].unicode())) {
            const qsizetype start = i;
            while (i < n && is_han(text[i].unicode()))
                ++i;
            han.resize(size_t(i - start));
            for (qsizetype k = start; k < i; ++k)
                han[size_t(k - start)] = text[k].unicode();
            items.clear();
            pinyin_convert(han, items, at_start ? PinyinReading::PersonName : PinyinReading::Text);
            at_start = false;
            for (const PinyinItem& it : items) {
                if (it.syllable.empty()) {
                    // No reading: the character stands for itself in both forms.
                    append_utf8(full, it.ch);
                    append_utf8(initials, it.ch);
                } else {
                    full.append(it.syllable);
                    initials += it.syllable.front();
                }
            }
            continue;
        }
        const qsizetype start = i;
        while (i < n && !is_han(text[i].unicode()))
            ++i;
        const QStringView run = text.mid(start, i - start);
        for (qsizetype k = 0; at_start && k < run.size(); ++k)
            at_start = is_white_space(run[k].unicode());
        const size_t at = full.size();
        if (fold)
            append_folded_utf8(full, run);
        else
            append_utf8(full, run);
        initials.append(full, at, std::string::npos);
    }
}

// pinyin_forms as UTF-8, appended to `out`.
void append_pinyin_forms(QStringView text, PinyinReading reading, bool fold, std::string& out)
{
    thread_local std::string full;
    thread_local std::string initials;
    full.clear();
    initials.clear();
    append_forms(text, reading, fold, full, initials);
    full += ' ';
    full += initials;
    out.append(trim_utf8(full));
}

}  // namespace

// ---- Terms ---------------------------------------------------------------------------------

QStringList split_terms(const QString& text)
{
    QStringList terms;
    std::u32string u = to_u32(text);
    for (char32_t& c : u)
        c = fold_width(c);
    const size_t n = u.size();
    size_t i = 0;
    while (i < n) {
        const char32_t c = u[i];
        const size_t start = i;
        if (is_ascii_digit(c)) {
            while (i < n && is_ascii_digit(u[i]))
                ++i;
            // A "." belongs to the number only when a digit follows it.
            if (i + 1 < n && u[i] == '.' && is_ascii_digit(u[i + 1])) {
                ++i;
                while (i < n && is_ascii_digit(u[i]))
                    ++i;
            }
        } else if (is_ascii_letter(c)) {
            while (i < n && is_ascii_letter(u[i]))
                ++i;
        } else if (is_text_run_char(c)) {
            while (i < n && is_text_run_char(u[i]))
                ++i;
        } else {
            ++i;   // a separator
            continue;
        }
        terms << from_u32(u.substr(start, i - start)).toLower();
    }
    return terms;
}

std::pair<QStringList, QStringList> split_hard_soft(const QStringList& terms)
{
    QStringList hard, soft;
    for (const QString& t : terms) {
        bool ascii = true;
        bool digits_only = true;
        qsizetype digits = 0;
        for (QChar c : t) {
            const char16_t u = c.unicode();
            ascii = ascii && u < 0x80;
            if (u == '.')
                continue;
            if (is_ascii_digit(u))
                ++digits;
            else
                digits_only = false;
        }
        const bool number = digits_only && digits > 0;
        (ascii && !number ? soft : hard) << t;
    }
    return {hard, soft};
}

bool needs_pinyin(const QStringList& terms) { return !split_hard_soft(terms).second.isEmpty(); }

// ---- Matching ------------------------------------------------------------------------------

TermMatcher::TermMatcher(const QStringList& terms)
{
    terms_.reserve(size_t(terms.size()));
    for (const QString& t : terms) {
        Term term;
        append_utf8(term.utf8, t);
        term.whole_number = t.size() <= ALIGN_MAX_LEN && is_number_term(t);
        term.rare = rarest_byte(term.utf8);
        terms_.push_back(std::move(term));
    }
}

bool TermMatcher::matches_utf8(std::string_view text, size_t end_bytes) const noexcept
{
    end_bytes = std::min(end_bytes, text.size());
    for (const Term& t : terms_) {
        const bool found = t.whole_number ? contains_number_utf8(text, t.utf8, end_bytes)
                                          : find_bytes(text.data(), end_bytes, t.utf8, t.rare) != nullptr;
        if (!found)
            return false;
    }
    return true;
}

bool TermMatcher::matches_text(const QString& text, std::string& buffer) const
{
    buffer.clear();
    append_utf8(buffer, text);
    return matches_utf8(buffer);
}

bool matches(const QString& haystack, const QStringList& terms, std::optional<qsizetype> end)
{
    std::string hay;
    append_utf8(hay, haystack);
    const size_t end_bytes = end ? utf8_offset(hay, *end) : hay.size();
    return TermMatcher(terms).matches_utf8(hay, end_bytes);
}

bool contains_number(const QString& haystack, const QString& number, qsizetype limit)
{
    std::string hay, num;
    append_utf8(hay, haystack);
    append_utf8(num, number);
    return contains_number_utf8(hay, num, utf8_offset(hay, limit));
}

// ---- Folding -------------------------------------------------------------------------------

QString search_fold(QString text)
{
    text = std::move(text).toLower();
    // Only full-width forms and the ideographic space change; most texts hold none and are
    // returned as they are.
    const auto wide = [](QChar c) { return c.unicode() == 0x3000 || (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E); };
    qsizetype i = std::find_if(text.cbegin(), text.cend(), wide) - text.cbegin();
    if (i == text.size())
        return text;
    QChar* d = text.data();
    for (; i < text.size(); ++i)
        if (wide(d[i]))
            d[i] = QChar(char16_t(QChar::toLower(fold_width(d[i].unicode()))));
    return text;
}

// ---- Pinyin forms --------------------------------------------------------------------------

bool is_han(char32_t c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF); }

QString pinyin_forms(const QString& text, PinyinReading reading)
{
    std::string out;
    append_pinyin_forms(text, reading, false, out);
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

// ---- Search texts --------------------------------------------------------------------------

QString SearchText::text() const
{
    const std::string_view s = utf8();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

void SearchText::release() const noexcept
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        this->~SearchText();
        ::operator delete(const_cast<SearchText*>(this));
    }
}

SearchTextRef SearchText::create(std::string_view utf8, qsizetype plain_len, size_t plain_bytes)
{
    if (utf8.size() > std::numeric_limits<uint32_t>::max() - sizeof(SearchText) || plain_bytes > utf8.size()
        || plain_len < 0 || size_t(plain_len) > plain_bytes)
        throw std::bad_alloc();
    void* mem = ::operator new(sizeof(SearchText) + utf8.size());
    auto* t = new (mem) SearchText();
    t->size_ = uint32_t(utf8.size());
    t->plain_bytes_ = uint32_t(plain_bytes);
    t->plain_len_ = uint32_t(plain_len);
    if (!utf8.empty())
        std::memcpy(reinterpret_cast<char*>(t + 1), utf8.data(), utf8.size());
    return SearchTextRef::adopt(t);
}

QString plain_text(const QStringList& field_texts)
{
    qsizetype total = field_texts.isEmpty() ? 0 : field_texts.size() - 1;
    for (const QString& f : field_texts)
        total += f.size();
    QString out;
    out.reserve(total);
    for (qsizetype i = 0; i < field_texts.size(); ++i) {
        if (i > 0)
            out += u' ';
        out += field_texts[i];
    }
    return search_fold(std::move(out));
}

namespace {

// Finishes a search text whose plain text (`plain_len` code points) is already in `buf`.
SearchTextRef finish_search_text(std::string& buf, qsizetype plain_len, const QList<PinyinValue>& pinyin_values)
{
    const size_t plain_bytes = buf.size();
    for (const PinyinValue& v : pinyin_values) {
        if (v.text.isEmpty())
            continue;
        buf += ' ';
        append_pinyin_forms(v.text, v.reading, true, buf);
    }
    return SearchText::create(buf, plain_len, plain_bytes);
}

}  // namespace

SearchTextRef make_search_text(const QString& plain, const QList<PinyinValue>& pinyin_values)
{
    thread_local std::string buf;
    buf.clear();
    const qsizetype plain_len = append_utf8(buf, plain);
    return finish_search_text(buf, plain_len, pinyin_values);
}

SearchTextRef build_search_text(const QStringList& field_texts, const QList<PinyinValue>& pinyin_values)
{
    thread_local std::string buf;
    buf.clear();
    qsizetype plain_len = 0;
    for (qsizetype i = 0; i < field_texts.size(); ++i) {
        if (i > 0) {
            buf += ' ';
            ++plain_len;
        }
        plain_len += append_folded_utf8(buf, field_texts[i]);
    }
    return finish_search_text(buf, plain_len, pinyin_values);
}

uintptr_t SearchCache::lock() const noexcept
{
    uintptr_t v = slot_.load(std::memory_order_relaxed);
    for (int spins = 0;; ++spins) {
        if (v & LOCKED) {
            // Held for a few instructions; give the holder the processor if it was preempted.
            if (spins >= 64)
                std::this_thread::yield();
            v = slot_.load(std::memory_order_relaxed);
            continue;
        }
        if (slot_.compare_exchange_weak(v, v | LOCKED, std::memory_order_acquire, std::memory_order_relaxed))
            return v;
    }
}

const SearchText* SearchCache::take() noexcept
{
    const uintptr_t v = lock();
    unlock(0);
    return reinterpret_cast<const SearchText*>(v);
}

void SearchCache::release() const noexcept
{
    if (slot_.load(std::memory_order_acquire) == 0)
        return;
    const uintptr_t v = lock();
    unlock(0);
    SearchTextRef::adopt(reinterpret_cast<const SearchText*>(v));
}

SearchTextRef SearchCache::get() const noexcept
{
    if (slot_.load(std::memory_order_acquire) == 0)
        return {};
    const uintptr_t v = lock();
    const auto* t = reinterpret_cast<const SearchText*>(v);
    if (t)
        t->add_ref();
    unlock(v);
    return SearchTextRef::adopt(t);
}

SearchTextRef SearchCache::publish(SearchTextRef built) const
{
    const uintptr_t v = lock();
    if (v != 0) {
        // Another thread was first; both built the same text, so keep theirs.
        const auto* t = reinterpret_cast<const SearchText*>(v);
        t->add_ref();
        unlock(v);
        return SearchTextRef::adopt(t);
    }
    const SearchText* t = built.get();
    if (t)
        t->add_ref();   // the slot's own reference
    unlock(reinterpret_cast<uintptr_t>(t));
    return built;
}

SearchCache& SearchCache::operator=(const SearchCache& other) noexcept
{
    if (this != &other)
        SearchTextRef::adopt(take());
    return *this;
}

SearchCache::SearchCache(SearchCache&& other) noexcept : slot_(reinterpret_cast<uintptr_t>(other.take())) {}

SearchCache& SearchCache::operator=(SearchCache&& other) noexcept
{
    if (this != &other) {
        const SearchText* incoming = other.take();
        const uintptr_t old = lock();
        unlock(reinterpret_cast<uintptr_t>(incoming));
        SearchTextRef::adopt(reinterpret_cast<const SearchText*>(old));
    }
    return *this;
}

SearchCache::~SearchCache()
{
    SearchTextRef::adopt(reinterpret_cast<const SearchText*>(slot_.load(std::memory_order_acquire) & ~LOCKED));
}

// ---- Byte-level steps --------------------------------------------------------------------

namespace search_bytes {

size_t rarest_byte(const std::string& needle) { return ::rarest_byte(needle); }

const char* find(const char* hay, size_t hay_len, const std::string& needle, size_t rare)
{
    return find_bytes(hay, hay_len, needle, rare);
}

bool contains_number(std::string_view hay, const std::string& number, size_t limit)
{
    return contains_number_utf8(hay, number, limit);
}

size_t count(const char* from, const char* to, char byte)
{
    size_t n = 0;
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    constexpr uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fULL;
    const uint64_t spread = ONES * uint8_t(byte);
    while (to - from >= 8) {
        uint64_t word;
        std::memcpy(&word, from, 8);
        // A byte of `x` is zero exactly where its high bit ends up clear here.
        const uint64_t x = word ^ spread;
        n += size_t(std::popcount(~(((x & LOW7) + LOW7) | x | LOW7)));
        from += 8;
    }
    for (; from < to; ++from)
        n += *from == byte;
    return n;
}

bool is_whole_number_term(std::string_view term)
{
    return qsizetype(term.size()) <= ALIGN_MAX_LEN && is_number_term(QString::fromLatin1(term.data(), qsizetype(term.size())));
}

}  // namespace search_bytes
