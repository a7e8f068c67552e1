/*
 * Draws a customer's account statement as an A5 PDF: a row for each bill with its amounts and age,
 * then the unpaid total and a sign-off. page_layout fixes the rows of each page before anything is
 * drawn, because every page header needs the page count. statement_pdf_bytes then walks that plan,
 * passing y from the table heading through the rows to the footer. The sign-off takes no y from
 * the rows, so last_page_rows limits how many may stand above it.
 */
#include "pdf/drawing/statement_renderer.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/money.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "records/bill_age.h"
#include "records/party.h"
#include "text/text_util.h"

using a5_kit::Align;
using a5_kit::CONTENT_W;
using a5_kit::Layout;
using a5_kit::MARGIN;
using a5_kit::PAGE_H;
using a5_kit::PAGE_W;
using a5_kit::ROW_H;

namespace statement_renderer {
namespace {

constexpr double RIGHT = PAGE_W - MARGIN;
const QString NO_VALUE = QStringLiteral("—");
// The footer's lines below the last row: count and total on +24, their rule on +40, the note on
// +54; the note keeps this much room above the sign-off rule.
constexpr double FOOTER_NOTE = 54;
constexpr double NOTE_CLEARANCE = 8;

// An amount in cents by round2; none for a value that holds no number (shown as "0.00").
QVariant cents(const QVariant& value)
{
    // The invalid default keeps "no number" apart from a real 0, which lets draw_footer skip such
    // a value.
    const QVariant n = to_num(value, QVariant());
    return n.isValid() ? QVariant(round2(n)) : QVariant();
}

QString age_text(const QVariant& days)
{
    // Zero whole days prints the dash, so only a non-zero age carries the unit, as in "12 天".
    const int whole = whole_days(days);
    return whole == 0 ? NO_VALUE : QString::number(whole) + QStringLiteral(" 天");
}

bool left_column(int column) { return column < 2; }

void column_separators(Layout& lay, double y)
{
    double x = MARGIN;
    // Stops before the last column: only inner borders are drawn here, as the row's rectangle
    // already gives the outer edges.
    for (std::size_t i = 0; i + 1 < COL_WIDTHS.size(); ++i) {
        x += COL_WIDTHS[i];
        lay.line(x, y, x, y + ROW_H, 0.4);
    }
}

}  // namespace

int rows_per_page() { return a5_kit::rows_per_page(MARGIN + HEADER_H, FOOTER_H); }

int last_page_rows()
{
    // Height left for rows once the note's depth and its clearance are taken from the space above
    // the sign-off rule. Only whole rows count, so room for 7.9 rows gives 7; negative room gives
    // 0.
    const double room = SIGN_OFF_RULE - NOTE_CLEARANCE - FOOTER_NOTE - BODY_TOP;
    return std::clamp(static_cast<int>(std::floor(room / ROW_H)), 0, rows_per_page());
}

QList<int> page_layout(qsizetype rows)
{
    // Must be at least 1, or the loop below would never use up its rows.
    const int per_page = rows_per_page();
    QList<int> pages;
    for (qsizetype left = rows; left > 0; left -= per_page)
        pages.append(static_cast<int>(std::min<qsizetype>(left, per_page)));
    // A trailing 0 means a page for the footer alone. If a page holds P rows and the last one L,
    // fewer than P, then P + L rows give [P, L], but P + L + 1 give [P, L + 1, 0]. No rows at all
    // give [0], so there is always a page to draw.
    if (pages.isEmpty() || pages.last() > last_page_rows())
        pages.append(0);
    return pages;
}

double draw_page_header(Layout& lay, const QString& customer_name, const QVariant& company, const QString& period_label,
                        int page_no, int total_pages)
{
    lay.text(MARGIN, MARGIN + 14, QStringLiteral("对账单"), 14, true);
    if (total_pages > 1)
        lay.text(RIGHT, MARGIN + 14, QStringLiteral("第 %1/%2 页").arg(page_no).arg(total_pages), 8, false, Align::Right);
    // The seller's name takes at most 45 % of the line; a customer name too long for the rest is
    // cut rather than drawn over it.
    const QString seller = a5_kit::fit(a5_kit::company_text(company, QStringLiteral("name")), CONTENT_W * 0.45, lay.bold, 9);
    // Includes a 12 pt gap: a seller name 100 pt wide leaves the customer CONTENT_W - 112. Without
    // a seller the customer gets the whole line.
    const double seller_w = seller.isEmpty() ? 0.0 : a5_kit::text_width(seller, lay.bold, 9).value_or(0.0) + 12;
    const QString customer = QStringLiteral("客户：") + (customer_name.isEmpty() ? NO_VALUE : customer_name);
    lay.text(MARGIN, MARGIN + 30, a5_kit::fit(customer, CONTENT_W - seller_w, lay.bold, 9), 9, true);
    if (!seller.isEmpty())
        lay.text(RIGHT, MARGIN + 30, seller, 9, true, Align::Right);
    lay.text(MARGIN, MARGIN + 44, QStringLiteral("范围：") + period_label, 8.5);
    lay.text(RIGHT, MARGIN + 44, QStringLiteral("统计至 ") + clock_today().toString(QStringLiteral("yyyy-MM-dd")), 8.5,
             false, Align::Right);
    lay.line(MARGIN, MARGIN + 54, RIGHT, MARGIN + 54, 0.6, 0.55);
    // statement_pdf_bytes starts the table at TABLE_TOP and ignores this result, so changing it
    // alone does not move the table.
    return MARGIN + 60;
}

double draw_table_header(Layout& lay, double y)
{
    lay.rect(MARGIN, y, CONTENT_W, ROW_H);
    double x = MARGIN;
    for (std::size_t i = 0; i < COL_WIDTHS.size(); ++i) {
        const double w = COL_WIDTHS[i];
        const int column = static_cast<int>(i);
        if (left_column(column))
            lay.text(x + 4, y + 13, HEADERS.at(column), HEADER_SIZE, true);
        else
            lay.text(x + w - 4, y + 13, HEADERS.at(column), HEADER_SIZE, true, Align::Right);
        x += w;
    }
    column_separators(lay, y);
    return y + ROW_H;
}

double draw_row(Layout& lay, double y, const QVariantMap& record)
{
    lay.rect(MARGIN, y, CONTENT_W, ROW_H);
    // Indexed in step with COL_WIDTHS and HEADERS, so a column added to or taken from one must
    // change in all three. A further width without a cell would read past this array.
    const QString cells[6] = {
        value_text(record.value(QStringLiteral("bill_date"))),
        value_text(record.value(QStringLiteral("number"))),
        a5_kit::money(cents(record.value(QStringLiteral("total_amount")))),
        a5_kit::money(cents(record.value(QStringLiteral("received")))),
        a5_kit::money(cents(record.value(QStringLiteral("unpaid")))),
        age_text(record.value(QStringLiteral("days"))),
    };
    double x = MARGIN;
    for (std::size_t i = 0; i < COL_WIDTHS.size(); ++i) {
        const double w = COL_WIDTHS[i];
        if (left_column(static_cast<int>(i)))
            lay.text(x + 4, y + 13, a5_kit::fit(cells[i], w - 6, lay.body, FONT_SIZE), FONT_SIZE);
        else
            lay.figure(x + w - 4, y + 13, cells[i], w - 8, FONT_SIZE);
        x += w;
    }
    column_separators(lay, y);
    return y + ROW_H;
}

void draw_footer(Layout& lay, const QList<QVariantMap>& records, const QVariant& company, double y)
{
    // A value that holds no number adds nothing; the bill still counts.
    double total = 0.0;
    // Adds the amounts already rounded, so the total agrees with the printed rows: 1.004 twice
    // makes 2.00, not 2.01. Rounding again after each step keeps binary fractions from building up
    // an error over many bills.
    for (const QVariantMap& r : records) {
        const QVariant unpaid = cents(r.value(QStringLiteral("unpaid")));
        if (unpaid.isValid())
            total = round2(total + unpaid.toDouble());
    }

    // The steps below put the baselines at +24 and +54 and the rule at +40 from the y passed in.
    // last_page_rows reckons with the +54 through FOOTER_NOTE, so both must change together.
    y += 14;
    // Leaves 132 pt for the total, of which 8 pt separate it from the label, so the figure has 124
    // pt.
    const double label_right = RIGHT - 132;
    lay.text(label_right, y + 10, QStringLiteral("未付合计（%1 笔）").arg(records.size()), 10, true, Align::Right);
    lay.figure(RIGHT, y + 10, QStringLiteral("￥") + a5_kit::money(total), RIGHT - label_right - 8, 11, true);
    y += 26;
    lay.line(MARGIN, y, RIGHT, y, 0.4, 0.7);
    y += 14;
    lay.text(MARGIN, y, QStringLiteral("请核对以上金额，如有疑问请与我们联系。核对无误后请安排付款，谢谢。"), 8);

    a5_kit::draw_sign_off(lay, company);
}

QByteArray statement_pdf_bytes(const QString& customer_name, const QList<QVariantMap>& records, const QVariant& company,
                               const QString& period_label)
{
    const QList<int> pages = page_layout(records.size());
    const int total_pages = static_cast<int>(pages.size());
    return a5_kit::document_pdf(
        QStringLiteral("对账单 ") + strip_ws(customer_name), company, [&](a5_kit::A5Document& doc, Layout& lay) {
            // Carries on across pages. The counts in `pages` add up to records.size(), so the
            // reads below stay within the list.
            qsizetype next = 0;
            for (int p = 0; p < total_pages; ++p) {
                if (p > 0)
                    doc.new_page();
                const bool last = p == total_pages - 1;
                draw_page_header(lay, customer_name, company, period_label, p + 1, total_pages);
                // The page the footer was handed to holds only the total: no headings over rows
                // that are not there (a statement of no bill still shows its empty table).
                if (last && pages[p] == 0 && !records.isEmpty()) {
                    draw_footer(lay, records, company, TABLE_TOP);
                    continue;
                }
                double y = draw_table_header(lay, TABLE_TOP);
                for (int i = 0; i < pages[p]; ++i)
                    y = draw_row(lay, y, records.at(next++));
                // Pads a short last page with empty frames up to MIN_ROWS; with more rows than
                // that the count is negative and nothing is added. MIN_ROWS must not exceed
                // last_page_rows(), or the padding would push the note towards the sign-off.
                for (int empty = last ? MIN_ROWS - pages[p] : 0; empty > 0; --empty) {
                    lay.rect(MARGIN, y, CONTENT_W, ROW_H);
                    y += ROW_H;
                }
                if (last)
                    draw_footer(lay, records, company, y);
            }
        });
}

QString render_statement_pdf(const QString& customer_name, const QList<QVariantMap>& records, const QVariant& company,
                             const QString& output_path, const QString& period_label)
{
    const QFileInfo target(output_path);
    const QString absolute = target.absoluteFilePath();
    make_dirs(target.absolutePath());
    // Drawn completely before the target is written, so an exception while drawing leaves an
    // earlier file there as it was.
    const QByteArray pdf = statement_pdf_bytes(customer_name, records, company, period_label);
    atomic_write_bytes(absolute, pdf);
    return absolute;
}

}  // namespace statement_renderer
