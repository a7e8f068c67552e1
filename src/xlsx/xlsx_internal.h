#pragma once
// Internal state of the workbook engine, shared by its source files only.
#include "base/deflate_pieces.h"
#include "xlsx/xlsx_arena.h"
#include "xlsx/xlsx_pool.h"
#include "xlsx/xlsx_workbook.h"
#include "xlsx/xlsx_xml.h"

#include <QFile>
#include <QLoggingCategory>
#include <limits>
#include <map>
#include <memory_resource>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <unordered_map>

namespace xlsx_ns {
inline constexpr const char* MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* CT = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* RT_WORKSHEET = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr const char* RT_STYLES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* RT_SST = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr const char* RT_HYPERLINK = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr const char* RT_DRAWING = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr const char* RT_IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr const char* RT_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* CT_SHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr const char* CT_DRAWING = "application/vnd.openxmlformats-officedocument.drawing+xml";
}  // namespace xlsx_ns

enum XlsxCellKind : uint8_t { CK_BLANK, CK_NUMBER, CK_TEXT, CK_BOOL, CK_ERROR, CK_FORMULA };
enum : uint8_t {
    CF_INTEGER = 1,
    CF_ARRAY = 2,
    CF_EDITED = 4,   // value or formula set through the model since the file was read
    CF_SHARED = 8,   // formula text expanded from a shared formula of the file
    CF_RAW = 16,     // number formula: aux holds the cached value's text as the file wrote it
    CF_RICH = 32,    // text: aux holds its formatted runs (the inside of <si>, unprefixed)
    CF_STALE = 64,   // formula whose result may have changed (only while a save computes them)
    CF_SST = 128,    // text (or a formula's cached text) still holds its shared string's number
                     // (only while a file is read: the table is read after the sheets)
};

struct XlsxCellRec {
    uint32_t col = 0;
    uint32_t style = 0;
    uint32_t text = 0;   // pool id: text, error code or formula text (without "=")
    // pool id: a formula's cached text or error, an array formula's raw <f> attributes, the
    // cached number's own text (CF_RAW), or a text's formatted runs (CF_RICH)
    uint32_t aux = 0;
    double num = 0;      // number, bool, or the cached number/bool of a formula
    uint8_t kind = CK_BLANK;
    uint8_t flags = 0;
    uint8_t cached = CK_BLANK;  // kind of a formula's cached value
};

struct XlsxRowAttrs {
    double height = -1;              // -1: default height
    uint32_t style = 0;
    bool custom_height = false;
    bool hidden = false;
    bool custom_format = false;
    bool collapsed = false;
    uint8_t outline = 0;
    bool has_attrs() const
    {
        return height >= 0 || custom_format || hidden || collapsed || outline || custom_height;
    }
};

// A row of a sheet: its cells live in the sheet's arena (the map of rows hands its allocator
// down to them).
struct XlsxRowRec : XlsxRowAttrs {
    using allocator_type = std::pmr::polymorphic_allocator<XlsxCellRec>;
    std::pmr::vector<XlsxCellRec> cells;  // sorted by column

    XlsxRowRec() = default;
    explicit XlsxRowRec(const allocator_type& a) : cells(a) {}
    XlsxRowRec(const XlsxRowRec& o, const allocator_type& a) : XlsxRowAttrs(o), cells(o.cells, a) {}
    XlsxRowRec(XlsxRowRec&& o, const allocator_type& a) : XlsxRowAttrs(o), cells(std::move(o.cells), a) {}
    XlsxRowRec(const XlsxRowRec&) = default;
    XlsxRowRec(XlsxRowRec&&) = default;
    XlsxRowRec& operator=(const XlsxRowRec&) = default;
    XlsxRowRec& operator=(XlsxRowRec&&) = default;
};
using XlsxRowMap = std::pmr::map<int, XlsxRowRec>;

struct XlsxColRec {
    double width = -1;
    uint32_t style = 0;
    bool hidden = false;
    bool custom_width = false;
    bool best_fit = false;
    bool collapsed = false;
    uint8_t outline = 0;
    bool operator==(const XlsxColRec&) const = default;
};

struct XlsxNewPicture {
    int row = 0, col = 0, width_px = 0, height_px = 0;
    QString format;
    QByteArray data;
};

struct XlsxSheet::Data {
    XlsxWorkbook::Impl* wb = nullptr;
    QString name;
    std::string part;        // zip entry of the sheet XML
    pugi::xml_document dom;  // the sheet without its cell data
    std::string prefix;      // element prefix of the sheet ("" or "x:")
    pugi::xml_document rels; // the sheet's relationships
    XlsxArena arena;         // before the rows, which live in it and go first
    XlsxRowMap rows{&arena};
    std::map<int, XlsxColRec> cols;
    std::vector<XlsxRange> merges;
    std::map<std::pair<int, int>, std::pair<XlsxRange, XlsxHyperlink>> links;  // by top-left cell
    size_t range_links = 0;  // links over more than one cell (looked up by scanning)
    std::vector<XlsxNewPicture> new_pictures;
    // Rows or columns were inserted or deleted: formulas (never rewritten) may now refer to
    // other cells than when their results were cached.
    bool moved = false;
    // The row written last (writers fill row by row); reset whenever rows are erased.
    int cache_row = 0;
    XlsxRowRec* cache_rec = nullptr;
};

// The record of row `r`, made when missing. Rows mostly come in order, written or read: a row
// after every stored one goes at the end without a search through the tree.
inline XlsxRowRec& xlsx_row(XlsxRowMap& rows, int r)
{
    if (rows.empty() || rows.rbegin()->first < r)
        return rows.emplace_hint(rows.end(), std::piecewise_construct, std::forward_as_tuple(r), std::forward_as_tuple())->second;
    return rows[r];
}

// Recounts the links that cover more than one cell.
void xlsx_count_range_links(XlsxSheet::Data& d);

// UTF-16 to UTF-8 into a reused buffer (unpaired surrogates become U+FFFD).
void xlsx_utf8(const QString& s, std::string& out);
// The same into a buffer of the calling thread, valid until its next call there.
std::string_view xlsx_utf8_view(const QString& s);

// Errors for the user: Chinese messages only. The technical detail goes to the log.
Q_DECLARE_LOGGING_CATEGORY(lcXlsxPackage)
namespace xlsx_err {
// "The file is damaged": `where` says in Chinese which part, `detail` goes to the log only.
[[noreturn]] void corrupt(const QString& where, const QString& detail = {});
// "Too large or built to exhaust the reader": raises XlsxTooLarge, `what` in Chinese naming the
// limit.
[[noreturn]] void too_large(const QString& what);
// What a part holds, in words for the user ("工作表数据", "样式", ...).
QString part_label(const std::string& part);
}  // namespace xlsx_err

// One entry of the shared string table: its plain text and, for formatted text, its runs.
struct XlsxSharedString {
    uint32_t text = 0;
    uint32_t rich = UINT32_MAX;
};

// Shared string numbers of the table being written: plain texts by pool id, formatted texts
// by the pool id of their runs.
struct XlsxSstIndex {
    std::vector<uint32_t> plain;
    std::unordered_map<uint32_t, uint32_t> rich;
    uint32_t of(const XlsxCellRec& c) const { return (c.flags & CF_RICH) ? rich.at(c.aux) : plain[c.text]; }
};

namespace xlsx_pkg {
// Pulls the next bytes of a part into buf (at most cap); 0 at the end.
using ChunkSource = std::function<size_t(char* buf, size_t cap)>;

// A zip archive read from memory. Opening checks the entry list against the limits (entry
// count, every part's size and compression ratio, their sum, encryption) and sorts out entry
// names: names that no relationship can reach ("..", empty or "." segments, backslashes,
// drive colons, control characters) are left out; absolute names and Windows device names
// are kept but marked suspect. Parts are read whole or streamed in chunks; a part longer or
// shorter than its header says is refused, and all reads together stay within an inflated
// size that grows with the file's own size.
class ZipReader {
public:
    ZipReader(const QByteArray& bytes, const XlsxLimits& limits);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    std::vector<std::string> names() const;
    bool has(const std::string& name) const { return entries_.count(name) > 0; }
    bool suspect(const std::string& name) const;
    QByteArray read(const std::string& name);
    ChunkSource stream(const std::string& name);
    // The inflated size the entry's header gives (0 for a name not in the archive).
    qint64 size(const std::string& name) const
    {
        const auto it = entries_.find(name);
        return it == entries_.end() ? 0 : it->second.size;
    }
    // Reading is done: later reads of single parts (pictures, drawings a row insertion edits)
    // no longer add up against the file's share.
    void stop_counting() { inflate_limit_ = std::numeric_limits<qint64>::max(); }
    // An entry as the archive stores it, for copying it into another archive without inflating
    // it: its compression method, the CRC and length of its content, and its stored bytes.
    struct Stored {
        int method = 0;
        uint32_t crc = 0;
        uint64_t size = 0;
        QByteArray data;
    };
    Stored stored(const std::string& name) const;

private:
    struct Entry {
        uint64_t index;
        qint64 size;
        int method;
        bool suspect;
    };
    QByteArray bytes_;  // the archive; libzip reads from it in place
    void* zip_ = nullptr;
    std::map<std::string, Entry> entries_;
    qint64 inflated_ = 0;
    qint64 inflate_limit_ = 0;
};

// A source over bytes already in memory.
ChunkSource memory_source(const QByteArray& bytes);
// `source` pulled on a thread of its own, a few chunks ahead of the reader, so that inflating a
// part and parsing it run at once. What the source raises is raised to the reader where the
// bytes before it end. The thread stops when the last copy of the returned source goes.
// A part smaller than `AHEAD_FROM` bytes (`size`, as its header gives it) is read where it is
// asked for: a thread of its own would cost more than it saves, a thousand times over for a
// workbook of many small sheets.
inline constexpr qint64 AHEAD_FROM = qint64(1) << 20;
ChunkSource read_ahead(ChunkSource source, qint64 size);
// Resolves a relationship target against the part that owns it; empty when it leaves the package.
std::string resolve_target(const std::string& source_part, const std::string& target);
// The relationships part of a part ("xl/_rels/workbook.xml.rels").
std::string rels_name(const std::string& part);
// Relative target from one part to another (both inside the package).
std::string relative_target(const std::string& from_part, const std::string& to_part);

// One entry of a zip being written: fixed bytes, a text made in `pieces` pieces (`piece`
// appends piece i; pieces are made and compressed several at once, so each one depends on
// shared data only, never on another piece), or an entry of the source archive copied as it is
// stored there.
using PieceMaker = std::function<void(size_t index, std::string& out)>;
struct ZipEntry {
    std::string name{};
    QByteArray bytes{};
    size_t pieces = 0;
    PieceMaker piece{};
    int level = deflate_pieces::LEVEL;
    ZipReader* copy_from = nullptr;
};
// Writes the archive at `path`, every new part deflated. Raises FileError when the file cannot
// be written.
void write_zip(const QString& path, const std::vector<ZipEntry>& entries);
// Raises the FileError of a failed file operation (EIO when `err` is 0).
[[noreturn]] void io_failure(int err, const char* op, const QString& path);

// A zip archive written front to back into a file: entries deflated (or as a source archive
// stored them), one central directory at the end. Parts and the archive stay under 4 GiB
// (std::length_error beyond). Raises FileError when the file cannot be written.
class ZipOut {
public:
    explicit ZipOut(const QString& path);
    // An entry whose data `write_data` writes through write(), its CRC and sizes known first.
    void entry(const std::string& name, int method, uint32_t crc, quint64 packed, quint64 raw,
               const std::function<void()>& write_data);
    // An entry whose deflated data comes in pieces (deflate_pieces): begin, the pieces, end.
    void begin_entry(const std::string& name);
    void piece(const std::string& bytes, uint32_t crc, quint64 raw);
    void end_entry();
    void write(const char* data, size_t size);
    // Writes the central directory and closes the file.
    void finish();

private:
    struct Central {
        std::string name;
        uint16_t method = 8;
        uint32_t crc = 0;
        quint64 packed = 0, raw = 0, offset = 0;
    };
    void header(const Central& c);
    QFile file_;
    std::vector<Central> central_;
    Central open_;
    bool in_entry_ = false;
};
}  // namespace xlsx_pkg

// The parts of a package that the model does not hold in its own form (drawings, comments,
// pictures, theme, printer settings, custom XML, ...). A part of the file being read stays in
// the file until something changes it, and is copied from there when the workbook is saved;
// a changed or new part is held here.
class XlsxParts {
public:
    void attach(std::shared_ptr<xlsx_pkg::ZipReader> source);
    bool has(const std::string& name) const { return parts_.count(name) > 0; }
    // The bytes of a part ("" when there is none). Raises UserError for a damaged part.
    QByteArray read(const std::string& name) const;
    void set(const std::string& name, QByteArray bytes);
    void erase(const std::string& name) { parts_.erase(name); }
    std::vector<std::string> names() const;
    // Suspect names (absolute, device names) are written back only when a relationship
    // reaches them.
    bool suspect(const std::string& name) const;
    // The entry that writes a part into the saved package.
    xlsx_pkg::ZipEntry entry(const std::string& name) const;

private:
    struct Part {
        QByteArray bytes;
        bool from_source = false;
    };
    std::map<std::string, Part> parts_;
    std::shared_ptr<xlsx_pkg::ZipReader> source_;
};

struct XlsxWorkbook::Impl {
    XlsxLimits limits;
    QString source_path;  // the file this workbook was read from (never written)
    XlsxParts parts;      // package parts written back as they are
    XlsxStringPool pool;
    XlsxStyleStore styles;
    bool date1904 = false;
    std::string workbook_part = "xl/workbook.xml";
    pugi::xml_document content_types;
    pugi::xml_document workbook;
    pugi::xml_document workbook_rels;
    pugi::xml_document root_rels;
    std::vector<std::unique_ptr<XlsxSheet>> sheets;
    std::vector<pugi::xml_node> sheet_nodes;  // <sheet> element of each worksheet in workbook.xml
    std::vector<std::pair<std::string, std::string>> custom_properties;  // to set on save (UTF-8)
    bool renamed = false;  // a sheet was renamed: references by the old name lead nowhere now
    bool has_formulas = false;  // a formula was read or written (a save then looks at results)
    // While a file is read: cells that hold a shared string, and the length of the table they
    // need (the highest number they use, plus one).
    uint64_t sst_cells = 0;
    uint64_t sst_needed = 0;
    // Estimated memory of what was read from a file, and how much a file may take (set by
    // load from the file's size for the time of reading; unlimited otherwise).
    qint64 model_bytes = 0;
    qint64 model_limit = std::numeric_limits<qint64>::max();

    XlsxSheet::Data& data(XlsxSheet& s);
    // Parses a part kept in `parts`, lets fn change it, and stores it back.
    bool edit_part(const std::string& name, const std::function<void(pugi::xml_document&)>& fn);
    std::string unique_part_name(const std::string& stem, const std::string& ext) const;
    // Counts memory taken by the model; refuses a file that would take more than its share.
    void charge(qint64 bytes)
    {
        model_bytes += bytes;
        if (model_bytes > model_limit)
            xlsx_err::too_large(QStringLiteral("内容过多：读入后要占用的内存超过 %1 MB").arg(model_limit >> 20));
    }
    // Parses XML of a part into a DOM within the memory share; false when it is not XML.
    bool parse_xml(pugi::xml_document& doc, const char* data, size_t size, const std::string& part);
};

// Sheet XML (xlsx_sheet_io.cpp).
namespace xlsx_io {
// Cells of shared strings keep the string's number (CF_SST) until resolve_shared_strings.
void read_sheet(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d, const xlsx_pkg::ChunkSource& xml);
void read_sheet(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d, const QByteArray& xml);
// What one walk over a sheet's cells finds for writing it: the bounds of its cells (0: none) and
// where each piece of its rows begins (the last entry: the end).
struct XlsxSheetPlan {
    int min_row = 0, max_row = 0, min_col = 0, max_col = 0;
    std::vector<XlsxRowMap::const_iterator> starts;
};
// Walks the sheet's cells once for its plan, and gives the texts its cells show that `sst` does
// not number yet the next shared string numbers, in the order the cells show them (`order`: the
// pool id of each new entry's text or of its runs); `refs` counts the text cells.
XlsxSheetPlan plan_sheet(const XlsxSheet::Data& d, XlsxSstIndex& sst, std::vector<std::pair<uint32_t, bool>>& order,
                         uint64_t& refs);
// Prepares the sheet DOM for writing and returns the zip entry of the complete sheet XML, made
// in pieces of rows.
xlsx_pkg::ZipEntry sheet_writer(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d, const XlsxSstIndex& sst_index, XlsxSheetPlan plan);
// The first `wanted` entries of the shared string table (fewer when the table is shorter);
// the entries after them are not read.
std::vector<XlsxSharedString> read_shared_strings(XlsxWorkbook::Impl& wb, const xlsx_pkg::ChunkSource& xml,
                                                  size_t wanted);
// Puts the texts into the cells of a sheet read with their shared string's number. Raises for
// a number beyond the table.
void resolve_shared_strings(XlsxSheet::Data& d, const std::vector<XlsxSharedString>& sst);
void new_sheet_dom(XlsxSheet::Data& d, bool selected);
// Element order of a worksheet, for inserting a child at its place.
pugi::xml_node ensure_child(pugi::xml_node root, const std::string& prefix, const char* local);
// A number as a cell's text: integers as digits, a whole floating value with its point so that
// it reads back as a float.
void put_number(std::string& out, double v, bool integer);
// The letters of a column number (1 → "A", 27 → "AA").
void put_col(std::string& out, uint32_t col);
// The drawing anchor of one picture at the top-left of cell (row, col), both from 1, drawn
// width × height pixels, shape `id`, its image linked as `rid` (the xdr, a and r prefixes in
// scope).
std::string picture_anchor(int row, int col, int width_px, int height_px, int id, const std::string& rid);
}  // namespace xlsx_io

// Formula results (xlsx_calc.cpp).
namespace xlsx_calc {
// Before a save: every formula whose inputs the model changed, whose text the model wrote or
// expanded from a shared formula gets the result computed here, or no cached result when it
// cannot be computed. Other formulas keep what the file cached.
void refresh_cached_values(XlsxWorkbook::Impl& wb);
}  // namespace xlsx_calc
