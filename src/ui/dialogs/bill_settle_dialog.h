#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

#include "models/bill.h"

class QDoubleSpinBox;
class QComboBox;
class QLabel;
class QPushButton;

// The one place where money received against a sales bill is registered, shared by the bill
// history and the receivables page so both judge a payment alike. A bill's status is never
// chosen: the user registers the money actually received and the status follows; "改回未结清"
// (offered only once nothing is due) takes the received amount back to 0 and the method to
// "赊账". A payment is never booked as "赊账".
//
//   if (const auto payment = BillSettleDialog::ask(bill, this))
//       if (!BillService::settle(db, bill, payment->received, payment->method))   // refused when
//           ...   // the bill was deleted meanwhile: the page says so    // the bill changed
//
// The dialog reads the bill only, stores nothing and shows no message: a zero amount is ignored.
// An amount above what is due stays as typed: the hint below it says the most that can be
// registered and "确认收款" is disabled until the amount is within it.
class BillSettleDialog : public QDialog {
    Q_OBJECT
public:
    // PAY_METHODS without "赊账", in order; the first is the default.
    static const QStringList& SETTLE_METHODS();
    static const QString& DEFAULT_SETTLE_METHOD();

    explicit BillSettleDialog(const Bill& bill, QWidget* parent = nullptr);

    // What the user registered: the bill's new cumulative received amount and the method.
    struct Payment {
        double received = 0;
        QString method;
    };
    // Runs the dialog modally over `parent`; the registration to store, none when the user
    // cancelled. Storing it (and saying when the bill is gone) is the caller's.
    static std::optional<Payment> ask(const Bill& bill, QWidget* parent = nullptr);

    const Bill bill;
    // Results, set just before the dialog is accepted; empty after a cancel. new_received is the
    // bill's new cumulative received amount (everything received so far, this payment included).
    std::optional<double> new_received;
    std::optional<QString> new_method;

    // Fixed when the dialog is built.
    const double total;
    const double paid;   // received, at most the total
    const double due;    // what is still open, at least 0

    QDoubleSpinBox* amount_spin = nullptr;
    QComboBox* method_combo = nullptr;
    QLabel* preview_label = nullptr;
    QLabel* limit_hint = nullptr;   // "最多可登记 ¥…", shown while the amount is above what is due
    QPushButton* reopen_button = nullptr;
    QPushButton* confirm_button = nullptr;
    QLabel* due_value = nullptr;

private:
    void _build_ui();
    // Rewrites the preview sentence from the amount box.
    void _refresh_preview();
    // "确认收款": a positive amount within what is due sets both results and accepts; zero or
    // more than is due does nothing.
    void _confirm();
    bool _over_due() const;
    // "改回未结清": received 0, method "赊账", accepted.
    void _mark_unsettled();
};
