// Row and column insertion/deletion, and everything in the package that must follow them.
#include "base/errors.h"
#include "xlsx/xlsx_internal.h"

#include <algorithm>
#include <cctype>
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
    // The result keeps the order of the relationships part, and a part linked twice is returned
    // twice.
    for (pugi::xml_node rel : d.rels.document_element().children()) {
        if (std::string_view(attr(rel, "Type").value()) != type)
            continue;
        // An external target lies outside the package, so there is no part to rewrite.
        if (std::string_view(attr(rel, "TargetMode").value()) == "External")
            continue;
        const std::string p = xlsx_pkg::resolve_target(d.part, attr(rel, "Target").value());
        // A relationship may point at a part the package does not hold; leaving it out lets
        // callers read or edit each returned name directly.
        if (!p.empty() && d.wb->parts.has(p))
            out.push_back(p);
    }
    return out;
}

// Rewrites a space-separated range list; removes the attribute owner when nothing is left.
bool shift_sqref_attr(pugi::xml_attribute a, int at, int delta, bool rows, bool grow = false)
{
    std::vector<XlsxRange> out;
    for (const auto& r : parse_sqref(QString::fromUtf8(a.value()))) {
        // `grow` reaches only the row shift; the column shift has no such mode. A range without a
        // result was deleted whole and is left out of the list.
        auto s = rows ? shift_range_rows(r, at, delta, grow) : shift_range_cols(r, at, delta);
        if (s)
            out.push_back(*s);
    }
    // Nothing is removed here: the attribute keeps its old text and false tells the caller to drop
    // the owning node. An attribute that yields no range at all also ends here.
    if (out.empty())
        return false;
    a = u8(sqref_text(out)).c_str();
    return true;
}

QString shift_refs(const QString& f, const QString& sheet, bool own, int at, int delta, bool rows, bool grow)
{
    // `own` says whether the formula stands on the changed sheet, where an unqualified reference
    // such as B2 means a cell of that sheet.
    return rows ? shift_formula_rows(f, sheet, own, at, delta, grow) : shift_formula_cols(f, sheet, own, at, delta);
}

void shift_formula_text(pugi::xml_node n, const QString& sheet, bool own, int at, int delta, bool rows, bool grow)
{
    const QString f = QString::fromUtf8(n.text().get());
    const QString g = shift_refs(f, sheet, own, at, delta, rows, grow);
    // The node is written only when a reference changed, so untouched formulas keep their text as
    // it was read.
    if (g != f)
        n.text().set(u8(g).c_str());
}

// The "ref" of an array formula's attributes ("t=\"array\" ref=\"B2:B3\"") moved with its cells.
std::string shift_array_attrs(std::string_view attrs, int at, int delta, bool rows)
{
    // Whatever fails on the way (no ref, no closing quote, an unreadable range, a range deleted
    // whole) returns the attributes unchanged, so the formula record keeps a complete attribute
    // string.
    const size_t k = attrs.find("ref=\"");
    if (k == std::string_view::npos)
        return std::string(attrs);
    // Five is the length of ref=" itself. In t="array" ref="B2:B3" the search finds k = 10, so the
    // range runs from 15 up to the quote at 20.
    const size_t from = k + 5;
    const size_t to = attrs.find('"', from);
    if (to == std::string_view::npos)
        return std::string(attrs);
    const auto r = parse_range(QString::fromUtf8(attrs.substr(from, to - from)));
    if (!r)
        return std::string(attrs);
    const auto moved = rows ? shift_range_rows(*r, at, delta) : shift_range_cols(*r, at, delta);
    if (!moved)
        return std::string(attrs);
    // Only the range between the quotes is replaced. If B2:B3 moves to B3:B4, the result is
    // t="array" ref="B3:B4", with the other attributes in place.
    return std::string(attrs.substr(0, from)) + u8(moved->a1()) + std::string(attrs.substr(to));
}

// Conditional formats and data validations of sheet `s` after rows or columns of the sheet
// named `moved` changed: on that sheet itself their ranges follow and their formulas count
// unqualified references as its own; elsewhere only references naming it move.
void shift_rules(XlsxSheet::Data& s, const QString& moved, bool own, int at, int delta, bool rows, bool grow)
{
    pugi::xml_node root = s.dom.document_element();
    // Nodes to remove are collected first and taken out after the loop, because removing a child
    // while walking its siblings would break the iteration.
    std::vector<pugi::xml_node> drop;
    for (pugi::xml_node cf : root.children()) {
        if (!is(cf, "conditionalFormatting"))
            continue;
        // The test of `own` comes first so that on other sheets the ranges stay untouched; they
        // describe cells of a sheet that did not move. A block left without a range goes with all
        // its rules.
        if (own && !shift_sqref_attr(attr(cf, "sqref"), at, delta, rows, grow)) {
            drop.push_back(cf);
            continue;
        }
        for (pugi::xml_node rule : cf.children())
            for (pugi::xml_node f : rule.children())
                if (is(f, "formula"))
                    shift_formula_text(f, moved, own, at, delta, rows, grow);
    }
    if (pugi::xml_node dvs = child(root, "dataValidations")) {
        std::vector<pugi::xml_node> gone;
        for (pugi::xml_node dv : dvs.children()) {
            if (!is(dv, "dataValidation"))
                continue;
            // As with conditional formats, a validation whose cells are all deleted is removed,
            // and its formulas are then not worth shifting.
            if (own && !shift_sqref_attr(attr(dv, "sqref"), at, delta, rows, grow)) {
                gone.push_back(dv);
                continue;
            }
            for (pugi::xml_node f : dv.children())
                if (is(f, "formula1") || is(f, "formula2"))
                    shift_formula_text(f, moved, own, at, delta, rows, grow);
        }
        for (auto& g : gone)
            dvs.remove_child(g);
        // The count is taken anew from the remaining dataValidation elements, since other children
        // must not be counted.
        int count = 0;
        for (pugi::xml_node dv : dvs.children())
            count += is(dv, "dataValidation");
        // An element left with no validation is removed whole. Otherwise its count attribute is
        // corrected, but only if it was there; none is added.
        if (!count)
            drop.push_back(dvs);
        else if (pugi::xml_attribute c = attr(dvs, "count"))
            c = count;
    }
    for (auto& n : drop)
        root.remove_child(n);
}

// Every reference of the workbook to the sheet whose rows or columns moved: cell formulas
// (array formula ranges included) on every sheet, conditional formats and validations, and
// defined names (print areas and titles, filter ranges, the names of the workbook's own
// formulas), so that each keeps meaning the cells it meant, as a spreadsheet program keeps it.
// `grow`: rows inserted at the end of the block above `at` (see XlsxSheet::extend_rows).
void shift_workbook_references(XlsxSheet::Data& d, int at, int delta, bool rows, bool grow = false)
{
    XlsxWorkbook::Impl& wb = *d.wb;
    for (const auto& sheet : wb.sheets) {
        XlsxSheet::Data& s = wb.data(*sheet);
        // The changed sheet is recognised by the address of its data, not by comparing names.
        const bool own = &s == &d;
        for (auto& [r, row] : s.rows)
            for (XlsxCellRec& c : row.cells) {
                if (c.kind != CK_FORMULA)
                    continue;
                const std::string_view text = wb.pool.get(c.text);
                // Another sheet can only reach this one through a qualified reference.
                if (!own && text.find('!') == std::string_view::npos)
                    continue;
                // `text` is a view into the string pool. The formula is copied out here, so the
                // later intern can add to the pool without anything still reading the view.
                const QString f = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
                const QString g = shift_refs(f, d.name, own, at, delta, rows, grow);
                if (g != f) {
                    // Pool strings may be shared between cells, so a changed formula is interned
                    // as a new string and only this cell points to it. The flag marks the record
                    // as differing from what was loaded.
                    c.text = wb.pool.intern(u8(g));
                    c.flags |= CF_EDITED;
                }
                // For an array formula `aux` holds the attribute string with the range it fills.
                // That range lies on the cell's own sheet, so it moves only when that sheet is the
                // changed one.
                if (own && (c.flags & CF_ARRAY))
                    c.aux = wb.pool.intern(shift_array_attrs(wb.pool.get(c.aux), at, delta, rows));
            }
        shift_rules(s, d.name, own, at, delta, rows, grow);
    }
    // Defined names belong to the workbook and not to a sheet, so `own` is false and only
    // references that name the changed sheet move.
    if (pugi::xml_node names = child(wb.workbook.document_element(), "definedNames"))
        for (pugi::xml_node n : names.children())
            shift_formula_text(n, d.name, false, at, delta, rows, grow);
}

// Drawings count rows and columns from zero while `at` counts from one, hence a0 = at - 1.
// Inserting 2 at 5 gives a0 = 4: position 3 stays and 4 becomes 6. The same function serves both
// directions of the sheet.
int anchor_shift(int zero_based, int at, int delta)
{
    zero_based = std::clamp(zero_based, 0, XLSX_MAX_ROWS);
    const int a0 = at - 1;
    if (delta > 0)
        return zero_based >= a0 ? zero_based + delta : zero_based;
    const int gone = -delta;
    if (zero_based < a0)
        return zero_based;
    // A position inside the deleted block falls on the first line after the cut. Deleting 2 at 5
    // takes positions 4 and 5: both become 4, and 6 becomes 4 as well.
    if (zero_based < a0 + gone)
        return a0;
    return zero_based - gone;
}

const std::string_view NS_EXCEL = "urn:schemas-microsoft-com:office:excel";

// Row numbers in a legacy drawing (the boxes of cell comments): x:Row of each note and the
// top and bottom rows of its x:Anchor, in the Excel namespace under whatever prefix binds it
// where it is used. These drawings are often not well-formed XML (Excel writes "<br>" without
// an end), so a lenient walk over the tags keeps the prefixes in scope; an end tag closes the
// nearest open element of its name. The box of a note whose row is deleted goes with it.
QByteArray shift_vml_rows(const QByteArray& vml, int at, int delta)
{
    // All offsets below refer to this unchanged input. Changes are gathered as edits and applied
    // in one pass at the end, so earlier edits cannot displace later offsets.
    const std::string_view s(vml.constData(), static_cast<size_t>(vml.size()));
    // One open element. `start` is the offset of its opening bracket, which lets the whole element
    // be cut once its end tag is found; `doomed` marks it for that.
    struct Scope {
        std::string qname;
        std::vector<std::pair<std::string, std::string>> bindings;  // prefix ("" default) -> namespace
        size_t start;
        bool doomed = false;
    };
    // Replaces the bytes from `from` up to but not including `to` with `text`; an empty text
    // deletes them.
    struct Edit {
        size_t from, to;
        std::string text;
    };
    std::vector<Scope> stack;
    std::vector<Edit> edits, removed;
    // The innermost binding wins, as XML scoping demands. The fallback for x applies only when no
    // open element binds it, so a document that gives x another meaning is respected.
    const auto ns_of = [&](std::string_view prefix) -> std::string_view {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            for (const auto& [p, u] : it->bindings)
                if (p == prefix)
                    return u;
        // Sloppy drawings use Excel's usual prefix without declaring it.
        return prefix == "x" ? NS_EXCEL : std::string_view();
    };
    const auto shift = [&](int row0) { return anchor_shift(row0, at, delta); };
    // Tells whether a zero-based row is among the deleted ones. With at = 5 and delta = -2 these
    // are 4 and 5; an insertion has none.
    const auto gone = [&](int row0) { return delta < 0 && row0 >= at - 1 && row0 < at - 1 - delta; };
    size_t i = 0;
    while (i < s.size()) {
        const size_t lt = s.find('<', i);
        if (lt == std::string_view::npos)
            break;
        // Moves past the end marker. If the marker is missing, the rest of the input is skipped
        // and the walk ends.
        const auto skip_to = [&](std::string_view end) {
            const size_t e = s.find(end, lt);
            i = e == std::string_view::npos ? s.size() : e + end.size();
        };
        // Comments and CDATA must be tested before the general "<!" case below, which matches them
        // too and would stop at the first ">" inside them.
        if (s.substr(lt, 4) == "<!--") {
            skip_to("-->");
            continue;
        }
        if (s.substr(lt, 9) == "<![CDATA[") {
            skip_to("]]>");
            continue;
        }
        if (s.substr(lt, 2) == "<?" || s.substr(lt, 2) == "<!") {
            skip_to(">");
            continue;
        }
        // A tag that is not closed ends the walk, but the edits found before it are still applied.
        const size_t gt = xlsx_xml::tag_end(s, lt + 1);
        if (gt == std::string_view::npos)
            break;
        i = gt + 1;
        if (s[lt + 1] == '/') {
            std::string_view name = s.substr(lt + 2, gt - lt - 2);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
                name.remove_suffix(1);
            // The search runs from the innermost element outwards, and cutting the stack at the
            // match also drops elements left open inside it, such as a <br>. An end tag that
            // matches nothing is ignored.
            for (size_t k = stack.size(); k-- > 0;)
                if (stack[k].qname == name) {
                    // `i` already stands behind the end tag, so the edit covers the element from
                    // its opening bracket to its last byte.
                    if (stack[k].doomed)
                        removed.push_back({stack[k].start, i, {}});
                    stack.resize(k);
                    break;
                }
            continue;
        }
        const std::string_view tag = s.substr(lt + 1, gt - lt - 1);
        const bool self_closing = !tag.empty() && tag.back() == '/';
        size_t n = 0;
        while (n < tag.size() && !std::isspace(static_cast<unsigned char>(tag[n])) && tag[n] != '/')
            ++n;
        Scope scope{std::string(tag.substr(0, n)), {}, lt};
        // Namespace declarations: xmlns="..." and xmlns:p="...".
        for (size_t k = tag.find("xmlns", n); k != std::string_view::npos; k = tag.find("xmlns", k + 5)) {
            size_t e = k + 5;
            std::string prefix;
            // Takes the name between the colon and the equals sign, so xmlns:x binds "x"; a plain
            // xmlns leaves the prefix empty, which is the key of the default namespace.
            if (e < tag.size() && tag[e] == ':') {
                const size_t ps = e + 1;
                while (e < tag.size() && tag[e] != '=' && !std::isspace(static_cast<unsigned char>(tag[e])))
                    ++e;
                prefix = std::string(tag.substr(ps, e - ps));
            }
            const size_t q = tag.find_first_of("\"'", e);
            if (q == std::string_view::npos)
                break;
            const size_t qe = tag.find(tag[q], q + 1);
            if (qe == std::string_view::npos)
                break;
            scope.bindings.emplace_back(prefix, std::string(tag.substr(q + 1, qe - q - 1)));
        }
        // Even a self-closing element is pushed first, because the namespaces it declares apply to
        // its own name. It is popped again once its prefix has been resolved.
        stack.push_back(scope);
        const std::string& qn = stack.back().qname;
        const size_t colon = qn.find(':');
        const std::string_view prefix = colon == std::string::npos ? std::string_view() : std::string_view(qn).substr(0, colon);
        const std::string_view local = colon == std::string::npos ? std::string_view(qn) : std::string_view(qn).substr(colon + 1);
        const bool excel = ns_of(prefix) == NS_EXCEL;
        if (self_closing)
            stack.pop_back();
        // `self_closing` has to be tested first: the pop above destroyed the string that `local`
        // looks into, so `local` may be read only for elements still on the stack.
        if (self_closing || !excel || (local != "Row" && local != "Anchor"))
            continue;
        // The element's text, up to the next tag.
        const size_t text_end = std::min(s.find('<', i), s.size());
        const std::string_view text = s.substr(i, text_end - i);
        if (local == "Row") {
            bool ok = false;
            // Text that is not a whole number is left as it stands, without an edit.
            const int row0 = QByteArray(text.data(), static_cast<qsizetype>(text.size())).trimmed().toInt(&ok);
            if (!ok)
                continue;
            // The nearest enclosing shape, under whatever prefix, is only marked here. Where it
            // ends is not known until its end tag is read.
            if (gone(row0)) {
                for (size_t k = stack.size(); k-- > 0;)
                    if (xlsx_xml::local_name(stack[k].qname) == "shape") {
                        stack[k].doomed = true;
                        break;
                    }
            }
            edits.push_back({i, text_end, std::to_string(shift(row0))});
        } else {
            // "left col, dx, top row, dy, right col, dx, bottom row, dy": the rows are items 2 and 6.
            std::string out;
            int item = 0;
            size_t k = 0;
            // The bound is inclusive so that an empty item after a trailing comma is still
            // visited; the last item sets k to text.size() + 1 and ends the loop.
            while (k <= text.size()) {
                const size_t comma = std::min(text.find(',', k), text.size());
                std::string_view part = text.substr(k, comma - k);
                // With 2 rows inserted at row 3, "1, 15, 4, 10, 3, 15, 8, 4" becomes "1, 15, 6,
                // 10, 3, 15, 10, 4": only items 2 and 6, counted from zero, change.
                if (item == 2 || item == 6) {
                    const size_t a = part.find_first_not_of(" \t\r\n");
                    const size_t b = part.find_last_not_of(" \t\r\n");
                    bool ok = false;
                    // A blank item leaves `ok` false and is copied as it is. For a number the
                    // blanks around it are put back, so the list keeps its spacing.
                    const int row0 = a == std::string_view::npos ? 0 : QByteArray(part.data() + a, static_cast<qsizetype>(b - a + 1)).toInt(&ok);
                    if (ok)
                        out += std::string(part.substr(0, a)) + std::to_string(shift(row0)) + std::string(part.substr(b + 1));
                    else
                        out += part;
                } else {
                    out += part;
                }
                if (comma < text.size())
                    out += ',';
                ++item;
                k = comma + 1;
            }
            edits.push_back({i, text_end, out});
        }
    }
    if (edits.empty() && removed.empty())
        return vml;
    // Edits inside a removed box go with it.
    std::vector<Edit> all = removed;
    for (auto& e : edits) {
        // An edit counts as inside when its whole span lies within the removed one.
        bool inside = false;
        for (const auto& r : removed)
            inside = inside || (e.from >= r.from && e.to <= r.to);
        if (!inside)
            all.push_back(std::move(e));
    }
    // The copy below goes through the input once from front to back, so the edits must come in
    // order of their start.
    std::sort(all.begin(), all.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
    QByteArray out;
    out.reserve(vml.size());
    size_t pos = 0;
    for (const auto& e : all) {
        // Sorting puts an outer box before one nested in it, and after the outer one `pos` is
        // already beyond the inner start.
        if (e.from < pos)
            continue;  // nested in a removed box already dropped
        out.append(vml.constData() + pos, static_cast<qsizetype>(e.from - pos));
        out.append(e.text.data(), static_cast<qsizetype>(e.text.size()));
        pos = e.to;
    }
    out.append(vml.constData() + pos, vml.size() - static_cast<qsizetype>(pos));
    return out;
}

}  // namespace

namespace {

// Carries out everything outside the cell records for a row change; a negative `delta` means rows
// were deleted. The caller has already moved the cells, so the formulas visited here are at their
// new places.
void shift_package_rows(XlsxSheet::Data& d, int at, int delta, bool grow = false)
{
    XlsxWorkbook::Impl& wb = *d.wb;
    pugi::xml_node root = d.dom.document_element();
    shift_workbook_references(d, at, delta, true, grow);
    std::vector<pugi::xml_node> drop;
    if (pugi::xml_node af = child(root, "autoFilter")) {
        if (!shift_sqref_attr(attr(af, "ref"), at, delta, true, grow))
            drop.push_back(af);
    }
    if (pugi::xml_node breaks = child(root, "rowBreaks")) {
        std::vector<pugi::xml_node> gone;
        for (pugi::xml_node b : breaks.children()) {
            pugi::xml_attribute id = attr(b, "id");
            const int row = id.as_int(0);  // break below this row
            // Page breaks with a row number outside the sheet are left alone.
            if (row < 0 || row > XLSX_MAX_ROWS)
                continue;
            if (delta > 0 && row >= at)
                id = row + delta;
            else if (delta < 0 && row >= at) {
                // With rows 5 and 6 deleted, at - delta is 7: the breaks below 5 and 6 go, and the
                // break below 7 becomes one below 5.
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
            // The table's filter and sort range have references of their own, and either element
            // may be missing. All three are shifted by the same amounts so that they keep fitting
            // together.
            for (pugi::xml_node n : {t, child(t, "autoFilter"), child(t, "sortState")}) {
                if (!n)
                    continue;
                pugi::xml_attribute a = attr(n, "ref");
                if (a)
                    shift_sqref_attr(a, at, delta, true, grow);
            }
        });
    }
    // Picture and shape anchors.
    for (const std::string& part : related_parts(d, xlsx_ns::RT_DRAWING)) {
        wb.edit_part(part, [&](pugi::xml_document& doc) {
            // Anchor kinds differ in which corners they have. A missing corner or row gives an
            // empty node, which the condition passes over.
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
                // A comment whose reference cannot be read is kept unchanged; only one whose cell
                // was deleted is removed.
                if (!r)
                    continue;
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
    for (const std::string& part : related_parts(d, RT_VML))
        wb.parts.set(part, shift_vml_rows(wb.parts.read(part), at, delta));
}

// Runs before delete_rows changes anything, so a refusal leaves the sheet as it was.
void check_tables_for_delete(XlsxSheet::Data& d, int at, int count)
{
    for (const std::string& part : related_parts(d, RT_TABLE)) {
        pugi::xml_document doc;
        if (!parse(doc, d.wb->parts.read(part).toStdString()))
            continue;
        auto r = parse_range(QString::fromUtf8(attr(doc.document_element(), "ref").value()));
        // Only the first row of a table is protected. For a table on A3:D9, deleting rows 2 to 3
        // is refused, while deleting rows 4 to 5 is allowed and shrinks it.
        if (r && r->first_row >= at && r->first_row < at + count)
            throw UserError(QStringLiteral("不能删除第 %1 行：它是表格 %2 的标题行")
                                .arg(r->first_row)
                                .arg(QString::fromUtf8(attr(doc.document_element(), "displayName").value())));
    }
}

// Whether a row is shown: hidden, or inside a group (its level and whether it is folded). It
// moves with the row's cells, so a row the shop hid (a helper row, a cost) stays hidden where it
// goes and no row moved into its place (a goods line) is hidden by it. Heights and row formats
// stay with the row numbers.
struct ShownState {
    bool hidden = false;
    uint8_t outline = 0;
    bool collapsed = false;
};

// The shown states of the rows at and below `from` that are not plainly shown, taken off them.
std::vector<std::pair<int, ShownState>> take_shown_states(XlsxSheet::Data& d, int from)
{
    std::vector<std::pair<int, ShownState>> out;
    for (auto it = d.rows.lower_bound(from); it != d.rows.end(); ++it) {
        XlsxRowRec& r = it->second;
        if (!r.hidden && !r.outline && !r.collapsed)
            continue;
        out.emplace_back(it->first, ShownState{r.hidden, r.outline, r.collapsed});
        // The state is taken off the record, otherwise it would stay behind at the old row number
        // and hide whatever row moves in.
        r.hidden = r.collapsed = false;
        r.outline = 0;
    }
    return out;
}

void put_shown_state(XlsxSheet::Data& d, int row, const ShownState& state)
{
    // A state pushed past the last row is dropped; the lookup below would otherwise create a
    // record outside the sheet.
    if (row < 1 || row > XLSX_MAX_ROWS)
        return;
    // Creates the row record if there is none, since a hidden row need not hold cells.
    XlsxRowRec& r = d.rows[row];
    r.hidden = state.hidden;
    r.outline = state.outline;
    r.collapsed = state.collapsed;
}

void move_links(XlsxSheet::Data& d, int at, int delta, bool rows)
{
    // Links are keyed by the top left cell of their range, so a shift changes the keys and the map
    // has to be built anew.
    std::map<std::pair<int, int>, std::pair<XlsxRange, XlsxHyperlink>> moved;
    for (auto& [key, entry] : d.links) {
        auto s = rows ? shift_range_rows(entry.first, at, delta) : shift_range_cols(entry.first, at, delta);
        if (!s)
            continue;
        // If two links end up with the same top left cell, the one later in the old order replaces
        // the other. Links whose range was deleted are not carried over.
        moved[{s->first_row, s->first_col}] = {*s, entry.second};
    }
    d.links = std::move(moved);
    xlsx_count_range_links(d);
}

}  // namespace

void XlsxSheet::insert_rows(int row, int count) { insert_rows(row, count, false); }

void XlsxSheet::extend_rows(int last_row, int count)
{
    // The last row of the sheet is refused because the insertion happens at last_row + 1, which
    // must still be a valid row.
    if (last_row < 1 || last_row >= XLSX_MAX_ROWS)
        throw std::out_of_range("extend rows");
    insert_rows(last_row + 1, count, true);
}

// All checks come before the first change, so an exception from them leaves the sheet untouched.
// `grow` is handed on to the range shifting and does not affect how cells move.
void XlsxSheet::insert_rows(int row, int count, bool grow)
{
    if (row < 1 || row > XLSX_MAX_ROWS || count < 0 || count > XLSX_MAX_ROWS)
        throw std::out_of_range("insert rows");
    if (count == 0)
        return;
    // The limit matters only when something stands at or below the insertion point; otherwise
    // nothing is pushed down.
    if (max_row() >= row && max_row() + count > XLSX_MAX_ROWS)
        throw UserError(QStringLiteral("插入 %1 行后会超出工作表的最大行数").arg(count));
    // The cached record pointer is cleared before rows are moved and erased, since it could point
    // to a record that no longer exists.
    d->cache_rec = nullptr;
    d->moved = true;
    // Cells are lifted out before any are put back, because the target rows overlap the source
    // rows. Inserting 2 at 5 moves row 5 to 7 while 7 itself still has to go to 9.
    std::vector<std::pair<int, std::pmr::vector<XlsxCellRec>>> moving;
    for (auto it = d->rows.lower_bound(row); it != d->rows.end(); ++it)
        if (!it->second.cells.empty())
            moving.emplace_back(it->first, std::move(it->second.cells));
    const std::vector<std::pair<int, ShownState>> shown = take_shown_states(*d, row);
    // Runs after the shown states were taken. Records with a height or format stay under their row
    // number without cells, and records with nothing left are erased.
    for (auto it = d->rows.lower_bound(row); it != d->rows.end();) {
        it->second.cells.clear();
        it = it->second.has_attrs() || it->second.style ? std::next(it) : d->rows.erase(it);
    }
    for (auto& [r, cells] : moving)
        d->rows[r + count].cells = std::move(cells);
    for (const auto& [r, state] : shown)
        put_shown_state(*d, r + count, state);
    move_links(*d, row, count, true);
    // Pictures not yet in a drawing part carry a one-based row of their own, which the anchor
    // shift for drawing parts does not reach.
    for (auto& p : d->new_pictures)
        if (p.row >= row)
            p.row += count;
    shift_package_rows(*d, row, count, grow);
}

void XlsxSheet::delete_rows(int row, int count)
{
    if (row < 1 || row > XLSX_MAX_ROWS || count < 0)
        throw std::out_of_range("delete rows");
    if (count == 0)
        return;
    // A count reaching past the end is cut down instead of refused: deleting 10 rows from the last
    // row on deletes one.
    count = std::min(count, XLSX_MAX_ROWS - row + 1);
    check_tables_for_delete(*d, row, count);
    d->cache_rec = nullptr;
    d->moved = true;
    std::vector<std::pair<int, std::pmr::vector<XlsxCellRec>>> moving;
    // Cells below the cut are set aside and those inside it are discarded. Every row from `row` on
    // is left empty, ready to take what moves up.
    for (auto it = d->rows.lower_bound(row); it != d->rows.end(); ++it) {
        if (it->first >= row + count && !it->second.cells.empty())
            moving.emplace_back(it->first, std::move(it->second.cells));
        it->second.cells.clear();
    }
    // This takes the states of the deleted rows too. Only those from row + count on are put back
    // further down, so the deleted rows' states vanish with them.
    const std::vector<std::pair<int, ShownState>> shown = take_shown_states(*d, row);
    for (auto it = d->rows.lower_bound(row); it != d->rows.end();)
        it = it->second.has_attrs() || it->second.style ? std::next(it) : d->rows.erase(it);
    for (auto& [r, cells] : moving)
        d->rows[r - count].cells = std::move(cells);
    for (const auto& [r, state] : shown)
        if (r >= row + count)
            put_shown_state(*d, r - count, state);
    move_links(*d, row, -count, true);
    std::vector<XlsxNewPicture> kept;
    for (auto& p : d->new_pictures) {
        // A picture on a deleted row is not lost: it moves to `row`, where the first row after the
        // cut now stands. Deleting 5 to 7 puts pictures from 5, 6, 7 and 8 all on row 5.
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
    d->moved = true;
    // The column number is stored in each cell, so it can be changed in place. All cells from
    // `col` on move by the same amount, which keeps the order within a row.
    for (auto& [r, row] : d->rows)
        for (auto& c : row.cells)
            if (c.col >= static_cast<uint32_t>(col))
                c.col += static_cast<uint32_t>(count);
    // Column records are keyed by number and would overwrite each other if shifted in place, so
    // they go into a new map. Records pushed beyond the last column are dropped.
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
        wb.edit_part(part, [&](pugi::xml_document& doc) {
            for (pugi::xml_node anchor : doc.document_element().children())
                for (const char* corner : {"from", "to"})
                    if (pugi::xml_node c = child(child(anchor, corner), "col"))
                        c.text().set(anchor_shift(c.text().as_int(0), col, count));
        });
    }
    if (pugi::xml_node af = child(d->dom.document_element(), "autoFilter"))
        shift_sqref_attr(attr(af, "ref"), col, count, false);
    // `at` and `delta` mean columns here, and `rows` is false, so formulas, rules and names go
    // through the column variants.
    shift_workbook_references(*d, col, count, false);
}
