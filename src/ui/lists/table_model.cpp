/*
 * Holds records as table rows, sorts and marks them, and draws and edits their cells. A
 * RowSelection is a plain list or positions into a shared base list, so a sort can rearrange
 * numbers instead of rows. CrudTableModel gets texts and sort keys from its columns' functions and
 * keeps marks by record id. When the model is reset, CrudTableView lays out at once while
 * ListHeaderView holds its repaints, then compares its last painted look with the present one. The
 * delegates draw boxes and pictures and set up editors; a click on a box returns through the
 * model's setData.
 */
#include "ui/lists/table_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QStyleOptionHeaderV2>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "text/text_util.h"
#include "ui/kit/worker_read.h"
#include "ui/theme/styles.h"

Q_LOGGING_CATEGORY(lcTableModel, "table_model")

const SearchCache& search_cache_of(const RowObject& row) noexcept
{
    // One shared empty cache stands in for a row without its own, so the returned reference stays
    // valid and callers need no null check.
    static const SearchCache none;
    const SearchCache* c = row.search_cache();
    return c ? *c : none;
}

// ---- RowSelection ------------------------------------------------------------------------

RowSelection::RowSelection(RowList base, std::shared_ptr<const Positions> positions)
    : _rows(std::move(base)), _pos(std::move(positions))
{
}

// A negative start counts as 0; a start at or past the end finds nothing and gives -1.
qsizetype RowSelection::indexOf(const RowObject& row, qsizetype from) const
{
    const qsizetype n = size();
    for (qsizetype i = std::max<qsizetype>(0, from); i < n; ++i)
        if (at(i) == row)
            return i;
    return -1;
}

// Turns a selection by positions into a plain list of its own. The edits below call this first
// because their index counts rows of the selection: with positions {4, 7}, row 1 is base row 7,
// and writing to _rows directly would hit base row 1.
void RowSelection::own()
{
    if (!_pos)
        return;
    // Read the rows out while the positions are still there: without them to_list() would give the
    // whole base.
    RowList rows = to_list();
    _pos.reset();
    _rows = std::move(rows);
}

void RowSelection::replace(qsizetype i, const RowObject& row)
{
    own();
    _rows.replace(i, row);
}

void RowSelection::append(const RowObject& row)
{
    own();
    _rows.append(row);
}

void RowSelection::prepend(const RowObject& row)
{
    own();
    _rows.prepend(row);
}

void RowSelection::removeAt(qsizetype i)
{
    own();
    _rows.removeAt(i);
}

void RowSelection::clear()
{
    // No own() here: the rows would be copied out just to be dropped.
    _pos.reset();
    _rows.clear();
}

// Gives the rows in the order listed; each number in `order` must be a valid row of this
// selection. With positions the two mappings are combined and the base is handed on: positions {4,
// 7, 9} with order {2, 0, 1} give {9, 4, 7}. Without positions a new list is built.
RowSelection RowSelection::reordered(const QList<int>& order) const
{
    if (_pos) {
        auto pos = std::make_shared<Positions>();
        pos->reserve(size_t(order.size()));
        for (const int i : order)
            pos->push_back((*_pos)[size_t(i)]);
        return RowSelection(_rows, std::move(pos));
    }
    RowList out;
    out.reserve(order.size());
    for (const int i : order)
        out.append(_rows.at(i));
    return out;
}

RowList RowSelection::to_list() const
{
    if (!_pos)
        return _rows;
    RowList out;
    out.reserve(qsizetype(_pos->size()));
    for (const uint32_t p : *_pos)
        out.append(_rows.at(qsizetype(p)));
    return out;
}

// Equality goes by the rows in their order, not by how they are stored, so a plain list can equal
// a selection by positions.
bool operator==(const RowSelection& a, const RowSelection& b)
{
    if (!a._pos && !b._pos)
        return a._rows == b._rows;
    if (a.size() != b.size())
        return false;
    // The same positions object over the same base data: equal without a walk through the rows.
    if (a._pos == b._pos && a._rows.constData() == b._rows.constData())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!(a.at(i) == b.at(i)))
            return false;
    return true;
}

// Invalid and null values become empty text and strings stay as they are; the rest goes through
// value_text. Display, text sorting and editors share this, so they write a value the same way.
QString cell_text(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return value_text(value);
}

// Orders by code point although the strings hold UTF-16 units. The first differing unit decides;
// if there is none, the shorter string comes first.
int compare_code_points(const QString& a, const QString& b) noexcept
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = pa[i], y = pb[i];
        if (x == y)
            continue;
        // Surrogates (D800-DFFF) stand for code points above FFFF: move them above E000-FFFF.
        auto fix = [](char16_t c) -> int {
            // E000-FFFF move down to D800-F7FF and D800-DFFF move up to F800-FFFF. So FF5E becomes
            // F75E and comes before the surrogate D83D, which becomes F83D; by the raw units it
            // would come after it.
            if (c >= 0xD800)
                return c >= 0xE000 ? c - 0x800 : c + 0x2000;
            return c;
        };
        return fix(x) < fix(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

namespace {

// Runs one of a column's functions for a row. Qt calls data() while painting, and an exception
// must not pass through there, so a function that throws is logged and counts as having no value.
// A column without the function gives the same result.
QVariant call_guarded(const Column::Fn& fn, const RowObject& row)
{
    if (!fn)
        return QVariant();
    try {
        return fn(row);
    } catch (const std::exception& e) {
        qCWarning(lcTableModel) << "column function failed:" << e.what();
    } catch (...) {
        qCWarning(lcTableModel) << "column function failed";
    }
    return QVariant();
}

// Booleans count as numbers, as in comparisons of sort keys.
bool is_number_type(int type) { return type == QMetaType::Bool || number_type(type) != NumberType::None; }

// The order of these names matters: natural_compare ranks values of different kinds by it, so a
// number comes before a text.
enum class KeyKind { None, Number, Text, Date, DateTime, List, Other };

KeyKind kind_of(const QVariant& v)
{
    // Checked ahead of the type, so a null value that carries a type still counts as None.
    if (!v.isValid() || v.isNull())
        return KeyKind::None;
    if (is_number_type(v.typeId()))
        return KeyKind::Number;
    switch (v.typeId()) {
    case QMetaType::QString:
        return KeyKind::Text;
    case QMetaType::QDate:
        return KeyKind::Date;
    case QMetaType::QDateTime:
        return KeyKind::DateTime;
    case QMetaType::QVariantList:
        return KeyKind::List;
    default:
        return KeyKind::Other;
    }
}

bool is_integral(const QVariant& v)
{
    const int t = v.typeId();
    return t != QMetaType::Double && t != QMetaType::Float;
}

// Natural order of two sort-key values: -1, 0, 1; sets `incomparable` (and answers by kind, so
// the order stays consistent) when the two cannot be ordered against each other.
int natural_compare(const QVariant& a, const QVariant& b, bool& incomparable)
{
    const KeyKind ka = kind_of(a), kb = kind_of(b);
    // Two empty values, or two of kind Other, are marked incomparable as well although they answer
    // 0; this is what sends sorted_order to the text forms.
    if (ka != kb || ka == KeyKind::None || ka == KeyKind::Other) {
        incomparable = true;
        return ka < kb ? -1 : (kb < ka ? 1 : 0);
    }
    switch (ka) {
    case KeyKind::Number:
        if (is_integral(a) && is_integral(b)) {
            // A large unsigned 64-bit value would turn negative in toLongLong(), so a pair with an
            // unsigned long type is compared as doubles.
            if (a.typeId() == QMetaType::ULongLong || b.typeId() == QMetaType::ULongLong
                || a.typeId() == QMetaType::ULong || b.typeId() == QMetaType::ULong) {
                const double x = a.toDouble(), y = b.toDouble();
                return x < y ? -1 : (y < x ? 1 : 0);
            }
            // Signed whole numbers are compared whole: as doubles, 2^53 and 2^53 + 1 would tie.
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (y < x ? 1 : 0);
        } else {
            const double x = a.toDouble(), y = b.toDouble();
            return x < y ? -1 : (y < x ? 1 : 0);   // NaN compares equal to everything, as in Python
        }
    case KeyKind::Text:
        return compare_code_points(a.toString(), b.toString());
    case KeyKind::Date: {
        const QDate x = a.toDate(), y = b.toDate();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case KeyKind::DateTime: {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case KeyKind::List: {
        // Tuples: the first unequal element decides, a shorter prefix comes first.
        const QVariantList x = a.toList(), y = b.toList();
        const qsizetype n = std::min(x.size(), y.size());
        for (qsizetype i = 0; i < n; ++i) {
            bool inner = false;
            const int c = natural_compare(x[i], y[i], inner);
            // Two empty elements at the same place count as equal and the next pair decides; other
            // incomparable elements make the lists incomparable. So (1, null, 3) comes before (1,
            // null, 5).
            if (inner && !(kind_of(x[i]) == KeyKind::None && kind_of(y[i]) == KeyKind::None)) {
                incomparable = true;
                return c;
            }
            if (c != 0)
                return c;
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    default:
        return 0;
    }
}

// The keys as doubles when every one is a number that a double holds exactly, so that comparing
// the doubles orders them as natural_compare does; false otherwise.
bool exact_doubles(const QList<QVariant>& keys, std::vector<double>& out)
{
    // Up to 2^53 each whole number has a double of its own; 2^53 + 1 already rounds to 2^53.
    constexpr qint64 EXACT = qint64(1) << 53;
    out.resize(static_cast<size_t>(keys.size()));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QVariant& k = keys[i];
        switch (k.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::UInt:
            out[static_cast<size_t>(i)] = k.toDouble();
            break;
        case QMetaType::LongLong: {
            const qint64 v = k.toLongLong();
            if (v > EXACT || v < -EXACT)
                return false;
            out[static_cast<size_t>(i)] = static_cast<double>(v);
            break;
        }
        default:
            // Texts, booleans, unsigned 64-bit values and invalid keys end here. `out` is then
            // filled in part and must not be used.
            return false;
        }
    }
    return true;
}

QString fallback_text(const QVariant& v)
{
    // An empty key sorts as this word: after digits and before lower-case letters.
    if (!v.isValid() || v.isNull())
        return QStringLiteral("None");
    return cell_text(v);
}

}  // namespace

// ---- CrudTableModel ----------------------------------------------------------------------

CrudTableModel::CrudTableModel(const QList<Column>& columns, QObject* parent)
    : QAbstractTableModel(parent), _columns(columns)
{
}

int CrudTableModel::rowCount(const QModelIndex& parent) const
{
    // Qt asks for the children of a cell through the same method; a flat table has none.
    return parent.isValid() ? 0 : int(_items.size());
}

int CrudTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_columns.size());
}

QVariant CrudTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= _columns.size())
        return QVariant();
    const Column& c = _columns[section];
    if (role == Qt::DisplayRole)
        return c.header;
    if (role == Qt::ToolTipRole && !c.header_tooltip.isEmpty())
        return c.header_tooltip;
    return QVariant();
}

Qt::ItemFlags CrudTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // CheckDelegate ignores clicks on a cell without this flag.
    if (index.column() < _columns.size() && _columns[index.column()].role == ROLE_CHECK)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant CrudTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _items.size() || index.column() >= _columns.size())
        return QVariant();
    const RowObject& obj = _items[index.row()];
    const Column& col = _columns[index.column()];
    // Answered ahead of the column's role, so the record can be had from a cell of the check
    // column too.
    if (role == OBJECT_ROLE)
        return QVariant::fromValue(obj);
    // A check column answers with its state and nothing else; its functions are not called.
    if (col.role == ROLE_CHECK) {
        if (role == Qt::CheckStateRole)
            return is_checked(obj) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return cell_text(call_guarded(col.getter, obj));
    case Qt::TextAlignmentRole:
        return int(col.align);
    case Qt::ToolTipRole:
        return call_guarded(col.tooltip, obj);
    case Qt::ForegroundRole:
        return call_guarded(col.foreground, obj);
    default:
        return QVariant();
    }
}

// Takes check marks and nothing else; other roles and columns are refused with false.
bool CrudTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.row() >= _items.size())
        return false;
    if (index.column() >= _columns.size() || _columns[index.column()].role != ROLE_CHECK)
        return false;
    bool ok = false;
    const int v = value.toInt(&ok);
    // A partial state, or a value that is not a number, clears the mark.
    const bool flag = ok && v == Qt::Checked;
    const RowObject& obj = _items[index.row()];
    const bool before = is_checked(obj);
    // The mark is stored under the record's id, not its row, so sorting cannot pass it to another
    // record. The counter moves by the difference: +1 for a new mark, -1 for a removed one, 0 when
    // the state was already so.
    _checked.insert(obj.id(), flag);
    _checked_yes += int(flag) - int(before);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit checkedChanged();
    return true;
}

// Tells whether new rows have to be put in order. sort() also remembers columns of other roles,
// and those leave the order alone.
bool CrudTableModel::text_sort_active() const
{
    return _sort_column >= 0 && _sort_column < _columns.size() && _columns[_sort_column].role == ROLE_TEXT;
}

// Returns row numbers of `items`, the row to show first at the front; nothing is moved. Keys are
// read once per row beforehand, so the column's function does not run again for each comparison.
// With a sort key, doubles are tried first, then the natural order, then texts.
QList<int> CrudTableModel::sorted_order(const RowSelection& items, const Column& column, Qt::SortOrder order) const
{
    const qsizetype n = items.size();
    QList<int> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    const bool descending = order == Qt::DescendingOrder;

    // Descending swaps the operands instead of reversing the result, which would turn ties around
    // as well: keys 5, 7, 5 give rows 0, 2, 1 ascending and 1, 0, 2 descending.
    auto stable = [&](auto&& less) {
        // A stable sort in both directions: ties keep their order in `items`.
        if (descending)
            std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return less(b, a); });
        else
            std::stable_sort(idx.begin(), idx.end(), less);
    };

    if (column.sort_key) {
        QList<QVariant> keys(n);
        for (qsizetype i = 0; i < n; ++i)
            keys[i] = call_guarded(column.sort_key, items[i]);
        // Keys that are all numbers a double holds exactly (amounts, counts, ages) order as their
        // doubles do; comparing those directly sorts a hundred thousand rows several times faster.
        std::vector<double> numbers;
        if (exact_doubles(keys, numbers)) {
            stable([&](int a, int b) { return numbers[static_cast<size_t>(a)] < numbers[static_cast<size_t>(b)]; });
            return idx;
        }
        // Set by whichever comparison meets such a pair. The sort still runs to its end, and its
        // result is then discarded.
        bool incomparable = false;
        stable([&](int a, int b) { return natural_compare(keys[a], keys[b], incomparable) < 0; });
        if (!incomparable)
            return idx;
        // Values of kinds that have no order between them: sort by their text forms instead.
        QStringList texts(n);
        for (qsizetype i = 0; i < n; ++i)
            texts[i] = fallback_text(keys[i]);
        // Start again from the rows' own order: the first sort has shuffled idx, and ties would
        // keep that shuffle.
        std::iota(idx.begin(), idx.end(), 0);
        stable([&](int a, int b) { return compare_code_points(texts[a], texts[b]) < 0; });
        return idx;
    }

    QStringList texts(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QVariant v = call_guarded(column.getter, items[i]);
        // Lower case makes the sort ignore capitals. Values that count as empty become empty
        // strings, which come first when ascending.
        texts[i] = counts_as_empty(v) ? QString() : cell_text(v).toLower();
    }
    stable([&](int a, int b) { return compare_code_points(texts[a], texts[b]) < 0; });
    return idx;
}

RowList CrudTableModel::_sorted(const RowList& items, const Column& column, Qt::SortOrder order) const
{
    const QList<int> idx = sorted_order(items, column, order);
    RowList out;
    out.reserve(items.size());
    for (int i : idx)
        out.append(items[i]);
    return out;
}

namespace {
// A table's rows let go of: thousands of rows are freed off the window's thread (rows made on a
// worker go back to that worker's heap there, and the heap's tidying up after them with them:
// on the window's thread it held the switch of the receivables' view 15 ms).
constexpr qsizetype RELEASE_APART_FROM = 1000;
void let_go(RowSelection&& rows)
{
    // A shorter list is not taken over: it stays in the caller's object and is freed with it.
    if (rows.size() >= RELEASE_APART_FROM)
        release_on_worker(std::move(rows));
}
}  // namespace

void CrudTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= _columns.size())
        return;
    // Remembered even when there is nothing to rearrange yet, so that set_items and prepend_item
    // put later rows in the same order.
    _sort_column = column;
    _sort_order = order;
    if (_columns[column].role != ROLE_TEXT || _items.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QList<int> idx = sorted_order(_items, _columns[column], order);
    // The inverse of idx, from old row to new: idx {2, 0, 1} gives {1, 2, 0}, so old row 0 is now
    // row 1.
    QList<int> new_row_of(idx.size());
    for (qsizetype i = 0; i < idx.size(); ++i)
        new_row_of[idx[i]] = int(i);
    let_go(std::exchange(_items, _items.reordered(idx)));
    // Persistent indexes, such as those of a selection, still name old rows here. They must be
    // moved before layoutChanged, or the selection would land on other records.
    const QModelIndexList old = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(old.size());
    for (const QModelIndex& i : old)
        moved.append(i.row() < new_row_of.size() ? index(new_row_of[i.row()], i.column()) : QModelIndex());
    changePersistentIndexList(old, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Replaces the columns and empties the table, so rows have to be set again afterwards. The sort is
// forgotten as well, because its number referred to the old columns.
void CrudTableModel::set_columns(const QList<Column>& columns)
{
    beginResetModel();
    _columns = columns;
    RowSelection shown = std::exchange(_items, {});
    _checked.clear();
    _checked_yes = 0;
    _sort_column = -1;
    endResetModel();
    // After endResetModel(), so that freeing many rows does not lengthen the reset.
    let_go(std::move(shown));
}

// Replaces the rows and drops the marks. A text sort chosen earlier is applied before the reset
// begins, so the column functions it calls run while the model is still whole. The views learn of
// the dropped marks from the reset; checkedChanged is not emitted.
void CrudTableModel::set_items(const RowSelection& items)
{
    RowSelection rows = items;
    if (text_sort_active() && rows.size() > 1)
        rows = rows.reordered(sorted_order(rows, _columns[_sort_column], _sort_order));
    beginResetModel();
    RowSelection shown = std::exchange(_items, std::move(rows));
    _checked.clear();
    _checked_yes = 0;
    endResetModel();
    let_go(std::move(shown));
}

// Adds a record and returns the row where it ended up. Under a text sort that row depends on its
// text, so the list is rebuilt and sorted within a reset; otherwise it goes in as row 0. Existing
// marks are kept either way.
int CrudTableModel::prepend_item(const RowObject& obj)
{
    if (text_sort_active() && !_items.isEmpty()) {
        beginResetModel();
        RowList rows;
        rows.reserve(_items.size() + 1);
        // In front before the stable sort, so the new record comes out above others with an equal
        // text.
        rows.append(obj);
        for (const RowObject& r : _items)
            rows.append(r);
        let_go(std::exchange(_items, _sorted(rows, _columns[_sort_column], _sort_order)));
        endResetModel();
        return row_of(obj);
    }
    beginInsertRows(QModelIndex(), 0, 0);
    _items.prepend(obj);
    endInsertRows();
    return 0;
}

// Finds the record by id and removes both its row and its mark, so a record that is gone no longer
// counts as checked. Returns false when the id is not in the table.
bool CrudTableModel::remove_item(const RowObject& obj)
{
    const int row = row_of(obj);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    _items.removeAt(row);
    endRemoveRows();
    const auto it = _checked.constFind(obj.id());
    if (it != _checked.cend()) {
        // Read before erase(), which invalidates the iterator.
        const bool was_checked = it.value();
        _checked.erase(it);
        if (was_checked) {
            --_checked_yes;
            emit checkedChanged();
        }
    }
    return true;
}

// Makes the views read the cells of this row again. The rows are not sorted anew, so the row stays
// where it is even if its sort text has changed.
void CrudTableModel::refresh_row(int row)
{
    if (row < 0 || row >= _items.size() || _columns.isEmpty())
        return;
    emit dataChanged(index(row, 0), index(row, int(_columns.size()) - 1));
}

RowObject CrudTableModel::item_at(int row) const
{
    if (row < 0 || row >= _items.size())
        return RowObject();
    return _items[row];
}

// Goes by id, so a newer object of the same record finds the row too. It searches from the top and
// gives -1 when there is no match.
int CrudTableModel::row_of(const RowObject& obj) const
{
    for (qsizetype i = 0; i < _items.size(); ++i)
        if (_items[i].id() == obj.id())
            return int(i);
    return -1;
}

int CrudTableModel::_check_column() const
{
    for (qsizetype i = 0; i < _columns.size(); ++i)
        if (_columns[i].role == ROLE_CHECK)
            return int(i);
    // With no check column, column 0 keeps the index in the change signals valid.
    return 0;
}

void CrudTableModel::set_checked(int row, bool flag)
{
    const RowObject obj = item_at(row);
    // A row out of range comes back from item_at as an empty object and changes nothing.
    if (!obj)
        return;
    const bool before = is_checked(obj);
    _checked.insert(obj.id(), flag);
    _checked_yes += int(flag) - int(before);
    const QModelIndex cell = index(row, _check_column());
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
    emit checkedChanged();
}

// Sets the mark of the rows now in the table and reports it as one change over the column, where
// set_checked in a loop would emit two signals per row.
void CrudTableModel::set_all_checked(bool flag)
{
    if (_items.isEmpty())
        return;
    _checked.clear();
    _checked.reserve(_items.size());
    for (const RowObject& obj : std::as_const(_items))
        _checked.insert(obj.id(), flag);
    // Counted from the map, not from the rows: rows that share an id share one entry.
    _checked_yes = flag ? int(_checked.size()) : 0;
    const int col = _check_column();
    emit dataChanged(index(0, col), index(int(_items.size()) - 1, col), {Qt::CheckStateRole});
    emit checkedChanged();
}

void CrudTableModel::clear_checks()
{
    // With nothing marked, no signal goes out and nothing is repainted.
    if (_checked_yes > 0)
        set_all_checked(false);
}

// The counter answers "none" without a walk over the rows; otherwise the marked rows themselves
// are counted.
int CrudTableModel::checked_count() const
{
    if (_checked_yes == 0)
        return 0;
    int n = 0;
    for (const RowObject& obj : _items)
        n += is_checked(obj);
    return n;
}

QList<int> CrudTableModel::checked_rows() const
{
    QList<int> out;
    if (_checked_yes == 0)
        return out;
    for (qsizetype i = 0; i < _items.size(); ++i)
        if (is_checked(_items[i]))
            out.append(int(i));
    return out;
}

RowList CrudTableModel::checked_objects() const
{
    RowList out;
    if (_checked_yes == 0)
        return out;
    for (const RowObject& obj : _items)
        if (is_checked(obj))
            out.append(obj);
    return out;
}

// Call this when the view has its model: a header without one has no sections, and the loop stops
// at the shorter of the two counts. A width of 0 leaves the column as wide as it is.
void apply_column_sizes(QTableView* view, const QList<Column>& columns)
{
    if (!view)
        return;
    QHeaderView* header = view->horizontalHeader();
    for (qsizetype c = 0; c < columns.size() && c < header->count(); ++c) {
        header->setSectionResizeMode(int(c), columns[c].resize);
        if (columns[c].width > 0)
            view->setColumnWidth(int(c), columns[c].width);
    }
}

// ---- CrudTableView -----------------------------------------------------------------------

ListHeaderView::ListHeaderView(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {}

// Keeps the measured size of a title and gives it again while the title and the showing of the
// sort indicator are unchanged. Font and style are not part of that test; event() empties the
// store when they change.
QSize ListHeaderView::sectionSizeFromContents(int logicalIndex) const
{
    const QAbstractItemModel* m = model();
    if (!m)
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    // Titles with a size, font or picture of their own are measured as they are, every time.
    const Qt::Orientation o = orientation();
    if (m->headerData(logicalIndex, o, Qt::SizeHintRole).isValid() || m->headerData(logicalIndex, o, Qt::FontRole).isValid()
        || m->headerData(logicalIndex, o, Qt::DecorationRole).isValid())
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    const QString title = m->headerData(logicalIndex, o, Qt::DisplayRole).toString();
    const bool sort_shown = isSortIndicatorShown();
    const auto it = _measured.constFind(logicalIndex);
    if (it != _measured.cend() && it->title == title && it->sort_shown == sort_shown)
        return it->size;
    const QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    _measured.insert(logicalIndex, {title, sort_shown, size});
    return size;
}

// Describes how the visible sections would be painted now, for comparison with what was painted
// last. An empty list also means "cannot tell", as when a title has a font or icon of its own;
// release_repaints then repaints.
QList<ListHeaderView::Look> ListHeaderView::shown_looks() const
{
    QList<Look> out;
    const QAbstractItemModel* m = model();
    const QWidget* port = viewport();
    const int across = orientation() == Qt::Horizontal ? port->width() : port->height();
    const int first = visualIndexAt(0);
    if (!m || first < 0)
        return out;
    for (int visual = first; visual < count(); ++visual) {
        const int logical = logicalIndex(visual);
        if (isSectionHidden(logical))
            continue;
        const int at = sectionViewportPosition(logical);
        // Sections are visited in visual order, so the first one beyond the edge ends the walk.
        if (at >= across)
            break;
        if (m->headerData(logical, orientation(), Qt::FontRole).isValid())
            return {};
        QStyleOptionHeaderV2 opt;
        initStyleOption(&opt);
        initStyleOptionForIndex(&opt, logical);
        if (!opt.icon.isNull())
            return {};
        const QRect rect = orientation() == Qt::Horizontal ? QRect(at, 0, sectionSize(logical), port->height())
                                                            : QRect(0, at, port->width(), sectionSize(logical));
        // The small style values share one int, each in bits of its own: the orientation starts at
        // bit 24, the direction at 26, the elide mode at 28. A new value must not overlap its
        // neighbours, or two different looks could compare equal. The palette is compared by its
        // cache key.
        out.append({logical, rect, opt.text, int(opt.state),
                    int(opt.textAlignment) | int(opt.position) << 16 | int(opt.selectedPosition) << 19
                        | int(opt.sortIndicator) << 22 | int(opt.orientation) << 24 | int(opt.direction) << 26
                        | int(opt.textElideMode) << 28 | int(opt.isSectionDragTarget) << 30,
                    opt.palette.cacheKey()});
    }
    return out;
}

// Keeps _painted in step with the screen. A full paint replaces the record and a partial one
// updates the sections it covered. Where the record would no longer match the screen it is
// emptied, which makes the next release_repaints repaint.
void ListHeaderView::paintEvent(QPaintEvent* event)
{
    QHeaderView::paintEvent(event);
    const QList<Look> now = shown_looks();
    const QRect all = viewport()->rect();
    const QRegion& painted = event->region();
    const auto covers = [&](const QRect& r) { return QRegion(r).subtracted(painted).isEmpty(); };
    if (covers(all)) {
        _painted = now;
        _painted_size = all.size();
        return;
    }
    // Part of the header (a section under the mouse): what it painted is as it is now.
    if (_painted.size() != now.size() || _painted_size != all.size()) {
        // Entries are paired by position, which fails once the number of sections or the header's
        // size has changed.
        _painted.clear();
        return;
    }
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (covers(now[i].rect)) {
            _painted[i] = now[i];
        } else if (painted.intersects(now[i].rect) && _painted[i] != now[i]) {
            _painted.clear();   // part of it painted anew, the rest as it was
            return;
        }
    }
}

// Called as a model reset begins; release_repaints must follow. _held is set just when this call
// turned the updates off, so updates disabled by someone else stay disabled after the release, and
// a second call changes nothing.
void ListHeaderView::hold_repaints()
{
    QWidget* port = viewport();
    if (_held || port->testAttribute(Qt::WA_UpdatesDisabled))
        return;
    _held = true;
    // The attribute itself, not setUpdatesEnabled(): enabling updates again that way repaints
    // the widget whole, which is what is held back here (the area has no children to pass it to).
    port->setAttribute(Qt::WA_UpdatesDisabled, true);
}

void ListHeaderView::release_repaints()
{
    if (!std::exchange(_held, false))
        return;
    QWidget* port = viewport();
    // An empty record counts as changed, since nothing is known of what is on the screen.
    const bool same = !_painted.isEmpty() && _painted_size == port->size() && _painted == shown_looks();
    // This comes before update(), which does nothing while updates are disabled.
    port->setAttribute(Qt::WA_UpdatesDisabled, false);
    if (!same) {
        ++_repaints;
        port->update();
    }
}

bool ListHeaderView::event(QEvent* event)
{
    // A title's measure depends on the font and the style sheet.
    const QEvent::Type type = event->type();
    if (type == QEvent::StyleChange || type == QEvent::FontChange || type == QEvent::Polish)
        _measured.clear();
    return QHeaderView::event(event);
}

CrudTableView::CrudTableView(QWidget* parent) : QTableView(parent)
{
    // Without tracking, moves arrive only while a button is held, and plain hovering would not
    // reach mouseMoveEvent.
    setMouseTracking(true);
    // Set up as the table's own header is (clickable, with highlighted sections).
    auto* header = new ListHeaderView(Qt::Horizontal, this);
    header->setSectionsClickable(true);
    header->setHighlightSections(true);
    setHorizontalHeader(header);
    setItemDelegate(new CellDelegate(this));
    // A column that changes width (the stretching column as the scroll bar comes or goes with a
    // new list, a column fitted to its texts) is painted in the frame that shows the change: the
    // table's own handling waits for a timer, which runs after that frame, and then paints the
    // columns a second time.
    QHeaderView* columns = horizontalHeader();
    // The replacement is connected only if the table's own connection was found and cut; otherwise
    // the table keeps handling the change, and it is not handled twice. The header must already be
    // set, because setting it makes that connection.
    if (disconnect(columns, SIGNAL(sectionResized(int,int,int)), this, SLOT(columnResized(int,int,int))))
        connect(columns, &QHeaderView::sectionResized, this, [this](int column) { _column_resized(column); });
}

void CrudTableView::_column_resized(int column)
{
    QScrollBar* across = horizontalScrollBar();
    // Taken before updateGeometries(), which can change the maximum. A view that stood at its
    // right end may be scrolled by that, moving columns on both sides, so it is repainted whole. A
    // table with no room to scroll (value and maximum 0) takes that way too.
    const int end = across->maximum();
    updateGeometries();
    if (across->value() == end) {
        viewport()->update();
        return;
    }
    // Columns before the resized one have not moved. In a viewport 800 wide with the column at
    // 300, the strip from 300 on, 500 wide, is painted; right to left it is the strip from 0 to
    // the column's right edge.
    const int x = columnViewportPosition(column);
    const QRect all = viewport()->rect();
    viewport()->update(isRightToLeft() ? QRect(0, 0, x + columnWidth(column), all.height())
                                       : QRect(x, 0, all.width() - x, all.height()));
}

void CrudTableView::setModel(QAbstractItemModel* model)
{
    // The model set before must no longer drive this view's layout.
    disconnect(_reset_connection);
    disconnect(_resetting_connection);
    // This comes before the connections below: Qt calls slots in the order of connection, so the
    // view and its header have handled the reset by the time the layout here runs.
    QTableView::setModel(model);
    if (!model)
        return;
    // A guarded pointer, because the header can be replaced and deleted while the model lives on.
    const QPointer<ListHeaderView> header = qobject_cast<ListHeaderView*>(horizontalHeader());
    // The header is laid out anew and asks to be repainted whole, several times over, while the
    // model is reset: those asks are held back until the layout below is done, and the header
    // is repainted only if something shown in it changed.
    _resetting_connection = connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [header] {
        if (header)
            header->hold_repaints();
    });
    // A new list (every search answer) is laid out at once: left to the view's deferred layout,
    // it comes after the first paint of the new rows and the whole table is painted again.
    // The headers count their sections anew during that layout, and a count that changed asks
    // for one more layout of the table: run at the first paint, it marks the whole table for a
    // second paint; run here, it is part of the one paint of the new rows.
    _reset_connection = connect(model, &QAbstractItemModel::modelReset, this, [this, header] {
        // Runs on both ways out, the early return of a hidden view included; without it the header
        // would stay with its updates off.
        const auto released = qScopeGuard([header] {
            if (header)
                header->release_repaints();
        });
        // A hidden view has no paint to get ahead of, so its layout is left to the view.
        if (!isVisible())
            return;
        doItemsLayout();
        // Carries out a layout that is still pending now, instead of at the next event or paint.
        executeDelayedItemsLayout();
    });
}

void CrudTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex idx = indexAt(event->position().toPoint());
    const std::pair<int, int> key = idx.isValid() ? std::pair{idx.row(), idx.column()} : std::pair{-1, -1};
    // Moves within one cell are not reported again; (-1, -1) stands for no cell.
    if (key != _last_hover) {
        _last_hover = key;
        emit hoveredIndexChanged(idx.isValid() ? idx : QModelIndex());
    }
    QTableView::mouseMoveEvent(event);
}

void CrudTableView::leaveEvent(QEvent* event)
{
    // Forgetting the cell makes a return to the same one count as a new hover.
    _last_hover = {-1, -1};
    emit hoveredIndexChanged(QModelIndex());
    QTableView::leaveEvent(event);
}

// ---- FlatEditDelegate --------------------------------------------------------------------

namespace {
// The horizontal alignment an editor takes from the cell, when the cell has one.
std::optional<Qt::Alignment> editor_alignment(const QModelIndex& index)
{
    const QVariant a = index.data(Qt::TextAlignmentRole);
    if (!a.isValid())
        return std::nullopt;
    const int v = a.toInt();
    // Left and purely vertical alignments give no value, so the editor keeps its default.
    // AlignRight | AlignVCenter is 0x82 and gives AlignRight.
    if (v == 0)
        return std::nullopt;
    if (v & Qt::AlignRight)
        return Qt::AlignRight;
    if (v & Qt::AlignHCenter)
        return Qt::AlignHCenter;
    return std::nullopt;
}
}  // namespace

QString FlatEditDelegate::_editor_qss() const
{
    return QStringLiteral("QLineEdit, QLineEdit:focus { border: none; border-radius: 0; padding: 0 ")
           + QString::number(EDGE_PADDING) + QStringLiteral("px; background-color: ") + theme_color("input_bg")
           + QStringLiteral("; color: ") + theme_color("on_surface") + QStringLiteral(";}");
}

QWidget* FlatEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // Built for each editor from the current theme colours, so an editor opened after a theme
    // change has the new ones.
    editor->setStyleSheet(_editor_qss());
    if (const auto a = editor_alignment(index))
        editor->setAlignment(*a);
    return editor;
}

void FlatEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    const QVariant v = index.data(Qt::EditRole);
    line->setText(v.isValid() ? cell_text(v) : QString());
    const QVariant a = index.data(Qt::TextAlignmentRole);
    // Right-aligned cells open with their whole text selected, so typing replaces it; in others
    // the cursor goes to the end and typing adds to it.
    const bool select_all = a.isValid() && a.toInt() != 0 && (a.toInt() & Qt::AlignRight);
    // After the view has shown the editor and applied its own selection; the editor as context
    // drops the step when the edit closed in between.
    QTimer::singleShot(0, line, [line, select_all] {
        if (select_all)
            line->selectAll();
        else
            line->end(false);
    });
}

void FlatEditDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    if (auto* view = qobject_cast<QAbstractItemView*>(parent()))
        editor->setGeometry(view->visualRect(index).adjusted(1, 1, -1, -1));
    else
        editor->setGeometry(option.rect);
}

// ---- CheckDelegate -----------------------------------------------------------------------

namespace {
// Rounds down for negative values too, where integer division goes towards zero: -3 gives -2, not
// -1. That happens when a cell is smaller than what is centred in it.
int floor_div2(int v) { return int(std::floor(v / 2.0)); }
}  // namespace

// Both paint() and editorEvent() take the box from here, so the place that reacts to a click is
// the place that is drawn.
QRect CheckDelegate::_check_rect(const QRect& cell) const
{
    return QRect(cell.x() + floor_div2(cell.width() - BOX_SIZE), cell.y() + floor_div2(cell.height() - BOX_SIZE),
                 BOX_SIZE, BOX_SIZE);
}

void CheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    paint_ground(painter, opt, option.palette);

    const QVariant state = index.data(Qt::CheckStateRole);
    const bool checked = state.isValid() && state.toInt() == Qt::Checked;
    const QRect box = _check_rect(option.rect);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (checked) {
        const QColor primary(theme_color(QStringLiteral("primary")));
        painter->setBrush(primary);
        painter->setPen(QPen(primary, 1));
    } else {
        painter->setBrush(QColor(theme_color(QStringLiteral("input_bg"))));
        painter->setPen(QPen(QColor(theme_color(QStringLiteral("on_surface_tertiary"))), 1));
    }
    // A one-pixel outline reaches a pixel beyond the rectangle's width and height, hence one less
    // on each to stay within the box.
    painter->drawRoundedRect(box.adjusted(0, 0, -1, -1), BOX_RADIUS, BOX_RADIUS);
    if (checked) {
        QPen tick(QColor(QStringLiteral("#FFFFFF")), 2);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter->setPen(tick);
        painter->setBrush(Qt::NoBrush);
        const QPointF o = box.topLeft();
        // The points are fixed distances from the box's corner and do not scale: a change of
        // BOX_SIZE needs new ones.
        const QPointF pts[3] = {o + QPointF(4.5, 9.5), o + QPointF(7.5, 12.5), o + QPointF(13.0, 5.5)};
        painter->drawPolyline(pts, 3);
    }
    painter->restore();
}

bool CheckDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    const QEvent::Type type = event->type();
    // Other events, such as keys, go to the base class. Past this test the event is a mouse event,
    // which the cast below relies on.
    if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick
        && type != QEvent::MouseButtonPress)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* me = static_cast<QMouseEvent*>(event);
    if (!_check_rect(option.rect).contains(me->position().toPoint()))
        return false;   // elsewhere in the cell a click only selects the row
    // The box is painted in the middle of the cell, where the style's own indicator is not:
    // the box itself is the place to click. A press or double click there is taken, a release
    // flips the mark.
    if (me->button() != Qt::LeftButton || !model || !(index.flags() & Qt::ItemIsUserCheckable))
        return false;
    // A double click arrives as press, release, double click, release. Flipping on the releases
    // makes it two flips, so an unchecked box ends unchecked.
    if (type != QEvent::MouseButtonRelease)
        return true;
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

// ---- ThumbDelegate -----------------------------------------------------------------------

ThumbDelegate::ThumbDelegate(Loader loader, QObject* parent) : QStyledItemDelegate(parent), _loader(std::move(loader))
{
}

// Draws the picture centred in the cell, over the highlight when selected; the base class paints
// nothing here. The loader runs on each paint of the cell.
void ThumbDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const RowObject obj = index.data(OBJECT_ROLE).value<RowObject>();
    if (!obj)
        return;
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.highlight());
    if (!_loader)
        return;
    QPixmap pix;
    // An exception must not leave paint() and pass through Qt's painting.
    try {
        pix = _loader(obj).first;
    } catch (...) {
        return;   // a broken picture shows as no picture
    }
    if (pix.isNull())
        return;
    const QRect r = option.rect;
    // Centred by logical size: a picture 112 pixels wide with a device pixel ratio of 2 takes up
    // 56.
    const QSize size = pix.deviceIndependentSize().toSize();
    const int x = r.left() + floor_div2(r.width() - size.width());
    const int y = r.top() + floor_div2(r.height() - size.height());
    painter->drawPixmap(x, y, pix);
}

QSize ThumbDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(56, 56); }
