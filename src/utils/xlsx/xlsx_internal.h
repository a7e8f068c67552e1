#pragma once
// Internal state of the workbook engine, shared by its source files only.
#include "utils/xlsx/xlsx_pool.h"
#include "utils/xlsx/xlsx_workbook.h"
#include "utils/xlsx/xlsx_xml.h"

#include <map>
#include <pugixml.hpp>
#include <string>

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
enum : uint8_t { CF_INTEGER = 1, CF_ARRAY = 2 };

struct XlsxCellRec {
    uint32_t col = 0;
    uint32_t style = 0;
    uint32_t text = 0;   // pool id: text, error code or formula text (without "=")
    uint32_t aux = 0;    // formula: cached text (pool id) or, for array formulas, the raw <f> attributes
    double num = 0;      // number, bool, or the cached number/bool of a formula
    uint8_t kind = CK_BLANK;
    uint8_t flags = 0;
    uint8_t cached = CK_BLANK;  // kind of a formula's cached value
};

struct XlsxRowRec {
    std::vector<XlsxCellRec> cells;  // sorted by column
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
    std::map<int, XlsxRowRec> rows;
    std::map<int, XlsxColRec> cols;
    std::vector<XlsxRange> merges;
    std::map<std::pair<int, int>, std::pair<XlsxRange, XlsxHyperlink>> links;  // by top-left cell
    size_t range_links = 0;  // links over more than one cell (looked up by scanning)
    std::vector<XlsxNewPicture> new_pictures;
    // The row written last (writers fill row by row); reset whenever rows are erased.
    int cache_row = 0;
    XlsxRowRec* cache_rec = nullptr;
};

// Recounts the links that cover more than one cell.
void xlsx_count_range_links(XlsxSheet::Data& d);

// UTF-16 to UTF-8 into a reused buffer (unpaired surrogates become U+FFFD).
void xlsx_utf8(const QString& s, std::string& out);

struct XlsxWorkbook::Impl {
    XlsxLimits limits;
    QString source_path;  // the file this workbook was read from (never written)
    std::map<std::string, QByteArray> parts;  // package parts written back as they are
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

    XlsxSheet::Data& data(XlsxSheet& s);
    // Parses a part kept in `parts`, lets fn change it, and stores it back.
    bool edit_part(const std::string& name, const std::function<void(pugi::xml_document&)>& fn);
    std::string unique_part_name(const std::string& stem, const std::string& ext) const;
};

// Package helpers (xlsx_package.cpp).
namespace xlsx_pkg {
// Pulls the next bytes of a part into buf (at most cap); 0 at the end.
using ChunkSource = std::function<size_t(char* buf, size_t cap)>;

// A zip archive read from memory. Opening checks the entry list against the limits; parts
// are read whole or streamed in chunks, and a part longer than its header says is refused.
class ZipReader {
public:
    ZipReader(const QByteArray& bytes, const XlsxLimits& limits);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    std::vector<std::string> names() const;
    bool has(const std::string& name) const { return entries_.count(name) > 0; }
    QByteArray read(const std::string& name);
    ChunkSource stream(const std::string& name);

private:
    struct Entry {
        uint64_t index;
        qint64 size;
    };
    void* zip_ = nullptr;
    std::map<std::string, Entry> entries_;
};

// Reads every entry of the zip within the limits; UserError on failure.
std::map<std::string, QByteArray> read_zip(const QByteArray& bytes, const XlsxLimits& limits);
// A source over bytes already in memory.
ChunkSource memory_source(const QByteArray& bytes);
// Resolves a relationship target against the part that owns it; empty when it leaves the package.
std::string resolve_target(const std::string& source_part, const std::string& target);
// The relationships part of a part ("xl/_rels/workbook.xml.rels").
std::string rels_name(const std::string& part);
// Relative target from one part to another (both inside the package).
std::string relative_target(const std::string& from_part, const std::string& to_part);

// One entry of a zip being written: either fixed bytes or a factory of producers; a producer
// appends the next chunk to its buffer and returns false when done.
using Producer = std::function<bool(std::string&)>;
struct ZipEntry {
    std::string name;
    QByteArray bytes;
    std::function<Producer()> produce;
};
void write_zip(const QString& path, std::vector<ZipEntry>& entries);
}  // namespace xlsx_pkg

// Sheet XML (xlsx_sheet_io.cpp).
namespace xlsx_io {
void read_sheet(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d, const xlsx_pkg::ChunkSource& xml, const std::vector<uint32_t>& sst);
void read_sheet(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d, const QByteArray& xml, const std::vector<uint32_t>& sst);
// Prepares the sheet DOM for writing and returns the producer of the complete sheet XML.
std::function<xlsx_pkg::Producer()> sheet_writer(XlsxWorkbook::Impl& wb, XlsxSheet::Data& d,
                                                 const std::vector<uint32_t>& sst_index);
std::vector<uint32_t> read_shared_strings(XlsxWorkbook::Impl& wb, const xlsx_pkg::ChunkSource& xml);
std::vector<uint32_t> read_shared_strings(XlsxWorkbook::Impl& wb, const QByteArray& xml);
void new_sheet_dom(XlsxSheet::Data& d, bool selected);
// Element order of a worksheet, for inserting a child at its place.
pugi::xml_node ensure_child(pugi::xml_node root, const std::string& prefix, const char* local);
}  // namespace xlsx_io
