/*
 * Edits the unit, price and quantity of one line item, with its name and code shown read-only. The
 * constructor turns loosely typed input into valid start values and only then connects the
 * signals, so user changes can be told from the initial filling. Each change of price or quantity
 * recomputes the subtotal. The dialog writes nothing back: the caller reads values() after it is
 * accepted.
 */
#include "ui/dialogs/item_edit_dialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "models/product.h"
#include "ui/widgets/quantity_spin_box.h"
#include "ui/widgets/amount_spin_box.h"
#include "ui/widgets/typed_widgets.h"
#include "ui/widgets/wrapped_height.h"
#include "utils/money.h"
#include "utils/text/text_util.h"

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a name containing
// something like "<b>" would be rendered instead of shown as written.
QLabel* identity_label(const QString& text)
{
    QLabel* label = wrapped_label(text, "subheading");
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Makes sure the line's own unit can be picked. " box " is stripped to "box" and put first if the
// choices lack it; a blank unit, or one already listed, leaves the choices unchanged.
QStringList ItemEditDialog::_unit_candidates(const QString& unit, const QStringList& units)
{
    const QString current = strip_ws(unit);
    QStringList list = unit_choices(units);
    if (!current.isEmpty() && !list.contains(current))
        list.prepend(current);
    return list;
}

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
    // A unit typed by hand is used as the current text but is not added to the list.
    unit_combo->setInsertPolicy(QComboBox::NoInsert);
    unit_combo->addItems(_unit_candidates(unit, units));
    unit_combo->setCurrentText(strip_ws(unit));
    unit_combo->setMinimumHeight(30);

    // Prices that are not finite or are negative start at 0, and larger ones are capped at
    // MAX_PRICE. The finite test comes first, because a NaN would pass the comparison with 0.
    double start_price = to_num(price);
    if (!std::isfinite(start_price) || start_price < 0)
        start_price = 0;
    price_spin = new AmountSpinBox;
    price_spin->setRange(0.0, MAX_PRICE);
    price_spin->setValue(round2(std::min(start_price, MAX_PRICE)));
    price_spin->setMinimumHeight(30);

    // Zero, negative and non-finite quantities start as 1. The accepted value is kept unrounded in
    // _initial_quantity, apart from what the spin box shows.
    const double q = to_num(quantity, 1.0);
    _initial_quantity = std::isfinite(q) && q > 0 ? q : 1.0;
    quantity_spin = new QuantitySpinBox;
    // A line that already holds more than can be typed keeps its quantity on screen as well.
    quantity_spin->setRange(std::pow(10.0, -QuantitySpinBox::DECIMALS), std::max(MAX_QUANTITY, _initial_quantity));
    // Set after the range, since a spin box clamps a value to the range it has at that moment.
    quantity_spin->setValue(_initial_quantity);
    quantity_spin->setMinimumHeight(30);

    amount_label = typed_label(QString(), "info");

    form->addRow(QStringLiteral("规格名称:"), identity_label(name));
    form->addRow(QStringLiteral("商家编码:"), identity_label(model));
    form->addRow(QStringLiteral("单位:"), unit_combo);
    form->addRow(QStringLiteral("批发价(元):"), price_spin);
    form->addRow(QStringLiteral("数量:"), quantity_spin);
    form->addRow(QStringLiteral("小计(元):"), amount_label);
    root->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* save = typed_button(QStringLiteral("保存"), "success", 32);
    QPushButton* cancel = typed_button(QStringLiteral("取消"), "secondary", 32);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    root->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Connected only after both start values are set. Connected earlier, the setValue above could
    // mark the quantity as edited, and the stored original would be lost.
    connect(price_spin, &QDoubleSpinBox::valueChanged, this, &ItemEditDialog::_refresh_amount);
    connect(quantity_spin, &QDoubleSpinBox::valueChanged, this, [this] {
        _quantity_edited = true;
        _refresh_amount();
    });
    _refresh_amount();
    keep_wrapped_height(this);
}

// The spin box rounds to its own number of decimals. Until the user changes it, the original is
// returned, so saving only a new price or unit does not shorten a finer quantity.
double ItemEditDialog::_quantity() const
{
    return _quantity_edited ? quantity_spin->value() : _initial_quantity;
}

// Uses _quantity(), as values() does, so the subtotal matches what is handed back: 12.50 at
// quantity 3 gives 37.50. The product is rounded once, after multiplying.
void ItemEditDialog::_refresh_amount()
{
    amount_label->setText(fmt(round2(price_spin->value() * _quantity())));
}

ItemEditDialog::Values ItemEditDialog::values() const
{
    return {strip_ws(unit_combo->currentText()), round2(price_spin->value()), _quantity()};
}
