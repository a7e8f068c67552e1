/*
 * Packs many texts into one buffer and ends each with a 0xFF byte, which valid UTF-8 never
 * contains, so a UTF-8 needle cannot match across two texts.
 */
#include "utils/text/text_scan.h"

#include <cstring>
#include <new>

void TextScan::clear()
{
    _buffer.clear();
    _starts.clear();
}

void TextScan::reserve(size_t texts, size_t bytes)
{
    _buffer.reserve(bytes + texts);
    _starts.reserve(texts + 1);
}

void TextScan::append(std::string_view utf8)
{
    // The leading 0 gives text i the range from _starts[i] to _starts[i + 1]: "ab" then "c" leave
    // 0, 3, 5.
    if (_starts.empty())
        _starts.push_back(0);
    // Offsets are kept in 32 bits.
    if (_buffer.size() + utf8.size() + 1 > UINT32_MAX)
        throw std::bad_alloc();
    _buffer.append(utf8);
    _buffer.push_back('\xff');
    _starts.push_back(uint32_t(_buffer.size()));
}

std::vector<size_t> TextScan::holding(std::string_view needle, size_t first, size_t last) const
{
    std::vector<size_t> out;
    for_each_holding(needle, first, last, [&](size_t i) { out.push_back(i); });
    return out;
}

const char* TextScan::find(const char* hay, size_t n, std::string_view needle) noexcept
{
#if defined(__GLIBC__)
    return static_cast<const char*>(memmem(hay, n, needle.data(), needle.size()));
#else
    const std::string_view v(hay, n);
    const size_t at = v.find(needle);
    return at == std::string_view::npos ? nullptr : hay + at;
#endif
}
