#pragma once
// The box that asks for one amount of money (a supplier's settlement amount, a payment, one
// price for several lines) in the program's own look: a heading, the lines that say what the
// amount is for, the amount in yuan with two decimals within 0..maximum, "确定" and "取消" as the
// other dialogs have them (no platform icons).
//
//   const std::optional<double> paid = AmountDialog::ask(this, QStringLiteral("登记付款"), lines, owed, owed);
//
// The amount field has the keyboard with its text selected, so typing replaces it; Enter confirms.
#include <QDialog>
#include <QString>

#include <optional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;

class AmountDialog : public QDialog {
    Q_OBJECT
public:
    AmountDialog(const QString& title, const QString& text, double value, double maximum, QWidget* parent = nullptr);

    // The amount entered, rounded to cents.
    double value() const;
    // Runs the box modally; none when it was cancelled.
    static std::optional<double> ask(QWidget* parent, const QString& title, const QString& text, double value,
                                     double maximum);

    QLabel* text_label = nullptr;
    QDoubleSpinBox* amount_spin = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};
