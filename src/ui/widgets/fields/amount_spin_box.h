#pragma once
#include <QDoubleSpinBox>
#include <optional>

// A spin box for money, two decimals, that reads commas as people write them. The platform's box
// takes a comma anywhere as a thousands separator under the Chinese locale: "12,50" typed shows
// "12,50" and holds 1250. Here a comma separates thousands only before groups of three digits
// ("1,200.00"), one comma between digits is a decimal comma ("12,50" holds 12.50), and any other
// comma ("1,2,3") is no amount yet.
class AmountSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit AmountSpinBox(QWidget* parent = nullptr);

    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;

private:
    // `text` without its commas as without_number_commas reads them, prefix and suffix kept;
    // none when its commas cannot be told.
    std::optional<QString> _plain(const QString& text) const;
};
