#pragma once
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

// Cell addresses of the workbook engine. Rows and columns count from 1 (column 1 is "A").

constexpr int XLSX_MAX_ROWS = 1048576;
constexpr int XLSX_MAX_COLS = 16384;

// 1 -> "A", 27 -> "AA", 16384 -> "XFD". Empty text outside 1..XLSX_MAX_COLS.
QString column_letter(int col);
// "A" -> 1, "aa" -> 27; 0 when the text is not a column within the sheet limits.
int column_index(const QString& letters);

struct XlsxCellRef {
    int row = 0;
    int col = 0;
    bool valid() const { return row >= 1 && row <= XLSX_MAX_ROWS && col >= 1 && col <= XLSX_MAX_COLS; }
    QString a1() const;  // "B12"
    bool operator==(const XlsxCellRef&) const = default;
};
// "B12" or "$B$12"; nullopt when malformed or outside the sheet.
std::optional<XlsxCellRef> parse_cell_ref(const QString& text);
// One side of a reference as bytes (UTF-8 file or formula text): "$B$12", "B12", "B" or "12";
// row or column 0 when that part is absent. False when malformed or outside the sheet. Inline:
// the reader calls it for every cell.
inline bool parse_a1_bytes(std::string_view s, int& row, int& col)
{
    size_t i = 0;
    if (i < s.size() && s[i] == '$')
        ++i;
    int c = 0;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) {
        c = c * 26 + ((s[i] | 0x20) - 'a' + 1);
        if (c > XLSX_MAX_COLS)
            return false;
        ++i;
    }
    if (i < s.size() && s[i] == '$')
        ++i;
    int r = 0;
    const size_t ds = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        r = r * 10 + (s[i] - '0');
        if (r > XLSX_MAX_ROWS)
            return false;
        ++i;
    }
    if (i != s.size())
        return false;
    col = c;
    row = i > ds ? r : 0;
    return c > 0 || row > 0;
}

// A rectangle of cells, corners included.
struct XlsxRange {
    int first_row = 0;
    int first_col = 0;
    int last_row = 0;
    int last_col = 0;

    bool valid() const;
    bool contains(int row, int col) const
    {
        return row >= first_row && row <= last_row && col >= first_col && col <= last_col;
    }
    bool intersects(const XlsxRange& o) const
    {
        return first_row <= o.last_row && o.first_row <= last_row && first_col <= o.last_col
               && o.first_col <= last_col;
    }
    bool single_cell() const { return first_row == last_row && first_col == last_col; }
    QString a1() const;  // "A1:H3", or "B2" for one cell
    bool operator==(const XlsxRange&) const = default;
};
// "A1:H3", "B2", "$A$1:$B$2"; whole rows/columns ("A:C", "3:5") span the sheet limits.
std::optional<XlsxRange> parse_range(const QString& text);
// A space-separated list of ranges (sqref); malformed items are skipped.
std::vector<XlsxRange> parse_sqref(const QString& text);
QString sqref_text(const std::vector<XlsxRange>& ranges);

// Row shift applied by inserting (delta > 0) or deleting (delta < 0) rows at `at`.
// Inserting moves rows >= at down; deleting removes rows at .. at-delta-1 and moves the
// rows after them up. Returns nullopt for a range that lies wholly in deleted rows.
// `grow_ending`: the rows inserted are added at the end of the block of rows ending at at - 1,
// so a range that ends on that row grows with them (a one-row range and a single cell too).
std::optional<XlsxRange> shift_range_rows(const XlsxRange& r, int at, int delta, bool grow_ending = false);
std::optional<XlsxRange> shift_range_cols(const XlsxRange& r, int at, int delta);

// Reference rewriting inside formula text (without or with the leading "="). String
// literals, structured references and function names are left alone.
//
// Shared formulas: every relative part of every reference moves by (drow, dcol).
QString translate_formula(const QString& formula, int drow, int dcol);
// Row insertion/deletion: references (absolute or relative) to rows >= at move by delta on
// the given sheet. `sheet` names the sheet whose rows move; unqualified references count as
// that sheet when `unqualified_is_sheet` is true. References into deleted rows become #REF!.
// `grow_ending` as for shift_range_rows, for references written as a range ("H5:H5"); a single
// cell reference ("H5") stays the cell it names.
QString shift_formula_rows(const QString& formula, const QString& sheet, bool unqualified_is_sheet,
                           int at, int delta, bool grow_ending = false);
// The same for columns inserted or deleted at column `at`.
QString shift_formula_cols(const QString& formula, const QString& sheet, bool unqualified_is_sheet,
                           int at, int delta);
// The cell ranges a formula reads on its own sheet (references without a sheet name), in the
// order written; whole rows or columns span the sheet limits. String literals are skipped.
std::vector<XlsxRange> formula_ranges(const QString& formula);
// Every cell range a formula reads, with the sheet it names ("" for its own sheet), in the order
// written. String literals are skipped; names and structured references are not ranges.
struct XlsxFormulaRef {
    QString sheet;
    XlsxRange range;
};
std::vector<XlsxFormulaRef> formula_refs(const QString& formula);
// Sheet name as a formula writes it: quoted ('My Sheet') when it needs quotes.
QString quote_sheet_name(const QString& name);
