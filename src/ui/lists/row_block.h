#pragma once
#include <QList>

#include <memory>
#include <utility>

#include "ui/lists/table_model.h"

// Rows for a whole list of records moved into one shared block: the records keep their order
// and the block lives while any of its rows does. A record in a block of its own costs an
// allocation and a reference count each; a catalogue of a million records read at once does
// not need a million of them. A record edited later is replaced by an object of its own, as
// ever; the block stays until the last row into it is gone.
template <class T>
RowList rows_in_one_block(QList<T>&& records)
{
    auto block = std::make_shared<QList<T>>(std::move(records));
    RowList out;
    out.reserve(block->size());
    T* first = block->data();   // the block is never changed again: the addresses hold
    for (qsizetype i = 0; i < block->size(); ++i)
        out.append(RowObject(std::shared_ptr<T>(block, first + i)));
    return out;
}
