#pragma once
// XML helpers private to the workbook engine: local-name access over pugixml (parts may use
// any namespace prefix), escaping for the streaming writers, and a small pull parser for the
// large parts (cell data, shared strings) so that they never become a DOM.
#include <charconv>
#include <cmath>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace xlsx_xml {

// pugixml options: keep the declaration and whitespace-only text. DOCTYPE nodes are never
// kept and entities are never expanded.
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;

std::string_view local_name(std::string_view qname);
inline bool is(const pugi::xml_node& n, std::string_view local) { return local_name(n.name()) == local; }
pugi::xml_node child(const pugi::xml_node& n, std::string_view local);
pugi::xml_attribute attr(const pugi::xml_node& n, std::string_view local);
// The namespace prefix of a node's name with its colon ("x:"), or "".
std::string prefix_of(const pugi::xml_node& n);
// The relationship id attribute (r:id under whatever prefix).
pugi::xml_attribute rel_id_attr(const pugi::xml_node& n);
// A number of a part's text ("12.75", " +3 ", "1E-3"): white space around it and a plus sign
// allowed, a full stop whatever the process locale says; `ok` false for anything else and for
// infinities.
inline double parse_number(std::string_view s, bool& ok)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    ok = r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
    return v;
}
// A number attribute read and written as parse_number reads it (pugixml's own conversions go
// through strtod and printf, which follow LC_NUMERIC): `fallback` for a missing attribute or one
// that is not a finite number; the shortest text of 15 significant digits ("12.75", "0.7").
double number_value(const pugi::xml_attribute& a, double fallback);
std::string number_text(double v);
std::string serialize(const pugi::xml_node& n);
std::string serialize_document(const pugi::xml_document& doc);
// Parses XML into a DOM. False for text that is not XML, nests deeper than MAX_DEPTH or holds
// more than MAX_ELEMENTS elements (a DOM takes some 64 bytes per element).
bool parse(pugi::xml_document& doc, const std::string& xml);
bool parse(pugi::xml_document& doc, const char* data, size_t size);
constexpr int MAX_DEPTH = 256;
constexpr size_t MAX_ELEMENTS = 1'000'000;
// The same with a bound of its own on the elements.
bool parse(pugi::xml_document& doc, const char* data, size_t size, size_t max_elements);
// The offset of the '>' that closes a tag, searching from `from` (inside the tag) and skipping
// quoted attribute values, which may hold '>'; npos when the text ends first.
size_t tag_end(std::string_view s, size_t from);
// Counts the elements of XML text and checks its nesting; false when it nests deeper than
// max_depth. A quick scan that bounds what a parser would build, not a validation.
bool measure(const char* data, size_t size, int max_depth, size_t& elements);

// Appends text escaped for element content (attr = false) or a double-quoted attribute.
// Characters XML cannot carry are written as the spreadsheet escape _xHHHH_.
void append_escaped(std::string& out, std::string_view utf8, bool attr);
// Undoes the _xHHHH_ escapes of cell text.
std::string unescape_x(std::string_view s);
// Decodes the five predefined entities and character references.
std::string decode_entities(std::string_view s);
void decode_entities_into(std::string& out, std::string_view s);

// Pull parser over a byte range. It understands elements, attributes, text, CDATA, comments
// and processing instructions; anything malformed ends the walk with an error.
class Pull {
public:
    enum Event { Start, End, Text, Done, Error };
    Pull(const char* begin, const char* end) : p_(begin), end_(end), begin_(begin) {}
    Event next();
    // Valid after Start/End: the local name.
    std::string_view name() const { return name_; }
    bool self_closing() const { return self_closing_; }
    // After Start: the raw attribute text, searched by local name (value decoded).
    bool attribute(std::string_view local, std::string& value) const;
    std::string_view raw_attributes() const { return attrs_; }
    // After Text: the decoded text.
    const std::string& text() const { return text_; }
    size_t offset() const { return static_cast<size_t>(p_ - begin_); }
    // The next byte to read, and going on from a later point of the same text (after an element
    // a caller read itself, starting at position()).
    const char* position() const { return p_; }
    void resume_at(const char* p)
    {
        p_ = p;
        pending_end_ = false;
    }
    // Offset where the last returned tag began.
    size_t tag_offset() const { return tag_start_; }
    const char* error() const { return error_; }

private:
    const char* p_;
    const char* end_;
    const char* begin_;
    std::string_view name_;
    std::string_view attrs_;
    std::string text_;
    bool self_closing_ = false;
    bool pending_end_ = false;
    size_t tag_start_ = 0;
    const char* error_ = nullptr;
};

}  // namespace xlsx_xml
