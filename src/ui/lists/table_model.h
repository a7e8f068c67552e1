#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QHeaderView>
#include <QList>
#include <QMetaType>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVariant>

#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/memory_guard.h"
#include "text/search.h"
#include "ui/lists/cell_delegate.h"

// The table kernel used by every large table: a column definition, a model that lays a list of
// records out as rows, a view that reports the hovered cell, and delegates that paint check
// boxes and thumbnails. No cell ever holds a widget, so a table of 100,000 rows costs what its
// visible rows cost.

// ---- Rows --------------------------------------------------------------------------------

// One row of a table: a shared reference to a record of any type. The records stay the pages'
// plain structs; a row only points at one. Sharing keeps a record alive while a background
// search still holds it after the page reloaded its list. Two rows are the same when they point
// at the same record object (identity, not equal fields).
class RowObject {
public:
    RowObject() = default;
    template <class T>
    RowObject(std::shared_ptr<T> record)   // NOLINT: rows are made from records implicitly
        : ptr_(std::const_pointer_cast<std::remove_cv_t<T>>(std::move(record))),
          type_(&type_tag<std::remove_cv_t<T>>)
    {
        if constexpr (requires(const T& r) { r.search_cache; }) {
            if (ptr_)
                cache_ = &static_cast<const T*>(ptr_.get())->search_cache;
        }
    }

    // The record when it is of type T, else nullptr.
    template <class T>
    T* as() const noexcept
    {
        return type_ == &type_tag<std::remove_cv_t<T>> ? static_cast<T*>(ptr_.get()) : nullptr;
    }
    // The record as a shared pointer of type T; null when it is of another type.
    template <class T>
    std::shared_ptr<T> shared() const noexcept
    {
        return as<T>() ? std::static_pointer_cast<T>(ptr_) : nullptr;
    }
    template <class T>
    bool is() const noexcept { return as<T>() != nullptr; }

    // The identity of the record: its address.
    const void* id() const noexcept { return ptr_.get(); }
    bool isNull() const noexcept { return !ptr_; }
    explicit operator bool() const noexcept { return bool(ptr_); }
    friend bool operator==(const RowObject& a, const RowObject& b) noexcept { return a.ptr_ == b.ptr_; }

    // The search rules take lists of pointer-like values and read `*item` as the record; a row
    // is its own record for them, and its search cache is reached through search_cache_of().
    const RowObject& operator*() const noexcept { return *this; }
    // The search text slot of the record, or nullptr for a record type without one.
    const SearchCache* search_cache() const noexcept { return cache_; }

private:
    template <class T>
    static inline const char type_tag = 0;

    std::shared_ptr<void> ptr_;
    const void* type_ = nullptr;
    const SearchCache* cache_ = nullptr;
};
Q_DECLARE_METATYPE(RowObject)

using RowList = QList<RowObject>;

// Rows that read like a RowList but may be a selection of positions in a larger list. A search
// over a million records hands the table its matches as 4-byte positions into the page's list
// instead of a million copied record references (each copy touches its record's reference count,
// and letting the old list go touches them all again). Reads follow the positions; any change
// first turns a selection into a list of its own. It converts to a RowList where one is needed.
class RowSelection {
public:
    // Large position lists live in blocks of their own (see allocate_pages).
    using Positions = std::vector<uint32_t, PageAllocator<uint32_t>>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = RowObject;
        using difference_type = qsizetype;
        using pointer = const RowObject*;
        using reference = const RowObject&;

        const_iterator() = default;
        const_iterator(const RowSelection* rows, qsizetype i) : _rows(rows), _i(i) {}
        reference operator*() const { return _rows->at(_i); }
        pointer operator->() const { return &_rows->at(_i); }
        reference operator[](difference_type d) const { return _rows->at(_i + d); }
        const_iterator& operator++() { ++_i; return *this; }
        const_iterator operator++(int) { auto c = *this; ++_i; return c; }
        const_iterator& operator--() { --_i; return *this; }
        const_iterator operator--(int) { auto c = *this; --_i; return c; }
        const_iterator& operator+=(difference_type d) { _i += d; return *this; }
        const_iterator& operator-=(difference_type d) { _i -= d; return *this; }
        friend const_iterator operator+(const_iterator a, difference_type d) { return a += d; }
        friend const_iterator operator+(difference_type d, const_iterator a) { return a += d; }
        friend const_iterator operator-(const_iterator a, difference_type d) { return a -= d; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a._i - b._i; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a._i == b._i; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a._i <=> b._i; }

    private:
        const RowSelection* _rows = nullptr;
        qsizetype _i = 0;
    };
    using iterator = const_iterator;
    using value_type = RowObject;

    RowSelection() = default;
    RowSelection(const RowList& rows) : _rows(rows) {}              // NOLINT: a list is a selection of itself
    RowSelection(RowList&& rows) : _rows(std::move(rows)) {}         // NOLINT
    RowSelection(std::initializer_list<RowObject> rows) : _rows(rows) {}
    // The rows of `base` at `positions`, in that order (every position below base.size()).
    RowSelection(RowList base, std::shared_ptr<const Positions> positions);

    qsizetype size() const noexcept { return _pos ? qsizetype(_pos->size()) : _rows.size(); }
    qsizetype count() const noexcept { return size(); }
    qsizetype length() const noexcept { return size(); }
    bool isEmpty() const noexcept { return size() == 0; }
    bool empty() const noexcept { return size() == 0; }
    const RowObject& at(qsizetype i) const { return _pos ? _rows.at(qsizetype((*_pos)[size_t(i)])) : _rows.at(i); }
    const RowObject& operator[](qsizetype i) const { return at(i); }
    const RowObject& first() const { return at(0); }
    const RowObject& constFirst() const { return at(0); }
    const RowObject& last() const { return at(size() - 1); }
    const RowObject& constLast() const { return at(size() - 1); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    qsizetype indexOf(const RowObject& row, qsizetype from = 0) const;
    bool contains(const RowObject& row) const { return indexOf(row) >= 0; }
    // Whether the rows are positions in another list (not a list of their own).
    bool is_selection() const noexcept { return bool(_pos); }
    // The list the rows are read from, and for a selection their positions in it (else null).
    const RowList& base() const noexcept { return _rows; }
    const Positions* positions() const noexcept { return _pos.get(); }

    // ---- changes (a selection becomes a list of its own first) ----
    void replace(qsizetype i, const RowObject& row);
    void append(const RowObject& row);
    void prepend(const RowObject& row);
    void removeAt(qsizetype i);
    void clear();
    template <class Pred>
    qsizetype removeIf(Pred pred)
    {
        own();
        return _rows.removeIf(pred);
    }

    // The rows `keep` accepts, in order; a selection stays a selection of the same list.
    template <class Pred>
    RowSelection filtered(Pred keep) const
    {
        if (!_pos) {
            RowList out;
            out.reserve(_rows.size());
            for (const RowObject& r : _rows)
                if (keep(r))
                    out.append(r);
            return out;
        }
        auto pos = std::make_shared<Positions>();
        pos->reserve(_pos->size());
        for (const uint32_t p : *_pos)
            if (keep(_rows.at(qsizetype(p))))
                pos->push_back(p);
        return RowSelection(_rows, std::move(pos));
    }
    // The rows in the order `order` gives: row i of the result is row order[i] of this.
    RowSelection reordered(const QList<int>& order) const;

    // A list of its own (for a selection, a copy of every reference it reaches).
    RowList to_list() const;
    operator RowList() const { return to_list(); }   // NOLINT: reads as a RowList where one is asked for

    friend bool operator==(const RowSelection& a, const RowSelection& b);
    friend bool operator==(const RowSelection& a, const RowList& b) { return a == RowSelection(b); }

private:
    // Turns a selection into a list of its own.
    void own();

    RowList _rows;                            // the rows, or the list the positions point into
    std::shared_ptr<const Positions> _pos;    // null: _rows are the rows themselves
};

// The search rules find a row's cache here (a record type without a cache has an empty one
// that is never filled: its text is built through the page's search_text_of).
const SearchCache& search_cache_of(const RowObject& row) noexcept;

// Rows for shared records, in order.
template <class T>
RowList rows_of(const QList<std::shared_ptr<T>>& records)
{
    RowList out;
    out.reserve(records.size());
    for (const auto& r : records)
        out.append(RowObject(r));
    return out;
}
// Rows for a list of records copied into shared objects of their own, in order.
template <class T>
RowList make_rows(const QList<T>& records)
{
    RowList out;
    out.reserve(records.size());
    for (const T& r : records)
        out.append(RowObject(std::make_shared<T>(r)));
    return out;
}
// The records of type T among `rows`, in order.
template <class T>
QList<std::shared_ptr<T>> records_of(const RowList& rows)
{
    QList<std::shared_ptr<T>> out;
    out.reserve(rows.size());
    for (const RowObject& r : rows)
        if (auto p = r.shared<T>())
            out.append(std::move(p));
    return out;
}

// Copies of the records of type T among `rows`, in order. Reading them on a worker is safe as
// long as nothing writes into those records meanwhile (a page replaces a changed record).
template <class T>
QList<T> copies_of(const RowSelection& rows)
{
    QList<T> out;
    out.reserve(rows.size());
    for (const RowObject& r : rows)
        if (const T* p = r.as<T>())
            out.append(*p);
    return out;
}

// ---- Columns -----------------------------------------------------------------------------

inline const QString ROLE_TEXT = QStringLiteral("text");
inline const QString ROLE_CHECK = QStringLiteral("check");
inline const QString ROLE_THUMB = QStringLiteral("thumb");

inline constexpr Qt::Alignment ALIGN_LEFT = Qt::AlignLeft | Qt::AlignVCenter;
inline constexpr Qt::Alignment ALIGN_CENTER = Qt::AlignCenter;
inline constexpr Qt::Alignment ALIGN_RIGHT = Qt::AlignRight | Qt::AlignVCenter;

// Every cell answers its row under this role.
inline constexpr int OBJECT_ROLE = Qt::UserRole + 1;

// One column of a table. Build it by field order or by name:
//   Column{.header = "名称", .getter = by<Customer>(&Customer::name), .width = 160}
// The functions receive the row and run on the GUI thread only.
struct Column {
    using Fn = std::function<QVariant(const RowObject&)>;

    QString header{};
    Fn getter{};                 // the cell value (its text form is shown); none: empty text
    QString role = ROLE_TEXT;    // ROLE_TEXT, ROLE_CHECK or ROLE_THUMB
    int width = 0;               // preset width in pixels; 0: none (applied by the page)
    QHeaderView::ResizeMode resize = QHeaderView::Interactive;   // applied by the page
    Qt::Alignment align = ALIGN_LEFT;
    Fn sort_key{};               // what the column sorts by; none: its lower-cased text
    Fn tooltip{};                // per-cell tooltip; none: no tooltip
    Fn foreground{};             // per-cell QColor, or no value for the view's colour
    QString header_tooltip{};    // empty: none
};

namespace table_detail {
template <class V>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};

template <class V>
QVariant to_variant(V&& v)
{
    using D = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<D, QVariant>)
        return std::forward<V>(v);
    else if constexpr (is_optional<D>::value)
        return v ? to_variant(*v) : QVariant();
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
        return QVariant(QString::fromUtf8(v));
    else
        return QVariant::fromValue(D(std::forward<V>(v)));
}
}  // namespace table_detail

// A column function over records of type R, from a member (&Customer::name) or any callable
// taking `const R&`. A row of another type gives no value.
template <class R, class F>
Column::Fn by(F f)
{
    return [f = std::move(f)](const RowObject& row) -> QVariant {
        const R* r = row.as<R>();
        if (!r)
            return QVariant();
        return table_detail::to_variant(std::invoke(f, *r));
    };
}

// ---- The model ---------------------------------------------------------------------------

// Lays rows out as table rows, one column per Column. It holds references to the records and
// never changes them. Check marks are kept here, keyed by record identity, never on the
// records: sorting keeps them on their records, replacing the rows drops them all.
class CrudTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CrudTableModel(const QList<Column>& columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces the columns; the table becomes empty and forgets its sort.
    void set_columns(const QList<Column>& columns);
    // Replaces all rows (sorted by the last text-column sort, if any); drops every mark. A
    // selection is kept as one: the model reads only the rows the view asks for.
    void set_items(const RowSelection& items);
    // Adds one row at the top, or at its sorted place while a text sort is in force; returns
    // its row.
    int prepend_item(const RowObject& obj);
    // Removes the first row of `obj`; false when it is not shown. When the record was checked,
    // checkedChanged follows, so the counts of checked rows never go stale.
    bool remove_item(const RowObject& obj);
    // The record of `row` was changed in place: repaint that row.
    void refresh_row(int row);
    // The record of `row`; a null row when `row` is out of range.
    RowObject item_at(int row) const;
    // The first row holding that very record, or -1.
    int row_of(const RowObject& obj) const;
    const RowSelection& items() const { return _items; }
    const QList<Column>& columns() const { return _columns; }

    void set_checked(int row, bool flag);
    void set_all_checked(bool flag);
    void clear_checks();
    int checked_count() const;
    QList<int> checked_rows() const;
    RowList checked_objects() const;

    // The first check-role column, or 0 when there is none.
    int _check_column() const;
    // `items` sorted by `column` (stable in both directions); `items` is left as it was.
    RowList _sorted(const RowList& items, const Column& column, Qt::SortOrder order) const;

    int sort_column() const { return _sort_column; }
    Qt::SortOrder sort_order() const { return _sort_order; }

signals:
    // The set of checked rows may have changed.
    void checkedChanged();

private:
    bool is_checked(const RowObject& obj) const { return _checked.value(obj.id(), false); }
    bool text_sort_active() const;
    // Row order of `items` sorted by `column`: position i of the result is the old row shown at i.
    QList<int> sorted_order(const RowSelection& items, const Column& column, Qt::SortOrder order) const;

    QList<Column> _columns;
    RowSelection _items;
    QHash<const void*, bool> _checked;
    int _checked_yes = 0;   // entries of _checked that are yes: none means no row is checked
    int _sort_column = -1;
    Qt::SortOrder _sort_order = Qt::AscendingOrder;
};

// The text a cell shows for a getter's value: text unchanged, numbers in their text form, no
// value as empty text.
QString cell_text(const QVariant& value);
// Compares two texts by Unicode code point (QString::compare orders by UTF-16 unit, which puts
// characters beyond U+FFFF before U+E000-U+FFFF).
int compare_code_points(const QString& a, const QString& b) noexcept;

// Gives each header section of `view` its column's resize mode and each column with a preset
// width that width (what a page does when it sets up its view; the model reads neither).
void apply_column_sizes(QTableView* view, const QList<Column>& columns);

// ---- The view and the delegates ----------------------------------------------------------

// The column header of the list tables. Its size is measured from its titles after every new
// list (a search answer resets the model, and the header with it): each title's measure is kept
// until the titles, the font or the style change. A new list also lays the header out anew,
// which repaints it whole: while its table's model is reset, the header's repaints are held,
// and it is repainted afterwards only when a section shown is no longer drawn as it was
// painted (its place, title, state or look).
class ListHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit ListHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Holds back the repaints the header asks for, until release_repaints(), which repaints it
    // if it shows anything else than it painted.
    void hold_repaints();
    void release_repaints();

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    VNK_TESTABLE(ListHeaderView);
    struct Measured {
        QString title;
        bool sort_shown = false;
        QSize size;
    };
    mutable QHash<int, Measured> _measured;
    // A section shown as the style draws it: its place and everything of its option the style reads.
    struct Look {
        int logical = -1;
        QRect rect;
        QString text;
        int state = 0;
        int look = 0;   // alignment, position, selection, sort arrow, orientation, direction, eliding
        qint64 palette = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };
    // The sections in the rows' area now, in their order; empty when one has a font or a picture
    // of its own (which the comparison does not follow).
    QList<Look> shown_looks() const;
    QList<Look> _painted;   // as last painted (empty: not known)
    QSize _painted_size;
    bool _held = false;
    int _repaints = 0;      // repaints asked at a release (read by the tests)
};

// The table view of every large table. It reports the cell under the mouse, so a page can
// preview a painted thumbnail, which has no widget to receive hover events.
class CrudTableView : public QTableView {
    Q_OBJECT
public:
    explicit CrudTableView(QWidget* parent = nullptr);

    std::pair<int, int> last_hover() const { return _last_hover; }
    void setModel(QAbstractItemModel* model) override;

signals:
    // The cell now under the mouse; an invalid index when the mouse is over no cell or left.
    void hoveredIndexChanged(const QModelIndex& index);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Marks the columns from `column` on for the next paint (the whole width when the table was
    // scrolled to its right end), with the scroll ranges made anew.
    void _column_resized(int column);

    std::pair<int, int> _last_hover{-1, -1};
    QMetaObject::Connection _reset_connection;
    QMetaObject::Connection _resetting_connection;
};

// In-place text editing that looks like typing into the cell: a frameless square editor over
// the cell, aligned as the cell; numbers (right-aligned cells) open all selected, other texts
// with the cursor at the end.
class FlatEditDelegate : public CellDelegate {
    Q_OBJECT
public:
    static constexpr int EDGE_PADDING = 4;

    using CellDelegate::CellDelegate;

    QString _editor_qss() const;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
};

// Paints the check column as a rounded box in the theme's colours. Only a click inside the box
// changes the mark.
// The cell's ground is drawn as the text cells draw theirs (through the style, it was half of what
// the check column cost a paint).
class CheckDelegate : public CellDelegate {
    Q_OBJECT
public:
    static constexpr int BOX_SIZE = 18;
    static constexpr int BOX_RADIUS = 5;

    using CellDelegate::CellDelegate;

    QRect _check_rect(const QRect& cell) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

// Paints a thumbnail from the page's loader, centred and at its own size. The loader gives the
// pixmap to draw (null: nothing) and the full picture's path; caching is the loader's work, it
// runs at every repaint of a visible cell.
class ThumbDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Loader = std::function<std::pair<QPixmap, QString>(const RowObject&)>;

    explicit ThumbDelegate(Loader loader, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Loader _loader;
};
