#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

#include "records/bill.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class SQLiteManager;

// The one place where money received against a sales bill is registered, shared by the bill
// history and the receivables page so both judge a payment alike. A bill's status is never
// chosen: the user registers the money actually received and the status follows; "改回未结清"
// (offered only once nothing is due) takes the received amount back to 0 and the method to
// "赊账". A payment is never booked as "赊账".
//
//   if (const auto paid = BillSettleDialog::settle(db, bill, this, [&] { reload(); }))
//       ...   // stored: the page shows paid->received
//
// The dialog reads the bill and stores nothing itself: settle() hands the payment to the store
// and closes the dialog only once the store took it; a refusal (the bill changed meanwhile, a
// restore still to settle), a failure (a full disk) or a bill gone is told over the dialog,
// which stays open with what was typed. A zero amount is ignored. An amount above what
// is due stays as typed: the hint below it says the most that can be registered and "确认收款"
// is disabled until the amount is within it.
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
    // What "确认收款" and "改回未结清" hand the registration to (with the dialog, the parent of what
    // it shows): true closes the dialog as accepted (the payment was stored); false keeps it open
    // with what was typed, after the step has told the user why (a refusal, a failure, the bill
    // gone). None: the dialog accepts at once.
    using Take = std::function<bool(QWidget* dialog, const Payment& payment)>;
    void set_take(Take take) { _take = std::move(take); }

    // Runs the dialog modally over `parent` with `take`; the registration, none when the user
    // cancelled (also after a take that kept the dialog open).
    static std::optional<Payment> ask(const Bill& bill, QWidget* parent = nullptr, Take take = {});
    // ask() with the payment stored through BillService::settle on `db`, checked against `bill`
    // as the dialog shows it: the registration stored, none when the user cancelled. After a
    // refusal or failure, told in the dialog, `reread` has the page read what is stored now.
    // `gone` is what the box says when the store has no such bill any more (each page its own
    // words).
    static std::optional<Payment> settle(SQLiteManager& db, const Bill& bill, QWidget* parent,
                                         const std::function<void()>& reread,
                                         const QString& gone = QStringLiteral("这张单可能已被删除，刷新后再试。"));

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
    // Hands the payment to the take step; sets both results and accepts once it took it.
    void _hand_over(const Payment& payment);

    Take _take;
    bool _taking = false;
};
