/*
 * Registers a payment on one bill, or turns a settled bill back to unpaid. The constructor derives
 * total, paid and due from the bill, and each change of the amount refreshes the hint, the preview
 * and the confirm button. Both "确认收款" and "改回未结清" end in _hand_over, which runs the step it was
 * given and closes the box only when that returns true. The payment passed on carries the new
 * total received, not the amount typed. ask runs the box with the caller's step, while settle
 * supplies one that writes through BillService.
 */
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/kit/form_guard.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <utility>

#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "services/bills/bill_service.h"
#include "ui/kit/confirm.h"
#include "ui/theme/icons.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"
#include "ui/widgets/layout/wrapped_height.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcBillSettle, "bill_settle_dialog")

namespace {

// Left out of the methods offered for a payment, and handed over as the method when a bill is
// turned back to unpaid.
const QString CREDIT = QStringLiteral("赊账");
const QString DUE_COLOR = QStringLiteral("color:#D9534F;");

}  // namespace

// PAY_METHODS in its own order, without credit. The list is built on the first call and kept, so
// the returned reference stays valid.
const QStringList& BillSettleDialog::SETTLE_METHODS()
{
    static const QStringList methods = [] {
        QStringList m = PAY_METHODS;
        m.removeAll(CREDIT);
        return m;
    }();
    return methods;
}

const QString& BillSettleDialog::DEFAULT_SETTLE_METHOD()
{
    // Needs at least one entry in PAY_METHODS besides credit. Reordering that list changes the
    // default.
    return SETTLE_METHODS().constFirst();
}

// Members are initialised in the order the class declares them, so total has to be declared before
// paid and due, which are computed from it.
BillSettleDialog::BillSettleDialog(const Bill& bill_, QWidget* parent)
    : QDialog(parent),
      bill(bill_),
      total(round2(bill_.total_amount)),
      paid(Bill::settlement(total, bill_.received).received),
      due(Bill::settlement(total, bill_.received).unpaid)
{
    setWindowTitle(QStringLiteral("登记收款 · ") + bill.number);
    setMinimumWidth(430);
    _build_ui();
    // Needs the widgets _build_ui made. The amount's signal is connected only after its first
    // value is set, so this call gives the first preview.
    _refresh_preview();
    keep_wrapped_height(this);
}

std::optional<BillSettleDialog::Payment> BillSettleDialog::ask(const Bill& bill, QWidget* parent, Take take)
{
    BillSettleDialog dialog(bill, parent);
    dialog.set_take(std::move(take));
    // new_received is set only in _hand_over, so it is the proof that a payment was really taken.
    if (dialog.exec() != QDialog::Accepted || !dialog.new_received)
        return std::nullopt;
    // A bill turned back to unpaid comes out as a payment with 0 received, which the caller has to
    // tell apart from none, the cancelled box.
    return Payment{*dialog.new_received, dialog.new_method.value_or(QString())};
}

std::optional<BillSettleDialog::Payment> BillSettleDialog::settle(SQLiteManager& db, const Bill& bill,
                                                                 QWidget* parent, const std::function<void()>& reread,
                                                                 const QString& gone)
{
    // Capturing by reference works because ask is modal: the step is run and the box gone before
    // settle returns.
    return ask(bill, parent, [&](QWidget* dialog, const Payment& payment) {
        try {
            // Another program holding the database: the write waits off the window's thread.
            bool stored = false;
            // stored is a local that the work fills in, and it is read right after this call, so
            // the call must not return before the write is over.
            work_apart::wait_briefly(dialog, QStringLiteral("登记收款"), QStringLiteral("正在登记收款…"),
                                     [&] { stored = BillService::settle(db, bill, payment.received, payment.method); });
            if (stored)
                return true;
            // A write that returns false without throwing gets the caller's own text, and reread
            // is not called. The box stays open.
            show_message(dialog, QStringLiteral("登记失败"), gone, {.icon = QStringLiteral("warning")});
        } catch (const std::exception& e) {
            // A UserError is a refusal and logged as information; other exceptions are logged as
            // warnings. The user gets a message either way.
            if (dynamic_cast<const UserError*>(&e))
                qCInfo(lcBillSettle) << "payment for" << bill.number << "refused:" << error_message(e);
            else
                qCWarning(lcBillSettle) << "payment for" << bill.number << "not written:" << error_message(e);
            show_message(dialog, QStringLiteral("登记失败"), BillService::failure_text(e), {.icon = QStringLiteral("warning")});
            // Lets the opener load its data again after a failure. This box keeps the total, paid
            // and due it was built with.
            if (reread)
                reread();
        }
        return false;
    });
}

void BillSettleDialog::_build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 16, 18, 14);
    root->setSpacing(12);

    root->addWidget(typed_label(QStringLiteral("登记收款"), "heading"));
    QLabel* note = wrapped_label(QStringLiteral("结清状态跟着实收自动变，不用手动选。"), "muted");
    root->addWidget(note);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(typed_label(bill.number.isEmpty() ? QStringLiteral("—") : bill.number, "title"));
    header->addStretch();
    QLabel* customer = typed_label(bill.display_customer(), "muted");
    // A customer name is free text: shown as plain text, characters that look like tags stay
    // visible.
    customer->setTextFormat(Qt::PlainText);
    header->addWidget(customer);
    root->addLayout(header);

    auto* summary = new QGridLayout;
    summary->setHorizontalSpacing(26);
    summary->setVerticalSpacing(2);
    const std::pair<QString, double> figures[] = {
        {QStringLiteral("合计"), total}, {QStringLiteral("已收"), paid}, {QStringLiteral("待收"), due}};
    for (int col = 0; col < 3; ++col) {
        summary->addWidget(typed_label(figures[col].first, "muted"), 0, col);
        QLabel* value = typed_label(money_text(figures[col].second), "title");
        summary->addWidget(value, 1, col);
        if (col == 2) {
            due_value = value;
            if (due > 0)
                value->setStyleSheet(DUE_COLOR);
        }
    }
    // The empty fourth column takes the spare width and keeps the three figures together on the
    // left.
    summary->setColumnStretch(3, 1);
    root->addLayout(summary);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(10);
    form->setColumnStretch(0, 0);
    form->setColumnStretch(1, 1);
    amount_spin = new AmountSpinBox;
    // More than is due stays as typed, with the hint below it: never a shorter number.
    amount_limit::open_box(amount_spin);
    amount_spin->setSingleStep(10);
    // Set after open_box, because a spin box cuts a value to the range it has at that moment.
    amount_spin->setValue(due);
    amount_spin->setMinimumHeight(32);
    amount_spin->setMinimumWidth(150);
    amount_spin->setEnabled(due > 0);
    // Connected after setValue: a change signalled earlier would reach _refresh_preview before the
    // hint and preview labels exist.
    connect(amount_spin, &QDoubleSpinBox::valueChanged, this,
            [this] { guarded("BillSettleDialog::_refresh_preview", [this] { _refresh_preview(); }); });
    form->addWidget(new QLabel(QStringLiteral("本次收款")), 0, 0);
    form->addWidget(amount_spin, 0, 1);
    limit_hint = amount_limit::hint_label();
    form->addWidget(limit_hint, 1, 1);

    method_combo = new QComboBox;
    method_combo->addItems(SETTLE_METHODS());
    // A bill on credit has a method that is not in the list, so it starts at the default.
    method_combo->setCurrentText(SETTLE_METHODS().contains(bill.pay_method) ? bill.pay_method
                                                                           : DEFAULT_SETTLE_METHOD());
    method_combo->setMinimumHeight(32);
    form->addWidget(new QLabel(QStringLiteral("收款方式")), 2, 0);
    form->addWidget(method_combo, 2, 1);
    root->addLayout(form);

    preview_label = wrapped_label(QString(), "muted");
    root->addWidget(preview_label);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Shown only when nothing is due, while "确认收款" is enabled only when something is, so the two
    // can't be used at the same time.
    reopen_button = typed_button(QStringLiteral("改回未结清"), "ghost", 36);
    reopen_button->setIcon(make_icon(QStringLiteral("arrow-back-up"), 16));
    reopen_button->setToolTip(QStringLiteral("收款记错了、客户退款时用：实收归零，收款方式转回赊账"));
    connect(reopen_button, &QPushButton::clicked, this,
            [this] { guarded("BillSettleDialog::_mark_unsettled", [this] { _mark_unsettled(); }); });
    buttons->addWidget(reopen_button);
    buttons->addStretch();
    QPushButton* cancel = typed_button(QStringLiteral("取消"), "secondary", 36, 88);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    confirm_button = typed_button(QStringLiteral("确认收款"), "success", 36, 110);
    connect(confirm_button, &QPushButton::clicked, this, [this] { guarded("BillSettleDialog::_confirm", [this] { _confirm(); }); });
    buttons->addWidget(confirm_button);
    root->addLayout(buttons);
    // Only once it has its parent: shown before, it would open as a window of its own.
    reopen_button->setVisible(due <= 0);
    // Enter registers the payment (only while "确认收款" is enabled): Qt would otherwise make the
    // first button the default, so that Enter in the amount box cancelled, or reverted a settled
    // bill without a click.
    for (QPushButton* b : {reopen_button, cancel, confirm_button})
        b->setAutoDefault(false);
    form_guard::watch(this, confirm_button, cancel);
}

// Compared in cents: with 170.00 due, 170.00 passes and 170.01 is over.
bool BillSettleDialog::_over_due() const { return round2(amount_spin->value()) > due; }

// Three cases in a fixed order: a settled bill gets its fixed text, an amount over the due leaves
// the preview empty, and otherwise the outcome is worked out.
void BillSettleDialog::_refresh_preview()
{
    const bool over = amount_limit::show_hint(limit_hint, amount_spin->value(), due, amount_limit::PAYMENT_HINT);
    if (confirm_button)
        confirm_button->setEnabled(due > 0 && !over);
    if (due <= 0) {
        preview_label->setText(QStringLiteral("本单已结清。如收款记录有误，可用「改回未结清」重来。"));
        return;
    }
    if (over) {
        preview_label->clear();   // the hint says what can be registered
        return;
    }
    // The same sum as in _confirm, so the preview shows what will be handed over. With a total of
    // 500, 200 paid and 100 typed, it settles 500 against 300: 300 received, 200 unpaid.
    const Bill::Settlement after = Bill::settlement(total, paid + round2(amount_spin->value()));
    if (after.unpaid <= 0)
        preview_label->setText(QStringLiteral("确认后：实收 ") + money_text(after.received) + QStringLiteral("，本单转为「已结清」。"));
    else
        preview_label->setText(QStringLiteral("确认后：实收 ") + money_text(after.received) + QStringLiteral("，未结清 ") +
                               money_text(after.unpaid) + QStringLiteral("。"));
}

void BillSettleDialog::_confirm()
{
    const double amount = round2(amount_spin->value());
    // The zero check matters here because _refresh_preview enables the button by the due and the
    // upper limit alone.
    if (amount <= 0 || _over_due())
        return;
    // The received figure is cumulative: 200 paid plus 100 typed hands over 300. A step stores it
    // as it is and must not add it to the earlier receipts.
    _hand_over({Bill::settlement(total, paid + amount).received, method_combo->currentText()});
}

// Ignores the amount box and the chosen method: what was received goes to zero and the method back
// to credit, in one press without a question.
void BillSettleDialog::_mark_unsettled() { _hand_over({0.0, CREDIT}); }

void BillSettleDialog::_hand_over(const Payment& payment)
{
    // A second click while the step runs (its messages turn the event loop) is no second payment.
    if (_taking)
        return;
    if (_take) {
        _taking = true;
        // Also runs when the step refuses or throws, so that the buttons work again for another
        // try.
        const auto done = qScopeGuard([this] { _taking = false; });
        if (!_take(this, payment))
            return;
    }
    // Filled in only after the step has taken the payment, and before accept() ends the exec() in
    // ask, which then reads them. A refused payment leaves both unset.
    new_received = payment.received;
    new_method = payment.method;
    accept();
}
