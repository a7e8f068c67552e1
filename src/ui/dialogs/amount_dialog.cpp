#include "ui/dialogs/amount_dialog.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/amount_limit.h"
#include "ui/widgets/typed_widgets.h"
#include "utils/guard.h"
#include "utils/money.h"

AmountDialog::AmountDialog(const QString& title, const QString& label_text, double value, std::optional<double> most_,
                           QWidget* parent)
    : QDialog(parent), most(most_)
{
    setWindowTitle(title);
    auto* root = new QVBoxLayout(this);
    root->setSpacing(10);

    label = new QLabel(label_text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    root->addWidget(label);

    amount_spin = new QDoubleSpinBox;
    amount_spin->setDecimals(2);
    amount_limit::open_box(amount_spin);
    amount_spin->setValue(value);
    amount_spin->setMinimumHeight(32);
    amount_spin->setMinimumWidth(200);
    root->addWidget(amount_spin);
    limit_hint = amount_limit::hint_label();
    root->addWidget(limit_hint);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_button = typed_button(QStringLiteral("取消"), "secondary", 32, 80);
    ok_button = typed_button(QStringLiteral("确定"), "primary", 32, 80);
    // Enter in the box presses "确定", and only while it is enabled.
    cancel_button->setAutoDefault(false);
    ok_button->setDefault(true);
    buttons->addWidget(cancel_button);
    buttons->addWidget(ok_button);
    root->addLayout(buttons);

    connect(amount_spin, &QDoubleSpinBox::valueChanged, this,
            [this] { guarded("AmountDialog::_refresh", [this] { _refresh(); }); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_button, &QPushButton::clicked, this, [this] { guarded("AmountDialog::_confirm", [this] { _confirm(); }); });
    _refresh();
    amount_spin->setFocus();
    amount_spin->selectAll();
}

double AmountDialog::value() const { return round2(amount_spin->value()); }

bool AmountDialog::_over() const { return most && value() > round2(*most); }

void AmountDialog::_refresh()
{
    const bool over = most && amount_limit::show_hint(limit_hint, amount_spin->value(), *most, amount_limit::PAYMENT_HINT);
    ok_button->setEnabled(!over);
}

void AmountDialog::_confirm()
{
    if (!_over())
        accept();
}
