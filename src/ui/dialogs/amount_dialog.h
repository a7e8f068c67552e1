#pragma once
// A modal box for one amount of money, with an optional most that may be entered: the purchase
// page's settlement amount and its payments. An amount above the most stays as typed; the hint
// under the box names the most and "确定" (and Enter) does nothing until the amount is within it.
//
//   AmountDialog box(QStringLiteral("登记付款"), label, owed, owed, this);
//   if (box.exec() == QDialog::Accepted)
//       pay(box.value());
#include <QDialog>
#include <QString>

#include <optional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;

class AmountDialog : public QDialog {
    Q_OBJECT
public:
    // `label` is shown above the box as plain text; the box starts at `value`. `most` none:
    // any amount the box takes (up to amount_limit::TYPED_MAX).
    AmountDialog(const QString& title, const QString& label, double value, std::optional<double> most,
                 QWidget* parent = nullptr);

    // The amount in the box, to cents.
    double value() const;

    const std::optional<double> most;

    QLabel* label = nullptr;
    QDoubleSpinBox* amount_spin = nullptr;
    QLabel* limit_hint = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void _refresh();
    void _confirm();
    bool _over() const;
};
