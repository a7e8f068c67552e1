#pragma once
// One customer's sales at a glance: the cumulative figures on top (sold, bills, received, still
// owed, first and last bill), a bar chart of the last 12 calendar months and a table per year.
// Only sales bills count (a quotation has not closed, a contract may be withdrawn). Read-only: the
// figures are a snapshot from one statistics call, made on a worker while the window says so.
//
//   CustomerSalesDialog dialog(*customer, *excel_manager, this);
//   dialog.exec();
#include <QDialog>
#include <QStringList>
#include <QVariantMap>
#include <cmath>

#include "records/party.h"
#include "ui/kit/worker_read.h"

class QChartView;
class QFrame;
class QLabel;
class QTableWidget;
class SQLiteManager;

namespace customer_sales {

inline constexpr int MONTHS_SHOWN = 12;
// The window's floor, while the figures are summed and when they need less.
inline constexpr int MIN_WIDTH = 720;
inline constexpr int MIN_HEIGHT = 620;
inline constexpr Qt::Alignment ALIGN_RIGHT = Qt::AlignRight | Qt::AlignVCenter;

// "¥" and the amount with thousands separators and two decimals, the sign after "¥" (−1234.5 →
// "¥-1,234.50"); no value, zero, false or text that is no number give "¥0.00".
QString _money(const QVariant& value);
// The month keys ("2025-02") of the last `count` calendar months up to this one (today's local
// date), oldest first; 0 gives none.
QStringList _last_months(int count = MONTHS_SHOWN);

// The amount axis of the chart: from 0 to `top` in steps of `step`, both round numbers (1, 2,
// 2.5 or 5 times a power of ten, the step a whole number), at most MAX_STEPS steps, with room
// above the highest bar (at least peak × 1.15). A peak of 0 or less gives 0 to 1.
struct AmountAxis {
    double top = 1;
    double step = 1;
    int ticks() const { return static_cast<int>(std::lround(top / step)) + 1; }
};
inline constexpr int MAX_STEPS = 5;
AmountAxis _amount_axis(double peak);

}  // namespace customer_sales

class CustomerSalesDialog : public QDialog {
    Q_OBJECT
public:
    // Whether a customer has sales figures to show: only a stored customer (one with an id). A
    // record without id would match bills by name alone, or every bill.
    static bool can_show(const Customer& customer) { return customer.id.has_value(); }

    // Builds the window and queries the figures of `customer` on a worker (its id and its trimmed
    // name: bills of that id, and older bills without id under that name); they are shown when
    // they are in. A customer without id gets the figures of no bill and no query. A query that
    // fails says so in the window.
    CustomerSalesDialog(const Customer& customer, const SQLiteManager& manager, QWidget* parent = nullptr);

    const Customer& customer() const { return _customer; }
    const QVariantMap& stats() const { return _stats; }
    // The figures are being summed.
    bool loading() const { return _read.running(); }

    // The text shown in place of the chart when the last months sold nothing.
    QString _empty_chart_text() const;

    // Built parts, for a look from outside (tests).
    QLabel* heading = nullptr;
    QLabel* date_span = nullptr;
    QList<QLabel*> metric_values;   // 累计销售额, 单数, 已收, 未收
    QChartView* chart_view = nullptr;   // null when no chart is drawn
    QLabel* empty_chart = nullptr;      // null when the chart is drawn
    QTableWidget* yearly_table = nullptr;
    QLabel* loading_label = nullptr;    // says the figures are being summed, or why they are not

private:
    void _build_ui();
    void _show_stats(const QVariantMap& stats);
    // Grows the window to what its figures need (never past the screen's free area).
    void _fit_to_content();
    QFrame* _build_summary();
    QFrame* _build_chart();
    QFrame* _build_yearly();

    Customer _customer;
    QVariantMap _stats;
    struct Read {
        QVariantMap stats;
        QString error;   // empty: read
    };
    WorkerRead<Read> _read{this};
};
