/*
 * Converts between A1-style text and row and column numbers counted from 1, and rewrites the
 * references inside formulas when a formula is copied or lines are inserted or deleted. parse_part
 * reads one corner such as $B$12 into a RefPart and part_text writes it back; ranges and formulas
 * build on that pair. Formula work goes through rewrite_refs, one left-to-right scan that copies
 * other text and lets a callback replace each reference. shift_span holds the insertion and
 * deletion arithmetic for both ranges and formulas, so the two move alike. A formula reference
 * that is lost becomes #REF!.
 */
#include "xlsx/xlsx_ref.h"

#include <QStringList>
#include <algorithm>

// Letters are base 26 without a zero digit, hence the col - 1 before both the remainder and the
// division: 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1, "A", so "AB". A number outside the limits
// gives an empty string.
QString column_letter(int col)
{
    if (col < 1 || col > XLSX_MAX_COLS)
        return QString();
    QString out;
    while (col > 0) {
        const int rem = (col - 1) % 26;
        out.prepend(QChar(u'A' + rem));
        col = (col - 1) / 26;
    }
    return out;
}

// Inverse of column_letter, in either case: "AB" is 1 * 26 + 2 = 28. It returns 0, which is no
// column, for anything else.
int column_index(const QString& letters)
{
    // Three letters at most also bound the sum: ZZZ is 18278, so col cannot overflow before the
    // limit is checked at the end.
    if (letters.isEmpty() || letters.size() > 3)
        return 0;
    int col = 0;
    for (QChar ch : letters) {
        const char16_t c = ch.toUpper().unicode();
        if (c < u'A' || c > u'Z')
            return 0;
        col = col * 26 + (c - u'A' + 1);
    }
    return col <= XLSX_MAX_COLS ? col : 0;
}

// With a column outside the limits only the row number is left, since column_letter then gives
// nothing.
QString XlsxCellRef::a1() const { return column_letter(col) + QString::number(row); }

namespace {

// One side of a reference: "$B$12", "B", "12".
struct RefPart {
    // At least one of these is set after a successful parse. A part with only a column or only a
    // row stands for whole columns or rows, and its other number stays 0.
    bool has_col = false, has_row = false;
    bool col_abs = false, row_abs = false;
    int col = 0, row = 0;
};

// Accepts the whole of `s` or fails; blanks are not skipped, so callers trim first. After a
// failure `p` may be half filled and must not be used.
bool parse_part(QStringView s, RefPart& p)
{
    p = RefPart{};
    qsizetype i = 0;
    const qsizetype n = s.size();
    // A "$" read but not yet given to a column or a row. In "$B$12" the first goes to col_abs, is
    // cleared, and the second goes to row_abs; in "$12" the only one goes to the row.
    bool dollar = false;
    if (i < n && s[i] == u'$') {
        dollar = true;
        ++i;
    }
    const qsizetype letters_start = i;
    while (i < n && ((s[i] >= u'A' && s[i] <= u'Z') || (s[i] >= u'a' && s[i] <= u'z')))
        ++i;
    const qsizetype letters = i - letters_start;
    if (letters > 0) {
        if (letters > 3)
            return false;
        p.col = column_index(s.mid(letters_start, letters).toString());
        if (p.col == 0)
            return false;
        p.has_col = true;
        p.col_abs = dollar;
        dollar = false;
        if (i < n && s[i] == u'$') {
            dollar = true;
            ++i;
        }
    } else if (dollar && i < n && !(s[i] >= u'0' && s[i] <= u'9')) {
        return false;
    }
    const qsizetype digits_start = i;
    while (i < n && s[i] >= u'0' && s[i] <= u'9')
        ++i;
    const qsizetype digits = i - digits_start;
    if (i != n)
        return false;
    if (digits > 0) {
        // Seven digits fit an int, so the conversion below cannot overflow. Row 0 and leading
        // zeros, as in "A01", are refused here as well.
        if (digits > 7 || s[digits_start] == u'0')
            return false;
        p.row = s.mid(digits_start, digits).toInt();
        if (p.row < 1 || p.row > XLSX_MAX_ROWS)
            return false;
        p.has_row = true;
        p.row_abs = dollar;
    } else if (dollar) {
        // A "$" with nothing after it, as in "B$" or a lone "$".
        return false;
    }
    return p.has_col || p.has_row;
}

QString part_text(const RefPart& p)
{
    QString out;
    if (p.has_col) {
        if (p.col_abs)
            out += u'$';
        out += column_letter(p.col);
    }
    if (p.has_row) {
        if (p.row_abs)
            out += u'$';
        out += QString::number(p.row);
    }
    return out;
}

}  // namespace

// The "$" signs are accepted but not kept: "$B$12" and "B12" give the same cell.
std::optional<XlsxCellRef> parse_cell_ref(const QString& text)
{
    RefPart p;
    if (!parse_part(QStringView(text).trimmed(), p) || !p.has_col || !p.has_row)
        return std::nullopt;
    return XlsxCellRef{p.row, p.col};
}

bool XlsxRange::valid() const
{
    return first_row >= 1 && first_col >= 1 && last_row <= XLSX_MAX_ROWS && last_col <= XLSX_MAX_COLS
           && first_row <= last_row && first_col <= last_col;
}

QString XlsxRange::a1() const
{
    const QString a = column_letter(first_col) + QString::number(first_row);
    if (single_cell())
        return a;
    return a + u':' + column_letter(last_col) + QString::number(last_row);
}

// Corners may come in any order: "B5:A2" becomes rows 2 to 5, columns 1 to 2. A missing side is
// opened to the sheet limits, so "A:C" covers row 1 to XLSX_MAX_ROWS. Without a colon the text
// must name one full cell; a lone "A" is refused.
std::optional<XlsxRange> parse_range(const QString& text)
{
    const QStringView s = QStringView(text).trimmed();
    const qsizetype colon = s.indexOf(u':');
    RefPart a, b;
    if (colon < 0) {
        if (!parse_part(s, a) || !a.has_col || !a.has_row)
            return std::nullopt;
        return XlsxRange{a.row, a.col, a.row, a.col};
    }
    if (!parse_part(s.left(colon), a) || !parse_part(s.mid(colon + 1), b))
        return std::nullopt;
    // Both sides need the same shape: "A1:C" and "A:5" are refused.
    if (a.has_col != b.has_col || a.has_row != b.has_row)
        return std::nullopt;
    XlsxRange r;
    r.first_col = a.has_col ? std::min(a.col, b.col) : 1;
    r.last_col = a.has_col ? std::max(a.col, b.col) : XLSX_MAX_COLS;
    r.first_row = a.has_row ? std::min(a.row, b.row) : 1;
    r.last_row = a.has_row ? std::max(a.row, b.row) : XLSX_MAX_ROWS;
    return r;
}

// Items that do not parse are left out without notice, so the result can be shorter than the list
// in the text, or empty.
std::vector<XlsxRange> parse_sqref(const QString& text)
{
    std::vector<XlsxRange> out;
    for (const QString& item : text.split(u' ', Qt::SkipEmptyParts))
        if (auto r = parse_range(item))
            out.push_back(*r);
    return out;
}

QString sqref_text(const std::vector<XlsxRange>& ranges)
{
    QStringList parts;
    for (const auto& r : ranges)
        parts << r.a1();
    return parts.join(u' ');
}

namespace {

// Moves the line segment [first, last] for an insertion/deletion at `at`. nullopt: deleted.
// `grow_ending`: an insertion extends a segment that ends just above it.
std::optional<std::pair<int, int>> shift_span(int first, int last, int at, int delta, int limit,
                                              bool grow_ending = false)
{
    // Insertion: with at = 5 and delta = 2, [3, 7] becomes [3, 9] and [5, 7] becomes [7, 9]. With
    // `grow_ending`, [2, 4] becomes [2, 6]. What is pushed past `limit` is cut off, and a segment
    // that starts past it is gone.
    if (delta > 0) {
        if (first >= at)
            first += delta;
        if (last >= at || (grow_ending && last == at - 1))
            last += delta;
        if (first > limit)
            return std::nullopt;
        return std::make_pair(first, std::min(last, limit));
    }
    const int gone_first = at, gone_last = at - delta - 1;
    auto map = [&](int v, bool is_first) -> int {
        if (v < gone_first)
            return v;
        if (v > gone_last)
            return v + delta;
        // An end that was itself deleted moves to the nearest line that remains: a first end to
        // the line that takes the place of the gap, a last end to the line before it. With 5 to 7
        // removed, [6, 10] becomes [5, 7] and [3, 6] becomes [3, 4].
        return is_first ? gone_first : gone_first - 1;
    };
    if (first >= gone_first && last <= gone_last)
        return std::nullopt;
    const int f = map(first, true), l = map(last, false);
    if (f > l)
        return std::nullopt;
    return std::make_pair(f, l);
}

}  // namespace

namespace {

std::optional<XlsxRange> shift_range(const XlsxRange& r, int at, int delta, bool rows, bool grow_ending = false)
{
    const int lo = rows ? r.first_row : r.first_col, hi = rows ? r.last_row : r.last_col;
    // A range that ends before `at` is normally untouched and returned early; one that ends right
    // before it must still go on to shift_span when it is to grow.
    const bool grows = grow_ending && delta > 0 && hi == at - 1;
    if (delta == 0 || (hi < at && !grows))
        return r;
    auto s = shift_span(lo, hi, at, delta, rows ? XLSX_MAX_ROWS : XLSX_MAX_COLS, grow_ending);
    if (!s)
        return std::nullopt;
    XlsxRange out = r;
    (rows ? out.first_row : out.first_col) = s->first;
    (rows ? out.last_row : out.last_col) = s->second;
    return out;
}

}  // namespace

std::optional<XlsxRange> shift_range_rows(const XlsxRange& r, int at, int delta, bool grow_ending)
{
    return shift_range(r, at, delta, true, grow_ending);
}
std::optional<XlsxRange> shift_range_cols(const XlsxRange& r, int at, int delta) { return shift_range(r, at, delta, false); }

QString quote_sheet_name(const QString& name)
{
    // An empty name, or one that starts with a digit such as "2024", is quoted whatever else it
    // holds.
    bool plain = !name.isEmpty() && !(name[0] >= u'0' && name[0] <= u'9');
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'.'))
            plain = false;
    // A name that reads as a cell reference ("A1") or R1C1 needs quotes too.
    RefPart p;
    if (plain && parse_part(name, p))
        plain = false;
    if (plain)
        return name;
    QString q = name;
    // An apostrophe inside the quotes is doubled, "Bob's" giving 'Bob''s'; rewrite_refs undoes
    // this when it reads a qualifier.
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

namespace {

// "$" belongs to a token so that "$B$12" arrives at parse_part in one piece. ":" and "!" do not,
// since rewrite_refs looks for them after a token to find ranges and sheet names.
bool is_ident_char(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'$' || c == u'\\' || c == u'?';
}

// Walks a formula and hands every reference unit (qualifier, first part, optional second
// part) to `fn`, which returns its replacement text (or the unit's own text).
template <typename Fn>
QString rewrite_refs(const QString& f, Fn&& fn)
{
    QString out;
    out.reserve(f.size() + 8);
    const qsizetype n = f.size();
    qsizetype i = 0;
    // Holds from the "!" up to the next reference. The scan must clear the flag once that is used,
    // or in Sheet1!A1+B2 the B2 would count as Sheet1's too.
    QString qualifier;       // sheet name (unquoted) of the next reference
    bool have_qualifier = false;
    while (i < n) {
        const QChar c = f[i];
        if (c == u'"') {  // string literal
            qsizetype j = i + 1;
            while (j < n) {
                if (f[j] == u'"') {
                    if (j + 1 < n && f[j + 1] == u'"') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // A string with no closing quote ends at j = n: mid() clips the length and i = n + 1
            // stops the loop.
            out += f.mid(i, j + 1 - i);
            i = j + 1;
            have_qualifier = false;
            continue;
        }
        if (c == u'\'') {  // quoted sheet name
            qsizetype j = i + 1;
            QString name;
            while (j < n) {
                if (f[j] == u'\'') {
                    if (j + 1 < n && f[j + 1] == u'\'') {
                        // The name is collected with doubled apostrophes made single, so that
                        // callbacks can compare it with the plain sheet name.
                        name += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                name += f[j];
                ++j;
            }
            if (j + 1 < n && f[j + 1] == u'!') {
                // The qualifier is written out here, ahead of the reference, so a callback returns
                // only the cell part. A lost reference therefore reads Sheet1!#REF!.
                out += f.mid(i, j + 2 - i);
                qualifier = name;
                have_qualifier = true;
                i = j + 2;
                continue;
            }
            out += f.mid(i, j + 1 - i);
            i = j + 1;
            continue;
        }
        if (c == u'[') {  // structured reference or external book: copied whole
            // Brackets nest, as in Table1[[#All],[A1]]; counting the depth keeps a column title
            // that looks like a cell from being rewritten.
            int depth = 0;
            qsizetype j = i;
            for (; j < n; ++j) {
                if (f[j] == u'[')
                    ++depth;
                else if (f[j] == u']' && --depth == 0)
                    break;
            }
            out += f.mid(i, j + 1 - i);
            i = j + 1;
            continue;
        }
        if (c == u'#') {  // error literal
            // Taken whole because in "#REF!" the letters before the "!" would otherwise be read as
            // a sheet name.
            qsizetype j = i + 1;
            while (j < n && (f[j].isLetterOrNumber() || f[j] == u'/' || f[j] == u'!' || f[j] == u'?'))
                ++j;
            out += f.mid(i, j - i);
            i = j;
            have_qualifier = false;
            continue;
        }
        if (is_ident_char(c)) {
            qsizetype j = i;
            while (j < n && is_ident_char(f[j]))
                ++j;
            const QString tok = f.mid(i, j - i);
            if (j < n && f[j] == u'!') {
                qualifier = tok;
                have_qualifier = true;
                out += tok + u'!';
                i = j + 1;
                continue;
            }
            // Tested before parse_part, since a function name such as LOG10 has the shape of a
            // cell.
            if (j < n && f[j] == u'(') {
                out += tok;
                i = j;
                have_qualifier = false;
                continue;
            }
            // A number such as 1.5E+10 is not a reference.
            const bool numeric_start = tok[0].isDigit();
            RefPart a;
            bool is_ref = parse_part(tok, a);
            if (is_ref && numeric_start && !(j < n && f[j] == u':'))
                is_ref = false;  // bare row numbers only count in "3:5"
            if (is_ref && !a.has_row && !(j < n && f[j] == u':'))
                is_ref = false;  // bare column letters only count in "A:C"
            if (!is_ref) {
                out += tok;
                i = j;
                have_qualifier = false;
                continue;
            }
            // Second part of a range.
            RefPart b;
            bool has_b = false;
            qsizetype end = j;
            if (j < n && f[j] == u':') {
                qsizetype k = j + 1;
                while (k < n && is_ident_char(f[k]))
                    ++k;
                // The second part must have the shape of the first and must not be a function name
                // or a sheet name. If it fails, as in A1:INDEX(B1:B9,2), A1 is handled as a single
                // cell and the scan goes on at the colon.
                if (k > j + 1 && parse_part(f.mid(j + 1, k - j - 1), b) && b.has_col == a.has_col
                    && b.has_row == a.has_row && !(k < n && (f[k] == u'(' || f[k] == u'!'))) {
                    has_b = true;
                    end = k;
                }
            }
            // A lone column or row such as "$3", or one whose second part was refused, is no
            // reference and is copied as it stands.
            if (!has_b && (!a.has_col || !a.has_row)) {
                out += tok;
                i = j;
                have_qualifier = false;
                continue;
            }
            // The callback gets its own copy of `a` and a pointer to the local `b`, so it may
            // change both freely. The pointers are null when there is no sheet name or no second
            // part.
            out += fn(have_qualifier ? &qualifier : nullptr, a, has_b ? &b : nullptr,
                      f.mid(i, end - i));
            i = end;
            have_qualifier = false;
            continue;
        }
        out += c;
        if (!c.isSpace())
            have_qualifier = false;
        ++i;
    }
    return out;
}

}  // namespace

// Moves references as copying a formula does: parts with "$" stay, the others move, on whatever
// sheet they point to. One row down and one column right, "A1+$B$2" becomes "B2+$B$2".
QString translate_formula(const QString& formula, int drow, int dcol)
{
    if (drow == 0 && dcol == 0)
        return formula;
    return rewrite_refs(formula, [&](const QString*, RefPart a, RefPart* b, const QString& orig) {
        auto move = [&](RefPart& p) {
            if (p.has_row && !p.row_abs)
                p.row += drow;
            if (p.has_col && !p.col_abs)
                p.col += dcol;
            return (!p.has_row || (p.row >= 1 && p.row <= XLSX_MAX_ROWS))
                   && (!p.has_col || (p.col >= 1 && p.col <= XLSX_MAX_COLS));
        };
        (void)orig;
        bool ok = move(a);
        if (b)
            ok = move(*b) && ok;
        // One corner off the sheet loses the whole reference: "A1:B2" moved up a row would start
        // in row 0.
        if (!ok)
            return QStringLiteral("#REF!");
        return b ? part_text(a) + u':' + part_text(*b) : part_text(a);
    });
}

namespace {

// References to `sheet` (qualified by name, or unqualified when they count as that sheet) move
// along the rows or the columns as a spreadsheet moves them for an insertion or deletion.
QString shift_formula(const QString& formula, const QString& sheet, bool unqualified_is_sheet, int at,
                      int delta, bool rows, bool grow_ending = false)
{
    if (delta == 0)
        return formula;
    return rewrite_refs(formula, [&](const QString* q, RefPart a, RefPart* b, const QString& orig) {
        // Sheet names are compared without regard to case. Unlike in translate_formula, "$" does
        // not hold a reference in place here: two rows inserted at 3 turn $A$5 into $A$7.
        const bool same = q ? q->compare(sheet, Qt::CaseInsensitive) == 0 : unqualified_is_sheet;
        // Whole columns such as "A:C" have no row to move, so a change of rows leaves them alone,
        // and likewise rows for columns.
        if (!same || !(rows ? a.has_row : a.has_col))
            return orig;
        int& a_pos = rows ? a.row : a.col;
        const int r1 = a_pos, r2 = b ? (rows ? b->row : b->col) : a_pos;
        auto s = shift_span(std::min(r1, r2), std::max(r1, r2), at, delta, rows ? XLSX_MAX_ROWS : XLSX_MAX_COLS,
                            grow_ending && b != nullptr);
        if (!s)
            return QStringLiteral("#REF!");
        if (b) {
            // shift_span needs its ends in order, but the formula keeps the order it was written
            // in, each corner with its own "$" signs: one row inserted at 5 turns "A7:A3" into
            // "A8:A3".
            const bool swapped = r1 > r2;
            a_pos = swapped ? s->second : s->first;
            (rows ? b->row : b->col) = swapped ? s->first : s->second;
            return part_text(a) + u':' + part_text(*b);
        }
        a_pos = s->first;
        return part_text(a);
    });
}

}  // namespace

std::vector<XlsxFormulaRef> formula_refs(const QString& formula)
{
    std::vector<XlsxFormulaRef> out;
    // rewrite_refs serves only as a scanner here: the callback returns each reference unchanged
    // and the rebuilt text is dropped. Duplicates are kept, in formula order.
    rewrite_refs(formula, [&](const QString* q, RefPart a, RefPart* b, const QString& orig) {
        const RefPart& z = b ? *b : a;
        // For a single cell `z` is `a` itself, so both corners agree. A missing side is opened to
        // the limits: "A:C" gives rows 1 to XLSX_MAX_ROWS, columns 1 to 3.
        XlsxRange r{a.has_row ? a.row : 1, a.has_col ? a.col : 1, z.has_row ? z.row : XLSX_MAX_ROWS,
                    z.has_col ? z.col : XLSX_MAX_COLS};
        if (r.first_row > r.last_row)
            std::swap(r.first_row, r.last_row);
        if (r.first_col > r.last_col)
            std::swap(r.first_col, r.last_col);
        out.push_back({q ? *q : QString(), r});
        return orig;
    });
    return out;
}

// References with a sheet name are left out, even when the name is that of the formula's own
// sheet.
std::vector<XlsxRange> formula_ranges(const QString& formula)
{
    std::vector<XlsxRange> out;
    for (const XlsxFormulaRef& r : formula_refs(formula))
        if (r.sheet.isEmpty())
            out.push_back(r.range);
    return out;
}

QString shift_formula_rows(const QString& formula, const QString& sheet, bool unqualified_is_sheet,
                           int at, int delta, bool grow_ending)
{
    return shift_formula(formula, sheet, unqualified_is_sheet, at, delta, true, grow_ending);
}

QString shift_formula_cols(const QString& formula, const QString& sheet, bool unqualified_is_sheet,
                           int at, int delta)
{
    return shift_formula(formula, sheet, unqualified_is_sheet, at, delta, false);
}
