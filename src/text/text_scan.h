#pragma once
// Many short texts in one buffer, each ended by a byte that UTF-8 text never holds, so one scan
// of the buffer finds a piece of text in all of them: a few milliseconds over a few hundred
// thousand texts, where looking into each text on its own walks the heap.
//
//   TextScan codes;
//   for (const Product& p : products) codes.append(search_fold(p.model).toStdString());
//   codes.for_each_holding("md-0", 0, codes.size(), [&](size_t i) { ... });   // ascending
//
// Not thread-safe while it is filled; a filled scan may be read from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TextScan {
public:
    void clear();
    void reserve(size_t texts, size_t bytes);
    // Adds the next text (UTF-8, which never holds the end byte 0xFF).
    void append(std::string_view utf8);
    // Puts a text in at position i (0..size()), or takes text i out; the texts after it move
    // up or down by one. Costs a move of the bytes after it: cheapest near the end.
    void insert(size_t i, std::string_view utf8);
    void erase(size_t i);
    size_t size() const noexcept { return _starts.empty() ? 0 : _starts.size() - 1; }
    std::string_view text(size_t i) const noexcept
    {
        return {_buffer.data() + _starts[i], size_t(_starts[i + 1] - _starts[i] - 1)};
    }
    // Calls `on_text(i)` once for each text i in first..last that holds `needle`, ascending.
    template <class OnText>
    void for_each_holding(std::string_view needle, size_t first, size_t last, OnText&& on_text) const
    {
        if (first >= last || needle.empty())
            return;
        // A needle of bytes few texts hold (a letter, a digit) is looked for in those texts
        // alone: over a few hundred thousand texts one look at each text's marks is a fraction
        // of a scan of all their bytes.
        if (last - first >= MARKED_FROM) {
            const uint64_t need = marks_of(needle);
            const size_t most = (last - first) / 4;
            std::vector<size_t> marked;
            for (size_t i = first; i < last && marked.size() <= most; ++i)
                if ((_marks[i] & need) == need)
                    marked.push_back(i);
            if (marked.size() <= most) {
                for (const size_t i : marked) {
                    const std::string_view t = text(i);
                    if (find(t.data(), t.size(), needle))
                        on_text(i);
                }
                return;
            }
        }
        const char* base = _buffer.data();
        size_t pos = _starts[first];
        const size_t end = _starts[last];
        size_t i = first;
        while (pos < end) {
            const char* hit = find(base + pos, end - pos, needle);
            if (!hit)
                break;
            const auto at = size_t(hit - base);
            while (_starts[i + 1] <= at)   // texts are short: walking is cheaper than a search
                ++i;
            on_text(i);
            pos = _starts[i + 1];   // one hit per text is enough
            ++i;
        }
    }
    // Calls `on_text(i)` once for each text i holding `needle` that is not among `besides` (text
    // numbers, ascending), ascending: what a search adds to the texts another search found. The
    // texts left are looked at by their marks first, so texts found already cost nothing.
    template <class Besides, class OnText>
    void for_each_holding_besides(std::string_view needle, const Besides& besides, OnText&& on_text) const
    {
        if (needle.empty())
            return;
        const uint64_t need = marks_of(needle);
        auto skip = besides.begin();
        for (size_t i = 0; i < size(); ++i) {
            if (skip != besides.end() && size_t(*skip) == i) {
                ++skip;
                continue;
            }
            if ((_marks[i] & need) != need)
                continue;
            const std::string_view t = text(i);
            if (find(t.data(), t.size(), needle))
                on_text(i);
        }
    }
    std::vector<size_t> holding(std::string_view needle, size_t first, size_t last) const;
    size_t memory_bytes() const noexcept
    {
        return _buffer.capacity() + _starts.capacity() * sizeof(uint32_t) + _marks.capacity() * sizeof(uint64_t);
    }

    // The first place in hay[0..n) that holds `needle` (not empty), or nullptr.
    static const char* find(const char* hay, size_t n, std::string_view needle) noexcept;
    // The marks of the bytes of `utf8`: one bit for each digit and each lower-case letter, the
    // other bytes sharing the remaining bits. A text holds a needle only where its marks hold all
    // of the needle's.
    static uint64_t marks_of(std::string_view utf8) noexcept;

private:
    // From this many texts a search looks at their marks first.
    static constexpr size_t MARKED_FROM = 4096;

    std::string _buffer;
    std::vector<uint32_t> _starts;   // where each text starts, then the end
    std::vector<uint64_t> _marks;    // marks_of each text
};
