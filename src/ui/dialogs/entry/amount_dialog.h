#pragma once
// The box that asks for one amount of money (a supplier's settlement amount, a payment, one
// price for several lines) in the program's own look: a heading, the lines that say what the
// amount is for (plain text), the amount with two decimals, "确定" and "取消" as the other dialogs
// have them (no platform icons). With a most that may be entered, an amount above it stays as
// typed: the red hint under the box names the most, and "确定" (and Enter) does nothing until the
// amount is within it.
//
//   const std::optional<double> paid = AmountDialog::ask(this, QStringLiteral("登记付款"), lines, owed, owed);
//   const std::optional<double> counted = AmountDialog::ask_quantity(this, QStringLiteral("调整库存"), text, stock, -1e6, 1e6);
//
// The field has the keyboard with its text selected, so typing replaces it. The same box asks
// for a quantity (a counted stock) in the program's quantity box: three decimals, the quantity
// text ("98", "2.5"), between the least and the most it is given.
//
// A box whose figure goes to the store is given the step that stores it: the box closes only
// once that step is done, and a refusal or failure leaves it open with what was typed.
//
//   AmountDialog::ask(this, title, lines, owed, owed, amount_limit::PAYMENT_HINT, [&](QWidget* box, double paid) {
//       try { store(paid); } catch (const std::exception& e) { show_message(box, ...); return false; }
//       return true; });
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

#include "ui/widgets/fields/amount_limit.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;

class AmountDialog : public QDialog {
    Q_OBJECT
public:
    // `text` is shown above the box as plain text; the box starts at `value`, shown as it is. `most`
    // none: any amount up to amount_limit::TYPED_MAX. The hint names the most after `over_prefix`
    // ("最多可登记 ¥170.00").
    AmountDialog(const QString& title, const QString& text, double value, std::optional<double> most,
                 QWidget* parent = nullptr, const QString& over_prefix = amount_limit::PAYMENT_HINT);

    // A box for a quantity from `range.least` to `range.most`: a count typed beyond them stays as
    // typed, the hint names the limit and "确定" waits.
    struct Quantity {
        double least = 0.0;
        double most = 0.0;
    };
    AmountDialog(const QString& title, const QString& text, double value, Quantity range, QWidget* parent = nullptr);

    // The amount in the box, to cents; a quantity to three decimals.
    double value() const;

    // What "确定" hands the figure to (with the box, the parent of what it shows): true closes the
    // box as accepted (the figure was taken, or nothing was left to do); false keeps it open with
    // what was typed, after the step has told the user why (a refusal, a failure). None: "确定"
    // accepts at once.
    using Take = std::function<bool(QWidget* box, double value)>;
    void set_take(Take take);

    // Runs the box modally; none when it was cancelled (also after a take that kept it open).
    static std::optional<double> ask(QWidget* parent, const QString& title, const QString& text, double value,
                                     std::optional<double> most, const QString& over_prefix = amount_limit::PAYMENT_HINT,
                                     Take take = {});
    static std::optional<double> ask_quantity(QWidget* parent, const QString& title, const QString& text, double value,
                                              double least, double most, Take take = {});

    const std::optional<double> most;
    const QString over_prefix;

    QLabel* label = nullptr;
    QDoubleSpinBox* amount_spin = nullptr;
    QLabel* limit_hint = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    AmountDialog(const QString& title, const QString& text, QDoubleSpinBox* box, std::optional<double> most,
                 QWidget* parent, const QString& over_prefix);
    // The limit of the box, its hint under the box, "确定" following it; `value` shown.
    void _watch(double value);
    void _refresh();
    void _confirm();
    bool _over() const;

    // Runs the box modally with `take`; the figure once accepted.
    std::optional<double> _run(Take take);

    bool _quantity = false;
    amount_limit::FigureLimit* _limit = nullptr;
    Take _take;
    bool _taking = false;
};
