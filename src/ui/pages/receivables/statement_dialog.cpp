/*
 * Turns a list of unpaid bills into a choice of customer and period, and keeps the lists, the
 * summary and the result in step. Changes flow one way: a new customer rebuilds the months, and a
 * new month rebuilds the summary and switches the action buttons on or off. The choice lives in
 * the combos' item data, which the bill filters, the period label and the closing step read
 * afresh. A reload replaces the dialog's own bills first, then refills customers, months and
 * summary in that order.
 */
#include "ui/pages/receivables/statement_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

#include "base/guard.h"
#include "text/text_util.h"
#include "ui/lists/table_model.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/widgets/fields/long_combo.h"
#include "ui/widgets/layout/wrapped_height.h"

using receivable_stats::ReceivableRow;
using receivable_stats::RowPtr;
using receivable_stats::Rows;

namespace {

// The first seven characters of the date, so "2025-03-14" gives "2025-03"; this text is both the
// period's item data and what bills are matched against.
QString month_of(const ReceivableRow& row) { return cp_mid(row.bill_date, 0, 7); }

// "2025 年 3 月" for "2025-03"; a month whose month digits are not a number shows as written.
QString month_text(const QString& month)
{
    bool ok = false;
    // For "2025-03" the two characters from position 5 are "03"; going through a number drops the
    // leading zero, giving 3.
    const int number = cp_mid(month, 5, 2).toInt(&ok);
    if (!ok)
        return month;
    return cp_mid(month, 0, 4) + QStringLiteral(" 年 ") + QString::number(number) + QStringLiteral(" 月");
}

QPushButton* typed_button(const QString& text, const char* type, int min_width)
{
    auto* button = new QPushButton(text);
    button->setProperty("type", QString::fromLatin1(type));
    button->setMinimumHeight(36);
    button->setMinimumWidth(min_width);
    return button;
}

// Copies of the rows, not shared with their owner.
Rows own_copies(const Rows& rows)
{
    Rows out;
    out.reserve(rows.size());
    for (const RowPtr& r : rows)
        out.append(std::make_shared<ReceivableRow>(*r));
    return out;
}

}  // namespace

StatementDialog::StatementDialog(const Rows& rows, const QVariant& default_customer, QWidget* parent)
    : QDialog(parent), rows(own_copies(rows))
{
    setWindowTitle(QStringLiteral("生成对账单"));
    setMinimumWidth(430);
    _build_ui();
    _preselect(default_customer);
    // Called although a changed customer index leads here too: without customers there may be no
    // index change, and the summary and the disabled buttons would stay unset.
    _refresh_periods();
    keep_wrapped_height(this);   // the summary line changes with the customer and the period
}

QString StatementDialog::display_name(const ReceivableRow& row)
{
    return receivable_stats::shown_customer_name(row.customer_name);
}

QVariant StatementDialog::_key_of(const ReceivableRow& row)
{
    // The key's type tells the two kinds apart: id 7 is a 64-bit integer, a bill without id gives
    // text such as "name:散客". _preselect and _finish rely on that type.
    if (row.customer_id)
        return QVariant(*row.customer_id);
    return QVariant(QStringLiteral("name:") + display_name(row));
}

void StatementDialog::_build_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* heading = new QLabel(QStringLiteral("生成对账单"));
    heading->setProperty("type", QStringLiteral("heading"));
    layout->addWidget(heading);
    auto* explain = new QLabel(QStringLiteral("按客户汇总未付款项，发给对方逐笔核对。可以只拉某个月，也可以拉全部未付。"));
    explain->setProperty("type", QStringLiteral("muted"));
    explain->setWordWrap(true);
    layout->addWidget(explain);

    auto* form = new QFormLayout;
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight);
    customer_combo = new QComboBox;
    customer_combo->setMinimumHeight(32);
    make_long_combo(customer_combo);   // every customer who owes: thousands in a large shop
    period_combo = new QComboBox;
    period_combo->setMinimumHeight(32);
    form->addRow(QStringLiteral("客户:"), customer_combo);
    form->addRow(QStringLiteral("期间:"), period_combo);
    layout->addLayout(form);

    preview_label = new QLabel;
    preview_label->setProperty("type", QStringLiteral("muted"));
    preview_label->setWordWrap(true);
    layout->addWidget(preview_label);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton* cancel = typed_button(QStringLiteral("取消"), "secondary", 88);
    buttons->addWidget(cancel);
    buttons->addStretch();
    copy_button = typed_button(QStringLiteral("复制文件"), "info", 104);
    copy_button->setToolTip(QStringLiteral("生成对账单 PDF 并复制，到微信窗口右键粘贴即可发送文件"));
    buttons->addWidget(copy_button);
    pdf_button = typed_button(QStringLiteral("生成 PDF"), "success", 104);
    buttons->addWidget(pdf_button);
    layout->addLayout(buttons);

    // Connected last because these handlers use the period combo, the summary label and both
    // action buttons, which have to exist by then.
    connect(customer_combo, &QComboBox::currentIndexChanged, this,
            [this] { guarded("StatementDialog::_refresh_periods", [this] { _refresh_periods(); }); });
    connect(period_combo, &QComboBox::currentIndexChanged, this,
            [this] { guarded("StatementDialog::_refresh_preview", [this] { _refresh_preview(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(copy_button, &QPushButton::clicked, this,
            [this] { guarded("StatementDialog::_finish", [this] { _finish(ACTION_COPY); }); });
    connect(pdf_button, &QPushButton::clicked, this,
            [this] { guarded("StatementDialog::_finish", [this] { _finish(ACTION_PDF); }); });
}

// Lists each customer once, sorted by name, then selects the given one if it is there. A
// customer's first bill supplies the name: bills with id 7 as "A", id 7 as "B" and no id as "A"
// give two entries, both shown as "A" but with the keys 7 and "name:A". An invalid or unknown key
// leaves the selection that filling the combo produced.
void StatementDialog::_preselect(const QVariant& customer)
{
    struct Entry {
        QVariant key;
        QString name;
    };
    QList<Entry> entries;
    QSet<qint64> ids;
    QSet<QString> names;
    for (const RowPtr& r : rows) {
        const QVariant key = _key_of(*r);
        const bool is_new = r->customer_id ? !ids.contains(*r->customer_id) : !names.contains(key.toString());
        if (!is_new)
            continue;
        if (r->customer_id)
            ids.insert(*r->customer_id);
        else
            names.insert(key.toString());
        entries.append({key, display_name(*r)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return compare_code_points(a.name, b.name) < 0; });
    QList<std::pair<QString, QVariant>> shown;
    shown.reserve(entries.size());
    for (const Entry& e : entries)
        shown.append({e.name, e.key});
    fill_long_combo(customer_combo, shown);
    if (customer.isValid()) {
        // An id of any integer type is the customer's id; text is a name key.
        const QVariant key = customer.typeId() == QMetaType::QString ? customer : QVariant(customer.toLongLong());
        const int i = customer_combo->findData(key);
        if (i >= 0)
            customer_combo->setCurrentIndex(i);
    }
}

void StatementDialog::set_rows(const Rows& now)
{
    // Both choices are read first, because refilling the combos below discards them.
    const QVariant customer = customer_combo->count() ? customer_combo->currentData() : QVariant();
    const QString period = period_combo->count() ? period_combo->currentData().toString() : QString();
    rows = own_copies(now);
    {
        // Without the block, index changes during the refill would rebuild the months for a
        // passing selection; the _refresh_periods below does it once, for the final customer.
        const QSignalBlocker block(customer_combo);
        _preselect(customer);
        if (customer.isValid() && customer_combo->findData(customer) < 0)
            customer_combo->setCurrentIndex(-1);
    }
    _refresh_periods();
    // Index 0 is the entry for all bills, which _refresh_periods has just chosen, and -1 means the
    // month is gone, so just a higher index needs selecting.
    if (const int month = period_combo->findData(period); month > 0)
        period_combo->setCurrentIndex(month);   // the preview follows
}

Rows StatementDialog::_customer_rows() const
{
    if (customer_combo->count() == 0)
        return {};
    // With index -1 the data is an invalid variant, which equals no bill's key, so the result is
    // empty and the action buttons go off.
    const QVariant key = customer_combo->currentData();
    Rows out;
    for (const RowPtr& r : rows)
        if (_key_of(*r) == key)
            out.append(r);
    return out;
}

void StatementDialog::_refresh_periods()
{
    // Bills without a date add no month; they are covered by the all-bills entry alone.
    QSet<QString> seen;
    for (const RowPtr& r : _customer_rows())
        if (!r->bill_date.isEmpty())
            seen.insert(month_of(*r));
    QStringList months(seen.begin(), seen.end());
    // Newest month first: the set has no order of its own, and zero-padded months sort correctly
    // as text, so "2025-03" comes before "2024-11".
    std::sort(months.begin(), months.end(), [](const QString& a, const QString& b) { return compare_code_points(a, b) > 0; });
    {
        // Clearing and adding items moves the current index, and such a move would compute a
        // preview from a half-filled list.
        const QSignalBlocker block(period_combo);
        period_combo->clear();
        period_combo->addItem(ALL_PERIODS, QString());
        for (const QString& m : months)
            period_combo->addItem(month_text(m), m);
        period_combo->setCurrentIndex(0);
    }
    _refresh_preview();
}

Rows StatementDialog::selected_rows() const
{
    const QString chosen = period_combo->count() ? period_combo->currentData().toString() : QString();
    Rows out;
    for (const RowPtr& r : _customer_rows())
        if (chosen.isEmpty() || month_of(*r) == chosen)
            out.append(r);
    // Bills of the same date go by id, so 9 comes before 12 on one day; an undated bill compares
    // lowest and stands first.
    std::stable_sort(out.begin(), out.end(), [](const RowPtr& a, const RowPtr& b) {
        const int c = compare_code_points(a->bill_date, b->bill_date);
        return c != 0 ? c < 0 : a->id < b->id;
    });
    return out;
}

QString StatementDialog::period_label() const
{
    const QString chosen = period_combo->count() ? period_combo->currentData().toString() : QString();
    if (chosen.isEmpty())
        return ALL_PERIODS;
    return month_text(chosen) + QStringLiteral("未付款项");
}

QString StatementDialog::customer_name() const { return customer_combo->count() ? customer_combo->currentText() : QString(); }

// Uses selected_rows, the same query the caller makes after closing, so the summary and the
// finished statement cover the same bills.
void StatementDialog::_refresh_preview()
{
    const Rows chosen = selected_rows();
    const bool any = !chosen.isEmpty();
    copy_button->setEnabled(any);
    pdf_button->setEnabled(any);
    if (!any) {
        preview_label->setText(QStringLiteral("这个期间没有未付款项。"));
        return;
    }
    double total = 0.0;
    // Starting at 0 keeps negative days from showing as a negative age. Unpaid 300 and 200.5 at 12
    // and 45 days give 2 bills, 500.5 and 45 days.
    int oldest = 0;
    for (const RowPtr& r : chosen) {
        total += r->unpaid;
        oldest = std::max(oldest, r->days);
    }
    preview_label->setText(QStringLiteral("共 %1 笔未结清，合计 %2，最久已欠 %3 天。")
                               .arg(chosen.size())
                               .arg(receivables::_money(total))
                               .arg(oldest));
}

void StatementDialog::_finish(const QString& chosen)
{
    if (selected_rows().isEmpty())
        return;
    // The results are stored before accept(), since the caller reads them once exec() returns.
    action = chosen;
    const QVariant key = customer_combo->currentData();
    customer_id = key.typeId() == QMetaType::LongLong ? std::optional<qint64>(key.toLongLong()) : std::nullopt;
    month = period_combo->count() ? period_combo->currentData().toString() : QString();
    accept();
}
