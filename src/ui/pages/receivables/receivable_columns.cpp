// The column sets of the receivables page's four views and the rules of their cells.
#include <QColor>
#include <stdexcept>

#include "base/money.h"
#include "pdf/drawing/a5_kit.h"
#include "text/text_util.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/theme/styles.h"

using receivable_stats::GroupRow;
using receivable_stats::ReceivableRow;

namespace receivables {

// Builds the column lists the table shows, one list for each view key, from small factories that
// pair a row field with the way its cell reads. Text columns carry one getter. Number columns
// carry two, one for the formatted cell and one for the raw value used in sorting, so the order
// never depends on units or currency formatting. The bill view reads ReceivableRow and the other
// views read GroupRow, and the group views append one shared block of figures. Nothing is cached
// here: each call of _columns_for makes new columns, and the page calls it when the view changes.
QString _money(const QVariant& value) { return page_money(value); }

// One rule serves both row types, so the age column of the bill view and the oldest column of the
// group views turn red at the same age. An invalid QVariant means no colour of its own.
QVariant overdue_red(const RowObject& record)
{
    // Stays 0 when the record is neither row type. A group is judged by its oldest bill alone, so
    // one old bill reddens the cell however recent the others are.
    int days = 0;
    if (const ReceivableRow* r = record.as<ReceivableRow>())
        days = r->days;
    else if (const GroupRow* g = record.as<GroupRow>())
        days = g->oldest_days;
    // The limit itself counts as overdue: a row at exactly DANGER_DAYS is red.
    if (days < DANGER_DAYS)
        return {};
    // Looked up at paint time, so the colour follows a theme change.
    return QColor(theme_color(QStringLiteral("danger")));
}

// Returns an empty string unless both names are present and differ. The bill view turns that empty
// string into "no tooltip".
QString _customer_rename_tooltip(const ReceivableRow& record)
{
    if (record.bill_customer_name.isEmpty() || record.customer_name.isEmpty()
        || record.bill_customer_name == record.customer_name)
        return {};
    return QStringLiteral("开单时客户名：") + record.bill_customer_name + QStringLiteral("\n现名：") + record.customer_name;
}

namespace {

Column::Fn bill_text(QString ReceivableRow::*field) { return by<ReceivableRow>(field); }
Column::Fn bill_money(double ReceivableRow::*field)
{
    // Captures the member pointer by value, so the getter stays valid after this function returns.
    return by<ReceivableRow>([field](const ReceivableRow& r) { return _money(r.*field); });
}
Column::Fn bill_number(double ReceivableRow::*field) { return by<ReceivableRow>(field); }
Column::Fn group_text(QString GroupRow::*field) { return by<GroupRow>(field); }
Column::Fn group_money(double GroupRow::*field)
{
    return by<GroupRow>([field](const GroupRow& g) { return _money(g.*field); });
}
// The two overloads let a call name just the field: &GroupRow::count picks the int one,
// &GroupRow::total the double one.
Column::Fn group_value(int GroupRow::*field) { return by<GroupRow>(field); }
Column::Fn group_value(double GroupRow::*field) { return by<GroupRow>(field); }
// The getter keeps the bare pointer to unit, so pass only string literals or text that outlives
// the column. A count of 3 with " 笔" reads "3 笔".
Column::Fn group_count(int GroupRow::*field, const char* unit)
{
    return by<GroupRow>([field, unit](const GroupRow& g) { return QString::number(g.*field) + QString::fromUtf8(unit); });
}

// Cell and key must read the same field, or a click on the header would sort by something other
// than what is shown.
Column numeric_column(const QString& header, Column::Fn cell, Column::Fn key, int width, const QString& tip = {})
{
    return Column{.header = header, .getter = std::move(cell), .width = width, .align = ALIGN_RIGHT,
                  .sort_key = std::move(key), .header_tooltip = tip};
}

Column text_column(const QString& header, Column::Fn cell, int width)
{
    return Column{.header = header, .getter = std::move(cell), .width = width};
}

// Has no preset width, and _show_table leaves stretch columns out when it widens columns to fit
// their text.
Column stretch_column(const QString& header, Column::Fn cell)
{
    return Column{.header = header, .getter = std::move(cell), .resize = QHeaderView::Stretch};
}

// The count, customers, received, owed and oldest columns the three group views share.
QList<Column> group_figures(int count_w, int received_w, int owed_w, int oldest_w, bool with_customers,
                            int customers_w, const QString& count_tip, const QString& customers_tip,
                            const QString& owed_tip, const QString& oldest_tip)
{
    QList<Column> out;
    out << numeric_column(QStringLiteral("单据数"), group_count(&GroupRow::count, " 笔"), group_value(&GroupRow::count),
                        count_w, count_tip);
    // When this is false, customers_w and customers_tip are not read, which is why the customer
    // view can pass 0 and {}.
    if (with_customers)
        out << numeric_column(QStringLiteral("客户数"), group_count(&GroupRow::customer_count, " 家"),
                            group_value(&GroupRow::customer_count), customers_w, customers_tip);
    out << numeric_column(QStringLiteral("已收"), group_money(&GroupRow::received), group_value(&GroupRow::received),
                        received_w);
    // A group keeps what is owed in total, whereas a bill row keeps it in unpaid and its full
    // amount in total_amount.
    out << numeric_column(QStringLiteral("未收"), group_money(&GroupRow::total), group_value(&GroupRow::total), owed_w,
                        owed_tip);
    Column oldest = numeric_column(QStringLiteral("最久"), group_count(&GroupRow::oldest_days, " 天"),
                                 group_value(&GroupRow::oldest_days), oldest_w, oldest_tip);
    oldest.foreground = overdue_red;
    out << oldest;
    return out;
}

}  // namespace

QList<Column> _columns_for(const QString& view)
{
    if (view == QStringLiteral("bill")) {
        Column customer = stretch_column(QStringLiteral("客户"), by<ReceivableRow>([](const ReceivableRow& r) {
                                             return r.customer_name.isEmpty() ? receivable_stats::WALK_IN : r.customer_name;
                                         }));
        customer.tooltip = by<ReceivableRow>([](const ReceivableRow& r) {
            const QString tip = _customer_rename_tooltip(r);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        });
        // Sorted by the int, since as text "100 天" would come before "9 天".
        Column age = numeric_column(QStringLiteral("账龄"),
                                  by<ReceivableRow>([](const ReceivableRow& r) { return QString::number(r.days) + QStringLiteral(" 天"); }),
                                  by<ReceivableRow>(&ReceivableRow::days), 78, QStringLiteral("这笔钱欠了多久"));
        age.foreground = overdue_red;
        return {
            text_column(QStringLiteral("日期"), bill_text(&ReceivableRow::bill_date), 100),
            text_column(QStringLiteral("单号"), bill_text(&ReceivableRow::number), 140),
            customer,
            text_column(QStringLiteral("省份"), bill_text(&ReceivableRow::province), 96),
            text_column(QStringLiteral("城市"), bill_text(&ReceivableRow::city), 88),
            numeric_column(QStringLiteral("金额"), bill_money(&ReceivableRow::total_amount),
                         bill_number(&ReceivableRow::total_amount), 100),
            numeric_column(QStringLiteral("已收"), bill_money(&ReceivableRow::received), bill_number(&ReceivableRow::received),
                         100, QStringLiteral("这张单已经收到多少")),
            numeric_column(QStringLiteral("未收"), bill_money(&ReceivableRow::unpaid), bill_number(&ReceivableRow::unpaid), 104,
                         QStringLiteral("这张单客户还欠多少")),
            age,
            stretch_column(QStringLiteral("公司"), bill_text(&ReceivableRow::company_name)),
        };
    }
    if (view == QStringLiteral("customer")) {
        QList<Column> out{stretch_column(QStringLiteral("客户"), group_text(&GroupRow::name)),
                          text_column(QStringLiteral("省份"), group_text(&GroupRow::province), 100),
                          text_column(QStringLiteral("城市"), group_text(&GroupRow::city), 90)};
        // The widths go by position: 76 count, 110 received, 116 owed, 84 oldest.
        return out + group_figures(76, 110, 116, 84, false, 0, QStringLiteral("有多少张单还没结清"), {},
                                   QStringLiteral("这家客户总共还欠多少"), QStringLiteral("这个分组里最久的一笔欠了多少天"));
    }
    if (view == QStringLiteral("company")) {
        QList<Column> out{stretch_column(QStringLiteral("乙方公司"), group_text(&GroupRow::name))};
        return out + group_figures(80, 110, 120, 90, true, 90, {}, QStringLiteral("有多少家客户还没付清"), {}, {});
    }
    // Reached by any key not matched above, so an unknown view gets the province and city columns
    // instead of an empty table.
    QList<Column> out{text_column(QStringLiteral("省份"), group_text(&GroupRow::province), 120),
                      text_column(QStringLiteral("城市"), group_text(&GroupRow::city), 130)};
    return out + group_figures(80, 110, 120, 90, true, 90, {}, {}, {}, {});
}

}  // namespace receivables
