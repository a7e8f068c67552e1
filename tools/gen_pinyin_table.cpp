// Build-time generator of the pinyin reading tables (see src/text/pinyin_table.h).
//
//   gen_pinyin_table <phrase dictionary .dict.yaml> <Unihan_Readings.txt.bz2>
//                    <resources/pinyin_overrides.txt> <output .cpp>
//
// The phrase dictionary (word, tab, space-separated syllables, tab, weight) gives the readings
// of words and, through its weights, the most frequent reading of a lone character. The Unihan
// kMandarin readings cover the characters the dictionary lacks. The program's own overrides
// (place names and trade words the dictionary reads otherwise, the trade words that make a
// following 行 read hang, and surname readings) take precedence. Tone marks are dropped and ü
// is written "v", so every syllable is made of ASCII letters a-z only.

#include "text/pinyin_table.h"

#include <bzlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why)
{
    std::cerr << "gen_pinyin_table: " << why << "\n";
    std::exit(1);
}

std::u32string decode_utf8(const std::string& s, bool* ok = nullptr)
{
    std::u32string out;
    bool good = true;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        int n = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 4;
        } else {
            good = false;
            ++i;
            continue;
        }
        if (i + n > s.size()) {
            good = false;
            break;
        }
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    if (ok)
        *ok = good;
    return out;
}

// A Unihan reading ("lǜ", "ê̄", "ḿ") as plain ASCII letters; empty when a letter is unknown.
std::string plain_syllable(const std::string& reading)
{
    std::string out;
    for (char32_t c : decode_utf8(reading)) {
        if (c >= 'a' && c <= 'z') {
            out += char(c);
            continue;
        }
        if (c >= 'A' && c <= 'Z') {
            out += char(c - 'A' + 'a');
            continue;
        }
        switch (c) {
        case 0x0300: case 0x0301: case 0x0304: case 0x030C:   // combining tone marks
            break;
        case U'à': case U'á': case U'ǎ': case U'ā':
            out += 'a';
            break;
        case U'è': case U'é': case U'ě': case U'ē': case U'ê': case U'ế': case U'ề':
            out += 'e';
            break;
        case U'ì': case U'í': case U'ǐ': case U'ī':
            out += 'i';
            break;
        case U'ò': case U'ó': case U'ǒ': case U'ō':
            out += 'o';
            break;
        case U'ù': case U'ú': case U'ǔ': case U'ū':
            out += 'u';
            break;
        case U'ü': case U'ǘ': case U'ǚ': case U'ǜ': case U'ǖ':
            out += 'v';
            break;
        case U'ń': case U'ň': case U'ǹ':
            out += 'n';
            break;
        case U'ḿ':
            out += 'm';
            break;
        default:
            return {};
        }
    }
    return out;
}

// The dictionary writes üe after l and n as "ue"; it is "ve" like every other ü.
std::string dictionary_syllable(std::string s)
{
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    if (s == "lue" || s == "nue")
        s[1] = 'v';
    for (char ch : s)
        if (ch < 'a' || ch > 'z')
            return {};
    return s;
}

std::string read_bz2(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        fail("cannot open " + path);
    int err = BZ_OK;
    BZFILE* bz = BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 0);
    if (err != BZ_OK)
        fail("cannot read " + path);
    std::string out;
    char buf[1 << 16];
    while (err == BZ_OK) {
        const int n = BZ2_bzRead(&err, bz, buf, sizeof buf);
        if (n > 0)
            out.append(buf, size_t(n));
    }
    if (err != BZ_STREAM_END)
        fail("corrupt compressed file " + path);
    BZ2_bzReadClose(&err, bz);
    std::fclose(f);
    return out;
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Fields of an override line: separated by tabs or blanks.
std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == '\t' || c == ' ') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

struct Overrides {
    struct Word {
        std::u32string word;
        std::vector<std::string> syllables;
        double weight = -1;   // < 0: the dictionary's weight, or DEFAULT_WEIGHT for a new word
    };
    std::vector<Word> words;
    std::vector<std::u32string> trade_words;
    std::map<char32_t, std::string> surnames;
};

// The weight of an override word the dictionary lacks: a word of ordinary frequency, so it wins
// over reading its characters one by one but not over the common words around it.
constexpr double DEFAULT_WEIGHT = 100;

bool all_han(const std::u32string& w)
{
    for (char32_t c : w)
        if (pinyin_han_index(c) < 0)
            return false;
    return !w.empty();
}

Overrides read_overrides(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot open " + path);
    Overrides o;
    std::string section;
    std::string line;
    int number = 0;
    auto bad = [&](const std::string& why) { fail(path + ":" + std::to_string(number) + ": " + why); };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        const auto fields = fields_of(line);
        if (fields.empty())
            continue;
        if (fields.size() == 1 && fields[0].size() > 2 && fields[0].front() == '[' && fields[0].back() == ']') {
            section = fields[0].substr(1, fields[0].size() - 2);
            if (section != "words" && section != "trade" && section != "surnames")
                bad("unknown section [" + section + "]");
            continue;
        }
        if (section == "words") {
            if (fields.size() < 3)
                bad("a word needs its syllables");
            Overrides::Word w{decode_utf8(fields[0]), {}, -1};
            if (!all_han(w.word))
                bad("not a word of Han characters: " + fields[0]);
            size_t k = 1;
            for (; k < fields.size() && k <= w.word.size(); ++k) {
                const std::string syl = dictionary_syllable(fields[k]);
                if (syl.empty() || syl != fields[k])
                    bad("not a plain syllable: " + fields[k]);
                w.syllables.push_back(syl);
            }
            if (w.syllables.size() != w.word.size())
                bad("one syllable per character: " + fields[0]);
            if (k < fields.size()) {
                char* end = nullptr;
                w.weight = std::strtod(fields[k].c_str(), &end);
                if (*end != 0 || w.weight < 0 || k + 1 != fields.size())
                    bad("the weight is not a number: " + fields[k]);
            }
            o.words.push_back(std::move(w));
        } else if (section == "trade") {
            for (const auto& f : fields) {
                const std::u32string w = decode_utf8(f);
                if (!all_han(w))
                    bad("not a word of Han characters: " + f);
                o.trade_words.push_back(w);
            }
        } else if (section == "surnames") {
            const std::u32string ch = decode_utf8(fields[0]);
            if (fields.size() != 2 || ch.size() != 1 || !all_han(ch))
                bad("a surname is one character and its syllable");
            const std::string syl = dictionary_syllable(fields[1]);
            if (syl.empty() || syl != fields[1])
                bad("not a plain syllable: " + fields[1]);
            o.surnames[ch[0]] = syl;
        } else {
            bad("entry outside a section");
        }
    }
    return o;
}

struct Readings {
    std::map<std::string, double> weight;   // reading -> weight
    double total = 0;
    void add(const std::string& r, double w)
    {
        weight[r] += w;
        total += w;
    }
    // Highest weight wins; on a tie the alphabetically first, so the output is stable.
    std::string best() const
    {
        std::string b;
        double bw = -1;
        for (const auto& [r, w] : weight)
            if (w > bw) {
                b = r;
                bw = w;
            }
        return b;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        fail("usage: gen_pinyin_table <dict.yaml> <Unihan_Readings.txt.bz2> <overrides.txt> <out.cpp>");

    // Phrase dictionary.
    std::map<char32_t, Readings> chars;
    std::map<std::u32string, Readings> phrases;
    double grand_total = 0;
    {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
            fail(std::string("cannot open ") + argv[1]);
        std::string line;
        bool body = false;
        size_t entries = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!body) {
                body = line == "...";
                continue;
            }
            if (line.empty() || line[0] == '#')
                continue;
            const auto cols = split(line, '\t');
            if (cols.size() < 2)
                continue;
            bool ok = false;
            const std::u32string word = decode_utf8(cols[0], &ok);
            if (!ok || word.empty())
                continue;
            std::vector<std::string> syls;
            for (const auto& s : split(cols[1], ' ')) {
                if (s.empty())
                    continue;
                const std::string p = dictionary_syllable(s);
                if (p.empty()) {
                    syls.clear();
                    break;
                }
                syls.push_back(p);
            }
            if (syls.size() != word.size())
                continue;
            bool all_han = true;
            for (char32_t c : word)
                all_han = all_han && pinyin_han_index(c) >= 0;
            if (!all_han)
                continue;
            const double w = cols.size() >= 3 ? std::max(0.0, std::atof(cols[2].c_str())) : 0.0;
            std::string reading;
            for (const auto& s : syls)
                reading += (reading.empty() ? "" : " ") + s;
            if (word.size() == 1)
                chars[word[0]].add(reading, w);
            else
                phrases[word].add(reading, w);
            grand_total += w;
            ++entries;
        }
        if (entries < 1000)
            fail(std::string("too few entries in ") + argv[1]);
    }

    // Unihan readings for the characters the dictionary lacks.
    std::map<char32_t, std::string> unihan;
    {
        std::istringstream in(read_bz2(argv[2]));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            const auto cols = split(line, '\t');
            if (cols.size() < 3 || cols[1] != "kMandarin" || cols[0].rfind("U+", 0) != 0)
                continue;
            const char32_t c = char32_t(std::strtoul(cols[0].c_str() + 2, nullptr, 16));
            if (pinyin_han_index(c) < 0)
                continue;
            const std::string first = split(cols[2], ' ')[0];
            const std::string s = plain_syllable(first);
            if (!s.empty())
                unihan[c] = s;
        }
        if (unihan.size() < 1000)
            fail(std::string("too few kMandarin readings in ") + argv[2]);
    }

    // The program's own readings replace the dictionary's.
    const Overrides overrides = read_overrides(argv[3]);
    for (const auto& w : overrides.words) {
        std::string reading;
        for (const auto& syl : w.syllables)
            reading += (reading.empty() ? "" : " ") + syl;
        const auto known = phrases.find(w.word);
        const double weight = w.weight >= 0 ? w.weight : known != phrases.end() ? known->second.total : DEFAULT_WEIGHT;
        Readings r;
        r.add(reading, weight);
        phrases[w.word] = r;
    }

    const double log_total = std::log(grand_total + 1);
    auto cost_of = [&](double w) {
        const double c = std::round(1000.0 * (log_total - std::log(w + 1)));
        return uint16_t(std::clamp(c, 0.0, 65535.0));
    };

    // Syllable ids.
    std::map<std::string, int> syllable_id;
    for (const auto& [c, r] : chars)
        syllable_id[r.best()] = 0;
    for (const auto& [c, s] : unihan)
        syllable_id[s] = 0;
    for (const auto& [w, r] : phrases)
        for (const auto& s : split(r.best(), ' '))
            syllable_id[s] = 0;
    for (const auto& [c, s] : overrides.surnames)
        syllable_id[s] = 0;
    syllable_id["hang"] = 0;
    std::vector<std::string> syllables;
    for (auto& [s, id] : syllable_id) {
        id = int(syllables.size());
        syllables.push_back(s);
    }
    if (syllables.size() >= PINYIN_NO_SYLLABLE)
        fail("too many syllables");

    // Character table.
    std::vector<PinyinCharEntry> char_table(PINYIN_HAN_COUNT + 1, PinyinCharEntry{PINYIN_NO_SYLLABLE, cost_of(0), 0});
    int known = 0;
    for (char32_t c = PINYIN_EXT_A_FIRST; c <= PINYIN_BASIC_LAST; ++c) {
        const int idx = pinyin_han_index(c);
        if (idx < 0)
            continue;
        if (auto it = chars.find(c); it != chars.end()) {
            char_table[size_t(idx)].syllable = uint16_t(syllable_id.at(it->second.best()));
            char_table[size_t(idx)].cost = cost_of(it->second.total);
            ++known;
        } else if (auto u = unihan.find(c); u != unihan.end()) {
            char_table[size_t(idx)].syllable = uint16_t(syllable_id.at(u->second));
            ++known;
        }
    }

    // Phrase table, grouped by first character, then second character, then length and the
    // remaining characters.
    struct Row {
        int first;
        std::u32string word;
        std::vector<int> syls;
        uint16_t cost;
    };
    std::vector<Row> rows;
    for (const auto& [w, r] : phrases) {
        Row row{pinyin_han_index(w[0]), w, {}, cost_of(r.total)};
        for (const auto& s : split(r.best(), ' '))
            row.syls.push_back(syllable_id.at(s));
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.word[1] != b.word[1])
            return a.word[1] < b.word[1];
        if (a.word.size() != b.word.size())
            return a.word.size() < b.word.size();
        return a.word < b.word;
    });
    std::vector<uint32_t> pair_first(PINYIN_HAN_COUNT + 1, 0);
    std::vector<uint16_t> pair_second;
    std::vector<uint32_t> pair_phrase;
    std::vector<uint16_t> data;
    std::vector<PinyinPhraseEntry> entries;
    {
        size_t r = 0;
        for (int i = 0; i < PINYIN_HAN_COUNT; ++i) {
            pair_first[size_t(i)] = uint32_t(pair_second.size());
            for (; r < rows.size() && rows[r].first == i; ++r) {
                const Row& row = rows[r];
                if (pair_second.size() == pair_first[size_t(i)] || pair_second.back() != row.word[1]) {
                    pair_second.push_back(uint16_t(row.word[1]));
                    pair_phrase.push_back(uint32_t(entries.size()));
                }
                entries.push_back({uint32_t(data.size()), row.cost, uint16_t(row.word.size())});
                for (size_t k = 2; k < row.word.size(); ++k)
                    data.push_back(uint16_t(row.word[k]));
                for (int s : row.syls)
                    data.push_back(uint16_t(s));
            }
        }
        pair_first[PINYIN_HAN_COUNT] = uint32_t(pair_second.size());
        pair_phrase.push_back(uint32_t(entries.size()));
    }
    for (size_t i = 0; i < char_table.size(); ++i)
        char_table[i].pairs = pair_first[i];

    // Output.
    std::ostringstream out;
    out << "// Generated by tools/gen_pinyin_table from " << argv[1] << ", " << argv[2] << " and " << argv[3]
        << ". Do not edit.\n#include \"text/pinyin_table.h\"\n\n";
    out << "const int PINYIN_SYLLABLE_COUNT = " << syllables.size() << ";\n";
    out << "const char PINYIN_SYLLABLE_TEXT[] =";
    {
        std::string all;
        for (const auto& s : syllables)
            all += s;
        for (size_t i = 0; i < all.size(); i += 100)
            out << "\n    \"" << all.substr(i, 100) << "\"";
        out << ";\n";
    }
    auto emit = [&out](const char* decl, const auto& values, auto&& fmt) {
        out << decl << " = {";
        for (size_t i = 0; i < values.size(); ++i) {
            out << (i % 16 == 0 ? "\n    " : " ");
            fmt(values[i]);
            out << ",";
        }
        out << "\n};\n";
    };
    {
        std::vector<uint32_t> offs;
        uint32_t pos = 0;
        for (const auto& s : syllables) {
            offs.push_back(pos);
            pos += uint32_t(s.size());
        }
        offs.push_back(pos);
        emit("const uint16_t PINYIN_SYLLABLE_OFFSET[]", offs, [&](uint32_t v) { out << v; });
    }
    out << "const int PINYIN_PAIR_COUNT = " << pair_second.size() << ";\n";
    out << "const int PINYIN_PHRASE_COUNT = " << entries.size() << ";\n";
    // Keep every array non-empty; the counts tell what is real.
    if (pair_second.empty())
        pair_second.push_back(0);
    if (entries.empty())
        entries.push_back({0, 0, 0});
    if (data.empty())
        data.push_back(0);
    emit("const PinyinCharEntry PINYIN_CHARS[PINYIN_HAN_COUNT + 1]", char_table, [&](const PinyinCharEntry& e) {
        out << "{" << e.syllable << "," << e.cost << "," << e.pairs << "}";
    });
    emit("const uint16_t PINYIN_PAIR_SECOND[]", pair_second, [&](uint16_t v) { out << v; });
    emit("const uint32_t PINYIN_PAIR_PHRASE[]", pair_phrase, [&](uint32_t v) { out << v; });
    emit("const PinyinPhraseEntry PINYIN_PHRASES[]", entries,
         [&](const PinyinPhraseEntry& e) { out << "{" << e.data << "," << e.cost << "," << e.length << "}"; });
    emit("const uint16_t PINYIN_PHRASE_DATA[]", data, [&](uint16_t v) { out << v; });

    // Overrides applied at run time: the trade words before a shop's 行, and the surnames.
    out << "const uint16_t PINYIN_SHOP_SYLLABLE = " << syllable_id.at("hang") << ";\n";
    out << "const int PINYIN_TRADE_WORD_COUNT = " << overrides.trade_words.size() << ";\n";
    {
        std::vector<uint32_t> offs{0};
        std::vector<uint16_t> text;
        for (const auto& w : overrides.trade_words) {
            for (char32_t c : w)
                text.push_back(uint16_t(c));
            offs.push_back(uint32_t(text.size()));
        }
        if (text.empty())
            text.push_back(0);
        emit("const uint16_t PINYIN_TRADE_WORD_OFFSET[]", offs, [&](uint32_t v) { out << v; });
        emit("const uint16_t PINYIN_TRADE_WORD_TEXT[]", text, [&](uint16_t v) { out << v; });
    }
    out << "const int PINYIN_SURNAME_COUNT = " << overrides.surnames.size() << ";\n";
    {
        std::vector<PinyinSurnameEntry> surnames;   // the map keeps them sorted by character
        for (const auto& [c, syl] : overrides.surnames)
            surnames.push_back({uint16_t(c), uint16_t(syllable_id.at(syl))});
        if (surnames.empty())
            surnames.push_back({0, 0});
        emit("const PinyinSurnameEntry PINYIN_SURNAMES[]", surnames,
             [&](const PinyinSurnameEntry& e) { out << "{" << e.ch << "," << e.syllable << "}"; });
    }

    // Write beside the target and rename, so an interrupted build never leaves half a table.
    const std::string target = argv[4];
    const std::string tmp = target + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out.str();
        f.close();
        if (!f)
            fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), target.c_str()) != 0)
        fail("cannot replace " + target);
    std::cout << "gen_pinyin_table: " << known << " characters with a reading, " << rows.size() << " phrases, "
              << syllables.size() << " syllables, " << overrides.words.size() << " override words, "
              << overrides.trade_words.size() << " trade words, " << overrides.surnames.size() << " surnames\n";
    return 0;
}
