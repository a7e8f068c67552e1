/*
 * Holds one worksheet in memory: sparse cells by row, their formats, links, merges, row and column
 * sizes, and the view, print and picture settings kept in the sheet's XML. Cell writes go through
 * cell_at, which keeps the cells of a row sorted by column; reads go through find_cell, which
 * creates nothing. Texts and formulas are stored as ids into the workbook's shared pool, so
 * setters turn QString into UTF-8 first and getters turn it back. Formats are ids into the
 * workbook's style table. Pane, filter and page settings are edited directly in the sheet's XML
 * tree, while added pictures wait in a list.
 */
#include "base/errors.h"
#include "xlsx/xlsx_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

using namespace xlsx_xml;

namespace {

// Throws for a position outside the sheet, before a caller makes a record for it. Row and column
// setters call it with 1 for the other coordinate.
void check_cell(int row, int col)
{
    if (row < 1 || row > XLSX_MAX_ROWS || col < 1 || col > XLSX_MAX_COLS)
        throw std::out_of_range("cell outside the sheet");
}

// Compares a record with a bare column number, so lower_bound can search a row without building a
// record to look for. It relies on the cells of a row being sorted by column.
auto col_less = [](const XlsxCellRec& a, uint32_t c) { return a.col < c; };

// Looks the row up, then searches its cells by halves. Nothing is created, and a position outside
// the sheet simply gives nullptr. The pointer leads into the row's vector, so a cell added to that
// row can leave it dangling.
const XlsxCellRec* find_cell(const XlsxSheet::Data& d, int row, int col)
{
    auto rit = d.rows.find(row);
    if (rit == d.rows.end())
        return nullptr;
    const auto& cells = rit->second.cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), static_cast<uint32_t>(col), col_less);
    if (it == cells.end() || it->col != static_cast<uint32_t>(col))
        return nullptr;
    return &*it;
}

// Finds the cell or makes a blank one, keeping the row sorted and free of duplicate columns. The
// reference holds until the next cell is added to the same row. The last row used is remembered,
// so a row record must stay at its address while other rows are added, and whatever removes rows
// has to reset cache_rec.
XlsxCellRec& cell_at(XlsxSheet::Data& d, int row, int col)
{
    check_cell(row, col);
    if (!d.cache_rec || d.cache_row != row) {
        // Rows are usually written one after another and alike: a new row gets the size of
        // the one before.
        const size_t before = d.cache_rec ? d.cache_rec->cells.size() : 0;
        // The size of the previous row had to be read before this line, which replaces the cached
        // record.
        d.cache_rec = &xlsx_row(d.rows, row);
        d.cache_row = row;
        if (d.cache_rec->cells.empty() && before > 0)
            d.cache_rec->cells.reserve(before);
    }
    auto& cells = d.cache_rec->cells;
    const auto c = static_cast<uint32_t>(col);
    // A column beyond the last one is appended with no search and no shifting, which is the path
    // taken when a row is filled from left to right.
    if (cells.empty() || cells.back().col < c) {
        // Made in its place: built aside and copied in, the record cost a few percent more of
        // a large sheet's filling.
        XlsxCellRec& rec = cells.emplace_back();
        rec.col = c;
        return rec;
    }
    // Lands on the cell itself or on the first one to its right. With columns 1, 3 and 7 present,
    // column 5 stops at 7 and is inserted before it, so the order holds.
    auto it = std::lower_bound(cells.begin(), cells.end(), c, col_less);
    if (it != cells.end() && it->col == c)
        return *it;
    XlsxCellRec rec;
    rec.col = c;
    return *cells.insert(it, rec);
}

// UTF-8 of a text for the file: an unpaired surrogate becomes U+FFFD, as in cell texts.
std::string u8(const QString& s)
{
    std::string out;
    xlsx_utf8(s, out);
    return out;
}

// The view points into a buffer that the next conversion on this thread overwrites, so it goes
// straight to intern and is not kept here.
uint32_t intern_text(XlsxWorkbook::Impl& wb, const QString& s)
{
    return wb.pool.intern(xlsx_utf8_view(s));
}

// Whether QString::fromUtf8 reads `s` as it stands, replacing nothing: no stray, cut or overlong
// sequence, no surrogate, nothing past U+10FFFF, no byte order mark in front.
bool plain_utf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    if (s.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return false;
    while (p < end) {
        // Eight bytes at once: the mask picks the top bit of each byte, and none set means all are
        // ASCII. memcpy is used because p need not be aligned for a 64-bit read.
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (!(w & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        ptrdiff_t n = 0;
        char32_t cp = 0;
        // Lead bytes C0 and C1 could start only overlong forms, 80 to BF are continuation bytes
        // without a lead, and F5 upwards would pass U+10FFFF; all of these end in the last branch.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (end - p < n)
            return false;
        for (ptrdiff_t i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E4 B8 AD starts as 4, becomes 0x138 and ends
            // as 0x4E2D.
            cp = cp << 6 | (p[i] & 0x3F);
        }
        // The length must be the shortest for the code point, and surrogates are refused. F4 90 80
        // 80, for example, has a permitted lead byte but gives 0x110000. Two-byte forms need no
        // test, since C2 80 is already U+0080.
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n;
    }
    return true;
}

// Converts and allocates on each call, which is why for_each_cell keeps the texts it made last.
QString pool_text(const XlsxWorkbook::Impl& wb, uint32_t id) { return QString::fromUtf8(wb.pool.get(id)); }

// Builds a value from loose parts rather than from a record, so that it serves both a cell's own
// value and the cached result of a formula. Numbers and booleans come from num, texts and errors
// from the pool id; a blank or other kind gives an empty value.
XlsxValue plain_value(const XlsxWorkbook::Impl& wb, uint8_t kind, double num, uint32_t text, bool integer,
                      uint32_t style)
{
    switch (kind) {
    case CK_NUMBER:
        // The file format has no date kind for such cells: a number counts as a date because of
        // its style. A serial that gives no valid date and time falls through and stays a number.
        if (wb.styles.is_date(style)) {
            XlsxValue v = XlsxValue::date(XlsxValue::from_serial(num, wb.date1904));
            if (v.to_datetime().isValid())
                return XlsxValue::date(XlsxValue::from_serial(num, wb.date1904));
        }
        // The flag decides, not the number: 3.0 stored without CF_INTEGER comes back as a
        // floating-point number.
        return integer ? XlsxValue::integer(static_cast<qint64>(num)) : XlsxValue::number(num);
    case CK_TEXT:
        return XlsxValue::text(pool_text(wb, text));
    case CK_BOOL:
        return XlsxValue::boolean(num != 0);
    case CK_ERROR:
        return XlsxValue::error(pool_text(wb, text));
    default:
        return {};
    }
}

// Turns a record into a value without the array mark; callers that need the mark set it from
// CF_ARRAY themselves.
XlsxValue value_of(const XlsxWorkbook::Impl& wb, const XlsxCellRec& c)
{
    if (c.kind == CK_FORMULA) {
        // In a formula cell, text holds the formula, while num, aux and CF_INTEGER belong to the
        // cached result. Here aux therefore takes the place that text has in a plain cell.
        XlsxValue cached = plain_value(wb, c.cached, c.num, c.aux, c.flags & CF_INTEGER, c.style);
        XlsxValue v = XlsxValue::formula(pool_text(wb, c.text), cached);
        return v;
    }
    return plain_value(wb, c.kind, c.num, c.text, c.flags & CF_INTEGER, c.style);
}

}  // namespace

namespace {

// Writes the UTF-8 of the `n` UTF-16 units at `u` from `p` (room for three bytes a unit) and
// returns the end. A run of ASCII goes four units at a time.
char* utf8_of(const char16_t* u, qsizetype n, char* p)
{
    qsizetype i = 0;
    while (i < n) {
        if (i + 4 <= n) {
            uint64_t four;
            std::memcpy(&four, u + i, sizeof four);
            // The mask covers bits 7 to 15 of each unit, so zero means four units below 0x80.
            // Otherwise one character is converted below and the next four are tried again.
            if ((four & 0xFF80FF80FF80FF80ull) == 0) {
                p[0] = static_cast<char>(u[i]);
                p[1] = static_cast<char>(u[i + 1]);
                p[2] = static_cast<char>(u[i + 2]);
                p[3] = static_cast<char>(u[i + 3]);
                p += 4;
                i += 4;
                continue;
            }
        }
        char32_t cp = u[i++];
        if (cp < 0x80) {
            *p++ = static_cast<char>(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i < n && u[i] >= 0xDC00 && u[i] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i] - 0xDC00);
            ++i;   // two units, four bytes
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner cannot be written in UTF-8. Its replacement takes
            // three bytes, so it still fits the room allowed for one unit.
            cp = 0xFFFD;
        }
        // The branches write the lead byte and the middle bytes; the last continuation byte is
        // common to them and follows below. U+00E9 becomes C3 A9.
        if (cp < 0x800) {
            *p++ = static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (cp >> 12));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

}  // namespace

// Replaces whatever out held; nothing is appended to it.
void xlsx_utf8(const QString& s, std::string& out)
{
    // Written through a pointer into room for the longest form (three bytes a UTF-16 unit): a
    // call to append for every byte costs more than the conversion.
    out.resize(static_cast<size_t>(s.size()) * 3);
    char* end = utf8_of(reinterpret_cast<const char16_t*>(s.utf16()), s.size(), out.data());
    out.resize(static_cast<size_t>(end - out.data()));
}

// The view is good until the next call on the same thread, so a caller that needs two texts at
// once must copy the first. An empty text on a thread that has no buffer yet gives an empty view
// with a null pointer.
std::string_view xlsx_utf8_view(const QString& s)
{
    // A buffer of this thread that only grows: resizing a string for every text would clear
    // its room first.
    thread_local std::unique_ptr<char[]> buf;
    thread_local size_t room = 0;
    const size_t need = static_cast<size_t>(s.size()) * 3;
    if (need > room) {
        // Growing to at least double keeps reallocations rare: needs of 300 and then 310 bytes
        // give rooms of 300 and 856. The old bytes are not carried over, as they belong to an
        // earlier text.
        room = std::max(need, room * 2 + 256);
        buf.reset(new char[room]);
    }
    char* end = utf8_of(reinterpret_cast<const char16_t*>(s.utf16()), s.size(), buf.get());
    return {buf.get(), static_cast<size_t>(end - buf.get())};
}

XlsxSheet::XlsxSheet(std::unique_ptr<Data> data) : d(std::move(data)) {}
// Defined here because unique_ptr needs the complete Data type to delete it.
XlsxSheet::~XlsxSheet() = default;

QString XlsxSheet::name() const { return d->name; }

// All checks come before the first change, so a refused name leaves the sheet as it was. The
// length is counted in UTF-16 units, which makes a character outside the basic plane count as two.
void XlsxSheet::set_name(const QString& name)
{
    const bool bad = std::any_of(name.begin(), name.end(), [](QChar c) {
        return c == u':' || c == u'\\' || c == u'/' || c == u'?' || c == u'*' || c == u'[' || c == u']';
    });
    if (name.trimmed().isEmpty() || name.size() > 31 || bad || name.startsWith(u'\'')
        || name.endsWith(u'\''))
        throw UserError(QStringLiteral("工作表名称“%1”无效：不能为空、不超过 31 个字符，且不能包含 : \\ / ? * [ ]").arg(name));
    // Names must differ by more than case. The sheet itself is left out of the comparison, so it
    // can change the case of its own name.
    for (const auto& s : d->wb->sheets)
        if (s.get() != this && s->d->name.compare(name, Qt::CaseInsensitive) == 0)
            throw UserError(QStringLiteral("工作表名称“%1”已存在").arg(name));
    // Giving a name to a sheet that has none yet is not a rename. A change of case alone is one,
    // since this comparison is exact.
    if (!d->name.isEmpty() && d->name != name)
        d->wb->renamed = true;
    d->name = name;
}

// A position without a record gives an empty value, with no array mark.
XlsxValue XlsxSheet::value(int row, int col) const
{
    const XlsxCellRec* c = find_cell(*d, row, col);
    if (!c)
        return {};
    XlsxValue v = value_of(*d->wb, *c);
    v.array_ = c->flags & CF_ARRAY;
    return v;
}

namespace {
// The cell at (row, col), made when missing, with its value cleared for a new one (its format
// kept).
XlsxCellRec& cell_for_value(XlsxSheet::Data& d, int row, int col)
{
    XlsxCellRec& c = cell_at(d, row, col);
    // Assigned rather than added, so the integer and array marks of the old value are gone.
    // Setters that add CF_INTEGER must do so after this call.
    c.flags = CF_EDITED;
    c.cached = CK_BLANK;
    c.aux = 0;
    c.num = 0;
    c.text = 0;
    return c;
}
}  // namespace

// The record is wiped first, then each type fills only the fields it uses. Numbers and booleans go
// to num, texts and errors to text, and a formula uses text for itself with num or aux for its
// cached result.
void XlsxSheet::set_value(int row, int col, const XlsxValue& v)
{
    XlsxCellRec& c = cell_for_value(*d, row, col);
    XlsxWorkbook::Impl& wb = *d->wb;
    switch (v.type()) {
    case XlsxValue::Type::Empty:
        // The record stays, with its format, so has_cell still finds it and the sheet's extent
        // does not shrink.
        c.kind = CK_BLANK;
        break;
    case XlsxValue::Type::Number:
        c.kind = CK_NUMBER;
        c.num = v.to_number();
        if (v.is_integer())
            c.flags |= CF_INTEGER;
        break;
    case XlsxValue::Type::Date: {
        c.kind = CK_NUMBER;
        // Values carry 1900-system serials; a workbook in the 1904 system counts from 1904.
        c.num = wb.date1904 ? XlsxValue::to_serial(v.to_datetime(), true) : v.to_number();
        // Without a date format the serial would be read back as a plain number, so one is added
        // to the cell's style and the rest of the style is kept. A serial of 45000 gets the date
        // alone, 45000.5 the date with the time. A format that already shows dates is left alone.
        if (!wb.styles.is_date(c.style)) {
            XlsxStyle s = wb.styles.style(c.style);
            const double frac = c.num - std::floor(c.num);
            s.number_format = frac == 0 ? QStringLiteral("yyyy-mm-dd") : QStringLiteral("yyyy-mm-dd hh:mm:ss");
            c.style = wb.styles.intern(s);
        }
        break;
    }
    case XlsxValue::Type::Text:
        c.kind = CK_TEXT;
        c.text = intern_text(wb, v.text_value());
        break;
    case XlsxValue::Type::Bool:
        c.kind = CK_BOOL;
        c.num = v.to_bool() ? 1 : 0;
        break;
    case XlsxValue::Type::Error:
        c.kind = CK_ERROR;
        c.text = wb.pool.intern(u8(v.text_value()));
        break;
    case XlsxValue::Type::Formula: {
        c.kind = CK_FORMULA;
        wb.has_formulas = true;
        const QString f = v.formula_text();
        // The leading "=" is dropped for the pool, and value_of passes the formula on in that
        // form.
        c.text = wb.pool.intern(u8(f.mid(1)));
        const XlsxValue cached = v.cached();
        switch (cached.type()) {
        case XlsxValue::Type::Number:
        case XlsxValue::Type::Date:
            c.cached = CK_NUMBER;
            c.num = cached.to_number();
            if (cached.is_integer())
                c.flags |= CF_INTEGER;
            break;
        case XlsxValue::Type::Bool:
            c.cached = CK_BOOL;
            c.num = cached.to_bool() ? 1 : 0;
            break;
        case XlsxValue::Type::Text:
            c.cached = CK_TEXT;
            c.aux = wb.pool.intern(u8(cached.text_value()));
            break;
        case XlsxValue::Type::Error:
            c.cached = CK_ERROR;
            c.aux = wb.pool.intern(u8(cached.text_value()));
            break;
        // With no cached result the kind stays CK_BLANK, as cell_for_value left it.
        default:
            break;
        }
        break;
    }
    }
}

// Does the same as set_value with a text value, but interns plain UTF-8 directly, without a
// QString in between.
void XlsxSheet::set_text(int row, int col, std::string_view utf8)
{
    XlsxCellRec& c = cell_for_value(*d, row, col);
    XlsxWorkbook::Impl& wb = *d->wb;
    c.kind = CK_TEXT;
    // Bytes that are not plain UTF-8 take the one road every other text takes, so that both
    // store the same replacement characters.
    c.text = plain_utf8(utf8) ? wb.pool.intern(utf8)
                              : intern_text(wb, QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

void XlsxSheet::set_value(int row, int col, const XlsxValue& value, XlsxStyleId style)
{
    // Checked before the cell is touched, so an unknown format neither creates a record nor
    // changes one.
    if (!d->wb->styles.valid(style))
        throw std::out_of_range("unknown cell format");
    // The style goes in before the value because set_value looks at it: a date written with a
    // style that is not a date format ends up with a style derived from the given one.
    cell_at(*d, row, col).style = style;
    set_value(row, col, value);
}

// Empties an existing cell and keeps its format. A position without a record is left without one,
// so clearing never enlarges the sheet.
void XlsxSheet::clear_value(int row, int col)
{
    check_cell(row, col);
    if (find_cell(*d, row, col))
        set_value(row, col, XlsxValue());
}

// True for a cell that holds nothing but a format as well.
bool XlsxSheet::has_cell(int row, int col) const { return find_cell(*d, row, col) != nullptr; }

XlsxStyleId XlsxSheet::style_id(int row, int col) const
{
    const XlsxCellRec* c = find_cell(*d, row, col);
    if (c)
        return c->style;
    // An empty cell shows its row's or column's format.
    auto rit = d->rows.find(row);
    // A row's style counts only when the row is marked as having its own format. It then goes
    // before the column's, and style 0 is the last resort.
    if (rit != d->rows.end() && rit->second.custom_format)
        return rit->second.style;
    auto cit = d->cols.find(col);
    return cit != d->cols.end() ? cit->second.style : 0;
}

// Makes a blank record when there is none, and from then on that cell counts in max_row, max_col
// and for_each_cell.
void XlsxSheet::set_style_id(int row, int col, XlsxStyleId style)
{
    if (!d->wb->styles.valid(style))
        throw std::out_of_range("unknown cell format");
    cell_at(*d, row, col).style = style;
}

XlsxStyle XlsxSheet::style(int row, int col) const { return d->wb->styles.style(style_id(row, col)); }

void XlsxSheet::set_style(int row, int col, const XlsxStyle& style)
{
    set_style_id(row, col, d->wb->styles.intern(style));
}

// Each setter reads the format the cell shows, changes one part and stores the result on the cell.
// For a cell without a record the starting point is the row's or column's format, so setting a
// font in a filled column keeps the fill.
#define VNK_STYLE_SETTER(fn, field, type)                     \
    void XlsxSheet::fn(int row, int col, const type& v)       \
    {                                                         \
        XlsxStyle s = style(row, col);                        \
        s.field = v;                                          \
        set_style(row, col, s);                               \
    }
VNK_STYLE_SETTER(set_font, font, XlsxFont)
VNK_STYLE_SETTER(set_fill, fill, XlsxFill)
VNK_STYLE_SETTER(set_border, border, XlsxBorder)
VNK_STYLE_SETTER(set_alignment, alignment, XlsxAlignment)
VNK_STYLE_SETTER(set_number_format, number_format, QString)
VNK_STYLE_SETTER(set_protection, protection, XlsxProtection)
#undef VNK_STYLE_SETTER

int XlsxSheet::max_row() const
{
    // Rows that carry just a height or a hidden mark have no cells and are passed over. Cells with
    // a format but no value do count.
    for (auto it = d->rows.rbegin(); it != d->rows.rend(); ++it)
        if (!it->second.cells.empty())
            return it->first;
    return 0;
}

// The last cell of a row has its highest column, so one look per row is enough; 0 when the sheet
// has no cells.
int XlsxSheet::max_col() const
{
    int m = 0;
    for (const auto& [r, row] : d->rows)
        if (!row.cells.empty())
            m = std::max(m, static_cast<int>(row.cells.back().col));
    return m;
}

std::vector<int> XlsxSheet::rows() const
{
    std::vector<int> out;
    for (const auto& [r, row] : d->rows)
        if (!row.cells.empty())
            out.push_back(r);
    return out;
}

std::vector<int> XlsxSheet::columns_in_row(int row) const
{
    std::vector<int> out;
    auto it = d->rows.find(row);
    if (it != d->rows.end())
        for (const auto& c : it->second.cells)
            out.push_back(static_cast<int>(c.col));
    return out;
}

// Visits cells by row and then by column, blank ones included. The callback must not add cells to
// this sheet, since that could move the vector being walked.
void XlsxSheet::for_each_cell(const std::function<void(int, int, const XlsxValue&)>& fn) const
{
    // The texts a column repeats (units, categories) are made once each: a text cell's text is
    // looked up by its pool id among the texts made last, instead of converted and allocated for
    // every cell that shows it.
    struct Made {
        // Marks a slot as unused. A real pool id with this value would match at once and yield the
        // empty text.
        uint32_t id = UINT32_MAX;
        QString text;
    };
    // Each id has one possible slot: ids 5 and 69 both fall on slot 5 and push each other out,
    // which costs a new conversion but never gives a wrong text, as the id is compared first.
    std::array<Made, 64> made;
    for (const auto& [r, row] : d->rows)
        for (const auto& c : row.cells)
            if (c.kind == CK_TEXT) {
                Made& m = made[c.text % made.size()];
                if (m.id != c.text) {
                    m.id = c.text;
                    m.text = pool_text(*d->wb, c.text);
                }
                fn(r, static_cast<int>(c.col), XlsxValue::text(m.text));
            } else if (c.kind != CK_BLANK) {
                XlsxValue v = value_of(*d->wb, c);
                v.array_ = c.flags & CF_ARRAY;
                fn(r, static_cast<int>(c.col), v);
            } else {
                fn(r, static_cast<int>(c.col), XlsxValue());
            }
}

std::optional<XlsxHyperlink> XlsxSheet::hyperlink(int row, int col) const
{
    // Tries the entry stored under this very cell first, so it goes before a link over a range
    // that also covers the cell.
    auto it = d->links.find({row, col});
    if (it != d->links.end())
        return it->second.second;
    // The scan below passes over every link, so it is skipped when no link spans more than one
    // cell.
    if (d->range_links == 0)
        return std::nullopt;
    for (const auto& [key, entry] : d->links)
        if (entry.first.contains(row, col))
            return entry.second;
    return std::nullopt;
}

// A link with neither target nor location means removal.
void XlsxSheet::set_hyperlink(int row, int col, const XlsxHyperlink& link)
{
    check_cell(row, col);
    if (link.target.isEmpty() && link.location.isEmpty()) {
        remove_hyperlink(row, col);
        return;
    }
    // Replaces the entry under this key, even one that spanned a range; hence the recount that
    // follows.
    d->links[{row, col}] = {XlsxRange{row, col, row, col}, link};
    xlsx_count_range_links(*d);
}

void XlsxSheet::remove_hyperlink(int row, int col)
{
    d->links.erase({row, col});
    xlsx_count_range_links(*d);
}

// Counts afresh instead of adjusting, so it needs no knowledge of what was replaced. It has to run
// after each change to links, because hyperlink skips its range search when the count is 0.
void xlsx_count_range_links(XlsxSheet::Data& d)
{
    d.range_links = 0;
    for (const auto& [key, entry] : d.links)
        d.range_links += !entry.first.single_cell();
}

const std::vector<XlsxRange>& XlsxSheet::merged_ranges() const { return d->merges; }

// Adds the range and blanks every cell in it but the top left one: merging A1:B2 keeps the value
// of A1 and empties B1, A2 and B2, whose formats stay.
void XlsxSheet::merge(const XlsxRange& range)
{
    if (!range.valid())
        throw std::out_of_range("merged range outside the sheet");
    for (const auto& m : d->merges) {
        // Must come before the overlap test, since a range intersects itself; merging the same
        // range again does nothing.
        if (m == range)
            return;
        if (m.intersects(range))
            throw UserError(QStringLiteral("合并区域 %1 与已有的合并区域 %2 重叠").arg(range.a1(), m.a1()));
    }
    d->merges.push_back(range);
    // Walks only rows that exist, so a merge over whole columns does not create or visit a million
    // rows.
    for (auto it = d->rows.lower_bound(range.first_row); it != d->rows.end() && it->first <= range.last_row; ++it)
        for (auto& c : it->second.cells)
            if (range.contains(it->first, static_cast<int>(c.col))
                && !(it->first == range.first_row && static_cast<int>(c.col) == range.first_col)) {
                // num and text may keep their old contents, as a blank kind makes readers ignore
                // them.
                c.kind = CK_BLANK;
                c.flags = CF_EDITED;
                c.cached = CK_BLANK;
            }
}

// Takes the exact range, not one that merely overlaps it, and returns false when there is none.
// Values blanked by merge do not come back.
bool XlsxSheet::unmerge(const XlsxRange& range)
{
    auto it = std::find(d->merges.begin(), d->merges.end(), range);
    if (it == d->merges.end())
        return false;
    d->merges.erase(it);
    return true;
}

// A negative height is the mark for "not set", both here and in set_row_height.
std::optional<double> XlsxSheet::row_height(int row) const
{
    auto it = d->rows.find(row);
    if (it == d->rows.end() || it->second.height < 0)
        return std::nullopt;
    return it->second.height;
}

void XlsxSheet::set_row_height(int row, std::optional<double> points)
{
    check_cell(row, 1);
    // isfinite is needed for NaN, which passes both comparisons.
    if (points && (*points < 0 || *points > 409.5 || !std::isfinite(*points)))
        throw std::out_of_range("row height");
    if (!points) {
        auto it = d->rows.find(row);
        if (it == d->rows.end())
            return;
        // The record itself stays, because it may hold cells or a format. Where no row exists, the
        // return above avoids making one just to reset it.
        it->second.height = -1;
        it->second.custom_height = false;
        return;
    }
    XlsxRowRec& r = d->rows[row];
    r.height = *points;
    r.custom_height = true;
}

std::optional<double> XlsxSheet::column_width(int col) const
{
    auto it = d->cols.find(col);
    if (it == d->cols.end() || it->second.width < 0)
        return std::nullopt;
    return it->second.width;
}

void XlsxSheet::set_column_width(int col, std::optional<double> chars)
{
    check_cell(1, col);
    if (chars && (*chars < 0 || *chars > 255 || !std::isfinite(*chars)))
        throw std::out_of_range("column width");
    XlsxColRec& c = d->cols[col];
    c.width = chars ? *chars : -1;
    c.custom_width = chars.has_value();
    // A column record that says nothing beyond the defaults is dropped. The reference c is dead
    // after the erase.
    if (c == XlsxColRec{})
        d->cols.erase(col);
}

// Takes the sheet's default width if it is usable, then one worked out from its base width, then
// 8.43. The fallback of -1 makes a missing number fail the range test.
double XlsxSheet::default_column_width() const
{
    const pugi::xml_node format = child(d->dom.document_element(), "sheetFormatPr");
    const double width = number_value(attr(format, "defaultColWidth"), -1);
    if (width > 0 && width <= 255)
        return width;
    // Base 10 gives 75 pixels, rounded up to 80, and (80 - 5) / 7 is about 10.71.
    const double base = number_value(attr(format, "baseColWidth"), -1);
    // A spreadsheet gives the base's digits (7 pixels each at the default font) 5 pixels of
    // padding and rounds the column up to 8 pixels: base 8 is the common 8.43.
    if (base > 0 && base <= 255)
        return (std::ceil((base * 7 + 5) / 8) * 8 - 5) / 7;
    return 8.43;
}

// A width of 0 hides a column just as the hidden mark does.
bool XlsxSheet::column_hidden(int col) const
{
    auto it = d->cols.find(col);
    return it != d->cols.end() && (it->second.hidden || it->second.width == 0);
}

bool XlsxSheet::row_hidden(int row) const
{
    auto it = d->rows.find(row);
    // A height of 0 hides the row only when it was set as a custom height.
    return it != d->rows.end() && (it->second.hidden || (it->second.custom_height && it->second.height == 0));
}

void XlsxSheet::set_row_hidden(int row, bool hidden)
{
    check_cell(row, 1);
    // A row without a record is already visible, so none is made for it.
    if (!hidden && d->rows.find(row) == d->rows.end())
        return;
    d->rows[row].hidden = hidden;
}

void XlsxSheet::set_column_hidden(int col, bool hidden)
{
    check_cell(1, col);
    XlsxColRec& c = d->cols[col];
    c.hidden = hidden;
    if (c == XlsxColRec{})
        d->cols.erase(col);
}

// ---------------------------------------------------------------- view and printing

void XlsxSheet::freeze_panes(const XlsxCellRef& cell)
{
    // The cell given is the first one that scrolls: B2 freezes row 1 and column A, A3 freezes rows
    // 1 and 2, and A1 freezes nothing.
    if (!cell.valid())
        throw std::out_of_range("freeze cell");
    pugi::xml_node root = d->dom.document_element();
    const std::string& px = d->prefix;
    pugi::xml_node views = xlsx_io::ensure_child(root, px, "sheetViews");
    pugi::xml_node view = child(views, "sheetView");
    if (!view) {
        view = views.append_child((px + "sheetView").c_str());
        view.append_attribute("workbookViewId") = 0;
    }
    // Old panes and selections go first, since a selection may name a pane that will no longer
    // exist. The next sibling is fetched before the removal, after which n can't be used to go on.
    for (pugi::xml_node n = view.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (is(n, "pane") || is(n, "selection"))
            view.remove_child(n);
        n = next;
    }
    // Placed after the removal, so that A1 undoes an earlier freeze.
    if (cell.row == 1 && cell.col == 1)
        return;
    // The active pane is the scrolling one: bottomRight when both directions are frozen,
    // bottomLeft for rows alone and topRight for columns alone.
    const char* active = cell.row > 1 && cell.col > 1 ? "bottomRight" : (cell.row > 1 ? "bottomLeft" : "topRight");
    // The format wants pane ahead of selection within sheetView, so it is put in front and the
    // selection right behind it.
    pugi::xml_node pane = view.prepend_child((px + "pane").c_str());
    if (cell.col > 1)
        pane.append_attribute("xSplit") = cell.col - 1;
    if (cell.row > 1)
        pane.append_attribute("ySplit") = cell.row - 1;
    pane.append_attribute("topLeftCell") = u8(cell.a1()).c_str();
    pane.append_attribute("activePane") = active;
    pane.append_attribute("state") = "frozen";
    pugi::xml_node sel = view.insert_child_after((px + "selection").c_str(), pane);
    sel.append_attribute("pane") = active;
    sel.append_attribute("activeCell") = u8(cell.a1()).c_str();
    sel.append_attribute("sqref") = u8(cell.a1()).c_str();
}

XlsxCellRef XlsxSheet::frozen_cell() const
{
    pugi::xml_node pane = child(child(child(d->dom.document_element(), "sheetViews"), "sheetView"), "pane");
    const std::string_view state = attr(pane, "state").value();
    // Other split states measure their position in lengths, not in rows and columns, so they do
    // not count as frozen. The answer (1, 1) means nothing is frozen.
    if (!pane || (state != "frozen" && state != "frozenSplit"))
        return {1, 1};
    // Undoes the subtraction in freeze_panes: a ySplit of 1 gives row 2, and a missing split gives
    // 1. A result outside the sheet is treated as not frozen.
    XlsxCellRef c{attr(pane, "ySplit").as_int(0) + 1, attr(pane, "xSplit").as_int(0) + 1};
    return c.valid() ? c : XlsxCellRef{1, 1};
}

void XlsxSheet::set_auto_filter(const std::optional<XlsxRange>& range)
{
    pugi::xml_node root = d->dom.document_element();
    if (!range) {
        if (pugi::xml_node n = child(root, "autoFilter"))
            root.remove_child(n);
        return;
    }
    // Tested before the element is made, so a bad range leaves the XML unchanged.
    if (!range->valid())
        throw std::out_of_range("filter range");
    pugi::xml_node n = xlsx_io::ensure_child(root, d->prefix, "autoFilter");
    pugi::xml_attribute a = n.attribute("ref");
    if (!a)
        a = n.append_attribute("ref");
    // pugixml copies the text on assignment, so the temporary string may go at the end of the
    // line.
    a = u8(range->a1()).c_str();
}

std::optional<XlsxRange> XlsxSheet::auto_filter() const
{
    pugi::xml_node n = child(d->dom.document_element(), "autoFilter");
    if (!n)
        return std::nullopt;
    return parse_range(QString::fromUtf8(attr(n, "ref").value()));
}

XlsxPageSetup XlsxSheet::page_setup() const
{
    XlsxPageSetup s;
    pugi::xml_node root = d->dom.document_element();
    pugi::xml_node ps = child(root, "pageSetup");
    s.paper_size = attr(ps, "paperSize").as_int(0);
    s.orientation = QString::fromUtf8(attr(ps, "orientation").value());
    // An explicit "default" and a missing attribute are reported alike, as an empty orientation.
    if (s.orientation == u"default")
        s.orientation.clear();
    if (pugi::xml_attribute a = attr(ps, "fitToWidth"))
        s.fit_width = a.as_int(1);
    if (pugi::xml_attribute a = attr(ps, "fitToHeight"))
        s.fit_height = a.as_int(1);
    s.fit_to_page = attr(child(child(root, "sheetPr"), "pageSetUpPr"), "fitToPage").as_bool(false);
    // Without the element, margins stays unset. With it, each missing number takes the default
    // from XlsxMargins.
    if (pugi::xml_node m = child(root, "pageMargins")) {
        XlsxMargins mg;
        mg.left = xlsx_xml::number_value(attr(m, "left"), mg.left);
        mg.right = xlsx_xml::number_value(attr(m, "right"), mg.right);
        mg.top = xlsx_xml::number_value(attr(m, "top"), mg.top);
        mg.bottom = xlsx_xml::number_value(attr(m, "bottom"), mg.bottom);
        mg.header = xlsx_xml::number_value(attr(m, "header"), mg.header);
        mg.footer = xlsx_xml::number_value(attr(m, "footer"), mg.footer);
        s.margins = mg;
    }
    return s;
}

namespace {
// Overwrites the attribute when it exists, so a repeated call does not leave two of the same name.
void set_attr(pugi::xml_node n, const char* name, const std::string& v)
{
    pugi::xml_attribute a = n.attribute(name);
    if (!a)
        a = n.append_attribute(name);
    a = v.c_str();
}
void drop_attr(pugi::xml_node n, const char* name) { n.remove_attribute(name); }
std::string num_text(double v) { return xlsx_xml::number_text(v); }
}  // namespace

void XlsxSheet::set_page_setup(const XlsxPageSetup& s)
{
    pugi::xml_node root = d->dom.document_element();
    const std::string& px = d->prefix;
    // Unset margins leave those already in the sheet as they are.
    if (s.margins) {
        pugi::xml_node m = xlsx_io::ensure_child(root, px, "pageMargins");
        set_attr(m, "left", num_text(s.margins->left));
        set_attr(m, "right", num_text(s.margins->right));
        set_attr(m, "top", num_text(s.margins->top));
        set_attr(m, "bottom", num_text(s.margins->bottom));
        set_attr(m, "header", num_text(s.margins->header));
        set_attr(m, "footer", num_text(s.margins->footer));
    }
    pugi::xml_node ps = xlsx_io::ensure_child(root, px, "pageSetup");
    if (!child(root, "pageMargins")) {
        // pageMargins is required before pageSetup by readers that validate order.
        pugi::xml_node m = xlsx_io::ensure_child(root, px, "pageMargins");
        const XlsxMargins def;
        set_attr(m, "left", num_text(def.left));
        set_attr(m, "right", num_text(def.right));
        set_attr(m, "top", num_text(def.top));
        set_attr(m, "bottom", num_text(def.bottom));
        set_attr(m, "header", num_text(def.header));
        set_attr(m, "footer", num_text(def.footer));
    }
    if (s.paper_size > 0)
        set_attr(ps, "paperSize", std::to_string(s.paper_size));
    else
        drop_attr(ps, "paperSize");
    if (!s.orientation.isEmpty())
        set_attr(ps, "orientation", u8(s.orientation));
    else
        drop_attr(ps, "orientation");
    // Zero is written as a value of its own; a negative count stands for "not given" and removes
    // the attribute. Paper size differs, as there 0 already means not given.
    if (s.fit_width >= 0)
        set_attr(ps, "fitToWidth", std::to_string(s.fit_width));
    else
        drop_attr(ps, "fitToWidth");
    if (s.fit_height >= 0)
        set_attr(ps, "fitToHeight", std::to_string(s.fit_height));
    else
        drop_attr(ps, "fitToHeight");
    pugi::xml_node pr = xlsx_io::ensure_child(root, px, "sheetPr");
    pugi::xml_node psp = child(pr, "pageSetUpPr");
    if (s.fit_to_page) {
        if (!psp) {
            // pageSetUpPr follows tabColor and outlinePr.
            pugi::xml_node after;
            // Ends with the last of the two elements found; with neither present, the new one is
            // appended.
            for (pugi::xml_node c : pr.children())
                if (is(c, "tabColor") || is(c, "outlinePr"))
                    after = c;
            psp = after ? pr.insert_child_after((px + "pageSetUpPr").c_str(), after)
                        : pr.append_child((px + "pageSetUpPr").c_str());
        }
        set_attr(psp, "fitToPage", "1");
    } else if (psp) {
        // Just the attribute goes, since the element may carry others.
        drop_attr(psp, "fitToPage");
    }
}

// ---------------------------------------------------------------- pictures

void XlsxSheet::add_picture(int row, int col, const QByteArray& image, int width_px, int height_px)
{
    check_cell(row, col);
    QString format;
    // The format is told from the first bytes of the data, so a wrong file name cannot mislead it.
    if (image.startsWith("\x89PNG\r\n\x1a\n"))
        format = QStringLiteral("png");
    else if (image.startsWith("\xFF\xD8\xFF"))
        format = QStringLiteral("jpeg");
    else
        throw UserError(QStringLiteral("图片格式不受支持，只能插入 PNG 或 JPEG 图片"));
    if (width_px <= 0 || height_px <= 0 || width_px > 20000 || height_px > 20000)
        throw std::out_of_range("picture size");
    // Nothing is written to the drawing XML here; the picture waits in this list, and
    // for_each_picture reports it after the stored ones.
    d->new_pictures.push_back({row, col, width_px, height_px, format, image});
}

// Reports the pictures of the sheet's drawing parts, then those added since. False means that at
// least one drawing could not be parsed; pictures from the others are still reported.
bool XlsxSheet::for_each_picture(const std::function<void(const XlsxPicture&)>& fn, bool with_data) const
{
    XlsxWorkbook::Impl& wb = *d->wb;
    bool whole = true;
    // A drawing part may hold at most what the pictures a workbook may carry need (some twenty
    // elements each), so that a part built to exhaust the parser is refused before it is parsed.
    const size_t max_elements = std::max<size_t>(MAX_ELEMENTS, static_cast<size_t>(std::max(wb.limits.max_pictures, 0)) * 32);
    for (pugi::xml_node rel : d->rels.document_element().children()) {
        if (std::string_view(attr(rel, "Type").value()) != xlsx_ns::RT_DRAWING)
            continue;
        const std::string part = xlsx_pkg::resolve_target(d->part, attr(rel, "Target").value());
        // A relationship that leads to no part is passed over and does not make the result false.
        if (part.empty() || !wb.parts.has(part))
            continue;
        pugi::xml_document drawing, drels;
        const QByteArray xml = wb.parts.read(part);
        if (!parse(drawing, xml.constData(), static_cast<size_t>(xml.size()), max_elements)) {
            whole = false;
            continue;
        }
        parse(drels, wb.parts.read(xlsx_pkg::rels_name(part)).toStdString());
        // The media part of each relationship, looked up once (a drawing may hold thousands).
        std::unordered_map<std::string, std::string> media_of;
        // emplace keeps the first entry when an Id occurs twice. Targets are resolved against the
        // drawing part, not against the sheet.
        for (pugi::xml_node ir : drels.document_element().children())
            media_of.emplace(attr(ir, "Id").value(), xlsx_pkg::resolve_target(part, attr(ir, "Target").value()));
        for (pugi::xml_node anchor : drawing.document_element().children()) {
            if (!is(anchor, "oneCellAnchor") && !is(anchor, "twoCellAnchor"))
                continue;
            pugi::xml_node pic = child(anchor, "pic");
            if (!pic)
                continue;
            XlsxPicture p;
            pugi::xml_node from = child(anchor, "from");
            // The drawing counts from 0 and the sheet from 1, so a stored row 4 is reported as 5.
            // Clamping before the addition keeps odd numbers within the sheet.
            p.row = std::clamp(child(from, "row").text().as_int(0), 0, XLSX_MAX_ROWS - 1) + 1;
            p.col = std::clamp(child(from, "col").text().as_int(0), 0, XLSX_MAX_COLS - 1) + 1;
            // A oneCellAnchor carries its size itself. A twoCellAnchor has no such element, so the
            // size comes from the picture's own shape properties.
            pugi::xml_node ext = child(anchor, "ext");
            if (!ext)
                ext = child(child(child(pic, "spPr"), "xfrm"), "ext");
            // Divides down to whole pixels: 952500 gives 100. Read as a 64-bit number and narrowed
            // after the division.
            p.width_px = static_cast<int>(attr(ext, "cx").as_llong(0) / 9525);
            p.height_px = static_cast<int>(attr(ext, "cy").as_llong(0) / 9525);
            const auto media = media_of.find(attr(child(child(pic, "blipFill"), "blip"), "embed").value());
            // Image bytes are read only on request, so listing positions and sizes stays cheap. A
            // picture whose media part is missing is still reported, without data or format.
            if (with_data && media != media_of.end() && !media->second.empty() && wb.parts.has(media->second)) {
                p.data = wb.parts.read(media->second);
                p.format = p.data.startsWith("\x89PNG") ? QStringLiteral("png") : QStringLiteral("jpeg");
            }
            fn(p);
        }
    }
    for (const auto& n : d->new_pictures)
        fn({n.row, n.col, n.width_px, n.height_px, n.format, with_data ? n.data : QByteArray()});
    return whole;
}

// Copies every picture into one list and passes over the result of for_each_picture, so a caller
// who must know about unreadable drawings should call that one directly.
std::vector<XlsxPicture> XlsxSheet::pictures() const
{
    std::vector<XlsxPicture> out;
    for_each_picture([&](const XlsxPicture& p) { out.push_back(p); });
    return out;
}
