#pragma once
#include <QStringList>

#include <atomic>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "text/search_index.h"
#include "ui/lists/table_model.h"

// The search index of one list page, over a snapshot of the page's records. It is built in
// steps once the records' search texts are warm, and then answers a search with the same rows
// in the same order as the two-stage search over the page's `items`.
//
// The page edits `items` freely (replaces, appends, removes records). Each search compares
// `items` with the snapshot by record identity: records still in the snapshot are answered by
// the index, the few new ones by their own search texts. When `items` has moved too far from
// the snapshot, the index answers nothing and the page searches as without it (and builds a
// new one).
class ListIndex {
public:
    using TextOf = std::function<SearchTextRef(const RowObject&)>;

    // At most this many records of `items` may be missing from the snapshot.
    static constexpr qsizetype MAX_NEW_ROWS = 4096;

    // Forgets the index and the snapshot.
    void clear();
    // Starts building over `rows`, dropping any index.
    void start(const RowList& rows);
    bool building() const noexcept { return _building; }
    bool ready() const noexcept { return _index.finished(); }
    // Adds up to `budget` more records of the snapshot (their search texts through `text_of`);
    // true once the index is finished, when the records' own cached texts are let go (the
    // index holds what searching needs). The heap's pages they leave free are the owner's to
    // give back: on the window's thread that took tens of milliseconds, in the middle of the
    // typing the index was built for. Throws std::bad_alloc when memory runs out.
    bool step(const TextOf& text_of, qsizetype budget);
    // Adds the rest of the snapshot at once, with a helper thread making the records' search
    // texts ahead of the adding, and has the heap's free pages given back (once the user's
    // typing pauses); for a worker. False when
    // `cancel` was set on the way. Throws as step() does.
    bool build(const TextOf& text_of, const std::atomic_bool& cancel);

    // The rows of `items` whose plain text holds every hard term and whose search text holds
    // every soft term, in `items` order; nullopt when the index cannot answer (not finished,
    // a term of a kind it does not index, or `items` too far from the snapshot).
    std::optional<RowList> search(const RowList& items, const QStringList& hard, const QStringList& soft,
                                  const TextOf& text_of);
    // The same rows as a selection of `items` (positions only: no record reference is copied,
    // which is what a broad search over a million records would spend its time on).
    std::optional<RowSelection> search_rows(const RowList& items, const QStringList& hard, const QStringList& soft,
                                            const TextOf& text_of);
    // False when `items` has moved too far from the snapshot for the index to answer.
    bool covers(const RowList& items);

    size_t memory_bytes() const noexcept { return _index.memory_bytes(); }
    // Lets go of the answer buffers no shown list uses any more, and of the pages past the rows
    // of those still shown (for a pause in the searching, before the page gives free memory
    // back).
    void release_spare();

private:
    // A run of rows of `items`: consecutive records of the snapshot from `first`, or records
    // the snapshot lacks (`first` is NEW).
    struct Piece {
        static constexpr uint32_t NEW = UINT32_MAX;
        uint32_t first = NEW;
        uint32_t count = 0;
    };
    // Lays `items` out as pieces; false when too many records are new.
    bool map_rows(const RowList& items);

    SearchIndex _index;
    RowList _rows;   // the snapshot, record i of the index is _rows[i]
    qsizetype _next = 0;
    bool _building = false;
    // The `items` the pieces describe (shared, so any change of the page's list is a new list).
    RowList _seen;
    std::vector<Piece> _pieces;
    bool _mapped = false;
    // A buffer for the positions of the next answer: one no answer still shown holds.
    std::shared_ptr<RowSelection::Positions> free_positions();

    // The last answer, handed back while the same records match on the same list.
    SearchIndex::Bits _last_bits;
    RowList _last_seen;
    RowSelection _last_result;
    bool _has_last = false;
    // Buffers kept from search to search: every keystroke over a long list would otherwise
    // allocate a bit set per term and a list of positions, and each fresh block of that size
    // lands on heap pages given back to the system before, which the process then holds again.
    SearchIndex::Bits _bits, _term_bits;
    static constexpr size_t POSITION_BUFFERS = 3;
    std::vector<std::shared_ptr<RowSelection::Positions>> _positions;
};
