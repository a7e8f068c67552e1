#include "ui/lists/list_index.h"

#include <algorithm>
#include <bit>

#include "utils/platform/memory_guard.h"

namespace {

// How far ahead a record of `items` is looked for in the snapshot after a difference: a run of
// deleted records up to this long keeps the rest of the list on the index.
constexpr qsizetype LOOK_AHEAD = 256;

}  // namespace

void ListIndex::clear()
{
    _index = SearchIndex();
    _last_bits.clear();
    _last_seen.clear();
    _last_result.clear();
    _rows.clear();
    _next = 0;
    _building = false;
    _seen.clear();
    _pieces.clear();
    _mapped = false;
}

void ListIndex::start(const RowList& rows)
{
    clear();
    _rows = rows;
    _building = true;
}

bool ListIndex::step(const TextOf& text_of, qsizetype budget)
{
    if (!_building)
        return ready();
    const qsizetype end = std::min<qsizetype>(_rows.size(), _next + std::max<qsizetype>(1, budget));
    for (; _next < end; ++_next) {
        const SearchTextRef t = text_of(_rows[_next]);
        _index.add(t->utf8(), t->plain_bytes());
    }
    if (_next < _rows.size())
        return false;
    _index.finish();
    _building = false;
    for (const RowObject& row : std::as_const(_rows))
        search_cache_of(row).release();
    return_free_memory();
    return true;
}

bool ListIndex::map_rows(const RowList& items)
{
    _pieces.clear();
    const qsizetype m = _rows.size();
    const qsizetype n = items.size();
    qsizetype i = 0, j = 0, added = 0;
    while (j < n) {
        if (i < m && _rows[i] == items[j]) {
            const auto first = uint32_t(i);
            while (i < m && j < n && _rows[i] == items[j]) {
                ++i;
                ++j;
            }
            _pieces.push_back({first, uint32_t(i - first)});
            continue;
        }
        // Records deleted from the snapshot: the row may come a little further on.
        qsizetype found = -1;
        for (qsizetype k = i + 1; k < std::min(m, i + 1 + LOOK_AHEAD); ++k) {
            if (_rows[k] == items[j]) {
                found = k;
                break;
            }
        }
        if (found >= 0) {
            i = found;
            continue;
        }
        // A record the snapshot lacks.
        if (++added > MAX_NEW_ROWS)
            return false;
        if (!_pieces.empty() && _pieces.back().first == Piece::NEW)
            ++_pieces.back().count;
        else
            _pieces.push_back({Piece::NEW, 1});
        ++j;
    }
    return true;
}

bool ListIndex::covers(const RowList& items)
{
    if (!ready())
        return false;
    if (items.constData() != _seen.constData() || items.size() != _seen.size() || _seen.isEmpty()) {
        _mapped = map_rows(items);
        _seen = items;
    }
    return _mapped;
}

std::optional<RowList> ListIndex::search(const RowList& items, const QStringList& hard, const QStringList& soft,
                                         const TextOf& text_of)
{
    std::optional<RowSelection> rows = search_rows(items, hard, soft, text_of);
    if (!rows)
        return std::nullopt;
    return rows->to_list();
}

std::optional<RowSelection> ListIndex::search_rows(const RowList& items, const QStringList& hard,
                                                   const QStringList& soft, const TextOf& text_of)
{
    if (!SearchIndex::answers(hard) || !SearchIndex::answers(soft) || !covers(items))
        return std::nullopt;
    SearchIndex::Bits bits = _index.match(hard, soft);
    // Typing on often keeps the same records ("bx", then "bxg"): hand back the same list.
    const bool has_new = std::any_of(_pieces.begin(), _pieces.end(), [](const Piece& p) { return p.first == Piece::NEW; });
    if (!has_new && _last_seen.constData() == _seen.constData() && bits == _last_bits)
        return _last_result;
    auto kept = std::make_shared<RowSelection::Positions>();
    RowSelection::Positions& positions = *kept;
    qsizetype found = 0;
    for (const uint64_t w : bits)
        found += std::popcount(w);
    positions.reserve(size_t(found));
    std::optional<TermMatcher> hard_matcher, soft_matcher;
    qsizetype pos = 0;
    for (const Piece& piece : _pieces) {
        if (piece.first == Piece::NEW) {
            if (!hard_matcher) {
                hard_matcher.emplace(hard);
                soft_matcher.emplace(soft);
            }
            for (qsizetype k = pos; k < pos + piece.count; ++k) {
                const SearchTextRef t = text_of(items[k]);
                if (hard_matcher->matches_utf8(t->utf8(), t->plain_bytes()) && soft_matcher->matches_utf8(t->utf8()))
                    positions.push_back(uint32_t(k));
            }
        } else {
            const size_t first = piece.first;
            const size_t end = first + piece.count;
            for (size_t w = first >> 6; w <= (end - 1) >> 6; ++w) {
                uint64_t word = bits[w];
                const size_t base = w << 6;
                if (base < first)
                    word &= ~uint64_t(0) << (first - base);
                if (end - base < 64)
                    word &= (uint64_t(1) << (end - base)) - 1;
                while (word) {
                    const size_t d = base + size_t(std::countr_zero(word));
                    positions.push_back(uint32_t(pos + qsizetype(d - first)));
                    word &= word - 1;
                }
            }
        }
        pos += piece.count;
    }
    RowSelection out(items, std::move(kept));
    _last_bits = std::move(bits);
    _last_seen = _seen;
    _last_result = out;
    return out;
}
