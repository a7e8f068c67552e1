#pragma once
#include <QList>
#include <optional>

class QTableView;
class QWidget;

// Widening table columns after a switch to a wider interface font. Fixed column widths were
// chosen for one font; in a wider one an amount like 1280.00 would be cut off. Columns only
// ever grow (the designed layout stays), and header texts are not measured (the widths already
// hold them, and two-character headers would force narrow columns wider).

// Margin added to the widest cell text of a column.
inline constexpr int CELL_EXTRA = 34;
// Rows measured per column.
inline constexpr int FIT_MAX_SCAN = 300;

// Widens every table view below `widget` (any depth, shown or hidden; `widget` itself is not
// examined); returns the number of columns widened.
int fit_all_tables(QWidget* widget, int extra = CELL_EXTRA);
// Widens the columns of `table` (all of them, or those listed) that are narrower than their
// widest text in the first `max_scan` rows plus `extra`, measured in the table's current font.
// Returns the columns widened, in the order examined. Column numbers out of range are skipped.
QList<int> fit_columns_to_text(QTableView* table, int extra = CELL_EXTRA,
                               const std::optional<QList<int>>& columns = std::nullopt, int max_scan = FIT_MAX_SCAN);

// Cell text and counts of a table widget or of any view read through its model.
QString _cell_text(QTableView* table, int row, int col);
int _column_count(QTableView* table);
int _row_count(QTableView* table);

// Keeps `table` at least `rows` rows of its row height high, with its header and frame, in its
// current font and style (the minimum follows a change of either).
void keep_min_rows(QTableView* table, int rows);

// Widens the listed columns of `table` that are narrower than `widest` (the largest figure they
// show, written as they show it) in the table's font plus `extra`: figures are never cut while a
// text column takes the room.
void fit_columns_to_figure(QTableView* table, const QList<int>& columns, const QString& widest, int extra = CELL_EXTRA);
