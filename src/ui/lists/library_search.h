#pragma once
// The search box of a product library (the pick tables of the bill and contract pages): one
// index over the catalogue, built with it on the worker that read it, answers each keystroke
// with the rows the search rules match, in catalogue order, without reading every product.
//
//   auto search = LibrarySearch::build(rows, text_of, LibrarySearch::CodePieces::Found);   // worker
//   model->set_items(search->find(search_box->text()));                                    // GUI
//
// Built, a search is used by one thread at a time (the page's); building may run on any thread.
#include <QString>

#include <functional>
#include <memory>

#include "text/text_scan.h"
#include "ui/lists/list_index.h"
#include "ui/lists/table_model.h"

class LibrarySearch {
public:
    // From this many products a page that read its catalogue on the GUI thread has the search
    // built on a worker (the list shown stays until it lands); a shorter one is built at once.
    static constexpr qsizetype BUILT_APART_FROM = 5000;
    // A row's search text; called while building (on the building thread) and for a row the
    // index cannot answer a term for. It must not change the row.
    using TextOf = ListIndex::TextOf;
    // Whether a merchant code is also found by any piece of it, punctuation and all ("MD-0"
    // finds "MD-001"): the search rules cut "MD-0" into "md" and a lone "0", which only matches
    // a whole number.
    enum class CodePieces { Ignored, Found };

    // The search over `rows` (Product rows), built at once. Throws std::bad_alloc when memory
    // runs out.
    static std::shared_ptr<LibrarySearch> build(const RowList& rows, TextOf text_of,
                                                CodePieces pieces = CodePieces::Ignored);

    const RowList& rows() const noexcept { return _rows; }
    // The rows whose text holds every term of `text` (split_terms; a short number only where
    // it stands alone), and with CodePieces::Found also those whose code holds the whole
    // folded text; all rows when `text` holds no term.
    RowSelection find(const QString& text);
    size_t memory_bytes() const noexcept { return _index.memory_bytes() + _codes.memory_bytes(); }

private:
    LibrarySearch() = default;
    RowList _rows;
    TextOf _text_of;
    ListIndex _index;
    TextScan _codes;   // folded merchant codes, by row (CodePieces::Found only)
    bool _code_pieces = false;
};
