/*
 * Turns text into pinyin by cutting it into dictionary phrases and single characters at the lowest
 * total cost, so a character with several readings gets the one its phrase calls for.
 * pinyin_convert records the cheapest step to each position in a forward pass, then walks those
 * steps back to fill in the syllables. find_phrase looks up the candidates in the generated
 * tables, and to_pinyin turns the result into Qt strings. The output has one entry per code point,
 * with or without a reading.
 */
#include "utils/pinyin.h"

#include "utils/pinyin_table.h"
#include "utils/text_util.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// The view points into a static table, so it stays valid, but no zero ends it. Callers rule out
// PINYIN_NO_SYLLABLE first, as it is not an index.
std::string_view syllable_text(uint16_t id)
{
    const uint16_t b = PINYIN_SYLLABLE_OFFSET[id];
    const uint16_t e = PINYIN_SYLLABLE_OFFSET[id + 1];
    return {PINYIN_SYLLABLE_TEXT + b, size_t(e - b)};
}

// The phrase of `length` characters starting with the character of table index `first` whose
// remaining characters are `rest`, or -1.
int find_phrase(int first, const char32_t* rest, int length)
{
    const uint32_t lo = PINYIN_PHRASE_FIRST[first];
    const uint32_t hi = PINYIN_PHRASE_FIRST[first + 1];
    if (lo == hi)
        return -1;
    // < 0: entry sorts before the key, 0: equal, > 0: after.
    auto compare = [&](const PinyinPhraseEntry& e) {
        // Length first, then characters: the order the table is sorted by, without which the
        // binary search would miss entries.
        if (e.length != length)
            return e.length < length ? -1 : 1;
        const uint16_t* d = PINYIN_PHRASE_DATA + e.data;
        for (int k = 0; k < length - 1; ++k) {
            const char32_t a = d[k];
            if (a != rest[k])
                return a < rest[k] ? -1 : 1;
        }
        return 0;
    };
    const PinyinPhraseEntry* begin = PINYIN_PHRASES + lo;
    const PinyinPhraseEntry* end = PINYIN_PHRASES + hi;
    const PinyinPhraseEntry* it =
        std::lower_bound(begin, end, 0, [&](const PinyinPhraseEntry& e, int) { return compare(e) < 0; });
    // lower_bound may stop at a different, later phrase, so equality is checked again. The result
    // indexes the whole phrase table, not the group.
    if (it != end && compare(*it) == 0)
        return int(it - PINYIN_PHRASES);
    return -1;
}

struct Step {
    uint64_t cost = std::numeric_limits<uint64_t>::max();
    int phrase = -1;   // phrase reaching this position, -1 for a lone character
    int from = 0;      // position the step starts at
};

}  // namespace

void pinyin_convert(std::u32string_view run, std::vector<PinyinItem>& out)
{
    const size_t n = run.size();
    if (n == 0)
        return;
    // Cheapest segmentation by dynamic programming over positions. Buffers are per thread so
    // concurrent callers never share them.
    thread_local std::vector<Step> steps;
    thread_local std::vector<int> index;
    steps.assign(n + 1, Step{});
    index.resize(n);
    for (size_t i = 0; i < n; ++i)
        index[i] = pinyin_han_index(run[i]);
    steps[0].cost = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t base = steps[i].cost;
        const int idx = index[i];
        // An unknown character costs 65535 but still gives a step, so every position is reached
        // and base is never the initial maximum, where adding would wrap around.
        const uint64_t single = idx >= 0 ? PINYIN_CHARS[idx].cost : 0xFFFFu;
        if (base + single < steps[i + 1].cost)
            steps[i + 1] = {base + single, -1, int(i)};
        if (idx < 0)
            continue;
        const size_t max_len = std::min<size_t>(size_t(PINYIN_MAX_PHRASE_LENGTH), n - i);
        for (size_t len = 2; len <= max_len; ++len) {
            if (index[i + len - 1] < 0)
                break;   // a phrase never spans a character without a table entry
            const int p = find_phrase(idx, run.data() + i + 1, int(len));
            if (p < 0)
                continue;
            const uint64_t c = base + PINYIN_PHRASES[p].cost;
            // With A at 5000, B at 6000 and the phrase AB at 8000, position 2 gets 8000 here and
            // the later 5000 + 6000 = 11000 does not replace it. On a tie the step from the
            // earlier start stays.
            if (c < steps[i + len].cost)
                steps[i + len] = {c, p, int(i)};
        }
    }
    // Walk back from the end, then emit in text order.
    const size_t first_out = out.size();
    // Sized up front so the backward walk can write each item at its text position; items already
    // in out are kept.
    out.resize(first_out + n);
    for (size_t pos = n; pos > 0;) {
        const Step& s = steps[pos];
        const size_t from = size_t(s.from);
        if (s.phrase < 0) {
            const int idx = index[from];
            const uint16_t syl = idx >= 0 ? PINYIN_CHARS[idx].syllable : PINYIN_NO_SYLLABLE;
            out[first_out + from] = {syl == PINYIN_NO_SYLLABLE ? std::string_view() : syllable_text(syl), run[from]};
        } else {
            const PinyinPhraseEntry& e = PINYIN_PHRASES[s.phrase];
            // A phrase of 3 stores 2 characters and then 3 syllables, so its syllables start at
            // data + 2.
            const uint16_t* syls = PINYIN_PHRASE_DATA + e.data + (e.length - 1);
            for (size_t k = 0; k < e.length; ++k)
                out[first_out + from + k] = {syllable_text(syls[k]), run[from + k]};
        }
        pos = from;
    }
}

QStringList to_pinyin(const QString& text)
{
    std::vector<PinyinItem> items;
    pinyin_convert(to_u32(text), items);
    QStringList out;
    out.reserve(qsizetype(items.size()));
    for (const PinyinItem& it : items) {
        // A character without a reading comes out as itself, so "ab" gives two entries.
        if (it.syllable.empty())
            out << QString::fromUcs4(&it.ch, 1);
        else
            out << QString::fromLatin1(it.syllable.data(), qsizetype(it.syllable.size()));
    }
    return out;
}
