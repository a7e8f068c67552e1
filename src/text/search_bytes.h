#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The byte-level matching steps of the search rules (text/search.h), for code that runs
// them over texts laid out its own way (the search index). UTF-8 throughout.
namespace search_bytes {

// Position inside `needle` of the byte a scan should look for: the least common one in search
// texts, so that a scan stops rarely.
size_t rarest_byte(const std::string& needle);
// First occurrence of `needle` in hay[0, hay_len), or nullptr; `rare` as rarest_byte gives it.
const char* find(const char* hay, size_t hay_len, const std::string& needle, size_t rare);
// True when `number` occurs in `hay` as a whole number (no digit or "." on either side) ending
// within the first `limit` bytes.
bool contains_number(std::string_view hay, const std::string& number, size_t limit);
// How many bytes of [from, to) are `byte`: eight at a time (a scan of a whole index's texts for
// its token ends, byte by byte, was most of a search of 20,000 customers).
size_t count(const char* from, const char* to, char byte);
// True for a term that must stand alone to match: a number of at most two characters.
bool is_whole_number_term(std::string_view term);

}  // namespace search_bytes
