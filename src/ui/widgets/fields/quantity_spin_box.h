#pragma once
#include <QDoubleSpinBox>
#include <QValidator>

// A spin box for quantities, as the line tables hold them: three decimals, shown and typed in the
// one quantity text (2.5 reads "2.5", 3 reads "3", never "2.500" and never an exponent), no
// thousands separator. Typed text is read with to_num, so full-width digits count too, its commas
// as without_number_commas reads them (12,5 is twelve and a half, 1,200 a thousand and two hundred). A minus
// sign is taken only by a box whose minimum is below zero (a counted stock that is short).
class QuantitySpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    static constexpr int DECIMALS = 3;

    explicit QuantitySpinBox(QWidget* parent = nullptr);

    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;
};

// For a free-text quantity cell (a count in the stock take): refuses a fourth decimal as it is
// typed, as the quantity box does (digits after the point beyond three, before any exponent).
// Any other text is let through for the cell to judge.
class ThreeDecimalsValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& text, int& pos) const override;
};
