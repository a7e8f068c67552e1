/*
 * Maps cell styles to small integer ids and keeps the workbook's style sheet XML in step with
 * them. Loading parses the sheet into tables of fonts, fills, borders and format records; an
 * entry's position in its table is the number by which others refer to it, so entries are appended
 * and not moved or dropped. Interning turns each part of a style into XML and looks that text up,
 * so equal styles share one id. Saving puts the tables back into the loaded document, using the
 * original text of loaded entries and generated text for new ones, and leaves the document's other
 * elements in place. The constructor loads a built-in default sheet, and a later load() replaces
 * all tables, so ids handed out before it no longer apply.
 */
#include "xlsx/xlsx_style.h"

#include "xlsx/xlsx_number_format.h"
#include "xlsx/xlsx_xml.h"

#include <pugixml.hpp>
#include <QHash>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

using namespace xlsx_xml;

// Six digits get an opaque alpha in front, so "ff0000" becomes "FFFF0000"; text of another length
// is only upper-cased, not checked. Upper case matters because the colour ends up in the lookup
// text of fonts, fills and borders, and parse_color() upper-cases too.
XlsxColor XlsxColor::from_rgb(const QString& rgb)
{
    XlsxColor c;
    c.rgb = rgb.size() == 6 ? QStringLiteral("FF") + rgb.toUpper() : rgb.toUpper();
    return c;
}

// A solid pattern is painted in its foreground colour; the background is set to the same value.
XlsxFill XlsxFill::solid(const QString& rgb)
{
    XlsxFill f;
    f.pattern = QStringLiteral("solid");
    f.fg = XlsxColor::from_rgb(rgb);
    f.bg = XlsxColor::from_rgb(rgb);
    return f;
}

XlsxBorder XlsxBorder::thin_box()
{
    XlsxBorder b;
    b.left.style = b.right.style = b.top.style = b.bottom.style = QStringLiteral("thin");
    return b;
}

// Returns an empty string for an id that is not listed, which callers use to tell "no built-in
// code" from a real one.
QString builtin_number_format(int id)
{
    switch (id) {
    case 0: return QStringLiteral("General");
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    // The literal is split because two question marks followed by a slash form a trigraph, which a
    // compiler may turn into a backslash. Joined, the pieces read as two question marks on each
    // side of the slash.
    case 13: return QStringLiteral("# ?" "?/?" "?");
    case 14: return QStringLiteral("mm-dd-yy");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("m/d/yy h:mm");
    case 37: return QStringLiteral("#,##0 ;(#,##0)");
    case 38: return QStringLiteral("#,##0 ;[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00;(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00;[Red](#,##0.00)");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mmss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: return QString();
    }
}

// Ids in these ranges count as dates whatever the code says. That matters for 27 to 36 and 50 to
// 58, which builtin_number_format() does not list, so a sheet using them without its own code
// would give an empty text to judge.
bool is_date_format(int id, const QString& code)
{
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
        return true;
    // One reading of format codes for what a cell holds and what it shows: "General\"元\"", a
    // scientific "0.00E+00" and "[DBNum2]General" (the amount in capitals) hold numbers.
    return xlsx_number_format::is_date(code);
}

namespace {

std::string u8(const QString& s) { return s.toStdString(); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// An attribute's text, empty when it holds the format's default value.
QString non_default(const pugi::xml_node& n, const char* name, const char16_t* def)
{
    QString v = qs(xlsx_xml::attr(n, name).value());
    if (v == def)
        v.clear();
    return v;
}

std::string num(double v) { return xlsx_xml::number_text(v); }

// Starts with a space, so calls can be chained directly after a tag name or another attribute.
void attr_text(std::string& out, const char* name, const QString& v)
{
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, u8(v), true);
    out += '"';
}

// Returns an empty string for an unset colour, so callers can append the result unconditionally or
// test it to choose a self-closing parent. Theme and index 0 are real values, hence the tests
// against 0 inclusive; negative means not given.
std::string color_xml(const char* tag, const XlsxColor& c)
{
    if (!c.is_set())
        return {};
    std::string out = "<";
    out += tag;
    if (c.automatic)
        out += " auto=\"1\"";
    if (!c.rgb.isEmpty())
        attr_text(out, "rgb", c.rgb);
    if (c.theme >= 0)
        out += " theme=\"" + std::to_string(c.theme) + "\"";
    if (c.indexed >= 0)
        out += " indexed=\"" + std::to_string(c.indexed) + "\"";
    if (c.tint != 0)
        out += " tint=\"" + num(c.tint) + "\"";
    out += "/>";
    return out;
}

// A missing element gives the default colour. Theme and index are touched only when their
// attribute exists, so the "not given" state of the default survives.
XlsxColor parse_color(const pugi::xml_node& n)
{
    XlsxColor c;
    if (!n)
        return c;
    c.rgb = qs(attr(n, "rgb").value()).toUpper();
    if (auto a = attr(n, "theme"))
        c.theme = a.as_int(-1);
    if (auto a = attr(n, "indexed"))
        c.indexed = a.as_int(-1);
    c.tint = xlsx_xml::number_value(attr(n, "tint"), 0);
    c.automatic = attr(n, "auto").as_bool(false);
    return c;
}

// Reads an on/off child element: absent is false, present without "val" is true, and with "val"
// the value decides, so a "b" element with val 0 is not bold.
bool flag(const pugi::xml_node& n, std::string_view name)
{
    pugi::xml_node c = child(n, name);
    if (!c)
        return false;
    pugi::xml_attribute v = attr(c, "val");
    return !v || v.as_bool(true);
}

XlsxFont parse_font(const pugi::xml_node& n)
{
    XlsxFont f;
    f.name = qs(attr(child(n, "name"), "val").value());
    f.size = xlsx_xml::number_value(attr(child(n, "sz"), "val"), 0);
    f.bold = flag(n, "b");
    f.italic = flag(n, "i");
    f.strike = flag(n, "strike");
    // An underline element without "val" means single, and "none" is stored as empty like a
    // missing element. Both spellings of a state therefore give the same text in font_xml() and
    // share one table entry.
    if (pugi::xml_node u = child(n, "u")) {
        pugi::xml_attribute v = attr(u, "val");
        f.underline = v ? qs(v.value()) : QStringLiteral("single");
        if (f.underline == u"none")
            f.underline.clear();
    }
    f.color = parse_color(child(n, "color"));
    f.vert_align = qs(attr(child(n, "vertAlign"), "val").value());
    if (pugi::xml_node c = child(n, "family"))
        f.family = attr(c, "val").as_int(-1);
    if (pugi::xml_node c = child(n, "charset"))
        f.charset = attr(c, "val").as_int(-1);
    f.scheme = qs(attr(child(n, "scheme"), "val").value());
    return f;
}

// The result is written to the sheet and also serves as the key under which the font is interned.
// A font field left out here would make two fonts that differ only in that field collapse into one
// entry.
std::string font_xml(const XlsxFont& f)
{
    std::string out = "<font>";
    if (f.bold) out += "<b/>";
    if (f.italic) out += "<i/>";
    if (f.strike) out += "<strike/>";
    if (!f.underline.isEmpty()) {
        out += "<u";
        if (f.underline != u"single")
            attr_text(out, "val", f.underline);
        out += "/>";
    }
    if (!f.vert_align.isEmpty()) {
        out += "<vertAlign";
        attr_text(out, "val", f.vert_align);
        out += "/>";
    }
    // Size 0 stands for "not given", which is what parse_font() stores when the element is
    // missing.
    if (f.size > 0)
        out += "<sz val=\"" + num(f.size) + "\"/>";
    out += color_xml("color", f.color);
    if (!f.name.isEmpty()) {
        out += "<name";
        attr_text(out, "val", f.name);
        out += "/>";
    }
    if (f.family >= 0)
        out += "<family val=\"" + std::to_string(f.family) + "\"/>";
    if (f.charset >= 0)
        out += "<charset val=\"" + std::to_string(f.charset) + "\"/>";
    if (!f.scheme.isEmpty()) {
        out += "<scheme";
        attr_text(out, "val", f.scheme);
        out += "/>";
    }
    out += "</font>";
    return out;
}

XlsxFill parse_fill(const pugi::xml_node& n)
{
    XlsxFill f;
    if (pugi::xml_node p = child(n, "patternFill")) {
        f.pattern = qs(attr(p, "patternType").value());
        f.fg = parse_color(child(p, "fgColor"));
        f.bg = parse_color(child(p, "bgColor"));
    } else if (child(n, "gradientFill")) {
        // Gradients are not broken into fields; the whole fill element is kept as text, and
        // fill_xml() returns it unchanged. Such a fill is thus equal only to one with identical
        // text.
        f.raw = QString::fromStdString(serialize(n));
    }
    return f;
}

std::string fill_xml(const XlsxFill& f)
{
    if (!f.raw.isEmpty())
        return u8(f.raw);
    std::string out = "<fill><patternFill";
    // An empty pattern is written as "none", so a default fill and a loaded "none" fill have the
    // same key. In the default sheet both lead to fill 0.
    attr_text(out, "patternType", f.pattern.isEmpty() ? QStringLiteral("none") : f.pattern);
    const std::string fg = color_xml("fgColor", f.fg), bg = color_xml("bgColor", f.bg);
    if (fg.empty() && bg.empty())
        return out + "/></fill>";
    return out + ">" + fg + bg + "</patternFill></fill>";
}

// A style of "none" is stored as empty, the same as a side that is missing.
XlsxBorderSide parse_side(const pugi::xml_node& n)
{
    XlsxBorderSide s;
    if (!n)
        return s;
    s.style = non_default(n, "style", u"none");
    s.color = parse_color(child(n, "color"));
    return s;
}

XlsxBorder parse_border(const pugi::xml_node& n)
{
    XlsxBorder b;
    b.left = parse_side(child(n, "left"));
    // Some sheets name the sides "start" and "end" instead of "left" and "right". These are read
    // only when the usual element is absent, and border_xml() writes them as left and right.
    if (!child(n, "left"))
        b.left = parse_side(child(n, "start"));
    b.right = parse_side(child(n, "right"));
    if (!child(n, "right"))
        b.right = parse_side(child(n, "end"));
    b.top = parse_side(child(n, "top"));
    b.bottom = parse_side(child(n, "bottom"));
    b.diagonal = parse_side(child(n, "diagonal"));
    b.diagonal_up = attr(n, "diagonalUp").as_bool(false);
    b.diagonal_down = attr(n, "diagonalDown").as_bool(false);
    return b;
}

// A side without a line style is written as an empty element and its colour is dropped, so borders
// that differ only in the colour of an undrawn side share one entry.
std::string side_xml(const char* tag, const XlsxBorderSide& s)
{
    std::string out = "<";
    out += tag;
    if (s.style.isEmpty())
        return out + "/>";
    attr_text(out, "style", s.style);
    const std::string c = color_xml("color", s.color);
    if (c.empty())
        return out + "/>";
    return out + ">" + c + "</" + tag + ">";
}

std::string border_xml(const XlsxBorder& b)
{
    std::string out = "<border";
    if (b.diagonal_up) out += " diagonalUp=\"1\"";
    if (b.diagonal_down) out += " diagonalDown=\"1\"";
    out += ">";
    out += side_xml("left", b.left);
    out += side_xml("right", b.right);
    out += side_xml("top", b.top);
    out += side_xml("bottom", b.bottom);
    out += side_xml("diagonal", b.diagonal);
    return out + "</border>";
}

// The format's defaults "general" and "bottom" become empty, so an alignment element that spells
// them out compares equal to having none.
XlsxAlignment parse_alignment(const pugi::xml_node& n)
{
    XlsxAlignment a;
    if (!n)
        return a;
    a.horizontal = non_default(n, "horizontal", u"general");
    a.vertical = non_default(n, "vertical", u"bottom");
    a.wrap = attr(n, "wrapText").as_bool(false);
    a.shrink = attr(n, "shrinkToFit").as_bool(false);
    a.indent = attr(n, "indent").as_int(0);
    a.rotation = attr(n, "textRotation").as_int(0);
    a.reading_order = attr(n, "readingOrder").as_int(0);
    return a;
}

// Returns nothing for a default alignment; xf_xml() relies on that emptiness to leave out both the
// child element and its apply flag.
std::string alignment_xml(const XlsxAlignment& a)
{
    if (a == XlsxAlignment{})
        return {};
    std::string out = "<alignment";
    if (!a.horizontal.isEmpty()) attr_text(out, "horizontal", a.horizontal);
    if (!a.vertical.isEmpty()) attr_text(out, "vertical", a.vertical);
    if (a.rotation) out += " textRotation=\"" + std::to_string(a.rotation) + "\"";
    if (a.wrap) out += " wrapText=\"1\"";
    if (a.indent) out += " indent=\"" + std::to_string(a.indent) + "\"";
    if (a.shrink) out += " shrinkToFit=\"1\"";
    if (a.reading_order) out += " readingOrder=\"" + std::to_string(a.reading_order) + "\"";
    return out + "/>";
}

// Cells are locked by default, so only an unlocked state is written. As with alignment, an empty
// result tells xf_xml() to leave the element out.
std::string protection_xml(const XlsxProtection& p)
{
    if (p == XlsxProtection{})
        return {};
    std::string out = "<protection";
    if (!p.locked) out += " locked=\"0\"";
    if (p.hidden) out += " hidden=\"1\"";
    return out + "/>";
}

// One format record. font, fill and border are positions in the three tables and xf_id is a
// position among the cellStyleXfs records, but num_fmt is a number format id, not a position.
struct Xf {
    int num_fmt = 0, font = 0, fill = 0, border = 0, xf_id = 0;
    XlsxAlignment alignment;
    XlsxProtection protection;
    bool quote_prefix = false;
    std::string raw;  // as read from the file
};

// Writes a record and, through xf_key(), also provides its lookup key, so each field that
// distinguishes two cell styles has to appear here. Records of cellStyleXfs are written without
// xfId because they are what xfId points to. For example, format 9 with all else default gives
// numFmtId 9, zeros for the other ids and applyNumberFormat 1, with no child elements.
std::string xf_xml(const Xf& x, bool with_xf_id)
{
    std::string out = "<xf numFmtId=\"" + std::to_string(x.num_fmt) + "\" fontId=\"" + std::to_string(x.font)
                      + "\" fillId=\"" + std::to_string(x.fill) + "\" borderId=\"" + std::to_string(x.border) + "\"";
    if (with_xf_id)
        out += " xfId=\"" + std::to_string(x.xf_id) + "\"";
    if (x.quote_prefix) out += " quotePrefix=\"1\"";
    if (x.num_fmt) out += " applyNumberFormat=\"1\"";
    if (x.font) out += " applyFont=\"1\"";
    if (x.fill) out += " applyFill=\"1\"";
    if (x.border) out += " applyBorder=\"1\"";
    const std::string a = alignment_xml(x.alignment), p = protection_xml(x.protection);
    if (!a.empty()) out += " applyAlignment=\"1\"";
    if (!p.empty()) out += " applyProtection=\"1\"";
    if (a.empty() && p.empty())
        return out + "/>";
    return out + ">" + a + p + "</xf>";
}

// The two fills are both required: spreadsheet programs reserve positions 0 and 1 for "none" and
// "gray125". A new fill interned into this sheet therefore gets position 2.
const char* DEFAULT_STYLES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
    "</styleSheet>";

template <typename T>
struct Table {
    std::vector<T> items;
    std::vector<std::string> raw;             // original XML of loaded entries ("" for new)
    std::unordered_map<std::string, int> index;  // generated XML -> first index

    // Returns the position of the entry whose generated XML equals xml, or appends the value with
    // an empty raw text, which marks it as one to generate on save. The caller must pass the XML
    // generated from v itself.
    int intern(const T& v, const std::string& xml)
    {
        auto it = index.find(xml);
        if (it != index.end())
            return it->second;
        items.push_back(v);
        raw.emplace_back();
        const int id = static_cast<int>(items.size() - 1);
        index.emplace(xml, id);
        return id;
    }
    // Loaded duplicates are kept, because format records refer to entries by position and dropping
    // one would shift all that follow. The index keeps the first: if fonts 0 and 3 are equal,
    // intern() returns 0 while records pointing at 3 still find it.
    void add_loaded(const T& v, const std::string& gen, std::string original)
    {
        items.push_back(v);
        raw.push_back(std::move(original));
        index.emplace(gen, static_cast<int>(items.size() - 1));
    }
    void clear()
    {
        items.clear();
        raw.clear();
        index.clear();
    }
};

}  // namespace

struct XlsxStyleStore::Impl {
    pugi::xml_document doc;
    std::string prefix;  // element prefix of the style sheet ("" or "x:")
    std::map<int, QString> custom_formats;
    std::unordered_map<std::string, int> format_ids;  // code -> id
    // The id tried first for a new custom code. Loading raises it above the ids in the sheet but
    // does not lower it again.
    int next_format_id = 164;
    Table<XlsxFont> fonts;
    Table<XlsxFill> fills;
    Table<XlsxBorder> borders;
    std::vector<Xf> xfs;
    std::unordered_map<std::string, XlsxStyleId> xf_index;
    std::vector<Xf> style_xfs;  // cellStyleXfs
    std::map<QString, int> named;  // cellStyle name -> xfId
    std::vector<char> date_cache;  // per xf: 0 unknown, 1 no, 2 yes

    // The sheet's own codes come first, so a sheet that redefines a built-in id gets its own
    // meaning.
    QString format_code(int id) const
    {
        auto it = custom_formats.find(id);
        if (it != custom_formats.end())
            return it->second;
        return builtin_number_format(id);
    }

    // Finds or creates the id for a code. In a default store "0%" gives the built-in 9, while
    // "yyyy-mm-dd" is not built in and gets 164, then 164 again on the next call.
    int format_id(const QString& code)
    {
        if (code.isEmpty() || code == u"General")
            return 0;
        // A built-in id that the sheet has redefined is skipped, since format_code() would return
        // the sheet's code for it. Unlisted ids yield an empty text, which cannot match here
        // because an empty code has already returned.
        for (int id = 1; id <= 49; ++id)
            if (!custom_formats.count(id) && builtin_number_format(id) == code)
                return id;
        const std::string key = u8(code);
        auto it = format_ids.find(key);
        if (it != format_ids.end())
            return it->second;
        while (custom_formats.count(next_format_id))
            ++next_format_id;
        const int id = next_format_id++;
        custom_formats[id] = code;
        format_ids[key] = id;
        return id;
    }

    // A format record for a style, its parts interned.
    Xf compose(const XlsxStyle& s)
    {
        // Link to a named style and quote prefix are left at their defaults;
        // XlsxStyleStore::intern() fills them in before it builds the key.
        Xf x;
        x.font = fonts.intern(s.font, font_xml(s.font));
        x.fill = fills.intern(s.fill, fill_xml(s.fill));
        x.border = borders.intern(s.border, border_xml(s.border));
        x.num_fmt = format_id(s.number_format);
        x.alignment = s.alignment;
        x.protection = s.protection;
        return x;
    }

    // The xfId is part of the key, so equal formatting based on two different named styles stays
    // two cell styles.
    static std::string xf_key(const Xf& x)
    {
        return xf_xml(x, true);
    }

    // Appends each record at its position in the element, duplicates included, because cells and
    // named styles refer to it by that position. index is set only for cellXfs: cellStyleXfs has
    // its own numbering, and its positions must not be returned as cell style ids.
    void load_xfs(const pugi::xml_node& parent, std::vector<Xf>& out, bool index)
    {
        for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
            if (!is(n, "xf"))
                continue;
            Xf x;
            x.num_fmt = attr(n, "numFmtId").as_int(0);
            x.font = attr(n, "fontId").as_int(0);
            x.fill = attr(n, "fillId").as_int(0);
            x.border = attr(n, "borderId").as_int(0);
            x.xf_id = attr(n, "xfId").as_int(0);
            x.quote_prefix = attr(n, "quotePrefix").as_bool(false);
            x.alignment = parse_alignment(child(n, "alignment"));
            if (pugi::xml_node p = child(n, "protection")) {
                x.protection.locked = attr(p, "locked").as_bool(true);
                x.protection.hidden = attr(p, "hidden").as_bool(false);
            }
            x.raw = serialize(n);
            // Runs before the record is appended, so out.size() is the position it is about to
            // take. For equal records the first stays in the index.
            if (index)
                xf_index.emplace(xf_key(x), static_cast<XlsxStyleId>(out.size()));
            out.push_back(std::move(x));
        }
    }

    // Replaces the whole content, including the defaults from the constructor, and throws
    // std::runtime_error for text that is not XML or has another root element. The tables are
    // cleared only after both checks.
    void load(const std::string& xml)
    {
        if (!parse(doc, xml))
            throw std::runtime_error("styles.xml is not well-formed");
        pugi::xml_node root = doc.document_element();
        if (!is(root, "styleSheet"))
            throw std::runtime_error("styles.xml has no style sheet");
        prefix = prefix_of(root);
        custom_formats.clear();
        format_ids.clear();
        fonts.clear();
        fills.clear();
        borders.clear();
        xfs.clear();
        xf_index.clear();
        style_xfs.clear();
        named.clear();
        for (pugi::xml_node n : child(root, "numFmts").children()) {
            if (!is(n, "numFmt"))
                continue;
            const int id = attr(n, "numFmtId").as_int(-1);
            if (id < 0)
                continue;
            const QString code = qs(attr(n, "formatCode").value());
            custom_formats[id] = code;
            format_ids.emplace(u8(code), id);
            // With ids 164 and 170 in the sheet, the next new code gets 171.
            next_format_id = std::max(next_format_id, id + 1);
        }
        for (pugi::xml_node n : child(root, "fonts").children())
            if (is(n, "font")) {
                XlsxFont f = parse_font(n);
                fonts.add_loaded(f, font_xml(f), serialize(n));
            }
        for (pugi::xml_node n : child(root, "fills").children())
            if (is(n, "fill")) {
                XlsxFill f = parse_fill(n);
                fills.add_loaded(f, fill_xml(f), serialize(n));
            }
        for (pugi::xml_node n : child(root, "borders").children())
            if (is(n, "border")) {
                XlsxBorder b = parse_border(n);
                borders.add_loaded(b, border_xml(b), serialize(n));
            }
        load_xfs(child(root, "cellStyleXfs"), style_xfs, false);
        load_xfs(child(root, "cellXfs"), xfs, true);
        // For a name that occurs twice the first entry counts.
        for (pugi::xml_node n : child(root, "cellStyles").children())
            if (is(n, "cellStyle"))
                named.emplace(qs(attr(n, "name").value()), attr(n, "xfId").as_int(0));
        // A sheet without the mandatory first entries still gets a usable default.
        if (fonts.items.empty())
            fonts.intern(XlsxFont{}, font_xml(XlsxFont{}));
        // Both reserved fills are created, in this order, so that "none" lands on position 0 and
        // "gray125" on 1.
        if (fills.items.empty()) {
            XlsxFill none, gray;
            gray.pattern = QStringLiteral("gray125");
            fills.intern(none, fill_xml(none));
            fills.intern(gray, fill_xml(gray));
        }
        if (borders.items.empty())
            borders.intern(XlsxBorder{}, border_xml(XlsxBorder{}));
        if (xfs.empty()) {
            // The blank record points at position 0 of fonts, fills and borders, which the steps
            // above have made sure exist.
            Xf x;
            xf_index.emplace(xf_key(x), 0);
            xfs.push_back(x);
        }
        if (style_xfs.empty())
            style_xfs.push_back(Xf{});
        // Answers cached for the previous sheet would belong to other styles under the same ids.
        date_cache.assign(xfs.size(), 0);
    }

    // Rebuilds one collection element from raw and generated entries.
    pugi::xml_node replace_collection(const char* local, const char* after[], const std::vector<std::string>& items)
    {
        pugi::xml_node root = doc.document_element();
        pugi::xml_node old = child(root, local);
        pugi::xml_node n;
        const std::string name = prefix + local;
        // An existing collection is replaced where it stands. A missing one is inserted after the
        // last of the elements listed in after, which ends with a null pointer, because the format
        // fixes the order of these children; the loop deliberately runs on so that a later match
        // wins. With numFmts and fonts present, new fills go behind fonts; with none of the listed
        // elements present, the collection becomes the first child.
        if (old) {
            n = root.insert_child_before(name.c_str(), old);
            root.remove_child(old);
        } else {
            pugi::xml_node anchor;
            for (const char** a = after; *a; ++a)
                if (pugi::xml_node c = child(root, *a))
                    anchor = c;
            n = anchor ? root.insert_child_after(name.c_str(), anchor) : root.prepend_child(name.c_str());
        }
        n.append_attribute("count") = static_cast<unsigned long long>(items.size());
        std::string all;
        for (const auto& s : items)
            all += s;
        if (!all.empty()) {
            // Entries written with a prefixed style sheet keep that prefix.
            if (!prefix.empty()) {
                pugi::xml_document frag;
                // The prefix is stored with its colon, which the declaration must not have: "x:"
                // becomes xmlns:x. The wrapper gives the entries a single root to be parsed under.
                std::string wrapped = "<w xmlns:" + prefix.substr(0, prefix.size() - 1)
                                      + "=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + all + "</w>";
                frag.load_buffer(wrapped.data(), wrapped.size(), PARSE_OPTIONS);
                for (pugi::xml_node c : frag.document_element().children()) {
                    // Original entries already carry the prefix and generated ones do not;
                    // add_prefix() changes only the latter.
                    pugi::xml_node copy = n.append_copy(c);
                    add_prefix(copy);
                }
            } else {
                n.append_buffer(all.data(), all.size(), PARSE_OPTIONS);
            }
        }
        return n;
    }

    // Names that already contain a colon are left alone, so running it over mixed content is fine.
    // It descends through all child elements, since generated entries have unprefixed children
    // too.
    void add_prefix(pugi::xml_node n)
    {
        std::string_view name = n.name();
        if (name.find(':') == std::string_view::npos)
            n.set_name((prefix + std::string(name)).c_str());
        for (pugi::xml_node c : n.children())
            if (c.type() == pugi::node_element)
                add_prefix(c);
    }

    std::string save()
    {
        if (!doc.document_element()) {
            std::string def = DEFAULT_STYLES;
            if (!parse(doc, def))
                throw std::runtime_error("default styles");
        }
        std::vector<std::string> items;
        for (const auto& [id, code] : custom_formats) {
            std::string e = "<numFmt numFmtId=\"" + std::to_string(id) + "\"";
            attr_text(e, "formatCode", code);
            items.push_back(e + "/>");
        }
        // Each list names the elements that must come before a collection, in document order.
        // after_borders is used for cellXfs, which also follows cellStyleXfs; the shorter list
        // further down is for cellStyleXfs itself.
        static const char* none[] = {nullptr};
        static const char* after_fmt[] = {"numFmts", nullptr};
        static const char* after_fonts[] = {"numFmts", "fonts", nullptr};
        static const char* after_fills[] = {"numFmts", "fonts", "fills", nullptr};
        static const char* after_borders[] = {"numFmts", "fonts", "fills", "borders", "cellStyleXfs", nullptr};
        // Without custom codes the element is removed rather than written empty.
        if (!items.empty())
            replace_collection("numFmts", none, items);
        else if (pugi::xml_node old = child(doc.document_element(), "numFmts"))
            doc.document_element().remove_child(old);
        // Loaded entries go out as their original text, so details the structs have no field for
        // survive. The output keeps table order, which keeps the positions in the format records
        // valid.
        auto gen = [](const auto& table, auto&& to_xml) {
            std::vector<std::string> out;
            for (size_t i = 0; i < table.items.size(); ++i)
                out.push_back(table.raw[i].empty() ? to_xml(table.items[i]) : table.raw[i]);
            return out;
        };
        replace_collection("fonts", after_fmt, gen(fonts, font_xml));
        replace_collection("fills", after_fonts, gen(fills, fill_xml));
        replace_collection("borders", after_fills, gen(borders, border_xml));
        {
            std::vector<std::string> sx;
            for (const Xf& x : style_xfs)
                sx.push_back(x.raw.empty() ? xf_xml(x, false) : x.raw);
            static const char* after_b[] = {"numFmts", "fonts", "fills", "borders", nullptr};
            replace_collection("cellStyleXfs", after_b, sx);
        }
        std::vector<std::string> cx;
        cx.reserve(xfs.size());
        for (const Xf& x : xfs)
            cx.push_back(x.raw.empty() ? xf_xml(x, true) : x.raw);
        replace_collection("cellXfs", after_borders, cx);
        // Named styles added by this program.
        pugi::xml_node root = doc.document_element();
        pugi::xml_node styles = child(root, "cellStyles");
        if (!styles) {
            // cellXfs exists by now, because replace_collection() has just written it.
            styles = root.insert_child_after((prefix + "cellStyles").c_str(), child(root, "cellXfs"));
        }
        // Names already in the document are left as they are. This also keeps a second save() from
        // adding the same style twice, since the first one left its additions in doc.
        std::map<QString, int> present;
        for (pugi::xml_node n : styles.children())
            if (is(n, "cellStyle"))
                present.emplace(qs(attr(n, "name").value()), 1);
        for (const auto& [name, xf_id] : named) {
            if (present.count(name))
                continue;
            pugi::xml_node s = styles.append_child((prefix + "cellStyle").c_str());
            s.append_attribute("name") = u8(name).c_str();
            s.append_attribute("xfId") = xf_id;
            if (name == u"Normal")
                s.append_attribute("builtinId") = 0;
        }
        // Counted afresh after the additions, so the attribute matches the elements even if the
        // loaded count did not.
        int count = 0;
        for (pugi::xml_node n : styles.children())
            if (is(n, "cellStyle"))
                ++count;
        if (pugi::xml_attribute a = attr(styles, "count"))
            a = count;
        else
            styles.prepend_attribute("count") = count;
        return serialize_document(doc);
    }
};

// Starting from the default sheet means style id 0 exists from the beginning.
XlsxStyleStore::XlsxStyleStore() : d(std::make_unique<Impl>())
{
    d->load(DEFAULT_STYLES);
}

XlsxStyleStore::~XlsxStyleStore() = default;

// Style ids obtained earlier must not be used after this call, as the tables they index are
// replaced.
void XlsxStyleStore::load(const std::string& xml) { d->load(xml); }
std::string XlsxStyleStore::save_xml() { return d->save(); }
size_t XlsxStyleStore::size() const { return d->xfs.size(); }

// Puts a style together again from its record and the tables. An unknown id gives a default style,
// and a part whose position lies outside its table stays at its default, because positions read
// from a sheet are not checked on loading.
XlsxStyle XlsxStyleStore::style(XlsxStyleId id) const
{
    XlsxStyle s;
    if (id >= d->xfs.size())
        return s;
    const Xf& x = d->xfs[id];
    if (x.font >= 0 && x.font < static_cast<int>(d->fonts.items.size()))
        s.font = d->fonts.items[static_cast<size_t>(x.font)];
    if (x.fill >= 0 && x.fill < static_cast<int>(d->fills.items.size()))
        s.fill = d->fills.items[static_cast<size_t>(x.fill)];
    if (x.border >= 0 && x.border < static_cast<int>(d->borders.items.size()))
        s.border = d->borders.items[static_cast<size_t>(x.border)];
    s.alignment = x.alignment;
    s.protection = x.protection;
    s.number_format = d->format_code(x.num_fmt);
    if (s.number_format.isEmpty())
        s.number_format = QStringLiteral("General");
    s.quote_prefix = x.quote_prefix;
    // Record 0 counts as no named style. If several names share a record, the first in map order
    // is reported.
    if (x.xf_id != 0)
        for (const auto& [name, xf_id] : d->named)
            if (xf_id == x.xf_id) {
                s.named_style = name;
                break;
            }
    return s;
}

// Falls back to "General" for an unknown id and for a format id that has no code.
QString XlsxStyleStore::number_format(XlsxStyleId id) const
{
    if (id >= d->xfs.size())
        return QStringLiteral("General");
    const QString code = d->format_code(d->xfs[id].num_fmt);
    return code.isEmpty() ? QStringLiteral("General") : code;
}

// Style 0 is reported as no date without looking at its format. Other answers are worked out once
// and cached; they stay valid because a record's format does not change after it is added.
bool XlsxStyleStore::is_date(XlsxStyleId id) const
{
    if (id >= d->xfs.size() || id == 0)
        return false;
    // intern() adds records without touching the cache, so it is extended here, with new slots
    // marked unknown.
    if (d->date_cache.size() < d->xfs.size())
        d->date_cache.resize(d->xfs.size(), 0);
    char& c = d->date_cache[id];
    if (c == 0) {
        const int fmt = d->xfs[id].num_fmt;
        c = is_date_format(fmt, d->format_code(fmt)) ? 2 : 1;
    }
    return c == 2;
}

// Returns the id of an equal style or appends a new record. In a fresh store the first style that
// differs from the default gets id 1, and interning it again returns 1. A named style must already
// be known, otherwise std::invalid_argument is raised; naming it only sets the link, and the
// formatting still comes from the fields of s.
XlsxStyleId XlsxStyleStore::intern(const XlsxStyle& s)
{
    Xf x = d->compose(s);
    x.quote_prefix = s.quote_prefix;
    if (!s.named_style.isEmpty()) {
        auto it = d->named.find(s.named_style);
        if (it == d->named.end())
            throw std::invalid_argument("unknown named cell style");
        x.xf_id = it->second;
    }
    // Taken before x is moved into the table; the same text is needed afterwards for the index.
    const std::string key = Impl::xf_key(x);
    auto it = d->xf_index.find(key);
    if (it != d->xf_index.end())
        return it->second;
    const auto id = static_cast<XlsxStyleId>(d->xfs.size());
    d->xfs.push_back(std::move(x));
    d->xf_index.emplace(key, id);
    return id;
}

bool XlsxStyleStore::has_named_style(const QString& name) const { return d->named.count(name) > 0; }

// Appends a record to cellStyleXfs and maps the name to its position, which is 1 for the first
// name added to the default sheet. The record is not shared with an equal one, so style() can get
// from the position back to this name. An empty or existing name raises std::invalid_argument, and
// the named_style and quote_prefix of s are not used.
void XlsxStyleStore::add_named_style(const QString& name, const XlsxStyle& s)
{
    if (name.isEmpty() || d->named.count(name))
        throw std::invalid_argument("named cell style exists");
    d->style_xfs.push_back(d->compose(s));
    d->named.emplace(name, static_cast<int>(d->style_xfs.size() - 1));
}
