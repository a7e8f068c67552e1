#include "base/errors.h"
#include "xlsx/xlsx_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

using xlsx_xml::Pull;

namespace {

// `where` and `what` are shown; `detail` (a parser's English) goes to the log only.
[[noreturn]] void corrupt(const QString& where, const QString& what, const char* detail = nullptr)
{
    xlsx_err::corrupt(what.isEmpty() ? where : where + QStringLiteral("：") + what,
                      detail ? QString::fromUtf8(detail) : QString());
}

const char* const SHEET_ORDER[] = {
    "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr",
    "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate",
    "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting", "dataValidations",
    "hyperlinks", "printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks",
    "customProperties", "cellWatches", "ignoredErrors", "smartTags", "drawing", "legacyDrawing",
    "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls", "webPublishItems", "tableParts",
    "extLst"};

int order_of(std::string_view local)
{
    for (size_t i = 0; i < std::size(SHEET_ORDER); ++i)
        if (local == SHEET_ORDER[i])
            return static_cast<int>(i);
    return static_cast<int>(std::size(SHEET_ORDER));
}

// Calls fn(local_name, raw_value) for each attribute; stops when fn returns false.
template <typename Fn>
void scan_attrs(std::string_view a, Fn&& fn)
{
    size_t i = 0;
    while (i < a.size()) {
        while (i < a.size() && (a[i] == ' ' || a[i] == '\t' || a[i] == '\n' || a[i] == '\r'))
            ++i;
        const size_t ns = i;
        while (i < a.size() && a[i] != '=' && a[i] != ' ' && a[i] != '\t' && a[i] != '\n' && a[i] != '\r')
            ++i;
        std::string_view qname = a.substr(ns, i - ns);
        while (i < a.size() && a[i] != '"' && a[i] != '\'')
            ++i;
        if (i >= a.size())
            return;
        const char quote = a[i++];
        const size_t vs = i;
        while (i < a.size() && a[i] != quote)
            ++i;
        if (i >= a.size())
            return;
        std::string_view v = a.substr(vs, i - vs);
        ++i;
        // Names are a letter or a few: a loop finds a prefix sooner than a call would.
        std::string_view local = qname;
        for (size_t k = 0; k < qname.size(); ++k)
            if (qname[k] == ':') {
                local = qname.substr(k + 1);
                break;
            }
        if (!fn(local, v))
            return;
    }
}

int to_int(std::string_view s, int fallback)
{
    int v = fallback;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : fallback;
}

bool truthy(std::string_view s) { return s == "1" || s == "true"; }

double to_double(std::string_view s, bool& ok) { return xlsx_xml::parse_number(s, ok); }

void put_int(std::string& out, long long v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void put_double(std::string& out, double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}


// Whether the writer's text of a number is the file's text of it.
bool same_number_text(std::string_view text, double v, bool integer)
{
    thread_local std::string mine;
    mine.clear();
    xlsx_io::put_number(mine, v, integer);
    return mine == text;
}

// The bytes at `p` are `lit`: `p` moves past them.
bool take_literal(const char*& p, const char* end, std::string_view lit)
{
    if (static_cast<size_t>(end - p) < lit.size())
        return false;
    for (size_t i = 0; i < lit.size(); ++i)   // a few bytes: no call
        if (p[i] != lit[i])
            return false;
    p += lit.size();
    return true;
}

// The tags around the usual cell and the usual shared string, with the element prefix of their
// part, made once a part.
struct PlainTags {
    explicit PlainTags(const std::string& px)
        : c("<" + px + "c"), v("<" + px + "v>"), cell_end("</" + px + "v></" + px + "c>"), item("<" + px + "si><" + px + "t>"),
          item_end("</" + px + "t></" + px + "si>")
    {
    }
    std::string c, v, cell_end, item, item_end;
};

// Text up to the next '<' from `p` when it holds no entity: `p` moves to that '<'. A cell's
// value is a few bytes: one loop over them costs less than two calls to look for both signs.
bool take_plain_text(const char*& p, const char* end, std::string_view& text)
{
    const char* q = p;
    while (q < end && *q != '<') {
        if (*q == '&')
            return false;
        ++q;
    }
    if (q == end)
        return false;
    text = std::string_view(p, static_cast<size_t>(q - p));
    p = q;
    return true;
}

// The usual cell, "<c ATTRS/>" or "<c ATTRS><v>TEXT</v></c>" (every name with the part's prefix,
// TEXT free of markup and entities), read straight from the bytes at `q`. Returns where the cell
// ends, with its attributes (raw), its value and whether it was empty; nullptr for any other
// shape, which the parser then reads.
const char* plain_cell(const char* q, const char* end, const PlainTags& tags, std::string_view& attrs,
                       std::string_view& value, bool& empty)
{
    const char* p = q;
    if (!take_literal(p, end, tags.c) || p >= end || (*p != ' ' && *p != '/' && *p != '>'))
        return nullptr;
    const char* a = p;
    char quote = 0;
    for (; p < end && (quote || *p != '>'); ++p) {
        if (quote)
            quote = *p == quote ? 0 : quote;
        else if (*p == '"' || *p == '\'')
            quote = *p;
    }
    if (p >= end)
        return nullptr;
    empty = p[-1] == '/';
    attrs = std::string_view(a, static_cast<size_t>(p - a) - (empty ? 1 : 0));
    ++p;
    value = {};
    if (empty)
        return p;
    if (!take_literal(p, end, tags.v) || !take_plain_text(p, end, value) || !take_literal(p, end, tags.cell_end))
        return nullptr;
    return p;
}

// The usual shared string, "<si><t>TEXT</t></si>" (names with the part's prefix, TEXT free of
// markup, entities and _x escapes), read straight from the bytes at `q`: where it ends, with its
// text; nullptr for any other shape, which the parser then reads.
const char* plain_item(const char* q, const char* end, const PlainTags& tags, std::string_view& text)
{
    const char* p = q;
    if (!take_literal(p, end, tags.item) || !take_plain_text(p, end, text) || !take_literal(p, end, tags.item_end))
        return nullptr;
    return text.find("_x") == std::string_view::npos ? p : nullptr;
}

// Skips the rest of the current element (its Start has been returned).
bool skip_element(Pull& p)
{
    int depth = 1;
    while (depth > 0) {
        switch (p.next()) {
        case Pull::Start: ++depth; break;
        case Pull::End: --depth; break;
        case Pull::Text: break;
        default: return false;
        }
    }
    return true;
}

// Reads the text of a rich or plain string (<si> or <is>) up to its end tag; phonetic runs
// (<rPh>) are not part of the text. `rich` tells whether runs were present.
bool read_string_item(Pull& p, std::string& out, bool& rich)
{
    out.clear();
    rich = false;
    int depth = 1;
    bool in_t = false;
    int skip_depth = 0;
    while (depth > 0) {
        switch (p.next()) {
        case Pull::Start:
            ++depth;
            if (skip_depth)
                break;
            if (p.name() == "rPh" || p.name() == "phoneticPr")
                skip_depth = depth;
            else if (p.name() == "t")
                in_t = true;
            else if (p.name() == "r")
                rich = true;
            break;
        case Pull::End:
            if (skip_depth == depth)
                skip_depth = 0;
            if (p.name() == "t")
                in_t = false;
            --depth;
            break;
        case Pull::Text:
            if (in_t && !skip_depth)
                out += p.text();
            break;
        default:
            return false;
        }
    }
    if (out.find("_x") != std::string::npos)
        out = xlsx_xml::unescape_x(out);
    return true;
}

// The runs of a formatted text (the inside of <si> or <is>) as the shared string table
// writes them: that table puts its elements in the default namespace, so a prefix the part
// used for them goes. Text and attribute values hold no '<', so the tags are found exactly.
std::string unprefixed_runs(std::string_view inner, const std::string& prefix)
{
    if (prefix.empty())
        return std::string(inner);
    std::string out;
    out.reserve(inner.size());
    const std::string open = "<" + prefix, close = "</" + prefix;
    size_t i = 0;
    while (i < inner.size()) {
        if (inner.compare(i, close.size(), close) == 0) {
            out += "</";
            i += close.size();
        } else if (inner.compare(i, open.size(), open) == 0) {
            out += '<';
            i += open.size();
        } else {
            out += inner[i++];
        }
    }
    return out;
}

}  // namespace

void xlsx_io::put_col(std::string& out, uint32_t col)
{
    char buf[4];
    int n = 0;
    while (col > 0) {
        buf[n++] = static_cast<char>('A' + (col - 1) % 26);
        col = (col - 1) / 26;
    }
    while (n > 0)
        out += buf[--n];
}

namespace {
// The text put_number writes, into `p` (room for 32 bytes); returns its end.
char* number_chars(char* p, double v, bool integer)
{
    if (integer && std::fabs(v) < 9.0e15)
        return std::to_chars(p, p + 24, static_cast<long long>(v)).ptr;
    char* end = std::to_chars(p, p + 30, v).ptr;
    // A whole floating value keeps its point, so that it reads back as a float.
    if (std::find_if(p, end, [](char c) { return c == '.' || c == 'e' || c == 'E' || c == 'n'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return end;
}
}  // namespace

void xlsx_io::put_number(std::string& out, double v, bool integer)
{
    char buf[32];
    out.append(buf, static_cast<size_t>(number_chars(buf, v, integer) - buf));
}

namespace xlsx_io {

pugi::xml_node ensure_child(pugi::xml_node root, const std::string& prefix, const char* local)
{
    if (pugi::xml_node c = xlsx_xml::child(root, local))
        return c;
    const int want = order_of(local);
    const std::string name = prefix + local;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && order_of(xlsx_xml::local_name(c.name())) > want)
            return root.insert_child_before(name.c_str(), c);
    return root.append_child(name.c_str());
}

namespace {

// The end of the last complete item "<px:local ...>...</px:local>" or "<px:local .../>" in
// [b, b + n), looking only at [from, n) (the part before it held none); the offset just past
// it, or 0. Text and attribute values hold no '<', so a plain search finds only tags.
// The last occurrence of a tag text that starts before `before`: a backward scan for its '<'
// (string_view::rfind compares at every position).
size_t rfind_tag(std::string_view hay, std::string_view tag, size_t before)
{
    size_t end = std::min(before, hay.size());
    while (end > 0) {
        const void* lt = memrchr(hay.data(), '<', end);
        if (!lt)
            return std::string_view::npos;
        const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - hay.data());
        if (hay.compare(at, tag.size(), tag) == 0)
            return at;
        end = at;
    }
    return std::string_view::npos;
}

size_t last_item_end(const char* b, size_t n, size_t from, const std::string& prefix, const char* local)
{
    from = from > 4096 ? from - 4096 : 0;  // a tag cut by the previous window's end
    const std::string_view hay(b + from, n - from);
    const std::string end = "</" + prefix + local + ">", open = "<" + prefix + local;
    size_t best = 0;
    const auto e = rfind_tag(hay, end, hay.size());
    if (e != std::string_view::npos)
        best = e + end.size();
    for (size_t at = hay.size(); at > best;) {
        at = rfind_tag(hay, open, at);
        if (at == std::string_view::npos || at < best)
            break;
        const size_t k = at + open.size();
        if (k >= hay.size())
            continue;
        const char c = hay[k];
        if (c != ' ' && c != '/' && c != '>' && c != '\t' && c != '\n' && c != '\r')
            continue;  // a longer name
        const size_t gt = xlsx_xml::tag_end(hay, k);
        if (gt != std::string_view::npos && hay[gt - 1] == '/')
            best = gt + 1;
        break;  // the last start tag decides: open or not yet complete means no more here
    }
    return best ? from + best : 0;
}

constexpr size_t CHUNK = 256 << 10;
// No single row, shared string or sheet header is this long in a real workbook.
constexpr size_t MAX_WINDOW = 16 << 20;

// A window over a part being streamed: [pos, size) is not consumed yet.
struct Window {
    explicit Window(const xlsx_pkg::ChunkSource& s) : src(s) {}
    const xlsx_pkg::ChunkSource& src;
    std::string data;
    size_t pos = 0;
    size_t chunk = 16 << 10;
    bool eof = false;
    bool fill()
    {
        if (eof)
            return false;
        if (pos > 0) {
            data.erase(0, pos);
            pos = 0;
        }
        if (data.size() > MAX_WINDOW)
            xlsx_err::too_large(QStringLiteral("单个行或字符串过长"));
        // Small parts stay small: the read size grows only while the part goes on.
        const size_t old = data.size();
        data.resize(old + chunk);
        const size_t got = src(data.data() + old, chunk);
        data.resize(old + got);
        chunk = std::min(chunk * 2, CHUNK);
        eof = got == 0;
        return got > 0;
    }
};

}  // namespace

std::vector<XlsxSharedString> read_shared_strings(XlsxWorkbook::Impl& wb, const xlsx_pkg::ChunkSource& source,
                                                  size_t wanted)
{
    std::vector<XlsxSharedString> out;
    if (wanted == 0)
        return out;
    Window w(source);
    std::string text, px;
    bool have_prefix = false;
    const QString where = QStringLiteral("共享字符串");
    // Spreadsheet programs write each text once; a table of the same few texts repeated by
    // the hundred thousand (millions of "<si/>") is built to wear the reader out and is refused
    // as soon as it shows, not after every item was read.
    constexpr size_t MAX_REPEATS = 50'000;
    size_t repeats = 0;
    // Counted as if every entry were new: a table of one string repeated is a bomb too.
    const auto keep = [&](const XlsxSharedString& item, size_t known, size_t text_size) {
        wb.charge(static_cast<qint64>(sizeof(XlsxSharedString) + 24 + text_size));
        if (wb.pool.size() == known && ++repeats > MAX_REPEATS && repeats * 2 > out.size())
            xlsx_err::too_large(QStringLiteral("内容过多（共享字符串中大量重复的条目）"));
        out.push_back(item);
    };
    auto parse_slice = [&](const char* base, const char* end) {
        Pull p(base, end);
        const PlainTags tags(px);
        while (out.size() < wanted) {
            // Most entries are read straight from the bytes; the parser reads the others.
            std::string_view plain;
            if (const char* after = plain_item(p.position(), end, tags, plain)) {
                p.resume_at(after);
                const size_t known = wb.pool.size();
                keep({.text = wb.pool.intern(plain)}, known, plain.size());
                continue;
            }
            const Pull::Event e = p.next();
            if (e == Pull::Done)
                return;
            if (e == Pull::Error)
                corrupt(where, {}, p.error());
            if (e != Pull::Start || p.name() != "si")
                continue;
            const size_t inner_start = p.offset();
            XlsxSharedString item;
            text.clear();
            const size_t known = wb.pool.size();
            if (p.self_closing()) {
                p.next();
                item.text = wb.pool.intern("");
            } else {
                bool rich = false;
                if (!read_string_item(p, text, rich))
                    corrupt(where, {}, p.error());
                item.text = wb.pool.intern(text);
                if (rich)
                    item.rich = wb.pool.intern(unprefixed_runs(std::string_view(base + inner_start, p.tag_offset() - inner_start), px));
            }
            keep(item, known, text.size());
        }
    };
    size_t searched = 0;
    for (;;) {
        const bool more = w.fill();
        if (!have_prefix) {
            // The prefix of the table's elements, from its root tag.
            const auto at = w.data.find("sst");
            if (at != std::string::npos && at + 3 < w.data.size()) {
                size_t lt = at;
                while (lt > 0 && w.data[lt - 1] != '<' && at - lt < 32)
                    --lt;
                px = lt > 0 ? w.data.substr(lt, at - lt) : std::string();
                have_prefix = true;
            } else if (more) {
                continue;
            }
        }
        const char* base = w.data.data() + w.pos;
        const size_t avail = w.data.size() - w.pos;
        const size_t cut = more ? last_item_end(base, avail, searched, px, "si") : avail;
        if (cut > 0) {
            parse_slice(base, base + cut);
            w.pos += cut;
        }
        searched = avail - cut;
        if (!more || out.size() >= wanted)
            return out;
    }
}

void resolve_shared_strings(XlsxSheet::Data& d, const std::vector<XlsxSharedString>& sst)
{
    for (auto& [r, row] : d.rows)
        for (XlsxCellRec& c : row.cells) {
            if (!(c.flags & CF_SST))
                continue;
            c.flags &= ~CF_SST;
            uint32_t& slot = c.kind == CK_FORMULA ? c.aux : c.text;
            if (slot >= sst.size())
                corrupt(QStringLiteral("工作表“%1”").arg(d.name), QStringLiteral("共享字符串序号错误"));
            const XlsxSharedString& item = sst[slot];
            slot = item.text;
            if (c.kind != CK_FORMULA && item.rich != UINT32_MAX) {
                c.flags |= CF_RICH;
                c.aux = item.rich;
            }
        }
}

void read_sheet(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d, const QByteArray& xml)
{
    read_sheet(wb, d, xlsx_pkg::memory_source(xml));
}

void read_sheet(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d, const xlsx_pkg::ChunkSource& source)
{
    const QString where = QStringLiteral("工作表“%1”").arg(d.name);
    Window w(source);
    // The part up to <sheetData>, which is small, is read whole.
    std::string head, tail, sheetdata_tag, px;
    size_t tag_end = 0;
    bool self_closing = false;
    size_t scan_from = 0;
    for (;;) {
        size_t from = scan_from;
        bool found = false;
        while (true) {
            const size_t at = w.data.find("sheetData", from);
            if (at == std::string::npos)
                break;
            from = at + 1;
            size_t lt = at;
            while (lt > 0 && w.data[lt - 1] != '<' && w.data[lt - 1] != '>' && w.data[lt - 1] != ' ' && at - lt < 32)
                --lt;
            if (lt == 0 || w.data[lt - 1] != '<')
                continue;
            const size_t gt = w.data.find('>', at);
            if (gt == std::string::npos)
                break;  // need more bytes
            const char after = w.data[at + 9];
            if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r')
                continue;
            px = w.data.substr(lt, at - lt);
            sheetdata_tag = px + "sheetData";
            head = w.data.substr(0, lt - 1);
            tag_end = gt + 1;
            self_closing = w.data[gt - 1] == '/';
            found = true;
            break;
        }
        if (found)
            break;
        // A tag cut at the end of the window is found again after the next read.
        scan_from = w.data.size() > 64 ? w.data.size() - 64 : 0;
        if (!w.fill())
            corrupt(where, QStringLiteral("缺少单元格数据"));
    }
    wb.charge(static_cast<qint64>(head.size()));
    w.pos = tag_end;

    struct Shared {
        int row, col;
        uint32_t text;
    };
    std::unordered_map<int, Shared> masters;
    struct Pending {
        int row, col, si;
    };
    std::vector<Pending> pending;
    qint64 cell_count = 0;
    int row_num = 0;
    size_t last_row_cells = 0;
    std::string f_text, v_text, is_text, is_runs, f_attrs;
    auto& rows = d.rows;
    const PlainTags tags(px);
    // Reading a sheet adds no format: the count is asked once, not for every cell.
    const size_t style_count = wb.styles.size();

    auto parse_slice = [&](const char* begin, const char* end) {
        Pull p(begin, end);
        auto fail = [&]() { corrupt(where, QStringLiteral("XML 结构错误"), p.error()); };
        for (;;) {
            const Pull::Event e = p.next();
            if (e == Pull::Done)
                break;
            if (e == Pull::Error || e == Pull::End)
                fail();
            if (e != Pull::Start)
                continue;
            if (p.name() != "row") {
                if (!skip_element(p))
                    fail();
                continue;
            }
            // <row>
            int r = 0;
            XlsxRowRec attrs;
            bool has_s = false;
            scan_attrs(p.raw_attributes(), [&](std::string_view n, std::string_view v) {
                if (n == "r") r = to_int(v, 0);
                else if (n == "ht") {
                    bool ok;
                    const double h = to_double(v, ok);
                    if (ok && h >= 0 && h <= 409.5)
                        attrs.height = h;
                } else if (n == "customHeight") attrs.custom_height = truthy(v);
                else if (n == "hidden") attrs.hidden = truthy(v);
                else if (n == "s") {
                    attrs.style = static_cast<uint32_t>(to_int(v, 0));
                    has_s = true;
                } else if (n == "customFormat") attrs.custom_format = truthy(v);
                else if (n == "outlineLevel") attrs.outline = static_cast<uint8_t>(std::clamp(to_int(v, 0), 0, 7));
                else if (n == "collapsed") attrs.collapsed = truthy(v);
                return true;
            });
            if (r == 0)
                r = row_num + 1;
            if (r < 1 || r > XLSX_MAX_ROWS)
                corrupt(where, QStringLiteral("行号超出范围"));
            row_num = r;
            if (!has_s || attrs.style >= style_count) {
                attrs.style = 0;
                attrs.custom_format = false;
            }
            XlsxRowRec& row = xlsx_row(rows, r);
            const size_t cells_before = row.cells.size();
            // A row that holds nothing is not kept; each kept row and cell counts.
            const auto finish_row = [&]() {
                wb.charge(static_cast<qint64>(128 + sizeof(XlsxCellRec) * (row.cells.size() - cells_before)));
                if (row.cells.empty() && !row.has_attrs() && !row.style)
                    rows.erase(r);
            };
            row.height = attrs.height;
            row.custom_height = attrs.custom_height;
            row.hidden = attrs.hidden;
            row.style = attrs.style;
            row.custom_format = attrs.custom_format;
            row.outline = attrs.outline;
            row.collapsed = attrs.collapsed;
            if (p.self_closing()) {
                p.next();
                finish_row();
                continue;
            }
            if (row.cells.empty())
                row.cells.reserve(last_row_cells);
            int col_num = 0;
            int row_depth = 1;
            while (row_depth > 0) {
                // Most cells are read straight from the bytes; the parser reads the others.
                std::string_view plain_attrs, plain_value;
                bool plain_empty = false;
                const char* after = row_depth == 1 ? plain_cell(p.position(), end, tags, plain_attrs, plain_value, plain_empty) : nullptr;
                if (after)
                    p.resume_at(after);
                const Pull::Event ce = after ? Pull::Start : p.next();
                if (ce == Pull::Error || ce == Pull::Done)
                    fail();
                if (ce == Pull::End) {
                    if (--row_depth == 0)
                        last_row_cells = std::max<size_t>(row.cells.size(), 4);
                    continue;
                }
                if (ce != Pull::Start)
                    continue;
                if (!after && p.name() != "c") {
                    if (!skip_element(p))
                        fail();
                    continue;
                }
                if (++cell_count > wb.limits.max_cells)
                    xlsx_err::too_large(QStringLiteral("单元格超过 %1 个").arg(wb.limits.max_cells));
                int cr = 0, cc = 0;
                uint32_t style = 0;
                std::string_view type;
                bool ref_ok = true;
                scan_attrs(after ? plain_attrs : p.raw_attributes(), [&](std::string_view n, std::string_view v) {
                    // One-letter names, compared as letters: this runs for every cell.
                    const char name = n.size() == 1 ? n[0] : '\0';
                    if (name == 'r') ref_ok = parse_a1_bytes(v, cr, cc);
                    else if (name == 's') style = static_cast<uint32_t>(to_int(v, 0));
                    else if (name == 't') type = v;
                    return true;
                });
                if (!ref_ok || (cr != 0 && cr != r))
                    corrupt(where, QStringLiteral("单元格地址错误"));
                if (cc == 0)
                    cc = col_num + 1;
                if (cc < 1 || cc > XLSX_MAX_COLS)
                    corrupt(where, QStringLiteral("列号超出范围"));
                col_num = cc;
                if (style >= style_count)
                    style = 0;
                const std::string_view type_s = type;
                f_text.clear();
                v_text.clear();
                is_text.clear();
                is_runs.clear();
                f_attrs.clear();
                bool has_f = false, has_v = false, has_is = false;
                std::string f_type;
                int f_si = -1;
                std::string f_ref;
                if (after) {
                    has_v = !plain_empty;
                } else if (!p.self_closing()) {
                    int cd = 1;
                    while (cd > 0) {
                        const Pull::Event ve = p.next();
                        if (ve == Pull::Error || ve == Pull::Done)
                            fail();
                        if (ve == Pull::End) {
                            --cd;
                            continue;
                        }
                        if (ve != Pull::Start)
                            continue;
                        if (p.name() == "f") {
                            has_f = true;
                            f_attrs.assign(p.raw_attributes());
                            scan_attrs(p.raw_attributes(), [&](std::string_view n, std::string_view v) {
                                if (n == "t") f_type = v;
                                else if (n == "si") f_si = to_int(v, -1);
                                else if (n == "ref") f_ref = v;
                                return true;
                            });
                            int fd = 1;
                            while (fd > 0) {
                                const Pull::Event fe = p.next();
                                if (fe == Pull::Text) f_text += p.text();
                                else if (fe == Pull::Start) ++fd;
                                else if (fe == Pull::End) --fd;
                                else fail();
                            }
                        } else if (p.name() == "v") {
                            has_v = true;
                            int vd = 1;
                            while (vd > 0) {
                                const Pull::Event fe = p.next();
                                if (fe == Pull::Text) v_text += p.text();
                                else if (fe == Pull::Start) ++vd;
                                else if (fe == Pull::End) --vd;
                                else fail();
                            }
                        } else if (p.name() == "is") {
                            has_is = true;
                            const size_t inner_start = p.offset();
                            bool rich = false;
                            if (p.self_closing())
                                p.next();
                            else if (!read_string_item(p, is_text, rich))
                                fail();
                            if (rich)
                                is_runs = unprefixed_runs(std::string_view(begin + inner_start, p.tag_offset() - inner_start), px);
                        } else if (!skip_element(p)) {
                            fail();
                        }
                    }
                } else {
                    p.next();
                }
                // The value's text: straight from the bytes for the usual cell, else as gathered.
                const std::string_view vt = after ? plain_value : std::string_view(v_text);
                XlsxCellRec rec;
                rec.col = static_cast<uint32_t>(cc);
                rec.style = style;
                // The value (or the cached result of a formula).
                uint8_t vkind = CK_BLANK;
                uint32_t vtext = 0;
                uint32_t vrich = UINT32_MAX;  // formatted runs of a text
                double vnum = 0;
                bool vint = false;
                bool vshared = false;  // vtext holds a shared string's number until the table is read
                // The one-letter types as letters (no call to compare texts for every cell).
                const char type1 = type_s.size() == 1 ? type_s[0] : '\0';
                if (type1 == 's') {
                    if (has_v) {
                        // Mostly plain digits, read as such; any other number text as a number.
                        bool ok = !vt.empty() && vt.size() <= 9
                                  && std::all_of(vt.begin(), vt.end(), [](char c) { return c >= '0' && c <= '9'; });
                        double idx = 0;
                        if (ok) {
                            uint32_t digits = 0;
                            std::from_chars(vt.data(), vt.data() + vt.size(), digits);
                            idx = digits;
                        } else {
                            idx = to_double(vt, ok);
                        }
                        if (!ok || idx < 0 || idx >= static_cast<double>(INT32_MAX))
                            corrupt(where, QStringLiteral("共享字符串序号错误"));
                        vkind = CK_TEXT;
                        vtext = static_cast<uint32_t>(idx);
                        vshared = true;
                        ++wb.sst_cells;
                        wb.sst_needed = std::max<uint64_t>(wb.sst_needed, vtext + 1ULL);
                    }
                } else if (type_s == "inlineStr") {
                    if (has_is || has_v) {
                        vkind = CK_TEXT;
                        vtext = wb.pool.intern(has_is ? is_text : xlsx_xml::unescape_x(vt));
                        if (!is_runs.empty())
                            vrich = wb.pool.intern(is_runs);
                        wb.charge(static_cast<qint64>(24 + is_text.size() + is_runs.size()));
                    }
                } else if (type_s == "str") {
                    if (has_v || !has_f) {
                        vkind = CK_TEXT;
                        vtext = wb.pool.intern(xlsx_xml::unescape_x(vt));
                    }
                } else if (type1 == 'b') {
                    if (has_v) {
                        vkind = CK_BOOL;
                        bool ok;
                        vnum = to_double(vt, ok) != 0 ? 1 : 0;
                    }
                } else if (type1 == 'e') {
                    if (has_v) {
                        vkind = CK_ERROR;
                        vtext = wb.pool.intern(vt);
                    }
                } else if (type1 == 'd') {
                    if (has_v) {
                        const QDateTime dt = QDateTime::fromString(QString::fromUtf8(vt.data(), static_cast<qsizetype>(vt.size())).trimmed(), Qt::ISODateWithMs);
                        if (dt.isValid()) {
                            vkind = CK_NUMBER;
                            vnum = XlsxValue::to_serial(QDateTime(dt.date(), dt.time(), Qt::LocalTime), wb.date1904);
                        } else {
                            vkind = CK_TEXT;
                            vtext = wb.pool.intern(vt);
                        }
                    }
                } else {
                    if (has_v && !vt.empty()) {
                        // Whole numbers of up to fifteen digits, most of a sheet's, are read digit by
                        // digit (exactly, as the general parse reads them).
                        uint64_t whole = 0;
                        size_t k = 0;
                        while (k < vt.size() && k < 15 && vt[k] >= '0' && vt[k] <= '9')
                            whole = whole * 10 + static_cast<unsigned>(vt[k++] - '0');
                        if (k == vt.size()) {
                            vnum = static_cast<double>(whole);
                            vint = true;
                        } else {
                            bool ok;
                            vnum = to_double(vt, ok);
                            if (!ok)
                                corrupt(where, QStringLiteral("数值格式错误"));
                            vint = vt.find_first_of(".eE") == std::string_view::npos && std::fabs(vnum) < 9.0e15;
                        }
                        vkind = CK_NUMBER;
                    }
                }
                const bool shared = f_type == "shared";
                const bool array = f_type == "array" || f_type == "dataTable";
                if (has_f && (!f_text.empty() || (shared && f_si >= 0))) {
                    rec.kind = CK_FORMULA;
                    wb.has_formulas = true;
                    rec.cached = vkind;
                    rec.num = vnum;
                    if (vkind == CK_TEXT || vkind == CK_ERROR)
                        rec.aux = vtext;
                    if (vshared)
                        rec.flags |= CF_SST;
                    if (vint)
                        rec.flags |= CF_INTEGER;
                    if (vkind == CK_NUMBER && !array && !same_number_text(vt, vnum, vint)) {
                        // Written back as it was, so that an untouched result stays byte for byte.
                        rec.flags |= CF_RAW;
                        rec.aux = wb.pool.intern(vt);
                    }
                    if (array) {
                        rec.flags |= CF_ARRAY;
                        rec.flags &= ~CF_SST;
                        rec.aux = wb.pool.intern(f_attrs);
                        if (vkind == CK_TEXT || vkind == CK_ERROR)
                            rec.cached = CK_BLANK;
                    }
                    if (shared && f_text.empty()) {
                        pending.push_back({r, cc, f_si});
                        rec.text = wb.pool.intern("");
                    } else {
                        const std::string ftext = xlsx_xml::unescape_x(f_text);
                        rec.text = wb.pool.intern(ftext);
                        if (shared && f_si >= 0)
                            masters[f_si] = {r, cc, rec.text};
                    }
                } else {
                    if (vkind == CK_BLANK && style == 0)
                        continue;  // holds nothing
                    rec.kind = vkind;
                    rec.text = vtext;
                    rec.num = vnum;
                    if (vint)
                        rec.flags |= CF_INTEGER;
                    if (vshared)
                        rec.flags |= CF_SST;
                    if (vkind == CK_TEXT && vrich != UINT32_MAX) {
                        rec.flags |= CF_RICH;
                        rec.aux = vrich;
                    }
                }
                auto& cells = row.cells;
                if (cells.empty() || cells.back().col < rec.col) {
                    cells.push_back(rec);
                } else {
                    auto it = std::lower_bound(cells.begin(), cells.end(), rec.col,
                                               [](const XlsxCellRec& a, uint32_t c) { return a.col < c; });
                    if (it != cells.end() && it->col == rec.col)
                        *it = rec;
                    else
                        cells.insert(it, rec);
                }
            }
            finish_row();
        }
    };

    if (!self_closing) {
        const std::string end_tag = "</" + sheetdata_tag + ">";
        size_t searched = 0;  // bytes at the start of the window known to hold no row end
        for (;;) {
            const char* base = w.data.data() + w.pos;
            const size_t avail = w.data.size() - w.pos;
            const size_t look = searched > end_tag.size() ? searched - end_tag.size() : 0;
            // memmem skips ahead by the pattern; string_view::find stops at every '<' of the rows.
            const void* hit = look < avail ? memmem(base + look, avail - look, end_tag.data(), end_tag.size()) : nullptr;
            if (hit) {
                const auto close = static_cast<size_t>(static_cast<const char*>(hit) - base);
                parse_slice(base, base + close);
                w.pos += close + end_tag.size();
                break;
            }
            const size_t cut = last_item_end(base, avail, searched, px, "row");
            if (cut > 0) {
                parse_slice(base, base + cut);
                w.pos += cut;
            }
            searched = avail - cut;
            if (!w.fill())
                corrupt(where, QStringLiteral("单元格数据不完整"));
        }
    }
    tail.assign(w.data, w.pos, std::string::npos);
    w.pos = w.data.size();
    while (w.fill()) {
        tail.append(w.data);
        wb.charge(static_cast<qint64>(w.data.size()));
        w.pos = w.data.size();
    }
    w.data.clear();
    w.pos = 0;

    // Shared formulas become the formula text of each cell.
    for (const Pending& pe : pending) {
        auto m = masters.find(pe.si);
        auto rit = rows.find(pe.row);
        if (rit == rows.end())
            continue;
        auto& cells = rit->second.cells;
        auto it = std::lower_bound(cells.begin(), cells.end(), static_cast<uint32_t>(pe.col),
                                   [](const XlsxCellRec& a, uint32_t c) { return a.col < c; });
        if (it == cells.end() || it->col != static_cast<uint32_t>(pe.col))
            continue;
        if (m == masters.end()) {
            // A dependent without its master keeps only its cached value.
            it->kind = it->cached;
            it->text = it->aux;
            it->cached = CK_BLANK;
            it->flags &= ~CF_RAW;
            continue;
        }
        const QString master = QString::fromUtf8(wb.pool.get(m->second.text));
        const QString text = translate_formula(master, pe.row - m->second.row, pe.col - m->second.col);
        it->text = wb.pool.intern(text.toStdString());
        it->flags |= CF_SHARED;
    }
    // The sheet without its cell data becomes a DOM.
    std::string rest;
    rest.reserve(head.size() + tail.size() + 32);
    rest += head;
    rest += '<';
    rest += sheetdata_tag;
    rest += "/>";
    rest += tail;
    if (!wb.parse_xml(d.dom, rest.data(), rest.size(), d.part) || !xlsx_xml::is(d.dom.document_element(), "worksheet"))
        corrupt(where, QStringLiteral("XML 结构错误"));
    d.prefix = xlsx_xml::prefix_of(d.dom.document_element());
}

void new_sheet_dom(XlsxSheet::Data& d, bool selected)
{
    d.dom.reset();
    d.prefix.clear();
    pugi::xml_node decl = d.dom.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    pugi::xml_node root = d.dom.append_child("worksheet");
    root.append_attribute("xmlns") = xlsx_ns::MAIN;
    root.append_attribute("xmlns:r") = xlsx_ns::REL;
    pugi::xml_node view = root.append_child("sheetViews").append_child("sheetView");
    if (selected)
        view.append_attribute("tabSelected") = 1;
    view.append_attribute("workbookViewId") = 0;
    root.append_child("sheetFormatPr").append_attribute("defaultRowHeight") = 15;
    root.append_child("sheetData");
    pugi::xml_node m = root.append_child("pageMargins");
    for (auto [name, value] : {std::pair{"left", "0.7"}, {"right", "0.7"}, {"top", "0.75"}, {"bottom", "0.75"},
                               {"header", "0.3"}, {"footer", "0.3"}})
        m.append_attribute(name) = value;
}

namespace {

// Dates from 1 January to 28 February 1900 in the 1900 date system. A serial number counts
// 29 February 1900, a day that never was, and readers disagree on the days before it; an ISO
// date cell means the same day to all of them.
// What the pieces of a sheet's XML are made from. Pieces are made on several threads at once, so
// everything here is only read while they are made.
struct SheetText {
    const XlsxWorkbook::Impl* wb = nullptr;
    const XlsxSstIndex* sst = nullptr;
    std::string head, tail, prefix;
    std::vector<char> date_styles;   // per style: shows a date (the store's own answer caches)
    // Piece i holds the rows [starts[i], starts[i + 1]); the first piece begins with the head,
    // the last one ends with the tail.
    std::vector<XlsxRowMap::const_iterator> starts;

    bool early_date(const XlsxCellRec& c) const
    {
        return !wb->date1904 && c.num >= 1 && c.num < 60 && c.style < date_styles.size() && date_styles[c.style];
    }

    // A number or a shared string in a sheet without a prefix, the bulk of most sheets, written in
    // one piece: what the general path below writes for it.
    bool plain_cell(std::string& out, std::string_view row_digits, const XlsxCellRec& c) const
    {
        const bool text = c.kind == CK_TEXT;
        if (!prefix.empty() || !(text || (c.kind == CK_NUMBER && std::isfinite(c.num) && !early_date(c))))
            return false;
        char buf[128];
        char* p = buf;
        const auto lit = [&p](std::string_view s) {
            std::memcpy(p, s.data(), s.size());
            p += s.size();
        };
        lit("<c r=\"");
        char letters[4];
        int n = 0;
        for (uint32_t col = c.col; col > 0; col = (col - 1) / 26)
            letters[n++] = static_cast<char>('A' + (col - 1) % 26);
        while (n > 0)
            *p++ = letters[--n];
        lit(row_digits);
        *p++ = '"';
        if (c.style) {
            lit(" s=\"");
            p = std::to_chars(p, p + 12, c.style).ptr;
            *p++ = '"';
        }
        if (text) {
            lit(" t=\"s\"><v>");
            p = std::to_chars(p, p + 12, sst->of(c)).ptr;
        } else {
            lit("><v>");
            p = number_chars(p, c.num, c.flags & CF_INTEGER);
        }
        lit("</v></c>");
        out.append(buf, static_cast<size_t>(p - buf));
        return true;
    }

    void cell(std::string& out, int r, std::string_view row_digits, const XlsxCellRec& c) const
    {
        const XlsxStringPool& pool = wb->pool;
        if (c.kind == CK_BLANK && c.style == 0)
            return;
        if (plain_cell(out, row_digits, c))
            return;
        out += '<';
        out += prefix;
        out += "c r=\"";
        put_col(out, c.col);
        put_int(out, r);
        out += '"';
        if (c.style) {
            out += " s=\"";
            put_int(out, c.style);
            out += '"';
        }
        const auto close = [&]() {
            out += "</";
            out += prefix;
            out += "c>";
        };
        const auto v = [&](auto&& body) {
            out += '<';
            out += prefix;
            out += "v>";
            body();
            out += "</";
            out += prefix;
            out += "v>";
        };
        switch (c.kind) {
        case CK_BLANK:
            out += "/>";
            return;
        case CK_NUMBER:
            if (!std::isfinite(c.num)) {
                out += " t=\"e\">";
                v([&] { out += "#NUM!"; });
            } else if (early_date(c)) {
                out += " t=\"d\">";
                const QDateTime dt = XlsxValue::from_serial(c.num);
                const QString iso = dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                                                 : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
                v([&] { out += iso.toStdString(); });
            } else {
                out += '>';
                v([&] { put_number(out, c.num, c.flags & CF_INTEGER); });
            }
            close();
            return;
        case CK_TEXT:
            out += " t=\"s\">";
            v([&] { put_int(out, sst->of(c)); });
            close();
            return;
        case CK_BOOL:
            out += " t=\"b\">";
            v([&] { out += c.num != 0 ? '1' : '0'; });
            close();
            return;
        case CK_ERROR:
            out += " t=\"e\">";
            v([&] { xlsx_xml::append_escaped(out, pool.get(c.text), false); });
            close();
            return;
        case CK_FORMULA: {
            const bool array = c.flags & CF_ARRAY;
            if (c.cached == CK_TEXT)
                out += " t=\"str\"";
            else if (c.cached == CK_BOOL)
                out += " t=\"b\"";
            else if (c.cached == CK_ERROR)
                out += " t=\"e\"";
            out += "><";
            out += prefix;
            out += 'f';
            if (array) {
                out += ' ';
                out += pool.get(c.aux);
            }
            out += '>';
            xlsx_xml::append_escaped(out, pool.get(c.text), false);
            out += "</";
            out += prefix;
            out += "f>";
            switch (c.cached) {
            case CK_NUMBER:
                if (c.flags & CF_RAW)
                    v([&] { xlsx_xml::append_escaped(out, pool.get(c.aux), false); });
                else if (std::isfinite(c.num))
                    v([&] { put_number(out, c.num, c.flags & CF_INTEGER); });
                break;
            case CK_BOOL:
                v([&] { out += c.num != 0 ? '1' : '0'; });
                break;
            case CK_TEXT:
            case CK_ERROR:
                v([&] { xlsx_xml::append_escaped(out, pool.get(c.aux), false); });
                break;
            default:
                break;
            }
            close();
            return;
        }
        }
    }

    void row(std::string& out, int r, const XlsxRowRec& row) const
    {
        bool any = row.has_attrs();
        if (!any)
            for (const auto& c : row.cells)
                if (c.kind != CK_BLANK || c.style) {
                    any = true;
                    break;
                }
        if (!any)
            return;
        out += '<';
        out += prefix;
        out += "row r=\"";
        put_int(out, r);
        out += '"';
        if (row.custom_format) {  // a row format without the flag means nothing to readers
            out += " s=\"";
            put_int(out, row.style);
            out += "\" customFormat=\"1\"";
        }
        if (row.height >= 0) {
            out += " ht=\"";
            put_double(out, row.height);
            out += '"';
        }
        if (row.custom_height || row.height >= 0)
            out += row.height >= 0 && row.custom_height ? " customHeight=\"1\"" : "";
        // A row or column of no size is hidden, as the spreadsheet that drew it shows it; said
        // so, every reader (LibreOffice draws a column of width 0 at its default width) hides it.
        if (row.hidden || (row.custom_height && row.height == 0))
            out += " hidden=\"1\"";
        if (row.outline) {
            out += " outlineLevel=\"";
            put_int(out, row.outline);
            out += '"';
        }
        if (row.collapsed)
            out += " collapsed=\"1\"";
        if (row.cells.empty()) {
            out += "/>";
            return;
        }
        out += '>';
        char digits[12];
        const std::string_view row_digits(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, r).ptr - digits));
        for (const auto& c : row.cells)
            cell(out, r, row_digits, c);
        out += "</";
        out += prefix;
        out += "row>";
    }

    void piece(size_t i, std::string& out) const
    {
        if (i == 0)
            out += head;
        for (auto it = starts[i]; it != starts[i + 1]; ++it)
            row(out, it->first, it->second);
        if (i + 2 == starts.size())
            out += tail;
    }
};

// About a megabyte of sheet XML a piece: enough pieces to keep every core busy, each large enough
// that compressing it alone costs next to nothing in size.
constexpr size_t PIECE_CELLS = 32768;

void replace_element(pugi::xml_node root, const std::string& prefix, const char* local, bool keep,
                     const std::function<void(pugi::xml_node)>& fill)
{
    if (pugi::xml_node old = xlsx_xml::child(root, local))
        root.remove_child(old);
    if (!keep)
        return;
    pugi::xml_node n = ensure_child(root, prefix, local);
    fill(n);
}

}  // namespace

// One walk for everything the writing needs to know of the cells beforehand: a walk over a
// large sheet's rows costs more than the little done at each.
XlsxSheetPlan plan_sheet(const XlsxSheet::Data& d, XlsxSstIndex& sst, std::vector<std::pair<uint32_t, bool>>& order,
                         uint64_t& refs)
{
    XlsxSheetPlan plan;
    size_t cells = 0;
    for (auto it = d.rows.cbegin(); it != d.rows.cend(); ++it) {
        const auto& [r, row] = *it;
        if (plan.starts.empty() || cells >= PIECE_CELLS) {
            plan.starts.push_back(it);
            cells = 0;
        }
        cells += 1 + row.cells.size();
        if (row.cells.empty())
            continue;
        // Each row's cells are in column order.
        const int first = static_cast<int>(row.cells.front().col), last = static_cast<int>(row.cells.back().col);
        if (!plan.min_row || r < plan.min_row) plan.min_row = r;
        if (r > plan.max_row) plan.max_row = r;
        if (!plan.min_col || first < plan.min_col) plan.min_col = first;
        if (last > plan.max_col) plan.max_col = last;
        for (const XlsxCellRec& c : row.cells) {
            if (c.kind != CK_TEXT)
                continue;
            ++refs;
            if (c.flags & CF_RICH) {
                if (sst.rich.emplace(c.aux, static_cast<uint32_t>(order.size())).second)
                    order.emplace_back(c.aux, true);
            } else if (sst.plain[c.text] == UINT32_MAX) {
                sst.plain[c.text] = static_cast<uint32_t>(order.size());
                order.emplace_back(c.text, false);
            }
        }
    }
    if (plan.starts.empty())
        plan.starts.push_back(d.rows.cend());
    plan.starts.push_back(d.rows.cend());
    return plan;
}

xlsx_pkg::ZipEntry sheet_writer(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d, const XlsxSstIndex& sst_index, XlsxSheetPlan plan)
{
    pugi::xml_node root = d.dom.document_element();
    const std::string& px = d.prefix;
    replace_element(root, px, "dimension", true, [&](pugi::xml_node n) {
        const XlsxRange dim = plan.min_row ? XlsxRange{plan.min_row, plan.min_col, plan.max_row, plan.max_col} : XlsxRange{1, 1, 1, 1};
        n.append_attribute("ref") = dim.a1().toStdString().c_str();
    });
    replace_element(root, px, "cols", !d.cols.empty(), [&](pugi::xml_node n) {
        auto it = d.cols.begin();
        while (it != d.cols.end()) {
            auto run_end = it;
            int last = it->first;
            for (auto nx = std::next(it); nx != d.cols.end() && nx->first == last + 1 && nx->second == it->second; ++nx) {
                last = nx->first;
                run_end = nx;
            }
            const XlsxColRec& c = it->second;
            pugi::xml_node e = n.append_child((px + "col").c_str());
            e.append_attribute("min") = it->first;
            e.append_attribute("max") = last;
            if (c.width >= 0) {
                e.append_attribute("width") = xlsx_xml::number_text(c.width).c_str();
                if (c.custom_width)
                    e.append_attribute("customWidth") = 1;
            }
            if (c.style)
                e.append_attribute("style") = c.style;
            if (c.hidden || c.width == 0)
                e.append_attribute("hidden") = 1;
            if (c.best_fit)
                e.append_attribute("bestFit") = 1;
            if (c.outline)
                e.append_attribute("outlineLevel") = c.outline;
            if (c.collapsed)
                e.append_attribute("collapsed") = 1;
            it = std::next(run_end);
        }
    });
    replace_element(root, px, "sheetData", true, [&](pugi::xml_node n) { n.text().set("@@VNK_SHEET_DATA@@"); });
    // A merge of one cell means nothing to a spreadsheet and some readers reject it.
    const auto written_merges = std::count_if(d.merges.begin(), d.merges.end(), [](const XlsxRange& m) { return !m.single_cell(); });
    replace_element(root, px, "mergeCells", written_merges > 0, [&](pugi::xml_node n) {
        n.append_attribute("count") = static_cast<long long>(written_merges);
        for (const auto& m : d.merges)
            if (!m.single_cell())
                n.append_child((px + "mergeCell").c_str()).append_attribute("ref") = m.a1().toStdString().c_str();
    });
    // Hyperlinks: external targets are relationships of the sheet.
    pugi::xml_node rels_root = d.rels.document_element();
    if (rels_root) {
        std::vector<pugi::xml_node> drop;
        for (pugi::xml_node r : rels_root.children())
            if (std::string_view(xlsx_xml::attr(r, "Type").value()) == xlsx_ns::RT_HYPERLINK)
                drop.push_back(r);
        for (auto& r : drop)
            rels_root.remove_child(r);
    }
    int link_no = 0;
    replace_element(root, px, "hyperlinks", !d.links.empty(), [&](pugi::xml_node n) {
        for (const auto& [key, entry] : d.links) {
            const auto& [range, link] = entry;
            pugi::xml_node h = n.append_child((px + "hyperlink").c_str());
            h.append_attribute("ref") = range.a1().toStdString().c_str();
            if (!link.target.isEmpty()) {
                if (!rels_root) {
                    rels_root = d.rels.append_child("Relationships");
                    rels_root.append_attribute("xmlns") = xlsx_ns::PKG_REL;
                }
                std::string id;
                for (bool used = true; used;) {
                    id = "rIdL" + std::to_string(++link_no);
                    used = false;
                    for (pugi::xml_node r : rels_root.children())
                        used = used || id == xlsx_xml::attr(r, "Id").value();
                }
                pugi::xml_node rel = rels_root.append_child("Relationship");
                rel.append_attribute("Id") = id.c_str();
                rel.append_attribute("Type") = xlsx_ns::RT_HYPERLINK;
                rel.append_attribute("Target") = link.target.toStdString().c_str();
                rel.append_attribute("TargetMode") = "External";
                if (px.empty() && !root.attribute("xmlns:r"))
                    root.append_attribute("xmlns:r") = xlsx_ns::REL;
                std::string rname = "r:id";
                // Use whatever prefix the sheet binds to the relationship namespace.
                for (pugi::xml_attribute a : root.attributes()) {
                    std::string_view an = a.name();
                    if (an.rfind("xmlns:", 0) == 0 && std::string_view(a.value()) == xlsx_ns::REL) {
                        rname = std::string(an.substr(6)) + ":id";
                        break;
                    }
                }
                h.append_attribute(rname.c_str()) = id.c_str();
            }
            if (!link.location.isEmpty())
                h.append_attribute("location") = link.location.toStdString().c_str();
            if (!link.display.isEmpty())
                h.append_attribute("display") = link.display.toStdString().c_str();
            if (!link.tooltip.isEmpty())
                h.append_attribute("tooltip") = link.tooltip.toStdString().c_str();
        }
    });
    // Relationship namespace for a prefixed sheet that gained links.
    if (!px.empty() && !d.links.empty()) {
        bool bound = false;
        for (pugi::xml_attribute a : root.attributes())
            if (std::string_view(a.value()) == xlsx_ns::REL)
                bound = true;
        if (!bound)
            root.append_attribute("xmlns:r") = xlsx_ns::REL;
    }
    std::string xml = xlsx_xml::serialize_document(d.dom);
    const std::string marker = "@@VNK_SHEET_DATA@@";
    const auto at = xml.find(marker);
    auto text = std::make_shared<SheetText>();
    text->wb = &wb;
    text->sst = &sst_index;
    text->prefix = d.prefix;
    text->head = xml.substr(0, at);
    text->tail = xml.substr(at + marker.size());
    text->date_styles.resize(wb.styles.size());
    for (XlsxStyleId id = 0; id < text->date_styles.size(); ++id)
        text->date_styles[id] = wb.styles.is_date(id);
    text->starts = std::move(plan.starts);
    const size_t pieces = text->starts.size() - 1;
    return {.name = d.part, .pieces = pieces, .piece = [text](size_t i, std::string& out) { text->piece(i, out); }};
}

}  // namespace xlsx_io
