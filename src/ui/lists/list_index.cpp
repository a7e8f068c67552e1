#include "ui/lists/list_index.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <thread>

#include <QScopeGuard>

#include "ui/kit/worker_read.h"

namespace {

// How far ahead a record of `items` is looked for in the snapshot after a difference: a run of
// deleted records up to this long keeps the rest of the list on the index.
constexpr qsizetype LOOK_AHEAD = 256;

}  // namespace

void ListIndex::clear()
{
    _index = SearchIndex();
    SearchIndex::Bits().swap(_last_bits);
    SearchIndex::Bits().swap(_bits);
    SearchIndex::Bits().swap(_term_bits);
    _positions.clear();
    _last_seen.clear();
    _last_result.clear();
    _has_last = false;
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
    // The snapshot shares the page's list: it is only ever read through a const reference, so
    // it never copies the list (a non-const operator[] would detach it).
    const RowList& rows = _rows;
    const qsizetype end = std::min<qsizetype>(rows.size(), _next + std::max<qsizetype>(1, budget));
    for (; _next < end; ++_next) {
        const SearchTextRef t = text_of(rows[_next]);
        _index.add(t->utf8(), t->plain_bytes());
    }
    if (_next < rows.size())
        return false;
    _index.finish();
    _building = false;
    for (const RowObject& row : rows)
        search_cache_of(row).release();
    return true;
}

bool ListIndex::build(const TextOf& text_of, const std::atomic_bool& cancel)
{
    if (!_building)
        return ready();
    const RowList& rows = _rows;   // read only: never a copy of the snapshot
    const qsizetype from = _next;
    const qsizetype n = rows.size();
    // The records' search texts are made in chunks, each cached on its record where the adding
    // finds it: a helper takes chunk after chunk, and the adding, when the chunk it needs next
    // is not made yet, takes one too instead of waiting. Chunks are taken in order, so the one
    // the adding needs is always taken before any later one.
    constexpr qsizetype CHUNK = 256;
    const auto chunks = size_t((n - from + CHUNK - 1) / CHUNK);
    std::unique_ptr<std::atomic<bool>[]> made(new std::atomic<bool>[chunks]);
    for (size_t c = 0; c < chunks; ++c)
        made[c].store(false, std::memory_order_relaxed);
    std::atomic<size_t> next_chunk{0};
    std::atomic_bool stop{false};
    // Takes the next chunk not yet taken and makes its texts; false when none is left.
    const auto make_one = [&]() {
        const size_t c = next_chunk.fetch_add(1);
        if (c >= chunks)
            return false;
        const qsizetype first = from + qsizetype(c) * CHUNK;
        const qsizetype last = std::min(n, first + CHUNK);
        try {
            for (qsizetype i = first; i < last && !stop.load(std::memory_order_relaxed); ++i)
                text_of(rows[i]);
        } catch (...) {
            // The adding makes what is missing itself (and meets the same failure, if any).
        }
        made[c].store(true, std::memory_order_release);
        return true;
    };
    std::thread helper([&] {
        while (!stop.load(std::memory_order_relaxed) && !cancel.load(std::memory_order_relaxed) && make_one()) {
        }
    });
    const auto join = qScopeGuard([&] {
        stop.store(true);
        helper.join();
    });
    for (size_t c = 0; c < chunks; ++c) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        while (!made[c].load(std::memory_order_acquire))
            if (!make_one())
                std::this_thread::yield();
        const qsizetype last = std::min(n, from + qsizetype(c + 1) * CHUNK);
        for (; _next < last; ++_next) {
            const SearchTextRef t = text_of(rows[_next]);
            _index.add(t->utf8(), t->plain_bytes());
        }
    }
    const bool done = step(text_of, 0);
    give_back_free_memory();
    return done;
}

bool ListIndex::map_rows(const RowList& items)
{
    _pieces.clear();
    const RowList& rows = _rows;   // read only: never a copy of the snapshot
    const qsizetype m = rows.size();
    const qsizetype n = items.size();
    qsizetype i = 0, j = 0, added = 0;
    while (j < n) {
        if (i < m && rows[i] == items[j]) {
            const auto first = uint32_t(i);
            while (i < m && j < n && rows[i] == items[j]) {
                ++i;
                ++j;
            }
            _pieces.push_back({first, uint32_t(i - first)});
            continue;
        }
        // Records deleted from the snapshot: the row may come a little further on.
        qsizetype found = -1;
        for (qsizetype k = i + 1; k < std::min(m, i + 1 + LOOK_AHEAD); ++k) {
            if (rows[k] == items[j]) {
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
    _index.match(hard, soft, _bits, _term_bits);
    // Typing on often keeps the same records ("bx", then "bxg"): hand back the same list.
    const bool has_new = std::any_of(_pieces.begin(), _pieces.end(), [](const Piece& p) { return p.first == Piece::NEW; });
    if (!has_new && _has_last && _last_seen.constData() == _seen.constData() && _bits == _last_bits)
        return _last_result;
    // The last answer is about to be replaced: its buffer may serve this one once the page has
    // let it go.
    _has_last = false;
    _last_result.clear();
    _last_seen.clear();
    const std::shared_ptr<RowSelection::Positions> kept = free_positions();
    RowSelection::Positions& positions = *kept;
    qsizetype found = 0;
    for (const uint64_t w : _bits)
        found += std::popcount(w);
    // Room for the whole list at once: a mapped buffer costs only the pages written, so it never
    // has to move to a new block (and be written again from the first page) as answers grow.
    positions.reserve(size_t(std::max<qsizetype>(found, items.size())));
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
                uint64_t word = _bits[w];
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
    RowSelection out(items, kept);
    _last_bits.swap(_bits);
    _last_seen = _seen;
    _last_result = out;
    _has_last = true;
    return out;
}

std::shared_ptr<RowSelection::Positions> ListIndex::free_positions()
{
    // A buffer only this index holds is in no list shown: refill it (it keeps its capacity).
    for (const std::shared_ptr<RowSelection::Positions>& p : _positions) {
        if (p.use_count() == 1) {
            p->clear();
            return p;
        }
    }
    auto p = std::make_shared<RowSelection::Positions>();
    if (_positions.size() < POSITION_BUFFERS)
        _positions.push_back(p);
    return p;
}

void ListIndex::release_spare()
{
    std::erase_if(_positions, [](const std::shared_ptr<RowSelection::Positions>& p) { return p.use_count() == 1; });
    // A buffer still shown keeps the pages a longer answer wrote before; only its rows matter.
    for (const std::shared_ptr<RowSelection::Positions>& p : _positions)
        release_unused_pages(p->data(), p->size() * sizeof(uint32_t), p->capacity() * sizeof(uint32_t));
    SearchIndex::Bits().swap(_bits);
    SearchIndex::Bits().swap(_term_bits);
}
