/*
 * Presents the lines of a count as a flat table in which a filter can hide rows. Two index vectors
 * work as a pair: _shown maps a view row to its product row and _view_of maps back, so set_lines
 * and set_shown both replace them inside a model reset. Reads and edits from the view translate
 * their row through _shown first. An edit only stores the typed text and emits count_edited;
 * whoever handles that signal updates the line's derived fields and calls line_changed to repaint
 * it.
 */
#include "ui/pages/products/stock_take_model.h"

#include <QBrush>
#include <numeric>
#include <utility>

#include "ui/pages/products/stock_take_dialog.h"

namespace stock_take {

std::vector<CountLine> StockTakeModel::set_lines(const QList<Product>* products, std::vector<CountLine> lines)
{
    beginResetModel();
    _products = products;
    std::vector<CountLine> before = std::exchange(_lines, std::move(lines));
    _shown.resize(_lines.size());
    std::iota(_shown.begin(), _shown.end(), 0);
    // With all rows shown, both maps are the identity, so one copy serves for the other.
    _view_of = _shown;
    endResetModel();
    return before;
}

void StockTakeModel::set_shown(std::vector<int> rows)
{
    beginResetModel();
    // Rows absent from the new list must read as hidden, so all entries are cleared before the
    // shown ones are numbered. With three lines and rows {2, 0}, _view_of becomes {1, -1, 0}. Each
    // entry has to be a valid product row, as it is used as an index unchecked.
    std::fill(_view_of.begin(), _view_of.end(), -1);
    for (size_t v = 0; v < rows.size(); ++v)
        _view_of[static_cast<size_t>(rows[v])] = static_cast<int>(v);
    _shown = std::move(rows);
    endResetModel();
}

bool StockTakeModel::is_shown(int row) const { return view_row(row) >= 0; }

int StockTakeModel::view_row(int row) const
{
    if (row < 0 || row >= line_count())
        return -1;
    return _view_of[static_cast<size_t>(row)];
}

void StockTakeModel::line_changed(int row)
{
    // A hidden row has no view index to announce; its changed line is read when the row is shown
    // again.
    const int v = view_row(row);
    if (v >= 0)
        emit dataChanged(index(v, 0), index(v, columnCount() - 1));
}

int StockTakeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_shown.size());
}

int StockTakeModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : HEADERS.size(); }

QVariant StockTakeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = row_of(index.row());
    const CountLine& l = _lines[static_cast<size_t>(row)];
    const int col = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const Product& p = product(row);
        switch (col) {
        case 0: return p.name;
        case 1: return p.model;
        case 2: return p.unit;
        case 3: return _fmt(l.system);
        case EDITABLE_COLUMN: return l.count_text;
        case 5: return l.diff_text;
        default: return {};
        }
    }
    case Qt::TextAlignmentRole:
        if (col >= 3)
            return int(ALIGN_RIGHT);
        return {};
    case Qt::ToolTipRole:
        // The precision tip wins when both flags are set.
        if (col == EDITABLE_COLUMN)
            return l.count_too_precise ? THREE_DECIMALS_TIP : l.count_invalid ? NUMBERS_ONLY_TIP : COUNT_TIP;
        return {};
    case Qt::ForegroundRole: {
        const QColor& c = col == EDITABLE_COLUMN ? l.count_color : col == 5 ? l.diff_color : QColor();
        if (c.isValid())
            return QBrush(c);
        return {};
    }
    default:
        return {};
    }
}

QVariant StockTakeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < HEADERS.size())
        return HEADERS[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags StockTakeModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == EDITABLE_COLUMN)
        f |= Qt::ItemIsEditable;
    return f;
}

bool StockTakeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.column() != EDITABLE_COLUMN || index.row() >= rowCount())
        return false;
    const int row = row_of(index.row());
    // counted, change and the difference text still belong to the old text until count_edited has
    // been handled.
    _lines[static_cast<size_t>(row)].count_text = value.toString();
    emit dataChanged(index, index);
    // Passes the product row, which stays right even if a handler changes which rows are shown.
    emit count_edited(row);
    return true;
}

}  // namespace stock_take
