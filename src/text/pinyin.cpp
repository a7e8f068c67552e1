#include "text/pinyin.h"

#include "text/pinyin_table.h"
#include "text/text_util.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

std::string_view syllable_text(uint16_t id)
{
    const uint16_t b = PINYIN_SYLLABLE_OFFSET[id];
    const uint16_t e = PINYIN_SYLLABLE_OFFSET[id + 1];
    return {PINYIN_SYLLABLE_TEXT + b, size_t(e - b)};
}

// The phrases beginning with the characters `first` (table index) and `second`, as a range
// of PINYIN_PHRASES; empty when none does.
std::pair<uint32_t, uint32_t> phrases_starting(int first, char32_t second)
{
    const uint16_t* begin = PINYIN_PAIR_SECOND + PINYIN_CHARS[first].pairs;
    const uint16_t* end = PINYIN_PAIR_SECOND + PINYIN_CHARS[first + 1].pairs;
    if (begin == end || second > 0xFFFF)
        return {0, 0};
    const uint16_t* it = std::lower_bound(begin, end, uint16_t(second));
    if (it == end || *it != second)
        return {0, 0};
    const size_t pair = size_t(it - PINYIN_PAIR_SECOND);
    return {PINYIN_PAIR_PHRASE[pair], PINYIN_PAIR_PHRASE[pair + 1]};
}

// True when the characters right before `end` spell a trade word (五金 in 张记五金行).
bool trade_word_before(std::u32string_view run, size_t end)
{
    for (int w = 0; w < PINYIN_TRADE_WORD_COUNT; ++w) {
        const size_t b = PINYIN_TRADE_WORD_OFFSET[w];
        const size_t len = PINYIN_TRADE_WORD_OFFSET[w + 1] - b;
        if (len > end)
            continue;
        bool same = true;
        for (size_t k = 0; k < len && same; ++k)
            same = run[end - len + k] == PINYIN_TRADE_WORD_TEXT[b + k];
        if (same)
            return true;
    }
    return false;
}

// The surname reading of a character, or PINYIN_NO_SYLLABLE.
uint16_t surname_syllable(char32_t c)
{
    const PinyinSurnameEntry* begin = PINYIN_SURNAMES;
    const PinyinSurnameEntry* end = PINYIN_SURNAMES + PINYIN_SURNAME_COUNT;
    const PinyinSurnameEntry* it = std::lower_bound(
        begin, end, c, [](const PinyinSurnameEntry& e, char32_t ch) { return char32_t(e.ch) < ch; });
    return it != end && char32_t(it->ch) == c ? it->syllable : PINYIN_NO_SYLLABLE;
}

struct Step {
    uint64_t cost;
    int32_t phrase;   // phrase reaching this position, -1 for a lone character
    int32_t from;     // position the step starts at
};

// Scratch space of one conversion: on the stack for ordinary runs, on the heap for long ones.
template <class T, size_t N>
class Scratch {
public:
    explicit Scratch(size_t n)
    {
        if (n > N) {
            heap_.resize(n);
            data_ = heap_.data();
        }
    }
    T& operator[](size_t i) { return data_[i]; }

private:
    T local_[N];
    std::vector<T> heap_;
    T* data_ = local_;
};

}  // namespace

void pinyin_convert(std::u32string_view run, std::vector<PinyinItem>& out, PinyinReading reading)
{
    const size_t n = run.size();
    if (n == 0)
        return;
    // Cheapest segmentation into dictionary words by dynamic programming over positions.
    Scratch<Step, 65> steps(n + 1);
    Scratch<int, 64> index(n);
    for (size_t i = 0; i < n; ++i) {
        index[i] = pinyin_han_index(run[i]);
        steps[i + 1] = {std::numeric_limits<uint64_t>::max(), -1, 0};
    }
    steps[0] = {0, -1, 0};
    for (size_t i = 0; i < n; ++i) {
        const uint64_t base = steps[i].cost;
        const int idx = index[i];
        const uint64_t single = idx >= 0 ? PINYIN_CHARS[idx].cost : 0xFFFFu;
        if (base + single < steps[i + 1].cost)
            steps[i + 1] = {base + single, -1, int32_t(i)};
        if (idx < 0 || i + 1 >= n)
            continue;
        const auto [lo, hi] = phrases_starting(idx, run[i + 1]);
        for (uint32_t p = lo; p < hi; ++p) {
            const PinyinPhraseEntry& e = PINYIN_PHRASES[p];
            if (e.length > n - i)
                break;   // sorted by length: the rest are longer still
            const uint16_t* rest = PINYIN_PHRASE_DATA + e.data;
            bool same = true;
            for (size_t k = 2; k < e.length && same; ++k)
                same = rest[k - 2] == run[i + k];
            if (!same)
                continue;
            const uint64_t c = base + e.cost;
            if (c < steps[i + e.length].cost)
                steps[i + e.length] = {c, int32_t(p), int32_t(i)};
        }
    }
    // Walk back from the end, then emit in text order.
    const size_t first_out = out.size();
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
            const uint16_t* syls = PINYIN_PHRASE_DATA + e.data + (e.length - 2);
            for (size_t k = 0; k < e.length; ++k)
                out[first_out + from + k] = {syllable_text(syls[k]), run[from + k]};
        }
        // A shop's 行 ends its word (a lone 行, or the last of a word such as 车行); one that
        // begins a longer word (行驶, 行业) is left to the dictionary.
        if (run[pos - 1] == PINYIN_SHOP_CHAR && trade_word_before(run, pos - 1))
            out[first_out + pos - 1].syllable = syllable_text(PINYIN_SHOP_SYLLABLE);
        pos = from;
    }
    if (reading == PinyinReading::PersonName) {
        if (const uint16_t syl = surname_syllable(run[0]); syl != PINYIN_NO_SYLLABLE)
            out[first_out].syllable = syllable_text(syl);
    }
}

QStringList to_pinyin(const QString& text, PinyinReading reading)
{
    std::vector<PinyinItem> items;
    pinyin_convert(to_u32(text), items, reading);
    QStringList out;
    out.reserve(qsizetype(items.size()));
    for (const PinyinItem& it : items) {
        if (it.syllable.empty())
            out << QString::fromUcs4(&it.ch, 1);
        else
            out << QString::fromLatin1(it.syllable.data(), qsizetype(it.syllable.size()));
    }
    return out;
}
