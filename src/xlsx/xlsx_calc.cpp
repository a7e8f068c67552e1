// Formula results written with a saved workbook.
//
// Readers that do not calculate (and LibreOffice, which trusts a cached result even when the
// workbook asks for a full calculation) show what a formula cell caches. So before a save,
// every formula that may show something else today gets a fresh result: the engine computes
// the arithmetic, ROUND, ROUNDUP, ROUNDDOWN, SUM, SUBTOTAL's sums, SUMPRODUCT, MAX and MIN that
// documents use, and leaves any other formula without a cached result, which makes every reader
// compute it. A formula counts as touched
// when the model wrote it, moved rows or columns of its sheet, or changed a cell it reads
// (directly or through other formulas); the dependents of a shared formula, which the model
// writes as formulas of their own, get a fresh result too. Untouched formulas keep the file's
// results byte for byte.
#include "xlsx/xlsx_internal.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace {

// ---------------------------------------------------------------- parsing

struct Node {
    enum Kind : uint8_t { Num, Ref, Call, Neg, Percent, Binary, Other };
    Kind kind = Other;
    char op = 0;          // Binary: + - * / ^ (others are Other)
    double num = 0;
    int sheet = -1;       // Ref: sheet index
    XlsxRange range;      // Ref
    bool single = true;   // Ref: one cell, not a range
    std::string name;     // Call: function name, upper case
    std::vector<int> args;
};

struct Formula {
    std::vector<Node> nodes;
    int root = -1;
    // The formula reads cells that cannot be listed (names, INDIRECT, other books, sheets the
    // book does not have, syntax not understood): it counts as touched by any change.
    bool unknown_inputs = false;
    std::vector<std::pair<int, XlsxRange>> refs;  // what it reads: sheet and range
};

// Names of the book's sheets, in upper case, for references written with a sheet name.
using SheetNames = std::unordered_map<std::string, int>;

std::string upper_ascii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string sheet_key(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper().toStdString(); }

class Parser {
public:
    Parser(std::string_view text, int own_sheet, const SheetNames& sheets, Formula& out)
        : s_(text), own_(own_sheet), sheets_(sheets), f_(out)
    {
    }

    bool run()
    {
        f_.root = comparison();
        skip_space();
        return f_.root >= 0 && i_ == s_.size();
    }

private:
    // Bounds on what a formula from a file may make the parser and the calculation do.
    static constexpr int MAX_DEPTH = 100;
    static constexpr size_t MAX_NODES = 10000;

    std::string_view s_;
    size_t i_ = 0;
    int own_;
    const SheetNames& sheets_;
    Formula& f_;
    int depth_ = 0;
    std::vector<int> height_;  // height of each node's subtree

    int add(Node n)
    {
        if (f_.nodes.size() >= MAX_NODES)
            return -1;
        int h = 0;
        for (int a : n.args)
            h = std::max(h, height_[static_cast<size_t>(a)]);
        if (h + 1 > MAX_DEPTH)
            return -1;
        f_.nodes.push_back(std::move(n));
        height_.push_back(h + 1);
        return static_cast<int>(f_.nodes.size()) - 1;
    }
    int unary_node(Node::Kind kind, int arg)
    {
        Node n;
        n.kind = kind;
        n.args = {arg};
        return add(std::move(n));
    }
    void skip_space()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    bool at(char c)
    {
        skip_space();
        return i_ < s_.size() && s_[i_] == c;
    }

    // Binary levels, loosest first: comparison, &, + -, * /, ^.
    int comparison()
    {
        int left = concat();
        while (left >= 0) {
            skip_space();
            if (i_ >= s_.size() || (s_[i_] != '=' && s_[i_] != '<' && s_[i_] != '>'))
                break;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '=' || s_[i_] == '>'))
                ++i_;
            left = binary('c', left, concat());
        }
        return left;
    }
    int concat()
    {
        int left = additive();
        while (left >= 0 && at('&')) {
            ++i_;
            left = binary('&', left, additive());
        }
        return left;
    }
    int additive()
    {
        int left = multiplicative();
        while (left >= 0 && (at('+') || at('-'))) {
            const char op = s_[i_++];
            left = binary(op, left, multiplicative());
        }
        return left;
    }
    int multiplicative()
    {
        int left = power();
        while (left >= 0 && (at('*') || at('/'))) {
            const char op = s_[i_++];
            left = binary(op, left, power());
        }
        return left;
    }
    int power()
    {
        int left = postfix();
        while (left >= 0 && at('^')) {
            ++i_;
            left = binary('^', left, postfix());
        }
        return left;
    }
    int binary(char op, int left, int right)
    {
        if (left < 0 || right < 0)
            return -1;
        Node n;
        n.kind = (op == '+' || op == '-' || op == '*' || op == '/' || op == '^') ? Node::Binary : Node::Other;
        n.op = op;
        n.args = {left, right};
        return add(std::move(n));
    }
    // Percent binds tighter than ^, and a sign tighter still (-2^2 is 4 in a spreadsheet).
    int postfix()
    {
        int v = prefix();
        while (v >= 0 && at('%')) {
            ++i_;
            v = unary_node(Node::Percent, v);
        }
        return v;
    }
    int prefix()
    {
        skip_space();
        if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) {
            const bool neg = s_[i_] == '-';
            ++i_;
            if (++depth_ > MAX_DEPTH)
                return -1;
            const int v = prefix();
            --depth_;
            if (v < 0)
                return -1;
            return neg ? unary_node(Node::Neg, v) : v;
        }
        return primary();
    }

    static bool ident_char(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
               || c == '$' || c == '\\' || c == '?' || c >= 0x80;
    }

    int primary()
    {
        skip_space();
        if (i_ >= s_.size())
            return -1;
        const char c = s_[i_];
        if (c == '(') {
            ++i_;
            if (++depth_ > MAX_DEPTH)
                return -1;
            const int v = comparison();
            --depth_;
            if (v < 0 || !at(')'))
                return -1;
            ++i_;
            return v;
        }
        if (c == '"') {
            ++i_;
            while (i_ < s_.size()) {
                if (s_[i_] == '"') {
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
                        i_ += 2;
                        continue;
                    }
                    break;
                }
                ++i_;
            }
            if (i_ >= s_.size())
                return -1;
            ++i_;
            return add(Node{});  // text: not computed here
        }
        if (c == '#') {  // error literal
            ++i_;
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '/' || s_[i_] == '_'))
                ++i_;
            if (i_ < s_.size() && (s_[i_] == '!' || s_[i_] == '?'))
                ++i_;
            return add(Node{});
        }
        if (c == '{' || c == '[') {  // array constants, structured references, other books
            f_.unknown_inputs = true;
            const char close = c == '{' ? '}' : ']';
            int level = 0;
            for (; i_ < s_.size(); ++i_) {
                if (s_[i_] == c)
                    ++level;
                else if (s_[i_] == close && --level == 0)
                    break;
            }
            if (i_ >= s_.size())
                return -1;
            ++i_;
            // "Table[Column]" or "[1]Sheet!A1": whatever follows belongs to it.
            while (i_ < s_.size() && (ident_char(static_cast<unsigned char>(s_[i_])) || s_[i_] == '!' || s_[i_] == ':'))
                ++i_;
            return add(Node{});
        }
        if (c == '.' || (c >= '0' && c <= '9')) {
            // A number, or a range of whole rows ("3:5").
            size_t j = i_;
            while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9')
                ++j;
            if (j < s_.size() && s_[j] == ':' && j > i_)
                return reference(own_);
            double v = 0;
            const char* b = s_.data() + i_;
            auto r = std::from_chars(b, s_.data() + s_.size(), v);
            if (r.ec != std::errc() || !std::isfinite(v))
                return -1;
            i_ = static_cast<size_t>(r.ptr - s_.data());
            Node n;
            n.kind = Node::Num;
            n.num = v;
            return add(std::move(n));
        }
        if (c == '\'') {  // quoted sheet name
            std::string name;
            ++i_;
            while (i_ < s_.size()) {
                if (s_[i_] == '\'') {
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
                        name += '\'';
                        i_ += 2;
                        continue;
                    }
                    break;
                }
                name += s_[i_++];
            }
            if (i_ + 1 >= s_.size() || s_[i_ + 1] != '!')
                return -1;
            i_ += 2;
            return reference(sheet_of(name));
        }
        if (!ident_char(static_cast<unsigned char>(c)))
            return -1;
        const size_t start = i_;
        while (i_ < s_.size() && ident_char(static_cast<unsigned char>(s_[i_])))
            ++i_;
        const std::string_view tok = s_.substr(start, i_ - start);
        if (i_ < s_.size() && s_[i_] == '!') {
            ++i_;
            return reference(sheet_of(tok));
        }
        if (i_ < s_.size() && s_[i_] == '(')
            return call(tok);
        if (i_ < s_.size() && s_[i_] == ':') {
            i_ = start;
            return reference(own_);
        }
        XlsxRange r;
        if (cell(tok, r)) {
            i_ = start;
            return reference(own_);
        }
        const std::string up = upper_ascii(tok);
        if (up == "TRUE" || up == "FALSE")
            return add(Node{});
        // A defined name: what it reads is not known here.
        f_.unknown_inputs = true;
        return add(Node{});
    }

    int sheet_of(std::string_view name)
    {
        // "Sheet1:Sheet3" spans sheets; unknown names are read as unknown inputs.
        auto it = sheets_.find(sheet_key(name));
        if (it == sheets_.end() || name.find(':') != std::string_view::npos) {
            f_.unknown_inputs = true;
            return -1;
        }
        return it->second;
    }

    static bool part(std::string_view t, int& row, int& col) { return parse_a1_bytes(t, row, col); }
    static bool cell(std::string_view t, XlsxRange& r)
    {
        int row, col;
        if (!part(t, row, col) || row == 0 || col == 0)
            return false;
        r = {row, col, row, col};
        return true;
    }

    std::string_view token()
    {
        const size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '$'))
            ++i_;
        return s_.substr(start, i_ - start);
    }

    int reference(int sheet)
    {
        int r1, c1, r2, c2;
        if (!part(token(), r1, c1))
            return -1;
        Node n;
        n.kind = Node::Ref;
        n.sheet = sheet;
        if (i_ < s_.size() && s_[i_] == ':') {
            ++i_;
            if (!part(token(), r2, c2) || (r1 == 0) != (r2 == 0) || (c1 == 0) != (c2 == 0))
                return -1;
            n.single = false;
            n.range = {r1 ? std::min(r1, r2) : 1, c1 ? std::min(c1, c2) : 1, r1 ? std::max(r1, r2) : XLSX_MAX_ROWS,
                       c1 ? std::max(c1, c2) : XLSX_MAX_COLS};
        } else {
            if (r1 == 0 || c1 == 0)
                return -1;
            n.range = {r1, c1, r1, c1};
        }
        if (sheet >= 0)
            f_.refs.emplace_back(sheet, n.range);
        if (sheet < 0)
            n.kind = Node::Other;
        return add(std::move(n));
    }

    int call(std::string_view name)
    {
        Node n;
        n.kind = Node::Call;
        n.name = upper_ascii(name);
        if (n.name.starts_with("_XLFN."))
            n.name.erase(0, 6);
        // Functions whose inputs are not their arguments, or that change by themselves.
        static const char* const unknown[] = {"INDIRECT", "OFFSET", "NOW", "TODAY", "RAND", "RANDBETWEEN", "CELL", "INFO"};
        for (const char* u : unknown)
            if (n.name == u)
                f_.unknown_inputs = true;
        ++i_;  // (
        if (++depth_ > MAX_DEPTH)
            return -1;
        if (!at(')')) {
            for (;;) {
                skip_space();
                int a;
                if (i_ < s_.size() && (s_[i_] == ',' || s_[i_] == ')'))
                    a = add(Node{});  // an argument left out
                else
                    a = comparison();
                if (a < 0)
                    return -1;
                n.args.push_back(a);
                if (at(',')) {
                    ++i_;
                    continue;
                }
                break;
            }
        }
        --depth_;
        if (!at(')'))
            return -1;
        ++i_;
        return add(std::move(n));
    }
};

// ---------------------------------------------------------------- calculation

// How ROUND, ROUNDUP and ROUNDDOWN take the digits they drop.
enum class Rounding { HalfAway, Away, TowardZero };

// ROUND of a spreadsheet: the value is taken to 15 significant digits, as spreadsheets
// compute and show numbers, and that decimal is rounded half away from zero. So 2.675 (binary
// just below) gives 2.68, and 3*2.675, whose binary value is 8.024999999999999, gives 8.03 as
// in LibreOffice and Excel. ROUNDUP goes away from zero whenever a dropped digit is not 0 (so a
// sum of cents whose binary value is 933.9800000000001 stays 933.98), ROUNDDOWN toward it.
std::optional<double> spreadsheet_round(double x, double places, Rounding mode = Rounding::HalfAway)
{
    const double n = std::trunc(places);
    if (!std::isfinite(x) || !std::isfinite(n) || std::fabs(n) > 300)
        return std::nullopt;
    if (x == 0)
        return 0.0;
    // d.dddddddddddddde±XX, with a full stop whatever the process locale says.
    char buf[64];
    const auto written = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 14);
    const std::string_view text(buf, static_cast<size_t>(written.ptr - buf));
    const size_t e_at = text.find('e');
    std::string digits;
    for (char ch : text.substr(0, e_at))
        if (ch != '.')
            digits += ch;
    int exponent = 0;
    const std::string_view exp_text = text.substr(e_at + 1);
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
    // |x| = 0.d1d2d3... x 10^(exponent + 1); keep the digits above 10^-n.
    long long keep = static_cast<long long>(exponent) + 1 + static_cast<long long>(n);
    const bool negative = x < 0;
    if (keep >= static_cast<long long>(digits.size()))
        return x;
    const bool dropped_any = digits.find_first_not_of('0', static_cast<size_t>(std::max(0LL, keep))) != std::string::npos;
    if (keep < 0) {
        if (mode != Rounding::Away || !dropped_any)
            return 0.0;
        keep = 0;   // ROUNDUP(0.0001, 2) is 0.01: one unit of the last place kept
        digits = "0";
    }
    std::string kept = digits.substr(0, static_cast<size_t>(keep));
    const bool up = mode == Rounding::HalfAway ? digits[static_cast<size_t>(keep)] >= '5'
                    : mode == Rounding::Away   ? dropped_any
                                               : false;
    if (up) {
        int k = static_cast<int>(kept.size()) - 1;
        while (k >= 0 && kept[static_cast<size_t>(k)] == '9')
            kept[static_cast<size_t>(k--)] = '0';
        if (k < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[static_cast<size_t>(k)];
    }
    if (kept.empty())
        return 0.0;
    const std::string out = (negative ? "-" : "") + kept + "e" + std::to_string(static_cast<long long>(-n));
    double v = 0;
    std::from_chars(out.data(), out.data() + out.size(), v);
    return v;
}

struct Calc {
    explicit Calc(XlsxWorkbook::Impl& w) : wb(w) {}
    XlsxWorkbook::Impl& wb;
    std::vector<XlsxSheet::Data*> sheets;
    // Every formula cell: its sheet, place and parsed text.
    struct Item {
        int sheet, row, col;
        Formula f;
        bool parsed = false;
    };
    std::vector<Item> items;
    std::unordered_map<uint64_t, size_t> item_at;  // place -> items index
    // Results: engaged when computed (nullopt inside: cannot be computed).
    std::unordered_map<uint64_t, std::optional<double>> memo;
    std::unordered_map<uint64_t, bool> busy;
    int depth = 0;
    // Cells looked at while finding touched formulas; past the budget every formula counts.
    qint64 scan_budget = 50'000'000;

    static uint64_t key(int sheet, int row, int col)
    {
        return (static_cast<uint64_t>(sheet) << 35) | (static_cast<uint64_t>(row) << 14) | static_cast<uint64_t>(col - 1);
    }

    XlsxCellRec* cell(int sheet, int row, int col)
    {
        auto& rows = sheets[static_cast<size_t>(sheet)]->rows;
        auto rit = rows.find(row);
        if (rit == rows.end())
            return nullptr;
        auto& cells = rit->second.cells;
        auto it = std::lower_bound(cells.begin(), cells.end(), static_cast<uint32_t>(col),
                                   [](const XlsxCellRec& a, uint32_t c) { return a.col < c; });
        return it != cells.end() && it->col == static_cast<uint32_t>(col) ? &*it : nullptr;
    }

    // Visits the stored cells of a range; stops when fn returns false. False when stopped.
    template <typename Fn>
    bool each(int sheet, const XlsxRange& r, Fn&& fn)
    {
        auto& rows = sheets[static_cast<size_t>(sheet)]->rows;
        for (auto rit = rows.lower_bound(r.first_row); rit != rows.end() && rit->first <= r.last_row; ++rit) {
            auto& cells = rit->second.cells;
            auto it = std::lower_bound(cells.begin(), cells.end(), static_cast<uint32_t>(r.first_col),
                                       [](const XlsxCellRec& a, uint32_t c) { return a.col < c; });
            for (; it != cells.end() && it->col <= static_cast<uint32_t>(r.last_col); ++it)
                if (!fn(rit->first, *it))
                    return false;
        }
        return true;
    }

    // A cell's number as a formula reads it: a number, 0 for an empty cell; nullopt for text,
    // flags, errors and results that cannot be computed.
    std::optional<double> number(int sheet, int row, int col)
    {
        XlsxCellRec* c = cell(sheet, row, col);
        if (!c || c->kind == CK_BLANK)
            return 0.0;
        if (c->kind == CK_NUMBER)
            return c->num;
        if (c->kind == CK_FORMULA)
            return result(sheet, row, col, *c);
        return std::nullopt;
    }

    // The result of a formula cell: the cached one when the formula is untouched, else computed.
    std::optional<double> result(int sheet, int row, int col, const XlsxCellRec& c)
    {
        if (!(c.flags & CF_STALE) && c.cached != CK_BLANK)
            return c.cached == CK_NUMBER ? std::optional<double>(c.num) : std::nullopt;
        const uint64_t k = key(sheet, row, col);
        if (auto m = memo.find(k); m != memo.end())
            return m->second;
        auto it = item_at.find(k);
        if (it == item_at.end() || busy[k] || depth > 64)
            return std::nullopt;  // a circle, or a chain too long to follow here
        busy[k] = true;
        ++depth;
        Item& item = items[it->second];
        std::optional<double> v;
        if (item.parsed && !(c.flags & CF_ARRAY))
            v = eval(item, item.f.root);
        if (v && !std::isfinite(*v))
            v.reset();
        --depth;
        busy[k] = false;
        memo[k] = v;
        return v;
    }

    // Numbers of an argument for SUM, MAX and MIN: a range counts its numbers only.
    bool collect(Item& item, int node, std::vector<double>& out)
    {
        const Node& n = item.f.nodes[static_cast<size_t>(node)];
        if (n.kind == Node::Ref && !n.single) {
            bool ok = true;
            each(n.sheet, n.range, [&](int row, XlsxCellRec& c) {
                if (c.kind == CK_NUMBER) {
                    out.push_back(c.num);
                } else if (c.kind == CK_FORMULA) {
                    // Text or flag results are skipped like text cells; unknown ones stop us.
                    if (!(c.flags & CF_STALE) && c.cached != CK_BLANK) {
                        if (c.cached == CK_NUMBER)
                            out.push_back(c.num);
                        else if (c.cached == CK_ERROR)
                            ok = false;
                    } else if (auto v = result(n.sheet, row, static_cast<int>(c.col), c)) {
                        out.push_back(*v);
                    } else {
                        ok = false;
                    }
                } else if (c.kind == CK_ERROR) {
                    ok = false;
                }
                return ok;
            });
            return ok;
        }
        if (n.kind == Node::Ref) {
            XlsxCellRec* c = cell(n.sheet, n.range.first_row, n.range.first_col);
            if (!c || c->kind == CK_BLANK || c->kind == CK_TEXT || c->kind == CK_BOOL)
                return true;  // a referenced cell that holds no number adds nothing
            auto v = number(n.sheet, n.range.first_row, n.range.first_col);
            if (!v)
                return false;
            out.push_back(*v);
            return true;
        }
        auto v = eval(item, node);
        if (!v)
            return false;
        out.push_back(*v);
        return true;
    }

    // A cell as SUMPRODUCT multiplies it: a number (a formula's result), 0 for what holds no
    // number (empty, text, a flag); nullopt for an error or a result that cannot be computed.
    std::optional<double> product_factor(int sheet, int row, int col)
    {
        XlsxCellRec* c = cell(sheet, row, col);
        if (!c || c->kind == CK_BLANK || c->kind == CK_TEXT || c->kind == CK_BOOL)
            return 0.0;
        if (c->kind == CK_NUMBER)
            return c->num;
        if (c->kind != CK_FORMULA)
            return std::nullopt;
        if (!(c->flags & CF_STALE) && c->cached != CK_BLANK) {
            if (c->cached == CK_ERROR)
                return std::nullopt;
            return c->cached == CK_NUMBER ? c->num : 0.0;
        }
        return result(sheet, row, col, *c);
    }

    // SUMPRODUCT over ranges of one shape (each argument a reference): the sum of the products
    // of the cells at the same place. Arrays built inside the formula ("--(A1:A9>0)") are not
    // computed here.
    std::optional<double> sumproduct(Item& item, const Node& n)
    {
        constexpr qint64 MAX_CELLS = 1'000'000;
        if (n.args.empty())
            return std::nullopt;
        std::vector<const Node*> ranges;
        for (int a : n.args) {
            const Node& arg = item.f.nodes[static_cast<size_t>(a)];
            if (arg.kind != Node::Ref || arg.sheet < 0)
                return std::nullopt;
            ranges.push_back(&arg);
        }
        const XlsxRange& first = ranges.front()->range;
        const int rows = first.last_row - first.first_row + 1, cols = first.last_col - first.first_col + 1;
        for (const Node* r : ranges)
            if (r->range.last_row - r->range.first_row + 1 != rows || r->range.last_col - r->range.first_col + 1 != cols)
                return std::nullopt;
        // Every stored cell of every range is read once: an error anywhere makes no result.
        qint64 seen = 0;
        bool ok = true;
        for (const Node* r : ranges)
            each(r->sheet, r->range, [&](int row, XlsxCellRec& c) {
                ok = ++seen <= MAX_CELLS && product_factor(r->sheet, row, static_cast<int>(c.col)).has_value();
                return ok;
            });
        if (!ok)
            return std::nullopt;
        // Only places where the first range holds something can give a product other than 0.
        double total = 0;
        const Node* lead = ranges.front();
        each(lead->sheet, lead->range, [&](int row, XlsxCellRec& c) {
            const int dr = row - lead->range.first_row, dc = static_cast<int>(c.col) - lead->range.first_col;
            double product = 1;
            for (const Node* r : ranges)
                product *= *product_factor(r->sheet, r->range.first_row + dr, r->range.first_col + dc);
            total += product;
            return true;
        });
        return total;
    }

    // SUBTOTAL(9, ...) and SUBTOTAL(109, ...), the sums a table with a filter is totalled by:
    // the numbers of the ranges without the SUBTOTAL cells inside them (a total of totals counts
    // each line once); 109 leaves hidden rows out. A row hidden in a range of 9 may be one the
    // filter hid, which 9 leaves out too, or one hidden by hand, which it counts: not computed
    // here. Other kinds (averages, counts) are not computed either.
    std::optional<double> subtotal(Item& item, const Node& n)
    {
        if (n.args.size() < 2)
            return std::nullopt;
        const Node& kind = item.f.nodes[static_cast<size_t>(n.args[0])];
        if (kind.kind != Node::Num || (kind.num != 9 && kind.num != 109))
            return std::nullopt;
        const bool skip_hidden = kind.num == 109;
        double total = 0;
        for (size_t a = 1; a < n.args.size(); ++a) {
            const Node& ref = item.f.nodes[static_cast<size_t>(n.args[a])];
            if (ref.kind != Node::Ref || ref.sheet < 0)
                return std::nullopt;
            auto& rows = sheets[static_cast<size_t>(ref.sheet)]->rows;
            for (auto rit = rows.lower_bound(ref.range.first_row); rit != rows.end() && rit->first <= ref.range.last_row; ++rit) {
                if (rit->second.hidden) {
                    if (!skip_hidden)
                        return std::nullopt;
                    continue;
                }
                auto& cells = rit->second.cells;
                auto it = std::lower_bound(cells.begin(), cells.end(), static_cast<uint32_t>(ref.range.first_col),
                                           [](const XlsxCellRec& c, uint32_t col) { return c.col < col; });
                for (; it != cells.end() && it->col <= static_cast<uint32_t>(ref.range.last_col); ++it) {
                    XlsxCellRec& c = *it;
                    if (c.kind == CK_NUMBER) {
                        total += c.num;
                    } else if (c.kind == CK_ERROR) {
                        return std::nullopt;
                    } else if (c.kind == CK_FORMULA) {
                        if (upper_ascii(wb.pool.get(c.text)).find("SUBTOTAL(") != std::string::npos)
                            continue;
                        if (!(c.flags & CF_STALE) && c.cached != CK_BLANK) {
                            if (c.cached == CK_ERROR)
                                return std::nullopt;
                            if (c.cached == CK_NUMBER)
                                total += c.num;
                        } else if (auto v = result(ref.sheet, rit->first, static_cast<int>(c.col), c)) {
                            total += *v;
                        } else {
                            return std::nullopt;
                        }
                    }
                }
            }
        }
        return total;
    }

    std::optional<double> eval(Item& item, int node)
    {
        const Node& n = item.f.nodes[static_cast<size_t>(node)];
        switch (n.kind) {
        case Node::Num:
            return n.num;
        case Node::Ref:
            if (!n.single)
                return std::nullopt;
            return number(n.sheet, n.range.first_row, n.range.first_col);
        case Node::Neg: {
            auto v = eval(item, n.args[0]);
            return v ? std::optional<double>(-*v) : std::nullopt;
        }
        case Node::Percent: {
            auto v = eval(item, n.args[0]);
            return v ? std::optional<double>(*v / 100) : std::nullopt;
        }
        case Node::Binary: {
            auto a = eval(item, n.args[0]);
            if (!a)
                return std::nullopt;
            auto b = eval(item, n.args[1]);
            if (!b)
                return std::nullopt;
            switch (n.op) {
            case '+': return *a + *b;
            case '-': return *a - *b;
            case '*': return *a * *b;
            case '/':
                if (*b == 0)
                    return std::nullopt;
                return *a / *b;
            case '^': {
                if (*a == 0 && *b <= 0)
                    return std::nullopt;
                const double v = std::pow(*a, *b);
                return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
            }
            default: return std::nullopt;
            }
        }
        case Node::Call: {
            if (n.name == "ROUND" || n.name == "ROUNDUP" || n.name == "ROUNDDOWN") {
                if (n.args.size() != 2)
                    return std::nullopt;
                auto x = eval(item, n.args[0]);
                auto places = x ? eval(item, n.args[1]) : std::nullopt;
                const Rounding mode = n.name == "ROUND"     ? Rounding::HalfAway
                                      : n.name == "ROUNDUP" ? Rounding::Away
                                                            : Rounding::TowardZero;
                return places ? spreadsheet_round(*x, *places, mode) : std::nullopt;
            }
            if (n.name == "SUMPRODUCT")
                return sumproduct(item, n);
            if (n.name == "SUBTOTAL")
                return subtotal(item, n);
            const bool sum = n.name == "SUM", max = n.name == "MAX", min = n.name == "MIN";
            if (!sum && !max && !min)
                return std::nullopt;
            std::vector<double> values;
            for (int a : n.args)
                if (!collect(item, a, values))
                    return std::nullopt;
            if (sum) {
                double total = 0;
                for (double v : values)
                    total += v;
                return total;
            }
            if (values.empty())
                return 0.0;
            return max ? *std::max_element(values.begin(), values.end()) : *std::min_element(values.begin(), values.end());
        }
        default:
            return std::nullopt;
        }
    }

    // Whether a range holds a changed cell or a touched formula.
    bool touches(int sheet, const XlsxRange& r)
    {
        if (sheets[static_cast<size_t>(sheet)]->moved)
            return true;
        bool hit = false;
        each(sheet, r, [&](int, XlsxCellRec& c) {
            --scan_budget;
            hit = (c.flags & (CF_EDITED | CF_STALE)) != 0;
            return !hit && scan_budget > 0;
        });
        return hit || scan_budget <= 0;
    }
};

}  // namespace

namespace xlsx_calc {

void refresh_cached_values(XlsxWorkbook::Impl& wb)
{
    if (!wb.has_formulas)
        return;
    Calc calc{wb};
    // Edits change inputs; a shared formula expanded into its cells changes no input, only
    // the text of its dependents (whose results are refreshed, while their readers keep theirs).
    bool edited = wb.renamed, shared = false, any_formula = false;
    SheetNames names;
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
        XlsxSheet::Data& d = wb.data(*wb.sheets[i]);
        calc.sheets.push_back(&d);
        names[sheet_key(d.name.toStdString())] = static_cast<int>(i);
        edited = edited || d.moved;
        for (auto& [r, row] : d.rows)
            for (auto& c : row.cells) {
                edited = edited || (c.flags & CF_EDITED);
                shared = shared || (c.flags & CF_SHARED);
                any_formula = any_formula || c.kind == CK_FORMULA;
            }
    }
    if (!(edited || shared) || !any_formula)
        return;
    for (size_t s = 0; s < calc.sheets.size(); ++s)
        for (auto& [r, row] : calc.sheets[s]->rows)
            for (auto& c : row.cells)
                if (c.kind == CK_FORMULA) {
                    Calc::Item item{static_cast<int>(s), r, static_cast<int>(c.col), {}, false};
                    item.parsed = Parser(wb.pool.get(c.text), static_cast<int>(s), names, item.f).run();
                    if (!item.parsed)
                        item.f.unknown_inputs = true;
                    calc.item_at[Calc::key(item.sheet, r, item.col)] = calc.items.size();
                    calc.items.push_back(std::move(item));
                }
    // Touched formulas, until no more are found: each one found may touch those that read it.
    std::vector<char> stale(calc.items.size(), 0);
    int passes = 0;
    for (bool more = edited; more;) {
        more = false;
        if (++passes > 64) {
            // A long chain written bottom up: every formula counts as touched.
            for (size_t i = 0; i < calc.items.size(); ++i) {
                stale[i] = 1;
                calc.cell(calc.items[i].sheet, calc.items[i].row, calc.items[i].col)->flags |= CF_STALE;
            }
            break;
        }
        for (size_t i = 0; i < calc.items.size(); ++i) {
            if (stale[i])
                continue;
            Calc::Item& it = calc.items[i];
            XlsxCellRec* c = calc.cell(it.sheet, it.row, it.col);
            bool hit = (c->flags & CF_EDITED) || calc.sheets[static_cast<size_t>(it.sheet)]->moved || it.f.unknown_inputs;
            for (size_t k = 0; !hit && k < it.f.refs.size(); ++k)
                hit = calc.touches(it.f.refs[k].first, it.f.refs[k].second);
            if (hit) {
                stale[i] = 1;
                c->flags |= CF_STALE;
                more = true;
            }
        }
    }
    for (size_t i = 0; i < calc.items.size(); ++i) {
        XlsxCellRec* c = calc.cell(calc.items[i].sheet, calc.items[i].row, calc.items[i].col);
        if (!stale[i] && (c->flags & CF_SHARED)) {
            stale[i] = 1;
            c->flags |= CF_STALE;
        }
    }
    for (size_t i = 0; i < calc.items.size(); ++i) {
        if (!stale[i])
            continue;
        Calc::Item& it = calc.items[i];
        XlsxCellRec& c = *calc.cell(it.sheet, it.row, it.col);
        const std::optional<double> v = calc.result(it.sheet, it.row, it.col, c);
        c.flags &= static_cast<uint8_t>(~(CF_RAW | CF_INTEGER));
        if (v) {
            c.cached = CK_NUMBER;
            c.num = *v == 0 ? 0.0 : *v;  // no negative zero in a file
            if (std::trunc(*v) == *v && std::fabs(*v) < 1e15)
                c.flags |= CF_INTEGER;
            if (!(c.flags & CF_ARRAY))
                c.aux = 0;
        } else {
            c.cached = CK_BLANK;
            c.num = 0;
            if (!(c.flags & CF_ARRAY))
                c.aux = 0;
        }
    }
    for (auto* d : calc.sheets)
        for (auto& [r, row] : d->rows)
            for (auto& c : row.cells)
                c.flags &= static_cast<uint8_t>(~CF_STALE);
}

}  // namespace xlsx_calc
