/*
 * Lets an amount box accept too large a figure and reports the excess in a label beside it.
 */
#include "ui/widgets/amount_limit.h"

#include <QDoubleSpinBox>
#include <QLabel>

#include "ui/widgets/typed_widgets.h"
#include "utils/money.h"

namespace amount_limit {

void open_box(QDoubleSpinBox* box) { box->setRange(0, TYPED_MAX); }

QLabel* hint_label()
{
    QLabel* hint = typed_label(QString(), "danger");
    hint->setTextFormat(Qt::PlainText);
    hint->setVisible(false);
    return hint;
}

std::optional<QString> over_text(double amount, double most, const QString& prefix)
{
    // Rounding both sides first keeps fractions of a cent from raising the hint: 170.004 against
    // 170 compares equal, and equal is allowed.
    if (round2(amount) <= round2(most))
        return std::nullopt;
    return prefix + money_text(round2(most));
}

bool show_hint(QLabel* hint, double amount, double most, const QString& prefix)
{
    const std::optional<QString> text = over_text(amount, most, prefix);
    if (text)
        hint->setText(*text);
    hint->setVisible(text.has_value());
    return text.has_value();
}

}  // namespace amount_limit
