/*
 * Reads and writes XML text along two routes. For a DOM, parse() first runs measure() over the raw
 * bytes, so that depth and element count are bounded before pugixml allocates anything; child(),
 * attr() and rel_id_attr() then look names up without regard to prefix, and the serialize
 * functions print the tree and pass the text through drop_forbidden(). For streaming, Pull walks a
 * byte range one event at a time and append_escaped() builds output text directly. Entity decoding
 * and the _xHHHH_ escapes are separate layers: Pull decodes only the first, and unescape_x()
 * undoes the second.
 */
#include "xlsx/xlsx_xml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

namespace xlsx_xml {

// The result is a view into qname, so it lives only as long as the caller's characters do. "x:row"
// gives "row", and a name without a colon comes back whole.
std::string_view local_name(std::string_view qname)
{
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Looks at direct children only and returns the first match. With no match the result is a null
// node, which tests false.
pugi::xml_node child(const pugi::xml_node& n, std::string_view local)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == local)
            return c;
    return {};
}

pugi::xml_attribute attr(const pugi::xml_node& n, std::string_view local)
{
    // An exact name wins over a prefixed one wherever it stands: with both r:id and id present,
    // asking for "id" gives the plain id even if r:id comes first.
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        if (name == local)
            return a;
    }
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        // A declaration such as xmlns:r has the local name "r", so without this test a search for
        // "r" could return a namespace URI.
        if (name.rfind("xmlns", 0) != 0 && local_name(name) == local)
            return a;
    }
    return {};
}

std::string prefix_of(const pugi::xml_node& n)
{
    std::string_view name = n.name();
    const auto colon = name.find(':');
    // The colon is kept so that a new element's name can be made by plain concatenation, with or
    // without a prefix.
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

pugi::xml_attribute rel_id_attr(const pugi::xml_node& n)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        // Only a prefixed name counts, since an element can carry an unprefixed id of its own with
        // another meaning.
        if (name.find(':') != std::string_view::npos && name.rfind("xmlns", 0) != 0
            && local_name(name) == "id")
            return a;
    }
    return {};
}

namespace {
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};
}  // namespace

namespace {

// Characters XML 1.0 does not allow: C0 controls other than tab, line feed and carriage
// return, U+FFFE and U+FFFF, and surrogate code points (which UTF-8 cannot carry).
size_t forbidden_at(std::string_view s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
    // The remaining cases are three-byte sequences, so a lead byte too near the end is left as it
    // is rather than read past.
    if (i + 2 >= s.size())
        return 0;
    const unsigned char c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
    // U+FFFE is EF BF BE in UTF-8 and U+FFFF is EF BF BF.
    if (c == 0xEF && c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF))
        return 3;
    // Surrogates U+D800 to U+DFFF would be ED A0 80 to ED BF BF. ED with a second byte below A0 is
    // ordinary text up to U+D7FF and must stay.
    if (c == 0xED && c1 >= 0xA0 && c1 <= 0xBF)
        return 3;
    return 0;
}

// A character reference "&#N;" or "&#xH;" to a character XML does not allow (pugixml writes
// control characters so): its length, else 0.
size_t forbidden_reference_at(std::string_view s, size_t i)
{
    if (s.substr(i, 2) != "&#")
        return 0;
    const size_t semi = s.find(';', i);
    // The cap leaves room for "&#x10FFFF;", whose semicolon is 9 bytes in, and holds cp to at most
    // 8 decimal or 7 hex digits, so the sum below cannot overflow 32 bits.
    if (semi == std::string_view::npos || semi - i > 10)
        return 0;
    const bool hex = i + 2 < semi && (s[i + 2] == 'x' || s[i + 2] == 'X');
    unsigned long cp = 0;
    for (size_t k = i + (hex ? 3 : 2); k < semi; ++k) {
        const char d = s[k];
        const int v = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
        if (v < 0)
            return 0;
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
    }
    // In "&#x1F;" cp becomes 31, which is not allowed, and the length returned is 5 + 1 = 6. A
    // reference without digits leaves cp at 0 and is dropped as well.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF)
                         || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    return allowed ? 0 : semi - i + 1;
}

// Drops what XML 1.0 does not allow from serialised XML, so that a text holding such a
// character never makes a whole part unreadable.
void drop_forbidden(std::string& xml)
{
    // The first pass only searches, so text with nothing to drop is neither copied nor
    // reallocated. The lead-byte test keeps the two closer checks away from ordinary characters.
    size_t i = 0;
    while (i < xml.size()) {
        const unsigned char c = static_cast<unsigned char>(xml[i]);
        if (c < 0x20 || c == 0xEF || c == 0xED || c == '&') {
            if (forbidden_at(xml, i) || forbidden_reference_at(xml, i))
                break;
        }
        ++i;
    }
    if (i == xml.size())
        return;
    std::string out;
    out.reserve(xml.size());
    out.append(xml, 0, i);
    // Everything before i is already known to be good and was copied in one piece; from here on
    // each position is tested again.
    while (i < xml.size()) {
        size_t skip = forbidden_at(xml, i);
        if (!skip && xml[i] == '&')
            skip = forbidden_reference_at(xml, i);
        if (skip) {
            i += skip;
            continue;
        }
        out += xml[i++];
    }
    xml = std::move(out);
}

}  // namespace

double number_value(const pugi::xml_attribute& a, double fallback)
{
    // Stays false when the attribute is missing, so that case and unreadable text both end in the
    // fallback.
    bool ok = false;
    const double v = a ? parse_number(a.value(), ok) : 0;
    return ok ? v : fallback;
}

std::string number_text(double v)
{
    char buf[32];
    // Fifteen digits hide binary rounding: 0.1 + 0.2 is written as "0.3", not
    // "0.30000000000000004". The longest result, with sign, point and exponent, fits well within
    // the 32 bytes, so r.ec needs no test.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, static_cast<size_t>(r.ptr - buf));
}

std::string serialize(const pugi::xml_node& n)
{
    StringWriter w;
    n.print(w, "", pugi::format_raw);
    drop_forbidden(w.out);
    // out is a member, not a local variable, so without std::move it would be copied.
    return std::move(w.out);
}

std::string serialize_document(const pugi::xml_document& doc)
{
    StringWriter w;
    // A document that has its own declaration keeps it. Otherwise the one below is written first
    // and pugixml is told not to add its own, since two declarations would make the XML
    // ill-formed.
    bool has_decl = doc.first_child().type() == pugi::node_declaration;
    if (!has_decl)
        w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    doc.save(w, "", pugi::format_raw | (has_decl ? 0 : pugi::format_no_declaration), pugi::encoding_utf8);
    drop_forbidden(w.out);
    return std::move(w.out);
}

bool parse(pugi::xml_document& doc, const std::string& xml) { return parse(doc, xml.data(), xml.size()); }

bool parse(pugi::xml_document& doc, const char* data, size_t size) { return parse(doc, data, size, MAX_ELEMENTS); }

bool parse(pugi::xml_document& doc, const char* data, size_t size, size_t max_elements)
{
    size_t elements = 0;
    // The scan runs before load_buffer() because a limit checked on the finished DOM would come
    // after the memory was spent. On refusal the document is emptied, so no earlier content is
    // left in it.
    if (!measure(data, size, MAX_DEPTH, elements) || elements > max_elements) {
        doc.reset();
        return false;
    }
    return doc.load_buffer(data, size, PARSE_OPTIONS, pugi::encoding_utf8);
}

size_t tag_end(std::string_view s, size_t from)
{
    // Holds the open quote character, so an apostrophe inside a double-quoted value does not end
    // it.
    char quote = 0;
    for (size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Adds to elements without resetting it, so the caller starts it at zero. When the depth limit
// stops the scan, the count covers only what was seen so far.
bool measure(const char* data, size_t size, int max_depth, size_t& elements)
{
    std::string_view s(data, size);
    int depth = 0;
    size_t i = 0;
    // With the terminator absent this jumps to the end of the text, which ends the scan without an
    // error; rejecting such text is left to the parser.
    auto skip_past = [&](std::string_view end) {
        const auto at = s.find(end, i);
        i = at == std::string_view::npos ? s.size() : at + end.size();
    };
    while (i < s.size()) {
        const auto lt = s.find('<', i);
        if (lt == std::string_view::npos)
            break;
        i = lt + 1;
        if (i >= s.size())
            break;
        const char c = s[i];
        if (c == '/') {
            // Kept from going negative, or stray closing tags would earn credit for deeper nesting
            // later.
            depth = std::max(0, depth - 1);
            skip_past(">");
        } else if (c == '?') {
            skip_past("?>");
        } else if (c == '!') {
            // Comments and CDATA may hold '<' and '>' as plain text, so each is skipped to its own
            // terminator and its content is not counted as elements.
            if (s.substr(i, 3) == "!--")
                skip_past("-->");
            else if (s.substr(i, 8) == "![CDATA[")
                skip_past("]]>");
            else
                skip_past(">");
        } else {
            ++elements;
            // Tested before the tag is known to be self-closing, so with a limit of 256 an empty
            // element inside 256 open ones is refused too.
            if (++depth > max_depth)
                return false;
            i = std::min(tag_end(s, i), s.size());
            if (i < s.size() && s[i - 1] == '/')
                --depth;
            ++i;
        }
    }
    return true;
}

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex() accepted. Setting bit 0x20 folds 'A' to 'a', so both give 10.
int hex_val(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. A value
// above U+10FFFF appends nothing.
void append_utf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
}  // namespace

// Plain characters are not copied one by one: run marks where the uncopied stretch begins, and it
// is flushed when a replacement or a dropped character interrupts it, and once more at the end.
void append_escaped(std::string& out, std::string_view s, bool attr)
{
    size_t run = 0;  // start of the pending plain run
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const char* rep = nullptr;
        char buf[12];
        switch (c) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = attr ? "&quot;" : nullptr; break;
        // A parser turns a raw line feed or tab in an attribute value into a space, so there they
        // must be references; in element content they survive as they are.
        case '\n': rep = attr ? "&#10;" : nullptr; break;
        // Escaped in content too, because a parser normalises a raw carriage return to a line
        // feed.
        case '\r': rep = "&#13;"; break;
        case '\t': rep = attr ? "&#9;" : nullptr; break;
        // "_x0041_" is written as "_x005F_x0041_", and unescape_x() turns it back into "_x0041_"
        // instead of "A".
        case '_':
            // A literal "_xHHHH_" would read back as an escape: escape its underscore.
            if (i + 6 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3])
                && is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_')
                rep = "_x005F_";
            break;
        default:
            if (c < 0x20) {
                std::snprintf(buf, sizeof buf, "_x%04X_", c);
                rep = buf;
            } else if (const size_t gone = c >= 0xED ? forbidden_at(s, i) : 0) {
                // U+FFFE, U+FFFF and surrogates have no place in XML, escaped or not: dropped.
                out.append(s.data() + run, i - run);
                // The loop's own ++i supplies the last step, so a three-byte character advances i
                // by 2 here and the next run starts just after it.
                i += gone - 1;
                run = i + 1;
                continue;
            }
        }
        if (rep) {
            out.append(s.data() + run, i - run);
            out += rep;
            run = i + 1;
        }
    }
    out.append(s.data() + run, s.size() - run);
}

std::string unescape_x(std::string_view s)
{
    if (s.find("_x") == std::string_view::npos)
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3])
            && is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_') {
            // Four hex digits, highest first: "_x000A_" gives 10, a line feed.
            const unsigned cp = (hex_val(s[i + 2]) << 12) | (hex_val(s[i + 3]) << 8)
                                | (hex_val(s[i + 4]) << 4) | hex_val(s[i + 5]);
            if (cp < 0xD800 || cp > 0xDFFF)
                append_utf8(out, cp);
            // Steps over the whole escape, whose closing underscore cannot then open another. That
            // is why the rest of "_x005F_x0041_" is copied literally.
            i += 6;
            continue;
        }
        out += s[i];
    }
    return out;
}

std::string decode_entities(std::string_view s)
{
    std::string out;
    decode_entities_into(out, s);
    return out;
}

// Replaces the content of out but can reuse its capacity, which spares Pull an allocation per
// text. Since out is cleared first, s must not view into it.
void decode_entities_into(std::string& out, std::string_view s)
{
    out.clear();
    if (s.find('&') == std::string_view::npos) {
        out.append(s);
        return;
    }
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i);
        // With no semicolon close enough this is a bare ampersand: it is kept, and the characters
        // after it are copied as ordinary text by the next rounds.
        if (semi == std::string_view::npos || semi - i > 12) {
            out += '&';
            continue;
        }
        std::string_view ent = s.substr(i + 1, semi - i - 1);
        if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "amp") out += '&';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (!ent.empty() && ent[0] == '#') {
            unsigned long cp = 0;
            bool ok = ent.size() > 1;
            if (ok && (ent[1] == 'x' || ent[1] == 'X')) {
                ok = ent.size() > 2;
                for (size_t k = 2; ok && k < ent.size(); ++k) {
                    ok = is_hex(ent[k]);
                    cp = cp * 16 + (ok ? hex_val(ent[k]) : 0);
                }
            } else {
                for (size_t k = 1; ok && k < ent.size(); ++k) {
                    ok = ent[k] >= '0' && ent[k] <= '9';
                    cp = cp * 10 + (ent[k] - '0');
                }
            }
            if (!ok || cp > 0x10FFFF) {
                out += '&';
                continue;
            }
            append_utf8(out, static_cast<unsigned>(cp));
        } else {
            out += '&';  // unknown entity: kept literally, never expanded
            continue;
        }
        // Continues after the semicolon, so decoded output is not decoded again: "&amp;lt;"
        // becomes "&lt;", not "<".
        i = semi;
    }
}

Pull::Event Pull::next()
{
    // An error is final: each later call returns Error again, and resume_at() does not clear it.
    if (error_)
        return Error;
    // A self-closing tag gives two events, so callers see Start and End as for an element with a
    // body. name_ is untouched between them and is still right for the End.
    if (pending_end_) {
        pending_end_ = false;
        return End;  // the end of a self-closing element
    }
    // Comments and processing instructions are skipped up to their terminator (in a loop:
    // a file may hold any number of them in a row).
    const auto skip = [&](std::string_view terminator, const char* error) {
        const auto e = std::string_view(p_, static_cast<size_t>(end_ - p_)).find(terminator);
        if (e == std::string_view::npos) {
            error_ = error;
            return false;
        }
        p_ += e + terminator.size();
        return true;
    };
    for (;;) {
        if (p_ >= end_)
            return Done;
        const size_t left = static_cast<size_t>(end_ - p_);
        if (left >= 4 && std::memcmp(p_, "<!--", 4) == 0) {
            if (!skip("-->", "unterminated comment"))
                return Error;
            continue;
        }
        if (left >= 2 && p_[0] == '<' && p_[1] == '?') {
            if (!skip("?>", "unterminated processing instruction"))
                return Error;
            continue;
        }
        break;
    }
    // Text runs to the next '<', so a comment or CDATA section in the middle splits it into
    // several Text events. text_ holds only the latest one, and a caller wanting the whole must
    // join them.
    if (*p_ != '<') {
        const char* start = p_;
        const char* lt = static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
        p_ = lt ? lt : end_;
        decode_entities_into(text_, std::string_view(start, static_cast<size_t>(p_ - start)));
        return Text;
    }
    tag_start_ = static_cast<size_t>(p_ - begin_);
    const size_t left = static_cast<size_t>(end_ - p_);
    if (left >= 9 && std::memcmp(p_, "<![CDATA[", 9) == 0) {
        std::string_view rest(p_ + 9, left - 9);
        const auto e = rest.find("]]>");
        if (e == std::string_view::npos) {
            error_ = "unterminated CDATA";
            return Error;
        }
        // CDATA is literal, so entities in it are not decoded. The position then moves on by the 9
        // opening bytes, the content and the 3 closing ones.
        text_.assign(p_ + 9, e);
        p_ += 9 + e + 3;
        return Text;
    }
    // Has to follow the CDATA and comment tests, which also begin with "<!"; what is left, such as
    // a DOCTYPE, ends the walk.
    if (left >= 2 && p_[1] == '!') {
        error_ = "declarations are not allowed here";
        return Error;
    }
    const bool closing = left >= 2 && p_[1] == '/';
    const char* q = p_ + (closing ? 2 : 1);
    const char* name_start = q;
    while (q < end_ && *q != '>' && *q != '/' && *q != ' ' && *q != '\t' && *q != '\n' && *q != '\r')
        ++q;
    if (q == name_start || q >= end_) {
        error_ = "malformed tag";
        return Error;
    }
    // name_ and attrs_ are views into the caller's bytes, which must therefore outlive the
    // parser's use of them.
    name_ = local_name(std::string_view(name_start, static_cast<size_t>(q - name_start)));
    const char* attrs_start = q;
    char quote = 0;
    while (q < end_) {
        if (quote) {
            if (*q == quote)
                quote = 0;
        } else if (*q == '"' || *q == '\'') {
            quote = *q;
        } else if (*q == '>') {
            break;
        }
        ++q;
    }
    if (q >= end_) {
        error_ = "unterminated tag";
        return Error;
    }
    // For "<c/>" the name scan stops at the slash, so attrs_start points at it and q at the '>';
    // the slash is then cut off, leaving attrs_ empty.
    self_closing_ = !closing && q > attrs_start && q[-1] == '/';
    attrs_ = std::string_view(attrs_start, static_cast<size_t>(q - attrs_start - (self_closing_ ? 1 : 0)));
    p_ = q + 1;
    if (closing)
        return End;
    pending_end_ = self_closing_;
    return Start;
}

// Scans the raw text anew on each call and leaves value unchanged when it returns false.
bool Pull::attribute(std::string_view local, std::string& value) const
{
    std::string_view a = attrs_;
    size_t i = 0;
    while (i < a.size()) {
        while (i < a.size() && (a[i] == ' ' || a[i] == '\t' || a[i] == '\n' || a[i] == '\r'))
            ++i;
        const size_t ns = i;
        while (i < a.size() && a[i] != '=' && a[i] != ' ')
            ++i;
        std::string_view qname = a.substr(ns, i - ns);
        while (i < a.size() && a[i] != '"' && a[i] != '\'')
            ++i;
        if (i >= a.size())
            return false;
        const char quote = a[i++];
        const size_t vs = i;
        while (i < a.size() && a[i] != quote)
            ++i;
        if (i >= a.size())
            return false;
        std::string_view v = a.substr(vs, i - vs);
        ++i;
        // Tested only after i has moved past the value, so continue goes on with the next
        // attribute.
        if (qname.rfind("xmlns", 0) == 0)
            continue;
        // The first local match in written order wins. Unlike attr() there is no preference for an
        // unprefixed name, so an r:id standing before id is what "id" finds.
        if (local_name(qname) == local) {
            value = decode_entities(v);
            return true;
        }
    }
    return false;
}

}  // namespace xlsx_xml
