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
    uint32_t pairs;      // first of its pairs in PINYIN_PAIR_SECOND (see below)
};

// One phrase of two or more characters. PINYIN_PHRASE_DATA[data ...] holds its characters
// after the second (length - 2 code points), then its syllables (length ids).
struct PinyinPhraseEntry {
    uint32_t data;
    uint16_t cost;
    uint16_t length;
};

// Syllable i is the text PINYIN_SYLLABLE_TEXT[OFFSET[i] .. OFFSET[i + 1]) (ASCII a-z).
extern const int PINYIN_SYLLABLE_COUNT;
extern const char PINYIN_SYLLABLE_TEXT[];
extern const uint16_t PINYIN_SYLLABLE_OFFSET[];

// One entry per Han character, plus an end entry whose `pairs` closes the last range.
extern const PinyinCharEntry PINYIN_CHARS[PINYIN_HAN_COUNT + 1];

// Phrases are found through their first two characters. The pairs that begin a phrase with
// the character of table index i are [CHARS[i].pairs .. CHARS[i + 1].pairs), sorted by the second
// character's code point (PAIR_SECOND, a dense array cheap to search). The phrases of pair p
// are PINYIN_PHRASES[PAIR_PHRASE[p] .. PAIR_PHRASE[p + 1]), sorted by length and then by their
// remaining characters.
extern const int PINYIN_PAIR_COUNT;
extern const uint16_t PINYIN_PAIR_SECOND[];
extern const uint32_t PINYIN_PAIR_PHRASE[];
extern const int PINYIN_PHRASE_COUNT;
extern const PinyinPhraseEntry PINYIN_PHRASES[];
extern const uint16_t PINYIN_PHRASE_DATA[];

// Readings the dictionaries lack, from resources/pinyin_overrides.txt (its words are merged into
// the phrases above).
//
// Shop names: a 行 standing after a trade word (五金行, 琴行) reads PINYIN_SHOP_SYLLABLE (hang).
// Trade word i is PINYIN_TRADE_WORD_TEXT[OFFSET[i] .. OFFSET[i + 1]), Han characters only.
constexpr char32_t PINYIN_SHOP_CHAR = U'行';
extern const uint16_t PINYIN_SHOP_SYLLABLE;
extern const int PINYIN_TRADE_WORD_COUNT;
extern const uint16_t PINYIN_TRADE_WORD_OFFSET[];
extern const uint16_t PINYIN_TRADE_WORD_TEXT[];

// Surnames: the reading of a character that begins a person's name, sorted by character.
struct PinyinSurnameEntry {
    uint16_t ch;
    uint16_t syllable;
};
extern const int PINYIN_SURNAME_COUNT;
extern const PinyinSurnameEntry PINYIN_SURNAMES[];
