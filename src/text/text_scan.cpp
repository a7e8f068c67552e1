/*
 * Keeps three arrays in step: the joined bytes, the 32-bit starts with a closing end, and one
 * 64-bit mark per text. Appending, inserting and erasing update all three, because searches use
 * the same text number for bounds and marks. A search either narrows by marks and confirms with
 * the byte search, or scans the joined bytes and maps each hit back through the starts.
 */
#include "text/text_scan.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

void TextScan::clear()
{
    _buffer.clear();
    _starts.clear();
    _marks.clear();
}

void TextScan::reserve(size_t texts, size_t bytes)
{
    // One end byte per text, and below one extra start for the closing end.
    _buffer.reserve(bytes + texts);
    _starts.reserve(texts + 1);
    _marks.reserve(texts);
}

uint64_t TextScan::marks_of(std::string_view utf8) noexcept
{
    uint64_t marks = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes outside 0-9 and a-z share bits 36 to 63: '-' is 45, 45 % 28 is 17, so bit 53.
        // Sharing can only let extra texts through to the byte search, never hide a match.
        const unsigned bit = b >= '0' && b <= '9' ? b - '0' : b >= 'a' && b <= 'z' ? 10 + (b - 'a') : 36 + b % 28;
        marks |= uint64_t(1) << bit;
    }
    return marks;
}

void TextScan::append(std::string_view utf8)
{
    if (_starts.empty())
        _starts.push_back(0);
    // The closing end must fit a 32-bit start, so this is checked before any bytes go in.
    if (_buffer.size() + utf8.size() + 1 > UINT32_MAX)
        throw std::bad_alloc();
    _buffer.append(utf8);
    _buffer.push_back('\xff');
    // "ab" then "c" gives starts 0, 3, 5.
    _starts.push_back(uint32_t(_buffer.size()));
    _marks.push_back(marks_of(utf8));
}

void TextScan::insert(size_t i, std::string_view utf8)
{
    if (_starts.empty())
        _starts.push_back(0);
    if (i >= size()) {
        append(utf8);
        return;
    }
    const size_t grow = utf8.size() + 1;
    if (_buffer.size() + grow > UINT32_MAX)
        throw std::bad_alloc();
    const uint32_t at = _starts[i];
    _buffer.insert(at, utf8);
    _buffer.insert(_buffer.begin() + std::ptrdiff_t(at + utf8.size()), '\xff');
    _starts.insert(_starts.begin() + std::ptrdiff_t(i), at);
    // Inserting "x" at 1 turns 0, 3, 5 into 0, 3, 3, 5, then 0, 3, 5, 7.
    for (size_t k = i + 1; k < _starts.size(); ++k)
        _starts[k] += uint32_t(grow);
    _marks.insert(_marks.begin() + std::ptrdiff_t(i), marks_of(utf8));
}

void TextScan::erase(size_t i)
{
    if (i >= size())
        return;
    const uint32_t at = _starts[i];
    const uint32_t len = _starts[i + 1] - at;
    _buffer.erase(at, len);
    _starts.erase(_starts.begin() + std::ptrdiff_t(i));
    // The following text now sits in slot i, so shifting begins there and includes the closing
    // end.
    for (size_t k = i; k < _starts.size(); ++k)
        _starts[k] -= len;
    _marks.erase(_marks.begin() + std::ptrdiff_t(i));
}

std::vector<size_t> TextScan::holding(std::string_view needle, size_t first, size_t last) const
{
    std::vector<size_t> out;
    for_each_holding(needle, first, last, [&](size_t i) { out.push_back(i); });
    return out;
}

const char* TextScan::find(const char* hay, size_t n, std::string_view needle) noexcept
{
    const size_t m = needle.size();
    if (m == 0 || m > n)
        return m == 0 ? hay : nullptr;
    if (m == 1)
        return static_cast<const char*>(std::memchr(hay, needle[0], n));
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen places at a time: those whose first and last bytes are the needle's, then the
    // bytes between (the library's search looks at one place at a time for short needles,
    // several times slower over a long buffer).
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[m - 1]);
    size_t i = 0;
    // The bound keeps the second load, m - 1 bytes further on, inside hay.
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + m - 1));
        auto mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const size_t at = i + size_t(std::countr_zero(mask));
            if (m == 2 || std::memcmp(hay + at + 1, needle.data() + 1, m - 2) == 0)
                return hay + at;
            // Clears the lowest bit, so candidates are tried in ascending order.
            mask &= mask - 1;
        }
    }
    // Starts not covered by a full block remain: with n 20 and m 3, those from 16.
    const std::string_view rest(hay + i, n - i);
    const size_t at = rest.find(needle);
    return at == std::string_view::npos ? nullptr : hay + i + at;
#else
    const std::string_view v(hay, n);
    const size_t at = v.find(needle);
    return at == std::string_view::npos ? nullptr : hay + at;
#endif
}
