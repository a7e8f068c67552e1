/*
 * Lets the user change the unit, price and quantity of one document line and hands the result back
 * as plain values. The constructor turns the incoming variants into usable start figures, gives
 * them to two FigureLimit objects and builds the form around those. From then on a change of
 * either figure runs _refresh_amount, which rewrites the line amount and decides whether saving is
 * possible, and accept() asks the same two limits again. The caller reads values() after an
 * accepted run.
 */
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/kit/form_guard.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/money.h"
#include "records/product.h"
#include "text/text_util.h"
#include "ui/kit/stored_units.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/layout/wrapped_height.h"
#include "ui/widgets/look/typed_widgets.h"

namespace {

QLabel* identity_label(const QString& text)
{
    QLabel* label = wrapped_label(text, "subheading");
    // Names and codes are free text; under QLabel's automatic format detection one that looks like
    // HTML could be rendered as markup instead of being shown literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

QStringList ItemEditDialog::_unit_candidates(const QString& unit, const QStringList& units)
{
    const QString current = strip_ws(unit);
    QStringList list = unit_choices(units);
    // A unit missing from the choices goes first so it can be picked again after trying another:
    // choices 个, 箱 and a line in 包 give 包, 个, 箱. A unit of spaces only trims to empty and adds no
    // entry.
    if (!current.isEmpty() && !list.contains(current))
        list.prepend(current);
    return list;
}

void ItemEditDialog::add_units(const QStringList& units) { offer_words(unit_combo, unit_choices(units)); }

ItemEditDialog::ItemEditDialog(const QString& name, const QString& model, const QString& unit,
                               const QVariant& price, const QVariant& quantity, QWidget* parent,
                               const QStringList& units)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("编辑商品"));
    setMinimumWidth(400);

    auto* root = new QVBoxLayout(this);
    root->setSpacing(12);
    root->setContentsMargins(16, 16, 16, 16);

    auto* form = new QFormLayout;
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    unit_combo = new QComboBox;
    unit_combo->setEditable(true);
    unit_combo->setInsertPolicy(QComboBox::NoInsert);
    unit_combo->addItems(_unit_candidates(unit, units));
    // Has to follow addItems, which makes the first entry current; a line without a unit would
    // otherwise open showing that entry and return it from values().
    unit_combo->setCurrentText(strip_ws(unit));
    unit_combo->setMinimumHeight(30);

    double start_price = to_num(price);
    if (!std::isfinite(start_price) || start_price < 0)
        start_price = 0;
    price_spin = new AmountSpinBox;
    price_spin->setMinimumHeight(30);
    // A line's figures are shown as they are, above the limits too; only a typed one must keep
    // within them.
    _price = new amount_limit::FigureLimit(price_spin, 0.0, MAX_PRICE, QStringLiteral("批发价"),
                                           amount_limit::FigureLimit::Kind::Money, this);
    _price->give(round2(start_price));

    const double q = to_num(quantity, 1.0);
    quantity_spin = new QuantitySpinBox;
    quantity_spin->setMinimumHeight(30);
    // The lower bound is one step of the last decimal, 0.001 with three decimals, so a typed zero
    // does not count as a quantity.
    _quantity_limit = new amount_limit::FigureLimit(quantity_spin, std::pow(10.0, -QuantitySpinBox::DECIMALS), MAX_QUANTITY,
                                                    QStringLiteral("数量"), amount_limit::FigureLimit::Kind::Quantity, this);
    _quantity_limit->give(std::isfinite(q) && q > 0 ? q : 1.0);

    amount_label = typed_label(QString(), "info");

    form->addRow(QStringLiteral("规格名称:"), identity_label(name));
    form->addRow(QStringLiteral("商家编码:"), identity_label(model));
    form->addRow(QStringLiteral("单位:"), unit_combo);
    form->addRow(QStringLiteral("批发价(元):"), _price->box_with_hint());
    form->addRow(QStringLiteral("数量:"), _quantity_limit->box_with_hint());
    form->addRow(QStringLiteral("小计(元):"), amount_label);
    root->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    save_button = typed_button(QStringLiteral("保存"), "success", 32);
    save_button->setDefault(true);   // Enter saves, and only while "保存" is enabled
    QPushButton* save = save_button;
    QPushButton* cancel = typed_button(QStringLiteral("取消"), "secondary", 32);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    root->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    form_guard::watch(this, save_button, cancel);

    // Connected only after both start figures were given and the label and button exist, hence the
    // one explicit refresh below for the opening state.
    for (amount_limit::FigureLimit* limit : {_price, _quantity_limit})
        connect(limit, &amount_limit::FigureLimit::changed, this, &ItemEditDialog::_refresh_amount);
    _refresh_amount();
    keep_wrapped_height(this);
}

void ItemEditDialog::_refresh_amount()
{
    // The product is rounded once, at the end: 2.50 × 1.333 = 3.3325 shows as 3.33.
    amount_label->setText(fmt(round2(_price->value() * _quantity_limit->value())));
    save_button->setEnabled(_price->acceptable() && _quantity_limit->acceptable());
}

ItemEditDialog::Values ItemEditDialog::values() const
{
    // The quantity is passed on without rounding, unlike the price, so an untouched one keeps
    // whatever precision the line had.
    return {strip_ws(unit_combo->currentText()), round2(_price->value()), _quantity_limit->value()};
}

void ItemEditDialog::accept()
{
    // Enter reaches here without the button.
    if (_price->acceptable() && _quantity_limit->acceptable())
        QDialog::accept();
}
