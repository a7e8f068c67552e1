#include "ui/dialogs/amount_dialog.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/widgets/typed_widgets.h"
#include "ui/widgets/wrapped_height.h"
#include "utils/money.h"

AmountDialog::AmountDialog(const QString& title, const QString& text, double value, double maximum, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setMinimumWidth(380);
    auto* root = new QVBoxLayout(this);
    root->setSpacing(12);
    root->addWidget(typed_label(title, "heading"));
    text_label = wrapped_label(text, "muted");
    root->addWidget(text_label);

    amount_spin = new QDoubleSpinBox;
    amount_spin->setDecimals(2);
    amount_spin->setRange(0, std::max(maximum, 0.0));
    amount_spin->setSingleStep(100);
    amount_spin->setSuffix(QStringLiteral(" 元"));
    amount_spin->setValue(std::isfinite(value) ? value : 0.0);
    amount_spin->setMinimumHeight(34);
    root->addWidget(amount_spin);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    cancel_button = typed_button(QStringLiteral("取消"), "secondary", 36, 96);
    ok_button = typed_button(QStringLiteral("确定"), "success", 36, 96);
    ok_button->setDefault(true);
    buttons->addWidget(cancel_button);
    buttons->addWidget(ok_button);
    root->addLayout(buttons);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    keep_wrapped_height(this);
}

double AmountDialog::value() const { return round2(amount_spin->value()); }

void AmountDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // What is typed replaces the amount proposed.
    amount_spin->setFocus();
    amount_spin->selectAll();
}

std::optional<double> AmountDialog::ask(QWidget* parent, const QString& title, const QString& text, double value,
                                        double maximum)
{
    AmountDialog dialog(title, text, value, maximum, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.value();
}
