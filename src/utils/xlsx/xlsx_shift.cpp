// Row and column insertion/deletion, and everything in the package that must follow them.
#include "utils/errors.h"
#include "utils/xlsx/xlsx_internal.h"

#include <QRegularExpression>
#include <stdexcept>

using namespace xlsx_xml;

namespace {

const char* RT_TABLE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";
const char* RT_COMMENTS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
const char* RT_VML = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";

std::string u8(const QString& s) { return s.toStdString(); }

// Parts related to the sheet by relationship type.
std::vector<std::string> related_parts(const XlsxSheet::Data& d, const char* type)
{
    std::vector<std::string> out;
    for (pugi::xml_node rel : d.rels.document_element().children()) {
        if (std::string_view(attr(rel, "Type").value()) != type)
            continue;
        // External targets lie outside the package and have no part to edit.
        if (std::string_view(attr(rel, "TargetMode").value()) == "External")
            continue;
        const std::string p = xlsx_pkg::resolve_target(d.part, attr(rel, "Target").value());
        // Only names already in the parts map are returned, so callers can index wb.parts with
        // them without creating an empty entry.
        if (!p.empty() && d.wb->parts.count(p))
            out.push_back(p);
    }
    return out;
}

// Rewrites a space-separated range list; removes the attribute owner when nothing is left.
bool shift_sqref_attr(pugi::xml_attribute a, int at, int delta, bool rows)
{
    std::vector<XlsxRange> out;
    for (const auto& r : parse_sqref(QString::fromUtf8(a.value()))) {
        auto s = rows ? shift_range_rows(r, at, delta) : shift_range_cols(r, at, delta);
        if (s)
            out.push_back(*s);
    }
    // Nothing survived the deletion: the attribute keeps its old text and the caller decides what
    // to remove.
    if (out.empty())
        return false;
    a = u8(sqref_text(out)).c_str();
    return true;
}

void shift_formula_text(pugi::xml_node n, const QString& sheet, int at, int delta)
{
    const QString f = QString::fromUtf8(n.text().get());
    const QString g = shift_formula_rows(f, sheet, true, at, delta);
    if (g != f)
        n.text().set(u8(g).c_str());
}

// Moves a zero-based drawing index for an insertion or deletion at the one-based line "at". With
// at = 5 and delta = 2, index 4 becomes 6 and index 3 stays. With delta = -2, indexes 4 and 5 both
// land on 4, and 6 becomes 4 too, since that line closes the gap. Unlike a cell range, an anchor
// is never dropped.
int anchor_shift(int zero_based, int at, int delta)
{
    // Bounds a value read from a file, which also keeps the additions below from overflowing.
    zero_based = std::clamp(zero_based, 0, XLSX_MAX_ROWS);
    const int a0 = at - 1;
    if (delta > 0)
        return zero_based >= a0 ? zero_based + delta : zero_based;
    const int gone = -delta;
    if (zero_based < a0)
        return zero_based;
    if (zero_based < a0 + gone)
        return a0;
    return zero_based - gone;
}

}  // namespace

namespace {

// Applies a row shift to what lives outside the cell records: sheet-level XML in d.dom, then the
// related table, drawing, comment and legacy drawing parts, then built-in names in the workbook. A
// positive delta inserts that many rows before row "at"; a negative one deletes that many starting
// there. Callers have already moved the cells.
void shift_package_rows(XlsxSheet::Data& d, int at, int delta)
{
    XlsxWorkbook::Impl& wb = *d.wb;
    pugi::xml_node root = d.dom.document_element();
    // Conditional formats and data validations: their ranges and the references in their
    // formulas follow the rows.
    std::vector<pugi::xml_node> drop;
    for (pugi::xml_node cf : root.children()) {
        if (!is(cf, "conditionalFormatting"))
            continue;
        if (!shift_sqref_attr(attr(cf, "sqref"), at, delta, true)) {
            // Removal waits until after the loop, because taking out the node being visited would
            // break the walk over its siblings.
            drop.push_back(cf);
            continue;
        }
        for (pugi::xml_node rule : cf.children())
            for (pugi::xml_node f : rule.children())
                if (is(f, "formula"))
                    shift_formula_text(f, d.name, at, delta);
    }
    if (pugi::xml_node dvs = child(root, "dataValidations")) {
        std::vector<pugi::xml_node> gone;
        for (pugi::xml_node dv : dvs.children()) {
            if (!is(dv, "dataValidation"))
                continue;
            if (!shift_sqref_attr(attr(dv, "sqref"), at, delta, true)) {
                gone.push_back(dv);
                continue;
            }
            for (pugi::xml_node f : dv.children())
                if (is(f, "formula1") || is(f, "formula2"))
                    shift_formula_text(f, d.name, at, delta);
        }
        for (auto& g : gone)
            dvs.remove_child(g);
        int count = 0;
        for (pugi::xml_node dv : dvs.children())
            count += is(dv, "dataValidation");
        if (!count)
            drop.push_back(dvs);
        else if (pugi::xml_attribute c = attr(dvs, "count"))
            c = count;
    }
    if (pugi::xml_node af = child(root, "autoFilter")) {
        if (!shift_sqref_attr(attr(af, "ref"), at, delta, true))
            drop.push_back(af);
    }
    if (pugi::xml_node breaks = child(root, "rowBreaks")) {
        std::vector<pugi::xml_node> gone;
        for (pugi::xml_node b : breaks.children()) {
            pugi::xml_attribute id = attr(b, "id");
            const int row = id.as_int(0);  // break below this row
            if (row < 0 || row > XLSX_MAX_ROWS)
                continue;
            // A break belongs to the row above it. Inserting at row 5 moves a break with id 5 down
            // and leaves one with id 4, so the new rows come after that break.
            if (delta > 0 && row >= at)
                id = row + delta;
            else if (delta < 0 && row >= at) {
                // With at = 5 and delta = -2, breaks 5 and 6 vanish with their rows and break 7
                // becomes 5.
                if (row < at - delta)
                    gone.push_back(b);
                else
                    id = row + delta;
            }
        }
        for (auto& g : gone)
            breaks.remove_child(g);
    }
    for (auto& n : drop)
        root.remove_child(n);
    // Tables.
    for (const std::string& part : related_parts(d, RT_TABLE)) {
        wb.edit_part(part, [&](pugi::xml_document& doc) {
            pugi::xml_node t = doc.document_element();
            // The table's own range, its filter and its sort state each carry a separate ref and
            // have to move in step.
            for (pugi::xml_node n : {t, child(t, "autoFilter"), child(t, "sortState")}) {
                if (!n)
                    continue;
                pugi::xml_attribute a = attr(n, "ref");
                if (a)
                    shift_sqref_attr(a, at, delta, true);
            }
        });
    }
    // Picture and shape anchors.
    for (const std::string& part : related_parts(d, xlsx_ns::RT_DRAWING)) {
        wb.edit_part(part, [&](pugi::xml_document& doc) {
            for (pugi::xml_node anchor : doc.document_element().children())
                for (const char* corner : {"from", "to"})
                    if (pugi::xml_node row = child(child(anchor, corner), "row"))
                        row.text().set(anchor_shift(row.text().as_int(0), at, delta));
        });
    }
    // Comments stay with their cells.
    for (const std::string& part : related_parts(d, RT_COMMENTS)) {
        wb.edit_part(part, [&](pugi::xml_document& doc) {
            pugi::xml_node list = child(doc.document_element(), "commentList");
            std::vector<pugi::xml_node> gone;
            for (pugi::xml_node c : list.children()) {
                pugi::xml_attribute ref = attr(c, "ref");
                auto r = parse_range(QString::fromUtf8(ref.value()));
                if (!r)
                    continue;
                // A comment whose cell is deleted has no range left and goes with it.
                auto s = shift_range_rows(*r, at, delta);
                if (!s)
                    gone.push_back(c);
                else
                    ref = u8(s->a1()).c_str();
            }
            for (auto& g : gone)
                list.remove_child(g);
        });
    }
    for (const std::string& part : related_parts(d, RT_VML)) {
        // Legacy drawings are often not well-formed XML: only the row numbers are touched.
        QString vml = QString::fromUtf8(wb.parts[part]);
        const QRegularExpression row_re(QStringLiteral("<x:Row>\\s*(\\d+)\\s*</x:Row>"));
        QString out;
        qsizetype last = 0;
        auto it = row_re.globalMatch(vml);
        while (it.hasNext()) {
            auto m = it.next();
            out += vml.mid(last, m.capturedStart() - last);
            // The row number here is zero-based, hence anchor_shift; the text between matches is
            // copied unchanged.
            out += QStringLiteral("<x:Row>%1</x:Row>").arg(anchor_shift(m.captured(1).toInt(), at, delta));
            last = m.capturedEnd();
        }
        out += vml.mid(last);
        wb.parts[part] = out.toUtf8();
    }
    // Print areas, print titles and filter ranges of this sheet.
    if (pugi::xml_node names = child(wb.workbook.document_element(), "definedNames")) {
        for (pugi::xml_node n : names.children()) {
            // Only built-in names are adjusted here; other names in the workbook are passed over.
            if (!std::string_view(attr(n, "name").value()).starts_with("_xlnm."))
                continue;
            const QString f = QString::fromUtf8(n.text().get());
            const QString g = shift_formula_rows(f, d.name, false, at, delta);
            if (g != f)
                n.text().set(u8(g).c_str());
        }
    }
}

// Refuses a deletion that would take a table's header row. Only the first row of the table's ref
// is tested, so deleting rows 5 to 7 is refused for a table starting at row 6 but allowed for one
// starting at row 4. delete_rows calls it before changing anything, so a refusal leaves the sheet
// as it was.
void check_tables_for_delete(XlsxSheet::Data& d, int at, int count)
{
    for (const std::string& part : related_parts(d, RT_TABLE)) {
        pugi::xml_document doc;
        if (!parse(doc, d.wb->parts[part].toStdString()))
            continue;
        auto r = parse_range(QString::fromUtf8(attr(doc.document_element(), "ref").value()));
        if (r && r->first_row >= at && r->first_row < at + count)
            throw UserError(QStringLiteral("不能删除第 %1 行：它是表格 %2 的标题行")
                                .arg(r->first_row)
                                .arg(QString::fromUtf8(attr(doc.document_element(), "displayName").value())));
    }
}

// Rebuilds the link map under shifted keys, each key being the top left cell of its range. A new
// map is needed because a shifted key may equal one not yet moved. Links whose range is deleted
// drop out; if two end up with the same top left cell, the one visited later stays.
void move_links(XlsxSheet::Data& d, int at, int delta, bool rows)
{
    std::map<std::pair<int, int>, std::pair<XlsxRange, XlsxHyperlink>> moved;
    for (auto& [key, entry] : d.links) {
        auto s = rows ? shift_range_rows(entry.first, at, delta) : shift_range_cols(entry.first, at, delta);
        if (!s)
            continue;
        moved[{s->first_row, s->first_col}] = {*s, entry.second};
    }
    d.links = std::move(moved);
    xlsx_count_range_links(d);
}

}  // namespace

// Moves cells, links and pending pictures down, then hands the rest to shift_package_rows. Row
// attributes and row style stay at their row number; only the cells travel.
void XlsxSheet::insert_rows(int row, int count)
{
    if (row < 1 || row > XLSX_MAX_ROWS || count < 0 || count > XLSX_MAX_ROWS)
        throw std::out_of_range("insert rows");
    if (count == 0)
        return;
    // Checked only when some row would really move, and before any change is made.
    if (max_row() >= row && max_row() + count > XLSX_MAX_ROWS)
        throw UserError(QStringLiteral("插入 %1 行后会超出工作表的最大行数").arg(count));
    d->cache_rec = nullptr;
    // Cells are taken out in full before any are put back: inserting 2 rows at 5 sends row 5 to 7,
    // which would otherwise overwrite the cells of row 7 before they moved.
    std::vector<std::pair<int, std::vector<XlsxCellRec>>> moving;
    for (auto it = d->rows.lower_bound(row); it != d->rows.end(); ++it)
        if (!it->second.cells.empty())
            moving.emplace_back(it->first, std::move(it->second.cells));
    for (auto it = d->rows.lower_bound(row); it != d->rows.end();) {
        // A moved-from vector has no guaranteed content, so it is cleared; the record survives
        // only if it still carries attributes or a style.
        it->second.cells.clear();
        it = it->second.has_attrs() || it->second.style ? std::next(it) : d->rows.erase(it);
    }
    for (auto& [r, cells] : moving)
        d->rows[r + count].cells = std::move(cells);
    move_links(*d, row, count, true);
    for (auto& p : d->new_pictures)
        if (p.row >= row)
            p.row += count;
    shift_package_rows(*d, row, count);
}

void XlsxSheet::delete_rows(int row, int count)
{
    if (row < 1 || row > XLSX_MAX_ROWS || count < 0)
        throw std::out_of_range("delete rows");
    if (count == 0)
        return;
    // Limits the deletion to rows that exist, so row + count cannot overflow; asking for 10 rows
    // at the last row removes 1.
    count = std::min(count, XLSX_MAX_ROWS - row + 1);
    check_tables_for_delete(*d, row, count);
    d->cache_rec = nullptr;
    std::vector<std::pair<int, std::vector<XlsxCellRec>>> moving;
    for (auto it = d->rows.lower_bound(row); it != d->rows.end(); ++it) {
        if (it->first >= row + count && !it->second.cells.empty())
            moving.emplace_back(it->first, std::move(it->second.cells));
        it->second.cells.clear();
    }
    for (auto it = d->rows.lower_bound(row); it != d->rows.end();)
        it = it->second.has_attrs() || it->second.style ? std::next(it) : d->rows.erase(it);
    for (auto& [r, cells] : moving)
        d->rows[r - count].cells = std::move(cells);
    move_links(*d, row, -count, true);
    std::vector<XlsxNewPicture> kept;
    for (auto& p : d->new_pictures) {
        // A picture in a deleted row is kept and placed at the first row after the gap, as
        // anchor_shift does for saved ones.
        if (p.row >= row && p.row < row + count)
            p.row = row;
        else if (p.row >= row + count)
            p.row -= count;
        kept.push_back(p);
    }
    d->new_pictures = std::move(kept);
    shift_package_rows(*d, row, -count);
}

void XlsxSheet::insert_columns(int col, int count)
{
    if (col < 1 || col > XLSX_MAX_COLS || count < 0 || count > XLSX_MAX_COLS)
        throw std::out_of_range("insert columns");
    if (count == 0)
        return;
    if (max_col() >= col && max_col() + count > XLSX_MAX_COLS)
        throw UserError(QStringLiteral("插入 %1 列后会超出工作表的最大列数").arg(count));
    // Columns can be raised in place: all cells from col onwards move by the same amount, so their
    // order and distinctness within a row hold.
    for (auto& [r, row] : d->rows)
        for (auto& c : row.cells)
            if (c.col >= static_cast<uint32_t>(col))
                c.col += static_cast<uint32_t>(count);
    // Column settings are rebuilt in a new map for the same reason as the links; those pushed past
    // the last column are left out.
    std::map<int, XlsxColRec> cols;
    for (auto& [c, rec] : d->cols)
        if (c < col)
            cols[c] = rec;
        else if (c + count <= XLSX_MAX_COLS)
            cols[c + count] = rec;
    d->cols = std::move(cols);
    for (auto& m : d->merges)
        if (auto s = shift_range_cols(m, col, count))
            m = *s;
    move_links(*d, col, count, false);
    for (auto& p : d->new_pictures)
        if (p.col >= col)
            p.col += count;
    XlsxWorkbook::Impl& wb = *d->wb;
    for (const std::string& part : related_parts(*d, xlsx_ns::RT_DRAWING)) {
        // Anchor columns are zero-based like rows: inserting at column 3 moves indexes 2 and up.
        wb.edit_part(part, [&](pugi::xml_document& doc) {
            for (pugi::xml_node anchor : doc.document_element().children())
                for (const char* corner : {"from", "to"})
                    if (pugi::xml_node c = child(child(anchor, corner), "col"))
                        c.text().set(anchor_shift(c.text().as_int(0), col, count));
        });
    }
    if (pugi::xml_node af = child(d->dom.document_element(), "autoFilter"))
        shift_sqref_attr(attr(af, "ref"), col, count, false);
}
