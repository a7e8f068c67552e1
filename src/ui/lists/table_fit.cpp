/*
 * Sizes table views to their contents: widens columns to the text they show and sets a minimum
 * height in rows. Cell texts and counts are read from a table widget's items or, for other views,
 * through the model, so one measuring loop serves both. A column narrower than its need is
 * widened; a wider one is left as it is.
 */
#include "ui/lists/table_fit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>
#include <QTableWidget>

#include "ui/lists/table_model.h"

namespace {

// Recomputes the table's minimum height when its font or style changes, since header and row
// heights depend on both.
class MinRows : public QObject {
public:
    MinRows(QTableView* table, int rows) : QObject(table), table_(table), rows_(rows)
    {
        table->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (watched == table_ && (t == QEvent::FontChange || t == QEvent::StyleChange || t == QEvent::Polish))
            apply();
        // The event goes on to the table; this object just watches it.
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        const QHeaderView* header = table_->horizontalHeader();
        // A hidden header still has a size hint, so it is counted as 0 here.
        const int head = header->isHidden() ? 0 : header->sizeHint().height();
        // With a 30 px header, 5 rows of 32 px and a 1 px frame this gives 30 + 160 + 2 = 192.
        table_->setMinimumHeight(head + rows_ * table_->verticalHeader()->defaultSectionSize() +
                                 2 * table_->frameWidth());
    }

    QTableView* table_;
    int rows_;
};

}  // namespace

void fit_columns_to_figure(QTableView* table, const QList<int>& columns, const QString& widest, int extra)
{
    if (!table)
        return;
    const int width = table->fontMetrics().horizontalAdvance(widest) + extra;
    for (int c : columns)
        if (table->columnWidth(c) < width)
            table->setColumnWidth(c, width);
}

void keep_min_rows(QTableView* table, int rows)
{
    // The table is the parent and deletes the object with itself.
    if (table)
        new MinRows(table, rows);
}

QString _cell_text(QTableView* table, int row, int col)
{
    if (!table)
        return QString();
    if (auto* w = qobject_cast<QTableWidget*>(table)) {
        // A cell with no item set gives null, read as empty text.
        const QTableWidgetItem* item = w->item(row, col);
        return item ? item->text() : QString();
    }
    const QAbstractItemModel* m = table->model();
    if (!m)
        return QString();
    return cell_text(m->data(m->index(row, col), Qt::DisplayRole));
}

int _column_count(QTableView* table)
{
    if (!table)
        return 0;
    if (auto* w = qobject_cast<QTableWidget*>(table))
        return w->columnCount();
    return table->model() ? table->model()->columnCount() : 0;
}

int _row_count(QTableView* table)
{
    if (!table)
        return 0;
    if (auto* w = qobject_cast<QTableWidget*>(table))
        return w->rowCount();
    return table->model() ? table->model()->rowCount() : 0;
}

QList<int> fit_columns_to_text(QTableView* table, int extra, const std::optional<QList<int>>& columns,
                               int max_scan)
{
    QList<int> widened;
    if (!table)
        return widened;
    const int n = _column_count(table);
    if (n <= 0)
        return widened;
    const QFontMetrics fm(table->font());
    QList<int> wanted;
    if (columns) {
        wanted = *columns;
    } else {
        for (int c = 0; c < n; ++c)
            wanted.append(c);
    }
    const int rows = std::min(_row_count(table), max_scan);
    for (int c : std::as_const(wanted)) {
        if (c < 0 || c >= n)
            continue;
        int widest = 0;
        for (int r = 0; r < rows; ++r) {
            const QString text = _cell_text(table, r, c);
            if (!text.isEmpty())
                widest = std::max(widest, fm.horizontalAdvance(text));
        }
        // A column without text in the scanned rows keeps its width.
        if (widest <= 0)
            continue;
        const int need = widest + extra;
        // With a widest text of 80 and an extra of 34, a column of 100 grows to 114 and one of 120
        // stays.
        if (table->columnWidth(c) < need) {
            table->setColumnWidth(c, need);
            widened.append(c);
        }
    }
    return widened;
}

int fit_all_tables(QWidget* widget, int extra)
{
    if (!widget)
        return 0;
    int total = 0;
    for (QTableView* t : widget->findChildren<QTableView*>())
        total += int(fit_columns_to_text(t, extra).size());
    return total;
}
