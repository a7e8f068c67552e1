/*
 * Asks for one figure, money or quantity, in a modal box and gives it back only when the box was
 * accepted. Both public constructors delegate the widgets to the private one, then create the
 * limit and call _watch, which ties the limit, its hint and "确定" together. The static askers run a
 * box through _run; a press of "确定" goes to _confirm, which hands the figure to the step, if one
 * is set, and closes the box only when the step returns true.
 */
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/kit/form_guard.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "base/guard.h"
#include "base/money.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/layout/wrapped_height.h"
#include "ui/widgets/look/typed_widgets.h"

namespace {

// Made without a parent: the dialog's layout takes the box over when the private constructor adds
// it.
QDoubleSpinBox* money_box()
{
    auto* box = new AmountSpinBox;
    box->setSingleStep(100);
    return box;
}

}  // namespace

AmountDialog::AmountDialog(const QString& title, const QString& text, double value, std::optional<double> most_,
                           QWidget* parent, const QString& over_prefix_)
    : AmountDialog(title, text, money_box(), most_, parent, over_prefix_)
{
    // amount_spin and the member most are already set by the delegated constructor; without a
    // most, the limit is amount_limit::TYPED_MAX.
    _limit = new amount_limit::FigureLimit(amount_spin, 0, most.value_or(amount_limit::TYPED_MAX), QStringLiteral("金额"),
                                           amount_limit::FigureLimit::Kind::Money, this);
    _limit->set_over_prefix(over_prefix);
    _watch(value);
}

// The member most stays empty for a quantity: both bounds live in _limit alone, so most says
// nothing about this box.
AmountDialog::AmountDialog(const QString& title, const QString& text, double value, Quantity range, QWidget* parent)
    : AmountDialog(title, text, new QuantitySpinBox, std::nullopt, parent, QString())
{
    _quantity = true;
    _limit = new amount_limit::FigureLimit(amount_spin, range.least, range.most, QStringLiteral("数量"),
                                           amount_limit::FigureLimit::Kind::Quantity, this);
    _watch(value);
}

// Comes last in both public constructors, since it needs _limit as well as the finished layout and
// buttons. A starting value that is NaN or infinite is shown as 0.
void AmountDialog::_watch(double value)
{
    // The figure proposed is shown as it is; what is typed beyond the limits stays as typed, the
    // red hint names the limit and "确定" waits.
    _limit->give(std::isfinite(value) ? value : 0.0);
    limit_hint = _limit->hint();
    auto* root = static_cast<QVBoxLayout*>(layout());
    // Inserted by index because the button row is already in the layout: appended, the hint would
    // land below the buttons.
    root->insertWidget(root->indexOf(amount_spin) + 1, limit_hint);
    connect(_limit, &amount_limit::FigureLimit::changed, this, [this] { guarded("AmountDialog::_refresh", [this] { _refresh(); }); });
    // The first figure was given before the signal was connected, so the button's state for it is
    // set here.
    _refresh();
    keep_wrapped_height(this);
}

// _limit is still null while this runs, so nothing here may call value() or _refresh().
AmountDialog::AmountDialog(const QString& title, const QString& text, QDoubleSpinBox* box, std::optional<double> most_,
                           QWidget* parent, const QString& over_prefix_)
    : QDialog(parent), most(most_), over_prefix(over_prefix_)
{
    setWindowTitle(title);
    setMinimumWidth(380);
    auto* root = new QVBoxLayout(this);
    root->setSpacing(12);
    root->addWidget(typed_label(title, "heading"));
    label = wrapped_label(text, "muted");
    // Left to guess, QLabel could render a text that holds tags as rich text.
    label->setTextFormat(Qt::PlainText);
    root->addWidget(label);

    amount_spin = box;
    amount_spin->setMinimumHeight(34);
    root->addWidget(amount_spin);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    cancel_button = typed_button(QStringLiteral("取消"), "secondary", 36, 96);
    ok_button = typed_button(QStringLiteral("确定"), "success", 36, 96);
    // Enter in the box presses "确定", and only while it is enabled.
    cancel_button->setAutoDefault(false);
    ok_button->setDefault(true);
    buttons->addWidget(cancel_button);
    buttons->addWidget(ok_button);
    root->addLayout(buttons);

    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_button, &QPushButton::clicked, this, [this] { guarded("AmountDialog::_confirm", [this] { _confirm(); }); });
    form_guard::watch(this, ok_button, cancel_button);
}

// _confirm hands this figure to the step and _run returns it, so both are rounded alike.
double AmountDialog::value() const
{
    // The quantity box holds three decimals already; money goes to cents by the money rule.
    return _quantity ? _limit->value() : round2(_limit->value());
}

void AmountDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // What is typed replaces the amount proposed.
    amount_spin->setFocus();
    amount_spin->selectAll();
}

void AmountDialog::set_take(Take take) { _take = std::move(take); }

std::optional<double> AmountDialog::_run(Take take)
{
    set_take(std::move(take));
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    // The widgets outlive exec(): the asker holds the dialog on its stack until this has returned.
    return value();
}

std::optional<double> AmountDialog::ask(QWidget* parent, const QString& title, const QString& text, double value,
                                        std::optional<double> most, const QString& over_prefix, Take take)
{
    AmountDialog dialog(title, text, value, most, parent, over_prefix);
    return dialog._run(std::move(take));
}

std::optional<double> AmountDialog::ask_quantity(QWidget* parent, const QString& title, const QString& text,
                                                 double value, double least, double most, Take take)
{
    // The Quantity type selects the constructor: a bare double here would convert to the optional
    // most and build a money box.
    AmountDialog dialog(title, text, value, Quantity{least, most}, parent);
    return dialog._run(std::move(take));
}

bool AmountDialog::_over() const { return !_limit->acceptable(); }

void AmountDialog::_refresh() { ok_button->setEnabled(!_over()); }

// Tests the limit itself, so a call that does not come through the enabled button is held back
// too.
void AmountDialog::_confirm()
{
    if (_over())
        return;
    // A second press while the step runs (its questions and messages turn the event loop) is
    // no second hand-over.
    if (_taking)
        return;
    if (_take) {
        _taking = true;
        // Clears the flag when the step returns false or throws as well; left set, it would make
        // each later press do nothing.
        const auto done = qScopeGuard([this] { _taking = false; });
        if (!_take(this, value()))
            return;
    }
    accept();
}
