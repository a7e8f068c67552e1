/*
 * Builds a workbook from two sources: a model in memory, and rows that are turned into XML as they
 * arrive and compressed into temporary files. Rows are written between begin_rows and end_rows,
 * one sheet at a time and each sheet once, with pictures spooled beside them. Saving lets the
 * model write its package to memory, then copies that package part by part and splices the
 * compressed rows into the middle of their sheet's deflate stream. Checksums and sizes are
 * gathered while spooling, so the spooled data is not compressed again. Streamed texts that need
 * escapes come first in the shared strings table, so the model's own string numbers are raised
 * during the copy.
 */
#include "xlsx/xlsx_stream_writer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "base/deflate_pieces.h"
#include "base/errors.h"
#include "platform/atomic_write.h"
#include "xlsx/xlsx_internal.h"
#include "xlsx/xlsx_workbook.h"
#include "xlsx/xlsx_xml.h"

Q_LOGGING_CATEGORY(lcXlsxStreamWriter, "xlsx_stream_writer")

namespace {

// Rows are gathered up to this many bytes of XML before they are compressed, as one piece of the
// sheet's deflate stream.
constexpr size_t FLUSH_BYTES = 1024 * 1024;
// The size of the buffer through which spooled files are copied into the package.
constexpr size_t COPY_BYTES = 1024 * 1024;
// Fast compression: the sheet XML repeats itself so much that the file is still small, and
// the export is bound by the compressor's speed.
constexpr int LEVEL = 1;

// Why a save failed, in the words the workbook model uses for the same failures.
QString failure_reason(const FileError& e)
{
    // The checks the error class offers come first; the bare error numbers are consulted only for
    // what those leave open.
    if (e.disk_full())
        return QStringLiteral("磁盘空间不足");
    if (e.not_found())
        return QStringLiteral("文件夹不存在");
    const int n = e.error_number();
    if (n == EACCES || n == EPERM || n == EROFS)
        return QStringLiteral("没有写入权限");
    if (n == EBUSY || n == ETXTBSY)
        return QStringLiteral("文件正被其他程序占用");
    return QStringLiteral("写入失败");
}

template <typename T>
void put_chars(std::string& out, T v)
{
    // 32 bytes hold any 64-bit integer, which needs at most 20 characters. std::to_chars ignores
    // the locale, so no grouping signs can enter the XML.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// UTF-16 to escaped UTF-8 in one pass for the common text: no control characters, no "_x"
// that could read as an escape, no broken surrogates. False (and nothing appended) for any
// other text.
bool put_plain_text(std::string& out, const QString& s)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    // The length at entry is the point to return to: when an unsuitable character turns up, what
    // was appended so far is cut off again.
    const size_t start = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = p[i];
        if (c < 0x80) {
            // Tab and newline are below 0x20 too, so multi-line text is refused. "_x" is refused
            // because a reader takes _x0041_ for an escaped "A"; a lone underscore passes.
            if (c < 0x20 || (c == '_' && i + 1 < n && p[i + 1] == 'x')) {
                out.resize(start);
                return false;
            }
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes cover values up to 0x7FF: U+00E9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate must be followed by a low one; a low one in first place, or a high
            // one at the end of the text, is refused.
            if (c > 0xDBFF || i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) {
                out.resize(start);
                return false;
            }
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F
            // 98 80. The index then steps over the second half.
            const char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (c >= 0xFFFE) {
            // U+FFFE and U+FFFF are not allowed as characters in XML.
            out.resize(start);
            return false;
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

void put_escaped(std::string& out, const QString& s)
{
    // The general path, used for text that put_plain_text refuses and for error values; the
    // escaping itself is left to the shared XML helper.
    const QByteArray utf8 = s.toUtf8();
    xlsx_xml::append_escaped(out, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), false);
}

bool edge_space(const QString& s)
{
    // Readers may strip blanks at the ends of a text element unless it carries
    // xml:space="preserve". Empty text is tested first because it has no first or last character.
    const auto space = [](QChar c) { return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r'; };
    return !s.isEmpty() && (space(s.front()) || space(s.back()));
}

// A text compressed as the last piece of its part.
deflate_pieces::Piece pack(const std::string& text) { return deflate_pieces::compress(text, true, LEVEL); }

// The rows of one sheet, compressed as they come into a temporary file.
struct SheetStream {
    int sheet = 0;
    int first_row = 0;
    // The streamed rows are those from first_row up to but not including next_row; both are equal
    // before the first row is written.
    int next_row = 0;
    // The highest column in which a cell was really written, used for the sheet's dimension.
    int max_col = 0;
    std::unique_ptr<QTemporaryFile> file;
    // The checksum covers the uncompressed XML. Zero is the CRC of no data, so the first piece can
    // be combined like any other.
    uint32_t crc = 0;
    quint64 raw = 0;
    // `raw` counts bytes before compression and `packed` the bytes in the file; the zip entry
    // needs both.
    quint64 packed = 0;
};

// A part written piece by piece into a compressed temporary file (the anchors of many pictures
// and their links), so it never stands in memory whole.
class PartSpool {
public:
    PartSpool() : file_(QDir(QDir::tempPath()).filePath(QStringLiteral("vnk-part-XXXXXX")))
    {
        if (!file_.open())
            xlsx_pkg::io_failure(errno, "create", file_.fileTemplate());
        // The extra room lets a text that crosses the threshold fit, as a rule without growing the
        // buffer.
        buf_.reserve(FLUSH_BYTES + 4096);
    }
    void put(std::string_view text)
    {
        buf_ += text;
        if (buf_.size() >= FLUSH_BYTES)
            flush(false);
    }
    // Writes the piece that ends the deflate stream, even if the buffer is empty at that moment.
    // Nothing may be put after it.
    void finish() { flush(true); }
    uint32_t crc() const { return crc_; }
    quint64 raw() const { return raw_; }
    quint64 packed() const { return packed_; }
    QFile& file() { return file_; }

private:
    void flush(bool last)
    {
        const deflate_pieces::Piece p = deflate_pieces::compress(buf_, last, LEVEL);
        // A short write is reported as a full disk, the condition the user can act on.
        if (file_.write(p.bytes.data(), static_cast<qint64>(p.bytes.size())) != static_cast<qint64>(p.bytes.size()))
            xlsx_pkg::io_failure(ENOSPC, "write", file_.fileName());
        // Joining two checksums needs the uncompressed length of the second piece, which is why
        // each piece carries its raw size.
        crc_ = deflate_pieces::crc32_combine(crc_, p.crc, p.raw);
        raw_ += p.raw;
        packed_ += p.bytes.size();
        buf_.clear();
    }
    QTemporaryFile file_;
    std::string buf_;
    uint32_t crc_ = 0;
    quint64 raw_ = 0;
    quint64 packed_ = 0;
};

// Copies what `from` holds, from its start, to `to`.
template <class Sink>
void copy_file(QFile& from, Sink&& to)
{
    // Buffered bytes must reach the file before it is read back, and writing has left the position
    // at the end.
    if (!from.flush() || !from.seek(0))
        xlsx_pkg::io_failure(EIO, "seek", from.fileName());
    std::vector<char> chunk(COPY_BYTES);
    for (;;) {
        // A negative count is a read error, while zero is the normal end of the file.
        const qint64 got = from.read(chunk.data(), static_cast<qint64>(chunk.size()));
        if (got < 0)
            xlsx_pkg::io_failure(EIO, "read", from.fileName());
        if (got == 0)
            break;
        to(chunk.data(), static_cast<size_t>(got));
    }
}

// The sheet parts of the workbook in sheet order, and its shared strings part, from its
// relationships.
struct BookParts {
    std::vector<std::string> sheets;
    std::string shared;
};

BookParts book_parts(xlsx_pkg::ZipReader& zip)
{
    const std::string book = "xl/workbook.xml";
    pugi::xml_document wb, rels;
    const QByteArray wb_xml = zip.read(book), rels_xml = zip.read(xlsx_pkg::rels_name(book));
    if (!wb.load_buffer(wb_xml.constData(), static_cast<size_t>(wb_xml.size()))
        || !rels.load_buffer(rels_xml.constData(), static_cast<size_t>(rels_xml.size())))
        throw std::runtime_error("workbook parts unreadable");
    BookParts parts;
    std::map<std::string, std::string> targets;
    for (pugi::xml_node r : rels.document_element().children()) {
        // Targets are relative to the workbook part, so they are resolved to full part names that
        // can be compared with the names in the archive.
        const std::string target = xlsx_pkg::resolve_target(book, r.attribute("Target").value());
        targets[r.attribute("Id").value()] = target;
        // Matching only the end of the type accepts any namespace prefix before it.
        if (std::string_view(r.attribute("Type").value()).ends_with("/sharedStrings"))
            parts.shared = target;
    }
    // The position in this list equals the sheet index used by the model. A sheet without a
    // matching relationship still takes its place, with an empty name, so later indices do not
    // slip.
    for (pugi::xml_node s : wb.document_element().child("sheets").children("sheet"))
        parts.sheets.push_back(targets[s.attribute("r:id").value()]);
    return parts;
}

// The model's shared string numbers in a sheet part, moved up by `by` (the streamed texts
// come first in the table).
std::string shift_shared(const std::string& xml, quint32 by)
{
    // The pattern is the exact text in front of a shared string number as it stands in the model's
    // sheet XML, so cells of other types are passed over.
    static const std::string TAG = "t=\"s\"><v>";
    std::string out;
    out.reserve(xml.size() + 64);
    size_t pos = 0;
    for (size_t f = xml.find(TAG); f != std::string::npos; f = xml.find(TAG, pos)) {
        f += TAG.size();
        out.append(xml, pos, f - pos);
        const size_t end = xml.find('<', f);
        // With `by` = 3, a cell holding string number 7 comes out as 10. Copying resumes at the
        // bracket behind the old digits.
        put_chars(out, std::strtoull(xml.c_str() + f, nullptr, 10) + by);
        pos = end;
    }
    out.append(xml, pos, std::string::npos);
    return out;
}

// The shared strings part with the streamed texts put before the model's own.
std::string with_shared(const std::string& xml, const std::vector<QString>& texts, quint64 refs)
{
    const size_t open = xml.find("<sst");
    const size_t close = open == std::string::npos ? open : xml.find('>', open);
    if (close == std::string::npos)
        throw std::runtime_error("shared strings part unreadable");
    // A table without strings may be written as one self-closing element; its slash must be left
    // out of the tag and an end tag supplied later.
    const bool empty = xml[close - 1] == '/';
    std::string tag = xml.substr(open, (empty ? close - 1 : close) - open);
    // Raises a numeric attribute of the opening tag and leaves it out if it is missing. The
    // leading space in the key ensures that a whole attribute name is matched.
    const auto bump = [&](const char* name, quint64 add) {
        const std::string key = std::string(" ") + name + "=\"";
        const size_t at = tag.find(key);
        if (at == std::string::npos)
            return;
        const size_t from = at + key.size(), to = tag.find('"', from);
        tag.replace(from, to - from, std::to_string(std::strtoull(tag.c_str() + from, nullptr, 10) + add));
    };
    // `count` is the number of cells that refer to the table and `uniqueCount` the number of its
    // entries. Two streamed texts used five times add 5 and 2.
    bump("count", refs);
    bump("uniqueCount", texts.size());
    std::string items;
    for (const QString& t : texts) {
        items += edge_space(t) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
        put_escaped(items, t);
        items += "</t></si>";
    }
    // Whatever precedes the table, such as the XML declaration, is kept. The streamed items follow
    // the opening tag directly, which gives them the indices from 0 on.
    return xml.substr(0, open) + tag + ">" + items + (empty ? "</sst>" : "") + xml.substr(close + 1);
}

}  // namespace

// The pictures of the streaming sheet: their bytes one after another in a temporary file, their
// anchors (the drawing part) and links (its relationships) each in a compressed one.
struct StreamPictures {
    // -1 until the first picture arrives; after that the pictures are bound to this sheet.
    int sheet = -1;
    struct Media {
        // Where the picture starts in the common file. Together with `size` it is all that is
        // needed to find the bytes again on saving.
        qint64 offset = 0;
        quint64 size = 0;
        uint32_t crc = 0;
        // Points to one of the literals returned by picture_ext, so nothing has to be owned here.
        const char* ext = "";
    };
    std::vector<Media> media;
    std::unique_ptr<QTemporaryFile> bytes;
    std::unique_ptr<PartSpool> anchors, links;
};

struct XlsxStreamWriter::Impl {
    StreamPictures pictures;
    XlsxWorkbook wb;
    std::vector<std::unique_ptr<SheetStream>> done;
    std::unique_ptr<SheetStream> open;
    // XML of the open sheet that is not yet compressed; it is emptied by each flush and released
    // when the sheet ends.
    std::string buf;
    // Remembers the result for each style and time flag, so a long column of dates looks up or
    // creates its style only once.
    std::map<std::pair<XlsxStyleId, bool>, XlsxStyleId> date_styles;
    // Texts written as shared strings, in index order; they go before the model's own.
    std::vector<QString> shared;
    QHash<QString, quint32> shared_ids;
    quint64 shared_refs = 0;

    quint32 shared_index(const QString& text)
    {
        // Every use is counted, repeated ones too, because the table's `count` attribute counts
        // references and not entries.
        ++shared_refs;
        auto it = shared_ids.constFind(text);
        if (it != shared_ids.constEnd())
            return *it;
        // The index is the position in the vector. The first text gets 0, and the same text later
        // returns 0 without another entry.
        shared.push_back(text);
        return *shared_ids.insert(text, static_cast<quint32>(shared.size() - 1));
    }

    // The rows gathered so far become the next piece of the sheet's stream.
    void flush()
    {
        SheetStream& s = *open;
        // Compressed as a piece that does not end the stream, because the part of the sheet behind
        // the rows is still to follow on saving.
        const deflate_pieces::Piece p = deflate_pieces::compress(buf, false, LEVEL);
        if (s.file->write(p.bytes.data(), static_cast<qint64>(p.bytes.size())) != static_cast<qint64>(p.bytes.size()))
            xlsx_pkg::io_failure(ENOSPC, "write", s.file->fileName());
        s.crc = deflate_pieces::crc32_combine(s.crc, p.crc, p.raw);
        s.raw += p.raw;
        s.packed += p.bytes.size();
        buf.clear();
    }

    // A date cell shows through a date format: the cell's own one, or its style with one added.
    XlsxStyleId date_style(XlsxStyleId style, bool with_time)
    {
        const auto key = std::make_pair(style, with_time);
        auto it = date_styles.find(key);
        if (it != date_styles.end())
            return it->second;
        XlsxStyle s = wb.style(style);
        const QString f = s.number_format.toLower();
        // A format with a year or day in it already shows a date and is kept. "0.00" and also
        // "hh:mm" contain neither letter and are replaced; the other properties of the style stay.
        if (!(f.contains(u'y') || f.contains(u'd'))) {
            s.number_format = with_time ? QStringLiteral("yyyy-mm-dd hh:mm:ss") : QStringLiteral("yyyy-mm-dd");
            style = wb.add_style(s);
        }
        return date_styles.emplace(key, style).first->second;
    }
};

XlsxStreamWriter::XlsxStreamWriter() : d(std::make_unique<Impl>()) {}

XlsxStreamWriter::~XlsxStreamWriter() = default;

XlsxWorkbook& XlsxStreamWriter::workbook() { return d->wb; }

void XlsxStreamWriter::begin_rows(int sheet_index, int first_row)
{
    // The buffer and the open stream exist once, so sheets can only be streamed one after the
    // other.
    if (d->open)
        throw std::logic_error("another sheet is still streaming");
    if (sheet_index < 0 || sheet_index >= d->wb.sheet_count() || first_row < 1 || first_row > XLSX_MAX_ROWS)
        throw std::out_of_range("no such sheet or row");
    for (const auto& s : d->done)
        if (s->sheet == sheet_index)
            throw std::logic_error("sheet already streamed");
    auto s = std::make_unique<SheetStream>();
    s->sheet = sheet_index;
    s->first_row = s->next_row = first_row;
    s->file = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("vnk-sheet-XXXXXX")));
    if (!s->file->open())
        xlsx_pkg::io_failure(errno, "create", s->file->fileTemplate());
    // The stream is installed only after its file could be created, so a failure before this
    // leaves the writer without an open sheet.
    d->open = std::move(s);
    d->buf.reserve(FLUSH_BYTES + 64 * 1024);
}

// Rows count from 1, so 0 says that no sheet is streaming.
int XlsxStreamWriter::next_row() const { return d->open ? d->open->next_row : 0; }

void XlsxStreamWriter::write_row(const std::vector<Cell>& cells, double height_pt)
{
    if (!d->open)
        throw std::logic_error("no sheet is streaming");
    SheetStream& s = *d->open;
    if (s.next_row > XLSX_MAX_ROWS)
        throw std::out_of_range("more rows than a sheet holds");
    if (cells.size() > static_cast<size_t>(XLSX_MAX_COLS))
        throw std::out_of_range("more columns than a sheet holds");
    std::string& out = d->buf;
    // The number is used up even if no cell follows; an empty list writes a row element without
    // cells and so leaves a blank line.
    const int r = s.next_row++;
    out += "<row r=\"";
    put_chars(out, r);
    // Zero, negative, NaN and infinite heights mean the default height. Each optional attribute
    // starts with the quote that closes the one before it.
    if (height_pt > 0 && std::isfinite(height_pt)) {
        out += "\" ht=\"";
        xlsx_io::put_number(out, height_pt, false);
        out += "\" customHeight=\"1";
    }
    out += "\">";
    int col = 0;
    for (const Cell& c : cells) {
        // The position in the vector is the column, so it is counted before the skip: in {empty,
        // 5} the 5 lands in column B.
        ++col;
        XlsxValue::Type type = c.value.type();
        // An empty cell with a style is still written, since its borders or fill would otherwise
        // be lost.
        if (type == XlsxValue::Type::Empty && c.style == 0)
            continue;
        // Shifted or calculated content belongs in the model; the stream holds finished values
        // only.
        if (type == XlsxValue::Type::Formula)
            throw std::invalid_argument("formulas are not streamed");
        XlsxStyleId style = c.style;
        if (type == XlsxValue::Type::Date) {
            const double serial = c.value.to_number();
            // A fraction in the serial number is a time of day: 45000 needs a date format, 45000.5
            // one with hours and minutes.
            style = d->date_style(style, serial != std::floor(serial));
        }
        s.max_col = std::max(s.max_col, col);
        out += "<c r=\"";
        xlsx_io::put_col(out, static_cast<uint32_t>(col));
        put_chars(out, r);
        out += '"';
        // Style 0 is the default and may be left out of the XML.
        if (style) {
            out += " s=\"";
            put_chars(out, style);
            out += '"';
        }
        switch (type) {
        case XlsxValue::Type::Empty:
            out += "/>";
            continue;
        case XlsxValue::Type::Number:
        case XlsxValue::Type::Date:
            // The file format has no notation for NaN or infinity, so the cell becomes an error
            // value.
            if (!std::isfinite(c.value.to_number())) {
                out += " t=\"e\"><v>#NUM!</v></c>";
                continue;
            }
            out += "><v>";
            xlsx_io::put_number(out, c.value.to_number(), c.value.is_integer());
            break;
        case XlsxValue::Type::Text: {
            const QString& text = c.value.text_value();
            // Everything from here on is a trial. If the text turns out to need escapes, the
            // opening tags are cut off as well and the cell is written as a shared string instead.
            const size_t mark = out.size();
            out += edge_space(text) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>";
            if (put_plain_text(out, text)) {
                out += "</t></is></c>";
                continue;
            }
            // Text that needs escapes goes to the shared strings: every reader undoes the
            // escapes there, not all of them in inline text.
            out.resize(mark);
            out += " t=\"s\"><v>";
            put_chars(out, d->shared_index(text));
            break;
        }
        case XlsxValue::Type::Bool:
            out += c.value.to_bool() ? " t=\"b\"><v>1" : " t=\"b\"><v>0";
            break;
        case XlsxValue::Type::Error:
            out += " t=\"e\"><v>";
            put_escaped(out, c.value.text_value());
            break;
        // Not reached, as formulas were refused above; the case only completes the switch.
        case XlsxValue::Type::Formula:
            break;
        }
        // Closes the cells whose case ended with break. Those that used continue have closed their
        // element themselves.
        out += "</v></c>";
    }
    out += "</row>";
    // The test stands behind the end of the row, so a piece always holds complete rows and the
    // buffer may exceed the threshold by one row.
    if (out.size() >= FLUSH_BYTES)
        d->flush();
}

namespace {

const char* const DRAWING_NS = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
const char* const DRAWINGML_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
// The relationship from the sheet to its streamed pictures' drawing.
const char* const PICTURES_RID = "rIdStreamedPictures";

// The kind of picture bytes, or nullptr.
const char* picture_ext(const QByteArray& image)
{
    // The kind is decided by the leading bytes. The returned word serves both as the file
    // extension and as the second half of the content type, hence "jpeg" and not "jpg".
    if (image.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (image.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (image.startsWith("GIF87a") || image.startsWith("GIF89a"))
        return "gif";
    return nullptr;
}

// Numbers start at 1 and must agree with the link targets that add_picture writes.
std::string media_name(size_t n, const char* ext) { return "xl/media/picture" + std::to_string(n) + "." + ext; }

}  // namespace

void XlsxStreamWriter::add_picture(int row, int col, const QByteArray& image, int width_px, int height_px)
{
    if (!d->open)
        throw std::logic_error("no sheet is streaming");
    StreamPictures& p = d->pictures;
    // There is one drawing for streamed pictures, so all of them must lie on the same sheet.
    if (p.sheet >= 0 && p.sheet != d->open->sheet)
        throw std::logic_error("another sheet has the pictures");
    const char* ext = picture_ext(image);
    // Kind, size and position are checked before anything is written, so a refused picture leaves
    // no trace in the spooled files.
    if (!ext || width_px < 1 || height_px < 1 || row < 1 || row > XLSX_MAX_ROWS || col < 1 || col > XLSX_MAX_COLS)
        throw std::invalid_argument("not a picture that can be placed");
    if (p.media.size() >= static_cast<size_t>(MAX_PICTURES))
        throw std::length_error("more pictures than a workbook written here holds");
    // The first picture creates the three files and opens the root elements of the drawing and its
    // relationships. They are closed on saving, when no more pictures can follow.
    if (p.sheet < 0) {
        p.sheet = d->open->sheet;
        p.bytes = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("vnk-media-XXXXXX")));
        if (!p.bytes->open())
            xlsx_pkg::io_failure(errno, "create", p.bytes->fileTemplate());
        p.anchors = std::make_unique<PartSpool>();
        p.anchors->put(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<xdr:wsDr xmlns:xdr=\"")
                       + DRAWING_NS + "\" xmlns:a=\"" + DRAWINGML_NS + "\" xmlns:r=\"" + xlsx_ns::REL + "\">");
        p.links = std::make_unique<PartSpool>();
        p.links->put(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"")
                     + xlsx_ns::PKG_REL + "\">");
    }
    StreamPictures::Media m;
    // The file is only appended to while pictures are added, so its position is the start of this
    // picture.
    m.offset = p.bytes->pos();
    m.size = static_cast<quint64>(image.size());
    m.crc = deflate_pieces::crc32(0, std::string_view(image.constData(), static_cast<size_t>(image.size())));
    m.ext = ext;
    if (p.bytes->write(image) != image.size())
        xlsx_pkg::io_failure(ENOSPC, "write", p.bytes->fileName());
    p.media.push_back(m);
    // Taken after the push, so the first picture is number 1: relationship rId1, file picture1 and
    // drawing object 1001. Link, anchor and media name all depend on this one number.
    const std::string n = std::to_string(p.media.size());
    const std::string rid = "rId" + n;
    p.anchors->put(xlsx_io::picture_anchor(row, col, width_px, height_px, 1000 + static_cast<int>(p.media.size()), rid));
    p.links->put("<Relationship Id=\"" + rid + "\" Type=\"" + xlsx_ns::RT_IMAGE + "\" Target=\"../media/picture" + n + "."
                 + ext + "\"/>");
}

int XlsxStreamWriter::picture_count() const { return static_cast<int>(d->pictures.media.size()); }

void XlsxStreamWriter::end_rows()
{
    if (!d->open)
        throw std::logic_error("no sheet is streaming");
    // What is left in the buffer, less than a full piece, still has to join the stream.
    d->flush();
    SheetStream& s = *d->open;
    // Pushes out the file's own buffer, so that a full disk is noticed now and not when the file
    // is read back.
    if (!s.file->flush())
        xlsx_pkg::io_failure(ENOSPC, "write", s.file->fileName());
    // Clearing would keep the reserved memory; swapping with an empty string gives it back until
    // the next sheet begins.
    std::string().swap(d->buf);
    d->done.push_back(std::move(d->open));
}

void XlsxStreamWriter::save(const QString& path)
{
    // A sheet still open is finished here, so calling end_rows before saving is optional.
    if (d->open)
        end_rows();
    // The model's cells in a streamed range would be written twice.
    for (const auto& s : d->done) {
        const XlsxSheet& ws = d->wb.sheet(s->sheet);
        for (int r : ws.rows())
            if (r >= s->first_row && r < s->next_row && !ws.columns_in_row(r).empty())
                throw std::logic_error("the workbook holds cells among the streamed rows");
    }
    // The model is written to memory without the streamed rows, and the resulting archive serves
    // as the template for the final one.
    const QByteArray skeleton = d->wb.save_bytes();
    xlsx_pkg::ZipReader zip(skeleton, XlsxLimits{});
    const BookParts book = book_parts(zip);
    std::map<std::string, const SheetStream*> streamed;
    // Connects each finished stream with the name of its sheet part, the key by which parts are
    // met during the copy.
    for (const auto& s : d->done)
        streamed[book.sheets.at(static_cast<size_t>(s->sheet))] = s.get();
    // The number of streamed texts is also the distance by which the model's string numbers have
    // to move. If it is 0, the parts need no such change.
    const auto shift = static_cast<quint32>(d->shared.size());
    if (shift > 0 && book.shared.empty())
        throw std::runtime_error("workbook without shared strings part");
    const std::set<std::string> sheet_names(book.sheets.begin(), book.sheets.end());
    // The streamed pictures: a drawing part under a free name, linked from their sheet.
    StreamPictures& pics = d->pictures;
    const bool with_pictures = pics.sheet >= 0 && !pics.media.empty();
    std::string drawing, pictures_sheet, pictures_sheet_rels;
    bool sheet_rels_written = false;
    if (with_pictures) {
        const std::vector<std::string> existing = zip.names();
        const std::set<std::string> taken(existing.begin(), existing.end());
        // The empty name forces the first round. If drawing1.xml and drawing2.xml are taken, the
        // loop stops at drawing3.xml.
        for (int n = 1; drawing.empty() || taken.count(drawing); ++n)
            drawing = "xl/drawings/drawing" + std::to_string(n) + ".xml";
        pictures_sheet = book.sheets.at(static_cast<size_t>(pics.sheet));
        pictures_sheet_rels = xlsx_pkg::rels_name(pictures_sheet);
        // Media names cannot be changed at this point, because the links to them are already
        // compressed; a clash therefore stops the save.
        for (size_t i = 0; i < pics.media.size(); ++i)
            if (taken.count(media_name(i + 1, pics.media[i].ext)))
                throw std::logic_error("the workbook holds a part of a streamed picture's name");
        // The root elements opened by the first picture are closed, and the spools then end their
        // deflate streams. Their checksums and sizes are final only after this.
        pics.anchors->put("</xdr:wsDr>");
        pics.anchors->finish();
        pics.links->put("</Relationships>");
        pics.links->finish();
    }
    const std::string drawing_rel = std::string("<Relationship Id=\"") + PICTURES_RID + "\" Type=\"" + xlsx_ns::RT_DRAWING
                                    + "\" Target=\"" + (with_pictures ? xlsx_pkg::relative_target(pictures_sheet, drawing) : "")
                                    + "\"/>";
    // The content types, the sheet's relationships and the sheet itself name the drawing.
    const auto with_picture_links = [&](const std::string& name, std::string xml) {
        if (!with_pictures)
            return xml;
        if (name == "[Content_Types].xml") {
            std::string add;
            // A set, so that each extension is declared once however many pictures share it; those
            // already declared by the model are not added again.
            std::set<std::string> exts;
            for (const StreamPictures::Media& m : pics.media)
                exts.insert(m.ext);
            for (const std::string& ext : exts)
                if (xml.find("Extension=\"" + ext + "\"") == std::string::npos)
                    add += "<Default Extension=\"" + ext + "\" ContentType=\"image/" + ext + "\"/>";
            add += "<Override PartName=\"/" + drawing + "\" ContentType=\"" + xlsx_ns::CT_DRAWING + "\"/>";
            const size_t end = xml.rfind("</Types>");
            if (end == std::string::npos)
                throw std::runtime_error("content types part unreadable");
            xml.insert(end, add);
        } else if (name == pictures_sheet_rels) {
            const size_t end = xml.rfind("</Relationships>");
            if (end == std::string::npos)
                throw std::runtime_error("sheet relationships unreadable");
            xml.insert(end, drawing_rel);
            // Tells the code behind the loop that the sheet already had a relationships part, so
            // that no second entry of the same name is written.
            sheet_rels_written = true;
        }
        return xml;
    };
    // The drawing element stands after the sheet's data and its page settings, before what
    // follows it in the schema's order.
    const auto with_drawing = [&](std::string& tail) {
        if (tail.find("<drawing ") != std::string::npos)
            throw std::logic_error("the sheet holds pictures of its own");
        size_t at = std::string::npos;
        for (const char* next : {"<legacyDrawing", "<drawingHF", "<picture", "<oleObjects", "<controls", "<webPublishItems",
                                 "<tableParts", "<extLst", "</worksheet>"}) {
            // Only what follows the sheet data is searched. The earliest match wins, whatever its
            // place in the list, and the closing worksheet tag is the fallback: with table parts
            // present, the drawing goes in front of them.
            const size_t found = tail.find(next, tail.find("</sheetData>"));
            if (found != std::string::npos && (at == std::string::npos || found < at))
                at = found;
        }
        if (at == std::string::npos)
            throw std::runtime_error("sheet part without its end");
        tail.insert(at, std::string("<drawing r:id=\"") + PICTURES_RID + "\"/>");
    };
    // A part as it goes into the file: the model's shared string numbers make room for the
    // streamed texts.
    const auto part_text = [&](const std::string& name, const QByteArray& bytes) {
        // A std::string carries arbitrary bytes, so a part that is not XML passes through
        // unchanged.
        std::string xml = bytes.toStdString();
        if (shift == 0)
            return xml;
        if (name == book.shared)
            return with_shared(xml, d->shared, d->shared_refs);
        return sheet_names.count(name) ? shift_shared(xml, shift) : xml;
    };

    try {
        // The archive is written to the temporary path handed in by atomic_output, not directly to
        // the requested one.
        atomic_output(path, [&](const QString& temp) {
            xlsx_pkg::ZipOut out(temp);
            for (const std::string& name : zip.names()) {
                const QByteArray bytes = zip.read(name);
                const auto it = streamed.find(name);
                if (it == streamed.end()) {
                    const deflate_pieces::Piece p = pack(with_picture_links(name, part_text(name, bytes)));
                    // Method 8 is deflate. Checksum and sizes are passed before the data, which is
                    // possible because the piece is already complete.
                    out.entry(name, 8, p.crc, p.bytes.size(), p.raw, [&] { out.write(p.bytes.data(), p.bytes.size()); });
                    continue;
                }
                const SheetStream& s = *it->second;
                const XlsxSheet& ws = d->wb.sheet(s.sheet);
                std::string xml = part_text(name, bytes);
                // The rows go before the model's first row from the streamed range on.
                size_t at = std::string::npos;
                const size_t empty = xml.find("<sheetData/>");
                if (empty != std::string::npos) {
                    // The short form is 12 characters long. Opened up, the insertion point lies
                    // behind the 11 characters of the opening tag.
                    xml.replace(empty, 12, "<sheetData></sheetData>");
                    at = empty + 11;
                } else {
                    const size_t data = xml.find("<sheetData>");
                    const size_t end = xml.find("</sheetData>");
                    if (data == std::string::npos || end == std::string::npos)
                        throw std::runtime_error("sheet part without data");
                    // Unless a later row is found, the streamed rows go at the end of the sheet
                    // data.
                    at = end;
                    for (size_t p = xml.find("<row r=\"", data); p != std::string::npos && p < end;
                         p = xml.find("<row r=\"", p + 1)) {
                        // The number starts 8 characters in, behind <row r=". With model rows 1, 2
                        // and 20 and streaming from row 3, the split falls before row 20, keeping
                        // the rows in ascending order.
                        if (std::atoi(xml.c_str() + p + 8) >= s.first_row) {
                            at = p;
                            break;
                        }
                    }
                }
                // The sheet's extent counts the streamed rows too.
                const size_t dim = xml.find("<dimension ref=\"");
                if (dim != std::string::npos && dim < at) {
                    const size_t from = dim + 16, to = xml.find('"', from);
                    std::string ref = "A1:";
                    // Takes the larger extent of model and stream. The 1 keeps the reference valid
                    // when both are empty.
                    xlsx_io::put_col(ref, static_cast<uint32_t>(std::max({ws.max_col(), s.max_col, 1})));
                    put_chars(ref, std::max({ws.max_row(), s.next_row - 1, 1}));
                    xml.replace(from, to - from, ref);
                    // The text before the split has changed its length, so the split moves along.
                    // Replacing "A1" with "A1:F120" adds 7 - 2 = 5.
                    at += ref.size() - (to - from);
                }
                std::string rest = xml.substr(at);
                // The sheet with pictures was open when they were added, so it is one of the
                // streamed sheets and passes through here. The drawing belongs behind the rows, so
                // only the tail changes.
                if (with_pictures && name == pictures_sheet)
                    with_drawing(rest);
                // The head leaves the deflate stream open and the tail ends it. With the spooled
                // rows between them, the three byte runs form one valid stream.
                const deflate_pieces::Piece head = deflate_pieces::compress(xml.substr(0, at), false, LEVEL);
                const deflate_pieces::Piece tail = pack(rest);
                // Checksums are combined in the order of the data, head, rows, tail; another order
                // would give a wrong result.
                uint32_t crc = deflate_pieces::crc32_combine(head.crc, s.crc, s.raw);
                crc = deflate_pieces::crc32_combine(crc, tail.crc, tail.raw);
                const quint64 packed = head.bytes.size() + s.packed + tail.bytes.size();
                // The callback must write the same three runs in the same order, and exactly the
                // number of packed bytes announced here.
                out.entry(name, 8, crc, packed, head.raw + s.raw + tail.raw, [&] {
                    out.write(head.bytes.data(), head.bytes.size());
                    copy_file(*s.file, [&](const char* b, size_t n) { out.write(b, n); });
                    out.write(tail.bytes.data(), tail.bytes.size());
                });
            }
            if (with_pictures) {
                // Reached after all parts of the template were copied, since only then is it known
                // whether the sheet had relationships of its own.
                if (!sheet_rels_written) {
                    const deflate_pieces::Piece p = pack(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                                                     "<Relationships xmlns=\"")
                                                         + xlsx_ns::PKG_REL + "\">" + drawing_rel + "</Relationships>");
                    out.entry(pictures_sheet_rels, 8, p.crc, p.bytes.size(), p.raw,
                              [&] { out.write(p.bytes.data(), p.bytes.size()); });
                }
                // The drawing and its relationships were compressed while pictures arrived, so
                // their bytes are copied as they stand.
                for (const auto& part : {std::pair{drawing, pics.anchors.get()},
                                         std::pair{xlsx_pkg::rels_name(drawing), pics.links.get()}}) {
                    PartSpool* spool = part.second;
                    out.entry(part.first, 8, spool->crc(), spool->packed(), spool->raw(),
                              [&] { copy_file(spool->file(), [&](const char* b, size_t n) { out.write(b, n); }); });
                }
                // The pictures go in as they are: they are compressed already.
                QFile& media = *pics.bytes;
                if (!media.flush())
                    xlsx_pkg::io_failure(ENOSPC, "write", media.fileName());
                std::vector<char> chunk;
                for (size_t i = 0; i < pics.media.size(); ++i) {
                    const StreamPictures::Media& m = pics.media[i];
                    // Method 0 stores the bytes uncompressed, so packed and raw size are the same.
                    out.entry(media_name(i + 1, m.ext), 0, m.crc, m.size, m.size, [&] {
                        // The buffer is shared by all pictures and keeps its capacity, so one
                        // picture at a time is in memory.
                        chunk.resize(static_cast<size_t>(m.size));
                        if (!media.seek(m.offset) || media.read(chunk.data(), static_cast<qint64>(m.size)) != static_cast<qint64>(m.size))
                            xlsx_pkg::io_failure(EIO, "read", media.fileName());
                        out.write(chunk.data(), chunk.size());
                    });
                }
            }
            out.finish();
        });
    } catch (const FileError& e) {
        qCWarning(lcXlsxStreamWriter).noquote() << "saving failed:" << e.what();
        // The user sees the reason and the path, while the original error stays nested inside for
        // callers that need it. Exceptions other than FileError pass through unchanged.
        std::throw_with_nested(UserError(QStringLiteral("保存工作簿失败（%1）：%2")
                                             .arg(failure_reason(e), QDir::toNativeSeparators(path))));
    }
}
