#include "ui/lists/library_search.h"

#include <algorithm>
#include <iterator>

#include "records/product.h"
#include "text/search.h"
#include "text/text_util.h"

std::shared_ptr<LibrarySearch> LibrarySearch::build(const RowList& rows, TextOf text_of, CodePieces pieces)
{
    std::shared_ptr<LibrarySearch> search(new LibrarySearch);
    search->_rows = rows;
    search->_text_of = std::move(text_of);
    search->_code_pieces = pieces == CodePieces::Found;
    search->_index.start(rows);
    search->_index.step(search->_text_of, rows.size());
    if (search->_code_pieces) {
        search->_codes.reserve(size_t(rows.size()), size_t(rows.size()) * 12);
        for (const RowObject& row : rows) {
            const Product* p = row.as<Product>();
            search->_codes.append(p ? search_fold(p->model).toStdString() : std::string());
        }
    }
    return search;
}

RowSelection LibrarySearch::find(const QString& text)
{
    const QStringList terms = split_terms(text);
    if (terms.isEmpty())
        return _rows;
    const auto [hard, soft] = split_hard_soft(terms);
    std::optional<RowSelection> found = _index.search_rows(_rows, hard, soft, _text_of);
    if (!found) {
        // A term the index does not answer (a rare case folding): record by record.
        const RowList matched = search_objects(_rows, terms, _text_of, [this](const RowObject& r) {
            return QString::fromUtf8(_text_of(r)->plain_utf8());
        });
        auto positions = std::make_shared<RowSelection::Positions>();
        qsizetype at = 0;
        for (const RowObject& r : matched) {
            while (_rows.at(at) != r)
                ++at;
            positions->push_back(uint32_t(at++));
        }
        found = RowSelection(_rows, std::move(positions));
    }
    if (!_code_pieces)
        return *found;
    // The rows found by a piece of their code, merged in catalogue order with those found (both
    // are positions in the rows). Only rows the terms did not find can add to them.
    const RowSelection::Positions* by_terms = found->positions();
    if (!by_terms)
        return *found;
    std::vector<uint32_t> by_code;
    _codes.for_each_holding_besides(search_fold(strip_ws(text)).toStdString(), *by_terms,
                                    [&](size_t i) { by_code.push_back(uint32_t(i)); });
    if (by_code.empty())
        return *found;
    auto merged = std::make_shared<RowSelection::Positions>();
    merged->reserve(by_terms->size() + by_code.size());
    std::set_union(by_terms->begin(), by_terms->end(), by_code.begin(), by_code.end(), std::back_inserter(*merged));
    return RowSelection(_rows, std::move(merged));
}
