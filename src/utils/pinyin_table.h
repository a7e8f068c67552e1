#pragma once
#include <cstdint>

// Reading tables of the Chinese-to-pinyin converter. They are generated at build time by
// tools/gen_pinyin_table from the packaged phrase dictionary and the Unihan readings, and
// compiled into the program; nothing is loaded at run time and nothing is ever written.

// The Han characters the converter knows: CJK Extension A and the basic CJK block.
constexpr char32_t PINYIN_EXT_A_FIRST = 0x3400;
constexpr char32_t PINYIN_EXT_A_LAST = 0x4DBF;
constexpr char32_t PINYIN_BASIC_FIRST = 0x4E00;
constexpr char32_t PINYIN_BASIC_LAST = 0x9FFF;
constexpr int PINYIN_HAN_COUNT =
    int(PINYIN_EXT_A_LAST - PINYIN_EXT_A_FIRST + 1) + int(PINYIN_BASIC_LAST - PINYIN_BASIC_FIRST + 1);
constexpr uint16_t PINYIN_NO_SYLLABLE = 0xFFFF;

// Dense index of a Han character in the tables, -1 for any other code point.
constexpr int pinyin_han_index(char32_t c)
{
    if (c >= PINYIN_EXT_A_FIRST && c <= PINYIN_EXT_A_LAST)
        return int(c - PINYIN_EXT_A_FIRST);
    if (c >= PINYIN_BASIC_FIRST && c <= PINYIN_BASIC_LAST)
        return int(PINYIN_EXT_A_LAST - PINYIN_EXT_A_FIRST + 1) + int(c - PINYIN_BASIC_FIRST);
    return -1;
}

// Costs are -ln(frequency share) in thousandths, so that the cheapest segmentation of a run
// into dictionary words is the most probable one.
struct PinyinCharEntry {
    uint16_t syllable;   // most frequent reading, PINYIN_NO_SYLLABLE when none is known
    uint16_t cost;       // cost of the character standing as a word of its own
};

// One phrase of two or more characters. PINYIN_PHRASE_DATA[data ...] holds its characters
// after the first (length - 1 code points), then its syllables (length ids).
struct PinyinPhraseEntry {
    uint32_t data;
    uint16_t cost;
    uint16_t length;
};

// Syllable i is the text PINYIN_SYLLABLE_TEXT[OFFSET[i] .. OFFSET[i + 1]) (ASCII a-z).
extern const int PINYIN_SYLLABLE_COUNT;
extern const char PINYIN_SYLLABLE_TEXT[];
extern const uint16_t PINYIN_SYLLABLE_OFFSET[];

extern const PinyinCharEntry PINYIN_CHARS[PINYIN_HAN_COUNT];
// Phrases are grouped by the index of their first character and, inside a group, sorted by
// length and then by the code points of the remaining characters. The phrases of the
// character with index i are PINYIN_PHRASES[FIRST[i] .. FIRST[i + 1]).
extern const uint32_t PINYIN_PHRASE_FIRST[PINYIN_HAN_COUNT + 1];
extern const PinyinPhraseEntry PINYIN_PHRASES[];
extern const uint16_t PINYIN_PHRASE_DATA[];
extern const int PINYIN_PHRASE_COUNT;
extern const int PINYIN_MAX_PHRASE_LENGTH;
