#pragma once
// The customer statement ("对账单"): one customer's unpaid bills on A5 portrait pages for the
// customer to check one by one: date, number, amount due, paid, unpaid and age of each bill, 19
// to a page with the page header and the table header on every page, then the number of bills,
// the open total, a request to check and pay, and the seller's contact line.
//
//   statement_renderer::render_statement_pdf(name, rows, QVariant::fromValue(company), path, label);
//
// Rows are mappings as the receivables list gives them (bill_date, number, total_amount,
// received, unpaid, days are read), printed in the order given. The company is a Company record
// in a QVariant, its to_dict mapping, or null (no seller name, contact line or author).
//
// The last page is padded to 8 table rows. A last page whose rows would reach the footer's
// place (more than LAST_PAGE_ROWS) keeps its rows and the footer moves to a page of its own,
// so the total and the request never run into the sign-off block at the page bottom.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <array>

#include "pdf/drawing/a5_kit.h"

namespace statement_renderer {

// The statement's own measures (the bill's constants of the same names differ).
inline constexpr double FONT_SIZE = 8.0;
inline constexpr double HEADER_SIZE = 8.0;
inline constexpr double HEADER_H = 62;    // counted for the page header in the page capacity
inline constexpr int MIN_ROWS = 8;        // the last page shows at least this many table rows
inline constexpr double FOOTER_H = 134;   // counted below the rows in the page capacity
inline constexpr std::array<double, 6> COL_WIDTHS = {62.0, 94.0, 58.0, 58.0, 58.0, a5_kit::CONTENT_W - 330.0};
inline const QStringList HEADERS = {QStringLiteral("日期"), QStringLiteral("单号"), QStringLiteral("应结"),
                                    QStringLiteral("已付"), QStringLiteral("未付"), QStringLiteral("账龄")};
inline const QString ALL_PERIODS_LABEL = QStringLiteral("全部未付款项");

// Top of the table header and of the first row.
inline constexpr double TABLE_TOP = 86;
inline constexpr double BODY_TOP = TABLE_TOP + a5_kit::ROW_H;
// The rule of the sign-off block at the bottom of the last page (a5_kit::draw_sign_off).
inline constexpr double SIGN_OFF_RULE = a5_kit::SIGN_OFF_Y - 10;   // 501.28

// Rows a page holds (19).
int rows_per_page();
// Rows the page with the footer may hold (17): the note line below the total stays clear of
// the sign-off rule.
int last_page_rows();
// How many rows each page shows, in order: full pages, then the last one; an extra page of no
// rows carries the footer alone (no table) when the last rows fill their page past
// last_page_rows().
QList<int> page_layout(qsizetype rows);

// Writes the statement to `output_path` (its folder created) and returns its absolute path. The
// file is drawn in memory and put in place with one rename, so on failure (FileError,
// std::invalid_argument for an age that is no whole number, std::runtime_error from drawing)
// an earlier file of that name stays exactly as it was.
QString render_statement_pdf(const QString& customer_name, const QList<QVariantMap>& records,
                             const QVariant& company, const QString& output_path,
                             const QString& period_label = ALL_PERIODS_LABEL);
// The PDF file of the statement, drawn in memory.
QByteArray statement_pdf_bytes(const QString& customer_name, const QList<QVariantMap>& records,
                               const QVariant& company, const QString& period_label = ALL_PERIODS_LABEL);

// The pieces of a page. y is the distance from the top edge.
// Title, page number, customer, seller name, period and date, rule; returns TABLE_TOP.
double draw_page_header(a5_kit::Layout& lay, const QString& customer_name, const QVariant& company,
                        const QString& period_label, int page_no, int total_pages);
// The column headings in a framed row at y; returns y + ROW_H.
double draw_table_header(a5_kit::Layout& lay, double y);
// One bill in a framed row at y; returns y + ROW_H.
double draw_row(a5_kit::Layout& lay, double y, const QVariantMap& record);
// Count, total and request below the row that ends at y; the sign-off block at the page bottom.
void draw_footer(a5_kit::Layout& lay, const QList<QVariantMap>& records, const QVariant& company, double y);

}  // namespace statement_renderer
