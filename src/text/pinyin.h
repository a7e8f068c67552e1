#pragma once
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

// Chinese-to-pinyin converter. Readings come from tables compiled into the program
// (text/pinyin_table.h): inside a known word the word's reading holds, otherwise a character
// takes its most frequent reading. Two rules of shop names come on top: a 行 after a trade word
// names the shop and reads hang (五金行, 琴行), and a person's name reads its first character as
// a surname (曾 zeng, 单 shan). Syllables are lower-case ASCII letters without tones, with "v"
// for ü. The tables are constant, so every function here may run on any thread at once.

// One converted character: its syllable, or no syllable when no reading is known, in which
// case the character stands for itself.
struct PinyinItem {
    std::string_view syllable;   // empty when unknown
    char32_t ch = 0;
};

// How a text is read: as ordinary text, or as a person's name, whose first character takes its
// reading as a surname where that differs (曾 zeng, 单 shan, 解 xie, 区 ou).
enum class PinyinReading { Text, PersonName };

// Converts a run of characters and appends one item per character to `out`. The whole run is
// segmented into dictionary words at once (the most probable segmentation), so word context
// decides the readings; characters outside the two Han blocks the tables cover have no
// reading. With PersonName the run's first character is read as a surname.
void pinyin_convert(std::u32string_view run, std::vector<PinyinItem>& out,
                    PinyinReading reading = PinyinReading::Text);

// Convenience form: one string per character, its syllable or the character itself.
QStringList to_pinyin(const QString& text, PinyinReading reading = PinyinReading::Text);
