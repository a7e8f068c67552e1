#pragma once
// Pieces shared by the files of the document engine (excel_handler*.cpp); not for other modules.
#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include "utils/xlsx/xlsx.h"

Q_DECLARE_LOGGING_CATEGORY(lcExcelHandler)

namespace excel_handler_detail {

// The text a cell holds as a template sees it: a text cell's text, a formula's text (with its
// "="); empty for numbers, dates and empty cells. `is_text` tells whether the cell holds one.
inline QString cell_text(const XlsxValue& v, bool* is_text = nullptr)
{
    const bool text = v.is_text() || v.is_formula();
    if (is_text)
        *is_text = text;
    return text ? v.text_value() : QString();
}

// Every value of a cell in its text form (numbers as the program writes them); empty for an
// empty cell.
inline QString cell_value_text(const XlsxValue& v) { return v.is_empty() ? QString() : v.to_string(); }

// Every money cell the engine writes shows two decimals: the built-in documents always, a
// template's cell when its own format is the general one. A fixed format cannot drop decimals
// to fit as the general one does, so the column is widened where `widest` (the largest amount
// the column will show) would not fit and print as "###".
inline const QString MONEY_FORMAT = QStringLiteral("0.00");
void money_format_if_general(XlsxSheet& ws, int row, int col, double widest);

// A value of a record or a context written into a cell: a text that is empty leaves the cell
// without a value (its format stays).
void write_cell(XlsxSheet& ws, int row, int col, const QVariant& value);

// Merged ranges whose top row is at or below `row`, taken off the sheet (to be merged again
// after rows were inserted or deleted, since row moves leave merges where they are).
std::vector<XlsxRange> lift_merges_from(XlsxSheet& ws, int row);
void put_merges_back(XlsxSheet& ws, const std::vector<XlsxRange>& ranges, int row_delta);

}  // namespace excel_handler_detail
