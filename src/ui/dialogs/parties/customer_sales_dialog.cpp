/*
 * Shows one customer's sales in a dialog that opens before its figures are known. The constructor
 * puts up a heading, a waiting label and a close button, then starts a worker that fetches a map
 * of totals. Its result comes back to _show_stats, which stores the map and builds three frames
 * from it: summary, chart and yearly table. The builders take their figures from the stored map,
 * so it has to be set before they run. The window is then resized to its new content within the
 * screen. A customer without id skips the worker and takes the same path with zero figures.
 */
#include "ui/dialogs/parties/customer_sales_dialog.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

#include <QLoggingCategory>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/bill_service.h"
#include "text/text_util.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcCustomerSales, "customer_sales_dialog")

namespace customer_sales {

QString _money(const QVariant& value)
{
    return money_text(round2(value));
}

// Walks back from the current month and prepends each key, which leaves the list oldest first.
// With today in February 2025 and a count of 3 it makes 2025-02, 2025-01 and 2024-12, and returns
// them from 2024-12 on.
QStringList _last_months(int count)
{
    // The date is read once, so year and month belong together even when midnight passes at the
    // turn of a month.
    const QDate today = clock_today();
    int y = today.year(), m = today.month();
    QStringList keys;
    for (int i = 0; i < count; ++i) {
        // The zero padding matters: _build_chart looks the monthly totals up by exactly this text,
        // so January has to be "01".
        keys.prepend(QStringLiteral("%1-%2").arg(y, 4, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')));
        if (--m == 0) {
            m = 12;
            --y;
        }
    }
    return keys;
}

// Tries steps from small to large and takes the first that needs few enough. A peak of 1000 wants
// about 1150: steps of 100 would need 12 and steps of 200 need 6, but 250 needs 5, so the axis
// runs from 0 to 1250.
AmountAxis _amount_axis(double peak)
{
    // Written as a negation so that NaN is caught too. Such a peak, like an infinite one, gets the
    // default axis from 0 to 1.
    if (!(peak > 0) || !std::isfinite(peak))
        return {};
    const double wanted = peak * 1.15;
    // The smallest round step that reaches `wanted` within MAX_STEPS steps.
    for (double power = 1; power < 1e300; power *= 10)
        for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
            // At power 1 the factor 2.5 gives a broken step, which the axis labels, printed
            // without decimals, could not show. A peak of 10 wants 11.5 and so gets 0 to 15 in
            // steps of 5, not 0 to 12.5.
            const double step = factor * power;
            if (step != std::floor(step))
                continue;
            // The small allowance absorbs floating-point noise: a quotient a hair above 5 counts
            // as 5 steps and not 6.
            const double steps = std::ceil(wanted / step - 1e-9);
            if (steps <= MAX_STEPS)
                return {steps * step, step};
        }
    // Reached only by a peak too large for any step the loop tries; the axis is then a single
    // step.
    return {wanted, wanted};
}

}  // namespace customer_sales

using namespace customer_sales;

namespace {

// The least the yearly table keeps on a low screen: its header and two rows.
constexpr int MIN_TABLE_HEIGHT = 100;

// The frame has no parent yet. It gets one, and with it an owner, when _show_stats inserts it into
// the window's layout.
QFrame* stats_frame()
{
    auto* frame = new QFrame;
    frame->setProperty("type", QStringLiteral("stats"));
    return frame;
}

// The figures of no bill at all.
QVariantMap no_sales()
{
    // Holds the same keys the builders look up, so they need no branch for a customer without id:
    // the zero count and the empty lists lead them to their "no sales" texts.
    return {{QStringLiteral("count"), 0},           {QStringLiteral("total"), 0.0},
            {QStringLiteral("received"), 0.0},      {QStringLiteral("unpaid"), 0.0},
            {QStringLiteral("first_date"), QString()}, {QStringLiteral("last_date"), QString()},
            {QStringLiteral("monthly"), QVariantList()}, {QStringLiteral("yearly"), QVariantList()}};
}

}  // namespace

CustomerSalesDialog::CustomerSalesDialog(const Customer& customer, const SQLiteManager& manager, QWidget* parent)
    : QDialog(parent), _customer(customer)
{
    setWindowTitle(QStringLiteral("销售统计 · ") + _customer.name);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    _build_ui();
    if (!_customer.id) {
        _show_stats(no_sales());
        return;
    }
    // A customer of many years has thousands of bills: the figures are summed on a worker while
    // the window says so.
    const SQLiteManager* store = &manager;
    // The worker gets copies of the id and the name and never reads the dialog's members. The
    // manager is held by pointer only, so it has to outlive the read.
    const qint64 id = *_customer.id;
    const QString name = strip_ws(_customer.name);
    _read.start(
        [store, id, name]() -> Read {
            // A failure is turned into text here, inside the worker's function, so the result
            // carries either the figures or a reason. An empty reason means success, which is what
            // the receiving function tests.
            try {
                return {store->customer_sales_stats(id, name), {}};
            } catch (const std::exception& e) {
                qCWarning(lcCustomerSales, "销售统计读取失败: %s", qUtf8Printable(error_message(e)));
                return {{}, BillService::failure_text(e)};
            }
        },
        [this](Read read) {
            // On failure the waiting label stays and gives the reason. No frame is built then, so
            // yearly_table, chart_view and the other parts made with the figures remain null.
            guarded("CustomerSalesDialog::_show_stats", [&] {
                if (read.error.isEmpty())
                    _show_stats(read.stats);
                else
                    loading_label->setText(QStringLiteral("销售统计没能读出来：") + read.error + QStringLiteral("。关掉再打开试试。"));
            });
        });
}

void CustomerSalesDialog::_build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 14);
    root->setSpacing(12);

    heading = typed_label(_customer.name.isEmpty() ? QStringLiteral("客户") : _customer.name, "heading");
    // A QLabel left to itself guesses the format, and a name that looks like markup would be
    // rendered instead of shown as typed.
    heading->setTextFormat(Qt::PlainText);
    root->addWidget(heading);
    loading_label = typed_label(QStringLiteral("正在统计…"), "muted");
    loading_label->setAlignment(Qt::AlignCenter);
    // The stretch lets the label fill the space between heading and buttons. Its place in the
    // layout is also where _show_stats puts the frames.
    root->addWidget(loading_label, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setProperty("type", QStringLiteral("secondary"));
    close->setMinimumHeight(34);
    close->setMinimumWidth(96);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    root->addLayout(buttons);
}

// Meant to run once per dialog: each call builds new frames and appends four more labels to
// metric_values.
void CustomerSalesDialog::_show_stats(const QVariantMap& stats)
{
    _stats = stats;
    // The cast holds because _build_ui installs a QVBoxLayout on this window.
    auto* root = static_cast<QVBoxLayout*>(layout());
    const int at = root->indexOf(loading_label);
    QFrame* yearly = _build_yearly();
    QFrame* chart = _build_chart();
    QFrame* summary = _build_summary();
    // Each insertion at the same index pushes the earlier ones down, so inserting from the bottom
    // up gives summary, chart, table. The stretches share spare height 3 to 2 between chart and
    // table and leave the summary none.
    root->insertWidget(at, yearly, 2);
    root->insertWidget(at, chart, 3);
    root->insertWidget(at, summary, 0);
    // Shown now, not at the next turn of the event loop as a layout shows the widgets it takes
    // into a window already up: until then the layout measures the window without them.
    for (QFrame* frame : {summary, chart, yearly})
        frame->setVisible(true);
    // Hidden, the label takes no room in the layout, so this comes before the measuring below. The
    // object stays alive for holders of the public pointer.
    loading_label->hide();
    _fit_to_content();
}

void CustomerSalesDialog::_fit_to_content()
{
    // The window was shown at its floor while the figures were summed. Now it takes what the
    // chart, the table and the figures need (with large fonts more than the floor), so nothing
    // the owner reads is cut off: the minimum follows the content (a minimum set by hand keeps a
    // layout from raising it), and the window grows to its content's preferred size. Both stay
    // inside the screen's free area, less the window frame.
    QLayout* root = layout();
    // Layouts cache their sizes. Without these two calls the minimum and the preferred size read
    // below could still be those from before the frames came in.
    root->invalidate();
    root->activate();
    // With no screen to ask, this is Qt's largest widget size and limits nothing.
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (const QScreen* s = screen()) {
        // A window not shown yet has no frame to measure, so 16 by 40 is assumed. Negative
        // differences are raised to 0 below, so they cannot make the room larger than the screen.
        const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(16, 40);
        room = s->availableGeometry().size() - frame.expandedTo(QSize(0, 0));
    }
    // A screen too low for everything at its least: the yearly table gives up rows (it scrolls)
    // before the chart loses its months.
    const int over = root->minimumSize().height() - room.height();
    if (over > 0 && yearly_table) {
        // With 700 of room and a least height of 760, 60 is over: the table would drop from 140 to
        // 80, but stops at 100.
        yearly_table->setMinimumHeight(std::max(MIN_TABLE_HEIGHT, yearly_table->minimumHeight() - over));
        root->invalidate();
        root->activate();
    }
    // The order decides who wins: content may raise the floor above the constants, and the screen
    // has the last word. With only 700 of width free, the floor is 700 and not 720.
    const QSize floor = QSize(MIN_WIDTH, MIN_HEIGHT).expandedTo(root->minimumSize()).boundedTo(room);
    setMinimumSize(floor);
    // Taking in the current size keeps a window that is already larger from shrinking, unless the
    // screen has no room for it.
    const QSize wanted = root->sizeHint().expandedTo(size()).expandedTo(floor).boundedTo(room);
    if (wanted == size())
        return;
    // Taken before the resize, which changes the frame geometry.
    const QPoint centre = frameGeometry().center();
    resize(wanted);
    if (!isVisible())
        return;
    // Grown about its centre, and kept inside the screen's free area.
    QRect frame = frameGeometry();
    frame.moveCenter(centre);
    if (const QScreen* s = screen()) {
        const QRect free = s->availableGeometry();
        // Right and bottom are corrected first, left and top last. If the frame is larger than the
        // free area, its top left corner, with the title bar, is the part that stays visible.
        frame.moveRight(std::min(frame.right(), free.right()));
        frame.moveBottom(std::min(frame.bottom(), free.bottom()));
        frame.moveLeft(std::max(frame.left(), free.left()));
        frame.moveTop(std::max(frame.top(), free.top()));
    }
    // For a window, move() places the frame and not the area inside it, hence the corner of the
    // frame rectangle.
    move(frame.topLeft());
}

QFrame* CustomerSalesDialog::_build_summary()
{
    QFrame* frame = stats_frame();
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(28);

    const qint64 count = _stats.value(QStringLiteral("count")).toLongLong();
    const double unpaid = _stats.value(QStringLiteral("unpaid")).toDouble();
    // The order here is the order on screen and in metric_values. Only an unpaid amount above zero
    // gets the "danger" look; zero or less stays muted.
    const struct {
        QString caption;
        QString value;
        const char* type;
    } metrics[] = {
        {QStringLiteral("累计销售额"), _money(_stats.value(QStringLiteral("total"))), "title"},
        {QStringLiteral("单数"), QString::number(count) + QStringLiteral(" 单"), "title"},
        {QStringLiteral("已收"), _money(_stats.value(QStringLiteral("received"))), "muted"},
        {QStringLiteral("未收"), _money(unpaid), unpaid > 0 ? "danger" : "muted"},
    };
    for (const auto& m : metrics) {
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(typed_label(m.caption, "muted"));
        QLabel* value = typed_label(m.value, m.type);
        metric_values.append(value);
        column->addWidget(value);
        row->addLayout(column);
    }
    row->addStretch();
    // The bill count, not the dates, decides between the span and the "no sales" sentence.
    date_span = typed_label(count != 0 ? _stats.value(QStringLiteral("first_date")).toString() + QStringLiteral(" ~ ")
                                             + _stats.value(QStringLiteral("last_date")).toString()
                                       : QStringLiteral("这个客户还没有销售单"),
                            "muted");
    row->addWidget(date_span);
    return frame;
}

QFrame* CustomerSalesDialog::_build_chart()
{
    QFrame* frame = stats_frame();
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    layout->addWidget(
        typed_label(QStringLiteral("近 %1 个月销售额").arg(MONTHS_SHOWN), "subheading"));

    const QStringList months = _last_months();
    // The totals are keyed by month because a month without a row must still give a bar of 0. Rows
    // for months outside the shown range are simply not looked up.
    QHash<QString, double> by_month;
    for (const QVariant& row : _stats.value(QStringLiteral("monthly")).toList()) {
        const QVariantMap m = row.toMap();
        by_month.insert(m.value(QStringLiteral("period")).toString(), m.value(QStringLiteral("total")).toDouble());
    }
    QList<qreal> values;
    for (const QString& month : months)
        values.append(by_month.value(month, 0.0));
    const qreal peak = values.isEmpty() ? 0.0 : *std::max_element(values.cbegin(), values.cend());

    // Also taken when there are rows but no total is above zero. chart_view stays null on this
    // path and empty_chart is set.
    if (!(peak > 0)) {
        layout->addStretch(1);
        empty_chart = typed_label(_empty_chart_text(), "muted");
        empty_chart->setAlignment(Qt::AlignCenter);
        empty_chart->setWordWrap(true);
        empty_chart->setMinimumHeight(80);
        layout->addWidget(empty_chart);
        layout->addStretch(1);
        return frame;
    }

    auto* set = new QBarSet(QStringLiteral("销售额"));
    set->append(values);
    set->setColor(QColor(theme_color("primary")));
    set->setBorderColor(QColor(theme_color("primary")));
    auto* series = new QBarSeries;
    series->append(set);
    series->setLabelsVisible(false);

    // Ownership runs upwards: the series owns the set, the chart owns the series and the axes, and
    // the view made at the end owns the chart.
    auto* chart = new QChart;
    chart->addSeries(series);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->hide();
    chart->setMargins(QMargins(0, 0, 0, 4));
    chart->setBackgroundRoundness(0);
    chart->setBackgroundBrush(QColor(theme_color("surface")));

    QFont axis_font = QApplication::font();
    axis_font.setPointSize(8);
    const QColor label_color(theme_color("on_surface_secondary"));

    auto* months_axis = new QBarCategoryAxis;
    QStringList categories;
    // "2025-02" becomes "2月". Bars meet their labels by position, so both follow `months`. The
    // category axis drops a repeated label; twelve consecutive months have twelve different ones.
    for (const QString& key : months)
        categories.append(QString::number(key.mid(5, 2).toInt()) + QStringLiteral("月"));
    months_axis->append(categories);
    months_axis->setLabelsFont(axis_font);
    months_axis->setLabelsColor(label_color);
    chart->addAxis(months_axis, Qt::AlignBottom);
    // An axis has to be added to the chart before a series can be attached to it.
    series->attachAxis(months_axis);

    // Round ticks: a shop owner reads 0, 500, 1000 … at a glance, not 1064815.
    const AmountAxis axis = _amount_axis(peak);
    auto* value_axis = new QValueAxis;
    value_axis->setRange(0, axis.top);
    value_axis->setTickType(QValueAxis::TicksFixed);
    // Ticks include the one at 0: from 0 to 1250 by 250 there are 5 steps and 6 ticks, each on a
    // multiple of the step.
    value_axis->setTickCount(axis.ticks());
    value_axis->setLabelFormat(QStringLiteral("%.0f"));
    value_axis->setLabelsFont(axis_font);
    value_axis->setLabelsColor(label_color);
    value_axis->setGridLineColor(QColor(theme_color("border")));
    chart->addAxis(value_axis, Qt::AlignLeft);
    series->attachAxis(value_axis);

    chart_view = new QChartView(chart);
    chart_view->setRenderHint(QPainter::Antialiasing);
    chart_view->setMinimumHeight(200);
    layout->addWidget(chart_view, 1);
    return frame;
}

// Tells a customer with older bills from one with none. It reads the stored figures, so it means
// something only once they are in.
QString CustomerSalesDialog::_empty_chart_text() const
{
    if (_stats.value(QStringLiteral("count")).toLongLong() != 0) {
        const auto or_dash = [](const QString& date) { return date.isEmpty() ? QStringLiteral("—") : date; };
        return QStringLiteral("近 %1 个月没有销售记录。\n这个客户的销售集中在 ").arg(MONTHS_SHOWN)
               + or_dash(_stats.value(QStringLiteral("first_date")).toString()) + QStringLiteral(" ~ ")
               + or_dash(_stats.value(QStringLiteral("last_date")).toString())
               + QStringLiteral("，可按年查看下方汇总。");
    }
    return QStringLiteral("开单之后，这里会按月画出这个客户的销售额。");
}

QFrame* CustomerSalesDialog::_build_yearly()
{
    QFrame* frame = stats_frame();
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    layout->addWidget(typed_label(QStringLiteral("按年汇总"), "subheading"));

    yearly_table = new QTableWidget(0, 5);
    yearly_table->setHorizontalHeaderLabels({QStringLiteral("年份"), QStringLiteral("单数"), QStringLiteral("销售额"),
                                             QStringLiteral("已收"), QStringLiteral("未收")});
    yearly_table->verticalHeader()->setVisible(false);
    yearly_table->verticalHeader()->setDefaultSectionSize(30);
    yearly_table->setSelectionMode(QAbstractItemView::NoSelection);
    yearly_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    yearly_table->setFocusPolicy(Qt::NoFocus);   // nothing to select: no focus frame either
    QHeaderView* header = yearly_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    yearly_table->setColumnWidth(0, 100);
    for (int c = 1; c < 5; ++c)
        header->setSectionResizeMode(c, QHeaderView::Stretch);

    // This is a copy, so reversing it leaves the stored figures in the order they came.
    QVariantList years = _stats.value(QStringLiteral("yearly")).toList();
    std::reverse(years.begin(), years.end());   // newest year first
    if (years.isEmpty()) {
        yearly_table->setRowCount(1);
        auto* item = new QTableWidgetItem(QStringLiteral("还没有销售记录"));
        item->setTextAlignment(Qt::AlignCenter);
        yearly_table->setItem(0, 0, item);
        // Across the row: the year column alone is too narrow for the sentence.
        yearly_table->setSpan(0, 0, 1, 5);
    } else {
        // The rows must exist before the items are set, since an item outside the table's size
        // gets no cell.
        yearly_table->setRowCount(int(years.size()));
        for (int r = 0; r < years.size(); ++r) {
            const QVariantMap y = years[r].toMap();
            // The order must match the header labels above.
            const QStringList cells = {
                y.value(QStringLiteral("period")).toString() + QStringLiteral(" 年"),
                QString::number(y.value(QStringLiteral("count")).toLongLong()) + QStringLiteral(" 单"),
                _money(y.value(QStringLiteral("total"))),
                _money(y.value(QStringLiteral("received"))),
                _money(y.value(QStringLiteral("unpaid"))),
            };
            for (int c = 0; c < cells.size(); ++c) {
                auto* item = new QTableWidgetItem(cells[c]);
                if (c > 0)
                    item->setTextAlignment(ALIGN_RIGHT);
                yearly_table->setItem(r, c, item);
            }
        }
    }
    // The height from which _fit_to_content takes rows away on a low screen, down to
    // MIN_TABLE_HEIGHT.
    yearly_table->setMinimumHeight(140);
    layout->addWidget(yearly_table, 1);
    return frame;
}
