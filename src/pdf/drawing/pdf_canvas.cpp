/*
 * Turns QPainter calls into PDF page content and assembles a complete PDF 1.4 file in memory.
 * Engine writes each drawing call as operators onto the last page in Canvas::Impl, while Impl
 * pools the fonts, pictures and opacities whose indexes become names such as /F0, /Im0 and /GS0.
 * Glyphs are numbered as they are drawn, and the font subsets are built only in finish, once that
 * list is complete. The order is painter begin, drawing with new_page in between, painter end,
 * then finish once. Font tables and compressed pictures sit in process-wide caches behind mutexes,
 * so documents share them.
 */
#include "pdf/drawing/pdf_canvas.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/deflate_pieces.h"

Q_LOGGING_CATEGORY(lcPdfCanvas, "pdf_canvas")

namespace pdf_canvas {
namespace {

// ---- writing numbers and texts ------------------------------------------------------------------

// A number as PDF writes it: at most five decimals, no exponent, no trailing zeros.
void num(std::string& out, double v)
{
    // PDF has no notation for infinity or NaN, so both are written as 0.
    if (!std::isfinite(v))
        v = 0;
    const double r = std::round(v * 100000) / 100000;
    char buf[48];
    // Rounding a tiny negative gives -0.0, which to_chars would print with its sign. The
    // comparison swaps in a plain zero, so -0.000001 comes out as 0.
    const auto res = std::to_chars(buf, buf + sizeof buf, r == 0 ? 0.0 : r, std::chars_format::fixed, 5);
    char* end = res.ptr;
    // Five decimals are always printed, so stripping zeros stops at the point at the latest:
    // 100.00000 ends as 100 and 0.50000 as 0.5.
    while (end > buf && end[-1] == '0')
        --end;
    if (end > buf && end[-1] == '.')
        --end;
    out.append(buf, static_cast<size_t>(end - buf));
}

// Each value is followed by a blank, so an operator can be appended directly. The page box in
// Impl::finish counts on that last blank and overwrites it.
void nums(std::string& out, std::initializer_list<double> values)
{
    for (double v : values) {
        num(out, v);
        out += ' ';
    }
}

void put_int(std::string& out, long long v)
{
    // 24 characters hold every 64-bit integer, sign included.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

// Writes the low 16 bits as four digits, highest first: 0x20AC gives 20AC and 5 gives 0005. Higher
// bits are dropped.
void hex4(std::string& out, unsigned v)
{
    static const char* digits = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(v >> shift) & 0xF];
}

// A text string of the document information: UTF-16BE with its byte order mark, in hex.
std::string text_string(const QString& s)
{
    // Hexadecimal digits need no escaping of brackets or backslashes. "A" becomes <FEFF0041>, a
    // character beyond 16 bits goes out as its two surrogates, and an empty text leaves just the
    // mark.
    std::string out = "<FEFF";
    for (const QChar c : s)
        hex4(out, c.unicode());
    out += '>';
    return out;
}

// ---- reading font tables ------------------------------------------------------------------------

uint16_t be16(const QByteArray& b, qsizetype at)
{
    // A read outside the table gives 0 instead of failing, so a missing or short table looks like
    // zeros to the callers, which then judge the values themselves.
    if (at < 0 || at + 2 > b.size())
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The cast reads the 16 bits as two's complement: 0xFF88 gives -120.
int16_t be16s(const QByteArray& b, qsizetype at) { return static_cast<int16_t>(be16(b, at)); }

uint32_t be32(const QByteArray& b, qsizetype at)
{
    // The two halves are bounds-checked separately, so a value cut off by the table's end keeps
    // its upper half and gets 0 for the lower.
    return (static_cast<uint32_t>(be16(b, at)) << 16) | be16(b, at + 2);
}

void put_be16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
}

void put_be32(std::string& s, uint32_t v)
{
    put_be16(s, static_cast<uint16_t>(v >> 16));
    put_be16(s, static_cast<uint16_t>(v & 0xFFFF));
}

// Overwrites two bytes in place. Nothing is checked here: the caller must know that at + 1 lies
// inside the string.
void set_be16(std::string& s, size_t at, uint16_t v)
{
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v & 0xFF);
}

void set_be32(std::string& s, size_t at, uint32_t v)
{
    set_be16(s, at, static_cast<uint16_t>(v >> 16));
    set_be16(s, at + 2, static_cast<uint16_t>(v & 0xFFFF));
}

// Sums the table as big-endian 32-bit words, wrapping on overflow, with a short last word filled
// up by zeros. The bytes 00 00 00 01 02 give 1 + 0x02000000 = 0x02000001.
uint32_t table_checksum(const std::string& t)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < t.size() ? static_cast<uchar>(t[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

// A font file of the given tables (tag → bytes), the checksums and the head table's
// checksum adjustment filled in.
std::string sfnt(std::map<std::string, std::string> tables)
{
    const auto n = static_cast<uint16_t>(tables.size());
    uint16_t power = 1, log2 = 0;
    // Finds the largest power of two not above the table count, for the directory's binary search
    // fields. Nine tables give power 8 and log2 3, hence the fields 128, 3 and 144 - 128 = 16.
    while (power * 2 <= n) {
        power = static_cast<uint16_t>(power * 2);
        ++log2;
    }
    std::string out;
    put_be32(out, 0x00010000);
    put_be16(out, n);
    put_be16(out, static_cast<uint16_t>(power * 16));
    put_be16(out, log2);
    put_be16(out, static_cast<uint16_t>(n * 16 - power * 16));
    // Offsets count from the start of the file, past the 12-byte header and 16 directory bytes per
    // table. With nine tables the first one lies at 156.
    size_t offset = 12 + 16 * static_cast<size_t>(n);
    size_t head_at = 0;
    std::string body;
    // The map iterates in ascending tag order, which is the order the table directory must have.
    for (auto& [tag, data] : tables) {
        if (tag == "head") {
            // The adjustment field must be zero while the checksums are taken, both this table's
            // own and the one of the whole file below. The head table must therefore hold at least
            // 12 bytes.
            set_be32(data, 8, 0);
            head_at = offset;
        }
        out += tag;
        put_be32(out, table_checksum(data));
        put_be32(out, static_cast<uint32_t>(offset));
        put_be32(out, static_cast<uint32_t>(data.size()));
        body += data;
        // Tables start on 4-byte boundaries. The directory keeps the length without this padding,
        // and the zeros do not change the checksum.
        while (body.size() % 4)
            body += '\0';
        offset = 12 + 16 * static_cast<size_t>(n) + body.size();
    }
    out += body;
    // Offset 0 lies in the file header, so head_at being 0 can only mean that there was no head
    // table. The adjustment makes the word sum of the finished file equal the constant.
    if (head_at)
        set_be32(out, head_at + 8, 0xB1B0AFBA - table_checksum(out));
    return out;
}

// What a document needs of one TrueType face, read once per process.
struct FontData {
    QByteArray head, hhea, hmtx, loca, glyf, maxp, cvt, fpgm, prep;
    int upem = 1000;
    int num_glyphs = 0;
    int num_hmetrics = 0;
    bool long_loca = false;
    bool outlines = false;   // a glyf table to take glyphs from (not a PostScript-outline face)
    std::string ps_name;
    double ascent = 0, descent = 0, cap_height = 0, stem_v = 0;   // in 1/1000 em
    double bbox[4] = {0, 0, 0, 0};

    // Offset and length of a glyph's outline in glyf. Length 0 stands for a blank glyph, an
    // identifier out of range and inconsistent offsets alike, so callers can copy the range
    // without further checks.
    std::pair<uint32_t, uint32_t> glyph_range(uint32_t gid) const
    {
        if (gid >= static_cast<uint32_t>(num_glyphs))
            return {0, 0};
        // The short format stores half the offset. Short entries 100 and 130 mean bytes 200 to
        // 260, so the result is {200, 60}.
        const auto at = [&](uint32_t i) -> uint32_t {
            return long_loca ? be32(loca, i * 4) : 2u * be16(loca, i * 2);
        };
        // The entry after the glyph marks its end, which is why loca needs one entry more than
        // there are glyphs.
        const uint32_t a = at(gid), b = at(gid + 1);
        if (b < a || b > static_cast<uint32_t>(glyf.size()))
            return {0, 0};
        return {a, b - a};
    }
    // Advance width and left side bearing of a glyph, in font units.
    std::pair<uint16_t, int16_t> metric(uint32_t gid) const
    {
        if (num_hmetrics <= 0)
            return {0, 0};
        if (gid < static_cast<uint32_t>(num_hmetrics))
            return {be16(hmtx, gid * 4), be16s(hmtx, gid * 4 + 2)};
        // Glyphs past the full records share the last advance and have only a bearing each. With 3
        // records, glyph 5 takes its advance from byte 8 and its bearing from byte 12 + 2 × 2 =
        // 16.
        return {be16(hmtx, (num_hmetrics - 1) * 4), be16s(hmtx, num_hmetrics * 4 + (gid - num_hmetrics) * 2)};
    }
};

// The face's PostScript name from its name table, else the family without blanks; only the
// characters a PDF name takes plainly.
std::string postscript_name(const QRawFont& raw)
{
    const QByteArray name = raw.fontTable("name");
    std::string found;
    const uint16_t count = be16(name, 2), strings = be16(name, 4);
    for (uint16_t i = 0; i < count && found.empty(); ++i) {
        // Records of 12 bytes follow a 6-byte header. Identifier 6 is the PostScript name, and the
        // first such record that yields characters ends the search.
        const qsizetype r = 6 + 12 * i;
        const uint16_t platform = be16(name, r), id = be16(name, r + 6), length = be16(name, r + 8), offset = be16(name, r + 10);
        if (id != 6)
            continue;
        const qsizetype at = strings + offset;
        if (at + length > name.size())
            continue;
        // Platform 1 stores one byte per character. The others store two, of which only the low
        // byte is taken, at positions 1, 3, 5 and so on; that is enough because the filter below
        // keeps ASCII only.
        for (qsizetype k = platform == 1 ? 0 : 1; k < length; k += platform == 1 ? 1 : 2)
            found += name[at + k];
    }
    if (found.empty())
        found = raw.familyName().toStdString();
    std::string out;
    // Blanks, non-ASCII bytes and PDF delimiters would break the name object it is written into.
    // "My Font #2" becomes "MyFont2".
    for (char c : found)
        if (c > 0x20 && c < 0x7F && !std::strchr("()<>[]{}/%#", c))
            out += c;
    return out.empty() ? std::string("Font") : out;
}

std::shared_ptr<const FontData> read_font(const QRawFont& raw)
{
    auto f = std::make_shared<FontData>();
    for (auto [tag, table] : {std::pair{"head", &f->head}, {"hhea", &f->hhea}, {"hmtx", &f->hmtx}, {"loca", &f->loca},
                              {"glyf", &f->glyf}, {"maxp", &f->maxp}, {"cvt ", &f->cvt}, {"fpgm", &f->fpgm},
                              {"prep", &f->prep}})
        *table = raw.fontTable(tag);
    // The lower bound keeps the divisions by upem defined when the head table is missing and reads
    // as 0.
    f->upem = std::max<int>(16, be16(f->head, 18));
    f->long_loca = be16s(f->head, 50) == 1;
    f->num_glyphs = be16(f->maxp, 4);
    f->num_hmetrics = be16(f->hhea, 34);
    // Later code patches these tables at fixed places and indexes them by glyph, so the sizes are
    // settled once here. A face that fails gets no DocFont, and its text is drawn as outlines
    // instead.
    f->outlines = f->head.size() >= 54 && f->hhea.size() >= 36 && f->maxp.size() >= 6 && !f->glyf.isEmpty()
                  && f->loca.size() >= (f->num_glyphs + 1) * (f->long_loca ? 4 : 2) && f->num_hmetrics > 0
                  && f->hmtx.size() >= f->num_hmetrics * 4;
    f->ps_name = postscript_name(raw);
    // The descriptor figures as the font machinery reads them: ascender and descender of the
    // horizontal header, the head table's box, the underline thickness for the stem.
    const double scale = 1000.0 / f->upem;
    f->ascent = be16s(f->hhea, 4) * scale;
    f->descent = be16s(f->hhea, 6) * scale;
    // The ascender also serves as the capital height; no separate figure is read.
    f->cap_height = f->ascent;
    f->stem_v = be16s(raw.fontTable("post"), 10) * scale;
    for (int i = 0; i < 4; ++i)
        f->bbox[i] = be16s(f->head, 36 + 2 * i) * scale;
    return f;
}

// Returns one shared FontData per face, whatever the size asked for. Entries are never removed, so
// the address stays valid and Impl can use it as a key.
std::shared_ptr<const FontData> font_data(const QRawFont& raw)
{
    static QMutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const FontData>> cache;
    const QByteArray head = raw.fontTable("head");
    // Family and style alone could name two different font files, so the head table's bytes are
    // part of the key.
    std::string key = (raw.familyName() + QLatin1Char('\n') + raw.styleName() + QLatin1Char('\n')).toStdString();
    key.append(head.constData(), static_cast<size_t>(head.size()));
    QMutexLocker lock(&mutex);
    // The face is read while the lock is held, so a second thread asking for it waits and then
    // finds the slot filled.
    auto& slot = cache[key];
    if (!slot)
        slot = read_font(raw);
    return slot;
}

// ---- pictures -----------------------------------------------------------------------------------

struct ImageData {
    int width = 0, height = 0;
    std::string rgb, alpha;   // zlib streams; alpha empty when every pixel is opaque
};

std::shared_ptr<const ImageData> encode_image(const QImage& source)
{
    // This format has four bytes per pixel and colours not multiplied by alpha, which is what a
    // soft mask expects beside them.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    auto out = std::make_shared<ImageData>();
    out->width = image.width();
    out->height = image.height();
    std::string rgb, alpha;
    rgb.reserve(static_cast<size_t>(image.width()) * image.height() * 3);
    alpha.reserve(static_cast<size_t>(image.width()) * image.height());
    bool opaque = true;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            rgb += static_cast<char>(qRed(p));
            rgb += static_cast<char>(qGreen(p));
            rgb += static_cast<char>(qBlue(p));
            alpha += static_cast<char>(qAlpha(p));
            // One pixel below 255 is enough to keep the alpha channel. Otherwise the alpha stream
            // stays empty and finish writes no mask.
            opaque = opaque && qAlpha(p) == 255;
        }
    }
    out->rgb = deflate_pieces::zlib_compress(rgb);
    if (!opaque)
        out->alpha = deflate_pieces::zlib_compress(alpha);
    return out;
}

// Pictures that come again (a company's logo on every document) are compressed once.
std::shared_ptr<const ImageData> image_data(const QImage& image)
{
    static QMutex mutex;
    static std::map<std::tuple<size_t, int, int>, std::shared_ptr<const ImageData>> cache;
    // Converting first makes equal pictures of different formats share a key, and 32-bit rows have
    // no padding bytes that could disturb the hash. The size is part of the key because 2 × 8 and
    // 4 × 4 pixels could hold the same bytes.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const auto key = std::make_tuple(qHashBits(argb.constBits(), static_cast<size_t>(argb.sizeInBytes())), argb.width(), argb.height());
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
    }
    // Compression runs without the lock so that other threads are not held up. Two threads may
    // then encode the same picture, and the later result replaces the earlier one.
    auto encoded = encode_image(argb);
    QMutexLocker lock(&mutex);
    // Limits the cache to 16 pictures. Clearing it takes nothing from documents in progress, which
    // hold their own shared pointers.
    if (cache.size() >= 16)
        cache.clear();
    cache[key] = encoded;
    return encoded;
}

// ---- fonts of one document ----------------------------------------------------------------------

// A face as one document uses it: the glyphs drawn, numbered in the order they were first
// drawn (the character identifiers of the embedded subset), and the text each one stands for.
// A face without glyphs of its own to embed (`data` null) carries only empty glyphs of given
// widths: the invisible text over outlines.
struct DocFont {
    std::shared_ptr<const FontData> data;
    std::unordered_map<uint32_t, uint16_t> cid_of;   // original glyph → cid
    std::vector<uint32_t> gids{0};                   // cid → original glyph
    std::vector<uint16_t> widths{0};                 // empty glyphs: advance in 1/1000 em
    std::vector<QString> texts{QString()};           // cid → text it stands for
    // The text belongs to the key because a cid can stand for only one text. Two characters of
    // equal width thus get two empty glyphs.
    std::map<std::pair<QString, uint16_t>, uint16_t> empty_of;

    // The identifier of `key`: a new one, `item` appended to `items`, the first time.
    template <typename Index, typename Items>
    uint16_t identifier(Index& index, const typename Index::key_type& key, Items& items,
                        const typename Items::value_type& item, const QString& text)
    {
        // The new identifier is the list's size before the append, that is the index the item is
        // about to get. Callers test full() first, or the cast to 16 bits would wrap.
        const auto [it, added] = index.try_emplace(key, static_cast<uint16_t>(items.size()));
        if (added) {
            items.push_back(item);
            texts.push_back(text);
        } else if (texts[it->second].isEmpty()) {
            // A text once set stays, so a glyph shared by two characters is read back as the one
            // drawn first.
            texts[it->second] = text;
        }
        return it->second;
    }
    uint16_t cid(uint32_t gid, const QString& text) { return identifier(cid_of, gid, gids, gid, text); }
    uint16_t empty(const QString& text, uint16_t width) { return identifier(empty_of, {text, width}, widths, width, text); }
    size_t count() const { return data ? gids.size() : widths.size(); }
    // The last identifier handed out is 0xFFFE, so the glyph count still fits the 16-bit fields of
    // maxp and hhea.
    bool full() const { return count() >= 0xFFFF; }
};

// Appends the component glyphs of the composite glyphs used and returns the glyf table of the
// subset with components renumbered, and its loca offsets.
std::pair<std::string, std::vector<uint32_t>> subset_glyphs(DocFont& f)
{
    // The caller must have checked that `data` is set.
    const FontData& d = *f.data;
    std::string glyf;
    std::vector<uint32_t> loca;
    for (size_t c = 0; c < f.gids.size(); ++c) {   // the list grows with components as it goes
        loca.push_back(static_cast<uint32_t>(glyf.size()));
        // The range is empty for anything out of bounds, so the copy below stays inside the table.
        const auto [offset, length] = d.glyph_range(f.gids[c]);
        std::string g(d.glyf.constData() + offset, length);
        // A negative contour count in the first two bytes marks a composite glyph. Its component
        // records start after the 10-byte glyph header.
        if (g.size() >= 10 && static_cast<int16_t>((static_cast<uchar>(g[0]) << 8) | static_cast<uchar>(g[1])) < 0) {
            size_t at = 10;
            for (;;) {
                if (at + 4 > g.size())
                    break;
                const uint16_t flags = static_cast<uint16_t>((static_cast<uchar>(g[at]) << 8) | static_cast<uchar>(g[at + 1]));
                const uint16_t component = static_cast<uint16_t>((static_cast<uchar>(g[at + 2]) << 8) | static_cast<uchar>(g[at + 3]));
                const auto known = f.cid_of.find(component);
                // The record names the component by its number in the original face, which means
                // nothing in the subset. A component not yet drawn is appended with an empty text
                // and so gets its own turn in the outer loop, nested composites included. For
                // example, glyph 68 already held as cid 3 is rewritten to 3.
                set_be16(g, at + 2, known != f.cid_of.end() ? known->second : f.full() ? 0 : f.cid(component, QString()));
                // Flags and glyph number take 4 bytes. Word arguments and a single scale make the
                // record 4 + 4 + 2 = 10 bytes long, and the next one starts right after.
                at += 4 + ((flags & 0x0001) ? 4 : 2);                       // arguments: words or bytes
                at += (flags & 0x0008) ? 2 : (flags & 0x0040) ? 4 : (flags & 0x0080) ? 8 : 0;   // scale
                if (!(flags & 0x0020))                                       // more components
                    break;
            }
        }
        glyf += g;
        // Keeps the glyphs aligned to 4 bytes. The padding falls inside this glyph's range, since
        // the next offset is taken after it.
        while (glyf.size() % 4)
            glyf += '\0';
    }
    // The closing offset gives the last glyph its end, so loca has one entry more than there are
    // glyphs.
    loca.push_back(static_cast<uint32_t>(glyf.size()));
    return {std::move(glyf), std::move(loca)};
}

// The embedded font program of a document's face.
std::string font_program(DocFont& f)
{
    std::map<std::string, std::string> tables;
    const auto copy = [](const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); };
    std::string hmtx, loca_table;
    size_t count = 0;
    if (f.data) {
        // Must come before the count and the metrics are taken, because it may append component
        // glyphs to `gids`.
        auto [glyf, loca] = subset_glyphs(f);
        count = f.gids.size();
        // Metrics are looked up by the original glyph number but stored in cid order, one full
        // record per glyph.
        for (uint32_t gid : f.gids) {
            const auto [advance, lsb] = f.data->metric(gid);
            put_be16(hmtx, advance);
            put_be16(hmtx, static_cast<uint16_t>(lsb));
        }
        for (uint32_t o : loca)
            put_be32(loca_table, o);
        tables["glyf"] = std::move(glyf);
        tables["head"] = copy(f.data->head);
        tables["hhea"] = copy(f.data->hhea);
        tables["maxp"] = copy(f.data->maxp);
        // Glyph hinting programs refer to these three tables, so they are copied unchanged when
        // the face has them.
        for (auto [tag, t] : {std::pair{"cvt ", &f.data->cvt}, {"fpgm", &f.data->fpgm}, {"prep", &f.data->prep}})
            if (!t->isEmpty())
                tables[tag] = copy(*t);
    } else {
        // Empty glyphs of the widths asked for, in a face of 1000 units to the em.
        count = f.widths.size();
        for (uint16_t w : f.widths) {
            put_be16(hmtx, w);
            put_be16(hmtx, 0);
        }
        // Equal offsets give each glyph a length of 0, so only the advances in hmtx carry
        // information.
        for (size_t i = 0; i <= count; ++i)
            put_be32(loca_table, 0);
        tables["glyf"] = std::string();
        std::string head(54, '\0');
        set_be32(head, 0, 0x00010000);
        set_be32(head, 12, 0x5F0F3CF5);
        // The box, ascent and descent set here repeat the figures that Impl::finish writes into
        // the font descriptor for a face without data. Change both together.
        set_be16(head, 18, 1000);
        set_be16(head, 38, static_cast<uint16_t>(-120));
        set_be16(head, 40, 1000);
        set_be16(head, 42, 880);
        tables["head"] = head;
        std::string hhea(36, '\0');
        set_be32(hhea, 0, 0x00010000);
        set_be16(hhea, 4, 880);
        set_be16(hhea, 6, static_cast<uint16_t>(-120));
        set_be16(hhea, 10, 1000);
        tables["hhea"] = hhea;
        std::string maxp(6, '\0');
        set_be32(maxp, 0, 0x00005000);
        tables["maxp"] = maxp;
    }
    // The copied tables still describe the original face. The loca format and the two counts must
    // match the subset, and the fixed positions exist because read_font has checked the table
    // sizes or the tables were built above.
    set_be16(tables["head"], 50, 1);   // long loca offsets
    set_be16(tables["hhea"], 34, static_cast<uint16_t>(count));
    set_be16(tables["maxp"], 4, static_cast<uint16_t>(count));
    tables["hmtx"] = std::move(hmtx);
    tables["loca"] = std::move(loca_table);
    return sfnt(std::move(tables));
}

// ---- the engine ---------------------------------------------------------------------------------

struct FaceAtSize {
    // Carries the pixel size, so one face in two sizes gives two of these with the same `font`
    // index.
    QRawFont raw;
    int font = -1;   // index into Impl::fonts; -1 when the face has no glyphs to embed
};

}  // namespace

class Engine;

// The state of one document, filled by Engine while painting and written out by finish. The
// positions in `fonts`, `images` and `alphas` are already part of the page content, so these lists
// may only grow at the end.
struct Canvas::Impl {
    QSizeF page;       // of the page being drawn, and of the pages new_page() adds
    int dpi = 72;
    // Height in points above the page's bottom edge at which device y = 0 lies. It may differ from
    // the page height.
    double top = 0;
    std::unique_ptr<Engine> engine;
    // Each page's content and the fonts, pictures and transparencies it uses.
    struct Page {
        QSizeF size;
        std::string content;
        // Indexes into the document's lists. As sets they name a resource once per page, however
        // often it is drawn.
        std::set<int> fonts, images, alphas;
    };
    std::vector<Page> pages;
    bool finished = false;
    // Growing this vector moves its elements, so take a DocFont reference only after face() or
    // invisible_font() has been called.
    std::vector<DocFont> fonts;
    // Keyed by the shared face data, so the sizes of one face use a single subset.
    std::unordered_map<const FontData*, int> font_index;
    int invisible = -1;   // the font of invisible text, once needed
    QHash<QString, FaceAtSize> faces;   // by QFont::key()
    std::vector<std::shared_ptr<const ImageData>> images;
    std::vector<double> alphas;

    std::string& content() { return pages.back().content; }
    void start_page()
    {
        pages.emplace_back();
        pages.back().size = page;
        std::string& c = pages.back().content;
        const double s = 72.0 / dpi;
        // The page's base matrix turns device units into points and flips the y axis, since PDF
        // counts upward. At 144 dpi with top = 842, device y = 100 lands at 842 - 0.5 × 100 = 792.
        nums(c, {s, 0, 0, -s, 0, top});
        c += "cm\n";
    }
    int invisible_font()
    {
        // Created on first use with `data` left null, so a document whose text needs no outlines
        // embeds no such font.
        if (invisible < 0) {
            invisible = static_cast<int>(fonts.size());
            fonts.emplace_back();
        }
        return invisible;
    }
    // The reference points into the hash, so use it before face() is called again with another
    // font.
    const FaceAtSize& face(const QFont& font)
    {
        const QString key = font.key();
        auto it = faces.constFind(key);
        if (it != faces.constEnd())
            return *it;
        FaceAtSize f;
        f.raw = QRawFont::fromFont(font);
        if (f.raw.isValid()) {
            std::shared_ptr<const FontData> data = font_data(f.raw);
            // An invalid or unsuitable face keeps index -1. That result is remembered too, and
            // drawTextItem then falls back to outlines.
            if (data->outlines) {
                // emplace leaves an existing entry alone. The proposed index is the vector's
                // current size, so it is right only when the DocFont is appended at once.
                auto [pos, added] = font_index.emplace(data.get(), static_cast<int>(fonts.size()));
                if (added) {
                    fonts.emplace_back();
                    fonts.back().data = data;
                }
                f.font = pos->second;
            }
        }
        return *faces.insert(key, f);
    }
    QByteArray finish(const Info& info);
};

namespace {

// The operator picks the colour being set: "rg" for filling and text, "RG" for strokes.
void color(std::string& out, const QColor& c, const char* op)
{
    const QColor rgb = c.toRgb();
    nums(out, {rgb.redF(), rgb.greenF(), rgb.blueF()});
    out += op;
    out += '\n';
}

void matrix(std::string& out, const QTransform& t)
{
    // Leaves out a matrix that would change nothing. Qt's coefficients already come in the order
    // and meaning of the PDF operator, so they need no transposing.
    if (t.isIdentity())
        return;
    nums(out, {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()});
    out += "cm\n";
}

void path_ops(std::string& out, const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            nums(out, {e.x, e.y});
            out += "m\n";
            break;
        case QPainterPath::LineToElement:
            nums(out, {e.x, e.y});
            out += "l\n";
            break;
        case QPainterPath::CurveToElement: {
            // Qt spreads a Bézier curve over three elements: the first control point here, then
            // the second and the end point as data elements.
            const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
            nums(out, {e.x, e.y, c2.x, c2.y, end.x, end.y});
            out += "c\n";
            // Skips the two data elements just used, so the case below does not see them in a
            // well-formed path.
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
}

// Splits a text into whole characters, so that their number can be compared with the number of
// glyphs.
std::vector<char32_t> code_points(const QString& s)
{
    std::vector<char32_t> out;
    out.reserve(static_cast<size_t>(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // A surrogate pair counts as one character: D83D DE00 becomes 1F600. A lone surrogate is
        // kept as it stands.
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(c, s[i + 1].unicode()));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

QString text_of(char32_t cp) { return QString::fromUcs4(&cp, 1); }

}  // namespace

// Keeps a copy of the painter's state and writes it afresh into each operation, wrapped in its own
// save and restore. No operation therefore depends on what was drawn before it, and a new page
// needs no state carried over.
class Engine : public QPaintEngine {
public:
    explicit Engine(Canvas::Impl* d)
        : QPaintEngine(QPaintEngine::AllFeatures & ~(QPaintEngine::PorterDuff | QPaintEngine::PerspectiveTransform
                                                     | QPaintEngine::ObjectBoundingModeGradients
                                                     | QPaintEngine::ConicalGradientFill)),
          d_(d)
    {
    }

    bool begin(QPaintDevice*) override
    {
        // After finish the file has been built, so a painter can no longer be started on this
        // canvas.
        if (d_->finished)
            return false;
        // Only the first painter opens a page here. A later one goes on drawing on the last page.
        if (d_->pages.empty())
            d_->start_page();
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override
    {
        // Qt reports only what changed, so the other members must keep their earlier values.
        const QPaintEngine::DirtyFlags flags = state.state();
        if (flags & DirtyPen)
            pen_ = state.pen();
        if (flags & DirtyBrush)
            brush_ = state.brush();
        if (flags & DirtyTransform)
            transform_ = state.transform();
        if (flags & DirtyOpacity)
            opacity_ = state.opacity();
    }

    void drawLines(const QLineF* lines, int count) override
    {
        if (pen_.style() == Qt::NoPen || count <= 0)
            return;
        std::string& c = begin_op();
        stroke_setup(c);
        // Each line is a subpath of its own, and the single stroke operator after the loop draws
        // them together.
        for (int i = 0; i < count; ++i) {
            nums(c, {lines[i].x1(), lines[i].y1()});
            c += "m ";
            nums(c, {lines[i].x2(), lines[i].y2()});
            c += "l\n";
        }
        c += "S\n";
        end_op(c);
    }

    void drawRects(const QRectF* rects, int count) override
    {
        if (count <= 0)
            return;
        paint(true, false, [&](std::string& c) {
            for (int i = 0; i < count; ++i) {
                nums(c, {rects[i].x(), rects[i].y(), rects[i].width(), rects[i].height()});
                c += "re\n";
            }
        });
    }

    void drawPath(const QPainterPath& path) override { paint_path(path, path.fillRule() == Qt::OddEvenFill, true); }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        if (count <= 0)
            return;
        QPainterPath path;
        path.moveTo(points[0]);
        for (int i = 1; i < count; ++i)
            path.lineTo(points[i]);
        // A polyline stays open and, by the last argument below, is never filled.
        if (mode != PolylineMode)
            path.closeSubpath();
        paint_path(path, mode == OddEvenMode, mode != PolylineMode);
    }

    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& sr) override
    {
        drawImage(r, pixmap.toImage(), sr, Qt::AutoColor);
    }

    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override
    {
        if (image.isNull() || r.isEmpty())
            return;
        // The source rectangle is widened to whole pixels and then cut to the picture, since only
        // whole pixels can be copied.
        const QRect part = sr.toAlignedRect().intersected(image.rect());
        if (part.isEmpty())
            return;
        const std::shared_ptr<const ImageData> data = image_data(part == image.rect() ? image : image.copy(part));
        // Compares pointers, not pixels: image_data hands out the same object for an equal picture
        // while it is cached, so a repeated logo becomes one image object. For a new picture the
        // index equals the list's size before the append.
        auto it = std::find(d_->images.begin(), d_->images.end(), data);
        const auto index = static_cast<long long>(it - d_->images.begin());
        if (it == d_->images.end())
            d_->images.push_back(data);
        d_->pages.back().images.insert(static_cast<int>(index));
        std::string& c = begin_op();
        // PDF draws a picture into the unit square with its top row at y = 1, so the height is
        // negated and the origin put at the lower edge. For a 100 × 50 rectangle at (10, 20) the
        // offset is y = 70, and the top row lands at 70 - 50 = 20.
        nums(c, {r.width(), 0, 0, -r.height(), r.x(), r.y() + r.height()});
        c += "cm /Im";
        put_int(c, index);
        c += " Do\n";
        end_op(c);
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        const QString text = item.text();
        if (text.isEmpty())
            return;
        const QFont font = item.font();
        const FaceAtSize& face = d_->face(font);
        const std::vector<char32_t> cps = code_points(text);
        if (face.font >= 0) {
            const QList<quint32> glyphs = face.raw.glyphIndexesForString(text);
            // Real text is written only when the face has a glyph for each character, one to one,
            // because each cid is mapped back to a single character. Glyph 0 means that the face
            // lacks the character.
            const bool plain = static_cast<size_t>(glyphs.size()) == cps.size()
                               && std::none_of(glyphs.begin(), glyphs.end(), [](quint32 g) { return g == 0; });
            if (plain) {
                const QList<QPointF> advances = face.raw.advancesForGlyphIndexes(glyphs);
                DocFont& f = d_->fonts[static_cast<size_t>(face.font)];
                std::vector<std::pair<double, uint16_t>> placed;
                // Positions are the running sum of the face's own advances, starting at the item's
                // origin.
                double x = p.x();
                for (qsizetype i = 0; i < glyphs.size(); ++i) {
                    if (f.full())
                        break;
                    placed.emplace_back(x, f.cid(glyphs[i], text_of(cps[static_cast<size_t>(i)])));
                    x += advances[i].x();
                }
                show(face.font, face.raw.pixelSize(), p.y(), placed, false);
                return;
            }
        }
        draw_outlines(p, text, cps, font);
    }

private:
    // Opens an operation on the current page: save, opacity, then the painter's transform. The
    // caller must close it with end_op, and must not start a page while it holds the returned
    // reference.
    std::string& begin_op()
    {
        std::string& c = d_->content();
        c += "q\n";
        if (opacity_ < 1.0) {
            // An opacity is an entry of its own only when its value differs exactly, so repeated
            // use of 0.5 gives one graphics state object.
            auto it = std::find(d_->alphas.begin(), d_->alphas.end(), opacity_);
            const auto index = static_cast<long long>(it - d_->alphas.begin());
            if (it == d_->alphas.end())
                d_->alphas.push_back(opacity_);
            d_->pages.back().alphas.insert(static_cast<int>(index));
            c += "/GS";
            put_int(c, index);
            c += " gs\n";
        }
        matrix(c, transform_);
        return c;
    }
    void end_op(std::string& c) { c += "Q\n"; }

    void stroke_setup(std::string& c)
    {
        color(c, pen_.color(), "RG");
        num(c, pen_.widthF());
        c += " w ";
        // The numbers are PDF's own: caps 0 butt, 1 round, 2 square; joins 0 miter, 1 round, 2
        // bevel.
        c += pen_.capStyle() == Qt::FlatCap ? "0 J " : pen_.capStyle() == Qt::RoundCap ? "1 J " : "2 J ";
        c += pen_.joinStyle() == Qt::RoundJoin ? "1 j " : pen_.joinStyle() == Qt::BevelJoin ? "2 j " : "0 j ";
        // PDF does not accept a miter limit below 1.
        num(c, std::max(1.0, pen_.miterLimit()));
        c += " M";
        if (pen_.style() != Qt::SolidLine) {
            c += " [";
            // Qt gives dashes in pen widths, PDF wants them in lengths: the pattern 4 2 with a pen
            // of width 2 is written as 8 4. Pens thinner than 1 count as 1 here.
            const double w = std::max(1.0, pen_.widthF());
            for (double dash : pen_.dashPattern()) {
                num(c, dash * w);
                c += ' ';
            }
            c += "] 0 d";
        }
        c += '\n';
    }

    void paint_path(const QPainterPath& path, bool odd_even, bool may_fill)
    {
        if (!path.isEmpty())
            paint(may_fill, odd_even, [&](std::string& c) { path_ops(c, path); });
    }

    // A shape that `shape` writes, filled with the brush (when it may be) and stroked with the pen.
    void paint(bool may_fill, bool odd_even, const std::function<void(std::string&)>& shape)
    {
        // With neither fill nor stroke there is nothing to see, and returning early keeps an empty
        // operation out of the page.
        const bool fill = may_fill && brush_.style() != Qt::NoBrush, stroke = pen_.style() != Qt::NoPen;
        if (!fill && !stroke)
            return;
        std::string& c = begin_op();
        // Pen and colours must be set before the shape, since PDF allows no state operators
        // between building a path and painting it.
        if (stroke)
            stroke_setup(c);
        if (fill)
            color(c, brush_.color(), "rg");
        shape(c);
        // One operator fills and strokes the same path, so the shape is written once. The star
        // picks the even-odd rule in place of the nonzero one.
        c += fill && stroke ? (odd_even ? "B*\n" : "B\n") : fill ? (odd_even ? "f*\n" : "f\n") : "S\n";
        end_op(c);
    }

    // Glyphs of one face on one baseline, each at its own x (device units), in the pen's colour;
    // `invisible` text only carries characters for the text layer.
    void show(int font, double pixel_size, double baseline, const std::vector<std::pair<double, uint16_t>>& placed,
              bool invisible)
    {
        if (placed.empty())
            return;
        d_->pages.back().fonts.insert(font);
        std::string& c = begin_op();
        c += "BT\n/F";
        put_int(c, font);
        c += ' ';
        num(c, pixel_size);
        // The page matrix has flipped the y axis, which would leave letters upside down, so the
        // text matrix flips them back.
        c += " Tf 1 0 0 -1 0 0 Tm\n";
        if (invisible)
            c += "3 Tr\n";
        else
            color(c, pen_.color(), "rg");
        double x = 0, y = 0;
        for (const auto& [gx, cid] : placed) {
            // Td moves relative to the previous start, not to the end of the glyph shown, so
            // rounding in the font's widths cannot shift the text. On baseline 100 with glyphs at
            // 10 and 16.5 the moves are "10 -100" and "6.5 0". The y part is negated because of
            // the flipped text matrix.
            nums(c, {gx - x, -(baseline - y)});
            x = gx;
            y = baseline;
            c += "Td <";
            hex4(c, cid);
            c += "> Tj\n";
        }
        c += "ET\n";
        end_op(c);
    }

    // Characters the face lacks: drawn as the outlines of the faces the font machinery falls back
    // to, under invisible text of the same characters in their places.
    void draw_outlines(const QPointF& p, const QString& text, const std::vector<char32_t>& cps, const QFont& font)
    {
        qCDebug(lcPdfCanvas).noquote() << "drawn as outlines over invisible text:" << text;
        // The device is passed so that the layout measures the font at the canvas's resolution.
        // The cast only drops const, which the constructor's parameter asks for.
        QTextLayout layout(text, font, const_cast<QPaintDevice*>(device_));
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            layout.endLayout();
            return;
        }
        // A width no text reaches keeps everything on this one line.
        line.setLineWidth(1e9);
        layout.endLayout();
        const double ascent = line.ascent();
        const int invisible = d_->invisible_font();
        DocFont& f = d_->fonts[static_cast<size_t>(invisible)];
        std::vector<std::pair<double, uint16_t>> placed;
        QPainterPath outlines;
        double size = 0;
        size_t next_char = 0;
        const QList<QGlyphRun> runs = layout.glyphRuns();
        qsizetype total = 0;
        for (const QGlyphRun& run : runs)
            total += run.glyphIndexes().size();
        // Only equal totals allow each glyph its own character. A ligature or a composed accent
        // makes them differ.
        const bool one_to_one = static_cast<size_t>(total) == cps.size();
        for (const QGlyphRun& run : runs) {
            const QRawFont raw = run.rawFont();
            size = std::max(size, raw.pixelSize());
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
            for (qsizetype i = 0; i < glyphs.size(); ++i) {
                // Glyph positions count from the top of the line, with the baseline at the ascent.
                // With p.y = 100 and an ascent of 12, a glyph at y = 12 ends up at 100.
                const QPointF at(p.x() + positions[i].x(), p.y() + positions[i].y() - ascent);
                QPainterPath glyph = raw.pathForGlyph(glyphs[i]);
                glyph.translate(at);
                outlines.addPath(glyph);
                QString chars;
                // Without a one-to-one match the first glyph carries the whole text and the others
                // none, so copied text comes out once. The assignment in the second condition
                // makes next_char nonzero and so marks the text as used.
                if (one_to_one)
                    chars = text_of(cps[next_char++]);
                else if (next_char == 0 && (next_char = cps.size()) > 0)
                    chars = text;
                const double em = raw.pixelSize() > 0 ? raw.pixelSize() : 1.0;
                // The advance in thousandths of an em, kept to 16 bits for hmtx: 8 pixels at size
                // 16 give 500.
                const auto width = static_cast<uint16_t>(std::clamp(std::lround(advances.value(i).x() * 1000 / em), 0L, 0xFFFFL));
                if (!f.full())
                    placed.emplace_back(at.x(), f.empty(chars, width));
            }
        }
        if (!outlines.isEmpty()) {
            // Paint reads the member pen and brush, so they are swapped to fill the letters in the
            // pen's colour without a stroke, then put back for later calls.
            const QPen pen = pen_;
            const QBrush brush = brush_;
            pen_ = Qt::NoPen;
            brush_ = QBrush(pen.color());
            // The nonzero rule keeps overlapping letters solid; even-odd would cut holes where
            // they cross.
            paint_path(outlines, false, true);
            pen_ = pen;
            brush_ = brush;
        }
        // The size stays 0 when the layout gave no glyph run, and then there is no text to place.
        if (size > 0)
            show(invisible, size, p.y(), placed, true);
    }

    friend class pdf_canvas::Canvas;
    Canvas::Impl* d_;
    // Set by the Canvas constructor right after the engine is made, as draw_outlines needs it.
    const QPaintDevice* device_ = nullptr;
    QPen pen_;
    QBrush brush_;
    QTransform transform_;
    double opacity_ = 1.0;
};

QByteArray Canvas::Impl::finish(const Info& info)
{
    // The second line is a comment of bytes above 127, which tells tools that the file is binary.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    const auto object = [&](size_t n) {
        // Notes where object n begins, for the cross-reference table. Numbers never written keep
        // offset 0, which no object can have, since the header comes first.
        if (offsets.size() < n + 1)
            offsets.resize(n + 1, 0);
        offsets[n] = out.size();
        put_int(out, static_cast<long long>(n));
        out += " 0 obj\n";
    };
    const auto stream = [&](size_t n, const std::string& dict, const std::string& data) {
        object(n);
        // Length counts the compressed bytes. `dict` must be empty or begin with a blank, and
        // `data` must already be a zlib stream.
        out += "<<" + dict + " /Filter /FlateDecode /Length ";
        put_int(out, static_cast<long long>(data.size()));
        out += ">>\nstream\n";
        out += data;
        out += "\nendstream\nendobj\n";
    };
    const auto ref = [](size_t n) { return std::to_string(n) + " 0 R"; };

    // 1 catalog, 2 page tree, 3 information, then each page and its content.
    const size_t page_count = pages.size();
    // Numbers are given out before anything is written, so pages can point to fonts that follow
    // them. With 2 pages, 1 font and 1 picture, the pages take 4 and 6, their contents 5 and 7,
    // the font 8 to 12, the picture 13 and its mask 14, and the first opacity 15.
    size_t next = 4 + 2 * page_count;
    std::vector<size_t> font_objects, image_objects, alpha_objects;
    for (size_t i = 0; i < fonts.size(); ++i, next += 5)
        font_objects.push_back(next);
    for (size_t i = 0; i < images.size(); ++i, next += 2)
        image_objects.push_back(next);
    for (size_t i = 0; i < alphas.size(); ++i, ++next)
        alpha_objects.push_back(next);

    object(1);
    out += "<</Type /Catalog /Pages 2 0 R>>\nendobj\n";
    object(2);
    out += "<</Type /Pages /Count " + std::to_string(page_count) + " /Kids [";
    for (size_t i = 0; i < page_count; ++i)
        out += ref(4 + 2 * i) + (i + 1 < page_count ? " " : "");
    out += "]>>\nendobj\n";
    object(3);
    out += "<</Title " + text_string(info.title);
    if (!info.author.isEmpty())
        out += " /Author " + text_string(info.author);
    out += " /Creator " + text_string(info.creator) + " /Producer " + text_string(info.creator);
    out += " /CreationDate (D:" + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString()
           + "Z)>>\nendobj\n";
    for (size_t i = 0; i < page_count; ++i) {
        object(4 + 2 * i);
        const Page& page_i = pages[i];
        std::string box = "[0 0 ";
        // The blank that nums leaves at the end is replaced by the closing bracket.
        nums(box, {page_i.size.width(), page_i.size.height()});
        box.back() = ']';
        out += "<</Type /Page /Parent 2 0 R /MediaBox " + box + " /Resources <</Font <<";
        // The pool index in the name must match what show, drawImage and begin_op wrote into the
        // content.
        for (int f : page_i.fonts)
            out += "/F" + std::to_string(f) + " " + ref(font_objects[static_cast<size_t>(f)]) + " ";
        out += ">> /XObject <<";
        for (int im : page_i.images)
            out += "/Im" + std::to_string(im) + " " + ref(image_objects[static_cast<size_t>(im)]) + " ";
        out += ">> /ExtGState <<";
        for (int a : page_i.alphas)
            out += "/GS" + std::to_string(a) + " " + ref(alpha_objects[static_cast<size_t>(a)]) + " ";
        out += ">>>> /Contents " + ref(5 + 2 * i) + ">>\nendobj\n";
        stream(5 + 2 * i, "", deflate_pieces::zlib_compress(page_i.content));
    }
    for (size_t i = 0; i < fonts.size(); ++i) {
        DocFont& f = fonts[i];
        const size_t base = font_objects[i];
        // Must run before the tag, the widths and the text map below, which then cover the added
        // glyphs as well.
        const std::string program = font_program(f);   // adds the components of composite glyphs
        // The subset's tag: six letters from the glyphs it holds.
        uint32_t h = 2166136261u;
        // Both lists are mixed in; the one not in use adds only its first entry. The same glyphs
        // in the same order give the same tag.
        for (uint32_t g : f.gids)
            h = (h ^ g) * 16777619u;
        for (uint16_t w : f.widths)
            h = (h ^ w) * 16777619u;
        std::string name;
        // Takes base-26 digits from the lowest up: a hash of 28 would give CBAAAA.
        for (int k = 0; k < 6; ++k, h /= 26)
            name += static_cast<char>('A' + h % 26);
        name += '+';
        name += f.data ? f.data->ps_name : std::string("VNKText");
        object(base);
        out += "<</Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts [" + ref(base + 1)
               + "] /ToUnicode " + ref(base + 4) + ">>\nendobj\n";
        object(base + 1);
        // The identity map works because the embedded program stores its glyphs in cid order. /W
        // lists the widths from cid 0 on without gaps.
        out += "<</Type /Font /Subtype /CIDFontType2 /BaseFont /" + name
               + " /CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>> /FontDescriptor " + ref(base + 2)
               + " /CIDToGIDMap /Identity /W [0 [";
        const size_t count = f.count();
        for (size_t c = 0; c < count; ++c) {
            // Advances go from font units to thousandths of an em, so 1024 of 2048 gives 500.
            // Empty glyphs hold that unit already.
            const double w = f.data ? f.data->metric(f.gids[c]).first * 1000.0 / f.data->upem : f.widths[c];
            put_int(out, std::lround(w));
            out += ' ';
        }
        out += "]]>>\nendobj\n";
        object(base + 2);
        out += "<</Type /FontDescriptor /FontName /" + name + " /Flags 4 /FontBBox [";
        if (f.data)
            nums(out, {f.data->bbox[0], f.data->bbox[1], f.data->bbox[2], f.data->bbox[3]});
        else
            out += "0 -120 1000 880 ";
        out += "] /ItalicAngle 0 /Ascent ";
        nums(out, {f.data ? f.data->ascent : 880.0});
        out += "/Descent ";
        nums(out, {f.data ? f.data->descent : -120.0});
        out += "/CapHeight ";
        nums(out, {f.data ? f.data->cap_height : 880.0});
        out += "/StemV ";
        nums(out, {f.data ? f.data->stem_v : 50.0});
        out += "/FontFile2 " + ref(base + 3) + ">>\nendobj\n";
        // Length1 is the size of the font program before compression, while Length is the
        // compressed one.
        stream(base + 3, " /Length1 " + std::to_string(program.size()), deflate_pieces::zlib_compress(program));
        // The text layer: every identifier and the characters it stands for.
        std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                           "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
                           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        // Cid 0 and added components have no text of their own and are left out, so only
        // characters that were drawn can be copied.
        std::vector<size_t> mapped;
        for (size_t c = 0; c < f.texts.size(); ++c)
            if (!f.texts[c].isEmpty())
                mapped.push_back(c);
        // A bfchar block may hold at most 100 entries, so 250 characters become blocks of 100, 100
        // and 50.
        for (size_t k = 0; k < mapped.size(); k += 100) {
            const size_t n = std::min<size_t>(100, mapped.size() - k);
            cmap += std::to_string(n) + " beginbfchar\n";
            for (size_t j = k; j < k + n; ++j) {
                cmap += '<';
                hex4(cmap, static_cast<unsigned>(mapped[j]));
                cmap += "> <";
                // One glyph may map to several characters, as when the first empty glyph stands
                // for a whole text.
                for (const QChar ch : f.texts[mapped[j]])
                    hex4(cmap, ch.unicode());
                cmap += ">\n";
            }
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        stream(base + 4, "", deflate_pieces::zlib_compress(cmap));
    }
    for (size_t i = 0; i < images.size(); ++i) {
        const ImageData& im = *images[i];
        const std::string size = " /Width " + std::to_string(im.width) + " /Height " + std::to_string(im.height)
                                 + " /BitsPerComponent 8";
        std::string dict = " /Type /XObject /Subtype /Image" + size + " /ColorSpace /DeviceRGB";
        // The mask takes the number reserved right after the picture. An opaque picture leaves
        // that number unwritten, and the table below lists it as free.
        if (!im.alpha.empty())
            dict += " /SMask " + ref(image_objects[i] + 1);
        stream(image_objects[i], dict, im.rgb);
        if (!im.alpha.empty())
            stream(image_objects[i] + 1, " /Type /XObject /Subtype /Image" + size + " /ColorSpace /DeviceGray", im.alpha);
    }
    for (size_t i = 0; i < alphas.size(); ++i) {
        object(alpha_objects[i]);
        // The painter's opacity applies to both kinds of painting: ca covers fills, text and
        // pictures, CA strokes.
        out += "<</Type /ExtGState /ca ";
        nums(out, {alphas[i]});
        out += "/CA ";
        nums(out, {alphas[i]});
        out += ">>\nendobj\n";
    }
    const size_t xref = out.size();
    // Reserved numbers at the end may never have been written, so `offsets` can be shorter than
    // `next`. The table must still cover them.
    const size_t size = std::max(offsets.size(), next);
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (size_t n = 1; n < size; ++n) {
        char line[24];
        // Each entry must be exactly 20 bytes, blank and line feed included. The first object
        // starts after the 15-byte header, so its line reads "0000000015 00000 n".
        std::snprintf(line, sizeof line, "%010zu %05d %c \n", n < offsets.size() ? offsets[n] : 0, n < offsets.size() && offsets[n] ? 0 : 65535,
                      n < offsets.size() && offsets[n] ? 'n' : 'f');
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(size) + " /Root 1 0 R /Info 3 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return QByteArray::fromStdString(out);
}

Canvas::Canvas(QSizeF page_pt, int dpi, double top_pt) : d(std::make_unique<Impl>())
{
    d->page = page_pt;
    // At least 1, because the base matrix divides by it.
    d->dpi = std::max(1, dpi);
    // A negative top means that the drawing area begins at the page's upper edge.
    d->top = top_pt >= 0 ? top_pt : page_pt.height();
    d->engine = std::make_unique<Engine>(d.get());
    d->engine->device_ = this;
}

// Defined here because Impl and Engine are complete types at this point, which their unique
// pointers need to delete them.
Canvas::~Canvas() = default;

QPaintEngine* Canvas::paintEngine() const { return d->engine.get(); }

bool Canvas::new_page()
{
    // The first page comes from the painter's begin, so a call here makes the second one. Without
    // an active painter nothing is added.
    if (!d->engine->isActive())
        return false;
    d->start_page();
    return true;
}

bool Canvas::new_page(QSizeF page_pt)
{
    if (!d->engine->isActive())
        return false;
    // The new size also holds for later pages made without a size, and a top given to the
    // constructor is replaced by the page height.
    d->page = page_pt;
    d->top = page_pt.height();
    d->start_page();
    return true;
}

QByteArray Canvas::finish(const Info& info)
{
    // An active painter could still add content after the file was built.
    if (d->engine->isActive())
        throw std::logic_error("pdf_canvas: finish while a painter is active");
    if (d->finished)
        throw std::logic_error("pdf_canvas: finish called twice");
    // A canvas nobody painted on still yields one blank page, so the page tree is not empty.
    if (d->pages.empty())
        d->start_page();
    // Set before writing, so even a finish that throws cannot be repeated. Building the font
    // programs adds glyphs to the document's lists, which must happen only once.
    d->finished = true;
    return d->finish(info);
}

int Canvas::metric(PaintDeviceMetric m) const
{
    // Painters see the size in device units: a page of 595 × 842 points at 144 dpi measures 1190 ×
    // 1684.
    const double units = d->dpi / 72.0;
    switch (m) {
    case PdmWidth:
        return qRound(d->page.width() * units);
    case PdmHeight:
        // The height runs from device y = 0 down to the page's bottom edge, so it follows `top`
        // and not the page height.
        return qRound(d->top * units);
    case PdmWidthMM:
        return qRound(d->page.width() * 25.4 / 72.0);
    case PdmHeightMM:
        return qRound(d->top * 25.4 / 72.0);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return d->dpi;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
}

}  // namespace pdf_canvas
