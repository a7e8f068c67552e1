#pragma once
// The workbook engine: one model for new workbooks and for workbooks read from .xlsx files.
//
//   XlsxWorkbook wb;                                // new: one sheet "Sheet1"
//   XlsxWorkbook wb = XlsxWorkbook::load(path);     // user file; UserError with a Chinese message
//   XlsxSheet& ws = wb.sheet(0);
//   ws.set_value(3, 1, XlsxValue::text("购销合同"), wb.add_style(title));
//   ws.set_value(15, 7, XlsxValue::formula("=ROUND(E15*F15, 2)"));  // result computed on save
//   ws.merge({3, 1, 3, 8});
//   ws.insert_rows(12, 3);
//   wb.save(out_path);                              // atomic; never over the file it was read from
//
// Rows and columns count from 1. Cells are stored sparsely: walking a sheet visits stored
// cells only. Parts of a file that the model does not cover (drawings, comments, printer
// settings, theme, custom XML, ...) stay in the file until the workbook is saved and are
// copied from there unchanged; entries under names no relationship can reach ("../x",
// "a\\b") are left out, and absolute or device names ("/x", "con.txt") are kept only when
// a relationship reaches them.
//
// Formula results: a saved formula carries the result readers show without calculating. A
// formula the model wrote, expanded from a shared formula, or whose inputs the model changed
// (cells it reads, directly or through other formulas, or rows and columns moved on its
// sheet) gets the engine's own result when it is arithmetic (+ - * / ^ %, ROUND, ROUNDUP,
// ROUNDDOWN, SUM, MAX, MIN over numbers, SUBTOTAL's sums, SUMPRODUCT over ranges of one shape),
// and no cached result otherwise, so
// that every reader computes it. All other formulas keep the file's results byte for byte.
#include "base/errors.h"
#include "xlsx/xlsx_ref.h"
#include "xlsx/xlsx_style.h"
#include "xlsx/xlsx_value.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct XlsxHyperlink {
    QString target;    // external address (URL, mailto:, file); empty for a place in the book
    QString location;  // place in the workbook ("Sheet2!A1")
    QString display;
    QString tooltip;
    bool operator==(const XlsxHyperlink&) const = default;
};

struct XlsxMargins {
    double left = 0.7, right = 0.7, top = 0.75, bottom = 0.75, header = 0.3, footer = 0.3;  // inches
    bool operator==(const XlsxMargins&) const = default;
};

struct XlsxPageSetup {
    int paper_size = 0;     // 9 = A4, 11 = A5; 0: unset
    QString orientation;    // "portrait", "landscape" or "" (unset)
    bool fit_to_page = false;
    int fit_width = -1;     // pages wide when fitting; -1: unset (the format's default is 1)
    int fit_height = -1;
    std::optional<XlsxMargins> margins;
};

struct XlsxPicture {
    int row = 0;            // anchor cell (top-left corner of the picture)
    int col = 0;
    int width_px = 0;
    int height_px = 0;
    QString format;         // "png" or "jpeg"
    QByteArray data;
};

// Limits applied while reading a workbook that came from outside the program. By default what
// reading may inflate also grows with the file's own size (40 times it, at least 64 MiB) and so
// does the memory the model may take (12 times it, at least 48 MiB): a small file cannot make the
// reader work or allocate like a huge one. Sheets of records (products, customers) are read with
// `scaled_to_file` off: a shop's own well-compressed export of 100,000 rows is a small file that
// needs what a large one does, so there only the caps below, sized to what such sheets need,
// bound the reading.
// Pictures (the parts under xl/media/) count apart: their number is held to max_pictures, not
// to max_entries, and what they take of the file to max_picture_bytes, which is what they take
// of memory (the file is read whole); max_file_bytes bounds the rest of the file.
// A workbook refused for a limit raises XlsxTooLarge, which names the limit.
struct XlsxLimits {
    qint64 max_file_bytes = 256LL << 20;
    int max_entries = 10000;
    int max_pictures = 100000;
    qint64 max_picture_bytes = 1024LL << 20;
    qint64 max_part_bytes = 1024LL << 20;   // one uncompressed part
    qint64 max_total_bytes = 2048LL << 20;  // all parts together, uncompressed
    double max_ratio = 250;                 // uncompressed / compressed, for every part
    qint64 max_cells = 40'000'000;
    qint64 max_model_bytes = 1024LL << 20;  // memory of the model read from the file
    bool scaled_to_file = true;
};

// A workbook refused because reading it would pass one of the limits. `limit` names it in words
// for the user ("单元格超过 12000000 个", "内容过多：读入后要占用的内存超过 48 MB"), so that a caller
// can say what was too much and what to do; the message itself is a complete sentence.
class XlsxTooLarge : public UserError {
public:
    explicit XlsxTooLarge(const QString& limit);
    XlsxTooLarge(const QString& limit, const QString& message) : UserError(message), limit_(limit) {}
    const QString& limit() const noexcept { return limit_; }

private:
    QString limit_;
};

class XlsxWorkbook;

class XlsxSheet {
public:
    ~XlsxSheet();
    XlsxSheet(const XlsxSheet&) = delete;
    XlsxSheet& operator=(const XlsxSheet&) = delete;

    QString name() const;
    // Raises UserError for a name a spreadsheet cannot hold (empty, over 31 characters, one
    // of : \ / ? * [ ], or the name of another sheet).
    void set_name(const QString& name);

    // ---- cells
    XlsxValue value(int row, int col) const;
    // Sets the value and keeps the cell's format. A Date value gets a date number format when
    // the cell's format shows none.
    void set_value(int row, int col, const XlsxValue& value);
    void set_value(int row, int col, const XlsxValue& value, XlsxStyleId style);
    // A text cell from UTF-8, stored as set_value(row, col, XlsxValue::text(QString::fromUtf8(
    // utf8))) stores it (what is not UTF-8 becomes U+FFFD), without the trip through UTF-16: for
    // writers whose texts are UTF-8 already. Keeps the cell's format.
    void set_text(int row, int col, std::string_view utf8);
    // Removes the value and keeps the format.
    void clear_value(int row, int col);
    bool has_cell(int row, int col) const;
    XlsxStyleId style_id(int row, int col) const;
    void set_style_id(int row, int col, XlsxStyleId style);
    XlsxStyle style(int row, int col) const;
    void set_style(int row, int col, const XlsxStyle& style);
    void set_font(int row, int col, const XlsxFont& font);
    void set_fill(int row, int col, const XlsxFill& fill);
    void set_border(int row, int col, const XlsxBorder& border);
    void set_alignment(int row, int col, const XlsxAlignment& alignment);
    void set_number_format(int row, int col, const QString& code);
    void set_protection(int row, int col, const XlsxProtection& protection);

    // Used range: the largest stored row and column (0 for an empty sheet). <dimension> of a
    // file is not trusted.
    int max_row() const;
    int max_col() const;
    // Stored rows (ascending) and the stored columns of one row (ascending).
    std::vector<int> rows() const;
    std::vector<int> columns_in_row(int row) const;
    // Visits stored cells only, row by row, left to right.
    void for_each_cell(const std::function<void(int row, int col, const XlsxValue& value)>& fn) const;

    // ---- links
    std::optional<XlsxHyperlink> hyperlink(int row, int col) const;
    void set_hyperlink(int row, int col, const XlsxHyperlink& link);
    void remove_hyperlink(int row, int col);

    // ---- merged ranges; only the top-left cell of a range holds a value
    const std::vector<XlsxRange>& merged_ranges() const;
    // Clears the values of the covered cells (their formats stay). Raises UserError when the
    // range overlaps another merged range.
    void merge(const XlsxRange& range);
    // False when no merged range has exactly these bounds.
    bool unmerge(const XlsxRange& range);

    // ---- rows and columns
    std::optional<double> row_height(int row) const;         // points; nullopt: default height
    void set_row_height(int row, std::optional<double> points);
    std::optional<double> column_width(int col) const;       // characters; nullopt: default
    void set_column_width(int col, std::optional<double> chars);
    // The width of a column without one of its own: the sheet's default (its "defaultColWidth",
    // else "baseColWidth" with a spreadsheet's cell padding), 8.43 characters without either.
    double default_column_width() const;
    // A hidden row is neither shown nor printed (so is one of height 0).
    bool row_hidden(int row) const;
    void set_row_hidden(int row, bool hidden);
    // A hidden column is neither shown nor printed (so is one of width 0).
    bool column_hidden(int col) const;
    void set_column_hidden(int col, bool hidden);
    // Inserting moves the cells at and below `row` down with their values, formats and links;
    // deleting drops the cells of the rows and moves the cells below up. Merged ranges do not
    // move, and each row number keeps its height and row format; whether a row is hidden (or
    // grouped) moves with its cells, so a hidden row hides the same cells. References follow the rows
    // as a spreadsheet program moves them: in the formulas of every sheet (references from
    // other sheets to this one included), a range grows when rows are inserted inside it and
    // a reference into deleted rows becomes #REF!. Links, tables, conditional formats, data
    // validations, defined names (print areas and titles among them), comments, row breaks,
    // the auto filter and picture anchors follow the rows so that the file stays consistent.
    void insert_rows(int row, int count);
    // Inserts `count` rows below `last_row` as rows added at the end of the block of rows that
    // ends there (as a person adds lines inside a table): every range that ends on `last_row`
    // grows with the block, a one-row range included, in formulas ("SUM(H5:H5)" becomes
    // "SUM(H5:H44)"), defined names and print areas, conditional formats, data validations, the
    // auto filter and tables, on every sheet; a single cell reference ("H5") keeps its cell.
    // Everything else moves as insert_rows(last_row + 1, count) moves it.
    void extend_rows(int last_row, int count);
    void delete_rows(int row, int count = 1);
    // Moves the cells at and right of `col` to the right, with their widths, links, merged
    // ranges and picture anchors; references in formulas, conditional formats, validations
    // and defined names follow the columns as they follow rows.
    void insert_columns(int col, int count);

    // ---- view and printing
    // Freezes the rows above and the columns left of the cell: freeze_panes({2, 1}) keeps row 1
    // in view ("A2"). {1, 1} unfreezes.
    void freeze_panes(const XlsxCellRef& first_scrolling_cell);
    XlsxCellRef frozen_cell() const;  // {1, 1} when nothing is frozen
    void set_auto_filter(const std::optional<XlsxRange>& range);
    std::optional<XlsxRange> auto_filter() const;
    XlsxPageSetup page_setup() const;
    void set_page_setup(const XlsxPageSetup& setup);

    // ---- pictures anchored to a cell (PNG or JPEG; UserError for anything else)
    void add_picture(int row, int col, const QByteArray& image, int width_px, int height_px);
    std::vector<XlsxPicture> pictures() const;
    // Visits the pictures one at a time, each picture's bytes read as it is visited (none when
    // `with_data` is false), so that memory holds one of them. False when a drawing of the sheet
    // could not be read (not XML, or more elements than the pictures a workbook may hold need);
    // its pictures are then not visited.
    bool for_each_picture(const std::function<void(const XlsxPicture&)>& fn, bool with_data = true) const;

    struct Data;

private:
    friend class XlsxWorkbook;
    explicit XlsxSheet(std::unique_ptr<Data> d);
    void insert_rows(int row, int count, bool grow);
    std::unique_ptr<Data> d;
};

class XlsxWorkbook {
public:
    XlsxWorkbook();  // a new workbook with one empty sheet "Sheet1"
    ~XlsxWorkbook();
    XlsxWorkbook(XlsxWorkbook&&) noexcept;
    XlsxWorkbook& operator=(XlsxWorkbook&&) noexcept;

    // Reads a workbook. Raises UserError with a Chinese message for a missing file, an .xls,
    // an encrypted or macro-enabled workbook, a damaged file, or one beyond the limits (the
    // technical detail goes to the log). The file's bytes stay with the workbook: parts the
    // model does not cover are read from them when needed and copied from them on save.
    static XlsxWorkbook load(const QString& path, const XlsxLimits& limits = {});
    static XlsxWorkbook load_bytes(const QByteArray& bytes, const XlsxLimits& limits = {});

    int sheet_count() const;
    XlsxSheet& sheet(int index);
    const XlsxSheet& sheet(int index) const;
    XlsxSheet* sheet_by_name(const QString& name);
    XlsxSheet& add_sheet(const QString& name);
    // The sheet selected when the workbook was saved (index among the worksheets).
    int active_sheet() const;
    void set_active_sheet(int index);
    // Sheets hidden from the user ("hidden" or "veryHidden"); a hidden sheet is not printed.
    bool sheet_hidden(int index) const;
    void set_sheet_hidden(int index, bool hidden);
    // The sheets a spreadsheet program prints by default: the visible sheets selected together
    // when the workbook was saved, else the active sheet (else the first visible one).
    std::vector<int> printed_sheets() const;
    bool date1904() const;

    // Formats: a cell format id for a full style (deduplicated), and named cell styles.
    XlsxStyleId add_style(const XlsxStyle& style);
    XlsxStyle style(XlsxStyleId id) const;
    void add_named_style(const QString& name, const XlsxStyle& style);

    // Custom document properties (what a spreadsheet program shows among the file's properties):
    // `name` gets the text `value` when the workbook is saved, beside the properties the file
    // holds already. The value of `name` in the file at `path`, read without its sheets: "" when
    // the file holds none or cannot be read.
    void set_document_property(const QString& name, const QString& value);
    static QString document_property_of(const QString& path, const QString& name);

    // Writes the workbook atomically (complete old file or complete new file). Formula results
    // are refreshed first (see the top of this file, and value(...).cached() afterwards);
    // spreadsheets are also asked to recalculate on open, and calcChain.xml is dropped. A
    // workbook read with load() is never written over the file it came from. Raises UserError
    // (a failed write carries its FileError nested).
    void save(const QString& path);
    // The bytes of the .xlsx file (for small workbooks and tests).
    QByteArray save_bytes();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
